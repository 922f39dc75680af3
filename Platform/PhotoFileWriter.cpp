#include "Platform/PhotoFileWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <set>
#include <QFile>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <coroutine>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace Platform {

namespace {

QString posixErrorText(int code)
{
    return QStringLiteral("POSIX#%1 — %2").arg(code).arg(QString::fromLocal8Bit(std::strerror(code)));
}

// Moves `from` to `to` only if `to` does not exist. Returns 0 or an errno value.
int renameNoReplace(const QByteArray& from, const QByteArray& to)
{
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP && err != EOPNOTSUPP) return err;
#endif
    // File systems without the no-replace rename: a hard link is created exclusively.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    const int linkErr = errno;
    if (linkErr == EEXIST) return EEXIST;
    // Last resort (FAT-like file systems): claim the name with an exclusive empty file of our
    // own, then replace that claim atomically.
    const int claim = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (claim < 0) return errno;
    ::close(claim);
    if (::rename(from.constData(), to.constData()) == 0) return 0;
    const int renameErr = errno;
    ::unlink(to.constData());
    return renameErr;
}

PhotoFileWriter::Result failedWith(const QString& path, int code)
{
    PhotoFileWriter::Result r{QString(), path + QStringLiteral(": ") + posixErrorText(code), {}};
    r.errorCode = code;
    return r;
}

// Moves `from` to `name` in `dir`, or its first free "_<n>" from `firstSuffix` on; the
// source stays where it is on failure.
PhotoFileWriter::Result nameFile(const QByteArray& from, const QDir& dir, const QString& name, int firstSuffix)
{
    for (int n = 0; n < 1000; n = (n == 0 ? std::max(firstSuffix, 1) : n + 1)) {
        const QString finalPath = dir.filePath(PhotoFileName::withSuffix(name, n));
        const int rc = renameNoReplace(from, QFile::encodeName(finalPath));
        if (rc == 0) return PhotoFileWriter::Result{finalPath, {}, {}};
        if (rc != EEXIST) return failedWith(finalPath, rc);
    }
    return failedWith(dir.filePath(name), EEXIST);
}

// As nameFile(), and when the file system refuses `name` for itself, at once under
// `fallback`: one photo's name never keeps it out of the folder.
PhotoFileWriter::Result nameFileOrFallback(const QByteArray& from, const QDir& dir, const QString& name, int firstSuffix,
                                           const QString& fallback)
{
    PhotoFileWriter::Result named = nameFile(from, dir, name, firstSuffix);
    if (named.ok() || fallback.isEmpty() || fallback == name || !PhotoFileWriter::refusesName(named.errorCode)) return named;
    PhotoFileWriter::Result instead = nameFile(from, dir, fallback, firstSuffix);
    instead.refusedName = posixErrorText(named.errorCode);
    return instead;
}

int writeAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= std::size_t(n);
    }
    return 0;
}

// The temporary files of the writers open in this process, so that a quit in the middle of a
// download removes them.
struct OpenTemporaries {
    std::mutex mutex;
    std::set<QByteArray> paths;
    void add(const QByteArray& path)
    {
        std::lock_guard lock(mutex);
        paths.insert(path);
    }
    void forget(const QByteArray& path)
    {
        std::lock_guard lock(mutex);
        paths.erase(path);
    }
};

OpenTemporaries& openTemporaries()
{
    static OpenTemporaries* registry = new OpenTemporaries; // used until the very end of the process
    return *registry;
}

bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

struct Block {
    std::vector<std::uint8_t> bytes;
    std::size_t length = 0;
};

} // namespace

struct PhotoFileWriter::Shared : std::enable_shared_from_this<Shared> {
    Options options;
    QString folder;
    QString tempPath;
    QByteArray tempNative;
    std::optional<QString> folderError;

    // Between the producer, the pool job that writes and finish()/discard().
    std::mutex mutex;
    std::condition_variable changed;
    int fd = -1;
    int failedErrno = 0;   // first failure of open or write
    bool closed = false;   // finished or discarded
    std::deque<Block> queue;
    std::vector<Block> spare;
    bool jobScheduled = false;
    bool writing = false;
    std::coroutine_handle<> readyWaiter;

