// The transport against a loopback camera scripted byte for byte, answering with the packets
// a real Canon sent (tests/realdata) and with the odd packets the transport must survive.

#include "KivoPTPKit/Transport/PTPIPError.h"
#include "KivoPTPKit/Transport/PTPIPPacket.h"
#include "KivoPTPKit/Transport/PTPIPTransport.h"
#include "EventLinesAccount.h"
#include "FullDiskSink.h"
#include "KivoPTPKit/Transport/EventLineSummary.h"
#include "PTPIPFloodingPeer.h"
#include "PTPIPTestSupport.h"
#include "Platform/Clock.h"
#include "Platform/EventLoopTurn.h"
#include "Platform/PhotoFileWriter.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace KivoPTPKit;
using namespace std::chrono_literals;
using PTPIPTest::errorOf;
using PTPIPTest::hex;
using PTPIPTest::realDataPackets;

namespace {

const QByteArray kGuid = hex("00112233445566778899aabbccddeeff");
const QByteArray kOK = hex("0e00000007000000012000000000");

QCoro::Task<> sendRaw(std::shared_ptr<PTPIPChannel> channel, QByteArray packet) {
    co_await channel->send(qFromLittleEndian<quint32>(packet.constData() + 4), packet.mid(8));
}

QByteArray packet(quint32 type, QByteArray body) { return PTPIPPacket::frame(type, body); }

struct CameraSide {
    std::shared_ptr<PTPIPChannel> command;
    std::shared_ptr<PTPIPChannel> event;
    PTPIPPacket::InitCommandRequest hello;
    quint32 eventRequestNumber = 0;
};

// Accepts the host's two connections and answers with the real Canon's acks.
QCoro::Task<CameraSide> realCanonHandshake(PTPIPTest::ScriptedCamera* camera) {
    CameraSide side;
    side.command = co_await camera->accept();
    const auto hello = co_await side.command->readPacket(std::nullopt);
    EXPECT_EQ(hello.type, quint32(PTPIPPacket::initCommandRequest));
    side.hello = PTPIPPacket::parseInitCommandRequest(hello.body).value_or(PTPIPPacket::InitCommandRequest{});
    co_await sendRaw(side.command, realDataPackets(QStringLiteral("canon-eos-r-ptpip-initcommandack.hex")).value(0));
    side.event = co_await camera->accept();
    const auto request = co_await side.event->readPacket(std::nullopt);
    EXPECT_EQ(request.type, quint32(PTPIPPacket::initEventRequest));
    side.eventRequestNumber = PTPIPPacket::parseInitEventRequest(request.body).value_or(0);
    co_await sendRaw(side.event, realDataPackets(QStringLiteral("canon-eos-r-ptpip-initeventack.hex")).value(0));
    co_return side;
}

// Reads one Cmd_Request and answers with `packets`.
QCoro::Task<PTPIPPacket::CmdRequest> answer(std::shared_ptr<PTPIPChannel> command, QList<QByteArray> packets) {
    const auto request = co_await command->readPacket(std::nullopt);
    EXPECT_EQ(request.type, quint32(PTPIPPacket::cmdRequest));
    for (const auto& p : packets) co_await sendRaw(command, p);
    co_return PTPIPPacket::parseCmdRequest(request.body).value_or(PTPIPPacket::CmdRequest{});
}

// Accepts the command connection, reads the hello and answers with `reply`; then reports
// whether the host hung up.
QCoro::Task<bool> refuse(PTPIPTest::ScriptedCamera* camera, QByteArray reply) {
    auto command = co_await camera->accept();
    co_await command->readPacket(std::nullopt);
    co_await sendRaw(command, reply);
    try {
        co_await command->readPacket(std::nullopt);
    } catch (const PTPIPError& e) {
        co_return e.kind() == PTPIPError::Case::connectionClosed;
    }
    co_return false;
}

bool streamEnded(std::shared_ptr<PTPEventStream> events) {
    const auto next = KivoTest::runTask(events->next());
    return next && !*next;
}

class PTPIPTransportTest : public ::testing::Test {
protected:
    PTPIPTransport::Configuration configuration() {
        return PTPIPTransport::Configuration(QStringLiteral("127.0.0.1"), camera.port(),
                                             PTPIPClientIdentity(kGuid, QStringLiteral("Bench (Linux)")));
    }

    void open() {
        auto cameraTask = realCanonHandshake(&camera);
        ASSERT_TRUE(KivoTest::runTask(transport->open()));
        auto s = KivoTest::runTask(std::move(cameraTask));
        ASSERT_TRUE(s);
        side = *s;
    }

    // Lets loopback bytes arrive (real time), then checks the host waits on its idle timer.
    bool hostIsWaiting() {
        KivoTest::processEventsFor(100);
        return clock.sleeperCount() == 1;
    }

    Platform::VirtualClock clock;
    PTPIPTest::ScriptedCamera camera{&clock};
    std::unique_ptr<PTPIPTransport> transport = std::make_unique<PTPIPTransport>(configuration(), &clock);
    CameraSide side;
};

} // namespace

