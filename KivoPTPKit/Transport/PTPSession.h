#pragma once
// The PTP transaction layer: sends one operation over its transport, writes the wire trace
// ("ptp.wire", debug) and hands back the device's response. It keeps no session state of
// its own (OpenSession/CloseSession are ordinary operations) and leaves to each engine what
// a non-OK response means. GUI thread.
//
// The operations hold their own references to the transport and the clock while they run,
// so a session dropped during a transaction does not pull the transport from under it.

#include "KivoPTPKit/Transport/PTPTransport.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QCoro/QCoroTask>
#include <exception>
#include <memory>
#include <optional>

namespace Platform {
class Clock;
class DataSink;
}

namespace KivoPTPKit {

class PTPSession {
public:
    // The reply to one transaction. A non-OK code is returned, not raised.
    struct Response {
        quint16 code = 0;
        QList<quint32> parameters;
        QByteArray data;

        bool isOK() const;
        // Throws PTPError::cameraError(code) unless the code is OK (0x2001).
        void throwIfError() const;
        friend bool operator==(const Response&, const Response&) = default;
    };

    // Errors of sessions and transports; what() is the text a user sees.
    class PTPError : public std::exception {
    public:
        enum class Kind { cameraError, osError, notConnected, invalidResponse };

        static PTPError cameraError(quint16 code);
        // An error of the system below the transport (USB layer, sockets), with its own text.
        static PTPError osError(QString description);
        static PTPError notConnected();
        static PTPError invalidResponse();

        Kind kind() const { return m_kind; }
        // The response code of a cameraError; 0 for the other kinds.
        quint16 code() const { return m_code; }
        QString errorDescription() const { return m_text; }
        const char* what() const noexcept override { return m_utf8.constData(); }

        friend bool operator==(const PTPError& a, const PTPError& b)
        {
            return a.m_kind == b.m_kind && a.m_code == b.m_code && a.m_text == b.m_text;
        }

    private:
        PTPError(Kind kind, quint16 code, QString text);
        Kind m_kind;
        quint16 m_code;
        QString m_text;
        QByteArray m_utf8;
    };

    // A session over `transport`; busy-retry waits go through `clock`, which must outlive
    // every operation of the session (the system clock, or a test's VirtualClock).
    explicit PTPSession(std::shared_ptr<PTPTransport> transport, Platform::Clock& clock);
    explicit PTPSession(std::shared_ptr<PTPTransport> transport);

    const std::shared_ptr<PTPTransport>& transport() const { return m_transport; }

    // One transaction. Fails with notConnected (nothing sent, nothing logged) when the
    // transport is closed; passes a transport failure on unchanged. `quiet` suppresses the
    // wire trace. The send line is written when the transaction goes out: after every
    // transaction this session handed the transport before it has ended.
    QCoro::Task<Response> send(quint16 opcode, QList<quint32> parameters = {},
                               std::optional<QByteArray> payload = std::nullopt, bool quiet = false) const;

    // Sends, and while the device answers Device busy (0x2019) waits `retryDelaySeconds` and
    // sends again (quietly), at most `maxRetries` times. Logs one "ptp" info line when it had
    // to retry. Returns the last response, busy or not. Callers use 0.1 s and 50 retries.
    QCoro::Task<Response> sendWithBusyRetry(quint16 opcode, QList<quint32> parameters = {},
                                            std::optional<QByteArray> payload = std::nullopt, bool quiet = false,
                                            double retryDelaySeconds = 0.1, int maxRetries = 50) const;

    // The same two with the in-data phase streamed into `dataIn` (a download's file) as it
    // arrives; the response's data stays empty and the wire trace counts the streamed bytes.
    QCoro::Task<Response> sendInto(quint16 opcode, QList<quint32> parameters, std::shared_ptr<Platform::DataSink> dataIn,
                                   bool quiet = false) const;
    QCoro::Task<Response> sendWithBusyRetryInto(quint16 opcode, QList<quint32> parameters,
                                                std::shared_ptr<Platform::DataSink> dataIn, bool quiet = false,
                                                double retryDelaySeconds = 0.1, int maxRetries = 50) const;

    // The order of this session's transactions on the wire, for the trace (PTPSession.cpp).
    struct WireOrder;

private:
    std::shared_ptr<PTPTransport> m_transport;
    Platform::Clock* m_clock;
    std::shared_ptr<WireOrder> m_wireOrder;
};

} // namespace KivoPTPKit