    // Producer side (one producer at a time).
    Block current;
    quint64 taken = 0;

    bool hasRoomLocked() const
    {
        return queue.size() < std::size_t(std::max(options.maxQueuedBlocks, 1)) || failedErrno || closed;
    }

    Block takeBlock()
    {
        std::lock_guard lock(mutex);
        if (!spare.empty()) {
            Block b = std::move(spare.back());
            spare.pop_back();
            b.length = 0;
            return b;
        }
        return Block{std::vector<std::uint8_t>(options.blockSize), 0};
    }

    void wakeReadyLocked()
    {
        if (!readyWaiter || !hasRoomLocked()) return;
        auto waiter = std::exchange(readyWaiter, {});
        // Resumed through the event loop of the thread that awaits (the GUI thread).
        QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }

    // Queues a filled block for the disk, waiting while the queue is full. False once failed.
    bool enqueue(Block block)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return hasRoomLocked(); });
        if (failedErrno || closed) {
            spare.push_back(std::move(block));
            return false;
        }
        queue.push_back(std::move(block));
        if (!jobScheduled && !writing) {
            jobScheduled = true;
            QThreadPool::globalInstance()->start([self = shared_from_this()] { self->drain(); });
        }
        return true;
    }

    // Writes the oldest queued block with the lock released; returns with it held again.
    void writeOne(std::unique_lock<std::mutex>& lock)
    {
        Block block = std::move(queue.front());
        queue.pop_front();
        writing = true;
        const int file = fd;
        const bool skip = failedErrno != 0 || file < 0;
        lock.unlock();
        const int err = skip ? 0 : writeAll(file, block.bytes.data(), block.length);
        lock.lock();
        writing = false;
        if (err && !failedErrno) {
            failedErrno = err;
            for (Block& b : queue) spare.push_back(std::move(b));
            queue.clear();
        }
        spare.push_back(std::move(block));
        changed.notify_all();
        wakeReadyLocked();
    }

    // The pool job: blocks in order until the queue is empty.
    void drain()
    {
        std::unique_lock lock(mutex);
        while (!queue.empty() && !writing) writeOne(lock);
        jobScheduled = false;
        changed.notify_all();
    }

    // Every queued block on disk (written here when the pool job has not got to them).
    void settleLocked(std::unique_lock<std::mutex>& lock)
    {
        for (;;) {
            changed.wait(lock, [this] { return !writing; });
            if (queue.empty()) return;
            writeOne(lock);
        }
    }

    // The blocks' memory is handed back where the file is finished or discarded (the thread
    // pool), not where the last reference goes (the GUI thread): several MiB freed at once cost
    // the allocator a noticeable time.
    void releaseSpareLocked() { std::vector<Block>().swap(spare); }

    void closeAndRemoveLocked()
    {
        releaseSpareLocked();
        closed = true;
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
            ::unlink(tempNative.constData());
            openTemporaries().forget(tempNative);
        }
        changed.notify_all();
        wakeReadyLocked();
    }
};

PhotoFileWriter::PhotoFileWriter(QString folder) : PhotoFileWriter(std::move(folder), Options{}) {}

PhotoFileWriter::PhotoFileWriter(QString folder, Options options) : d(std::make_shared<Shared>())
{
    d->options = options;
    d->options.blockSize = std::max<std::size_t>(options.blockSize, 4096);
    d->folder = folder;
    errno = 0;
    if (!QDir().mkpath(folder)) {
        const int err = errno ? errno : EACCES;
        d->folderError = QStringLiteral("createDirectory failed for %1: %2").arg(folder, posixErrorText(err));
    }
    const QDir dir(folder);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const quint64 random = QRandomGenerator::global()->generate64();
        d->tempPath = dir.filePath(QStringLiteral(".kivo-%1.part").arg(random, 16, 16, QLatin1Char('0')));
        d->tempNative = QFile::encodeName(d->tempPath);
        d->fd = ::open(d->tempNative.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (d->fd >= 0) openTemporaries().add(d->tempNative);
        if (d->fd >= 0 || errno != EEXIST) break;
    }
    if (d->fd < 0) {
        d->failedErrno = errno ? errno : EIO;
        d->closed = true;
    }
}

