/*
 * Builds and parses the container blocks, queues device events between a transport and its one
 * consumer, and supplies the collect-then-forward form of a transaction. An event enters through
 * yield(), which filters and stores it and wakes the coroutine parked in next(). A full buffer
 * switches the stream to dropping, and a timed coroutine then watches it until the drops have been
 * logged. The queue's state has no lock, so these calls belong on the stream's own thread.
 */
#include "KivoPTPKit/Transport/PTPTransport.h"

#include "KivoLog/Log.h"
#include "PTPWire/PTPDecoder.h"
#include "PTPWire/PTPEncoder.h"
#include "Platform/Clock.h"
#include "Platform/DataSink.h"

#include <QMetaObject>

namespace KivoPTPKit {

QString rawValue(PTPTransportKind kind)
{
    return kind == PTPTransportKind::usb ? QStringLiteral("USB") : QStringLiteral("Wi-Fi");
}

std::optional<PTPTransportKind> ptpTransportKindFromRawValue(const QString& text)
{
    if (text == QLatin1String("USB")) return PTPTransportKind::usb;
    if (text == QLatin1String("Wi-Fi")) return PTPTransportKind::wifi;
    return std::nullopt;
}

namespace PTPContainer {

namespace {
QByteArray block(quint16 type, quint16 code, quint32 transactionID, const QList<quint32>& parameters,
                 qsizetype maxParameters)
{
    const qsizetype count = std::min(parameters.size(), maxParameters);
    PTPEncoder encoder;
    encoder.reserve(headerSize + 4 * count);
    // The length counts only the parameters written: two give 12 + 8 = 20, and seven handed to
    // command() are cut to five and give 32.
    encoder.writeUInt32(quint32(headerSize + 4 * count));
    encoder.writeUInt16(type);
    encoder.writeUInt16(code);
    encoder.writeUInt32(transactionID);
    for (qsizetype i = 0; i < count; ++i) encoder.writeUInt32(parameters.at(i));
    return encoder.takeData();
}
} // namespace

QByteArray command(quint16 opcode, const QList<quint32>& parameters, quint32 transactionID)
{
    return block(typeCommand, opcode, transactionID, parameters, 5);
}

QByteArray event(quint16 code, quint32 transactionID, const QList<quint32>& parameters)
{
    return block(typeEvent, code, transactionID, parameters, 3);
}

std::optional<Response> parseResponse(const QByteArray& data)
{
    PTPDecoder decoder(data);
    decoder.readUInt32();
    decoder.readUInt16();
    const auto code = decoder.readUInt16();
    // The code ends at byte 8, so a buffer too short for the fields before it also fails here.
    // With 8 to 11 bytes the result is a response without parameters; with 20 bytes it has two.
    if (!code) return std::nullopt;
    decoder.readUInt32();
    Response response{*code, {}};
    response.parameters.reserve(decoder.remaining() / 4);
    while (auto parameter = decoder.readUInt32()) response.parameters.append(*parameter);
    return response;
}

} // namespace PTPContainer

PTPEventStream::PTPEventStream(Platform::Clock* clock, QObject* parent)
    : QObject(parent), m_clock(clock ? clock : &Platform::Clock::system()) {}

PTPEventStream::~PTPEventStream() { m_dropTick.cancel(); }

void PTPEventStream::yield(QByteArray eventContainer)
{
    // Only events still buffered count as duplicates: once next() has taken one, an identical
    // event is accepted again. A skipped duplicate is not added to the drop count.
    if (m_finished || m_waiting.contains(eventContainer)) return;
    if (qsizetype(m_buffer.size()) >= maxWaiting) {
        noteDrop();
        return;
    }
    if (m_dropping) noteRoom();
    // The set must get its copy before the next line moves the bytes away.
    m_waiting.insert(eventContainer);
    m_buffer.push_back(std::move(eventContainer));
    wakeWaiter();
    emit eventAvailable();
}

// A consumer that takes events in bursts lets the buffer fill and empty many times a second:
// the lines about it are written at most once an interval, and carry every drop.
bool PTPEventStream::mayNote() const
{
    return !m_lastNoteMs || m_clock->monotonicMs() - *m_lastNoteMs >= dropNoteIntervalMs;
}

void PTPEventStream::noteDrop()
{
    // This total only grows, while m_droppedUnnoted returns to zero each time a line reports it.
    ++m_dropped;
    ++m_droppedUnnoted;
    if (m_dropping) return;
    m_dropping = true;
    // Drops not counted in a line yet: the line that counts them follows.
    if (m_droppedUnnoted == 1 && mayNote()) {
        KivoLog::Log::shared().error(QStringLiteral("ptp"),
                                     QStringLiteral("camera events arrive faster than they are read: %1 waiting — "
                                                    "further events are dropped until there is room")
                                         .arg(maxWaiting));
        m_lastNoteMs = m_clock->monotonicMs();
    }
    // Armed even when no line was written above, so the drops get reported although no further
    // event may arrive to trigger noteRoom().
    armDropTick();
}

void PTPEventStream::noteRoom()
{
    // Dropping ends even when the line is held back. If 30 drops end 1200 ms after the last line,
    // the 30 stays in m_droppedUnnoted for a later tick.
    m_dropping = false;
    if (m_droppedUnnoted == 0 || !mayNote()) return;  // the tick writes it
    KivoLog::Log::shared().error(QStringLiteral("ptp"),
                                 QStringLiteral("camera events are read again — %1 event(s) were dropped").arg(m_droppedUnnoted));
    m_droppedUnnoted = 0;
    m_lastNoteMs = m_clock->monotonicMs();
}

void PTPEventStream::armDropTick()
{
    if (m_dropTickArmed) return;
    m_dropTickArmed = true;
    m_dropTick = Platform::CancelToken();
    dropTick(QPointer<PTPEventStream>(this), m_clock, m_dropTick);  // runs on its own; ended through the token
}

// The sleep can outlast the stream, so the function is static, holds the stream weakly and checks
// it again after each sleep before touching a member.
QCoro::Task<> PTPEventStream::dropTick(QPointer<PTPEventStream> self, Platform::Clock* clock, Platform::CancelToken token)
{
    for (;;) {
        const bool slept = co_await clock->sleep(std::chrono::milliseconds(dropNoteIntervalMs), token);
        if (!slept || !self) co_return;
        // Covers a consumer that made room while no new event came in. noteRoom() may still
        // decline to write, and then the loop sleeps another interval.
        if (qsizetype(self->m_buffer.size()) < maxWaiting) self->noteRoom();
        if (!self->m_dropping && self->m_droppedUnnoted == 0) {
            self->m_dropTickArmed = false;
            co_return;
        }
    }
}

void PTPEventStream::finish()
{
    if (m_finished) return;
    m_finished = true;
    m_dropTick.cancel();
    // The last count is written without asking mayNote(), because no tick follows to write it.
    if (m_droppedUnnoted > 0)
        KivoLog::Log::shared().error(QStringLiteral("ptp"),
                                     QStringLiteral("camera events are read again — %1 event(s) were dropped").arg(m_droppedUnnoted));
    m_droppedUnnoted = 0;
    wakeWaiter();
}

void PTPEventStream::wakeWaiter()
{
    if (!m_waiter) return;
    // Clearing the handle before posting means two yields in a row queue a single resume; resuming
    // the same suspension twice would be undefined behaviour.
    auto waiter = std::exchange(m_waiter, {});
    // Queued on this object: if the stream goes first, the waiter is simply never resumed.
    QMetaObject::invokeMethod(this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

// Parks the consumer's handle in the stream. It can suspend unconditionally because next() has
// just found the buffer empty on the same thread, so no event can slip in between.
struct PTPEventStream::Awaiter {
    PTPEventStream* stream;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) noexcept { stream->m_waiter = h; }
    void await_resume() const noexcept {}
};

QCoro::Task<std::optional<QByteArray>> PTPEventStream::next()
{
    for (;;) {
        if (!m_buffer.empty()) {
            QByteArray event = std::move(m_buffer.front());
            m_buffer.pop_front();
            // Must stay in step with the pop, or later identical events would be refused as still
            // waiting.
            m_waiting.remove(event);
            co_return event;
        }
        // Tested after the buffer, so events queued before finish() are delivered first.
        if (m_finished) co_return std::nullopt;
        Q_ASSERT(!m_waiter); // one consumer at a time
        co_await Awaiter{this};
    }
}

PTPTransport::~PTPTransport() = default;

QCoro::Task<PTPTransportReply> PTPTransport::transactInto(quint16 opcode, QList<quint32> parameters,
                                                          std::optional<QByteArray> payload,
                                                          std::shared_ptr<Platform::DataSink> dataIn)
{
    PTPTransportReply reply = co_await transact(opcode, std::move(parameters), std::move(payload));
    // Without a sink the collected bytes stay in the reply.
    if (!dataIn) co_return reply;
    QByteArray data = std::exchange(reply.data, QByteArray());
    if (data.isEmpty()) co_return reply;
    // Handed over in pieces, each after the sink has room, so the GUI thread never waits on it.
    co_await Platform::feedWhole(std::move(dataIn), std::move(data));
    co_return reply;
}

} // namespace KivoPTPKit
