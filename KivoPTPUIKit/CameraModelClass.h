#pragma once
// Which of the observable camera models a camera object is. Vendor-specific pieces of the
// screens (diagnose entries, card backup, the card image count) are chosen by the exact class of
// the object: a subclass, an engine object or a host's own implementation is `other`.

namespace KivoPTPKit { class PTPCameraManaging; }

namespace KivoPTPUIKit {

enum class CameraModelClass { canon, nikon, sony, other };

CameraModelClass cameraModelClass(const KivoPTPKit::PTPCameraManaging& camera);

} // namespace KivoPTPUIKit
