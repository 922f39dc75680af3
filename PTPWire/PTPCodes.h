#pragma once
// Named standard PTP codes: operations, responses, events, object formats and device
// properties. Vendor codes live with their maker's command layer. A code travels as a plain
// integer, so any value, named or not, can be sent or received.

#include <QString>
#include <QtGlobal>

namespace KivoPTPKit {

namespace PTPOpcode {
inline constexpr quint16 getDeviceInfo = 0x1001;
inline constexpr quint16 openSession = 0x1002;
inline constexpr quint16 closeSession = 0x1003;
inline constexpr quint16 getStorageIDs = 0x1004;
inline constexpr quint16 getStorageInfo = 0x1005;
inline constexpr quint16 getNumObjects = 0x1006;
inline constexpr quint16 getObjectHandles = 0x1007;
inline constexpr quint16 getObjectInfo = 0x1008;
inline constexpr quint16 getObject = 0x1009;
inline constexpr quint16 getThumb = 0x100A;
inline constexpr quint16 deleteObject = 0x100B;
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
inline constexpr quint16 terminateOpenCapture = 0x1018;
inline constexpr quint16 moveObject = 0x1019;
inline constexpr quint16 copyObject = 0x101A;
inline constexpr quint16 getPartialObject = 0x101B;
inline constexpr quint16 initiateOpenCapture = 0x101C;
} // namespace PTPOpcode

namespace PTPResponse {
inline constexpr quint16 ok = 0x2001;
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
inline constexpr quint16 deviceBusy = 0x2019;
inline constexpr quint16 invalidParameter = 0x201D;
inline constexpr quint16 sessionAlreadyOpen = 0x201E;

// The short text that logs, errors and the raw-command transcript show for a response code:
// words for the common codes, "PTP error 0x%04X" for every other.
QString description(quint16 code);
} // namespace PTPResponse

namespace PTPEvent {
inline constexpr quint16 cancelTransaction = 0x4001;
inline constexpr quint16 objectAdded = 0x4002;
inline constexpr quint16 objectRemoved = 0x4003;
inline constexpr quint16 storeAdded = 0x4004;
inline constexpr quint16 storeRemoved = 0x4005;
inline constexpr quint16 devicePropChanged = 0x4006;
inline constexpr quint16 objectInfoChanged = 0x4007;
inline constexpr quint16 deviceInfoChanged = 0x4008;
inline constexpr quint16 requestObjectTransfer = 0x4009;
inline constexpr quint16 storeFull = 0x400A;
inline constexpr quint16 deviceReset = 0x400B;
inline constexpr quint16 storageInfoChanged = 0x400C;
inline constexpr quint16 captureComplete = 0x400D;
inline constexpr quint16 unreportedStatus = 0x400E;
} // namespace PTPEvent

namespace PTPObjectFormat {
inline constexpr quint16 association = 0x3001; // a folder
inline constexpr quint16 quickTime = 0x300D;
inline constexpr quint16 exifJPEG = 0x3801;
} // namespace PTPObjectFormat

namespace PTPDeviceProp {
inline constexpr quint16 batteryLevel = 0x5001;
inline constexpr quint16 imageSize = 0x5003;
inline constexpr quint16 compressionSetting = 0x5004;
inline constexpr quint16 whiteBalance = 0x5005;
inline constexpr quint16 fNumber = 0x5007;
inline constexpr quint16 exposureTime = 0x500D;
inline constexpr quint16 exposureProgramMode = 0x500E;
inline constexpr quint16 exposureIndex = 0x500F;
inline constexpr quint16 exposureBias = 0x5010;
inline constexpr quint16 dateTime = 0x5011;
inline constexpr quint16 stillCaptureMode = 0x5013;
} // namespace PTPDeviceProp

} // namespace KivoPTPKit
