#include "KivoPTPKit/Transport/PTPIPTransport.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Transport/EventLineSummary.h"
#include "KivoPTPKit/Transport/PTPIPChannel.h"
#include "KivoPTPKit/Transport/PTPIPError.h"
#include "KivoPTPKit/Transport/PTPIPPacket.h"
#include "Platform/AsyncMutex.h"
#include "Platform/CancelToken.h"
#include "Platform/Clock.h"
#include "Platform/DataSink.h"
#include "Platform/EventLoopTurn.h"

#include <QStringList>
#include <QtEndian>
#include <algorithm>
#include <limits>

namespace KivoPTPKit {

namespace {
const QString kCategory = QStringLiteral("ptpip");
// Phases larger than this log their start and their progress.
constexpr qint64 kProgressThreshold = 0x40000;
constexpr qint64 kProgressIntervalMs = 2000;
// A data body is read in pieces of at most this size so that progress and the byte count of a
// time-out are known while one large End_Data arrives (bodies bring whole data phases).
constexpr qint64 kDataChunk = 1024 * 1024;
// The most the event loop takes from its socket at a time (many event packets per read).
constexpr qint64 kEventReadChunk = 64 * 1024;
// The event channel carries small packets. Left to itself the system would let megabytes of a
// flood wait unread on it, and a camera's probe that comes behind them waits as long.
constexpr int kEventReceiveBuffer = 256 * 1024;

KivoLog::Log& log() { return KivoLog::Log::shared(); }
bool wantsDebug() { return log().wants(KivoLog::LogLevel::debug); }
} // namespace

PTPIPTransport::Configuration::Configuration(QString host_, quint16 port_, PTPIPClientIdentity identity_)
    : host(std::move(host_)), port(port_), identity(std::move(identity_)) {}

struct PTPIPTransport::Impl {
    Impl(Configuration c, Platform::Clock* k) : configuration(std::move(c)), clock(k) {}

    Configuration configuration;
    Platform::Clock* clock;
    std::optional<PTPIPPeer> peer;
    std::shared_ptr<PTPIPChannel> command;
    std::shared_ptr<PTPIPChannel> event;
    Platform::CancelToken eventLoopToken = Platform::CancelToken::none();
    std::shared_ptr<PTPEventStream> eventContinuation;  // feeds eventStream until marked closed
    std::shared_ptr<PTPEventStream> eventStream;
    // The event channel's lines: what they count is written when the link closes.
    std::shared_ptr<EventLineSummary> eventLines;
    Platform::AsyncMutex lock;
    quint32 transactionID = 0;
    bool isOpen = false;
    bool opening = false;
    quint64 closeCount = 0;  // lets an open() in progress notice a close() at its waits

    void markClosed();
    void close();
    void startEventLoop(std::weak_ptr<Impl> self);

