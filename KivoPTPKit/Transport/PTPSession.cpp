/*
 * Turns each session call into a coroutine that takes a ticket, hands the operation to the
 * transport, logs the reply and gives the ticket back. The public methods only forward to free
 * functions, passing copies of the shared transport and wire order, so a running operation never
 * reads the session object. Busy retries are built on the single send, and each attempt is a
 * transaction of its own. The ticket must be taken just before the transport is called, since the
 * trace relies on both seeing the same order.
 */
#include "KivoPTPKit/Transport/PTPSession.h"

#include "KivoLog/Log.h"
#include "PTPWire/PTPCodes.h"
#include "Platform/Clock.h"
#include "Platform/DataSink.h"

#include <chrono>
#include <cmath>
#include <map>
#include <set>

namespace KivoPTPKit {

namespace {

const QString wireCategory = QStringLiteral("ptp.wire");
const QString ptpCategory = QStringLiteral("ptp");

QString hex32List(const QList<quint32>& values)
{
    QString text;
    // Twelve characters per value: "0x", eight digits and the ", " separator.
    text.reserve(values.size() * 12);
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i > 0) text += QLatin1String(", ");
        text += QString::asprintf("0x%08X", values.at(i));
    }
    return text;
}

} // namespace

// A transport runs its transactions one at a time in order of arrival, so a transaction goes
// out when every transaction handed to it before has ended. Each transaction takes a ticket in
// that order, and its send line is held until its turn comes: overlapping transactions (a poll
// while a download runs) are traced in the order they were on the wire, each send line
// followed by its own response line. Quiet transactions take a ticket too: they hold the wire.
struct PTPSession::WireOrder {
    quint64 issued = 0;
    quint64 onTheWire = 0;                    // the oldest ticket that has not ended
    // Tickets that ended while an older one was still running; leave() skips them when the turn
    // reaches them.
    std::set<quint64> endedOutOfTurn;
    // Send lines waiting for their turn, by ticket. Quiet transactions have no entry, so a lookup
    // that finds nothing is normal.
    std::map<quint64, QString> heldSendLines;

    quint64 enter(std::optional<QString> sendLine)
    {
        const quint64 ticket = issued++;
        if (sendLine) {
            if (ticket == onTheWire)
                KivoLog::Log::shared().debug(wireCategory, *sendLine);
            else
                heldSendLines.emplace(ticket, std::move(*sendLine));
        }
        return ticket;
    }

    // A transaction that ended before its turn (a failure) still shows its send line first.
    void writeHeldLine(quint64 ticket)
    {
        const auto held = heldSendLines.find(ticket);
        if (held == heldSendLines.end()) return;
        KivoLog::Log::shared().debug(wireCategory, held->second);
        heldSendLines.erase(held);
    }

    // Ends a ticket and passes the turn on. If 0, 1 and 2 are issued and 1 ends first, 1 is only
    // remembered; when 0 ends, the turn moves to 1, finds it already ended, and stops at 2, whose
    // send line is then written. If 2 is not issued yet, nothing is held, and enter() writes its
    // line at once when it comes.
    void leave(quint64 ticket)
    {
        writeHeldLine(ticket);
        if (ticket != onTheWire) {
            endedOutOfTurn.insert(ticket);
            return;
        }
        do {
            ++onTheWire;
        } while (endedOutOfTurn.erase(onTheWire) > 0);
        writeHeldLine(onTheWire); // the next transaction goes out now
    }
};

