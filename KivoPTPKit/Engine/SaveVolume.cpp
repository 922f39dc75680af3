/*
 * Opens writers in the save folder and measures the room left, through the replaceable members
 * where they are set and the real file system otherwise. takes() joins the two: it opens a writer,
 * discards it, then compares the free bytes with the need. It uses the members again after
 * suspending, so the SaveVolume must outlive the task.
 */
#include "KivoPTPKit/Engine/SaveVolume.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <sys/statvfs.h>

namespace KivoPTPKit {

namespace {

std::optional<quint64> fileSystemFreeBytes(const QString& folder)
{
    // The folder may not exist yet: its nearest existing parent is on the same volume.
    QString path = folder;
    struct statvfs st {};
    while (::statvfs(QFile::encodeName(path).constData(), &st) != 0) {
        const QString parent = QFileInfo(path).path();
        // The root is its own parent: without this test the loop would never end when even the
        // root cannot be queried.
        if (parent == path || parent.isEmpty()) return std::nullopt;
        path = parent;
    }
    // f_bavail counts blocks of f_frsize bytes, so 1000 blocks of 4096 give 4096000 bytes; both
    // are widened before multiplying.
    return quint64(st.f_bavail) * quint64(st.f_frsize);
}

} // namespace

QCoro::Task<std::shared_ptr<PhotoWriter>> SaveVolume::openWriter(QString folder) const
{
    if (open) co_return co_await open(std::move(folder));
    co_return co_await PhotoWriter::open(std::move(folder));
}

QCoro::Task<std::optional<quint64>> SaveVolume::room(QString folder) const
{
    std::function<std::optional<quint64>(QString)> query = freeBytes;
    if (!query) query = [](QString f) { return fileSystemFreeBytes(f); };
    // A named future: g++ 12 mishandles a capturing temporary inside co_await.
    QFuture<std::optional<quint64>> future = QtConcurrent::run(std::move(query), std::move(folder));
    co_return co_await future;
}

QCoro::Task<bool> SaveVolume::takes(QString folder, quint64 bytes) const
{
    const std::shared_ptr<PhotoWriter> writer = co_await openWriter(folder);
    const bool open = writer->isOpen();
    co_await writer->discard();
    if (!open) co_return false;
    const std::optional<quint64> free = co_await room(std::move(folder));
    co_return !free || *free >= bytes;
}

} // namespace KivoPTPKit
