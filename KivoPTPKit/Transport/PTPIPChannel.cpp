/*
 * Carries length-prefixed PTP/IP packets over one TCP socket, as coroutines on the event loop.
 * Receives share one pattern: read what is there without blocking, and only when that yields
 * nothing, suspend until a socket signal, a time-out or cancel() wakes them, then read again. Each
 * suspension is a one-shot wait object whose first wake decides the outcome. The channel lists its
 * waits weakly so that cancel() can end them all, after which sends and reads throw
 * connectionClosed. Packet framing relies on every announced body byte being consumed before the
 * next header is read.
 */
#include "KivoPTPKit/Transport/PTPIPChannel.h"

#include "KivoPTPKit/Transport/PTPIPError.h"
#include "Platform/CancelToken.h"
#include "Platform/Clock.h"
#include "Platform/DataSink.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <coroutine>

namespace KivoPTPKit {

namespace {
// Connections this channel opens are unbuffered: reads go from the kernel straight into the
// caller's destination. An adopted (already connected, buffered) socket keeps Qt's read
// buffer, bounded so that a fast peer cannot pile data up in it while the reader is busy.
constexpr qint64 kSocketReadBuffer = 4 * 1024 * 1024;
// Largest single read into a sink.
constexpr qint64 kSinkPiece = 1024 * 1024;
// A send waits for the socket to drain only while more than this is queued.
constexpr qint64 kSendHighWater = 4 * 1024 * 1024;
// The smallest step by which a receive buffer grows, and the largest piece read when bytes are
// being dropped.
constexpr qint64 kMinGrowth = 64 * 1024;

// Written as a negated comparison so that NaN gives 0 as well as zero and negative values. The cap
// keeps the conversion within qint64, even for infinity: 1.5 gives 1500, infinity gives 9.0e15.
qint64 toMilliseconds(double seconds) {
    if (!(seconds > 0)) return 0;
    return qint64(std::min(seconds * 1000.0, 9.0e15));
}
} // namespace

// One suspension, shared by the waiting coroutine, the socket connections and the timer. It fires
// once: the first reason is kept and later ones are ignored.
struct PTPIPChannel::Wait {
    Wake reason = Wake::none;
    std::coroutine_handle<> handle;
    std::vector<QMetaObject::Connection> connections;
    Platform::CancelToken timerToken;

    void trigger(Wake r) {
        // The reason is set before anything is disconnected or cancelled, so a trigger arriving
        // from those steps returns here.
        if (reason != Wake::none) return;
        reason = r;
        for (auto& c : connections) QObject::disconnect(c);
        connections.clear();
        timerToken.cancel();
        // Without a handle the coroutine has not suspended yet; the stored reason then makes
        // await_ready() true and it carries on without suspending.
        if (handle) {
            // Resumed from the event loop: never inside a socket signal or inside cancel().
            auto h = std::exchange(handle, {});
            QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
        }
    }
};

struct PTPIPChannel::WaitAwaiter {
    std::shared_ptr<Wait> wait;
    bool await_ready() const noexcept { return wait->reason != Wake::none; }
    void await_suspend(std::coroutine_handle<> h) noexcept { wait->handle = h; }
    Wake await_resume() const noexcept { return wait->reason; }
};

PTPIPChannel::PTPIPChannel(QTcpSocket* socket, Platform::Clock* clock, QString host)
    : m_socket(socket), m_clock(clock), m_host(std::move(host)) {}

PTPIPChannel::~PTPIPChannel() {
    cancel();
    // Deleted later: a destructor may run while the socket is still emitting a signal.
    m_socket->deleteLater();
}

std::shared_ptr<PTPIPChannel> PTPIPChannel::adopt(QTcpSocket* socket, Platform::Clock* clock) {
    std::shared_ptr<PTPIPChannel> channel(new PTPIPChannel(socket, clock, socket->peerAddress().toString()));
    // Only a buffered socket needs the limit; an unbuffered one has no Qt read buffer to fill.
    if (!(socket->openMode() & QIODevice::Unbuffered)) socket->setReadBufferSize(kSocketReadBuffer);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return channel;
}

bool PTPIPChannel::isConnected() const {
    return !m_cancelled && m_socket->state() == QAbstractSocket::ConnectedState;
}

qint64 PTPIPChannel::bytesAvailable() const { return m_socket->bytesAvailable(); }
quint16 PTPIPChannel::localPort() const { return m_socket->localPort(); }
quint16 PTPIPChannel::peerPort() const { return m_socket->peerPort(); }

void PTPIPChannel::setReceiveBufferSize(int bytes) {
    m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, bytes);
}

