#pragma once
// The Sony pieces the screens show beyond the camera contract, read from the observable Sony
// model. Registered with the vendor-piece provider by whoever routes the Sony engine (who also
// adds the card-backup picker, which lives in the screens' module).

#include "KivoPTPKit/Camera/VendorPieces.h"

namespace KivoPTPKit {

class SonyCamera;

// Pieces that read `camera` while it lives (absent values once it is gone).
VendorPieces sonyVendorPieces(SonyCamera& camera);

} // namespace KivoPTPKit
