#pragma once
// The exposure mode of a Sony body (property 0x500E), its label, and why the application
// cannot change an exposure setting in the current mode. Pure.

#include "KivoPTPKit/Camera/PTPSetting.h"

#include <QString>
#include <optional>

namespace KivoPTPKit {

struct SonyExposureMode {
    enum class Kind { unknown, manual, program, aperturePriority, shutterPriority, automatic, scene, movie };
    Kind kind = Kind::unknown;
    quint32 raw = 0; // kept for `unknown`

    // By the low 16 bits; an unlisted value (0 included) is `unknown` with the whole value.
    static SonyExposureMode from(quint32 raw);
    static QString label(quint32 raw);

    friend bool operator==(const SonyExposureMode& a, const SonyExposureMode& b)
    {
        return a.kind == b.kind && (a.kind != Kind::unknown || a.raw == b.raw);
    }
};

namespace SonyExposureLock {
inline const QString lensReason = QStringLiteral("Aperture is set on the lens");
// No reason when the property is settable (enabled 1), its enabled byte or the mode is
// unknown, or the mode leaves the setting to the user.
std::optional<QString> reason(PTPExposureSetting setting, std::optional<quint8> isEnabled,
                              std::optional<quint32> modeRaw);
// Enabled byte 2: the body shows the value but does not take writes.
bool isDisplayOnly(std::optional<quint8> isEnabled);
QString logText(const QString& reason);
} // namespace SonyExposureLock

} // namespace KivoPTPKit