TEST_F(PTPIPTransportTest, HandshakeWithARealCanon) {
    PTPIPTest::LogCapture log;
    EXPECT_EQ(errorOf(transport->transact(0x1001, {}, std::nullopt)).kind(), PTPIPError::Case::connectionClosed);
    open();
    EXPECT_EQ(side.hello.guid, kGuid);
    EXPECT_EQ(side.hello.name, QStringLiteral("Bench (Linux)"));
    EXPECT_EQ(side.hello.version, 0x00010000u);
    EXPECT_EQ(side.eventRequestNumber, 1u);
    ASSERT_TRUE(transport->peer());
    EXPECT_EQ(transport->peer()->cameraName, QStringLiteral("EOSR.A"));
    EXPECT_TRUE(transport->isOpen());
    EXPECT_TRUE(transport->events());
    EXPECT_EQ(transport->kind(), PTPTransportKind::wifi);
    const QStringList expected = {
        QStringLiteral("I: connecting to 127.0.0.1:%1 as \"Bench (Linux)\" guid=00112233…").arg(camera.port()),
        QStringLiteral("I: hello sent — waiting up to 180 s for the camera (press OK on the body if it asks)"),
        QStringLiteral("I: paired: connection 1, camera \"EOSR.A\" guid=0000000000000000000158d50a13a80b"),
    };
    EXPECT_EQ(log.lines(), expected);

    // A second open is refused and leaves the link as it is.
    EXPECT_EQ(errorOf(transport->open()).kind(), PTPIPError::Case::connectFailed);
    EXPECT_TRUE(transport->isOpen());
    EXPECT_FALSE(camera.hasPendingConnection());
}

TEST_F(PTPIPTransportTest, RealDataPhasesArriveWhole) {
    open();
    const char* files[] = {"canon-eos-r-ptpip-deviceinfo.hex", "canon-eos-r-ptpip-getevent-initial.hex",
                           "canon-eos-r-ptpip-getevent-empty.hex"};
    quint32 expectedID = 1;
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const auto packets = realDataPackets(QString::fromLatin1(file));
        ASSERT_EQ(packets.size(), 2);
        auto cameraTask = answer(side.command, packets + QList<QByteArray>{kOK});
        const auto reply = KivoTest::runTask(transport->transact(0x1001, {}, std::nullopt));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->code, 0x2001);
        EXPECT_EQ(reply->data, packets[1].mid(12));
        const auto request = KivoTest::runTask(std::move(cameraTask));
        ASSERT_TRUE(request);
        EXPECT_EQ(request->dataPhase, 1u);
        EXPECT_EQ(request->transactionID, expectedID++);
    }
}

QCoro::Task<QList<PTPIPChannel::Packet>> receiveOutPhase(std::shared_ptr<PTPIPChannel> command) {
    QList<PTPIPChannel::Packet> packets;
    for (int i = 0; i < 3; ++i) packets.append(co_await command->readPacket(std::nullopt));
    const auto request = PTPIPPacket::parseCmdRequest(packets[0].body);
    const QList<quint32> parameters{5, 6};  // (a braced list inside co_await trips GCC 12)
    co_await command->send(PTPIPPacket::cmdResponse, PTPIPPacket::cmdResponseBody(0x2001, request->transactionID, parameters));
    co_return packets;
}

TEST_F(PTPIPTransportTest, SendsAPayloadWholeInOneEndData) {
    open();
    const QByteArray payloads[] = {hex("0c000000 01d10000 30000000"), QByteArray()};
    quint32 id = 1;
    for (const auto& payload : payloads) {
        auto cameraTask = receiveOutPhase(side.command);
        const auto reply = KivoTest::runTask(transport->transact(0x9110, {1, 2, 3, 4, 5, 6}, payload));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->parameters, (QList<quint32>{5, 6}));
        EXPECT_TRUE(reply->data.isEmpty());
        const auto packets = KivoTest::runTask(std::move(cameraTask));
        ASSERT_TRUE(packets);
        const auto request = PTPIPPacket::parseCmdRequest(packets->at(0).body);
        EXPECT_EQ(request->dataPhase, 2u);
        EXPECT_EQ(request->parameters, (QList<quint32>{1, 2, 3, 4, 5}));  // the sixth is dropped
        EXPECT_EQ(packets->at(1).type, quint32(PTPIPPacket::startData));
        EXPECT_EQ(packets->at(1).body, PTPIPPacket::startDataBody(id, quint64(payload.size())));
        EXPECT_EQ(packets->at(2).type, quint32(PTPIPPacket::endData));
        EXPECT_EQ(packets->at(2).body, PTPIPPacket::dataBody(id, payload));
        ++id;
    }
}

