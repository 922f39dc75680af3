/*
 * Swaps the shared logger's sinks for one that keeps entries in memory, and puts the old sinks and
 * level back on destruction. The queries and clear() reach the entries under the sink's mutex, as
 * logging does. Captures that overlap must be destroyed in reverse order, or the wrong sinks come
 * back.
 */
#include "TestSupport/LogCapture.h"

namespace KivoTest {

class LogCapture::Sink final : public KivoLog::LogSink {
public:
    void write(const KivoLog::LogEntry& entry) override {
        std::lock_guard lock(mutex);
        entries.push_back(entry);
    }
    mutable std::mutex mutex;
    std::vector<KivoLog::LogEntry> entries;
};

LogCapture::LogCapture(KivoLog::LogLevel level)
    : m_sink(std::make_shared<Sink>()),
      m_previousSinks(KivoLog::Log::shared().sinks()),
      m_previousLevel(KivoLog::Log::shared().minimumLevel()) {
    KivoLog::Log::shared().setMinimumLevel(level);
    KivoLog::Log::shared().setSinks({m_sink});
}

LogCapture::~LogCapture() {
    KivoLog::Log::shared().setSinks(m_previousSinks);
    KivoLog::Log::shared().setMinimumLevel(m_previousLevel);
}

std::vector<KivoLog::LogEntry> LogCapture::entries() const {
    // Returns a copy made under the lock, so lines(), messages() and contains() loop over a
    // snapshot while other threads go on logging.
    std::lock_guard lock(m_sink->mutex);
    return m_sink->entries;
}

QStringList LogCapture::lines() const {
    QStringList out;
    for (const auto& e : entries()) out << QStringLiteral("[%1] %2").arg(e.category, e.message);
    return out;
}

QStringList LogCapture::messages(const QString& category) const {
    QStringList out;
    for (const auto& e : entries())
        if (e.category == category) out << e.message;
    return out;
}

// Searches message texts only, so a category name is not found here.
bool LogCapture::contains(const QString& fragment) const {
    for (const auto& e : entries())
        if (e.message.contains(fragment)) return true;
    return false;
}

void LogCapture::clear() {
    std::lock_guard lock(m_sink->mutex);
    m_sink->entries.clear();
}

} // namespace KivoTest
