#pragma once
// The exact image-quality values that only the Canon engine itself offers to presets.

#include "KivoPTPKit/Camera/CanonImageQuality.h"

#include <QList>

namespace KivoPTPKit {

class PTPCameraManaging;

// Implemented by the Canon engine (not by its observable model, whose presets go the label
// way): the image qualities the body offers, as exact dataset lists. A preset taken from
// or applied to a camera object that also implements this keeps or writes the datasets.
class PresetExactImageQualities {
public:
    virtual ~PresetExactImageQualities();
    virtual QList<CanonImageQuality> availableImageQualities() const = 0;

    // The exact-quality view of `camera`, or null for any camera object that has none.
    static const PresetExactImageQualities* of(const PTPCameraManaging& camera);
};

} // namespace KivoPTPKit