// Data in three pieces with a probe and a stray Cancel packet in the middle.
QCoro::Task<QByteArray> piecesWithProbe(std::shared_ptr<PTPIPChannel> command, QByteArray payload, bool announce) {
    const auto request = co_await command->readPacket(std::nullopt);
    const quint32 id = PTPIPPacket::parseCmdRequest(request.body)->transactionID;
    const qsizetype third = payload.size() / 3;
    if (announce) co_await command->send(PTPIPPacket::startData, PTPIPPacket::startDataBody(id, payload.size()));
    co_await command->send(PTPIPPacket::data, PTPIPPacket::dataBody(id, payload.left(third)));
    co_await command->send(PTPIPPacket::probeRequest, QByteArray("abcd"));
    const auto probeAnswer = co_await command->readPacket(std::nullopt);
    EXPECT_EQ(probeAnswer.type, quint32(PTPIPPacket::probeResponse));
    co_await command->send(PTPIPPacket::cancel, QByteArray());
    co_await command->send(PTPIPPacket::data, PTPIPPacket::dataBody(id, payload.mid(third, third)));
    co_await command->send(PTPIPPacket::endData, PTPIPPacket::dataBody(id, payload.mid(2 * third)));
    co_await command->send(PTPIPPacket::cmdResponse, PTPIPPacket::cmdResponseBody(0x2001, id, {}));
    co_return probeAnswer.body;
}

TEST_F(PTPIPTransportTest, DataPhaseInPiecesSurvivesAProbe) {
    PTPIPTest::LogCapture log;
    open();
    QByteArray payload(300000, Qt::Uninitialized);
    for (qsizetype i = 0; i < payload.size(); ++i) payload[i] = char(i * 7 + i / 256);
    for (bool announce : {true, false}) {
        auto cameraTask = piecesWithProbe(side.command, payload, announce);
        const auto reply = KivoTest::runTask(transport->transact(0x1009, {0x42}, std::nullopt));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->data, payload);
        EXPECT_EQ(KivoTest::runTask(std::move(cameraTask)), QByteArray("abcd"));
    }
    EXPECT_EQ(log.count(QStringLiteral("D: command channel: ignoring packet type 11 (0 B)")), 2);
    EXPECT_EQ(log.count(QStringLiteral("D: opcode 0x1009: data phase of 0.3 MB starting")), 1);
}

TEST_F(PTPIPTransportTest, DataPhaseStreamsIntoItsFileAndAFullSinkKeepsTheStreamInStep) {
    open();
    QByteArray payload(300000, Qt::Uninitialized);
    for (qsizetype i = 0; i < payload.size(); ++i) payload[i] = char(i * 13 + i / 512);
    auto phase = [&](quint32 tid) {
        return QList<QByteArray>{packet(PTPIPPacket::startData, PTPIPPacket::startDataBody(tid, quint64(payload.size()))),
                                 packet(PTPIPPacket::data, PTPIPPacket::dataBody(tid, payload.left(100000))),
                                 packet(PTPIPPacket::endData, PTPIPPacket::dataBody(tid, payload.mid(100000))), kOK};
    };

    // Into the photo file: small blocks and a one-block queue, so the read waits for the disk.
    QTemporaryDir dir;
    auto file = std::make_shared<Platform::PhotoFileWriter>(dir.path(), Platform::PhotoFileWriter::Options{4096, 1});
    auto cameraTask = answer(side.command, phase(1));
    const auto reply = KivoTest::runTask(transport->transactInto(0x1009, {0x42}, std::nullopt, file));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, 0x2001);
    EXPECT_TRUE(reply->data.isEmpty());
    ASSERT_TRUE(KivoTest::runTask(std::move(cameraTask)));
    const auto saved = file->finish(QStringLiteral("IMG_1.jpg"), quint64(payload.size()));
    ASSERT_TRUE(saved.ok()) << saved.error.value_or(QString()).toStdString();
    QFile f(saved.path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == payload);

    // A destination that fills up after 1000 bytes: the rest of the phase is read and
    // dropped, the sink says why, and the next transaction finds the stream in step.
    auto full = std::make_shared<KivoTest::FullDiskSink>(1000);
    cameraTask = answer(side.command, phase(2));
    const auto failed = KivoTest::runTask(transport->transactInto(0x1009, {0x43}, std::nullopt, full));
    ASSERT_TRUE(failed);
    EXPECT_EQ(full->failure().value_or(QString()), QStringLiteral("disk full"));
    EXPECT_LE(full->size(), 1000u);
    ASSERT_TRUE(KivoTest::runTask(std::move(cameraTask)));
    cameraTask = answer(side.command, {kOK});
    const auto next = KivoTest::runTask(transport->transact(0x1001, {}, std::nullopt));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->code, 0x2001);
    EXPECT_TRUE(transport->isOpen());
}