    static QCoro::Task<PTPIPPeer> open(std::shared_ptr<Impl> d);
    static QCoro::Task<PTPTransportReply> transact(std::shared_ptr<Impl> d, quint16 opcode, QList<quint32> parameters,
                                                   std::optional<QByteArray> payload,
                                                   std::shared_ptr<Platform::DataSink> sink);
    static QCoro::Task<PTPTransportReply> collect(std::shared_ptr<Impl> d, quint16 opcode, QList<quint32> parameters,
                                                  std::optional<QByteArray> payload);
    static QCoro::Task<> eventLoop(std::weak_ptr<Impl> weak, std::shared_ptr<PTPIPChannel> channel,
                                   std::shared_ptr<EventLineSummary> lines, Platform::CancelToken token);
};

PTPIPTransport::PTPIPTransport(Configuration configuration, Platform::Clock* clock)
    : d(std::make_shared<Impl>(std::move(configuration), clock ? clock : &Platform::Clock::system())) {}

PTPIPTransport::~PTPIPTransport() { d->close(); }

bool PTPIPTransport::isOpen() const { return d->isOpen; }
std::shared_ptr<PTPEventStream> PTPIPTransport::events() const { return d->eventStream; }
void PTPIPTransport::close() { d->close(); }
const PTPIPTransport::Configuration& PTPIPTransport::configuration() const { return d->configuration; }
std::optional<PTPIPPeer> PTPIPTransport::peer() const { return d->peer; }

QCoro::Task<PTPIPPeer> PTPIPTransport::open() { return Impl::open(d); }

QCoro::Task<PTPTransportReply> PTPIPTransport::transact(quint16 opcode, QList<quint32> parameters,
                                                        std::optional<QByteArray> payload) {
    return Impl::collect(d, opcode, std::move(parameters), std::move(payload));
}

QCoro::Task<PTPTransportReply> PTPIPTransport::transactInto(quint16 opcode, QList<quint32> parameters,
                                                            std::optional<QByteArray> payload,
                                                            std::shared_ptr<Platform::DataSink> dataIn) {
    if (!dataIn) return Impl::collect(d, opcode, std::move(parameters), std::move(payload));
    return Impl::transact(d, opcode, std::move(parameters), std::move(payload), std::move(dataIn));
}

QCoro::Task<PTPTransportReply> PTPIPTransport::Impl::collect(std::shared_ptr<Impl> d, quint16 opcode,
                                                             QList<quint32> parameters, std::optional<QByteArray> payload) {
    // Short replies are collected in memory; the buffer reserves at most dataReserveCap for
    // an announced phase and grows as the bytes arrive.
    auto sink = std::make_shared<Platform::ByteArraySink>(dataReserveCap);
    PTPTransportReply reply = co_await transact(std::move(d), opcode, std::move(parameters), std::move(payload), sink);
    reply.data = std::move(sink->bytes());
    co_return reply;
}

void PTPIPTransport::Impl::markClosed() {
    // Every event the link counted is in the log before its end is.
    if (eventLines) eventLines->flush();
    const bool was = std::exchange(isOpen, false);
    if (was) log().info(kCategory, QStringLiteral("connection to %1 closed").arg(configuration.host));
    if (auto stream = std::exchange(eventContinuation, nullptr)) stream->finish();
}

void PTPIPTransport::Impl::close() {
    ++closeCount;
    markClosed();
    eventLoopToken.cancel();
    if (auto c = std::exchange(command, nullptr)) c->cancel();
    if (auto e = std::exchange(event, nullptr)) e->cancel();
}

QCoro::Task<PTPIPPeer> PTPIPTransport::Impl::open(std::shared_ptr<Impl> d) {
    const Configuration& config = d->configuration;
    if (d->isOpen || d->opening)
        throw PTPIPError::connectFailed(config.host, QStringLiteral("the transport is already open"));
    d->opening = true;
    struct OpeningFlag {
        Impl* d;
        ~OpeningFlag() { d->opening = false; }
    } openingFlag{d.get()};
    const quint64 closesAtStart = d->closeCount;
    // A close() during the handshake ends it: nothing found after a wait may be kept.
    auto checkNotClosed = [&] {
        if (d->closeCount != closesAtStart) throw PTPIPError::connectionClosed();
    };

    // One arg() call: the camera's address (a scoped IPv6 one holds "%<n>") stays as it is.
    log().info(kCategory, QStringLiteral("connecting to %1:%2 as \"%3\" guid=%4…")
                              .arg(config.host, QString::number(config.port), config.identity.name,
                                   hexString(config.identity.guid.left(4)).join(QString())));
    auto command = co_await PTPIPChannel::connect(config.host, config.port, config.connectTimeout, d->clock);
    checkNotClosed();
    d->command = command;
    co_await command->send(PTPIPPacket::initCommandRequest, PTPIPPacket::initCommandRequestBody(config.identity));
    checkNotClosed();
    log().info(kCategory, QStringLiteral("hello sent — waiting up to %1 s for the camera (press OK on the body if it asks)")
                              .arg(qint64(config.pairingTimeout)));

    PTPIPChannel::Packet ack;
    bool pairingTimedOut = false;
    try {
        ack = co_await command->readPacket(config.pairingTimeout);
    } catch (const PTPIPError& e) {
        if (e.kind() != PTPIPError::Case::transactionTimedOut) throw;
        pairingTimedOut = true;
    }
    checkNotClosed();
    if (pairingTimedOut) {
        d->close();
        throw PTPIPError::pairingTimedOut();
    }
    switch (ack.type) {
    case PTPIPPacket::initCommandAck: {
        auto peer = PTPIPPacket::parseInitCommandAck(ack.body);
        if (!peer) {
            d->close();
            throw PTPIPError::malformed(QStringLiteral("short Init_Command_Ack"));
        }
        d->peer = *peer;
        log().info(kCategory, QStringLiteral("paired: connection %1, camera \"%2\" guid=%3")
                                  .arg(QString::number(peer->connectionNumber), peer->cameraName, peer->cameraID()));
        break;
    }
    case PTPIPPacket::initFail:
        d->close();
        throw PTPIPError::pairingRefused(PTPIPPacket::initFailReason(ack.body));
    default:
        d->close();
        throw PTPIPError::malformed(QStringLiteral("expected Init_Command_Ack, got type %1").arg(ack.type));
    }

    auto event = co_await PTPIPChannel::connect(config.host, config.port, config.connectTimeout, d->clock);
    checkNotClosed();
    event->setReceiveBufferSize(kEventReceiveBuffer);
    d->event = event;
    co_await event->send(PTPIPPacket::initEventRequest, PTPIPPacket::initEventRequestBody(d->peer->connectionNumber));
    checkNotClosed();
    const auto eventAck = co_await event->readPacket(config.connectTimeout);
    checkNotClosed();
    if (eventAck.type != PTPIPPacket::initEventAck) {
        d->close();
        throw PTPIPError::malformed(QStringLiteral("expected Init_Event_Ack, got type %1").arg(eventAck.type));
    }
    d->isOpen = true;
    d->startEventLoop(d);
    PTPIPPeer peer = *d->peer;  // (GCC 12 moves from any lvalue named in a co_return)
    co_return peer;
}

void PTPIPTransport::Impl::startEventLoop(std::weak_ptr<Impl> self) {
    eventStream = std::make_shared<PTPEventStream>(clock);
    eventContinuation = eventStream;
    eventLoopToken = Platform::CancelToken();
    // Repeats of one event line are counted and summarised, and so are the lines of a code
    // that comes faster than anyone could read.
    eventLines = std::make_shared<EventLineSummary>(kCategory, clock);
    eventLoop(std::move(self), event, eventLines, eventLoopToken);  // runs on its own; ended through the token
}

QCoro::Task<> PTPIPTransport::Impl::eventLoop(std::weak_ptr<Impl> weak, std::shared_ptr<PTPIPChannel> channel,
                                              std::shared_ptr<EventLineSummary> lines, Platform::CancelToken token) {
    QString failure;
    // The connection is read in bulk: a camera that floods its event channel sends many small
    // packets per read. `held` keeps what was read; `at` is where the first unhandled packet starts.
    QByteArray held;
    qsizetype at = 0;
    // While the bytes keep coming, this loop never has to wait for the socket: it steps aside
    // for the event loop between slices, so a flood leaves the rest of the application running.
    Platform::SliceBudget slice;
    bool engineStalled = false;  // the events' reader took nothing in the turn it was given
    try {
        while (!token.isCancelled() && !weak.expired()) {
            const qint64 have = held.size() - at;
            qint64 length = 0;
            if (have >= 8) {
                length = qFromLittleEndian<quint32>(held.constData() + at);
                if (length < 8 || (length & 0x80000000)) throw PTPIPError::malformed(QStringLiteral("bad packet header"));
            }
            if (have < 8 || have < length) {
                held.remove(0, at);
                at = 0;
                // No idle timeout: a camera may stay quiet for as long as nothing happens.
                const qint64 missing = have < 8 ? 8 - have : length - have;
                if (missing > kEventReadChunk)
                    held = co_await channel->receiveAppending(std::move(held), missing, std::nullopt);
                else
                    held = co_await channel->receiveSome(std::move(held), kEventReadChunk, std::nullopt);
                continue;
            }
            const quint32 type = qFromLittleEndian<quint32>(held.constData() + at + 4);
            // Valid until `held` is next read into, which is after this packet is handled.
            const QByteArray body = QByteArray::fromRawData(held.constData() + at + 8, qsizetype(length - 8));
            at += qsizetype(length);
            switch (type) {
            case PTPIPPacket::event: {
                const auto event = PTPIPPacket::parseEvent(body);
                if (!event) break;  // no code or no transaction id: dropped
                lines->note(event->code, event->parameters);
                std::shared_ptr<PTPEventStream> stream;
                if (auto d = weak.lock()) stream = d->eventContinuation;
                else co_return;
                // The engine has not taken what waits: it gets one turn of the event loop to
                // do so (meanwhile the connection is not read, and TCP holds the camera back).
                // An engine that took nothing in its turn has the surplus dropped (counted by
                // the stream) until it takes again, so the channel is still read and a probe
                // still answered.
                const bool full = stream && stream->pendingCount() >= PTPEventStream::maxWaiting;
                if (!full) {
                    engineStalled = false;
                } else if (!engineStalled) {
                    co_await Platform::nextEventLoopTurn();
                    if (token.isCancelled() || weak.expired()) co_return;
                    slice.restart();
                    engineStalled = stream->pendingCount() >= PTPEventStream::maxWaiting;
                }
                if (stream)
                    stream->yield(PTPContainer::event(event->code, event->transactionID, event->parameters));
                break;
            }
            case PTPIPPacket::probeRequest: {
                // Not kept alive while the answer is written.
                if (weak.expired()) co_return;
                co_await channel->send(PTPIPPacket::probeResponse, QByteArray(body.constData(), body.size()));
                break;
            }
            default:
                if (wantsDebug())
                    log().debug(kCategory, QStringLiteral("event channel: ignoring packet type %1 (%2 B)")
                                               .arg(type)
                                               .arg(body.size()));
                break;
            }
            if (slice.spent()) {
                co_await Platform::nextEventLoopTurn();
                if (token.isCancelled()) co_return;
                slice.restart();
            }
        }
        co_return;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (token.isCancelled()) co_return;
    lines->flush();
    log().info(kCategory, QStringLiteral("event channel ended: %1").arg(failure));
    if (auto d = weak.lock()) d->markClosed();
}

QCoro::Task<PTPTransportReply> PTPIPTransport::Impl::transact(std::shared_ptr<Impl> d, quint16 opcode,
                                                              QList<quint32> parameters,
                                                              std::optional<QByteArray> payload,
                                                              std::shared_ptr<Platform::DataSink> sink) {
    if (!d->isOpen || !d->command) throw PTPIPError::connectionClosed();
    // The channel is taken now: a close() while this waits for its turn fails it on that channel.
    const std::shared_ptr<PTPIPChannel> channel = d->command;
    auto guard = co_await d->lock.lock();
    const quint32 transactionID = ++d->transactionID;
    const double timeout = d->configuration.transactionTimeout;
    Platform::Clock* clock = d->clock;

    co_await channel->send(PTPIPPacket::cmdRequest,
                           PTPIPPacket::cmdRequestBody(payload ? PTPIPPacket::dataPhaseOut : PTPIPPacket::dataPhaseNone,
                                                       opcode, transactionID, parameters));
    if (payload) {
        // The whole payload goes in one End_Data; the host never writes Data packets.
        co_await channel->send(PTPIPPacket::startData, PTPIPPacket::startDataBody(transactionID, quint64(payload->size())));
        co_await channel->send(PTPIPPacket::endData, PTPIPPacket::dataBody(transactionID, *payload));
    }

    const qint64 startMs = clock->monotonicMs();
    qint64 lastProgressMs = startMs;
    qint64 expected = 0;
    // What this phase may bring: the announced length once there is one, else the sink's own
    // bound for a phase of unknown length. `got` counts what the camera sent, also the bytes
    // a failed sink dropped.
    bool announced = false;
    qint64 bound = qint64(std::min<quint64>(sink->unannouncedLimit(), quint64(std::numeric_limits<qint64>::max())));
    qint64 got = 0;
    bool overrun = false;
    const quint64 sinkStart = sink->size();
    bool begun = false;  // the sink has been told a data phase starts
    auto held = [&] { return qint64(sink->size() - sinkStart); };

    auto logProgress = [&] {
        const qint64 now = clock->monotonicMs();
        if (expected <= kProgressThreshold || now - lastProgressMs <= kProgressIntervalMs) return;
        lastProgressMs = now;
        if (!wantsDebug()) return;
        const double seconds = double(now - startMs) / 1000.0;
        log().debug(kCategory, QString::asprintf("opcode 0x%04X: %.1f of %.1f MB after %.1f s (%.1f MB/s)", opcode,
                                                 double(held()) / 1e6, double(expected) / 1e6, seconds,
                                                 double(held()) / 1e6 / std::max(seconds, 0.001)));
    };

    try {
        while (!overrun) {
            const auto header = co_await channel->readHeader(timeout);
            const qint64 bodyLength = header.bodyLength();
            switch (header.type) {
            case PTPIPPacket::cmdResponse: {
                const QByteArray body = co_await channel->receiveExactly(bodyLength, timeout);
                const auto response = PTPIPPacket::parseCmdResponse(body);
                if (!response) throw PTPIPError::malformed(QStringLiteral("short Cmd_Response"));
                co_return PTPTransportReply{response->code, response->parameters, QByteArray()};
            }
            case PTPIPPacket::startData: {
                const QByteArray body = co_await channel->receiveExactly(bodyLength, timeout);
                if (const auto start = PTPIPPacket::parseStartData(body)) {
                    // All ones is the protocol's "length unknown"; any other value with the top
                    // bit set cannot be a byte count.
                    const bool unknown = start->totalLength == ~quint64(0);
                    if (!unknown && start->totalLength >> 63)
                        throw PTPIPError::malformed(QStringLiteral("data phase length out of range"));
                    expected = unknown ? 0 : qint64(start->totalLength);
                    // The first announcement binds the phase: a later Start_Data never widens it.
                    if (!unknown && (!announced || expected < bound)) bound = expected;
                    announced = announced || !unknown;
                    if (!begun) {
                        begun = true;
                        sink->begin(expected >= 1 && expected <= 0x1FFFFFFF ? std::optional<quint64>(quint64(expected))
                                                                            : std::nullopt);
                    }
                    if (expected > kProgressThreshold && wantsDebug())
                        log().debug(kCategory, QString::asprintf("opcode 0x%04X: data phase of %.1f MB starting", opcode,
                                                                 double(expected) / 1e6));
                }
                break;
            }
            case PTPIPPacket::data:
            case PTPIPPacket::endData: {
                // The transaction id, then the bytes: read straight into the sink.
                const qint64 idLength = std::min<qint64>(bodyLength, 4);
                qint64 left = bodyLength - idLength;
                // Bytes past the announced length (or past the sink's bound when none was
                // announced) are never read: the phase is given up before them.
                if (left > bound - got) {
                    overrun = true;
                    break;
                }
                got += left;
                if (idLength > 0) co_await channel->receiveExactly(idLength, timeout);
                if (!begun) {
                    begun = true;
                    sink->begin(std::nullopt);
                }
                while (left > 0) {
                    const qint64 piece = std::min(left, kDataChunk);
                    co_await channel->receiveInto(sink, piece, timeout);
                    left -= piece;
                    if (left > 0) logProgress();
                }
                logProgress();
                break;
            }
            case PTPIPPacket::probeRequest: {
                const QByteArray body = co_await channel->receiveExactly(bodyLength, timeout);
                co_await channel->send(PTPIPPacket::probeResponse, body);
                break;
            }
            default: {
                co_await channel->receiveExactly(bodyLength, timeout);
                if (wantsDebug())
                    log().debug(kCategory, QStringLiteral("command channel: ignoring packet type %1 (%2 B)")
                                               .arg(header.type)
                                               .arg(bodyLength));
                break;
            }
            }
        }
    } catch (const PTPIPError& e) {
        if (e.kind() != PTPIPError::Case::transactionTimedOut) throw;
    }
    if (overrun) {
        // The camera's bytes no longer match what it announced, and the rest of its packet is
        // still unread: nothing on this connection can be trusted any more.
        const QString what = announced ? QStringLiteral("its announced %1 bytes").arg(bound)
                                       : QStringLiteral("%1 bytes with no length announced").arg(bound);
        log().error(kCategory, QString::asprintf("opcode 0x%04X: data phase ran past ", opcode) + what
                                   + QStringLiteral(" — closing the pipe"));
        channel->cancel();
        d->markClosed();
        throw PTPIPError::malformed(QString::asprintf("the data of command 0x%04X ran past ", opcode) + what);
    }
    // Silence for a whole idle timeout: the channel has cancelled the command connection.
    const qint64 had = held();
    log().error(kCategory, QString::asprintf("opcode 0x%04X: no bytes for %.0f s (had %lld of %lld) — closing the pipe",
                                             opcode, timeout, (long long)had, (long long)expected));
    d->markClosed();
    throw PTPIPError::transactionTimedOut(opcode);
}

} // namespace KivoPTPKit
