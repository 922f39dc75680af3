#include "PTPWire/PTPCodes.h"

namespace KivoPTPKit::PTPResponse {

QString description(quint16 code)
{
    switch (code) {
    case ok: return QStringLiteral("OK");
    case generalError: return QStringLiteral("General error");
    case sessionNotOpen: return QStringLiteral("Session not open");
    case operationNotSupported: return QStringLiteral("Operation not supported");
    case parameterNotSupported: return QStringLiteral("Parameter not supported");
    case devicePropNotSupported: return QStringLiteral("Device property not supported");
    case accessDenied: return QStringLiteral("Access denied");
    case deviceBusy: return QStringLiteral("Device busy");
    case invalidParameter: return QStringLiteral("Invalid parameter");
    default: return QString::asprintf("PTP error 0x%04X", unsigned(code));
    }
}

} // namespace KivoPTPKit::PTPResponse
