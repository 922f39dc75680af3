#pragma once
// The result of every preset apply: the settings it left out, in the order it met them.

#include "KivoPTPKit/Presets/PresetCamera.h"

#include <QList>
#include <QString>

namespace KivoPTPKit {

// "aperture", "shutter speed", "ISO", "white balance", "image quality".
QString displayName(PTPSetting setting);

struct PresetApplyReport {
    struct Skipped {
        PTPSetting setting;
        QString label; // the label stored in the preset; may be empty
        bool operator==(const Skipped&) const = default;
    };

    QList<Skipped> skipped;

    bool isComplete() const { return skipped.isEmpty(); }
    // "ISO 25600, image quality RAW": display name, a space, the label; joined by ", ".
    QString skippedSummary() const;
    bool operator==(const PresetApplyReport&) const = default;
};

} // namespace KivoPTPKit
