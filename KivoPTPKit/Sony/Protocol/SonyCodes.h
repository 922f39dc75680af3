#pragma once
// Named constants of the Sony PC Remote command set ("SDIO"): vendor operations, device
// properties (a few standard PTP codes among them), events, the in-memory object handle and
// object formats, the protocol versions of the vendor information reply and the USB vendor
// id. Codes travel as plain integers, so a code not named here can still be sent.

#include <QtGlobal>

namespace KivoPTPKit {

namespace SonyOpCode {
inline constexpr quint16 sdioConnect = 0x9201;                  // [phase 1|2|3, 0, 0]
inline constexpr quint16 sdioGetExtDeviceInfo = 0x9202;         // [300, 1]: version and code lists
inline constexpr quint16 sdioSetExtDevicePropValue = 0x9205;    // [code], data: the value
inline constexpr quint16 sdioControlDevice = 0x9207;            // [code], data: UInt16 value or 1-byte step
inline constexpr quint16 sdioGetAllExtDevicePropInfo = 0x9209;  // every property description
} // namespace SonyOpCode

namespace SonyPropCode {
inline constexpr quint16 fNumber = 0x5007;
inline constexpr quint16 whiteBalance = 0x5005;
inline constexpr quint16 compression = 0x5004;
inline constexpr quint16 focusMode = 0x500A;
inline constexpr quint16 exposureMode = 0x500E;
// Numerator in the high 16 bits, denominator in the low 16 bits.
inline constexpr quint16 shutterSpeed = 0xD20D;
inline constexpr quint16 focusFound = 0xD213;
// Above SonyObject::readyThreshold: value − 0x8000 images wait in the body's buffer.
inline constexpr quint16 objectInMemory = 0xD215;
inline constexpr quint16 iso = 0xD21E;
inline constexpr quint16 stillImageStoreDestination = 0xD222;
inline constexpr quint16 mediaSlot1Status = 0xD248;
inline constexpr quint16 mediaSlot1RemainingShots = 0xD249;
inline constexpr quint16 mediaSlot2Status = 0xD256;
inline constexpr quint16 mediaSlot2RemainingShots = 0xD257;
inline constexpr quint16 recordingMediaStill = 0xD15F;
inline constexpr quint16 recordingMediaMovie = 0xD160;
inline constexpr quint16 mediaSlot1WritingState = 0xD197;
inline constexpr quint16 mediaSlot2WritingState = 0xD198;
inline constexpr quint16 shutterSpeed2 = 0xD229;
inline constexpr quint16 jpegQuality = 0xD252;
inline constexpr quint16 imageSize = 0xD203;
inline constexpr quint16 fileType = 0xD253;
inline constexpr quint16 jpegHeifSwitch = 0xD287;
// 1: the application owns the exposure controls (mode dial frozen), 0: the camera.
inline constexpr quint16 priorityMode = 0xD25A;
// Buttons of sdioControlDevice: value 2 presses, 1 releases. One apart on purpose.
inline constexpr quint16 shutterHalfRelease = 0xD2C1;
inline constexpr quint16 shutterRelease = 0xD2C2;
inline constexpr quint16 lensName = 0xD07B;
inline constexpr quint16 dateTimeSetting = 0xD223;
} // namespace SonyPropCode

namespace SonyEventCode {
inline constexpr quint16 objectAdded = 0xC201;
inline constexpr quint16 objectRemoved = 0xC202;
inline constexpr quint16 devicePropChanged = 0xC203;
inline constexpr quint16 lensInformationChanged = 0xC21B;
} // namespace SonyEventCode

namespace SonyObject {
// The image waiting in the body's buffer, fetched with GetObjectInfo and GetObject.
inline constexpr quint32 inMemory = 0xFFFFC001;
inline constexpr quint32 readyThreshold = 0x8000;
inline constexpr quint16 rawFormat = 0xB101;
inline constexpr quint16 jpegFormat = 0x3801;
inline constexpr quint16 heifFormat = 0xB110;
} // namespace SonyObject

// Versions as the first UInt16 of the vendor information reply.
namespace SonyProtocol {
inline constexpr quint32 v2_00 = 200; // settings change by one-step nudges
inline constexpr quint32 v3_00 = 300; // settings are written directly
} // namespace SonyProtocol

namespace SonyUSB {
inline constexpr qint32 vendorID = 0x054C;
} // namespace SonyUSB

} // namespace KivoPTPKit
