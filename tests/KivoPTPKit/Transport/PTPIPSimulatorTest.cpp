// The transport end to end against the camera simulator's PTP/IP server on 127.0.0.1.

#if __has_include("tools/ptp-camera-sim/VirtualCamera.h")

#include "PTPWire/PTPDecoder.h"
#include "KivoPTPKit/Transport/PTPIPError.h"
#include "KivoPTPKit/Transport/PTPIPTransport.h"
#include "PTPIPTestSupport.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/TestSupport.h"
#include "tools/ptp-camera-sim/PtpIpServer.h"
#include "tools/ptp-camera-sim/VirtualCamera.h"

#include <gtest/gtest.h>

using namespace KivoPTPKit;
using namespace std::chrono_literals;
using KivoCameraSim::PtpIpServer;
using KivoCameraSim::VirtualCamera;
using PTPIPTest::errorOf;

namespace {

const QByteArray kGuid = QByteArray::fromHex("00112233445566778899aabbccddeeff");
constexpr quint16 kGetObject = 0x1009;
constexpr quint16 kGetObjectInfo = 0x1008;

// Host and simulated camera share one virtual clock, so time-outs pass when a test advances it,
// while the loopback traffic itself runs in real time. The clock is declared first because the
// server and the transport keep using its address: members are destroyed in reverse order, so it
// outlives both.
class PTPIPSimulatorTest : public ::testing::Test {
protected:
    // The server listens first, since makeTransport() reads server.port() for the address to dial.
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        transport = makeTransport();
    }

    std::unique_ptr<PTPIPTransport> makeTransport() {
        return std::make_unique<PTPIPTransport>(
            PTPIPTransport::Configuration(QStringLiteral("127.0.0.1"), server.port(),
                                          PTPIPClientIdentity(kGuid, QStringLiteral("Bench (Linux)"))),
            &clock);
    }

    // Pairs and then opens session 1, which uses up transaction id 1. A failed ASSERT here returns
    // from this helper alone; the calling test carries on.
    void openSession() {
        ASSERT_TRUE(KivoTest::runTask(transport->open()));
        const auto reply = KivoTest::runTask(transport->transact(0x1002, {1}, std::nullopt));
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->code, 0x2001);
    }

    // The handle must be one that is on the card, such as fillCard() returns, because the object
    // is dereferenced straight away.
    QByteArray contentOf(quint32 handle) { return camera->object(handle)->content->readAll(); }

    // Gives the loopback bytes 150 ms of real time to arrive, then checks that exactly one sleeper
    // is on the virtual clock: the host's timer. Advancing the clock before that timer is set
    // would not make it expire.
    bool hostIsWaiting() {
        KivoTest::processEventsFor(150);
        return clock.sleeperCount() == 1;
    }

    Platform::VirtualClock clock;
    std::shared_ptr<VirtualCamera> camera = VirtualCamera::create();
    PtpIpServer server{camera, &clock};
    std::unique_ptr<PTPIPTransport> transport;
};

} // namespace

TEST_F(PTPIPSimulatorTest, HandshakeAndFirstTransactions) {
    const auto peer = KivoTest::runTask(transport->open());
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->cameraName, server.options().cameraName);
    EXPECT_EQ(peer->cameraGUID, server.options().cameraGUID);
    EXPECT_EQ(server.clientName(), QStringLiteral("Bench (Linux)"));
    EXPECT_EQ(server.clientGUID(), kGuid);
    // The command channel and the event channel.
    EXPECT_EQ(server.connectionCount(), 2);

    const auto info = KivoTest::runTask(transport->transact(0x1001, {}, std::nullopt));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->code, 0x2001);
    // The string is UTF-16, so a zero byte follows each letter; the explicit length of 10 keeps
    // QByteArray from stopping at the first one.
    EXPECT_TRUE(info->data.contains(QByteArray("C\0a\0n\0o\0n\0", 10)));  // the manufacturer string
}

TEST_F(PTPIPSimulatorTest, NewHostOpensASessionAnEarlierOneLeftOpen) {
    openSession();  // and never closed: the host went away
    // The first transport is dropped without a CloseSession, so the camera may still hold session
    // 1 and has to accept the same number again.
    transport = makeTransport();
    ASSERT_TRUE(KivoTest::runTask(transport->open()));
    const auto reply = KivoTest::runTask(transport->transact(0x1002, {1}, std::nullopt));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, 0x2001);
    EXPECT_EQ(camera->sessionsOpened(), 2u);
}