TEST_F(PTPIPTransportTest, SilenceMidTransferClosesTheTransport) {
    PTPIPTest::LogCapture log;
    open();
    const auto events = transport->events();
    auto cameraTask = answer(side.command, {packet(PTPIPPacket::startData, PTPIPPacket::startDataBody(1, 1000)),
                                            packet(PTPIPPacket::data, PTPIPPacket::dataBody(1, QByteArray(300, 'x')))});
    auto transaction = transport->transact(0x1009, {7}, std::nullopt);
    ASSERT_TRUE(KivoTest::runTask(std::move(cameraTask)));
    ASSERT_TRUE(hostIsWaiting());
    clock.advance(9999ms);
    EXPECT_TRUE(transport->isOpen());
    clock.advance(1ms);
    const auto error = errorOf(std::move(transaction));
    EXPECT_EQ(error.kind(), PTPIPError::Case::transactionTimedOut);
    EXPECT_STREQ(error.what(), "The camera stopped answering (command 0x1009 timed out)");
    EXPECT_EQ(log.count(QStringLiteral("E: opcode 0x1009: no bytes for 10 s (had 300 of 1000) — closing the pipe")), 1);
    EXPECT_FALSE(transport->isOpen());
    EXPECT_TRUE(streamEnded(events));
    EXPECT_STREQ(errorOf(transport->transact(0x1001, {}, std::nullopt)).what(), "The camera closed the connection");
    transport->close();
    transport->close();
    EXPECT_EQ(log.count(QStringLiteral("connection to 127.0.0.1 closed")), 1);
}

// Answers two requests; reports their ids and whether the second came before the first answer.
QCoro::Task<QList<quint32>> answerTwoInTurn(std::shared_ptr<PTPIPChannel> command, bool* overlapped) {
    QList<quint32> ids;
    for (int i = 0; i < 2; ++i) {
        const auto request = co_await command->readPacket(std::nullopt);
        const auto parsed = PTPIPPacket::parseCmdRequest(request.body);
        ids.append(parsed->transactionID);
        co_await Platform::Clock::system().sleep(50ms, Platform::CancelToken::none());
        if (command->bytesAvailable() > 0) *overlapped = true;
        const QList<quint32> echo{quint32(parsed->opcode)};
        co_await command->send(PTPIPPacket::cmdResponse, PTPIPPacket::cmdResponseBody(0x2001, parsed->transactionID, echo));
    }
    co_return ids;
}

QCoro::Task<QList<quint32>> twoAtOnce(PTPIPTransport* transport) {
    auto first = transport->transact(0x1001, {}, std::nullopt);
    auto second = transport->transact(0x1002, {1}, std::nullopt);
    const auto a = co_await std::move(first);
    const auto b = co_await std::move(second);
    co_return QList<quint32>{a.parameters.value(0), b.parameters.value(0)};
}

TEST_F(PTPIPTransportTest, ConcurrentTransactionsTakeTurns) {
    open();
    bool overlapped = false;
    auto cameraTask = answerTwoInTurn(side.command, &overlapped);
    EXPECT_EQ(KivoTest::runTask(twoAtOnce(transport.get())), (QList<quint32>{0x1001, 0x1002}));
    EXPECT_EQ(KivoTest::runTask(std::move(cameraTask)), (QList<quint32>{1, 2}));
    EXPECT_FALSE(overlapped);
}

QCoro::Task<QByteArray> sendEvents(std::shared_ptr<PTPIPChannel> event) {
    co_await event->send(PTPIPPacket::event, hex("01c1"));  // no transaction id: dropped
    const QList<quint32> three{1, 2, 3}, four{1, 2, 3, 4};
    co_await event->send(PTPIPPacket::event, PTPIPPacket::eventBody(0xC101, 0, three));
    co_await event->send(PTPIPPacket::probeRequest, QByteArray("xy"));
    const auto probeAnswer = co_await event->readPacket(std::nullopt);
    co_await event->send(PTPIPPacket::event, PTPIPPacket::eventBody(0xC189, 9, four));
    co_return QByteArray::number(probeAnswer.type) + ":" + probeAnswer.body;
}

TEST_F(PTPIPTransportTest, EventsArriveAsUSBEventContainers) {
    PTPIPTest::LogCapture log;
    open();
    const auto events = transport->events();
    EXPECT_EQ(KivoTest::runTask(sendEvents(side.event)), QByteArray("14:xy"));
    const auto second = KivoTest::runTask(events->next());
    ASSERT_TRUE(second && *second);
    EXPECT_EQ(**second, PTPContainer::event(0xC101, 0, {1, 2, 3}));
    const auto fourth = KivoTest::runTask(events->next());
    ASSERT_TRUE(fourth && *fourth);
    EXPECT_EQ(**fourth, PTPContainer::event(0xC189, 9, {1, 2, 3}));
    EXPECT_EQ((*fourth)->size(), 24);
    EXPECT_EQ(log.count(QStringLiteral("D: event 0xC101 params=0x00000001,0x00000002,0x00000003")), 1);

    // The camera hangs up the event channel: the stream ends and the transport is closed.
    side.event->cancel();
    EXPECT_TRUE(streamEnded(events));
    EXPECT_FALSE(transport->isOpen());
    EXPECT_EQ(log.count(QStringLiteral("I: event channel ended: The camera closed the connection")), 1);
}

