/*
 * Wraps a blocking file writer for coroutine use: each disk step is handed to the thread pool with
 * its own shared reference to the file, and the caller resumes with the outcome. A writer ends
 * through finish() or discard(); one that is dropped before either cleans up from its destructor
 * without waiting.
 */
#include "KivoPTPKit/Engine/PhotoWriter.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>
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
    // Set once finish() or discard() has taken over the file, which must not be discarded a second
    // time from here.
    if (m_done) return;
    // Closing and removing the temporary file touch the disk: not here on the GUI thread.
    QThreadPool::globalInstance()->start([file = m_file] { file->discard(); });
}

QCoro::Task<PhotoWriter::Result> PhotoWriter::finish(QString name, std::optional<quint64> expectedSize, int firstSuffix,
                                                     bool keepWhole, QString fallbackName)
{
    // Set before the first await, so that destroying this object while the pool works does not
    // discard the file being finished.
    m_done = true;
    auto file = m_file;
    // A failure of the front sink may be unknown to the file behind it, which could otherwise be
    // finished as if complete. The text is copied before the await, after which no member is used.
    if (m_front && m_front->failure()) {
        const std::optional<QString> failed = m_front->failure();
        co_await QtConcurrent::run([](std::shared_ptr<Platform::PhotoFileWriter> f) { f->discard(); }, std::move(file));
        co_return Result{QString(), failed, {}};
    }
    co_return co_await QtConcurrent::run(
        [](std::shared_ptr<Platform::PhotoFileWriter> f, QString n, std::optional<quint64> expected, int suffix, bool keep,
           QString fallback) {
            return f->finish(std::move(n), expected, Platform::PhotoFileWriter::OnCollision::suffix, suffix, true, keep,
                             std::move(fallback));
        },
        std::move(file), std::move(name), expectedSize, firstSuffix, keepWhole, std::move(fallbackName));
}

QCoro::Task<PhotoWriter::Result> PhotoWriter::nameKept(QString keptPath, QString name, int firstSuffix, QString fallbackName)
{
    // Needs no writer object, only the path from Result::kept.
    co_return co_await QtConcurrent::run(
        [](QString kept, QString n, int suffix, QString fallback) {
            return Platform::PhotoFileWriter::nameKept(kept, n, suffix, fallback);
        },
        std::move(keptPath), std::move(name), firstSuffix, std::move(fallbackName));
}

QString PhotoWriter::nameRefusedWarning(const QString& cameraName, const QString& name, const Result& result)
{
    const QString head = QStringLiteral("WARNING: %1: the file system refused the name %2 (%3)")
                             .arg(cameraName, name, result.refusedName.value_or(QString()));
    // A result that is ok here means the fallback name was taken; otherwise both names failed and
    // the error is added.
    if (result.ok()) return head + QStringLiteral(" — saved as ") + QFileInfo(result.path).fileName();
    return head + QStringLiteral(", and the application's own name as well: ") + result.error.value_or(QString());
}

QCoro::Task<> PhotoWriter::discard()
{
    // Marks the writer as ended before the await, which keeps the destructor from queuing another
    // discard.
    m_done = true;
    auto file = m_file;
    co_await QtConcurrent::run([](std::shared_ptr<Platform::PhotoFileWriter> f) { f->discard(); }, std::move(file));
}

} // namespace KivoPTPKit