TEST_F(PTPIPSimulatorTest, RefusalsCarryTheCamerasReason) {
    const std::pair<quint32, const char*> cases[] = {
        {1, "The camera is waiting for a different device."},
        {2, "The camera is busy with another connection."},
        {7, "The camera refused the pairing (reason 7)."},
    };
    // The option is changed on the running server and a new transport dials for each case. Reasons
    // 1 and 2 have texts of their own; 7 stands for the rest, which get the general text with the
    // number in it. The comparison covers the start of the message, as advice for the user
    // follows.
    for (const auto& [reason, text] : cases) {
        server.options().refuseWith = reason;
        transport = makeTransport();
        const auto error = errorOf(transport->open());
        EXPECT_EQ(error.kind(), PTPIPError::Case::pairingRefused);
        EXPECT_EQ(error.reason(), reason);
        EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(QLatin1String(text))) << error.what();
        EXPECT_FALSE(transport->isOpen());
    }
}

TEST_F(PTPIPSimulatorTest, PairingTimesOutInVirtualTime) {
    server.options().confirmsPairing = false;
    // QCoro tasks start running when they are called, so the pairing timer can be set before
    // anything awaits the result.
    auto opening = transport->open();
    ASSERT_TRUE(hostIsWaiting());
    clock.advance(180s);
    EXPECT_EQ(errorOf(std::move(opening)).kind(), PTPIPError::Case::pairingTimedOut);
    EXPECT_EQ(server.connectionCount(), 1);  // no event channel
}

TEST_F(PTPIPSimulatorTest, DataPhasesBothWays) {
    openSession();
    // 700,000 bytes are ten pieces of 65,536 and 44,640 left over, so a short last piece is
    // covered too.
    const auto handles = camera->fillCard(1, 700 * 1000);
    ASSERT_EQ(handles.size(), 1);
    for (auto style : {PtpIpServer::DataStyle::wholeInEndData, PtpIpServer::DataStyle::dataPackets}) {
        server.options().dataStyle = style;
        server.options().dataPieceSize = 64 * 1024;
        const auto reply = KivoTest::runTask(transport->transact(kGetObject, {handles[0]}, std::nullopt));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->code, 0x2001);
        EXPECT_EQ(reply->data, contentOf(handles[0]));
    }

    // Out: the camera's handler sees the host's payload whole.
    auto received = std::make_shared<QByteArray>();
    // The handler keeps its own reference to the shared buffer, so the buffer stays valid for as
    // long as the camera holds the handler. It replies with the size it saw, which lets the host's
    // side check that a response parameter comes back after an outgoing data phase.
    camera->registerOperation(
        0x9110,
        [received](VirtualCamera&, const KivoCameraSim::OperationRequest& request) {
            *received = request.data.value_or(QByteArray());
            return KivoCameraSim::OperationReply::ok({quint32(received->size())});
        },
        VirtualCamera::DataOut::expected);
    QByteArray payload(100000, 'p');
    // A first byte unlike the others shows up a payload whose start was lost or shifted.
    payload[0] = 'A';
    const auto out = KivoTest::runTask(transport->transact(0x9110, {}, payload));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->code, 0x2001);
    EXPECT_EQ(out->parameters, (QList<quint32>{100000}));
    EXPECT_EQ(*received, payload);
}

TEST_F(PTPIPSimulatorTest, ProbeInsideADataPhaseIsAnswered) {
    openSession();
    const auto handles = camera->fillCard(1, 300 * 1000);
    server.options().probesInDataPhase = true;
    server.options().dataPieceSize = 50 * 1000;
    // The server's count runs on across both rounds, so the expected value is 1 after the first
    // and 2 after the second.
    int expected = 0;
    for (auto style : {PtpIpServer::DataStyle::wholeInEndData, PtpIpServer::DataStyle::dataPackets}) {
        server.options().dataStyle = style;
        const auto reply = KivoTest::runTask(transport->transact(kGetObject, {handles[0]}, std::nullopt));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->data, contentOf(handles[0]));
        ++expected;
        // The transaction can finish before the server has read the probe's answer, hence the
        // wait.
        EXPECT_TRUE(KivoTest::waitUntil([&] { return server.probeResponses() == expected; }))
            << server.probeResponses() << " probe answers, " << expected << " expected";
    }
}

