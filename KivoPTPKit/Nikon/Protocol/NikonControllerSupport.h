#pragma once
// Small helpers shared by the Nikon command layer's source files (not a public interface).

#include "KivoPTPKit/Nikon/Protocol/NikonCameraController.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <exception>
#include <memory>

namespace KivoPTPKit::NikonControllerSupport {

using StatePtr = std::shared_ptr<NikonCameraController::State>;

// Log categories of the command layer.
inline const QString sessionCategory = QStringLiteral("nikon.session");
inline const QString captureCategory = QStringLiteral("nikon.capture");
inline const QString readyCategory = QStringLiteral("nikon.ready");
inline const QString downloadCategory = QStringLiteral("nikon.download");

// Operation parameters, built before the awaiting expression (g++ 12 does not keep an
// initializer list's array alive across a co_await).
template <typename... Args>
QList<quint32> params(Args... args)
{
    return QList<quint32>{quint32(args)...};
}

// The low `width` bytes (1, 2 or 4) of a property value, little-endian: the data phase of a
// SetDevicePropValue. Higher bits are dropped.
inline QByteArray valueBytes(quint32 value, int width)
{
    QByteArray out;
    for (int i = 0; i < width; ++i) out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// A response code in upper-case hexadecimal without leading zeros ("A002").
inline QString codeHex(quint16 code) { return QString::number(code, 16).toUpper(); }

// The text of a failure as the logs show it.
inline QString errorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

} // namespace KivoPTPKit::NikonControllerSupport
