/*
 * Picks the UI's class for a camera by its exact runtime type, so an object of a class derived
 * from a listed one counts as other.
 */
#include "KivoPTPUIKit/CameraModelClass.h"

#include "KivoPTPKit/PTPCameraManaging.h"

#include <typeinfo>

#include "KivoPTPUIKit/CameraModels.h"

namespace KivoPTPUIKit {

CameraModelClass cameraModelClass(const KivoPTPKit::PTPCameraManaging& camera)
{
    const std::type_info& type = typeid(camera);
#ifdef KIVO_UI_HAS_CANON_CAMERA
    if (type == typeid(KivoPTPKit::CanonCamera)) return CameraModelClass::canon;
#endif
#ifdef KIVO_UI_HAS_NIKON_CAMERA
    if (type == typeid(KivoPTPKit::NikonCamera)) return CameraModelClass::nikon;
#endif
#ifdef KIVO_UI_HAS_SONY_CAMERA
    if (type == typeid(KivoPTPKit::SonyCamera)) return CameraModelClass::sony;
#endif
    (void)type;
    // Cameras whose vendor macro is not defined in the build end here too.
    return CameraModelClass::other;
}

} // namespace KivoPTPUIKit