TEST_F(PTPIPTransportTest, RefusalsAndOddAnswersWhileOpening) {
    const QByteArray shortAck = packet(PTPIPPacket::initCommandAck, QByteArray(25, '\0'));
    struct Case {
        QByteArray reply;
        PTPIPError::Case kind;
        QString text;
    };
    const Case cases[] = {
        {realDataPackets(QStringLiteral("canon-eos-r-ptpip-initfail.hex")).value(0), PTPIPError::Case::pairingRefused,
         QStringLiteral("The camera is waiting for a different device. On the camera choose Add a device to connect "
                        "to (not the saved one), then Connect again and press OK when it asks.")},
        {packet(PTPIPPacket::initFail, PTPIPPacket::initFailBody(2)), PTPIPError::Case::pairingRefused,
         QStringLiteral("The camera is busy with another connection. Disconnect the other device or restart the "
                        "camera's Wi-Fi, then try again.")},
        {packet(PTPIPPacket::initFail, PTPIPPacket::initFailBody(7)), PTPIPError::Case::pairingRefused,
         QStringLiteral("The camera refused the pairing (reason 7). Restart the camera's Wi-Fi and add this device again.")},
        {packet(PTPIPPacket::initFail, QByteArray()), PTPIPError::Case::pairingRefused,
         QStringLiteral("The camera refused the pairing (reason 0). Restart the camera's Wi-Fi and add this device again.")},
        {shortAck, PTPIPError::Case::malformed, QStringLiteral("Unexpected data from the camera: short Init_Command_Ack")},
        {kOK, PTPIPError::Case::malformed,
         QStringLiteral("Unexpected data from the camera: expected Init_Command_Ack, got type 7")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        transport = std::make_unique<PTPIPTransport>(configuration(), &clock);
        auto cameraTask = refuse(&camera, c.reply);
        const auto error = errorOf(transport->open());
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(QString::fromUtf8(error.what()), c.text);
        EXPECT_EQ(KivoTest::runTask(std::move(cameraTask)), std::optional(true));  // the host hung up
        EXPECT_FALSE(transport->isOpen());
        EXPECT_EQ(errorOf(transport->transact(0x1001, {}, std::nullopt)).kind(), PTPIPError::Case::connectionClosed);
    }
}

QCoro::Task<> wrongEventAck(PTPIPTest::ScriptedCamera* camera) {
    auto command = co_await camera->accept();
    co_await command->readPacket(std::nullopt);
    co_await sendRaw(command, realDataPackets(QStringLiteral("canon-eos-r-ptpip-initcommandack.hex")).value(0));
    auto event = co_await camera->accept();
    co_await event->readPacket(std::nullopt);
    co_await event->send(PTPIPPacket::initFail, PTPIPPacket::initFailBody(1));
    co_await Platform::Clock::system().sleep(100ms, Platform::CancelToken::none());
}

TEST_F(PTPIPTransportTest, WrongEventAckIsMalformed) {
    auto cameraTask = wrongEventAck(&camera);
    EXPECT_STREQ(errorOf(transport->open()).what(), "Unexpected data from the camera: expected Init_Event_Ack, got type 5");
    EXPECT_FALSE(transport->isOpen());
    KivoTest::runTask(std::move(cameraTask));
}

QCoro::Task<bool> helloThenHangUpCheck(PTPIPTest::ScriptedCamera* camera) {
    auto command = co_await camera->accept();
    co_await command->readPacket(std::nullopt);
    try {
        co_await command->readPacket(std::nullopt);
    } catch (const PTPIPError& e) {
        co_return e.kind() == PTPIPError::Case::connectionClosed;
    }
    co_return false;
}

TEST_F(PTPIPTransportTest, PairingTimesOutInVirtualTime) {
    auto cameraTask = helloThenHangUpCheck(&camera);
    auto opening = transport->open();
    ASSERT_TRUE(hostIsWaiting());
    clock.advance(179s);
    EXPECT_TRUE(hostIsWaiting());
    clock.advance(1s);
    const auto error = errorOf(std::move(opening));
    EXPECT_EQ(error.kind(), PTPIPError::Case::pairingTimedOut);
    EXPECT_STREQ(error.what(), "The camera did not confirm the pairing — press OK on the camera when it asks");
    EXPECT_EQ(KivoTest::runTask(std::move(cameraTask)), std::optional(true));
    EXPECT_FALSE(camera.hasPendingConnection());  // the event channel was never opened
}

TEST_F(PTPIPTransportTest, MalformedAnswersFailOnlyTheirTransaction) {
    open();
    QByteArray hugeStart = PTPIPPacket::startDataBody(1, 0x8000000000000000ull);
    auto cameraTask = answer(side.command, {packet(PTPIPPacket::startData, hugeStart)});
    EXPECT_EQ(errorOf(transport->transact(0x1009, {}, std::nullopt)).kind(), PTPIPError::Case::malformed);
    KivoTest::runTask(std::move(cameraTask));
    EXPECT_TRUE(transport->isOpen());

    cameraTask = answer(side.command, {packet(PTPIPPacket::cmdResponse, hex("01"))});
    EXPECT_STREQ(errorOf(transport->transact(0x1001, {}, std::nullopt)).what(),
                 "Unexpected data from the camera: short Cmd_Response");
    const auto request = KivoTest::runTask(std::move(cameraTask));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->transactionID, 2u);
    EXPECT_TRUE(transport->isOpen());
}

