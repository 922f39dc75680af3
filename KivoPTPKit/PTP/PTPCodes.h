/*
 * Gives compile-time names to the numbers that PTP requests, replies and Canon events carry. The
 * namespaces reuse names, so a code has to be qualified: getObject is 0x1009 in PTPOpcode but
 * 0x9104 in CanonEOSOpcode. Operation and response codes are 16 bits wide, the EOS events 32. In a
 * download, an opcode goes out with its parameters, and the code of the reply is compared with
 * PTPResponse to decide whether to go on, fall back or give up.
 */
#pragma once
// Named PTP codes: the standard operation and response codes and the Canon EOS vendor
// operation and event codes. A code travels as a plain integer, so any value, named or not,
// can be sent or received.

#include <QString>
#include <QtGlobal>

namespace KivoPTPKit {

namespace PTPOpcode {
// PTP lets a host send this before openSession, unlike the object and property operations below.
inline constexpr quint16 getDeviceInfo = 0x1001;
inline constexpr quint16 openSession = 0x1002;
inline constexpr quint16 closeSession = 0x1003;
inline constexpr quint16 getStorageIDs = 0x1004;
inline constexpr quint16 getStorageInfo = 0x1005;
inline constexpr quint16 getNumObjects = 0x1006;
inline constexpr quint16 getObjectHandles = 0x1007;
inline constexpr quint16 getObjectInfo = 0x1008;
// Returns the whole object in one data phase, so it cannot start part-way; getPartialObject serves
// that need.
inline constexpr quint16 getObject = 0x1009;
inline constexpr quint16 getThumb = 0x100A;
inline constexpr quint16 deleteObject = 0x100B;
// Has to succeed before sendObject, which carries only the bytes and relies on the size and format
// announced here.
inline constexpr quint16 sendObjectInfo = 0x100C;
inline constexpr quint16 sendObject = 0x100D;
inline constexpr quint16 initiateCapture = 0x100E;
inline constexpr quint16 formatStore = 0x100F;
inline constexpr quint16 resetDevice = 0x1010;
inline constexpr quint16 selfTest = 0x1011;
inline constexpr quint16 setObjectProtection = 0x1012;
inline constexpr quint16 powerDown = 0x1013;
inline constexpr quint16 getDevicePropDesc = 0x1014;
inline constexpr quint16 getDevicePropValue = 0x1015;
inline constexpr quint16 setDevicePropValue = 0x1016;
inline constexpr quint16 resetDevicePropValue = 0x1017;
// Ends a capture begun with initiateOpenCapture and takes the transaction ID of that operation as
// its parameter.
inline constexpr quint16 terminateOpenCapture = 0x1018;
inline constexpr quint16 moveObject = 0x1019;
inline constexpr quint16 copyObject = 0x101A;
// Takes handle, byte offset and maximum byte count, each 32 bits, so no offset above 4294967295
// can be requested. The reply may hold fewer bytes than asked for.
inline constexpr quint16 getPartialObject = 0x101B;
inline constexpr quint16 initiateOpenCapture = 0x101C;
} // namespace PTPOpcode

namespace PTPResponse {
inline constexpr quint16 ok = 0x2001;
// The download code also throws this for failures without an error code of their own, such as an
// OK reply with no data or a size above 32 bits.
inline constexpr quint16 generalError = 0x2002;
inline constexpr quint16 sessionNotOpen = 0x2003;
inline constexpr quint16 invalidTransactionID = 0x2004;
inline constexpr quint16 operationNotSupported = 0x2005;
inline constexpr quint16 parameterNotSupported = 0x2006;
inline constexpr quint16 incompleteTransfer = 0x2007;
inline constexpr quint16 invalidStorageID = 0x2008;
inline constexpr quint16 invalidObjectHandle = 0x2009;
inline constexpr quint16 devicePropNotSupported = 0x200A;
inline constexpr quint16 invalidObjectFormatCode = 0x200B;
inline constexpr quint16 storeFull = 0x200C;
inline constexpr quint16 objectWriteProtected = 0x200D;
inline constexpr quint16 storeReadOnly = 0x200E;
inline constexpr quint16 accessDenied = 0x200F;
inline constexpr quint16 noThumbnailPresent = 0x2010;
// Kept apart from other failures by the download code: lasting busy leads to block-wise reads
// instead of a cancel.
inline constexpr quint16 deviceBusy = 0x2019;
inline constexpr quint16 invalidParameter = 0x201D;
inline constexpr quint16 sessionAlreadyOpen = 0x201E;

// The short text that logs, errors and the raw-command transcript show for a response code:
// words for the common codes, "PTP error 0x%04X" for every other.
QString description(quint16 code);
} // namespace PTPResponse

namespace CanonEOSOpcode {
inline constexpr quint16 getStorageIDs = 0x9101;
inline constexpr quint16 getStorageInfo = 0x9102;
inline constexpr quint16 getObjectInfo = 0x9103;
// Tried first for a download unless the caller asks for blocks; its only parameter there is the
// object handle.
inline constexpr quint16 getObject = 0x9104;
inline constexpr quint16 deleteObject = 0x9105;
inline constexpr quint16 getPartialObjectEx = 0x9107;
inline constexpr quint16 doAf = 0x9108;
inline constexpr quint16 listFolderEOS = 0x9109;
inline constexpr quint16 getThumbEx = 0x910A;
inline constexpr quint16 getObjectInfoEx = 0x910F;
inline constexpr quint16 setDevicePropValueEx = 0x9110;
inline constexpr quint16 getPartialObjectEx2 = 0x9113;
inline constexpr quint16 setRemoteMode = 0x9114;
inline constexpr quint16 setEventMode = 0x9115;
inline constexpr quint16 getEvent = 0x9116;
// A separate step after a download: notifyTransferComplete sends it with the object's handle, and
// the download methods do not send it themselves.
inline constexpr quint16 transferComplete = 0x9117;
// Sent with the handle when a whole-object read fails for a reason other than busy.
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
// A switch cannot list both names, since duplicate case values do not compile, and a handler
// cannot tell the two meanings apart by the code alone.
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
// The download log names this code for shots read in blocks with 0x101B rather than whole with
// 0x9104.
inline constexpr quint32 requestObjectTransfer64LFN = 0xC1B8;
inline constexpr quint32 requestObjectTransferNew = 0xC1F6;
} // namespace CanonEOSEvent

} // namespace KivoPTPKit
