#include "KivoPTPUIKit/CameraModelClass.h"

#include "KivoPTPKit/PTPCameraManaging.h"

#include <typeinfo>

// The camera models of the engines that exist in this build.
#if __has_include("KivoPTPKit/Canon/CanonCamera.h")
#include "KivoPTPKit/Canon/CanonCamera.h"
#define KIVO_UI_HAS_CANON_CAMERA 1
#endif
#if __has_include("KivoPTPKit/Nikon/NikonCamera.h")
#include "KivoPTPKit/Nikon/NikonCamera.h"
#define KIVO_UI_HAS_NIKON_CAMERA 1
#endif
#if __has_include("KivoPTPKit/Sony/SonyCamera.h")
#include "KivoPTPKit/Sony/SonyCamera.h"
#define KIVO_UI_HAS_SONY_CAMERA 1
#endif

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
    return CameraModelClass::other;
}

} // namespace KivoPTPUIKit
