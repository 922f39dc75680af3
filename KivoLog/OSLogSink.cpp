/*
 * Maps each entry's level to a system log type and passes the resulting fields to the stored
 * writer, synchronously and without a lock.
 */
#include "KivoLog/OSLogSink.h"

namespace KivoLog {

namespace {
SystemLog::Type typeOf(LogLevel level) {
    switch (level) {
    case LogLevel::error: return SystemLog::Type::error;
    case LogLevel::info: return SystemLog::Type::info;
    case LogLevel::debug: return SystemLog::Type::debug;
    }
    // Reached only by a value outside the three levels, which then goes out as info.
    return SystemLog::Type::info;
}
} // namespace

OSLogSink::OSLogSink(QString subsystem, SystemLog::Writer writer)
    : m_subsystem(std::move(subsystem)), m_writer(std::move(writer)) {}

void OSLogSink::write(const LogEntry& entry) {
    m_writer(SystemLog::fields(typeOf(entry.level), m_subsystem, entry.category, entry.message));
}

} // namespace KivoLog
