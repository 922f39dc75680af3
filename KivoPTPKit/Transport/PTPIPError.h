#pragma once
// The errors of the PTP/IP channel and transport. what() is the user-facing English text.

#include <QString>
#include <QByteArray>
#include <exception>

namespace KivoPTPKit {

class PTPIPError : public std::exception {
public:
    enum class Case { connectFailed, pairingRefused, transactionTimedOut, malformed, pairingTimedOut, connectionClosed };

    static PTPIPError connectFailed(QString host, QString underlying);
    static PTPIPError pairingRefused(quint32 reason);
    static PTPIPError transactionTimedOut(quint16 opcode);
    static PTPIPError malformed(QString text);
    static PTPIPError pairingTimedOut();
    static PTPIPError connectionClosed();

    Case kind() const { return m_case; }
    const QString& host() const { return m_host; }
    // connectFailed: the network's own text; malformed: what was wrong.
    const QString& text() const { return m_text; }
    quint32 reason() const { return m_number; }
    quint16 opcode() const { return quint16(m_number); }

    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    PTPIPError(Case c, QString host, QString text, quint32 number);
    Case m_case;
    QString m_host;
    QString m_text;
    quint32 m_number = 0;
    QByteArray m_what;
};

} // namespace KivoPTPKit
