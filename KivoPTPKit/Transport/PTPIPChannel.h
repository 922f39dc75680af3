#pragma once
// One PTP/IP TCP connection (command or event channel): connect with a bounded wait, framed
// sends, and receives bounded by an idle timeout that restarts whenever bytes arrive.
//
// GUI thread only. Every wait resumes through the event loop, never inside a socket signal
// or inside cancel(). Timeouts run on the injected clock (virtual in tests).
// One reader and one writer at a time: the transport guarantees it.
// The channel is shared (std::shared_ptr): a coroutine that awaits it keeps it alive.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;

namespace Platform {
class Clock;
class DataSink;
}

namespace KivoPTPKit {

class PTPIPChannel : public std::enable_shared_from_this<PTPIPChannel> {
public:
    struct Header {
        quint32 length = 0;   // the whole packet, header included
        quint32 type = 0;
        qint64 bodyLength() const { return qint64(length) - 8; }
    };
    struct Packet {
        quint32 type = 0;
        QByteArray body;
    };

    // Connects to host:port within `timeoutSeconds` (no-delay on). Fails with
    // PTPIPError::connectFailed (refused, unreachable, "connect timed out") or connectionClosed.
    static QCoro::Task<std::shared_ptr<PTPIPChannel>> connect(QString host, quint16 port, double timeoutSeconds,
                                                              Platform::Clock* clock);
    // Wraps a socket that is already connected (a server's accepted connection); takes ownership.
    static std::shared_ptr<PTPIPChannel> adopt(QTcpSocket* socket, Platform::Clock* clock);

    ~PTPIPChannel();
    PTPIPChannel(const PTPIPChannel&) = delete;
    PTPIPChannel& operator=(const PTPIPChannel&) = delete;

    // Frames and sends one packet. Completes once the bytes are handed to the socket (waiting
    // only while a large amount is still queued). Fails with connectFailed naming host().
    QCoro::Task<> send(quint32 type, QByteArray body);
    // Writes bytes as they stand: a packet streamed in pieces (header first, then its body).
    // Same completion and failures as send().
    QCoro::Task<> sendBytes(QByteArray bytes);

    // Exactly `count` bytes. With an idle timeout, silence longer than it cancels the channel
    // and fails with transactionTimedOut(0); a peer that closed fails with connectionClosed;
    // a socket error with connectFailed naming host(). Without one, waits until data or close.
    QCoro::Task<QByteArray> receiveExactly(qint64 count, std::optional<double> idleTimeoutSeconds);
    // Appends `count` bytes to `buffer` as they arrive and returns it: the large data phases
    // are read in place, without a second copy. Growth of the buffer is bounded by
    // `expectedTotal` when it is known (> 0). Same failures as receiveExactly.
    QCoro::Task<QByteArray> receiveAppending(QByteArray buffer, qint64 count, std::optional<double> idleTimeoutSeconds,
                                             qint64 expectedTotal = 0);
    // Reads `count` bytes straight from the connection into `sink`'s room (a download's file
    // blocks), awaiting the sink's readiness before each piece. Once the sink fails, the rest
    // is read and dropped so that the stream stays in step. Same failures as receiveExactly.
    QCoro::Task<> receiveInto(std::shared_ptr<Platform::DataSink> sink, qint64 count,
                              std::optional<double> idleTimeoutSeconds);
    // Appends what has arrived, at least one byte and at most `max`, to `buffer` and returns
    // it, waiting only while nothing is there: a reader of many small packets takes them in
    // bulk. Same failures as receiveExactly.
    QCoro::Task<QByteArray> receiveSome(QByteArray buffer, qint64 max, std::optional<double> idleTimeoutSeconds);

    // The 8-byte packet header; a length below 8, or with the top bit set, is malformed
    // ("bad packet header").
    QCoro::Task<Header> readHeader(std::optional<double> idleTimeoutSeconds);
    // One whole packet (header, then body).
    QCoro::Task<Packet> readPacket(std::optional<double> idleTimeoutSeconds);

    // Ends the connection at once; pending and later receives and sends fail. Idempotent.
    void cancel();
    bool isCancelled() const { return m_cancelled; }
    bool isConnected() const;
    // Bytes that arrived and are not read yet.
    qint64 bytesAvailable() const;
    // Bytes received so far (all receives together).
    qint64 bytesReceived() const { return m_bytesReceived; }
    quint16 localPort() const;
    quint16 peerPort() const;
    // Caps what the system holds for this connection before it is read (the kernel's receive
    // buffer): all that waits there comes before the next packet the camera sends.
    void setReceiveBufferSize(int bytes);
    // The camera's address as it was dialled (the peer's address for an adopted socket): what
    // the errors of a failed send or receive name.
    const QString& host() const { return m_host; }

    // Capacity reserved up front for a receive; anything larger grows as bytes arrive.
    static constexpr qint64 initialReserveCap = 16 * 1024 * 1024;

private:
    struct Wait;
    enum class Wake { none, readable, written, connected, closed, error, timedOut, cancelled };
    PTPIPChannel(QTcpSocket* socket, Platform::Clock* clock, QString host);
    struct WaitAwaiter;
    // Arms a wait for the given socket signals (closure and errors always count) and an
    // optional timeout; co_await the returned awaiter for the first thing that happened.
    std::shared_ptr<Wait> startWait(bool readable, bool written, bool connected, std::optional<double> timeoutSeconds);
    static WaitAwaiter finish(std::shared_ptr<Wait> wait);
    static QCoro::Task<> armTimer(Platform::Clock* clock, qint64 ms, std::shared_ptr<Wait> wait);
    // What is waiting, read into `dest` (at most `max`); 0 when nothing is. Throws when the
    // peer closed or the socket failed.
    qint64 readAvailable(char* dest, qint64 max);
    // The same, into `room` bytes after what `buffer` holds; the buffer keeps what came.
    qint64 readAppending(QByteArray& buffer, qint64 room);
    // Until more bytes may be read: fails on the idle timeout (which cancels the channel),
    // on cancel() and on a socket error other than the peer's orderly close.
    QCoro::Task<> waitReadable(std::optional<double> idleTimeoutSeconds);

    QTcpSocket* m_socket;
    Platform::Clock* m_clock;
    QString m_host;
    bool m_cancelled = false;
    qint64 m_bytesReceived = 0;
    std::vector<std::weak_ptr<Wait>> m_waits;  // pending waits, woken by cancel()
    std::vector<char> m_discard;               // where the bytes go once a sink has failed
};

} // namespace KivoPTPKit