// The order matters: the flag goes first so that no new wait can be armed, and the waits are woken
// before the abort so that they report cancelled and not the closure the abort itself signals. The
// list is moved out first, so waking never runs over a list that is changing.
void PTPIPChannel::cancel() {
    if (m_cancelled) return;
    m_cancelled = true;
    auto waits = std::move(m_waits);
    m_waits.clear();
    for (auto& weak : waits)
        if (auto w = weak.lock()) w->trigger(Wake::cancelled);
    m_socket->abort();
}

std::shared_ptr<PTPIPChannel::Wait> PTPIPChannel::startWait(bool readable, bool written, bool connected,
                                                            std::optional<double> timeoutSeconds) {
    auto w = std::make_shared<Wait>();
    // A wait on a cancelled channel is born finished, so awaiting it returns at once instead of
    // hanging on a socket that will signal nothing more.
    if (m_cancelled) {
        w->reason = Wake::cancelled;
        return w;
    }
    // Finished waits leave expired entries behind; without this the list would grow by one for
    // each wait of a long transfer.
    std::erase_if(m_waits, [](const std::weak_ptr<Wait>& x) { return x.expired(); });
    m_waits.push_back(w);
    auto* s = m_socket;
    if (readable) w->connections.push_back(QObject::connect(s, &QIODevice::readyRead, [w] { w->trigger(Wake::readable); }));
    if (written) w->connections.push_back(QObject::connect(s, &QIODevice::bytesWritten, [w] { w->trigger(Wake::written); }));
    if (connected)
        w->connections.push_back(QObject::connect(s, &QAbstractSocket::connected, [w] { w->trigger(Wake::connected); }));
    w->connections.push_back(QObject::connect(s, &QAbstractSocket::disconnected, [w] { w->trigger(Wake::closed); }));
    w->connections.push_back(QObject::connect(s, &QAbstractSocket::errorOccurred, [w] { w->trigger(Wake::error); }));
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // owner. Triggering the wait cancels its token.
    if (timeoutSeconds) armTimer(m_clock, toMilliseconds(*timeoutSeconds), w);
    return w;
}

PTPIPChannel::WaitAwaiter PTPIPChannel::finish(std::shared_ptr<Wait> wait) { return WaitAwaiter{std::move(wait)}; }

// Static, and given only the clock and the wait, so a sleeping timer does not keep the channel
// alive.
QCoro::Task<> PTPIPChannel::armTimer(Platform::Clock* clock, qint64 ms, std::shared_ptr<Wait> wait) {
    const Platform::CancelToken token = wait->timerToken;
    const bool elapsed = co_await clock->sleep(std::chrono::milliseconds(ms), token);
    if (elapsed && !token.isCancelled()) wait->trigger(Wake::timedOut);
}

