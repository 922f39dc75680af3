/*
 * Turns the settings that a preset apply left out into readable text: displayName supplies the
 * word for a setting, and skippedSummary builds one entry from each skipped setting and its stored
 * label.
 */
#include "KivoPTPKit/Presets/PresetApplyReport.h"

#include <QStringList>

namespace KivoPTPKit {

QString displayName(PTPSetting setting) {
    switch (setting) {
    case PTPSetting::aperture: return QStringLiteral("aperture");
    case PTPSetting::shutterSpeed: return QStringLiteral("shutter speed");
    case PTPSetting::iso: return QStringLiteral("ISO");
    case PTPSetting::whiteBalance: return QStringLiteral("white balance");
    // Leaves the switch for the return below, which also serves a value outside the listed ones.
    case PTPSetting::imageQuality: break;
    }
    return QStringLiteral("image quality");
}

QString PresetApplyReport::skippedSummary() const {
    QStringList parts;
    for (const Skipped& entry : skipped) parts << displayName(entry.setting) + u' ' + entry.label;
    return parts.join(QStringLiteral(", "));
}

} // namespace KivoPTPKit
