#pragma once
// Every line the preset code writes goes to the shared logger under the category "preset".

#include "KivoLog/Log.h"

#include <QString>
#include <source_location>

namespace KivoPTPKit::PresetLog {

inline void info(const QString& message, std::source_location loc = std::source_location::current()) {
    KivoLog::Log::shared().info(QStringLiteral("preset"), message, loc);
}

inline void error(const QString& message, std::source_location loc = std::source_location::current()) {
    KivoLog::Log::shared().error(QStringLiteral("preset"), message, loc);
}

} // namespace KivoPTPKit::PresetLog