namespace {

// Ends a transaction's turn however its coroutine ends (reply, failure, destruction).
struct WireTurn {
    // Shared ownership keeps the order alive until the last transaction ends, even if the session
    // is gone by then.
    std::shared_ptr<PTPSession::WireOrder> order;
    quint64 ticket;
    ~WireTurn() { order->leave(ticket); }
};

QCoro::Task<PTPSession::Response> sendOn(std::shared_ptr<PTPTransport> transport,
                                         std::shared_ptr<PTPSession::WireOrder> order, quint16 opcode,
                                         QList<quint32> parameters, std::optional<QByteArray> payload, bool quiet,
                                         std::shared_ptr<Platform::DataSink> dataIn = nullptr)
{
    // Checked before a ticket is taken, so a refused call leaves no gap in the order.
    if (!transport || !transport->isOpen()) throw PTPSession::PTPError::notConnected();
    auto& log = KivoLog::Log::shared();
    std::optional<QString> sendLine;
    if (!quiet && log.wants(KivoLog::LogLevel::debug)) {
        sendLine = QString::asprintf("send opcode=0x%04X params=[", unsigned(opcode)) + hex32List(parameters)
                   + QStringLiteral("] payload=%1 bytes").arg(payload ? payload->size() : 0);
    }
    // Nothing suspends between taking the ticket and calling the transport, so ticket order
    // matches the order in which the transport receives the transactions. The turn lasts until the
    // coroutine's locals are destroyed, after the response line is logged, which keeps the next
    // held send line below this response.
    const WireTurn turn{order, order->enter(std::move(sendLine))};
    // The sink may already hold earlier blocks, so only its growth counts as this transaction's
    // data.
    const quint64 sinkBefore = dataIn ? dataIn->size() : 0;
    PTPTransportReply reply;
    if (dataIn)
        reply = co_await transport->transactInto(opcode, std::move(parameters), std::move(payload), dataIn);
    else
        reply = co_await transport->transact(opcode, std::move(parameters), std::move(payload));
    const qlonglong dataLength = dataIn ? qlonglong(dataIn->size() - sinkBefore) : qlonglong(reply.data.size());
    if (!quiet && log.wants(KivoLog::LogLevel::debug)) {
        // The reply can be handled here before an older ticket has been given back. Writing the
        // held line now keeps send above response, and leave() then finds nothing left to write.
        order->writeHeldLine(turn.ticket);
        log.debug(wireCategory, QString::asprintf("response code=0x%04X (%s) params=%d dataLen=%lld", unsigned(reply.code),
                                                  reply.code == PTPResponse::ok ? "OK" : "ERROR",
                                                  int(reply.parameters.size()), dataLength));
    }
    co_return PTPSession::Response{reply.code, std::move(reply.parameters), std::move(reply.data)};
}

QCoro::Task<PTPSession::Response> sendWithBusyRetryOn(std::shared_ptr<PTPTransport> transport,
                                                      std::shared_ptr<PTPSession::WireOrder> order, Platform::Clock* clock,
                                                      quint16 opcode, QList<quint32> parameters,
                                                      std::optional<QByteArray> payload, bool quiet,
                                                      double retryDelaySeconds, int maxRetries,
                                                      std::shared_ptr<Platform::DataSink> dataIn = nullptr)
{
    // Parameters and payload are passed as copies, because every retry needs them again.
    auto response = co_await sendOn(transport, order, opcode, parameters, payload, quiet, dataIn);
    // With maxRetries below 1, a busy response goes back at once, without a wait or an info line.
    if (response.code != PTPResponse::deviceBusy || maxRetries < 1) co_return response;
    // A negative delay becomes 0; 0.1 s becomes 100 ms.
    const auto delay = std::chrono::milliseconds(qint64(std::llround(std::max(retryDelaySeconds, 0.0) * 1000.0)));
    int retries = 0;
    do {
        // A cancelled wait is ignored on purpose: the retry goes out at once.
        co_await Platform::sleepFor(*clock, delay);
        // Each attempt takes a new ticket and none is held during the wait, so other transactions
        // can run between retries. With 50 retries, at most 51 transactions go out.
        response = co_await sendOn(transport, order, opcode, parameters, payload, true, dataIn);
        ++retries;
    } while (response.code == PTPResponse::deviceBusy && retries < maxRetries);
    const bool stillBusy = response.code == PTPResponse::deviceBusy;
    // The seconds shown are retries times the delay, not measured time: 3 retries at 0.1 s print
    // 0.30s, however long the transactions themselves took.
    KivoLog::Log::shared().info(ptpCategory, QString::asprintf("opcode 0x%04X %s after %d %s (%.2fs)", unsigned(opcode),
                                                                stillBusy ? "STILL BUSY" : "ready", retries,
                                                                retries == 1 ? "retry" : "retries",
                                                                retries * retryDelaySeconds));
    co_return response;
}

} // namespace

// The wire order is created once per session, and copies of the session share it. Two sessions
// built separately over one transport keep separate orders, so their trace lines are not ordered
// against each other.
PTPSession::PTPSession(std::shared_ptr<PTPTransport> transport, Platform::Clock& clock)
    : m_transport(std::move(transport)), m_clock(&clock), m_wireOrder(std::make_shared<WireOrder>())
{
}

PTPSession::PTPSession(std::shared_ptr<PTPTransport> transport)
    : PTPSession(std::move(transport), Platform::Clock::system())
{
}

// Not a coroutine itself: it returns the task of sendOn(), whose frame owns its copies of the
// transport and the order.
QCoro::Task<PTPSession::Response> PTPSession::send(quint16 opcode, QList<quint32> parameters,
                                                   std::optional<QByteArray> payload, bool quiet) const
{
    return sendOn(m_transport, m_wireOrder, opcode, std::move(parameters), std::move(payload), quiet);
}

QCoro::Task<PTPSession::Response> PTPSession::sendWithBusyRetry(quint16 opcode, QList<quint32> parameters,
                                                                std::optional<QByteArray> payload, bool quiet,
                                                                double retryDelaySeconds, int maxRetries) const
{
    return sendWithBusyRetryOn(m_transport, m_wireOrder, m_clock, opcode, std::move(parameters), std::move(payload), quiet,
                               retryDelaySeconds, maxRetries);
}

// The operation carries no outgoing payload. A null sink makes this a plain send, with the data
// returned in the response.
QCoro::Task<PTPSession::Response> PTPSession::sendInto(quint16 opcode, QList<quint32> parameters,
                                                       std::shared_ptr<Platform::DataSink> dataIn, bool quiet) const
{
    return sendOn(m_transport, m_wireOrder, opcode, std::move(parameters), std::nullopt, quiet, std::move(dataIn));
}

// All attempts write to the same sink, and nothing is removed from it between them.
QCoro::Task<PTPSession::Response> PTPSession::sendWithBusyRetryInto(quint16 opcode, QList<quint32> parameters,
                                                                    std::shared_ptr<Platform::DataSink> dataIn, bool quiet,
                                                                    double retryDelaySeconds, int maxRetries) const
{
    return sendWithBusyRetryOn(m_transport, m_wireOrder, m_clock, opcode, std::move(parameters), std::nullopt, quiet,
                               retryDelaySeconds, maxRetries, std::move(dataIn));
}

} // namespace KivoPTPKit
