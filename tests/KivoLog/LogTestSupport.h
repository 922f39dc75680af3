#pragma once
// Small fixtures shared by the logging tests.

#include "KivoLog/Log.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KivoLogTest {

// Pins the process's local time zone (a POSIX TZ string needs no zone database) for the
// lifetime of the object.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) m_old = old, m_hadOld = true;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (m_hadOld) ::setenv("TZ", m_old.constData(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    QByteArray m_old;
    bool m_hadOld = false;
};

// Records what it is given; safe to call from several threads.
class CaptureSink final : public KivoLog::LogSink {
public:
    void write(const KivoLog::LogEntry& entry) override {
        std::lock_guard guard(m_lock);
        m_entries.append(entry);
    }
    QList<KivoLog::LogEntry> entries() const {
        std::lock_guard guard(m_lock);
        return m_entries;
    }

private:
    mutable std::mutex m_lock;
    QList<KivoLog::LogEntry> m_entries;
};

// A wall clock that moves only when told; read from the file sink's worker thread.
class ManualClock {
public:
    explicit ManualClock(const QDateTime& start) : m_msecs(start.toMSecsSinceEpoch()) {}
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(m_msecs.load()); }
    void advanceMs(qint64 ms) { m_msecs += ms; }

private:
    std::atomic<qint64> m_msecs;
};

// Records the journal records a sink sends.
class JournalCapture {
public:
    KivoLog::SystemLog::Writer writer() {
        return [this](const QList<QByteArray>& fields) {
            std::lock_guard guard(m_lock);
            m_records.append(fields);
        };
    }
    QList<QList<QByteArray>> records() const {
        std::lock_guard guard(m_lock);
        return m_records;
    }

private:
    mutable std::mutex m_lock;
    QList<QList<QByteArray>> m_records;
};

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file sink's current file made a pipe that the test reads. Nobody reads until told, so once
// the pipe's buffer is full the sink's writer blocks inside write(2), exactly like a disk that
// stopped answering; once drained, everything the writer wrote can be read back.
class PipeFile {
public:
    explicit PipeFile(const QString& path) {
        const QByteArray native = QFile::encodeName(path);
        if (::mkfifo(native.constData(), 0600) == 0) m_reader = ::open(native.constData(), O_RDONLY | O_NONBLOCK);
    }
    ~PipeFile() {
        stopDraining();
        if (m_reader >= 0) ::close(m_reader);
    }
    PipeFile(const PipeFile&) = delete;
    PipeFile& operator=(const PipeFile&) = delete;

    bool isOpen() const { return m_reader >= 0; }
    int capacity() const { return ::fcntl(m_reader, F_GETPIPE_SZ); }
    // Bytes written and not yet read.
    int buffered() const {
        int n = 0;
        ::ioctl(m_reader, FIONREAD, &n);
        return n;
    }
    // Waits (up to 30 s: a writer thread on a busy machine can take long to fill it) until the
    // pipe is full and stays so: the writer is blocked.
    bool waitUntilStalled() const {
        int previous = -1;
        for (int i = 0; i < 300; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
            const int now = buffered();
            if (now == previous && now >= capacity() - 4096) return true;
            previous = now;
        }
        return false;
    }
    // Reads on a thread of its own from now on, keeping what it read. Once reading, nothing more.
    void startDraining() {
        if (m_drainer.joinable()) return;
        m_draining = true;
        m_drainer = std::thread([this] {
            char buffer[65536];
            for (;;) {
                pollfd ready{m_reader, POLLIN, 0};
                ::poll(&ready, 1, 20);
                const ssize_t n = ::read(m_reader, buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard guard(m_lock);
                    m_read.append(buffer, n);
                } else if (!m_draining) {
                    return;
                }
            }
        });
    }
    // Stops reading once the pipe is empty; returns all that was read.
    QByteArray stopDraining() {
        if (m_drainer.joinable()) {
            m_draining = false;
            m_drainer.join();
        }
        std::lock_guard guard(m_lock);
        return m_read;
    }

private:
    int m_reader = -1;
    std::atomic<bool> m_draining{false};
    std::thread m_drainer;
    std::mutex m_lock;
    QByteArray m_read;
};

} // namespace KivoLogTest
