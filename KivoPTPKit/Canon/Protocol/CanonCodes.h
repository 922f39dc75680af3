#pragma once
// Named codes of the Canon EOS vendor extension, used by the Canon command layer and engine:
//  - CanonEOSOpcode: the EOS operations (0x91xx), among them the EOS forms of the storage and
//    object operations, remote mode, event mode, GetEvent and the remote release pair;
//  - CanonEOSEvent: the codes of the records a GetEvent data phase carries (32-bit fields).
// The standard PTP codes are in PTPWire/PTPCodes.h. A code travels as a plain integer,
// so any value, named or not, can be sent or received.

#include <QtGlobal>

namespace KivoPTPKit {

namespace CanonEOSOpcode {
inline constexpr quint16 getStorageIDs = 0x9101;
inline constexpr quint16 getStorageInfo = 0x9102;
inline constexpr quint16 getObjectInfo = 0x9103;
inline constexpr quint16 getObject = 0x9104;
inline constexpr quint16 deleteObject = 0x9105;
inline constexpr quint16 getPartialObjectEx = 0x9107;
// 0x9108 is the bodies' extended device information request, which they answer OK: a focus
// request sent there would report success without focusing.
inline constexpr quint16 doAf = 0x9154;
inline constexpr quint16 listFolderEOS = 0x9109;
inline constexpr quint16 getThumbEx = 0x910A;
inline constexpr quint16 getObjectInfoEx = 0x910F;
inline constexpr quint16 setDevicePropValueEx = 0x9110;
inline constexpr quint16 getPartialObjectEx2 = 0x9113;
inline constexpr quint16 setRemoteMode = 0x9114;
inline constexpr quint16 setEventMode = 0x9115;
inline constexpr quint16 getEvent = 0x9116;
inline constexpr quint16 transferComplete = 0x9117;
inline constexpr quint16 cancelTransfer = 0x9118;
inline constexpr quint16 resetTransfer = 0x9119;
inline constexpr quint16 pcHDDCapacity = 0x911A;
inline constexpr quint16 remoteRelease = 0x9125;
inline constexpr quint16 getDevicePropValueEx = 0x9127;
inline constexpr quint16 remoteReleaseOn = 0x9128;
inline constexpr quint16 remoteReleaseOff = 0x9129;
inline constexpr quint16 remoteReleaseOn2 = 0x9141;
inline constexpr quint16 remoteReleaseOff2 = 0x9142;
inline constexpr quint16 getViewFinderData = 0x9153;
} // namespace CanonEOSOpcode

// EOS event records carry their code in a 32-bit field.
namespace CanonEOSEvent {
inline constexpr quint32 invalid = 0x00000000;
inline constexpr quint32 requestGetEvent = 0xC101;
inline constexpr quint32 objectAddedEx = 0xC181;
inline constexpr quint32 objectRemoved = 0xC182;
inline constexpr quint32 requestGetObjectInfoEx = 0xC183;
inline constexpr quint32 storageStatusChanged = 0xC184;
inline constexpr quint32 storageInfoChanged = 0xC185;
inline constexpr quint32 requestObjectTransfer = 0xC186;
inline constexpr quint32 objectInfoChangedEx = 0xC186; // same code as requestObjectTransfer
inline constexpr quint32 objectContentChanged = 0xC187;
inline constexpr quint32 propValueChanged = 0xC189;
inline constexpr quint32 availListChanged = 0xC18A;
inline constexpr quint32 cameraStatusChanged = 0xC18B;
inline constexpr quint32 willSoonShutdown = 0xC18D;
inline constexpr quint32 shutdownTimerUpdated = 0xC18E;
inline constexpr quint32 requestCancelTransfer = 0xC18F;
inline constexpr quint32 requestObjectTransferDT = 0xC190;
inline constexpr quint32 objectAddedNew = 0xC193;
inline constexpr quint32 cameraConnectStatusChanged = 0xC19A;
inline constexpr quint32 objectAddedUnknown = 0xC1A2;
inline constexpr quint32 objectRemovedUnknown = 0xC1A3;
inline constexpr quint32 objectAddedEx64 = 0xC1A7;
inline constexpr quint32 objectInfoAddedEx64 = 0xC1A9;
inline constexpr quint32 requestObjectTransfer64LFN = 0xC1B8;
inline constexpr quint32 requestObjectTransferNew = 0xC1F6;
} // namespace CanonEOSEvent

} // namespace KivoPTPKit
