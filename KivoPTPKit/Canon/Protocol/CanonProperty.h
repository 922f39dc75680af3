#pragma once
// Canon EOS device-property codes and their display names.

#include <QString>
#include <QtGlobal>

namespace KivoPTPKit::CanonProperty {

inline constexpr quint16 aperture = 0xD101;
inline constexpr quint16 shutterSpeed = 0xD102;
inline constexpr quint16 iso = 0xD103;
inline constexpr quint16 exposureComp = 0xD104;
inline constexpr quint16 exposureMode = 0xD105;
inline constexpr quint16 driveMode = 0xD106;
inline constexpr quint16 meteringMode = 0xD107;
inline constexpr quint16 afMode = 0xD108;
inline constexpr quint16 focusMode = 0xD108; // same code as afMode
inline constexpr quint16 whiteBalance = 0xD109;
inline constexpr quint16 pictureStyle = 0xD110;
inline constexpr quint16 batteryLevel = 0xD111;
inline constexpr quint16 cameraTime = 0xD113;
inline constexpr quint16 availableShots = 0xD11B;
inline constexpr quint16 captureDestination = 0xD11C;
inline constexpr quint16 imageQuality = 0xD120;
inline constexpr quint16 utcTime = 0xD17C;
inline constexpr quint16 timezone = 0xD17D;
inline constexpr quint16 summertime = 0xD17E;

// Display name of a property code; "Property 0xD11C" style for codes without a name
// (the capture destination has none on purpose).
QString name(quint16 code);

} // namespace KivoPTPKit::CanonProperty
