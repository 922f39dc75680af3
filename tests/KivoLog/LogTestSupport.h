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

} // namespace KivoLogTest
