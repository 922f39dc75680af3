/*
 * Checks how a session turns transport replies into responses, thrown errors and log lines,
 * without a camera. The fixture supplies a scripted transport, a virtual clock and a log capture:
 * a test queues replies or errors, runs a send to its end, then compares the result with what the
 * transport recorded and what was logged. Retry pauses pass on the virtual clock, so their length
 * can be checked exactly. The test for overlapping sends brings its own transport, because it
 * needs one that holds later transactions back while the first is running.
 */
#include "KivoPTPKit/Transport/PTPSession.h"

#include <gtest/gtest.h>

using namespace KivoPTPKit;
using PTPError = PTPSession::PTPError;

// An error made from a response keeps the numeric code. 0x2019 has a text of its own, while 0x2004
// falls back to the code in hexadecimal.
TEST(PTPSessionResponse, ThrowIfErrorAndTexts)
{
    EXPECT_NO_THROW((PTPSession::Response{0x2001, {}, {}}.throwIfError()));
    EXPECT_TRUE((PTPSession::Response{0x2001, {}, {}}.isOK()));
    const std::pair<quint16, const char*> cases[] = {{0x2019, "Device busy"}, {0x2004, "PTP error 0x2004"}};
    for (const auto& [code, text] : cases) {
        try {
            PTPSession::Response{code, {}, {}}.throwIfError();
            // The checks sit in the catch block, so without this line a call that returned quietly
            // would pass.
            ADD_FAILURE() << "no error for " << code;
        } catch (const PTPError& error) {
            EXPECT_EQ(error, PTPError::cameraError(code));
            EXPECT_EQ(error.code(), code);
            EXPECT_STREQ(error.what(), text);
        }
    }
    EXPECT_STREQ(PTPError::notConnected().what(), "No active PTP session");
    EXPECT_STREQ(PTPError::invalidResponse().what(), "Invalid PTP response packet");
    EXPECT_EQ(PTPError::osError(QStringLiteral("LIBUSB_ERROR_PIPE")).errorDescription(), QStringLiteral("LIBUSB_ERROR_PIPE"));
    EXPECT_NE(PTPError::notConnected(), PTPError::invalidResponse());
}

// ---------------------------------------------------------------------------------------------
#include "PTPTestDoubles.h"
#include "TestSupport/LogCapture.h"
#include "Platform/VirtualClock.h"
#include "Platform/AsyncMutex.h"
#include "PTPWire/PTPCodes.h"
#include "TestSupport/TestSupport.h"

using KivoTest::ScriptedTransport;

namespace {
// Members are built in the order they are declared, so the transport and the clock must stay above
// the session that is constructed from them. They are also destroyed after it.
struct SessionFixture : ::testing::Test {
    // With auto-advance the clock moves on by itself when code sleeps on it. Without it a busy
    // retry would stay in its pause until the limit in run ends the wait.
    void SetUp() override { clock.setAutoAdvance(true); }

    // An empty result means the task did not finish within 5000 ms. What the task throws comes out
    // of this call, which the tests with a catch block depend on.
    std::optional<PTPSession::Response> run(QCoro::Task<PTPSession::Response> task)
    {
        return KivoTest::runTask(std::move(task), 5000);
    }

    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    Platform::VirtualClock clock;
    PTPSession session{transport, clock};
    KivoTest::LogCapture log{KivoLog::LogLevel::debug};

    // Joins the messages of all categories in log order, so a test can also prove that nothing
    // else was written.
    QStringList allMessages() const
    {
        QStringList out;
        for (const auto& e : log.entries()) out.append(e.message);
        return out;
    }
};
} // namespace

using PTPSessionSend = SessionFixture;

TEST_F(PTPSessionSend, WritesTheWireTraceAndReturnsTheReply)
{
    transport->push({0x2001, {7, 8}, QByteArray(403, 'x')});
    const auto response = run(session.send(0x1001));
    ASSERT_TRUE(response);
    EXPECT_EQ(*response, (PTPSession::Response{0x2001, {7, 8}, QByteArray(403, 'x')}));
    // The trace gives the size of the data, not its content: the 403 bytes queued above show up as
    // dataLen=403.
    EXPECT_EQ(log.messages(QStringLiteral("ptp.wire")),
              (QStringList{QStringLiteral("send opcode=0x1001 params=[] payload=0 bytes"),
                           QStringLiteral("response code=0x2001 (OK) params=2 dataLen=403")}));
    ASSERT_EQ(transport->sent.size(), 1u);
    // A missing payload is traced as 0 bytes but reaches the transport as no payload, not as an
    // empty one.
    EXPECT_FALSE(transport->sent[0].payload);

    transport->pushCode(0x2019);
    const auto busy = run(session.send(0x9110, {1, 0x00010000}, QByteArray(12, '\0')));
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->code, 0x2019); // returned, not raised
    // The first two messages belong to the send above, so the comparison starts at the third.
    EXPECT_EQ(allMessages().mid(2),
              (QStringList{QStringLiteral("send opcode=0x9110 params=[0x00000001, 0x00010000] payload=12 bytes"),
                           QStringLiteral("response code=0x2019 (ERROR) params=0 dataLen=0")}));
    // An error reply is traced at debug level as well; it does not raise the level of the line.
    for (const auto& e : log.entries()) EXPECT_EQ(e.level, KivoLog::LogLevel::debug);
}

