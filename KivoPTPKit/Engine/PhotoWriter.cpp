#include "KivoPTPKit/Engine/PhotoWriter.h"

#include <QCoro/QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace KivoPTPKit {

QCoro::Task<std::shared_ptr<PhotoWriter>> PhotoWriter::open(QString folder)
{
    auto file = co_await QtConcurrent::run(
        [](QString f) { return std::make_shared<Platform::PhotoFileWriter>(std::move(f)); }, std::move(folder));
    co_return std::make_shared<PhotoWriter>(std::move(file));
}

PhotoWriter::PhotoWriter(std::shared_ptr<Platform::PhotoFileWriter> file) : m_file(std::move(file)) {}

PhotoWriter::~PhotoWriter()
{
    if (m_done) return;
    // Closing and removing the temporary file touch the disk: not here on the GUI thread.
    QThreadPool::globalInstance()->start([file = m_file] { file->discard(); });
}

QCoro::Task<PhotoWriter::Result> PhotoWriter::finish(QString name, std::optional<quint64> expectedSize, int firstSuffix,
                                                     bool keepWhole)
{
    m_done = true;
    auto file = m_file;
    if (m_front && m_front->failure()) {
        const std::optional<QString> failed = m_front->failure();
        co_await QtConcurrent::run([](std::shared_ptr<Platform::PhotoFileWriter> f) { f->discard(); }, std::move(file));
        co_return Result{QString(), failed, {}};
    }
    co_return co_await QtConcurrent::run(
        [](std::shared_ptr<Platform::PhotoFileWriter> f, QString n, std::optional<quint64> expected, int suffix, bool keep) {
            return f->finish(std::move(n), expected, Platform::PhotoFileWriter::OnCollision::suffix, suffix, true, keep);
        },
        std::move(file), std::move(name), expectedSize, firstSuffix, keepWhole);
}

QCoro::Task<PhotoWriter::Result> PhotoWriter::nameKept(QString keptPath, QString name, int firstSuffix)
{
    co_return co_await QtConcurrent::run(
        [](QString kept, QString n, int suffix) { return Platform::PhotoFileWriter::nameKept(kept, n, suffix); },
        std::move(keptPath), std::move(name), firstSuffix);
}

QCoro::Task<> PhotoWriter::discard()
{
    m_done = true;
    auto file = m_file;
    co_await QtConcurrent::run([](std::shared_ptr<Platform::PhotoFileWriter> f) { f->discard(); }, std::move(file));
}

} // namespace KivoPTPKit
