#pragma once
// The transport contract a PTP session runs its transactions over (USB or PTP/IP), the
// transport's raw reply, the PTP USB container layout, and the buffered stream through
// which a transport hands device events to one consumer.

#include "Platform/CancelToken.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QCoro/QCoroTask>
#include <coroutine>
#include <deque>
#include <memory>
#include <optional>

namespace Platform {
class Clock;
class DataSink;
}

namespace KivoPTPKit {

enum class PTPTransportKind { usb, wifi };

// "USB" / "Wi-Fi": the text screens show.
QString rawValue(PTPTransportKind kind);
// Matches exactly "USB" or "Wi-Fi"; nullopt for any other text.
std::optional<PTPTransportKind> ptpTransportKindFromRawValue(const QString& text);
inline size_t qHash(PTPTransportKind kind, size_t seed = 0) noexcept { return ::qHash(rawValue(kind), seed); }

// What a transport got back for one transaction: response code and parameters and the
// bytes of the in-data phase (empty when there was none).
struct PTPTransportReply {
    quint16 code = 0;
    QList<quint32> parameters;
    QByteArray data;
    friend bool operator==(const PTPTransportReply&, const PTPTransportReply&) = default;
};

// The PTP USB container: u32 length (header included), u16 type, u16 code, u32 transaction
// id, then 32-bit parameters; all little-endian.
namespace PTPContainer {
inline constexpr quint16 typeCommand = 1;
inline constexpr quint16 typeData = 2;
inline constexpr quint16 typeResponse = 3;
inline constexpr quint16 typeEvent = 4;
inline constexpr int headerSize = 12;

struct Response {
    quint16 code = 0;
    QList<quint32> parameters;
    friend bool operator==(const Response&, const Response&) = default;
};

// Command block with at most five parameters; further ones are dropped.
QByteArray command(quint16 opcode, const QList<quint32>& parameters, quint32 transactionID);
// Event block with at most three parameters; further ones are dropped.
QByteArray event(quint16 code, quint32 transactionID, const QList<quint32>& parameters);
// Code and parameters of a response block. The length and type fields are not checked;
// nullopt only when the buffer is shorter than 8 bytes. Every complete 4-byte group after
// the transaction id is a parameter; 1 to 3 trailing bytes are ignored.
std::optional<Response> parseResponse(const QByteArray& data);
} // namespace PTPContainer

// Device events of one transport, in arrival order, each in the USB event-container layout.
// Buffered while the consumer is busy, within bounds a flooding peer cannot push past: an
// event identical to one still waiting (same code, transaction and parameters) says nothing
// new and is not kept twice, and beyond maxWaiting distinct events new ones are dropped and
// counted. The log hears of it when dropping starts and how many were dropped once there is
// room again, at most one line of each every dropNoteIntervalMs (on the injected clock); what
// is still uncounted then is written by a later note or when the stream finishes.
// One consumer awaits next() at a time;
// the stream lives on the GUI thread (a transport whose events arrive elsewhere posts them
// here). finish() ends it: buffered events are still delivered, then next() gives nullopt.
class PTPEventStream : public QObject {
    Q_OBJECT
public:
    // `clock` null: the system clock.
    explicit PTPEventStream(Platform::Clock* clock = nullptr, QObject* parent = nullptr);
    ~PTPEventStream() override;

    // Producer side.
    void yield(QByteArray eventContainer);
    void finish();
    bool isFinished() const { return m_finished; }
    qsizetype pendingCount() const { return qsizetype(m_buffer.size()); }
    static constexpr qsizetype maxWaiting = 4096;
    static constexpr qint64 dropNoteIntervalMs = 5000;
    // Events dropped because the buffer was full, over the stream's life.
    qint64 droppedCount() const { return m_dropped; }

    // Consumer side: the next event, or nullopt once the stream has finished and is drained.
    // The waiting consumer is resumed through the event loop, never inside yield().
    QCoro::Task<std::optional<QByteArray>> next();

signals:
    void eventAvailable();

private:
    struct Awaiter;
    void wakeWaiter();
    void noteDrop();
    void noteRoom();
    bool mayNote() const;
    void armDropTick();
    static QCoro::Task<> dropTick(QPointer<PTPEventStream> self, Platform::Clock* clock, Platform::CancelToken token);
    Platform::Clock* m_clock;
    std::deque<QByteArray> m_buffer;
    QSet<QByteArray> m_waiting;   // the events in m_buffer
    qint64 m_dropped = 0;
    qint64 m_droppedUnnoted = 0;  // dropped and not yet counted in a line
    bool m_dropping = false;      // full: events are being dropped
    std::optional<qint64> m_lastNoteMs;
    Platform::CancelToken m_dropTick = Platform::CancelToken::none();
    bool m_dropTickArmed = false;
    bool m_finished = false;
    std::coroutine_handle<> m_waiter;
};

// One exchangeable PTP transport. Held by reference (std::shared_ptr) by its session.
// Used on the GUI thread. A transport serializes its own transactions (first come, first
// served), so overlapping transact() calls never interleave on the wire.
class PTPTransport {
public:
    virtual ~PTPTransport();

    virtual PTPTransportKind kind() const = 0;
    virtual bool isOpen() const = 0;

    // One complete transaction: command with opcode and parameters, an out-data phase with
    // `payload` when given, an in-data phase when the device sends one, and the response.
    // Fails with PTPSession::PTPError (notConnected once closed, invalidResponse, osError) or
    // the transport's own error type. A non-OK response code is not a failure here.
    virtual QCoro::Task<PTPTransportReply> transact(quint16 opcode, QList<quint32> parameters,
                                                    std::optional<QByteArray> payload) = 0;

    // The same transaction with the in-data phase handed to `dataIn` as it arrives, so that a
    // download goes to its file without ever being held whole; the reply's data stays empty.
    // A sink that fails (disk full) does not end the transaction: the rest of the phase is
    // read and dropped, and the caller learns it from the sink's failure(). The default form
    // (transports that collect in memory) hands the collected bytes over afterwards.
    virtual QCoro::Task<PTPTransportReply> transactInto(quint16 opcode, QList<quint32> parameters,
                                                        std::optional<QByteArray> payload,
                                                        std::shared_ptr<Platform::DataSink> dataIn);

    // Device events delivered by the transport itself; nullptr when it delivers none (USB
    // events reach the engines through the image-capture layer's device callbacks).
    virtual std::shared_ptr<PTPEventStream> events() const = 0;

    // After close() the transport is no longer open and transactions fail.
    virtual void close() = 0;
};

} // namespace KivoPTPKit
