// The PTP/IP transport against a loopback peer playing the camera. The input scripts the camera:
// its first piece is everything the camera sends on the command channel (Init_Command_Ack or
// Init_Fail, then the packets of the transactions), the second what it sends on the event
// channel (Init_Event_Ack, then events). The peer sends its script once the host's first
// bytes arrive on a channel and closes the channel when the host sends more after that (or at
// once when the script is empty). Whenever nothing moves any more, the virtual clock is moved
// on, so that a wait the script leaves open ends by its time-out; a host that still waits
// after every time-out has passed is a hang.
//
// The host opens the transport, reads the DeviceInfo, downloads an object into a sink, sends an
// out-data phase, and drains the events. Promises checked: nothing read is larger than what the
// camera sent, events are whole USB event containers, and the only failures are the transport's
// own errors.

#include "fuzz/FuzzSupport.h"

#include "KivoPTPKit/Transport/PTPIPClientIdentity.h"
#include "KivoPTPKit/Transport/PTPIPError.h"
#include "KivoPTPKit/Transport/PTPIPTransport.h"
#include "KivoPTPKit/Transport/PTPSession.h"
#include "Platform/DataSink.h"
#include "Platform/VirtualClock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QCoro/QCoroTask>
#include <chrono>

using namespace KivoPTPKit;
using KivoFuzz::require;

namespace {

// The camera's side: a loopback listener that answers the n-th connection of an input with
// the n-th script.
struct Peer {
    QTcpServer server;
    QList<QByteArray> scripts;
    int accepted = 0;

    Peer()
    {
        require(server.listen(QHostAddress::LocalHost, 0), "the loopback listener could not start");
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                const QByteArray script = scripts.value(accepted++);
                auto answered = std::make_shared<bool>(false);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, script, answered] {
                    socket->readAll();
                    if (*answered || script.isEmpty()) {
                        socket->disconnectFromHost(); // after what is still queued is written
                        return;
                    }
                    *answered = true;
                    socket->write(script);
                });
            }
        });
    }
};

struct Outcome {
    bool finished = false;
    qsizetype largestRead = 0;
};

QCoro::Task<> runHost(std::shared_ptr<PTPIPTransport> transport, std::shared_ptr<Platform::ByteArraySink> sink,
                      std::shared_ptr<Outcome> outcome)
{
    try {
        (void)co_await transport->open();
        const PTPTransportReply info = co_await transport->transact(0x1001, {}, std::nullopt);
        outcome->largestRead = std::max(outcome->largestRead, info.data.size());
        (void)co_await transport->transactInto(0x1009, {0x00010001}, std::nullopt, sink);
        (void)co_await transport->transact(0x9110, {}, QByteArray(40, '\x5A'));
        const auto events = transport->events();
        while (events && events->pendingCount() > 0) {
            const auto event = co_await events->next();
            if (!event) break;
            require(event->size() >= 12 && qFromLittleEndian<quint32>(event->constData()) == quint32(event->size()),
                    "an event container of another length than it says");
            outcome->largestRead = std::max(outcome->largestRead, event->size());
        }
    } catch (const PTPIPError&) {
    } catch (const PTPSession::PTPError&) {
    }
    transport->close();
    outcome->finished = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Peer* const peer = new Peer; // lives as long as the process
    KivoFuzz::Pieces pieces(KivoFuzz::view(data, size));
    peer->scripts = {pieces.next().value_or(QByteArray()), pieces.next().value_or(QByteArray())};
    peer->accepted = 0;
    const qsizetype sent = peer->scripts.at(0).size() + peer->scripts.at(1).size();

    Platform::VirtualClock clock;
    PTPIPTransport::Configuration configuration(QStringLiteral("127.0.0.1"), peer->server.serverPort(),
                                                PTPIPClientIdentity(QByteArray(16, '\x11'), QStringLiteral("fuzz")));
    auto transport = std::make_shared<PTPIPTransport>(configuration, &clock);
    auto sink = std::make_shared<Platform::ByteArraySink>(1 << 16);
    auto outcome = std::make_shared<Outcome>();
    auto task = runHost(transport, sink, outcome);
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    int idleRounds = 0;
    int advances = 0;
    while (!outcome->finished) {
        if (dispatcher->processEvents(QEventLoop::AllEvents)) {
            idleRounds = 0;
            continue;
        }
        if (++idleRounds < 3) {
            QThread::usleep(100); // loopback bytes in flight land within this
            continue;
        }
        idleRounds = 0;
        // The pairing wait is the longest (180 s): 20 steps of 30 s pass every time-out.
        require(++advances <= 20, "the transport still waits after every time-out has passed");
        clock.advance(std::chrono::seconds(30));
    }
    require(outcome->largestRead <= sent, "the transport read more than the camera sent");
    require(qsizetype(sink->size()) <= sent, "the sink got more than the camera sent");
    transport.reset();
    QCoreApplication::processEvents();
    return 0;
}
