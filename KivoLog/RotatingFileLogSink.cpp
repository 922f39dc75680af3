#include "KivoLog/RotatingFileLogSink.h"

#include "KivoLog/TimestampText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace KivoLog {

namespace {

constexpr qint64 reopenIntervalMs = 5000;
const QString noteCategory = QStringLiteral("log");
const QString ownCategory = QStringLiteral("KivoLog");

QString errorText(int code) {
    return QStringLiteral("POSIX#%1 — %2").arg(code).arg(qt_error_string(code));
}

// mkdir -p that tells why it failed.
int makePath(const QString& folder) {
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const QByteArray prefix = path.left(i);
        // The log names camera serials and paired cameras: folders made here are the owner's only.
        if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST) return errno;
    }
    struct stat info{};
    if (::stat(path.constData(), &info) != 0) return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

bool writeAll(int fd, QByteArrayView bytes, int* error) {
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

QString applicationNameOrEmpty() {
    return QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
}

} // namespace

struct RotatingFileLogSink::Impl {
    using Clock = std::chrono::steady_clock;
    using Waiter = std::shared_ptr<std::promise<void>>;

    // Lines the full queue turned away, over a span of time.
    struct DropTally {
        qint64 lines = 0;
        QDateTime from;
        QDateTime to;

        void add(const DropTally& other) {
            if (other.lines == 0) return;
            if (lines == 0 || other.from < from) from = other.from;
            if (lines == 0 || other.to > to) to = other.to;
            lines += other.lines;
        }
    };

    // Work other than a line, run in queue order: after the batch's first `entries` entries.
    struct Control {
        enum Kind { clear, flush } kind = flush;
        std::size_t entries = 0;
        Waiter done;
    };

    // What waits for the writer: the lines' bytes back to back, where each entry ends (an entry
    // of several lines is kept in one file), and the controls.
    struct Batch {
        QByteArray bytes;
        std::vector<quint32> ends;
        std::vector<Control> controls;
        qint64 droppedFull = 0;
        std::optional<QDateTime> droppedFrom;
        QDateTime droppedTo;
        qint64 droppedAtFlush = 0;
        std::chrono::milliseconds flushLimit{0};

        qint64 memory() const {
            return qint64(bytes.capacity()) + qint64(ends.capacity() * sizeof(quint32)) +
                   qint64(controls.capacity() * sizeof(Control));
        }
        bool hasWork() const { return !ends.empty() || !controls.empty() || droppedFull > 0 || droppedAtFlush > 0; }
    };

    // Fixed from construction.
    QString folder;
    QString baseName;
    qint64 maxFileSize = 0;
    qint64 maxFiles = 0;
    std::function<QDateTime()> now;
    SystemLog::Writer systemLog;
    QString subsystem;
    std::optional<int> createDirectoryError;
    qint64 queueLimit = 0;
    qsizetype batchBytes = 0;            // this much waiting starts a batch before its interval ends
    Clock::duration batchInterval{};

    // Guarded by errorLock: read by any thread.
    mutable std::mutex errorLock;
    std::optional<QString> fileLoggingError;

    // The queue between callers and the worker, guarded by queueLock.
    mutable std::mutex queueLock;
    std::condition_variable queueSignal;
    Batch pending;
    bool urgent = false;                 // an error line or a control waits: no batch interval
    Clock::time_point pendingSince;      // when the first of `pending` was queued
    bool stopping = false;
    qint64 batchesDone = 0;
    std::optional<qint64> stuckAfter;    // batchesDone when a bounded flush ran out of time
    qint64 peakQueued = 0;
    qint64 peakMemory = 0;
    qint64 droppedTotal = 0;
    // Read without the lock to turn a flood away before the line is even formatted.
    std::atomic<qint64> queuedApprox{0};
    std::atomic<bool> stopRequested{false};
    std::thread worker;