PhotoFileWriter::~PhotoFileWriter() { discard(); }

QString PhotoFileWriter::folder() const { return d->folder; }
std::optional<QString> PhotoFileWriter::folderError() const { return d->folderError; }
QString PhotoFileWriter::temporaryPath() const { return d->tempPath; }

bool PhotoFileWriter::isOpen() const
{
    std::lock_guard lock(d->mutex);
    return d->fd >= 0 && !d->failedErrno && !d->closed;
}

std::optional<QString> PhotoFileWriter::failure() const
{
    std::lock_guard lock(d->mutex);
    if (!d->failedErrno) return std::nullopt;
    return posixErrorText(d->failedErrno);
}

quint64 PhotoFileWriter::size() const { return d->taken; }

bool PhotoFileWriter::flushCurrent()
{
    if (d->current.length == 0) return true;
    Block block = std::move(d->current);
    d->current = Block{};
    return d->enqueue(std::move(block));
}

std::span<std::uint8_t> PhotoFileWriter::room(std::size_t wanted)
{
    if (!isOpen() || wanted == 0) return {};
    Block& current = d->current;
    if (current.bytes.empty()) current = d->takeBlock();
    if (current.length == current.bytes.size()) {
        if (!flushCurrent()) return {};
        d->current = d->takeBlock();
    }
    const std::size_t n = std::min(wanted, d->current.bytes.size() - d->current.length);
    return {d->current.bytes.data() + d->current.length, n};
}

bool PhotoFileWriter::commit(std::size_t filled)
{
    Block& current = d->current;
    filled = std::min(filled, current.bytes.size() - current.length);
    current.length += filled;
    d->taken += filled;
    if (current.length == current.bytes.size() && !flushCurrent()) return false;
    return isOpen();
}

bool PhotoFileWriter::write(const std::uint8_t* data, std::size_t length)
{
    while (length > 0) {
        const auto span = room(length);
        if (span.empty()) return false;
        std::memcpy(span.data(), data, span.size());
        if (!commit(span.size())) return false;
        data += span.size();
        length -= span.size();
    }
    return isOpen();
}

struct PhotoFileWriter::ReadyAwaiter {
    std::shared_ptr<Shared> d;
    bool await_ready() const
    {
        std::lock_guard lock(d->mutex);
        return d->hasRoomLocked();
    }
    bool await_suspend(std::coroutine_handle<> h) const
    {
        std::lock_guard lock(d->mutex);
        if (d->hasRoomLocked()) return false;
        d->readyWaiter = h;
        return true;
    }
    void await_resume() const {}
};

QCoro::Task<> PhotoFileWriter::ready()
{
    // A named awaiter: g++ 12 mishandles brace-initialised temporaries inside co_await.
    ReadyAwaiter awaiter{d};
    co_await awaiter;
}

bool PhotoFileWriter::refusesName(int code)
{
    return code == ENAMETOOLONG || code == EILSEQ || code == EINVAL;
}