QCoro::Task<std::shared_ptr<PTPIPChannel>> PTPIPChannel::connect(QString host, quint16 port, double timeoutSeconds,
                                                                 Platform::Clock* clock) {
    std::shared_ptr<PTPIPChannel> channel(new PTPIPChannel(new QTcpSocket, clock, host));
    // The wait is armed before connecting, so an error reported at once is not missed.
    auto wait = channel->startWait(false, false, true, timeoutSeconds);
    channel->m_socket->connectToHost(host, port, QIODevice::ReadWrite | QIODevice::Unbuffered);
    const Wake wake = co_await finish(wait);
    switch (wake) {
    case Wake::connected:
        channel->m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        co_return channel;
    case Wake::timedOut:
        // Aborts the attempt still in progress before the failure is reported.
        channel->cancel();
        throw PTPIPError::connectFailed(host, QStringLiteral("connect timed out"));
    case Wake::cancelled:
        throw PTPIPError::connectionClosed();
    default:
        // The resumption is queued, so the socket's state now, not the signal that woke the wait,
        // decides whether the connection stands.
        if (channel->m_socket->state() == QAbstractSocket::ConnectedState) co_return channel;
        throw PTPIPError::connectFailed(host, channel->m_socket->errorString());
    }
}

// The frame is a little-endian length that counts its own 8 header bytes, the type, then the body:
// a 12-byte body is sent with length 20. A large body goes out in a second call, which may come
// after a suspension, so a second writer could slip its bytes between header and body.
QCoro::Task<> PTPIPChannel::send(quint32 type, QByteArray body) {
    // The length field has 32 bits and includes the header, so the largest body is 4,294,967,287
    // bytes.
    if (body.size() > qint64(0xFFFFFFFFu) - 8)
        throw PTPIPError::connectFailed(m_host, QStringLiteral("packet too large to send"));
    QByteArray packet(8, Qt::Uninitialized);
    qToLittleEndian<quint32>(quint32(body.size() + 8), packet.data());
    qToLittleEndian<quint32>(type, packet.data() + 4);
    // Bodies up to 65,528 bytes are joined to the header; larger ones are written separately to
    // avoid copying them.
    if (packet.size() + body.size() <= 64 * 1024) {
        packet.append(body);  // one write for the short command packets
        co_await sendBytes(std::move(packet));
    } else {
        co_await sendBytes(std::move(packet));
        co_await sendBytes(std::move(body));
    }
}

QCoro::Task<> PTPIPChannel::sendBytes(QByteArray bytes) {
    // Keeps the channel alive across the suspensions below, since the members are used again after
    // each one.
    auto self = shared_from_this();
    if (m_cancelled) throw PTPIPError::connectionClosed();
    if (!isConnected()) throw PTPIPError::connectFailed(m_host, m_socket->errorString());
    if (!bytes.isEmpty() && m_socket->write(bytes) != bytes.size())
        throw PTPIPError::connectFailed(m_host, m_socket->errorString());
    // bytesWritten may report only part of the queue, so the amount is checked again after each
    // wake. With 6 MiB queued, the call completes once at least 2 MiB have left; completion does
    // not mean the peer has the bytes.
    while (m_socket->bytesToWrite() > kSendHighWater) {
        auto wait = startWait(false, true, false, std::nullopt);
        const Wake wake = co_await finish(wait);
        if (wake == Wake::written) continue;
        if (wake == Wake::cancelled) throw PTPIPError::connectionClosed();
        throw PTPIPError::connectFailed(m_host, m_socket->errorString());
    }
}

QCoro::Task<QByteArray> PTPIPChannel::receiveExactly(qint64 count, std::optional<double> idleTimeoutSeconds) {
    QByteArray buffer;
    // A count of 100 MiB reserves only 16 MiB here; the rest is added as bytes arrive.
    buffer.reserve(std::min(count, initialReserveCap));
    co_return co_await receiveAppending(std::move(buffer), count, idleTimeoutSeconds, count);
}

