// Response and error types of the PTP session, shared by the transports.

#include "KivoPTPKit/Transport/PTPSession.h"

#include "PTPWire/PTPCodes.h"

namespace KivoPTPKit {

bool PTPSession::Response::isOK() const { return code == PTPResponse::ok; }

// Any code other than exactly OK throws, and the exception keeps that code.
void PTPSession::Response::throwIfError() const
{
    if (code != PTPResponse::ok) throw PTPError::cameraError(code);
}

// The UTF-8 copy is made from the member, because the parameter has already been moved from;
// m_text must therefore stay declared before m_utf8.
PTPSession::PTPError::PTPError(Kind kind, quint16 code, QString text)
    : m_kind(kind), m_code(code), m_text(std::move(text)), m_utf8(m_text.toUtf8())
{
}

PTPSession::PTPError PTPSession::PTPError::cameraError(quint16 code)
{
    return PTPError(Kind::cameraError, code, PTPResponse::description(code));
}

PTPSession::PTPError PTPSession::PTPError::osError(QString description)
{
    // No PTP response code exists for this kind, so the code is 0 and kind alone tells the errors
    // apart.
    return PTPError(Kind::osError, 0, std::move(description));
}

PTPSession::PTPError PTPSession::PTPError::notConnected()
{
    return PTPError(Kind::notConnected, 0, QStringLiteral("No active PTP session"));
}

PTPSession::PTPError PTPSession::PTPError::invalidResponse()
{
    return PTPError(Kind::invalidResponse, 0, QStringLiteral("Invalid PTP response packet"));
}

} // namespace KivoPTPKit
