#include "CanonFakeCamera.h"
#include "CanonTestData.h"

#include "FullDiskSink.h"
#include "PTPRealData.h"
#include "NikonTestData.h"
#include "TestSupport/TestSupport.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace KivoPTPKit;
using CanonTest::le32;
using CanonTest::ScriptedTransport;

namespace {

using Controller = CanonCameraController;

QByteArray object(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char((i * 31 + 7) & 0xFF);
    return bytes;
}

// Answers GetPartialObject from `content`, at most `cap` bytes per block (plus `extra`
// bytes the body was not asked for), and GetObject with `getObjectCode`.
ScriptedTransport::Responder partialReader(QByteArray content, qsizetype extra = 0)
{
    return [content, extra](const CanonTest::Request& r) {
        if (r.opcode != PTPOpcode::getPartialObject) return ScriptedTransport::ok();
        const qsizetype offset = r.parameters.value(1), length = r.parameters.value(2);
        return ScriptedTransport::ok(content.mid(offset, length + extra));
    };
}

class DiscardingDevice final : public QIODevice {
public:
    DiscardingDevice() { open(QIODevice::WriteOnly); }
    quint64 written = 0;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 length) override
    {
        written += quint64(length);
        return length;
    }
};

class CanonTransfer : public ::testing::Test, public CanonTest::ControllerFixture {
protected:
    QList<std::pair<quint32, quint32>> partialRequests() const
    {
        QList<std::pair<quint32, quint32>> out;
        for (const auto& r : transport->requests)
            if (r.opcode == PTPOpcode::getPartialObject) out.append({r.parameters.value(1), r.parameters.value(2)});
        return out;
    }
    std::optional<quint16> errorOf(QCoro::Task<QByteArray> task)
    {
        try {
            KivoTest::runTask(std::move(task));
        } catch (const PTPSession::PTPError& e) {
            return e.code();
        }
        return std::nullopt;
    }
};

} // namespace

TEST_F(CanonTransfer, ChunkedReadsOfAnnouncedAndUnannouncedSizes)
{
    const QByteArray three = object(3'000'000);
    transport->responder = partialReader(three);
    EXPECT_EQ(KivoTest::runTask(controller.downloadObject(7, 3'000'000, true)), three);
    EXPECT_EQ(partialRequests(), (QList<std::pair<quint32, quint32>>{{0, 1048576}, {1048576, 1048576}, {2097152, 902848}}));
    EXPECT_EQ(transport->requests[0].parameters.value(0), 7u);
    EXPECT_TRUE(sink->contains(QStringLiteral("GetPartialObject (0x101B) handle=0x00000007: 3000000 bytes in 3 block(s), 0.00s (announced 3000000)")));

    const struct {
        qsizetype objectSize;
        std::optional<quint64> announced;
        int requests;
    } cases[] = {
        {1048576, 1048576, 1},
        {2'500'000, std::nullopt, 3},   // the short third block ends the read
        {2'097'152, std::nullopt, 3},   // exact multiple: one more request, answered empty
        {2'500'000, 0, 3},              // 0 announced is no announcement
    };
    for (const auto& c : cases) {
        transport->requests.clear();
        const QByteArray content = object(c.objectSize);
        transport->responder = partialReader(content);
        EXPECT_EQ(KivoTest::runTask(controller.downloadObjectChunked(9, c.announced)), content);
        EXPECT_EQ(partialRequests().size(), c.requests);
    }
    EXPECT_FALSE(sink->messages().last().contains(QStringLiteral("announced")));
}

TEST_F(CanonTransfer, ChunkedReadNeverOverrunsOrWraps)
{
    // The body stops early: the shorter data comes back, the caller compares sizes.
    transport->responder = partialReader(object(1'500'000));
    EXPECT_EQ(KivoTest::runTask(controller.downloadObjectChunked(1, 3'000'000))->size(), 1'500'000);

    // The body sends more than asked: the read ends at the announced size, the surplus is
    // kept so the size check sees the mismatch.
    transport->requests.clear();
    transport->responder = partialReader(object(2'000'000), 100);
    EXPECT_EQ(KivoTest::runTask(controller.downloadObjectChunked(1, 1'048'600))->size(), 1'048'576 + 100);
    EXPECT_EQ(partialRequests().size(), 1);

    // An announced size that needs offsets beyond 32 bits is refused before any request.
    transport->requests.clear();
    EXPECT_EQ(errorOf(controller.downloadObjectChunked(1, 0x1'0000'0000ull)), PTPResponse::generalError);
    EXPECT_TRUE(transport->requests.isEmpty());

    // An unannounced object whose blocks would carry the offset past 4 GiB fails instead of
    // wrapping: the body answers each 1 MiB request with 256 MiB (one shared buffer), and
    // the bytes go to a device that drops them.
    transport->requests.clear();
    const QByteArray block(256 << 20, 'x');
    transport->responder = [block](const CanonTest::Request&) { return ScriptedTransport::ok(block); };
    DiscardingDevice discard;
    try {
        KivoTest::runTask(controller.downloadObjectTo(1, std::nullopt, true, &discard));
        ADD_FAILURE() << "no error";
    } catch (const PTPSession::PTPError& e) {
        EXPECT_EQ(e.code(), PTPResponse::generalError);
    }
    const auto requests = partialRequests();
    ASSERT_EQ(requests.size(), 16);
    EXPECT_EQ(requests.last().first, 0xF0000000u);
    EXPECT_EQ(discard.written, 16ull << 28);
}