    // Touched only by the worker (and by the constructor before the worker starts).
    int fd = -1;
    qint64 currentSize = 0;
    std::optional<QDateTime> failingSince;
    qint64 lostLines = 0;
    std::optional<QDateTime> lastReopenAttempt;   // absent: never tried
    std::optional<QByteArray> pendingNote;
    // The session's first lines (its banner, settings, first errors) outlive its own later
    // lines: the file it began in (slot 0 at the start, moving up with each rotation) is kept
    // once it is the oldest, and so is the file after it when the first held less than half a
    // file of the session (it began in a file an earlier session had nearly filled). The files
    // below the kept ones rotate as usual.
    qint64 sessionSlot = 0;
    qint64 sessionStartSize = 0;
    qint64 keptFiles = 1;
    // A flood rotates files away as fast as it fills them, and with them the notes that counted
    // its dropped lines: the drops noted in each file are known by the file's slot, and those of
    // a file rotated away (or of a note that could not be written) are noted again, together, in
    // the current file. So the files kept always account for every line the queue turned away.
    std::map<qint64, DropTally> dropsNoted;
    DropTally dropsToNote;

    QString fileName(qint64 n) const {
        return n == 0 ? baseName + QStringLiteral(".log") : QStringLiteral("%1-%2.log").arg(baseName).arg(n);
    }
    QString path(qint64 n) const { return folder + QLatin1Char('/') + fileName(n); }
    static QByteArray native(const QString& p) { return QFile::encodeName(p); }

    void report(SystemLog::Type type, const QString& text) {
        systemLog(SystemLog::fields(type, subsystem, ownCategory, text));
    }

    QByteArray noteLine(const QString& text) const {
        QString line = LogEntry{now(), LogLevel::error, noteCategory, text, QString(), 0}.formatted();
        line += QLatin1Char('\n');
        return line.toUtf8();
    }

    // The most line bytes a line of `level` may find waiting: debug gives way first, errors last.
    qint64 admitLimit(LogLevel level) const {
        switch (level) {
        case LogLevel::error: return queueLimit;
        case LogLevel::info: return queueLimit / 4 * 3;
        case LogLevel::debug: return queueLimit / 2;
        }
        return queueLimit / 2;
    }

    // The first failure of a period is kept and reported; later ones only count lost lines.
    void failure(const QString& text) {
        if (failingSince) return;
        failingSince = now();
        lostLines = 0;
        report(SystemLog::Type::fault, text);
        std::lock_guard guard(errorLock);
        fileLoggingError = text;
    }

