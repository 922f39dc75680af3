#pragma once
// The Nikon pieces the screens show beyond the camera contract, read from the observable
// Nikon model. Registered with the vendor-piece provider by whoever routes the Nikon engine
// (which also adds the card-backup picker, a screen-side piece).

#include "KivoPTPKit/Camera/VendorPieces.h"

namespace KivoPTPKit {

class NikonCamera;

// Pieces that read `camera` while it lives (absent values once it is gone).
VendorPieces nikonVendorPieces(NikonCamera& camera);

} // namespace KivoPTPKit