TEST_F(PTPIPSimulatorTest, SilenceMidTransferTimesOutAndCloses) {
    PTPIPTest::LogCapture log;
    openSession();
    // Taken while the link is up, so that its end can be seen after the time-out.
    const auto events = transport->events();
    const auto handles = camera->fillCard(1, 300 * 1000);
    server.options().silentAfterDataBytes = 100 * 1000;
    auto transaction = transport->transact(kGetObject, {handles[0]}, std::nullopt);
    // The timer must be running again after the last byte came in, because the 10 s count from
    // there and not from the start of the transaction.
    ASSERT_TRUE(hostIsWaiting());
    clock.advance(10s);
    const auto error = errorOf(std::move(transaction));
    EXPECT_EQ(error.kind(), PTPIPError::Case::transactionTimedOut);
    EXPECT_EQ(error.opcode(), kGetObject);
    EXPECT_EQ(log.count(QStringLiteral("opcode 0x1009: no bytes for 10 s (had 100000 of 300000)")), 1);
    EXPECT_FALSE(transport->isOpen());
    const auto next = KivoTest::runTask(events->next());
    // The outer optional says that the task finished, the inner one that the stream had no further
    // event: it ended.
    EXPECT_TRUE(next && !*next);
    EXPECT_EQ(errorOf(transport->transact(0x1001, {}, std::nullopt)).kind(), PTPIPError::Case::connectionClosed);
}

// Starts three transactions before awaiting the first, so the later two have to queue behind it.
// The handles are taken by value because the coroutine still reads them after a suspension; the
// transport must outlive the task. The fourth number returned is no response code but 1 when the
// object came back with its full 200,000 bytes.
QCoro::Task<QList<quint16>> threeAtOnce(PTPIPTransport* transport, QList<quint32> handles) {
    auto a = transport->transact(kGetObjectInfo, {handles[0]}, std::nullopt);
    auto b = transport->transact(kGetObject, {handles[1]}, std::nullopt);
    auto c = transport->transact(kGetObjectInfo, {handles[2]}, std::nullopt);
    QList<quint16> codes;
    codes.append((co_await std::move(a)).code);
    const auto object = co_await std::move(b);
    codes.append(object.code);
    codes.append((co_await std::move(c)).code);
    codes.append(quint16(object.data.size() == 200 * 1000));
    co_return codes;
}

TEST_F(PTPIPSimulatorTest, ConcurrentTransactionsUseConsecutiveIDs) {
    openSession();
    const auto handles = camera->fillCard(3, 200 * 1000);
    EXPECT_EQ(KivoTest::runTask(threeAtOnce(transport.get(), handles)), (QList<quint16>{0x2001, 0x2001, 0x2001, 1}));
    const auto ids = camera->receivedTransactionIDs();
    // Without four ids the mid() below would start at a negative position.
    ASSERT_GE(ids.size(), 4);
    EXPECT_EQ(ids.mid(ids.size() - 4), (QList<quint32>{1, 2, 3, 4}));  // OpenSession, then the three in order
    // Skips the OpenSession that openSession() sent. The order matches the calls, so waiting
    // transactions are served first come, first served.
    EXPECT_EQ(camera->receivedOperations().mid(1), (QList<quint16>{kGetObjectInfo, kGetObject, kGetObjectInfo}));
}

TEST_F(PTPIPSimulatorTest, EventsArriveAsUSBEventContainers) {
    openSession();
    const auto events = transport->events();
    // Four parameters are posted and the container takes three: length 4 + type 2 + code 2 +
    // transaction id 4 + 3 × 4 = 24 bytes.
    camera->postEvent(0x4002, {0x1234, 5, 6, 7});
    server.forwardEvents();
    const auto first = KivoTest::runTask(events->next());
    ASSERT_TRUE(first && *first);
    PTPDecoder d(**first);
    EXPECT_EQ(d.readUInt32(), 24u);     // three parameters at most
    EXPECT_EQ(d.readUInt16(), 4u);      // event block
    EXPECT_EQ(d.readUInt16(), 0x4002);
    // Steps over the transaction id to reach the first parameter.
    d.skip(4);
    EXPECT_EQ(d.readUInt32(), 0x1234u);

    server.probeEventChannel();
    EXPECT_TRUE(KivoTest::waitUntil([&] { return server.probeResponses() == 1; })) << "the probe was not answered";
    // Answering a probe must not disturb the link; the same event stream is used again below.
    EXPECT_TRUE(transport->isOpen());

    // The camera's Wi-Fi goes off: the stream ends and the transport is closed.
    server.disconnectAll();
    const auto end = KivoTest::runTask(events->next());
    EXPECT_TRUE(end && !*end);
    EXPECT_FALSE(transport->isOpen());
}

#endif
