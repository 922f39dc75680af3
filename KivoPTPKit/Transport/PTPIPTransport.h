#pragma once
// The Wi-Fi transport: PTP transactions and camera events over PTP/IP. Opening is a fixed
// handshake on two TCP connections to the camera (command channel: Init_Command_Request /
// Init_Command_Ack, where the user may have to confirm the pairing on the camera; event
// channel: Init_Event_Request / Init_Event_Ack). Then transact() runs one transaction at a
// time, first come first served, and camera events arrive on events() re-framed as USB
// event containers.
//
// GUI thread only. Waits are bounded by the configuration's timeouts on the injected clock:
// a receive during a transaction fails after `transactionTimeout` seconds without a byte
// (then the transport is closed), so long downloads never time out while bytes flow.
// A data phase is held to the length its Start_Data announced (to the sink's
// unannouncedLimit() when it announced none): a camera that sends more fails the transaction
// with PTPIPError::malformed before the extra bytes are read, and the transport is closed.
// There is no reconnection: a new attempt needs a new transport.

#include "KivoPTPKit/Transport/PTPIPClientIdentity.h"
#include "KivoPTPKit/Transport/PTPIPPeer.h"
#include "KivoPTPKit/Transport/PTPTransport.h"

#include <memory>
#include <optional>

namespace Platform { class Clock; }

namespace KivoPTPKit {

class PTPIPTransport final : public PTPTransport {
public:
    struct Configuration {
        Configuration(QString host, quint16 port, PTPIPClientIdentity identity);
        QString host;
        quint16 port = 15740;
        PTPIPClientIdentity identity;
        double pairingTimeout = 180;     // seconds of silence allowed before Init_Command_Ack
        double connectTimeout = 10;      // TCP connect of each channel, and the Init_Event_Ack wait
        double transactionTimeout = 10;  // seconds of silence allowed during a transaction
    };

    explicit PTPIPTransport(Configuration configuration, Platform::Clock* clock = nullptr);
    ~PTPIPTransport() override;  // closes

    // The handshake. Returns what the camera said about itself; afterwards isOpen() is true
    // and events() holds a fresh stream. Fails with PTPIPError (pairingTimedOut, pairingRefused,
    // malformed, connectFailed, connectionClosed, transactionTimedOut while waiting for
    // Init_Event_Ack). A transport that is open or opening refuses a second open.
    QCoro::Task<PTPIPPeer> open();

    PTPTransportKind kind() const override { return PTPTransportKind::wifi; }
    bool isOpen() const override;
    // Sends at most five parameters. A non-OK response code is returned, not thrown.
    QCoro::Task<PTPTransportReply> transact(quint16 opcode, QList<quint32> parameters,
                                            std::optional<QByteArray> payload) override;
    // The data phase is read from the connection straight into `dataIn`, piece by piece.
    QCoro::Task<PTPTransportReply> transactInto(quint16 opcode, QList<quint32> parameters,
                                                std::optional<QByteArray> payload,
                                                std::shared_ptr<Platform::DataSink> dataIn) override;
    std::shared_ptr<PTPEventStream> events() const override;
    // Idempotent. Transactions in progress fail with the error of their closed connection.
    void close() override;

    const Configuration& configuration() const;
    std::optional<PTPIPPeer> peer() const;

    // Reserved up front for an announced data phase; larger phases grow as bytes arrive.
    static constexpr qint64 dataReserveCap = 16 * 1024 * 1024;

private:
    struct Impl;
    std::shared_ptr<Impl> d;
};

} // namespace KivoPTPKit
