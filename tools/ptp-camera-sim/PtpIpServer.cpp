/*
 * Bridges PTP/IP sockets to a VirtualCamera's responder. Each accepted connection gets its own
 * coroutine, and the type of its first packet decides whether it becomes a command or an event
 * channel. Command packets turn into an OperationRequest, run through execute(), and go back as an
 * optional data phase followed by a response. Events take a separate path: a timer, started once
 * an event channel is up, drains the camera's queue into Event packets. The coroutines are static
 * and hold a QPointer to the server, so they must test it after a co_await before touching members
 * again.
 */
#include "tools/ptp-camera-sim/PtpIpServer.h"

#include "PTPWire/PTPDecoder.h"
#include "KivoPTPKit/Transport/PTPIPChannel.h"
#include "KivoPTPKit/Transport/PTPIPError.h"
#include "KivoPTPKit/Transport/PTPIPPacket.h"
#include "Platform/Clock.h"
#include "tools/ptp-camera-sim/VirtualCamera.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QtEndian>

namespace KivoCameraSim {

using KivoPTPKit::PTPIPChannel;
namespace Packet = KivoPTPKit::PTPIPPacket;

namespace {
QList<quint32> toList(const std::vector<quint32>& v) { return QList<quint32>(v.begin(), v.end()); }

// Bytes [offset, offset + length) of an in-data phase.
QByteArray dataPiece(const OperationReply& reply, quint64 offset, qint64 length) {
    // A streamed object is read from its source for each piece, so only the piece is held here; a
    // reply in memory is sliced instead.
    if (reply.stream) {
        QByteArray piece(length, Qt::Uninitialized);
        reply.stream->read(reply.streamOffset + offset, reinterpret_cast<std::uint8_t*>(piece.data()), size_t(length));
        return piece;
    }
    return reply.data->mid(qsizetype(offset), length);
}

// A USB event container as the host's Event packet.
std::optional<QByteArray> eventPacket(const QByteArray& container) {
    // The container's 12-byte header is length (4), type (2), code (2) and transaction ID (4).
    // What follows is read as 32-bit parameters until none is left: a 16-byte container yields
    // one. Without a code or transaction ID there is no packet.
    KivoPTPKit::PTPDecoder d(container);
    d.skip(6);  // length and container type
    const auto code = d.readUInt16();
    const auto transactionID = d.readUInt32();
    if (!code || !transactionID) return std::nullopt;
    QList<quint32> parameters;
    while (auto p = d.readUInt32()) parameters.append(*p);
    return Packet::frame(Packet::event, Packet::eventBody(*code, *transactionID, parameters));
}
} // namespace

// A null clock selects the system clock. The pointer is not owned, so a clock passed in must
// outlive the server and its channels.
PtpIpServer::PtpIpServer(std::shared_ptr<VirtualCamera> camera, Platform::Clock* clock, QObject* parent)
    : QObject(parent), m_camera(std::move(camera)), m_clock(clock ? clock : &Platform::Clock::system()) {
    connect(&m_server, &QTcpServer::newConnection, this, &PtpIpServer::accept);
    connect(&m_eventTimer, &QTimer::timeout, this, &PtpIpServer::forwardEvents);
}

PtpIpServer::~PtpIpServer() { disconnectAll(); }

bool PtpIpServer::listen(quint16 port) { return listen(QHostAddress(QHostAddress::LocalHost), port); }

// The loopback test comes first, so for any other address no socket is ever opened.
bool PtpIpServer::listen(const QHostAddress& address, quint16 port) {
    return address.isLoopback() && m_server.listen(address, port);
}
quint16 PtpIpServer::port() const { return m_server.serverPort(); }

void PtpIpServer::disconnectAll() {
    m_eventTimer.stop();
    m_eventChannel.reset();
    // The member list is emptied before the first cancel(), so nothing that cancel() sets off can
    // change the list being walked. The listening socket stays open: a host may connect again
    // afterwards.
    for (auto& channel : std::exchange(m_channels, {})) channel->cancel();
}

void PtpIpServer::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // QTcpServer parents its sockets to itself; the channel takes this one over, so that tie
        // is cut first.
        socket->setParent(nullptr);
        auto channel = PTPIPChannel::adopt(socket, m_clock);
        // Dead channels are dropped on each new connection, which keeps the list from growing with
        // every reconnect.
        std::erase_if(m_channels, [](const auto& c) { return !c->isConnected(); });
        m_channels.push_back(channel);
        ++m_connectionCount;
        // Not awaited: the coroutine runs on by itself, so accept() can go on to the next pending
        // socket.
        serve(this, channel);
    }
}

