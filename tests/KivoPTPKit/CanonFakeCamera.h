/*
 * Answers PTP requests from a function the test supplies, so controller code can run without a
 * device. Each transact() call on an open transport stores its request before answering, which
 * lets a test script the replies and then check what was sent through opcodes(). The fixture puts
 * transport, session and controller on one virtual clock that advances by itself. It also replaces
 * the sinks and level of the process-wide log and puts the old ones back when destroyed, so
 * fixtures alive together must end in reverse order.
 */
#pragma once
// A scripted PTP transport for the controller tests: records every request and answers
// through a responder, synchronously (the controller's own waits still go through the
// virtual clock). Also a log sink that keeps the lines of the test.

#include "KivoLog/Log.h"
#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"
#include "PTPWire/PTPCodes.h"
#include "KivoPTPKit/Transport/PTPSession.h"
#include "KivoPTPKit/Transport/PTPTransport.h"
#include "Platform/VirtualClock.h"

#include <QStringList>
#include <functional>
#include <memory>

namespace CanonTest {

struct Request {
    quint16 opcode = 0;
    QList<quint32> parameters;
    std::optional<QByteArray> payload;
};

class ScriptedTransport final : public KivoPTPKit::PTPTransport {
public:
    using Responder = std::function<KivoPTPKit::PTPTransportReply(const Request&)>;

    KivoPTPKit::PTPTransportKind kind() const override { return KivoPTPKit::PTPTransportKind::usb; }
    bool isOpen() const override { return open; }
    std::shared_ptr<KivoPTPKit::PTPEventStream> events() const override { return nullptr; }
    void close() override { open = false; }

    QCoro::Task<KivoPTPKit::PTPTransportReply> transact(quint16 opcode, QList<quint32> parameters,
                                                        std::optional<QByteArray> payload) override
    {
        // A closed transport throws before anything is stored, so a refused request leaves no
        // entry in requests. The throw happens inside the coroutine and reaches the caller when
        // the task is awaited.
        if (!open) throw KivoPTPKit::PTPSession::PTPError::notConnected();
        Request request{opcode, std::move(parameters), std::move(payload)};
        requests.append(request);
        // The request is already stored, so a test can still see the one that failed. failOn is
        // asked first, and the responder never runs for a request it rejects.
        if (failOn && failOn(request)) throw KivoPTPKit::PTPSession::PTPError::osError(QStringLiteral("pipe error"));
        co_return responder ? responder(request) : ok();
    }

    static KivoPTPKit::PTPTransportReply ok(QByteArray data = {}) { return {KivoPTPKit::PTPResponse::ok, {}, std::move(data)}; }
    static KivoPTPKit::PTPTransportReply code(quint16 c) { return {c, {}, {}}; }

    QList<quint16> opcodes() const
    {
        QList<quint16> out;
        for (const auto& r : requests) out.append(r.opcode);
        return out;
    }

    bool open = true;
    Responder responder;
    std::function<bool(const Request&)> failOn;
    QList<Request> requests;
};

class CapturingSink final : public KivoLog::LogSink {
public:
    void write(const KivoLog::LogEntry& entry) override { entries.append(entry); }
    QStringList messages(const QString& category = {}) const
    {
        QStringList out;
        for (const auto& e : entries)
            if (category.isEmpty() || e.category == category) out.append(e.message);
        return out;
    }
    // Matches a whole message of any category, not a part of one.
    bool contains(const QString& message) const { return messages().contains(message); }
    QList<KivoLog::LogEntry> entries;
};

// A controller over a scripted transport, with virtual time and captured log lines.
struct ControllerFixture {
    ControllerFixture()
    {
        clock.setAutoAdvance(true);
        // Must be read before setSinks() and setMinimumLevel() below, or the destructor would
        // restore the test's own values.
        savedSinks = KivoLog::Log::shared().sinks();
        savedLevel = KivoLog::Log::shared().minimumLevel();
        KivoLog::Log::shared().setSinks({sink});
        KivoLog::Log::shared().setMinimumLevel(KivoLog::LogLevel::debug);
    }
    ~ControllerFixture()
    {
        KivoLog::Log::shared().setSinks(savedSinks);
        KivoLog::Log::shared().setMinimumLevel(savedLevel);
    }

    Platform::VirtualClock clock;
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    // Built from transport and clock, so both must stay declared above it; controller in turn
    // needs session.
    std::shared_ptr<KivoPTPKit::PTPSession> session = std::make_shared<KivoPTPKit::PTPSession>(transport, clock);
    KivoPTPKit::CanonCameraController controller{session, clock};
    std::shared_ptr<CapturingSink> sink = std::make_shared<CapturingSink>();
    KivoLog::Log::SinkList savedSinks;
    KivoLog::LogLevel savedLevel = KivoLog::LogLevel::info;
};

} // namespace CanonTest