    void closeCurrent() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    void openCurrent() {
        const QString current = path(0);
        // Appends only; a planted link in the folder is not followed. Opened without waiting: a
        // pipe at the path that nobody reads would otherwise hold the writer in open() for good.
        fd = ::open(native(current).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        struct stat opened {};
        if (fd >= 0 && (::fstat(fd, &opened) != 0 || !(S_ISREG(opened.st_mode) || S_ISFIFO(opened.st_mode)))) {
            // A device or socket at the path is neither written nor chmodded. (A pipe that is
            // read, as by a live viewer, is written like a file; a full one stalls only the writer.)
            ::close(fd);
            fd = -1;
            errno = EINVAL;
            failure(QStringLiteral("log file cannot be opened: %1 — not a regular file; file logging is OFF").arg(current));
            return;
        }
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (fd < 0) {
            QString text = QStringLiteral("log file cannot be opened: %1 — %2; ").arg(current, errorText(errno));
            if (createDirectoryError) {
                text += QStringLiteral("creating %1 failed: %2; ").arg(folder, errorText(*createDirectoryError));
            }
            text += QStringLiteral("file logging is OFF");
            failure(text);
            return;
        }
        // A file an older version left readable by others is the owner's only from now on.
        if (S_ISREG(opened.st_mode)) ::fchmod(fd, 0600);
        struct stat info{};
        if (::fstat(fd, &info) == 0) currentSize = qint64(info.st_size);
    }

    void rotate() {
        closeCurrent();
        if (sessionSlot == 0) keptFiles = currentSize - sessionStartSize < maxFileSize / 2 ? 2 : 1;
        // The highest slot this rotation may empty: below the session's kept files once they
        // have moved up to the oldest slots.
        qint64 top = maxFiles - 1;
        if (sessionSlot >= maxFiles - 1) top = sessionSlot - keptFiles;
        if (top >= 1) {
            for (qint64 n = top; n >= 2; --n) {
                ::unlink(native(path(n)).constData());
                ::rename(native(path(n - 1)).constData(), native(path(n)).constData());
            }
            ::unlink(native(path(1)).constData());
            const bool moved = ::rename(native(path(0)).constData(), native(path(1)).constData()) == 0;
            shiftDropsNoted(top, moved);
            if (!moved) {
                const QString text =
                    QStringLiteral("log rotate failed: %1 → %2 — %3").arg(fileName(0), fileName(1), errorText(errno));
                report(SystemLog::Type::error, text);
                pendingNote = noteLine(text);
            } else if (sessionSlot < maxFiles - 1) {
                ++sessionSlot;
            }
        } else {
            ::unlink(native(path(0)).constData());
            shiftDropsNoted(0, false);
        }
        currentSize = 0;
        openCurrent();
    }

    // The files `top - 1` .. 1 moved up a slot and the one at `top` is gone; the current file
    // moved to slot 1 too when `currentMoved`, else it stays (a failed rename, or no slot above).
    void shiftDropsNoted(qint64 top, bool currentMoved) {
        std::map<qint64, DropTally> shifted;
        for (auto& [slot, tally] : dropsNoted) {
            if (slot == top) dropsToNote.add(tally);
            else if (slot > top) shifted[slot] = tally;
            else if (slot > 0 || currentMoved) shifted[slot + 1] = tally;
            else shifted[slot] = tally;
        }
        dropsNoted = std::move(shifted);
    }

    QByteArray queueFullNote(const DropTally& tally) const {
        return noteLine(QStringLiteral("log queue full from %1 to %2 (%3 lines dropped)")
                            .arg(detail::localTimeText(tally.from.toMSecsSinceEpoch(), true),
                                 detail::localTimeText(tally.to.toMSecsSinceEpoch(), true))
                            .arg(tally.lines));
    }

    // Writes `entries` entries' bytes, after the notes that wait, and forces them to disk; false
    // when nothing reached the file.
    bool commit(QByteArrayView body, qint64 entries) {
        if (entries == 0) return false;
        if (fd < 0) {
            const QDateTime attempt = now();
            const qint64 sinceLast =
                lastReopenAttempt ? lastReopenAttempt->msecsTo(attempt) : std::numeric_limits<qint64>::max();
            // A clock set back counts as time passed, so it cannot stop the retries.
            if (sinceLast >= reopenIntervalMs || sinceLast < 0) {
                lastReopenAttempt = attempt;
                openCurrent();
            }
            if (fd < 0) {
                lostLines += entries;
                return false;
            }
        }
        QByteArray notes;
        if (failingSince) {
            std::optional<QString> kept;
            {
                std::lock_guard guard(errorLock);
                kept = fileLoggingError;
            }
            notes += noteLine(QStringLiteral("log file was unwritable from %1 to %2 (%3 lines lost): %4")
                                  .arg(detail::localTimeText(failingSince->toMSecsSinceEpoch(), false),
                                       detail::localTimeText(now().toMSecsSinceEpoch(), false))
                                  .arg(lostLines)
                                  .arg(kept.value_or(QStringLiteral("unknown error"))));
        }
        if (pendingNote) notes += *pendingNote;
        if (dropsToNote.lines > 0) notes += queueFullNote(dropsToNote);
        int error = 0;
        bool written = writeAll(fd, notes, &error) && writeAll(fd, body, &error);
        // A file that cannot be synced at all (a pipe) has still been written.
        if (written && ::fsync(fd) != 0 && errno != EINVAL) {
            error = errno;
            written = false;
        }
        if (!written) {
            failure(QStringLiteral("log file write failed: %1 — %2").arg(path(0), errorText(error)));
            lostLines += entries;
            return false;
        }
        if (failingSince) {
            report(SystemLog::Type::standard,
                   QStringLiteral("log file writable again: %1 (%2 lines lost)").arg(path(0)).arg(lostLines));
            failingSince.reset();
            lostLines = 0;
            std::lock_guard guard(errorLock);
            fileLoggingError.reset();
        }
        pendingNote.reset();
        dropsNoted[0].add(std::exchange(dropsToNote, DropTally{}));
        currentSize += notes.size() + body.size();
        return true;
    }

    void clearFiles(const QStringList& files) {
        closeCurrent();
        for (const QString& file : files) ::unlink(native(file).constData());
        currentSize = 0;
        // What follows a clear is kept as a session's first lines are.
        sessionSlot = 0;
        sessionStartSize = 0;
        keptFiles = 1;
        dropsNoted.clear();
        dropsToNote = DropTally{};
        openCurrent();
    }

    // Under queueLock: the queue's figures after it grew.
    void grew() {
        const qint64 queued = pending.bytes.size();
        queuedApprox.store(queued, std::memory_order_relaxed);
        peakQueued = std::max(peakQueued, queued);
        peakMemory = std::max(peakMemory, pending.memory());
    }

    // Under queueLock.
    void countDrop() {
        const QDateTime at = now();
        if (!pending.droppedFrom) pending.droppedFrom = at;
        pending.droppedTo = at;
        ++pending.droppedFull;
        ++droppedTotal;
    }

    bool dropIfFull(LogLevel level) {
        std::lock_guard guard(queueLock);
        if (pending.bytes.size() < admitLimit(level)) return false;
        countDrop();
        return true;
    }

    void enqueueLine(const QByteArray& line, LogLevel level) {
        bool wake = false;
        {
            std::lock_guard guard(queueLock);
            if (stopping) return;
            if (pending.bytes.size() + line.size() > admitLimit(level)) {
                countDrop();
                return;
            }
            const bool wasEmpty = !pending.hasWork();
            if (wasEmpty) pendingSince = Clock::now();
            const qsizetype before = pending.bytes.size();
            pending.bytes += line;
            pending.ends.push_back(quint32(pending.bytes.size()));
            grew();
            // The worker sleeps on an empty queue or waits out a batch interval: wake it for the
            // first line, for an error line, and when a batch's worth has gathered.
            const bool full = before < batchBytes && pending.bytes.size() >= batchBytes;
            const bool error = level == LogLevel::error && !urgent;
            if (error) urgent = true;
            wake = wasEmpty || error || full;
        }
        if (wake) queueSignal.notify_one();
    }

    Waiter enqueueControl(Control::Kind kind) {
        auto done = std::make_shared<std::promise<void>>();
        {
            std::lock_guard guard(queueLock);
            if (stopping) {
                done->set_value();
                return done;
            }
            if (!pending.hasWork()) pendingSince = Clock::now();
            pending.controls.push_back(Control{kind, pending.ends.size(), done});
            urgent = true;
            grew();
        }
        queueSignal.notify_one();
        return done;
    }

    // Under queueLock: lets every waiter in `batch` go.
    static void release(Batch& batch) {
        for (Control& control : batch.controls) control.done->set_value();
        batch.controls.clear();
    }

    // The notes of lines the batch's queue could not take: written before anyone waiting on the
    // batch is let go.
    void writeDropNotes(Batch& batch) {
        if (batch.droppedFull > 0) {
            // Noted with any drops still to note again; a note that cannot be written waits for
            // the next write that can.
            dropsToNote.add(DropTally{batch.droppedFull, *batch.droppedFrom, batch.droppedTo});
            const QByteArray note = queueFullNote(dropsToNote);
            const DropTally noted = std::exchange(dropsToNote, DropTally{});
            if (commit(note, 1)) dropsNoted[0].add(noted);
            else dropsToNote.add(noted);
        }
        if (batch.droppedAtFlush > 0) {
            commit(noteLine(QStringLiteral("log writer did not finish within %1 ms of a flush (%2 queued lines dropped)")
                                .arg(batch.flushLimit.count())
                                .arg(batch.droppedAtFlush)),
                   1);
        }
        batch.droppedFull = batch.droppedAtFlush = 0;
    }

    void writeBatch(Batch& batch, RotatingFileLogSink* owner) {
        const QByteArrayView bytes(batch.bytes);
        qsizetype from = 0;    // start of what is gathered and not yet written
        qsizetype at = 0;      // end of the entries gathered so far
        qint64 gathered = 0;
        auto writeGathered = [&] {
            commit(bytes.sliced(from, at - from), gathered);
            from = at;
            gathered = 0;
        };
        std::size_t control = 0;
        for (std::size_t entry = 0; entry <= batch.ends.size(); ++entry) {
            for (; control < batch.controls.size() && batch.controls[control].entries == entry; ++control) {
                writeGathered();
                writeDropNotes(batch);
                Control& c = batch.controls[control];
                if (c.kind == Control::clear) clearFiles(owner->allLogFiles());
                c.done->set_value();
            }
            if (entry == batch.ends.size() || stopRequested.load(std::memory_order_relaxed)) break;
            const qsizetype end = qsizetype(batch.ends[entry]);
            if (maxFileSize < currentSize + (at - from) + (end - at)) {
                writeGathered();
                rotate();
            }
            at = end;
            ++gathered;
        }
        writeGathered();
        writeDropNotes(batch);
        for (; control < batch.controls.size(); ++control) batch.controls[control].done->set_value();
    }

    void run(RotatingFileLogSink* owner) {
        std::unique_lock lock(queueLock);
        for (;;) {
            queueSignal.wait(lock, [this] { return stopping || pending.hasWork(); });
            if (stopping) return;
            if (!urgent) {
                // Lines gather for a short while, so a burst costs one write and one sync.
                queueSignal.wait_until(lock, pendingSince + batchInterval, [this] {
                    return stopping || urgent || pending.bytes.size() >= batchBytes;
                });
                if (stopping) return;
            }
            // Taken whole: the callers start a fresh, unallocated queue, and this batch's memory
            // goes back when it has been written.
            Batch batch = std::exchange(pending, Batch{});
            urgent = false;
            queuedApprox.store(0, std::memory_order_relaxed);
            lock.unlock();
            writeBatch(batch, owner);
            batch = Batch{};
            lock.lock();
            ++batchesDone;
        }
    }
};

RotatingFileLogSink::RotatingFileLogSink(QString folder, std::optional<QString> baseName, qint64 maxFileSize,
                                         qint64 maxFiles, Collaborators collaborators, FileSinkLimits limits)
    : d(std::make_unique<Impl>()) {
    d->folder = QDir::cleanPath(folder);
    d->baseName = baseName ? *baseName : defaultBaseName();
    d->maxFileSize = maxFileSize;
    d->maxFiles = maxFiles;
    d->now = collaborators.now ? std::move(collaborators.now) : [] { return QDateTime::currentDateTimeUtc(); };
    d->systemLog = collaborators.systemLog ? std::move(collaborators.systemLog) : SystemLog::journal();
    // Entry ends are kept as 32-bit offsets into the queued bytes.
    d->queueLimit = std::clamp<qint64>(limits.queueBytes, 0, qint64(1) << 30);
    d->batchBytes = qsizetype(std::clamp<qint64>(d->queueLimit / 8, 1, 1 << 20));
    d->batchInterval = std::max(limits.batchInterval, std::chrono::milliseconds(0));
    const QString app = applicationNameOrEmpty();
    d->subsystem = app.isEmpty() ? ownCategory : app;
    if (const int error = makePath(d->folder)) d->createDirectoryError = error;
    d->openCurrent();
    d->sessionStartSize = d->currentSize;
    d->worker = std::thread([impl = d.get(), this] { impl->run(this); });
}

RotatingFileLogSink::~RotatingFileLogSink() {
    {
        std::lock_guard guard(d->queueLock);
        d->stopping = true;
        d->stopRequested = true;
        // Queued lines are dropped; a waiter of clearAll/flush is let go.
        Impl::release(d->pending);
        d->pending = Impl::Batch{};
    }
    d->queueSignal.notify_one();
    d->worker.join();
    d->closeCurrent();
}

void RotatingFileLogSink::write(const LogEntry& entry) {
    // A flood is turned away before it costs the formatting.
    if (d->queuedApprox.load(std::memory_order_relaxed) >= d->admitLimit(entry.level) && d->dropIfFull(entry.level))
        return;
    QString text = entry.formatted();
    text += QLatin1Char('\n');
    d->enqueueLine(text.toUtf8(), entry.level);
}

std::optional<QString> RotatingFileLogSink::fileLoggingError() const {
    std::lock_guard guard(d->errorLock);
    return d->fileLoggingError;
}

QStringList RotatingFileLogSink::allLogFiles() const {
    const QString current = d->fileName(0);
    const QString prefix = d->baseName + QLatin1Char('-');
    struct Item {
        qint64 key;
        QString name;
    };
    std::vector<Item> items;
    const QStringList names = QDir(d->folder).entryList(QDir::Files | QDir::System, QDir::Unsorted);
    for (const QString& name : names) {
        if (!name.endsWith(QLatin1String(".log"))) continue;
        if (name == current) {
            items.push_back({-1, name});
            continue;
        }
        if (!name.startsWith(prefix)) continue;
        const QString rest = name.mid(prefix.size(), name.size() - prefix.size() - 4);
        bool isNumber = false;
        const qint64 number = rest.toLongLong(&isNumber);
        items.push_back({isNumber ? number : std::numeric_limits<qint64>::max(), name});
    }
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.key != b.key ? a.key < b.key : a.name < b.name; });
    QStringList files;
    files.reserve(qsizetype(items.size()));
    for (const Item& item : items) files << d->folder + QLatin1Char('/') + item.name;
    return files;
}

