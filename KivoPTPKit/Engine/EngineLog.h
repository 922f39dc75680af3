#pragma once
// Log shorthands every engine uses (they keep the caller's source location), the hexadecimal
// forms of handles and codes, an error's user text, and the text of a connection state as the
// engines' state notifications carry it.

#include "KivoLog/Log.h"
#include "KivoPTPKit/Camera/PTPConnectionState.h"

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

// "%08X" and "%04X" forms.
inline QString hex8(quint32 v) { return QString::asprintf("%08X", v); }
inline QString hex4(quint32 v) { return QString::asprintf("%04X", v); }

// The error's user-facing text.
inline QString describeError(const std::exception& e) { return QString::fromUtf8(e.what()); }

// "disconnected", "searching", "connecting", "connected", or error("message") with the
// message quoted as in a string literal.
inline QString connectionStateText(const PTPConnectionState& state)
{
    switch (state.kind()) {
    case PTPConnectionState::Kind::error: {
        QString quoted = state.errorMessage();
        quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
        return QStringLiteral("error(\"%1\")").arg(quoted);
    }
    case PTPConnectionState::Kind::disconnected: return QStringLiteral("disconnected");
    case PTPConnectionState::Kind::searching: return QStringLiteral("searching");
    case PTPConnectionState::Kind::connecting: return QStringLiteral("connecting");
    case PTPConnectionState::Kind::connected: return QStringLiteral("connected");
    }
    return {};
}

} // namespace KivoPTPKit::EngineLog
