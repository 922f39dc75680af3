/*
 * Builds the PTP/IP exceptions together with their user-facing text. The constructor is private,
 * so callers go through the named factories, which fill the fields their case uses and leave the
 * others empty or 0. The text is composed from those fields once, during construction.
 */
#include "KivoPTPKit/Transport/PTPIPError.h"

namespace KivoPTPKit {

PTPIPError::PTPIPError(Case c, QString host, QString text, quint32 number)
    : m_case(c), m_host(std::move(host)), m_text(std::move(text)), m_number(number) {
    // Must follow the member initialisers, since errorDescription() reads them. Keeping the UTF-8
    // bytes lets the noexcept what() return a pointer that stays valid as long as this object.
    m_what = errorDescription().toUtf8();
}

PTPIPError PTPIPError::connectFailed(QString host, QString underlying) {
    return PTPIPError(Case::connectFailed, std::move(host), std::move(underlying), 0);
}
PTPIPError PTPIPError::pairingRefused(quint32 reason) { return PTPIPError(Case::pairingRefused, {}, {}, reason); }
PTPIPError PTPIPError::transactionTimedOut(quint16 opcode) {
    // The opcode shares m_number with the pairing reason, so kind() decides which accessor has a
    // meaning.
    return PTPIPError(Case::transactionTimedOut, {}, {}, opcode);
}
PTPIPError PTPIPError::malformed(QString text) { return PTPIPError(Case::malformed, {}, std::move(text), 0); }
PTPIPError PTPIPError::pairingTimedOut() { return PTPIPError(Case::pairingTimedOut, {}, {}, 0); }
PTPIPError PTPIPError::connectionClosed() { return PTPIPError(Case::connectionClosed, {}, {}, 0); }

QString PTPIPError::errorDescription() const {
    switch (m_case) {
    case Case::connectFailed:
        // One arg() call with both texts: chained calls would replace a "%2" inside a scoped IPv6
        // host.
        return QStringLiteral("Could not reach the camera at %1 (%2)").arg(m_host, m_text);
    case Case::pairingRefused:
        if (m_number == 1)
            return QStringLiteral("The camera is waiting for a different device. On the camera choose Add a device "
                                  "to connect to (not the saved one), then Connect again and press OK when it asks.");
        if (m_number == 2)
            return QStringLiteral("The camera is busy with another connection. Disconnect the other device or "
                                  "restart the camera's Wi-Fi, then try again.");
        // Also reached with reason 0, which initFailReason gives for a body too short to hold one.
        return QStringLiteral("The camera refused the pairing (reason %1). Restart the camera's Wi-Fi and add this "
                              "device again.").arg(m_number);
    case Case::transactionTimedOut:
        // Padded to four digits: 0x90c becomes "90C", then "090C".
        return QStringLiteral("The camera stopped answering (command 0x%1 timed out)")
            .arg(QString::number(m_number & 0xFFFF, 16).toUpper().rightJustified(4, QLatin1Char('0')));
    case Case::malformed:
        return QStringLiteral("Unexpected data from the camera: %1").arg(m_text);
    case Case::pairingTimedOut:
        return QStringLiteral("The camera did not confirm the pairing — press OK on the camera when it asks");
    case Case::connectionClosed:
        return QStringLiteral("The camera closed the connection");
    }
    return {};
}

} // namespace KivoPTPKit
