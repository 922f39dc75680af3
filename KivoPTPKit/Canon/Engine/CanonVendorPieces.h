#pragma once
// The Canon pieces the screens show beyond the camera contract, read from the observable
// Canon model. Registered with the vendor-piece provider by whoever routes the Canon engine.

#include "KivoPTPKit/Camera/VendorPieces.h"

namespace KivoPTPKit {

class CanonCamera;

// Pieces that read `camera` while it lives (absent values once it is gone).
VendorPieces canonVendorPieces(CanonCamera& camera);

} // namespace KivoPTPKit