TEST_F(PTPSessionSend, QuietSendsLogNothing)
{
    // Nothing is queued here. With an empty script the transport double answers OK, and the retry
    // tests end their busy runs the same way.
    EXPECT_TRUE(run(session.send(0x1001, {}, std::nullopt, true)));
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(PTPSessionSend, ClosedTransportFailsBeforeAnythingIsSentOrLogged)
{
    transport->close();
    try {
        run(session.send(0x1001));
        ADD_FAILURE() << "send on a closed transport succeeded";
    } catch (const PTPError& error) {
        EXPECT_EQ(error, PTPError::notConnected());
    }
    // The open check has to come before both the trace line and the transport call, or one of
    // these two would not be empty.
    EXPECT_TRUE(transport->sent.empty());
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(PTPSessionSend, TransportFailurePassesThroughUnchanged)
{
    transport->pushError(PTPError::osError(QStringLiteral("pipe stalled")));
    try {
        run(session.send(0x1009, {5}));
        ADD_FAILURE();
    } catch (const PTPError& error) {
        EXPECT_EQ(error, PTPError::osError(QStringLiteral("pipe stalled")));
    }
    EXPECT_EQ(allMessages().size(), 1); // the send line only
}

TEST_F(PTPSessionSend, SessionMayGoAwayWhileATransactionRuns)
{
    auto owned = std::make_unique<PTPSession>(transport, clock);
    transport->pushCode(0x2019);
    // One busy answer is queued, so the task needs a pause and a second send before it gets its
    // OK.
    auto task = owned->sendWithBusyRetry(0x9116, {}, std::nullopt, true, 0.1, 3);
    // The session is gone before the task has been run to its end. Whatever the coroutine uses
    // after a suspension must therefore be held by the coroutine itself and not be read through
    // the session.
    owned.reset();
    const auto response = run(std::move(task));
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->isOK());
}

namespace {
// Runs one transaction at a time in order of arrival, as every transport does, and marks in
// the log the moment each one goes out. The first transaction takes 500 ms.
class OneAtATimeTransport final : public PTPTransport {
public:
    explicit OneAtATimeTransport(Platform::Clock& clock) : m_clock(clock) {}
    PTPTransportKind kind() const override { return PTPTransportKind::usb; }
    bool isOpen() const override { return true; }
    QCoro::Task<PTPTransportReply> transact(quint16 opcode, QList<quint32>, std::optional<QByteArray>) override
    {
        // The lock is held until the coroutine returns, through the sleep below too, so a second
        // call cannot log its line before the first has its reply.
        auto turn = co_await m_lock.lock();
        KivoLog::Log::shared().debug(QStringLiteral("wire"), QString::asprintf("out 0x%04X", unsigned(opcode)));
        // The counter is raised under the lock, so exactly one transaction, the first to get its
        // turn, takes the slow path.
        if (m_started++ == 0) co_await Platform::sleepFor(m_clock, std::chrono::milliseconds(500));
        // The low byte of the opcode sets the data length, which tells the replies apart in the
        // log: 0x9116 gives 0x16, or 22 bytes, and 0x1001 gives 1.
        co_return PTPTransportReply{PTPResponse::ok, {}, QByteArray(opcode & 0xFF, 'x')};
    }
    std::shared_ptr<PTPEventStream> events() const override { return nullptr; }
    void close() override {}

private:
    Platform::Clock& m_clock;
    Platform::AsyncMutex m_lock;
    int m_started = 0;
};
} // namespace

TEST_F(PTPSessionSend, OverlappingTransactionsAreTracedInTheOrderTheyGoOut)
{
    PTPSession serial(std::make_shared<OneAtATimeTransport>(clock), clock);
    // Three sends are started before one is waited for, so the second and third queue up behind
    // the 500 ms of the first.
    auto slow = serial.send(0x9116);
    auto quietOne = serial.send(0x1014, {}, std::nullopt, true);
    auto next = serial.send(0x1001, {7});
    EXPECT_TRUE(run(std::move(slow)));
    EXPECT_TRUE(run(std::move(quietOne)));
    EXPECT_TRUE(run(std::move(next)));
    // The send line of 0x1001 must appear when its turn comes, not when send was called; otherwise
    // it would stand above the first response. The quiet 0x1014 leaves just the transport's own
    // mark.
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("[ptp.wire] send opcode=0x9116 params=[] payload=0 bytes"),
                                        QStringLiteral("[wire] out 0x9116"),
                                        QStringLiteral("[ptp.wire] response code=0x2001 (OK) params=0 dataLen=22"),
                                        QStringLiteral("[wire] out 0x1014"),
                                        QStringLiteral("[ptp.wire] send opcode=0x1001 params=[0x00000007] payload=0 bytes"),
                                        QStringLiteral("[wire] out 0x1001"),
                                        QStringLiteral("[ptp.wire] response code=0x2001 (OK) params=0 dataLen=1")}));
}

