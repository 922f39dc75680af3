#pragma once
// The types the Canon engine shares with the PTP layer, the Canon protocol layer and the
// camera contract, gathered in one place for the engine's headers.

#include "KivoPTPKit/Camera/CameraItem.h"
#include "KivoPTPKit/Camera/CardSlot.h"
#include "KivoPTPKit/Canon/Protocol/CanonEvent.h"
#include "KivoPTPKit/Camera/CanonImageQuality.h"
#include "KivoPTPKit/Canon/Protocol/CanonProperty.h"
#include "KivoPTPKit/Canon/Protocol/CanonValueTables.h"
#include "KivoPTPKit/Transport/PTPSession.h"
#include "KivoPTPKit/Transport/PTPTransport.h"
#include "KivoPTPKit/Camera/PTPConnectionState.h"
#include "KivoPTPKit/Camera/PTPSettingCodec.h"
#include "KivoPTPKit/Camera/RawCommandResult.h"
#include "KivoPTPKit/Engine/ScratchFolderListing.h"

#include "Platform/CancelToken.h"

#include <QPointer>
#include <QString>

namespace KivoPTPKit {

// The text an engine shows for a setting it has no value for (one em dash).
inline const QString kNoValue = QStringLiteral("\u2014");

} // namespace KivoPTPKit
