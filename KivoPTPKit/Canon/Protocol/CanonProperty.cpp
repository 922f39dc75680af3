/*
 * Turns a property code into display text with a single switch, whose fallback gives codes without
 * a name a readable text as well.
 */
#include "KivoPTPKit/Canon/Protocol/CanonProperty.h"

namespace KivoPTPKit::CanonProperty {

QString name(quint16 code)
{
    // focusMode has the same value as afMode, so a case for it would be a duplicate and would not
    // compile.
    switch (code) {
    case aperture: return QStringLiteral("Aperture");
    case shutterSpeed: return QStringLiteral("Shutter Speed");
    case iso: return QStringLiteral("ISO");
    case exposureComp: return QStringLiteral("Exposure Compensation");
    case exposureMode: return QStringLiteral("Exposure Mode");
    case driveMode: return QStringLiteral("Drive Mode");
    case meteringMode: return QStringLiteral("Metering");
    case afMode: return QStringLiteral("Focus Mode");
    case whiteBalance: return QStringLiteral("White Balance");
    case pictureStyle: return QStringLiteral("Picture Style");
    case batteryLevel: return QStringLiteral("Battery");
    case cameraTime: return QStringLiteral("Camera Local Time");
    case availableShots: return QStringLiteral("Available Shots");
    case imageQuality: return QStringLiteral("Image Quality");
    case utcTime: return QStringLiteral("UTC Time");
    case timezone: return QStringLiteral("Time Zone");
    case summertime: return QStringLiteral("Summer Time");
    // The number is padded to four digits, so code 5 reads "Property 0x0005".
    default: return QString::asprintf("Property 0x%04X", unsigned(code));
    }
}

} // namespace KivoPTPKit::CanonProperty