using PTPSessionBusyRetry = SessionFixture;

TEST_F(PTPSessionBusyRetry, SummaryLines)
{
    // The first send is not a retry, so sends is at most maxRetries + 1: with 10 busy answers and
    // 3 retries there are 4 sends and the last code is still busy.
    struct Case {
        const char* name;
        int busyAnswers;
        int maxRetries;
        size_t sends;
        quint16 lastCode;
        std::optional<QString> line;
    };
    const Case cases[] = {
        {"not busy", 0, 50, 1, 0x2001, std::nullopt},
        {"no retries allowed", 1, 0, 1, 0x2019, std::nullopt},
        {"busy once", 1, 50, 2, 0x2001, QStringLiteral("opcode 0x9128 ready after 1 retry (0.10s)")},
        {"busy twice", 2, 50, 3, 0x2001, QStringLiteral("opcode 0x9128 ready after 2 retries (0.20s)")},
        {"stays busy", 10, 3, 4, 0x2019, QStringLiteral("opcode 0x9128 STILL BUSY after 3 retries (0.30s)")},
        {"busy to the limit", 51, 50, 51, 0x2019, QStringLiteral("opcode 0x9128 STILL BUSY after 50 retries (5.00s)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Answers can be left over: "stays busy" queues 10 and uses 4. The other 6 would spoil the
        // next case.
        transport->steps.clear();
        transport->sent.clear();
        log.clear();
        transport->pushCode(0x2019, c.busyAnswers);
        // The clock is shared by the cases and keeps running on, so the time is taken as a
        // difference.
        const qint64 start = clock.monotonicMs();
        const auto response = run(session.sendWithBusyRetry(0x9128, {3}, std::nullopt, false, 0.1, c.maxRetries));
        ASSERT_TRUE(response);
        EXPECT_EQ(response->code, c.lastCode);
        EXPECT_EQ(transport->sent.size(), c.sends);
        // There is one pause of 100 ms between two sends and none after the last: 51 sends make 50
        // pauses, 5000 ms, the 5.00s in the summary.
        EXPECT_EQ(clock.monotonicMs() - start, qint64(c.sends - 1) * 100); // virtual time only
        EXPECT_EQ(log.messages(QStringLiteral("ptp")), c.line ? QStringList{*c.line} : QStringList());
        // Only the first send writes wire lines.
        EXPECT_EQ(log.messages(QStringLiteral("ptp.wire")).size(), 2);
        for (const auto& e : log.entries())
            if (e.category == QLatin1String("ptp")) { EXPECT_EQ(e.level, KivoLog::LogLevel::info); }
    }
}

TEST_F(PTPSessionBusyRetry, SummaryIsWrittenEvenWhenQuiet)
{
    transport->pushCode(0x2019);
    EXPECT_TRUE(run(session.sendWithBusyRetry(0x9128, {}, std::nullopt, true, 0.1, 50)));
    // Comparing all messages shows both halves: quiet drops the wire lines, yet the summary stays.
    EXPECT_EQ(allMessages(), QStringList{QStringLiteral("opcode 0x9128 ready after 1 retry (0.10s)")});
}

TEST_F(PTPSessionBusyRetry, FailureOnARetryEndsItWithoutSummary)
{
    // Two busy answers and then an error put the failure on the third send, in the middle of the
    // retries.
    transport->pushCode(0x2019, 2);
    transport->pushError(PTPError::invalidResponse());
    try {
        run(session.sendWithBusyRetry(0x9128, {}, std::nullopt, true, 0.1, 50));
        ADD_FAILURE();
    } catch (const PTPError& error) {
        EXPECT_EQ(error.kind(), PTPError::Kind::invalidResponse);
    }
    EXPECT_EQ(transport->sent.size(), 3u);
    EXPECT_TRUE(log.messages(QStringLiteral("ptp")).isEmpty());
}