// Never waits. A result of 0 means the connection stands but has nothing to read, so the caller
// should wait and call again.
qint64 PTPIPChannel::readAvailable(char* dest, qint64 max) {
    if (m_cancelled) throw PTPIPError::connectionClosed();
    const qint64 available = m_socket->bytesAvailable();
    // An unbuffered socket learns of the peer's close only by reading; a read of nothing also
    // re-arms its read notification.
    const bool unbuffered = m_socket->openMode() & QIODevice::Unbuffered;
    // A buffered socket with nothing held is judged by its state alone; an open unbuffered one
    // goes on to the read below even when it reports no bytes.
    if (available <= 0 && (!unbuffered || !m_socket->isOpen())) {
        if (m_socket->state() != QAbstractSocket::ConnectedState) throw PTPIPError::connectionClosed();
        return 0;
    }
    const qint64 got = m_socket->read(dest, available > 0 ? std::min(available, max) : max);
    if (got > 0) {
        m_bytesReceived += got;
        return got;
    }
    if (got < 0) {
        // The peer's close becomes connectionClosed, while other failures name the host and the
        // socket's error text.
        if (m_socket->error() == QAbstractSocket::RemoteHostClosedError || m_socket->state() != QAbstractSocket::ConnectedState)
            throw PTPIPError::connectionClosed();
        throw PTPIPError::connectFailed(m_host, m_socket->errorString());
    }
    if (m_socket->state() != QAbstractSocket::ConnectedState) throw PTPIPError::connectionClosed();
    return 0;
}

qint64 PTPIPChannel::readAppending(QByteArray& buffer, qint64 room) {
    const qint64 held = buffer.size();
    // The buffer is lengthened first so the socket can write into its tail, then cut back to what
    // came, on an exception too. Otherwise uninitialised bytes would count as received.
    buffer.resize(held + room);
    qint64 got = 0;
    try {
        got = readAvailable(buffer.data() + held, room);
    } catch (...) {
        buffer.resize(held);
        throw;
    }
    buffer.resize(held + got);
    return got;
}

QCoro::Task<> PTPIPChannel::waitReadable(std::optional<double> idleTimeoutSeconds) {
    auto self = shared_from_this();
    // Every call arms a fresh timer, so the limit applies to each silence and not to the transfer
    // as a whole.
    auto wait = startWait(true, false, false, idleTimeoutSeconds);
    const Wake wake = co_await finish(wait);
    switch (wake) {
    case Wake::timedOut:
        cancel();
        throw PTPIPError::transactionTimedOut(0);
    case Wake::cancelled:
        throw PTPIPError::connectionClosed();
    case Wake::error:
        // The peer's orderly close is the end of the stream, reported once the bytes
        // already received have been read.
        if (m_socket->error() != QAbstractSocket::RemoteHostClosedError)
            throw PTPIPError::connectFailed(m_host, m_socket->errorString());
        break;
    // A closed connection also returns normally here: the caller's next read takes what is left or
    // throws connectionClosed. Returning therefore does not promise that bytes are there.
    default:
        break;
    }
}

QCoro::Task<QByteArray> PTPIPChannel::receiveAppending(QByteArray buffer, qint64 count,
                                                       std::optional<double> idleTimeoutSeconds, qint64 expectedTotal) {
    auto self = shared_from_this();
    // A count of zero or less makes the target equal to what is held, and the buffer comes back
    // unchanged.
    const qint64 target = buffer.size() + std::max<qint64>(count, 0);
    while (buffer.size() < target) {
        const qint64 held = buffer.size();
        const qint64 n = target - held;
        if (buffer.capacity() < target) {
            // Grow by doubling what is held, but not past the announced total while it is not
            // reached: a peer's length only bounds growth, it never reserves by itself. Doubling
            // the capacity instead would let a peer that announces a huge packet and trickles
            // its bytes make every small piece double the reservation.
            const qint64 step = std::min(n, std::max<qint64>(m_socket->bytesAvailable(), kMinGrowth));
            qint64 grown = std::max({held + step, held * 2, kMinGrowth});
            // With 3 MiB held, 1 MiB waiting and an expected total of 5 MiB, doubling gives 6 MiB
            // and this line cuts it to 5. Once 5 MiB are held the next step passes the total, so
            // the cap no longer applies and doubling resumes up to the target.
            if (expectedTotal > 0 && held + step <= expectedTotal) grown = std::min(grown, expectedTotal);
            buffer.reserve(std::min(grown, target));
        }
        // The read stays within the reserved capacity, so lengthening the buffer does not move it.
        // Reading repeats until nothing comes, and only then does the loop wait.
        if (readAppending(buffer, std::max<qint64>(std::min<qint64>(n, buffer.capacity() - held), 1)) > 0) continue;
        co_await waitReadable(idleTimeoutSeconds);
    }
    co_return buffer;
}