PhotoFileWriter::Result PhotoFileWriter::finish(QString name, std::optional<quint64> expectedSize,
                                                OnCollision onCollision, int firstSuffix, bool durable, bool keepWhole,
                                                QString fallbackName)
{
    const QDir dir(d->folder);
    std::optional<QString> refused;
    if (!isPlainName(name) && isPlainName(fallbackName)) {
        refused = QStringLiteral("not a plain file name");
        name = std::exchange(fallbackName, QString());
    }
    const QString intended = dir.filePath(name);
    const bool flushed = flushCurrent();
    d->current = Block{};   // the producer is done: its block, if any, goes now
    std::unique_lock lock(d->mutex);
    auto fail = [&](QString text, int code = 0) {
        d->closeAndRemoveLocked();
        Result r{QString(), std::move(text), {}};
        r.errorCode = code;
        r.refusedName = refused;
        return r;
    };
    if (d->closed && !d->failedErrno) return Result{QString(), intended + QStringLiteral(": the file was already finished"), {}};
    if (!isPlainName(name)) return fail(intended + QStringLiteral(": not a plain file name"), EINVAL);
    d->settleLocked(lock);
    if (d->failedErrno || !flushed) {
        const int code = d->failedErrno ? d->failedErrno : EIO;
        return fail(intended + QStringLiteral(": ") + posixErrorText(code), code);
    }
    struct stat st {};
    if (::fstat(d->fd, &st) != 0) {
        const int code = errno;
        return fail(intended + QStringLiteral(": ") + posixErrorText(code), code);
    }
    if (quint64(st.st_size) != d->taken || (expectedSize && *expectedSize != d->taken))
        return fail(QStringLiteral("%1: size mismatch — %2 bytes on disk, %3 taken, %4 expected")
                        .arg(intended, QString::number(qint64(st.st_size)), QString::number(d->taken),
                             expectedSize ? QString::number(*expectedSize) : QStringLiteral("any")));
    if (durable && ::fdatasync(d->fd) != 0 && errno != EINVAL) {
        const int code = errno;
        return fail(intended + QStringLiteral(": ") + posixErrorText(code), code);
    }
    const int fd = std::exchange(d->fd, -1);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(d->tempNative.constData());
        openTemporaries().forget(d->tempNative);
        return fail(intended + QStringLiteral(": ") + posixErrorText(err), err);
    }
    d->closed = true;
    d->releaseSpareLocked();
    d->changed.notify_all();
    if (onCollision == OnCollision::replace) {
        // rename() replaces the directory entry itself: a link planted there is not followed.
        openTemporaries().forget(d->tempNative);
        if (::rename(d->tempNative.constData(), QFile::encodeName(intended).constData()) == 0) return Result{intended, {}, {}};
        const int err = errno;
        ::unlink(d->tempNative.constData());
        return failedWith(intended, err);
    }
    Result named = nameFileOrFallback(d->tempNative, dir, name, firstSuffix, fallbackName);
    if (refused) named.refusedName = refused;
    if (named.ok()) {
        openTemporaries().forget(d->tempNative);
    } else if (keepWhole) {
        // A whole photo is never removed: it goes under a hidden name that the clean-up of
        // partial files at start leaves alone, or, when even that fails, stays as it is.
        QString kept = d->tempPath;
        kept.replace(kept.size() - 5, 5, QStringLiteral(".kept"));
        named.kept = renameNoReplace(d->tempNative, QFile::encodeName(kept)) == 0 ? kept : d->tempPath;
        openTemporaries().forget(d->tempNative);
    } else {
        ::unlink(d->tempNative.constData());
        openTemporaries().forget(d->tempNative);
    }
    return named;
}

PhotoFileWriter::Result PhotoFileWriter::nameKept(const QString& keptPath, const QString& name, int firstSuffix,
                                                  const QString& fallbackName)
{
    const QFileInfo kept(keptPath);
    const bool plain = isPlainName(name);
    if (!plain && !isPlainName(fallbackName)) {
        Result r{QString(), keptPath + QStringLiteral(": not a plain file name"), keptPath};
        r.errorCode = EINVAL;
        return r;
    }
    Result named = plain ? nameFileOrFallback(QFile::encodeName(keptPath), kept.dir(), name, firstSuffix, fallbackName)
                         : nameFile(QFile::encodeName(keptPath), kept.dir(), fallbackName, firstSuffix);
    if (!plain) named.refusedName = QStringLiteral("not a plain file name");
    if (!named.ok()) named.kept = keptPath;
    return named;
}

void PhotoFileWriter::discard()
{
    std::unique_lock lock(d->mutex);
    for (Block& b : d->queue) d->spare.push_back(std::move(b));
    d->queue.clear();
    d->changed.wait(lock, [this] { return !d->writing; });
    d->closeAndRemoveLocked();
}

int PhotoFileWriter::removeLeftovers(const QString& folder)
{
    int removed = 0;
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral(".kivo-*.part")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        // The entry itself goes, never what a link there points to.
        if (::unlink(QFile::encodeName(dir.filePath(name)).constData()) == 0) ++removed;
    }
    return removed;
}

int PhotoFileWriter::removeOpenTemporaries()
{
    OpenTemporaries& registry = openTemporaries();
    std::lock_guard lock(registry.mutex);
    int removed = 0;
    for (const QByteArray& path : registry.paths)
        if (::unlink(path.constData()) == 0) ++removed;
    registry.paths.clear();
    return removed;
}

} // namespace Platform