// A camera whose data phase never ends: after the Start_Data (when `total` is given) it sends
// 1000-byte Data packets until the host hangs up. Returns how many it got out.
QCoro::Task<int> endlessDataPhase(std::shared_ptr<PTPIPChannel> command, std::optional<quint64> total) {
    const auto request = co_await command->readPacket(std::nullopt);
    const quint32 id = PTPIPPacket::parseCmdRequest(request.body)->transactionID;
    int sent = 0;
    try {
        if (total) co_await command->send(PTPIPPacket::startData, PTPIPPacket::startDataBody(id, *total));
        const QByteArray piece = PTPIPPacket::dataBody(id, QByteArray(1000, 'z'));
        // Bounded only so that a host that never stops cannot hang the test.
        for (; sent < 200000; ++sent) co_await command->send(PTPIPPacket::data, piece);
    } catch (const PTPIPError&) {
    }
    co_return sent;
}

// A memory sink for a kind of reply whose bound, when no length comes, is small.
class SmallReplySink final : public Platform::ByteArraySink {
public:
    quint64 unannouncedLimit() const override { return 64 * 1024; }
};

TEST_F(PTPIPTransportTest, DataPhasePastItsLengthEndsTheTransactionAndTheLink) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        std::optional<quint64> total;      // what Start_Data announces (none: no Start_Data)
        bool toFile;
        quint64 bound;                     // the most the sink may hold
        QString error;
    };
    const Case cases[] = {
        {"photo announced at 3,000,000 bytes", 3000000, true, 3000000,
         QStringLiteral("Unexpected data from the camera: the data of command 0x9104 ran past its announced 3000000 bytes")},
        {"DeviceInfo announced at 271 bytes", 271, false, 271,
         QStringLiteral("Unexpected data from the camera: the data of command 0x9104 ran past its announced 271 bytes")},
        {"length unknown", ~quint64(0), false, 64 * 1024,
         QStringLiteral("Unexpected data from the camera: the data of command 0x9104 ran past 65536 bytes with no length announced")},
        {"no Start_Data", std::nullopt, false, 64 * 1024,
         QStringLiteral("Unexpected data from the camera: the data of command 0x9104 ran past 65536 bytes with no length announced")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PTPIPTest::LogCapture log;
        transport = std::make_unique<PTPIPTransport>(configuration(), &clock);
        open();
        const auto events = transport->events();
        std::shared_ptr<Platform::PhotoFileWriter> file;
        std::shared_ptr<Platform::DataSink> sink;
        if (c.toFile) {
            file = std::make_shared<Platform::PhotoFileWriter>(dir.path());
            sink = file;
        } else {
            sink = std::make_shared<SmallReplySink>();
        }
        auto cameraTask = endlessDataPhase(side.command, c.total);
        const auto error = errorOf(transport->transactInto(0x9104, {0x42}, std::nullopt, sink));
        EXPECT_EQ(error.kind(), PTPIPError::Case::malformed);
        EXPECT_EQ(QString::fromUtf8(error.what()), c.error);
        // Whole packets only: the one that would pass the bound is not read at all.
        EXPECT_EQ(sink->size(), c.bound / 1000 * 1000);
        if (file) {
            EXPECT_LE(QFileInfo(file->temporaryPath()).size(), qint64(c.bound));
        }
        // The link is dropped: the engine's event reader sees its end and dials again.
        EXPECT_FALSE(transport->isOpen());
        EXPECT_TRUE(streamEnded(events));
        const auto sent = KivoTest::runTask(std::move(cameraTask));
        ASSERT_TRUE(sent);
        EXPECT_LT(*sent, 200000);  // the camera found the connection gone
        EXPECT_EQ(log.count(QStringLiteral("E: opcode 0x9104: data phase ran past")), 1);
        if (file) {
            file->discard();
            EXPECT_FALSE(QFileInfo::exists(file->temporaryPath()));
        }
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(PTPIPTransportTest, EndlessDeviceInfoWhileConnectingIsCutAtItsLength) {
    // The connect path asks for DeviceInfo in memory: a real Canon's 607-byte answer passes
    // whole, and the same announcement followed by endless data fails at it.
    open();
    const auto real = realDataPackets(QStringLiteral("canon-eos-r-ptpip-deviceinfo.hex"));
    ASSERT_EQ(real.size(), 2);
    auto cameraTask = answer(side.command, real + QList<QByteArray>{kOK});
    const auto reply = KivoTest::runTask(transport->transact(0x1001, {}, std::nullopt));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data, real[1].mid(12));
    ASSERT_TRUE(KivoTest::runTask(std::move(cameraTask)));

    const quint64 announced = quint64(real[1].size() - 12);
    auto endless = endlessDataPhase(side.command, announced);
    EXPECT_EQ(QString::fromUtf8(errorOf(transport->transact(0x1001, {}, std::nullopt)).what()),
              QStringLiteral("Unexpected data from the camera: the data of command 0x1001 ran past its announced %1 bytes")
                  .arg(announced));
    EXPECT_FALSE(transport->isOpen());
    KivoTest::runTask(std::move(endless));
}

// `count` copies of one event, then one other.
QCoro::Task<> eventFlood(std::shared_ptr<PTPIPChannel> event, int count) {
    const QList<quint32> property{0xD101}, handle{0x90000001};
    const QByteArray body = PTPIPPacket::eventBody(0x4006, 0, property);
    for (int i = 0; i < count; ++i) co_await event->send(PTPIPPacket::event, body);
    co_await event->send(PTPIPPacket::event, PTPIPPacket::eventBody(0x4002, 0, handle));
}

// Takes events until the burst's closing 0x4002 comes; returns how many came (0 when the
// stream ended first). Repeats still waiting in the stream were kept once, so a burst of
// identical events comes through as few as one.
int drainBurst(const std::shared_ptr<PTPEventStream>& events) {
    int got = 0;
    for (;;) {
        const auto next = KivoTest::runTask(events->next());
        if (!next || !*next) return 0;
        ++got;
        const auto header = PTPContainer::parseResponse(**next);
        if (header && header->code == 0x4002) return got;
    }
}

TEST_F(PTPIPTransportTest, AnEventFloodIsSummarisedInTheLog) {
    PTPIPTest::LogCapture log;
    open();
    const auto events = transport->events();
    const QString first = QStringLiteral("D: event 0x4006 params=0x0000D101");
    // The engine gets the repeated event and the one after it, never the flood's bulk.
    ASSERT_TRUE(KivoTest::runTask(eventFlood(side.event, 30000)));
    EXPECT_GE(drainBurst(events), 2);
    clock.advance(3s);
    ASSERT_TRUE(KivoTest::runTask(eventFlood(side.event, 20000)));
    EXPECT_GE(drainBurst(events), 2);
    EXPECT_EQ(events->droppedCount(), 0);
    // A pause shorter than the run's end is no end: nothing is written while it lasts …
    clock.advance(2s);
    KivoTest::processEventsFor(20);
    EXPECT_EQ(log.lines().filter(QStringLiteral(" ×")).size(), 0);
    // … and the run's next event, five seconds after it began, has its repeats so far summarised …
    ASSERT_TRUE(KivoTest::runTask(eventFlood(side.event, 5000)));
    EXPECT_GE(drainBurst(events), 2);
    EXPECT_EQ(log.count(QStringLiteral("D: event 0x4006 ×49,999 in 3.0 s")), 1);
    // … and the line of the other event, written once per burst apart, is counted once.
    EXPECT_EQ(log.count(QStringLiteral("D: event 0x4002 ×1 in 3.0 s")), 1);
    EXPECT_EQ(log.count(first), 1);
    // The link ends: what is counted is written.
    transport->close();
    KivoTest::processEventsFor(50);
    EXPECT_EQ(log.count(QStringLiteral("D: event 0x4006 ×5,000 in 2.0 s")), 1);
    EXPECT_EQ(log.count(QStringLiteral("D: event 0x4002 ×1 in 2.0 s")), 1);
    EXPECT_EQ(log.count(first), 1);
    EXPECT_LE(log.lines().size(), 12);
}

// The link closes a second after a flood of 100 events a second, before the flood has been
// quiet long enough to end: every event is a line or in a summary by the time close() returns,
// and the summaries come before the line that says the link closed.
TEST_F(PTPIPTransportTest, AFloodCutShortByTheLinksCloseIsAllInTheLog) {
    PTPIPTest::LogCapture log;
    open();
    const auto events = transport->events();
    int sent = 0;
    for (int burst = 0; burst < 20; ++burst) {
        ASSERT_TRUE(KivoTest::runTask(eventFlood(side.event, 9)));
        sent += 10;
        ASSERT_GE(drainBurst(events), 2);
        clock.advance(100ms);
    }
    clock.advance(1s);
    transport->close();
    const QStringList lines = log.lines();
    const QRegularExpression summary(QStringLiteral("^D: event 0x4006 ×([0-9,]+) in [0-9.]+ s$"));
    EXPECT_EQ(lines.filter(summary).size(), 1);
    EXPECT_EQ(KivoTest::eventsAccountedFor(lines, QStringLiteral("params="), summary), sent) << lines.join(QLatin1Char('\n')).toStdString();
    const qsizetype closed = lines.indexOf(QStringLiteral("I: connection to 127.0.0.1 closed"));
    ASSERT_GE(closed, 0) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.mid(closed).filter(QStringLiteral(" ×")).size(), 0) << lines.join(QLatin1Char('\n')).toStdString();
    // Nothing more once the event loop has ended.
    KivoTest::processEventsFor(50);
    EXPECT_EQ(log.lines().size(), lines.size());
}

