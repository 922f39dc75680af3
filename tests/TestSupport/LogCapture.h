#pragma once
// Captures what the shared logger writes while alive: installs itself as the only sink at
// the given minimum level and restores the previous sinks and level when it goes.

#include "KivoLog/Log.h"

#include <QStringList>
#include <memory>
#include <mutex>

namespace KivoTest {

class LogCapture {
public:
    explicit LogCapture(KivoLog::LogLevel level = KivoLog::LogLevel::debug);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<KivoLog::LogEntry> entries() const;
    // "[<category>] <message>" per entry, in order.
    QStringList lines() const;
    // Messages of one category, in order.
    QStringList messages(const QString& category) const;
    bool contains(const QString& fragment) const;
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> m_sink;
    KivoLog::Log::SinkList m_previousSinks;
    KivoLog::LogLevel m_previousLevel;
};

} // namespace KivoTest
