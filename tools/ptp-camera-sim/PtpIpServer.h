#pragma once
// The simulator on Wi-Fi: serves a VirtualCamera over PTP/IP on a loopback TCP port, with
// the command and event channels, the Init_Command / Init_Event handshake, the camera's
// refusals, data phases in both directions and probes. Operations go to the camera's own
// responder (the same object store and handlers as on USB); its pushed events leave on the
// event channel as Event packets.
//
// Like the Canon bodies it answers with the whole in-data phase inside one End_Data packet
// (Start_Data, End_Data, Cmd_Response), streamed from the object in pieces so that a large
// object is never held in memory twice; the Data-packet form can be chosen instead.
//
// GUI thread. Listens on 127.0.0.1 only.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

class QHostAddress;

namespace Platform { class Clock; }
namespace KivoPTPKit { class PTPIPChannel; }

namespace KivoCameraSim {

class VirtualCamera;
struct OperationReply;

class PtpIpServer : public QObject {
    Q_OBJECT
public:
    enum class DataStyle { wholeInEndData, dataPackets };

    struct Options {
        QByteArray cameraGUID = QByteArray::fromHex("0000000000000000000158d50a13a80b");
        QString cameraName = QStringLiteral("EOSR.A");
        quint32 connectionNumber = 1;
        // Init_Fail with this reason instead of the Init_Command_Ack.
        std::optional<quint32> refuseWith;
        // false: the hello is never answered (nobody presses OK on the camera).
        bool confirmsPairing = true;
        DataStyle dataStyle = DataStyle::wholeInEndData;
        // Piece size of the Data packets, and of the writes that stream one End_Data.
        qint64 dataPieceSize = 1024 * 1024;
        // A Probe_Request in the middle of every in-data phase.
        bool probesInDataPhase = false;
        // The camera goes quiet after this many bytes of an in-data phase.
        std::optional<qint64> silentAfterDataBytes;
        // How often pushed events are looked for while an event channel is up.
        int eventPollMs = 20;
    };

    explicit PtpIpServer(std::shared_ptr<VirtualCamera> camera, Platform::Clock* clock = nullptr,
                         QObject* parent = nullptr);
    ~PtpIpServer() override;

    // Listens on 127.0.0.1:`port` (0: a free port). False when the port cannot be had.
    bool listen(quint16 port = 0);
    // Listens on a loopback `address` (127.0.0.0/8 or ::1); false for any other address.
    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const;

    Options& options() { return m_options; }

    // What the host said in its hello, and how many Probe_Responses came back.
    QString clientName() const { return m_clientName; }
    QByteArray clientGUID() const { return m_clientGUID; }
    int probeResponses() const { return m_probeResponses; }
    int connectionCount() const { return m_connectionCount; }

    // Sends the camera's pending events now (they also leave on their own, see eventPollMs),
    // and a Probe_Request on the event channel.
    void forwardEvents();
    void probeEventChannel();
    // Drops every connection, as a camera that switches its Wi-Fi off.
    void disconnectAll();

    // Writes the first `length` bytes of a reply's in-data to `channel` as they stand, in
    // pieces of `pieceSize`: the byte path of every in-data phase without its framing (what a
    // bench compares the whole protocol with).
    static QCoro::Task<> sendDataBytes(std::shared_ptr<KivoPTPKit::PTPIPChannel> channel, OperationReply reply,
                                       qint64 length, qint64 pieceSize);

signals:
    // A host said hello on a new command channel (Init_Command_Request), naming itself.
    void hostGreeted(const QString& name);

private:
    void accept();
    static QCoro::Task<> serve(QPointer<PtpIpServer> self, std::shared_ptr<KivoPTPKit::PTPIPChannel> channel);
    static QCoro::Task<> serveCommands(QPointer<PtpIpServer> self, std::shared_ptr<KivoPTPKit::PTPIPChannel> channel,
                                       QByteArray hello);
    static QCoro::Task<> serveEvents(QPointer<PtpIpServer> self, std::shared_ptr<KivoPTPKit::PTPIPChannel> channel);
    static QCoro::Task<bool> sendInData(QPointer<PtpIpServer> self, std::shared_ptr<KivoPTPKit::PTPIPChannel> channel,
                                        quint32 transactionID, OperationReply reply);
    static QCoro::Task<> forward(std::shared_ptr<KivoPTPKit::PTPIPChannel> channel, QList<QByteArray> packets);

    std::shared_ptr<VirtualCamera> m_camera;
    Platform::Clock* m_clock;
    QTcpServer m_server;
    QTimer m_eventTimer;
    Options m_options;
    QString m_clientName;
    QByteArray m_clientGUID;
    int m_probeResponses = 0;
    int m_connectionCount = 0;
    std::vector<std::shared_ptr<KivoPTPKit::PTPIPChannel>> m_channels;
    std::shared_ptr<KivoPTPKit::PTPIPChannel> m_eventChannel;
};

} // namespace KivoCameraSim
