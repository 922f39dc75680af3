/*
 * Finds the exact-quality interface on a camera object by a run-time cast, which gives null where
 * it isn't implemented.
 */
#include "KivoPTPKit/Presets/PresetExactImageQualities.h"

#include "KivoPTPKit/Camera/PTPCameraManaging.h"

namespace KivoPTPKit {

PresetExactImageQualities::~PresetExactImageQualities() = default;

const PresetExactImageQualities* PresetExactImageQualities::of(const PTPCameraManaging& camera) {
    return dynamic_cast<const PresetExactImageQualities*>(&camera);
}

} // namespace KivoPTPKit
