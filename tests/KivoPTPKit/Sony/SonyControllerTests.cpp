// The Sony command layer over a scripted transport: the connect handshake with its exact
// wire, the busy retry in virtual time, writes, controls, steps and the in-memory object.

#include "KivoPTPKit/Sony/Protocol/SonyCameraController.h"
#include "KivoPTPKit/Sony/Protocol/SonyClock.h"
#include "PTPRealData.h"
#include "PTPTestDoubles.h"
#include "Platform/VirtualClock.h"
#include "SonyTestData.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>
#include <functional>

using namespace KivoPTPKit;
using namespace KivoTest::Sony;
using KivoTest::ScriptedTransport;
using PTPError = PTPSession::PTPError;

namespace {

// Ten opcodes, which is the "ops=10" expected in the refused SDIO_Connect 2 row. 0x9202 must stay
// in the list or the handshake stops in file-transfer mode, and 0x9248 must stay out because
// ListsAreaTimeZoneReadFollowsDeviceInfo appends it.
const QList<quint16> pcRemoteOps{0x1001, 0x1002, 0x1003, 0x1008, 0x1009, 0x9201, 0x9202, 0x9205, 0x9207, 0x9209};

PTPTransportReply ok(QByteArray data = {})
{
    return {0x2001, {}, std::move(data)};
}

// DeviceInfo, SDIO_Connect 1 and 2, then the given vendor information reply.
void pushUpToVendorInfo(ScriptedTransport& t, QByteArray vendorInfo, QByteArray info = deviceInfo(pcRemoteOps))
{
    // Replies are consumed in push order, so these four must match the order of the handshake's
    // requests. Callers push what follows themselves: SDIO_Connect 3, then the property list or
    // the priority write.
    t.push(ok(std::move(info)));
    t.push(ok());
    t.push(ok());
    t.push(ok(std::move(vendorInfo)));
}

// The test suites below are aliases of this fixture. An exception thrown inside a task comes out
// of run(), which the try blocks and EXPECT_THROW checks depend on.
struct SonyFixture : ::testing::Test {
    // With auto advance the controller's pauses move the virtual clock, so the tests can compare
    // exact milliseconds through monotonicMs().
    void SetUp() override { clock.setAutoAdvance(true); }

    // "0x9201 1,0,0" and, with a data phase, " : <hex>".
    QStringList wire() const
    {
        QStringList out;
        for (const auto& s : transport->sent) {
            QStringList params;
            // Parameters print in decimal while the opcode prints in hex, so property 0xD25A shows
            // up as 53850 in the expected strings.
            for (quint32 p : s.parameters) params.append(QString::number(p));
            QString line = QString::asprintf("0x%04X", unsigned(s.opcode));
            if (!params.isEmpty()) line += QLatin1Char(' ') + params.join(QLatin1Char(','));
            // Tests for the presence of a payload, so a request without a data phase gets no " : "
            // part.
            if (s.payload) line += QStringLiteral(" : ") + QString::fromLatin1(s.payload->toHex(' '));
            out.append(line);
        }
        return out;
    }

    template <typename T>
    std::optional<T> run(QCoro::Task<T> task)
    {
        return KivoTest::runTask(std::move(task), 20000);
    }
    bool run(QCoro::Task<> task) { return KivoTest::runTask(std::move(task), 20000); }

    // Declaration order matters: session is built from transport and clock, and controller from
    // session and clock. The controller keeps the first session, so a test that replaces transport
    // also has to build its own controller.
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    Platform::VirtualClock clock;
    std::shared_ptr<PTPSession> session = std::make_shared<PTPSession>(transport, clock);
    SonyCameraController controller{session, clock};
    KivoTest::LogCapture log{KivoLog::LogLevel::debug};
};

} // namespace

using SonyHandshake = SonyFixture;