QCoro::Task<> PtpIpServer::serve(QPointer<PtpIpServer> self, std::shared_ptr<PTPIPChannel> channel) {
    try {
        const auto first = co_await channel->readPacket(std::nullopt);
        if (!self) co_return;
        if (first.type == Packet::initCommandRequest) {
            co_await serveCommands(self, channel, first.body);
        } else if (first.type == Packet::initEventRequest) {
            co_await channel->send(Packet::initEventAck, QByteArray());
            if (!self) co_return;
            // The newest event channel replaces an earlier one; events and probes go to this one
            // alone.
            self->m_eventChannel = channel;
            self->m_eventTimer.start(self->m_options.eventPollMs);
            co_await serveEvents(self, channel);
        }
    } catch (const KivoPTPKit::PTPIPError&) {
        // The host went away: nothing to answer any more.
    }
    channel->cancel();
}

// Reading serves two ends: it counts probe responses, and it notices the hang-up, because
// readPacket then throws and serve() closes the channel.
QCoro::Task<> PtpIpServer::serveEvents(QPointer<PtpIpServer> self, std::shared_ptr<PTPIPChannel> channel) {
    for (;;) {
        const auto packet = co_await channel->readPacket(std::nullopt);
        if (!self) co_return;
        if (packet.type == Packet::probeResponse) ++self->m_probeResponses;
    }
}

QCoro::Task<> PtpIpServer::serveCommands(QPointer<PtpIpServer> self, std::shared_ptr<PTPIPChannel> channel,
                                         QByteArray hello) {
    if (const auto request = Packet::parseInitCommandRequest(hello)) {
        self->m_clientName = request->name;
        self->m_clientGUID = request->guid;
    }
    // A body drops whatever an earlier host left open (its session, remote mode) when a new
    // host says hello: a host that vanished without CloseSession must not lock it out.
    self->m_camera->resetLink();
    emit self->hostGreeted(self->m_clientName);
    // A slot connected to hostGreeted may have deleted the server.
    if (!self) co_return;
    const Options options = self->m_options;
    if (options.refuseWith) {
        co_await channel->send(Packet::initFail, Packet::initFailBody(*options.refuseWith));
    } else if (options.confirmsPairing) {
        co_await channel->send(Packet::initCommandAck,
                               Packet::initCommandAckBody(options.connectionNumber, options.cameraGUID, options.cameraName));
    }
    if (options.refuseWith || !options.confirmsPairing) {
        // The loop has no exit of its own; it ends with the PTPIPError that serve() catches.
        for (;;) co_await channel->readPacket(std::nullopt);  // until the host hangs up
    }

    for (;;) {
        const auto packet = co_await channel->readPacket(std::nullopt);
        if (!self) co_return;
        if (packet.type == Packet::probeResponse) {
            ++self->m_probeResponses;
            continue;
        }
        if (packet.type != Packet::cmdRequest) continue;
        const auto command = Packet::parseCmdRequest(packet.body);
        if (!command) continue;
        OperationRequest request;
        request.opcode = command->opcode;
        request.transactionID = command->transactionID;
        request.parameters.assign(command->parameters.begin(), command->parameters.end());
        if (command->dataPhase == Packet::dataPhaseOut) {
            QByteArray data;
            for (;;) {
                const auto piece = co_await channel->readPacket(std::nullopt);
                // The first 4 bytes of a Data or End_Data body are the transaction ID, not
                // payload.
                if (piece.type == Packet::data || piece.type == Packet::endData) data.append(piece.body.mid(4));
                if (piece.type == Packet::endData) break;
            }
            request.data = std::move(data);
        }
        if (!self) co_return;
        auto reply = self->m_camera->execute(request);
        if (!reply) continue;  // a scripted silence: no answer at all
        // False means the data phase was cut short on purpose. The response is then left out too,
        // and the loop waits for the next command.
        if (reply->hasData() && !co_await sendInData(self, channel, command->transactionID, *reply)) continue;
        co_await channel->send(Packet::cmdResponse,
                               Packet::cmdResponseBody(reply->code, command->transactionID, toList(reply->parameters)));
    }
}

