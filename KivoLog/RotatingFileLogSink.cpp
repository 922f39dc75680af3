#include "KivoLog/RotatingFileLogSink.h"

#include "KivoLog/TimestampText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <future>
#include <limits>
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

bool writeAll(int fd, const QByteArray& bytes, int* error) {
    const char* data = bytes.constData();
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
    struct Job {
        enum Kind { line, clear, flush } kind = line;
        QByteArray bytes;
        std::promise<void>* done = nullptr;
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

    // Guarded by errorLock: read by any thread.
    mutable std::mutex errorLock;
    std::optional<QString> fileLoggingError;

    // The queue between callers and the worker.
    std::mutex queueLock;
    std::condition_variable queueSignal;
    std::deque<Job> queue;
    bool stopping = false;
    std::thread worker;

    // Touched only by the worker (and by the constructor before the worker starts).
    int fd = -1;
    qint64 currentSize = 0;
    std::optional<QDateTime> failingSince;
    qint64 lostLines = 0;
    std::optional<QDateTime> lastReopenAttempt;   // absent: never tried
    std::optional<QByteArray> pendingNote;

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
        // Appends only; a planted link in the folder is not followed.
        fd = ::open(native(current).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
        ::fchmod(fd, 0600);
        struct stat info{};
        if (::fstat(fd, &info) == 0) currentSize = qint64(info.st_size);
    }

    void rotate() {
        closeCurrent();
        if (maxFiles > 1) {
            for (qint64 n = maxFiles - 1; n >= 2; --n) {
                ::unlink(native(path(n)).constData());
                ::rename(native(path(n - 1)).constData(), native(path(n)).constData());
            }
            ::unlink(native(path(1)).constData());
            if (::rename(native(path(0)).constData(), native(path(1)).constData()) != 0) {
                const QString text =
                    QStringLiteral("log rotate failed: %1 → %2 — %3").arg(fileName(0), fileName(1), errorText(errno));
                report(SystemLog::Type::error, text);
                pendingNote = noteLine(text);
            }
        } else {
            ::unlink(native(path(0)).constData());
        }
        currentSize = 0;
        openCurrent();
    }

    void append(const QByteArray& line) {
        if (maxFileSize < currentSize + line.size()) rotate();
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
                ++lostLines;
                return;
            }
        }
        QByteArray buffer;
        if (failingSince) {
            std::optional<QString> kept;
            {
                std::lock_guard guard(errorLock);
                kept = fileLoggingError;
            }
            buffer += noteLine(QStringLiteral("log file was unwritable from %1 to %2 (%3 lines lost): %4")
                                   .arg(detail::localTimeText(failingSince->toMSecsSinceEpoch(), false),
                                        detail::localTimeText(now().toMSecsSinceEpoch(), false))
                                   .arg(lostLines)
                                   .arg(kept.value_or(QStringLiteral("unknown error"))));
        }
        if (pendingNote) buffer += *pendingNote;
        buffer += line;
        int error = 0;
        bool written = writeAll(fd, buffer, &error);
        if (written && ::fsync(fd) != 0) {
            error = errno;
            written = false;
        }
        if (!written) {
            failure(QStringLiteral("log file write failed: %1 — %2").arg(path(0), errorText(error)));
            ++lostLines;
            return;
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
        currentSize += buffer.size();
    }

    void clearFiles(const QStringList& files) {
        closeCurrent();
        for (const QString& file : files) ::unlink(native(file).constData());
        currentSize = 0;
        openCurrent();
    }

    void enqueue(Job job) {
        bool wasEmpty;
        {
            std::lock_guard guard(queueLock);
            wasEmpty = queue.empty();
            queue.push_back(std::move(job));
        }
        // The worker sleeps only on an empty queue, so only the first job needs to wake it.
        if (wasEmpty) queueSignal.notify_one();
    }

    // Queues a job and waits until the worker has run it.
    void runAndWait(Job::Kind kind) {
        std::promise<void> done;
        auto finished = done.get_future();
        enqueue(Job{kind, {}, &done});
        finished.wait();
    }

    void run(RotatingFileLogSink* owner) {
        for (;;) {
            Job job;
            {
                std::unique_lock guard(queueLock);
                queueSignal.wait(guard, [this] { return stopping || !queue.empty(); });
                if (stopping) return;
                job = std::move(queue.front());
                queue.pop_front();
            }
            switch (job.kind) {
            case Job::line: append(job.bytes); break;
            case Job::clear: clearFiles(owner->allLogFiles()); break;
            case Job::flush: break;
            }
            if (job.done) job.done->set_value();
        }
    }
};

RotatingFileLogSink::RotatingFileLogSink(QString folder, std::optional<QString> baseName, qint64 maxFileSize,
                                         qint64 maxFiles, Collaborators collaborators)
    : d(std::make_unique<Impl>()) {
    d->folder = QDir::cleanPath(folder);
    d->baseName = baseName ? *baseName : defaultBaseName();
    d->maxFileSize = maxFileSize;
    d->maxFiles = maxFiles;
    d->now = collaborators.now ? std::move(collaborators.now) : [] { return QDateTime::currentDateTimeUtc(); };
    d->systemLog = collaborators.systemLog ? std::move(collaborators.systemLog) : SystemLog::journal();
    const QString app = applicationNameOrEmpty();
    d->subsystem = app.isEmpty() ? ownCategory : app;
    if (const int error = makePath(d->folder)) d->createDirectoryError = error;
    d->openCurrent();
    d->worker = std::thread([impl = d.get(), this] { impl->run(this); });
}

RotatingFileLogSink::~RotatingFileLogSink() {
    {
        std::lock_guard guard(d->queueLock);
        d->stopping = true;
        // Queued lines are dropped; a waiter of clearAll/flush is let go.
        for (Impl::Job& job : d->queue) {
            if (job.done) job.done->set_value();
        }
        d->queue.clear();
    }
    d->queueSignal.notify_one();
    d->worker.join();
    d->closeCurrent();
}

void RotatingFileLogSink::write(const LogEntry& entry) {
    QString text = entry.formatted();
    text += QLatin1Char('\n');
    d->enqueue(Impl::Job{Impl::Job::line, text.toUtf8(), nullptr});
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
    d->runAndWait(Impl::Job::clear);
}

void RotatingFileLogSink::flush() {
    d->runAndWait(Impl::Job::flush);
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