qint64 RotatingFileLogSink::totalSize() const {
    qint64 total = 0;
    for (const QString& file : allLogFiles()) {
        struct stat info{};
        if (::stat(QFile::encodeName(file).constData(), &info) == 0) total += qint64(info.st_size);
    }
    return total;
}

void RotatingFileLogSink::clearAll() {
    d->enqueueControl(Impl::Control::clear)->get_future().wait();
}

void RotatingFileLogSink::flush() {
    d->enqueueControl(Impl::Control::flush)->get_future().wait();
}

bool RotatingFileLogSink::flushWithin(std::chrono::milliseconds limit) {
    bool stuck;
    {
        std::lock_guard guard(d->queueLock);
        stuck = d->stuckAfter == d->batchesDone;
    }
    auto finished = d->enqueueControl(Impl::Control::flush)->get_future();
    if (finished.wait_for(stuck ? std::chrono::milliseconds(0) : limit) == std::future_status::ready) return true;
    qint64 dropped = 0;
    {
        std::lock_guard guard(d->queueLock);
        // The batch the writer is in is beyond reach; what still waits behind it goes.
        dropped = qint64(d->pending.ends.size());
        Impl::release(d->pending);
        Impl::Batch left;
        left.droppedFull = d->pending.droppedFull;
        left.droppedFrom = d->pending.droppedFrom;
        left.droppedTo = d->pending.droppedTo;
        left.droppedAtFlush = d->pending.droppedAtFlush + dropped;
        left.flushLimit = limit;
        d->pending = std::move(left);
        d->pendingSince = Impl::Clock::now();
        d->droppedTotal += dropped;
        d->stuckAfter = d->batchesDone;
        d->queuedApprox.store(0, std::memory_order_relaxed);
    }
    d->queueSignal.notify_one();
    d->report(SystemLog::Type::error, QStringLiteral("log writer did not finish within %1 ms of a flush (%2 queued lines dropped)")
                                          .arg(limit.count())
                                          .arg(dropped));
    return false;
}