QCoro::Task<bool> PtpIpServer::sendInData(QPointer<PtpIpServer> self, std::shared_ptr<PTPIPChannel> channel,
                                          quint32 transactionID, OperationReply reply) {
    // Options are copied because the sends below suspend, and the server may be gone when they
    // resume; self is not used after this line.
    const Options options = self->m_options;
    const qint64 total = qint64(reply.dataLength());
    // With 1000 bytes in total and silence after 300, sent is 300, while Start_Data still
    // announces 1000.
    const qint64 sent = options.silentAfterDataBytes ? std::min(total, *options.silentAfterDataBytes) : total;
    // A piece size of 0 would keep the loops below from advancing.
    const qint64 pieceSize = std::max<qint64>(options.dataPieceSize, 1);
    const QByteArray probe("\x01\x00\x00\x00", 4);
    co_await channel->send(Packet::startData, Packet::startDataBody(transactionID, quint64(total)));

    if (options.dataStyle == DataStyle::wholeInEndData) {
        // The probe has to precede the End_Data header: once that header is out, the host takes
        // the following bytes as its body.
        if (options.probesInDataPhase) co_await channel->send(Packet::probeRequest, probe);
        // One End_Data carrying the whole phase, its body streamed piece by piece.
        QByteArray header(12, Qt::Uninitialized);
        // The packet length counts its own 12-byte header, so 1000 bytes of data give 1012. It is
        // built from the total, even if fewer bytes follow.
        qToLittleEndian<quint32>(quint32(12 + total), header.data());
        qToLittleEndian<quint32>(Packet::endData, header.data() + 4);
        qToLittleEndian<quint32>(transactionID, header.data() + 8);
        co_await channel->sendBytes(header);
        co_await sendDataBytes(channel, reply, sent, pieceSize);
    } else {
        // The loop below does not run for an empty phase, which still needs its End_Data.
        if (total == 0) co_await channel->send(Packet::endData, Packet::dataBody(transactionID, QByteArray()));
        for (qint64 offset = 0; offset < sent; offset += pieceSize) {
            const qint64 n = std::min(pieceSize, sent - offset);
            // Compared with total, not sent, so a phase cut short never gets an End_Data. For 2500
            // bytes in pieces of 1000: Data, Data, then End_Data with 500. Cut at 1500, both
            // pieces leave as Data.
            const bool last = offset + n == total;
            co_await channel->send(last ? Packet::endData : Packet::data,
                                   Packet::dataBody(transactionID, dataPiece(reply, quint64(offset), n)));
            if (offset == 0 && options.probesInDataPhase) co_await channel->send(Packet::probeRequest, probe);
        }
    }
    co_return sent == total;
}

QCoro::Task<> PtpIpServer::sendDataBytes(std::shared_ptr<PTPIPChannel> channel, OperationReply reply, qint64 length,
                                         qint64 pieceSize) {
    // Clamped again since this method is public and can be called without sendInData().
    pieceSize = std::max<qint64>(pieceSize, 1);
    for (qint64 offset = 0; offset < length; offset += pieceSize)
        co_await channel->sendBytes(dataPiece(reply, quint64(offset), std::min(pieceSize, length - offset)));
}

void PtpIpServer::forwardEvents() {
    // Checked before anything is popped, so events stay queued in the camera while no event
    // channel is up. The next event channel restarts the timer.
    if (!m_eventChannel || !m_eventChannel->isConnected()) {
        m_eventTimer.stop();
        return;
    }
    QList<QByteArray> packets;
    while (auto container = m_camera->popEvent())
        if (auto packet = eventPacket(*container)) packets.append(*packet);
    if (!packets.isEmpty()) forward(m_eventChannel, std::move(packets));
}

void PtpIpServer::probeEventChannel() {
    if (m_eventChannel && m_eventChannel->isConnected())
        forward(m_eventChannel, {Packet::frame(Packet::probeRequest, QByteArray())});
}

// Channel and packets are taken by value, because the caller returns while the sends are still
// pending. If the host hangs up midway, the rest of the batch is dropped.
QCoro::Task<> PtpIpServer::forward(std::shared_ptr<PTPIPChannel> channel, QList<QByteArray> packets) {
    try {
        for (const auto& packet : packets) co_await channel->sendBytes(packet);
    } catch (const KivoPTPKit::PTPIPError&) {
    }
}

} // namespace KivoCameraSim
