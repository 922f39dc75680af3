// Property writes through SetDevicePropValueEx (0x9110).

#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"

#include "KivoPTPKit/Canon/Protocol/CanonProperty.h"
#include "KivoPTPKit/Canon/Protocol/CanonValueTables.h"
#include "KivoPTPKit/Canon/Protocol/CanonCodes.h"
#include "PTPWire/PTPCodes.h"
#include "PTPWire/PTPEncoder.h"

namespace KivoPTPKit {

// Writes camera settings by building a payload of total length, property code and value, and
// sending it as the data of SetDevicePropValueEx. The label setters look up the raw value and go
// through setLabelledProperty to setPropertyEOS, which enters remote mode first and throws on a
// refusal. Image quality takes its own path because its value isn't a single 32-bit number. For
// the plain payload the length is always 12: three fields of four bytes, the length itself
// included.
QByteArray CanonCameraController::propertyWritePayload(quint16 code, quint32 value)
{
    PTPEncoder encoder;
    encoder.writeUInt32(12);
    encoder.writeUInt32(code);
    encoder.writeUInt32(value);
    return encoder.data();
}

QByteArray CanonCameraController::imageQualityWritePayload(const CanonImageQuality& quality)
{
    const QByteArray value = quality.encode();
    PTPEncoder encoder;
    // The length covers itself and the property code as well as the value, so a 16-byte value
    // gives 24.
    encoder.writeUInt32(quint32(8 + value.size()));
    encoder.writeUInt32(CanonProperty::imageQuality);
    encoder.writeData(value);
    return encoder.data();
}

// With busyRetry a busy camera is asked again; without it, Device busy is thrown like any other
// refusal.
QCoro::Task<> CanonCameraController::setPropertyEOS(quint16 code, quint32 rawValue, bool busyRetry)
{
    co_await enterRemoteMode();
    const QByteArray payload = propertyWritePayload(code, rawValue);
    const auto response = busyRetry ? co_await sendBusyRetried(CanonEOSOpcode::setDevicePropValueEx, {}, payload)
                                    : co_await send(CanonEOSOpcode::setDevicePropValueEx, {}, payload);
    response.throwIfError();
}

QCoro::Task<> CanonCameraController::setLabelledProperty(quint16 code, std::optional<quint16> raw, QString label)
{
    // The camera decides whether it takes the value now; only the label is checked here.
    if (!raw) throw ControllerError::unknownOptionLabel(label);
    co_await setPropertyEOS(code, *raw, false);
}

QCoro::Task<> CanonCameraController::setAperture(QString label)
{
    co_await setLabelledProperty(CanonProperty::aperture, CanonApertureValues::raw(label), label);
}

QCoro::Task<> CanonCameraController::setShutterSpeed(QString label)
{
    co_await setLabelledProperty(CanonProperty::shutterSpeed, CanonShutterValues::raw(label), label);
}

QCoro::Task<> CanonCameraController::setISO(QString label)
{
    co_await setLabelledProperty(CanonProperty::iso, CanonISOValues::raw(label), label);
}

QCoro::Task<> CanonCameraController::setWhiteBalance(QString label)
{
    co_await setLabelledProperty(CanonProperty::whiteBalance, CanonWhiteBalanceValues::raw(label), label);
}

// Sent once without busy retry, so the caller must handle a busy answer.
QCoro::Task<> CanonCameraController::setImageQuality(CanonImageQuality quality)
{
    co_await enterRemoteMode();
    (co_await send(CanonEOSOpcode::setDevicePropValueEx, {}, imageQualityWritePayload(quality))).throwIfError();
}

} // namespace KivoPTPKit