// Each row scripts the camera's replies, runs one full handshake, then checks the wire, the log
// lines, the error, the protocol version and the virtual time spent.
TEST_F(SonyHandshake, Table)
{
    const QString dial = QStringLiteral("priority mode \u2192 camera (mode dial stays live)");
    // A property list that reports 0xD25A as 1, the value the controller takes as application
    // priority. Without host priority this makes it write 00 back.
    const QByteArray listWithPriority1 = list(1, {entry(0xD25A, PTPValue::fromUInt8(1), 1)});
    struct Case {
        const char* name;
        bool hostPriority;
        std::function<void(ScriptedTransport&)> script;
        QStringList wire;
        // Other lines may come between these; the order is what gets checked.
        QStringList lines; // "sony.session" lines that must appear, in this order
        // Empty means the handshake succeeds. 0 stands for a SonyError, which is not a PTP
        // response code; other values are the response code carried by PTPError.
        std::optional<quint16> errorCode;
        // Stays at 2 until a vendor reply with a readable version arrives, so rows that fail
        // before that expect 2 as well.
        int protocolVersion;
        qint64 virtualMs;
    };
    // A vendor reply without codes is asked for again, up to twenty requests in all. The expected
    // 2000 ms come to 100 ms per request.
    QStringList twentyAsks;
    for (int i = 0; i < 20; ++i) twentyAsks.append(QStringLiteral("0x9202 300,1"));
    QStringList emptyLines;
    // Nineteen lines for twenty requests, because the last empty reply is accepted instead of
    // being announced as a retry.
    for (int i = 1; i <= 19; ++i)
        emptyLines.append(QStringLiteral("SDIO_GetExtDeviceInfo empty (attempt %1) \u2014 retrying").arg(i));
    const Case cases[] = {
        {"version-only replies, twenty times",
         false,
         [](ScriptedTransport& t) {
             t.push(ok(deviceInfo(pcRemoteOps)));
             t.push(ok());
             t.push(ok());
             // 2c 01 is little-endian 0x012C, or 300, so the version is read as 3.00. With no
             // codes behind it the reply still counts as empty and is asked for again.
             for (int i = 0; i < 20; ++i) t.push(ok(QByteArray::fromHex("2c01")));
             t.push(ok());
             // The list has no 0xD25A entry, so there is no priority to hand back and the wire
             // ends at 0x9209 without a 0x9205 write.
             t.push(ok(list(1, {entry(0x5007, PTPValue::fromUInt16(280))})));
         },
         QStringList{"0x1001", "0x9201 1,0,0", "0x9201 2,0,0"} + twentyAsks + QStringList{"0x9201 3,0,0", "0x9209"},
         emptyLines + QStringList{QStringLiteral("protocol 3.00 (direct writes); vendor list 0 codes"), dial},
         std::nullopt,
         3,
         2000},
        {"one-byte replies: no version, the protocol stays 2",
         true,
         [](ScriptedTransport& t) {
             t.push(ok(deviceInfo(pcRemoteOps)));
             t.push(ok());
             t.push(ok());
             // One byte is too short for the 16-bit version, so the protocol stays at 2. The two
             // requests after these replies are not scripted; the row relies on the transport
             // answering them with success.
             for (int i = 0; i < 20; ++i) t.push(ok(QByteArray(1, '\x2c')));
         },
         QStringList{"0x1001", "0x9201 1,0,0", "0x9201 2,0,0"} + twentyAsks + QStringList{"0x9201 3,0,0", "0x9205 53850 : 01"},
         emptyLines + QStringList{QStringLiteral("protocol 2.00 (step writes); vendor list 0 codes")},
         std::nullopt,
         2,
         2000},
        {"codes in both lists, application priority handed back",
         false,
         [&](ScriptedTransport& t) {
             // 0xD25A sits in both lists on purpose: the count is 4, not 3, and the logged list is
             // sorted with the duplicate kept.
             pushUpToVendorInfo(t, extDeviceInfo(300, {0xD25A, 0x5005}, {0xD2C1, 0xD25A}));
             t.push(ok());
             t.push(ok(listWithPriority1));
             // Answers the write of 00 to 0xD25A that the list above triggers.
             t.push(ok());
         },
         {"0x1001", "0x9201 1,0,0", "0x9201 2,0,0", "0x9202 300,1", "0x9201 3,0,0", "0x9209", "0x9205 53850 : 00"},
         {QStringLiteral("protocol 3.00 (direct writes); vendor list 4 codes"),
          QStringLiteral("0x9202 vendor list: 0x5005 0xD25A 0xD25A 0xD2C1"),
          QStringLiteral("priority mode was application \u2192 set back to camera"), dial},
         std::nullopt,
         3,
         0},
        {"host priority on a 2.00 body",
         true,
         [](ScriptedTransport& t) {
             // 200 means version 2.00, which selects step writes. With host priority the
             // controller writes 01 directly and does not read the property list first.
             pushUpToVendorInfo(t, extDeviceInfo(200, {0x5007}, {0xD2C1}));
             t.push(ok());
             t.push(ok());
         },
         {"0x1001", "0x9201 1,0,0", "0x9201 2,0,0", "0x9202 300,1", "0x9201 3,0,0", "0x9205 53850 : 01"},
         {QStringLiteral("protocol 2.00 (step writes); vendor list 2 codes"),
          QStringLiteral("priority mode \u2192 application (mode dial frozen while connected)")},
         std::nullopt,
         2,
         0},
        {"priority write refused: the handshake still succeeds",
         true,
         [](ScriptedTransport& t) {
             pushUpToVendorInfo(t, extDeviceInfo(300, {0x5007}, {}));
             t.push(ok());
             // Refuses the priority write. The controller logs the reason and carries on, so this
             // row expects no error.
             t.pushCode(0x2005);
         },
         {"0x1001", "0x9201 1,0,0", "0x9201 2,0,0", "0x9202 300,1", "0x9201 3,0,0", "0x9205 53850 : 01"},
         {QStringLiteral("priority mode not set: Operation not supported")},
         std::nullopt,
         3,
         0},
        {"no 0x9202: file-transfer mode",
         false,
         [](ScriptedTransport& t) { t.push(ok(deviceInfo({0x1001, 0x1002, 0x1004}))); },
         {"0x1001"},
         {QStringLiteral("no SDIO opcodes \u2014 body is in file-transfer (MTP / Mass Storage) mode, not PC Remote")},
         0,
         2,
         0},
        {"vendor information refused",
         false,
         [](ScriptedTransport& t) {
             t.push(ok(deviceInfo(pcRemoteOps)));
             t.push(ok());
             t.push(ok());
             // A refusal differs from an empty reply: it ends the handshake after one 0x9202, with
             // no retry and no virtual time spent.
             t.pushCode(0x2002);
         },
         {"0x1001", "0x9201 1,0,0", "0x9201 2,0,0", "0x9202 300,1"},
         {},
         0x2002,
         2,
         0},
        {"SDIO_Connect 2 refused",
         false,
         [](ScriptedTransport& t) {
             // The empty serial number is there to show that the log prints a dash in its place.
             t.push(ok(deviceInfo(pcRemoteOps, QStringLiteral("ILCE-7SM3"), QString(), 0xAB)));
             t.push(ok());
             // A refused second phase stops the handshake before 0x9202 is sent.
             t.pushCode(0x201D);
         },
         {"0x1001", "0x9201 1,0,0", "0x9201 2,0,0"},
         {QStringLiteral("DeviceInfo: Sony Corporation ILCE-7SM3 fw=1.00 serial=\u2014 ops=10 props=0 vendorExt=0xab")},
         0x201D,
         2,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned to the fixture member because wire() reads it from there. New objects per row
        // keep replies and handshake state from leaking into the next one.
        transport = std::make_shared<ScriptedTransport>();
        session = std::make_shared<PTPSession>(transport, clock);
        SonyCameraController fresh(session, clock);
        log.clear();
        c.script(*transport);
        // The clock is shared by all rows and never reset, so time is measured as a difference.
        const qint64 start = clock.monotonicMs();
        std::optional<quint16> error;
        bool sonyError = false;
        try {
            run(fresh.initializeSession(c.hostPriority));
        } catch (const PTPError& e) {
            error = e.code();
        } catch (const SonyCameraController::SonyError& e) {
            sonyError = true;
            // Marks the SonyError path so that it can be compared with the 0 in the table.
            error = 0;
            EXPECT_EQ(e.kind(), SonyCameraController::SonyError::Kind::notInPCRemoteMode);
            EXPECT_EQ(e.errorDescription(),
                      QStringLiteral("ILCE-7SM3 is in file-transfer mode. On the camera: Menu \u2192 Setup \u2192 USB "
                                     "Connection \u2192 PC Remote, then reconnect."));
        }
        EXPECT_EQ(wire(), c.wire);
        EXPECT_EQ(error, c.errorCode);
        EXPECT_EQ(fresh.protocolVersion(), c.protocolVersion);
        EXPECT_EQ(clock.monotonicMs() - start, c.virtualMs);
        // DeviceInfo is kept even when a later step fails, which lets callers still name the
        // model.
        EXPECT_TRUE(fresh.deviceInfo().has_value());
        // Codes count as supported once the handshake has succeeded. In the refused rows
        // DeviceInfo does list 0x9209, yet supports() must still say no.
        EXPECT_EQ(fresh.supports(0x9209), !c.errorCode.has_value());
        if (sonyError) {
            EXPECT_TRUE(fresh.supportedCodes().isEmpty());
        }
        const QStringList session = log.messages(QStringLiteral("sony.session"));
        qsizetype at = 0;
        for (const auto& line : c.lines) {
            const qsizetype found = session.indexOf(line, at);
            EXPECT_GE(found, 0) << line.toStdString();
            // Searching on from the line after the match enforces the order and stops one log line
            // from satisfying two expectations.
            if (found >= 0) at = found + 1;
        }
    }
}

// Runs the handshake on stored datasets instead of built ones, to check that version and code
// count are read correctly from long vendor lists.
TEST_F(SonyHandshake, RealBodies)
{
    struct Case {
        const char* deviceInfo; // nullptr: a built one
        const char* vendorInfo;
        QString line;
    };
    const Case cases[] = {
        {nullptr, "sony-ilce-7sm3-9202.hex", QStringLiteral("protocol 3.00 (direct writes); vendor list 367 codes")},
        {nullptr, "sony-ilce-5100-9202.hex", QStringLiteral("protocol 2.00 (step writes); vendor list 37 codes")},
        {"sony-dsc-rx100m7-ptpip-deviceinfo.hex", "sony-dsc-rx100m7-ptpip-9202.hex",
         QStringLiteral("protocol 3.00 (direct writes); vendor list 101 codes")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vendorInfo);
        transport = std::make_shared<ScriptedTransport>();
        session = std::make_shared<PTPSession>(transport, clock);
        SonyCameraController fresh(session, clock);
        log.clear();
        pushUpToVendorInfo(*transport, KivoTest::RealData::dataset(QString::fromLatin1(c.vendorInfo)),
                           c.deviceInfo ? KivoTest::RealData::dataset(QString::fromLatin1(c.deviceInfo))
                                        : deviceInfo(pcRemoteOps));
        // These two answer SDIO_Connect 3 and the priority write. Host priority is on, so no
        // property list is requested.
        transport->push(ok());
        transport->push(ok());
        EXPECT_TRUE(run(fresh.initializeSession(true)));
        EXPECT_TRUE(log.messages(QStringLiteral("sony.session")).contains(c.line));
        // A property code from the vendor list, whereas the table test asks for an opcode from
        // DeviceInfo: supports() covers both.
        EXPECT_TRUE(fresh.supports(0xD2C1));
        if (c.deviceInfo) {
            EXPECT_EQ(fresh.deviceInfo()->model, QStringLiteral("DSC-RX100M7"));
            // With a serial number present, the key is built from it and not from the model.
            EXPECT_EQ(SonyClockMemory::bodyKey(fresh.deviceInfo()->serialNumber, fresh.deviceInfo()->model),
                      QStringLiteral("serial:00000000000000008081886002895251"));
            EXPECT_TRUE(fresh.supports(0x9805));
        }
    }
}

TEST_F(SonyHandshake, ErrorTextsWithoutModel)
{
    // An empty model must still give a readable sentence, so the text falls back to "The Sony" or
    // "This Sony".
    EXPECT_STREQ(SonyCameraController::SonyError::notInPCRemoteMode(QString()).what(),
                 "The Sony is in file-transfer mode. On the camera: Menu \u2192 Setup \u2192 USB Connection \u2192 PC "
                 "Remote, then reconnect.");
    EXPECT_STREQ(SonyCameraController::SonyError::pcRemoteUnavailable(QString()).what(),
                 "This Sony didn't offer PC Remote control. Update the camera to the latest firmware, set USB Connection "
                 "to PC Remote, then reconnect.");
    // No handshake has run on this controller, so nothing is supported yet.
    EXPECT_FALSE(controller.supports(0x9209));
    EXPECT_FALSE(controller.listsAreaTimeZoneRead());
}

using SonyBusyRetry = SonyFixture;

// A busy reply (0x2019) is retried after 100 ms, at most 50 times. Three busy replies therefore
// mean four sends and 300 ms.
TEST_F(SonyBusyRetry, ConnectInVirtualTime)
{
    struct Case {
        int busy;
        QString line; // empty: none
        bool fails;
    };
    const Case cases[] = {
        {3, QStringLiteral("opcode 0x9201 ready after 3 retries (0.30s)"), false},
        {1, QStringLiteral("opcode 0x9201 ready after 1 retry (0.10s)"), false},
        {51, QStringLiteral("opcode 0x9201 STILL BUSY after 50 retries (5.00s)"), true},
        {0, QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.busy);
        transport->sent.clear();
        log.clear();
        // Queues the busy code c.busy times; with 0 the success below is the first reply.
        transport->pushCode(0x2019, c.busy);
        transport->pushCode(0x2001);
        const qint64 start = clock.monotonicMs();
        std::optional<quint16> error;
        try {
            run(controller.sdioConnect(1));
        } catch (const PTPError& e) {
            error = e.code();
        }
        // The first send plus the retries, capped at 50. For 51 busy replies that is 51 sends and
        // 50 pauses, or 5000 ms.
        const int sends = std::min(c.busy, 50) + 1;
        EXPECT_EQ(int(transport->sent.size()), sends);
        EXPECT_EQ(clock.monotonicMs() - start, qint64(sends - 1) * 100);
        EXPECT_EQ(log.messages(QStringLiteral("ptp")), c.line.isEmpty() ? QStringList() : QStringList{c.line});
        EXPECT_EQ(error, c.fails ? std::optional<quint16>(0x2019) : std::nullopt);
        EXPECT_EQ(log.messages(QStringLiteral("sony.session")).contains(QStringLiteral("SDIO_Connect phase 1 OK")), !c.fails);
        // In the 51 row the success reply is never consumed. It has to go, or it would answer the
        // next row's first request.
        transport->steps.clear();
    }
}

using SonyWrites = SonyFixture;

// No replies are scripted here, so each operation gets the transport's default success and the
// test can look at the request alone.
TEST_F(SonyWrites, WireOfEachOperation)
{
    struct Case {
        const char* name;
        std::function<QCoro::Task<>(SonyCameraController&)> op;
        QString wire;
    };
    // Values are little-endian, so uint16 1 is 01 00. The string "A" starts with its length of 2,
    // terminator included. Steps travel as one signed byte, so 300 clamps to 127 (7f) and -200 to
    // -128 (80). The first argument of shutter() picks the property: true gives 0xD2C1 (53953),
    // false 0xD2C2 (53954).
    const Case cases[] = {
        {"uint16", [](SonyCameraController& c) { return c.setDirect(0xD222, PTPValue::fromUInt16(1)); }, "0x9205 53794 : 01 00"},
        {"int8", [](SonyCameraController& c) { return c.setDirect(0xD25A, PTPValue::fromInt8(1)); }, "0x9205 53850 : 01"},
        {"string", [](SonyCameraController& c) { return c.setDirect(0xD07B, PTPValue::fromString(QStringLiteral("A"))); },
         "0x9205 53371 : 02 41 00 00 00"},
        {"step -1", [](SonyCameraController& c) { return c.step(0x5007, -1); }, "0x9207 20487 : ff"},
        {"step 2", [](SonyCameraController& c) { return c.step(0x5007, 2); }, "0x9207 20487 : 02"},
        {"step 300 clamps", [](SonyCameraController& c) { return c.step(0x5007, 300); }, "0x9207 20487 : 7f"},
        {"step -200 clamps", [](SonyCameraController& c) { return c.step(0x5007, -200); }, "0x9207 20487 : 80"},
        {"half press", [](SonyCameraController& c) { return c.control(0xD2C1, 2); }, "0x9207 53953 : 02 00"},
        {"full release", [](SonyCameraController& c) { return c.shutter(false, false); }, "0x9207 53954 : 01 00"},
        {"half release", [](SonyCameraController& c) { return c.shutter(true, false); }, "0x9207 53953 : 01 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport->sent.clear();
        log.clear();
        EXPECT_TRUE(run(c.op(controller)));
        EXPECT_EQ(wire(), QStringList{c.wire});
        EXPECT_EQ(log.messages(QStringLiteral("ptp.wire")).size(), 2); // first send logged
    }
}

// setDirect and step turn a refusal into an exception, while setDateTimeRaw and readAreaTimeZone
// hand the reply back so the caller can inspect its code.
TEST_F(SonyWrites, RefusalsThrownOrReturned)
{
    // Two busy replies, then the default success: three sends and 0.20 s of retries.
    transport->pushCode(0x2019, 2);
    EXPECT_TRUE(run(controller.setDirect(0xD222, PTPValue::fromUInt16(1))));
    EXPECT_EQ(transport->sent.size(), 3u);
    EXPECT_EQ(log.messages(QStringLiteral("ptp")), QStringList{QStringLiteral("opcode 0x9205 ready after 2 retries (0.20s)")});

    transport->pushCode(0x201D);
    EXPECT_THROW(run(controller.step(0x5007, 1)), PTPError);

    transport->push({0x201D, {}, {}});
    const auto refused = run(controller.setDateTimeRaw(QByteArray("\x01\x02", 2)));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, 0x201D);
    EXPECT_EQ(transport->sent.back().parameters, QList<quint32>{0xD223});
    EXPECT_EQ(transport->sent.back().payload, QByteArray("\x01\x02", 2));

    log.clear();
    // The data that came with the refusal must reach the caller too.
    transport->push({0x2005, {}, QByteArray("abc")});
    const auto area = run(controller.readAreaTimeZone());
    ASSERT_TRUE(area);
    EXPECT_EQ(area->code, 0x2005);
    EXPECT_EQ(area->data, QByteArray("abc"));
    EXPECT_EQ(transport->sent.back().opcode, 0x9248);
    EXPECT_TRUE(log.messages(QStringLiteral("ptp.wire")).isEmpty()); // quiet

    // A closed transport leaves no reply to return, so even this method throws.
    transport->open = false;
    EXPECT_THROW(run(controller.readAreaTimeZone()), PTPError);
}

TEST_F(SonyWrites, InMemoryObject)
{
    // Busy is a refusal here: thrown at once, no retry.
    transport->pushCode(0x2019);
    try {
        run(controller.getObjectInfo(0xFFFFC001));
        ADD_FAILURE() << "no error";
    } catch (const PTPError& e) {
        EXPECT_EQ(e.code(), 0x2019);
    }
    // One send proves that the busy retry used for the other operations did not run.
    EXPECT_EQ(transport->sent.size(), 1u);

    // Little-endian fields: a four-byte storage ID, format 0x3801, two bytes of protection status,
    // then size 0x3039, which is 12345. These twelve bytes are enough for a result with an empty
    // filename.
    QByteArray twelve = QByteArray::fromHex("01000100" "0138" "0000" "39300000");
    transport->push(ok(twelve));
    EXPECT_EQ(run(controller.getObjectInfo(0xFFFFC001)), (SonyObjectInfo{0x3801, 12345, QString()}));
    // One byte short cuts into the size field, so it must throw instead of returning a wrong size.
    transport->push(ok(twelve.left(11)));
    EXPECT_THROW(run(controller.getObjectInfo(0xFFFFC001)), PTPError);

    PTPEncoder full;
    full.writeData(twelve);
    // Fills the fields between the size and the filename, which starts at offset 52 (12 + 40).
    full.writeData(QByteArray(40, '\0'));
    full.writeString(QStringLiteral("DSC00001.ARW"));
    transport->push(ok(full.data()));
    const auto info = run(controller.getObjectInfo(0xFFFFC001));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->filename, QStringLiteral("DSC00001.ARW"));
    // The name ends in ARW but the format is 0x3801: the format code decides, not the extension.
    EXPECT_TRUE(info->isJPEG());

    // The explicit length keeps all eight bytes, and the download must return them unchanged.
    transport->push(ok(QByteArray("\xff\xd8jpeg\xff\xd9", 8)));
    EXPECT_EQ(run(controller.downloadObject(0xFFFFC001)), QByteArray("\xff\xd8jpeg\xff\xd9", 8));
    EXPECT_EQ(transport->sent.back().parameters, QList<quint32>{0xFFFFC001});
    transport->pushCode(0x2009);
    EXPECT_THROW(run(controller.downloadObject(0xFFFFC001)), PTPError);
}

TEST_F(SonyWrites, ListsAreaTimeZoneReadFollowsDeviceInfo)
{
    // The vendor lists are the same in both passes and lack 0x9248, so the answer can come from
    // the DeviceInfo operations alone.
    for (bool listed : {false, true}) {
        transport = std::make_shared<ScriptedTransport>();
        session = std::make_shared<PTPSession>(transport, clock);
        SonyCameraController fresh(session, clock);
        QList<quint16> ops = pcRemoteOps;
        if (listed) ops.append(0x9248);
        pushUpToVendorInfo(*transport, extDeviceInfo(300, {0x5007}, {}), deviceInfo(ops));
        EXPECT_TRUE(run(fresh.initializeSession(true)));
        EXPECT_EQ(fresh.listsAreaTimeZoneRead(), listed);
    }
}
