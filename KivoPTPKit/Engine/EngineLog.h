#pragma once
// Log shorthands of the engines: each keeps the caller's source location and writes through
// the shared logger. The error's user-facing text for log lines and messages.

#include "KivoLog/Log.h"

#include <QString>
#include <exception>
#include <source_location>

namespace KivoPTPKit::EngineLog {

inline void logInfo(const QString& category, const QString& message,
                    std::source_location loc = std::source_location::current())
{
    KivoLog::Log::shared().info(category, message, loc);
}
inline void logError(const QString& category, const QString& message,
                     std::source_location loc = std::source_location::current())
{
    KivoLog::Log::shared().error(category, message, loc);
}
inline void logDebug(const QString& category, const QString& message,
                     std::source_location loc = std::source_location::current())
{
    KivoLog::Log::shared().debug(category, message, loc);
}
inline bool wantsDebug() { return KivoLog::Log::shared().wants(KivoLog::LogLevel::debug); }

inline QString describeError(const std::exception& e) { return QString::fromUtf8(e.what()); }

} // namespace KivoPTPKit::EngineLog