TEST_F(CanonTransfer, ChunkedReadErrors)
{
    transport->responder = [](const CanonTest::Request& r) {
        return r.parameters.value(1) == 0 ? ScriptedTransport::ok(QByteArray(1048576, 'a')) : ScriptedTransport::code(0x2009);
    };
    EXPECT_EQ(errorOf(controller.downloadObjectChunked(5, std::nullopt)), 0x2009);
    EXPECT_TRUE(sink->contains(QStringLiteral("GetPartialObject (0x101B) handle=0x00000005 offset=1048576 code=0x2009 after 1048576 bytes")));

    transport->responder = [](const CanonTest::Request&) { return ScriptedTransport::ok(); };
    EXPECT_EQ(errorOf(controller.downloadObjectChunked(5, std::nullopt)), PTPResponse::generalError);
}

TEST_F(CanonTransfer, WholeObjectReadAndItsFallbacks)
{
    const QByteArray photo = object(70'000);
    transport->responder = [photo](const CanonTest::Request& r) {
        return r.opcode == CanonEOSOpcode::getObject ? ScriptedTransport::ok(photo) : ScriptedTransport::ok();
    };
    EXPECT_EQ(KivoTest::runTask(controller.downloadObject(3, std::nullopt, false)), photo);
    EXPECT_EQ(transport->opcodes(), QList<quint16>{0x9104});

    // Refused by a body whose DeviceInfo lists no standard read: one CancelTransfer and the
    // camera's code; no chunked read. DeviceInfo is asked once for the connection.
    transport->requests.clear();
    transport->responder = [](const CanonTest::Request& r) {
        return r.opcode == CanonEOSOpcode::getObject ? ScriptedTransport::code(0x2005) : ScriptedTransport::ok();
    };
    EXPECT_EQ(errorOf(controller.downloadObject(3, 70'000, false)), 0x2005);
    EXPECT_EQ(transport->opcodes(), (QList<quint16>{0x9104, 0x9118, 0x1001}));
    EXPECT_EQ(transport->requests[1].parameters, QList<quint32>{3});

    // OK without data counts as a general error, after CancelTransfer.
    transport->requests.clear();
    transport->responder = nullptr;
    EXPECT_EQ(errorOf(controller.downloadObject(3, 70'000, false)), PTPResponse::generalError);
    EXPECT_EQ(transport->opcodes(), (QList<quint16>{0x9104, 0x9118}));

    // Busy through every retry: no cancel, the chunked read brings the photo.
    transport->requests.clear();
    transport->responder = [photo](const CanonTest::Request& r) {
        if (r.opcode == CanonEOSOpcode::getObject) return ScriptedTransport::code(PTPResponse::deviceBusy);
        return ScriptedTransport::ok(photo.mid(r.parameters.value(1), r.parameters.value(2)));
    };
    EXPECT_EQ(KivoTest::runTask(controller.downloadObject(3, 70'000, false)), photo);
    EXPECT_FALSE(transport->opcodes().contains(0x9118));
    EXPECT_TRUE(sink->contains(QStringLiteral("download still BUSY for handle=0x00000003 after 5.00s — not cancelling")));
    EXPECT_TRUE(sink->contains(QStringLiteral("0x9104 never left busy for handle=0x00000003 — falling back to GetPartialObject (0x101B) chunks")));

    // ... and when the fallback fails too, the busy code is reported.
    transport->responder = [](const CanonTest::Request&) { return ScriptedTransport::code(PTPResponse::deviceBusy); };
    EXPECT_EQ(errorOf(controller.downloadObject(3, 70'000, false)), PTPResponse::deviceBusy);
}

// A body that lists the EOS read (0x9104) but refuses it still delivers through the standard
// reads its DeviceInfo lists; once one delivered, later objects skip 0x9104.
TEST_F(CanonTransfer, RefusedEOSReadFallsBackToTheStandardReadsTheBodyLists)
{
    // Only the operations list matters to the controller; the dataset builder of the other
    // command-layer tests serves.
    auto listing = [](QList<quint16> operations) {
        NikonTestData::DeviceInfoFacts facts;
        facts.operations = std::move(operations);
        return NikonTestData::deviceInfo(facts);
    };
    struct Case {
        const char* name;
        QByteArray deviceInfo;
        quint16 standardGetObjectCode; // the answer to 0x1009 when it is sent
        QList<quint16> firstOpcodes;   // after 0x9104, 0x9118, 0x1001
        bool delivers;
    };
    const QByteArray eosR = KivoTest::RealData::dataset(QStringLiteral("canon-eos-r-ptpip-deviceinfo.hex"));
    const Case cases[] = {
        {"EOS R's DeviceInfo: standard GetObject", eosR, PTPResponse::ok, {0x1009}, true},
        {"60D's DeviceInfo: standard GetObject",
         KivoTest::RealData::dataset(QStringLiteral("canon-eos-60d-deviceinfo.hex")), PTPResponse::ok, {0x1009}, true},
        {"standard GetObject refused too: blocks", eosR, 0x2005, {0x1009, 0x101B}, true},
        {"blocks only", listing({0x9104, 0x101B}), PTPResponse::ok, {0x101B}, true},
        {"neither listed", listing({0x9104, 0x9116}), PTPResponse::ok, {}, false},
    };
    const QByteArray photo = object(70'000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Controller fresh(session, clock);
        transport->requests.clear();
        transport->responder = [&](const CanonTest::Request& r) {
            switch (r.opcode) {
            case 0x9104: return ScriptedTransport::code(PTPResponse::operationNotSupported);
            case 0x1001: return ScriptedTransport::ok(c.deviceInfo);
            case 0x1009: return c.standardGetObjectCode == PTPResponse::ok ? ScriptedTransport::ok(photo)
                                                                             : ScriptedTransport::code(c.standardGetObjectCode);
            case 0x101B: return ScriptedTransport::ok(photo.mid(r.parameters.value(1), r.parameters.value(2)));
            default: return ScriptedTransport::ok();
            }
        };
        if (!c.delivers) {
            EXPECT_EQ(errorOf(fresh.downloadObject(3, 70'000, false)), PTPResponse::operationNotSupported);
            EXPECT_EQ(transport->opcodes(), (QList<quint16>{0x9104, 0x9118, 0x1001}));
            continue;
        }
        EXPECT_EQ(KivoTest::runTask(fresh.downloadObject(3, 70'000, false)), photo);
        EXPECT_EQ(transport->opcodes(), (QList<quint16>{0x9104, 0x9118, 0x1001} + c.firstOpcodes));
        // Remembered for the connection: the next object goes straight to the standard read.
        transport->requests.clear();
        EXPECT_EQ(KivoTest::runTask(fresh.downloadObject(4, 70'000, false)), photo);
        EXPECT_EQ(transport->opcodes(), c.firstOpcodes);
    }
    const QString once = QStringLiteral("Canon GetObject (0x9104) refused with 0x2005 — this body's objects are read with the "
                                        "standard GetObject (0x1009) / GetPartialObject (0x101B) from now on");
    EXPECT_EQ(sink->messages(QStringLiteral("ptp.download")).count(once), 4); // once per delivering connection
}

TEST_F(CanonTransfer, StreamsBlocksToADevice)
{
    const QByteArray three = object(3'000'000);
    transport->responder = partialReader(three);
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    EXPECT_EQ(KivoTest::runTask(controller.downloadObjectTo(7, 3'000'000, true, &file)), 3'000'000u);
    EXPECT_EQ(file.data(), three);

    file.close(); // a destination that cannot take the bytes is an error, not a short file
    try {
        KivoTest::runTask(controller.downloadObjectTo(7, 3'000'000, true, &file));
        ADD_FAILURE() << "no error";
    } catch (const Controller::SinkWriteError&) {
    }
}

TEST_F(CanonTransfer, ASinkThatFillsUpEndsTheBlockReadWithASinkError)
{
    // A destination that takes 1.5 MB and then reports the disk full: the read stops at the
    // block that failed and says why, so the caller keeps the photo on the camera.
    transport->responder = partialReader(object(3'000'000));
    try {
        KivoTest::runTask(controller.downloadObjectTo(7, 3'000'000, true, std::make_shared<KivoTest::FullDiskSink>(1'500'000)));
        ADD_FAILURE() << "no error";
    } catch (const Controller::SinkWriteError& e) {
        EXPECT_EQ(e.reason(), QStringLiteral("disk full"));
    }
    EXPECT_EQ(partialRequests().size(), 2);
}

TEST_F(CanonTransfer, TransferCompleteNeverFails)
{
    KivoTest::runTask(controller.notifyTransferComplete(0x1234));
    EXPECT_EQ(transport->requests.last().opcode, 0x9117);
    EXPECT_EQ(transport->requests.last().parameters, QList<quint32>{0x1234});
    transport->close();
    EXPECT_TRUE(KivoTest::runTask(controller.notifyTransferComplete(0x1234)));
    EXPECT_EQ(sink->messages(QStringLiteral("ptp.download")).count(QStringLiteral("TransferComplete sent for handle=0x00001234")), 2);
}