FileSinkQueueStats RotatingFileLogSink::queueStats() const {
    std::lock_guard guard(d->queueLock);
    FileSinkQueueStats stats;
    stats.queuedLines = qint64(d->pending.ends.size());
    stats.queuedBytes = d->pending.bytes.size();
    stats.memoryBytes = d->pending.memory();
    stats.peakQueuedBytes = d->peakQueued;
    stats.peakMemoryBytes = d->peakMemory;
    stats.droppedLines = d->droppedTotal;
    stats.batchesWritten = d->batchesDone;
    return stats;
}

const QString& RotatingFileLogSink::folder() const {
    return d->folder;
}

const QString& RotatingFileLogSink::baseName() const {
    return d->baseName;
}

QString RotatingFileLogSink::defaultBaseName() {
    QString name = applicationNameOrEmpty();
    if (name.isEmpty()) {
        const QFileInfo executable(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
        name = executable.completeBaseName();
    }
    QString safe;
    for (const char32_t c : name.toUcs4()) {
        const bool keep = QChar::isLetterOrNumber(c) || QChar::isMark(c) || c == U'-' || c == U'_';
        if (keep) safe += QString::fromUcs4(&c, 1);
    }
    return safe.isEmpty() ? QStringLiteral("app") : safe;
}

} // namespace KivoLog