QCoro::Task<> PTPIPChannel::receiveInto(std::shared_ptr<Platform::DataSink> sink, qint64 count,
                                        std::optional<double> idleTimeoutSeconds) {
    auto self = shared_from_this();
    qint64 left = std::max<qint64>(count, 0);
    // With no sink, or one that has already failed, all the bytes are dropped from the start.
    bool sinking = sink && !sink->failure();
    while (left > 0) {
        char* dest = nullptr;
        qint64 room = 0;
        if (sinking) {
            co_await sink->ready();
            const auto span = sink->room(std::size_t(std::min(left, kSinkPiece)));
            dest = reinterpret_cast<char*>(span.data());
            room = qint64(span.size());
            // No room means the sink takes no more; the same pass falls through to the discard
            // buffer, so the read below always has a destination.
            if (room == 0) sinking = false;
        }
        if (!sinking) {
            m_discard.resize(std::size_t(std::min(left, kMinGrowth)));
            dest = m_discard.data();
            room = qint64(m_discard.size());
        }
        const qint64 got = readAvailable(dest, room);
        if (got > 0) {
            // Bytes the sink refuses still count as read. If it fails 1 MiB into a 3 MiB block,
            // the other 2 MiB are read in pieces of up to 64 KiB and dropped, so the next packet
            // header is found where it belongs.
            if (sinking && !sink->commit(std::size_t(got))) sinking = false;
            left -= got;
            continue;
        }
        co_await waitReadable(idleTimeoutSeconds);
    }
}

QCoro::Task<QByteArray> PTPIPChannel::receiveSome(QByteArray buffer, qint64 max, std::optional<double> idleTimeoutSeconds) {
    auto self = shared_from_this();
    // A maximum of zero or less is raised to 1, as a read into no room could never end the loop
    // below.
    const qint64 room = std::max<qint64>(max, 1);
    if (buffer.capacity() < buffer.size() + room) buffer.reserve(buffer.size() + room);
    while (readAppending(buffer, room) == 0) co_await waitReadable(idleTimeoutSeconds);
    co_return buffer;
}

QCoro::Task<PTPIPChannel::Header> PTPIPChannel::readHeader(std::optional<double> idleTimeoutSeconds) {
    auto self = shared_from_this();
    const QByteArray bytes = co_await receiveExactly(8, idleTimeoutSeconds);
    Header header;
    header.length = qFromLittleEndian<quint32>(bytes.constData());
    header.type = qFromLittleEndian<quint32>(bytes.constData() + 4);
    // A length below 8 would not cover the header itself and would make the body length negative.
    // The largest accepted body is 2,147,483,639 bytes.
    if (header.length < 8 || (header.length & 0x80000000u)) throw PTPIPError::malformed(QStringLiteral("bad packet header"));
    co_return header;
}

QCoro::Task<PTPIPChannel::Packet> PTPIPChannel::readPacket(std::optional<double> idleTimeoutSeconds) {
    auto self = shared_from_this();
    const Header header = co_await readHeader(idleTimeoutSeconds);
    Packet packet;
    packet.type = header.type;
    // A packet of length 8 has no body and finishes without another receive. The idle limit
    // applies to header and body separately.
    if (header.bodyLength() > 0) packet.body = co_await receiveExactly(header.bodyLength(), idleTimeoutSeconds);
    co_return packet;
}

} // namespace KivoPTPKit
