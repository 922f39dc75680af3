#pragma once
// The camera contract of the Canon engine. Choosing among engines is the vendor router's job.

#include "KivoPTPKit/Camera/PTPCameraManaging.h"

#include <concepts>

namespace KivoPTPKit::ActivePTPCamera {

template <std::derived_from<PTPCameraManaging> CanonManager>
PTPCameraManaging& resolve(CanonManager& canon)
{
    return canon;
}

} // namespace KivoPTPKit::ActivePTPCamera