namespace {
// Takes events until the stream ends, a few per turn of the event loop, as an engine that has
// other work between them does: slower than a flood.
QCoro::Task<> consume(std::shared_ptr<PTPEventStream> events, std::shared_ptr<qint64> taken) {
    for (;;) {
        const std::optional<QByteArray> event = co_await events->next();
        if (!event) co_return;
        if (++*taken % 16 == 0) co_await Platform::nextEventLoopTurn();
    }
}
} // namespace

// Anything on the camera's address may flood the event channel, with one event over and over or
// each one different. The host reads it in slices: its event loop keeps turning, the camera's
// probe on that channel is answered, a transaction goes through, the waiting events stay within
// their bound, the log gets a summary instead of a line per event, and the link closes at once.
// While the engine takes the events none is lost (the camera is held back instead); an engine
// that takes none has the surplus dropped, and the channel is read all the same.
TEST_F(PTPIPTransportTest, AnEventFloodLeavesTheLinkAndTheEventLoopWorking) {
    using Flood = PTPIPTest::FloodingPeer::Flood;
    const struct {
        Flood flood;
        bool taken;
        const char* name;
    } cases[] = {{Flood::identical, true, "identical"}, {Flood::distinct, true, "distinct"}, {Flood::distinct, false, "not taken"}};
    // A reader that never steps aside holds the GUI thread: no time-out of the event loop fires
    // then, and the guard's thread ends the test instead.
    KivoTest::HangGuard guard;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto step = [&guard, &c](const char* what) {
            guard.expect(std::string(what) + " (flood: " + c.name + ")", std::chrono::seconds(60));
        };
        step("the link's opening");
        PTPIPTest::LogCapture log;
        PTPIPTest::FloodingPeer peer(camera.port());
        auto config = configuration();
        config.port = peer.port();
        transport = std::make_unique<PTPIPTransport>(config, &clock);
        open();
        const auto events = transport->events();
        auto taken = std::make_shared<qint64>(0);
        std::optional<QCoro::Task<>> consumer;
        if (c.taken) consumer.emplace(consume(events, taken));

        KivoTest::EventLoopWatch watch;
        peer.setFlood(c.flood);
        step("the flood's first 100,000 events");
        ASSERT_TRUE(KivoTest::waitUntil([&] { return peer.eventsSent() > 100'000 && (*taken > 0 || !c.taken); }, 20000))
            << peer.eventsSent() << " sent, " << *taken << " taken";

        step("a transaction and a probe answered during the flood");
        auto cameraTask = answer(side.command, {kOK});
        const auto reply = KivoTest::runTask(transport->transact(0x1002, {1}, std::nullopt), 5000);
        ASSERT_TRUE(reply) << "the transaction did not finish during the flood";
        EXPECT_EQ(reply->code, 0x2001);
        ASSERT_TRUE(KivoTest::runTask(std::move(cameraTask)));

        ASSERT_TRUE(KivoTest::runTask(side.event->send(PTPIPPacket::probeRequest, hex("0a0b0c0d"))));
        const auto probeAnswer = KivoTest::runTask(side.event->readPacket(std::nullopt), 5000);
        ASSERT_TRUE(probeAnswer) << "the probe was not answered during the flood";
        EXPECT_EQ(probeAnswer->type, quint32(PTPIPPacket::probeResponse));
        EXPECT_EQ(probeAnswer->body, hex("0a0b0c0d"));
        EXPECT_LE(events->pendingCount(), PTPEventStream::maxWaiting);
        if (c.taken) {
            EXPECT_EQ(events->droppedCount(), 0);
        } else {
            EXPECT_GT(events->droppedCount(), 0);
        }

        step("the link's close");
        QElapsedTimer closing;
        closing.start();
        transport->close();
        if (consumer) {
            EXPECT_TRUE(KivoTest::runTask(std::move(*consumer), 2000)) << "the event stream did not end";
        }
        EXPECT_LT(closing.elapsed(), 2000);
        peer.setFlood(Flood::none);
        KivoTest::processEventsFor(50);  // the event loop ends and writes what it counted
        // The event loop never stood still for long (generous against a loaded machine; a
        // loop that never stepped aside stood still for the whole flood).
        EXPECT_LT(watch.longestStallMs(), 250);
        guard.done();

        const QStringList lines = log.lines();
        EXPECT_LE(lines.filter(QStringLiteral("params=")).size(), EventLineSummary::maxLinesPerSecond);
        if (c.flood == Flood::identical) {
            EXPECT_EQ(log.count(QStringLiteral("D: event 0x4006 params=0x0000D101")), 1);
            EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^D: event 0x4006 ×[0-9,]+ in [0-9.]+ s$"))).size(), 1)
                << lines.join(QLatin1Char('\n')).toStdString();
        } else {
            EXPECT_EQ(lines.filter(QRegularExpression(
                          QStringLiteral("^D: event 0x4006 ×[0-9,]+ in [0-9.]+ s, about [0-9,]+ different parameters$"))).size(), 1)
                << lines.join(QLatin1Char('\n')).toStdString();
        }
        EXPECT_LE(lines.size(), 60);
    }
}
