/*
 * Holds the PTP/IP packet codec to bytes recorded from a real camera and to hand-made edge cases.
 * Recorded packets go through unframe(), which splits off the 8-byte header, and the parsers get
 * the bare body; the other way round, a body builder's output goes through frame() and is compared
 * with the whole recorded packet. Numbers are little-endian and names are UTF-16 ending in a NUL.
 * Parsers return an empty optional when fixed fields are cut short, but ignore an incomplete
 * trailing parameter.
 */
#include "KivoPTPKit/Transport/PTPIPClientIdentity.h"
#include "KivoPTPKit/Transport/PTPIPPacket.h"
#include "PTPIPTestSupport.h"

#include <QtEndian>
#include <gtest/gtest.h>

using namespace KivoPTPKit;
using PTPIPTest::hex;
using PTPIPTest::realDataPackets;

namespace {

struct Framed {
    quint32 length;
    quint32 type;
    QByteArray body;
};

// The packet must hold at least the 8 header bytes, which are read straight from its data. The
// length is returned as sent, so that a test can compare it with the real size.
Framed unframe(const QByteArray& packet) {
    return {qFromLittleEndian<quint32>(packet.constData()), qFromLittleEndian<quint32>(packet.constData() + 4),
            packet.mid(8)};
}

} // namespace

TEST(PTPIPPacket, ReadsTheHandshakeOfARealCanon) {
    const auto ack = realDataPackets(QStringLiteral("canon-eos-r-ptpip-initcommandack.hex"));
    ASSERT_EQ(ack.size(), 1);
    const Framed a = unframe(ack[0]);
    // The length counts its own header: 8 + connection number 4 + GUID 16 + "EOSR.A" with its NUL
    // 14 + version 4 = 46.
    EXPECT_EQ(a.length, 46u);
    EXPECT_EQ(a.length, quint32(ack[0].size()));
    EXPECT_EQ(a.type, quint32(PTPIPPacket::initCommandAck));
    const auto peer = PTPIPPacket::parseInitCommandAck(a.body);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->connectionNumber, 1u);
    EXPECT_EQ(peer->cameraID(), QStringLiteral("0000000000000000000158d50a13a80b"));
    EXPECT_EQ(peer->cameraName, QStringLiteral("EOSR.A"));

    const auto fail = realDataPackets(QStringLiteral("canon-eos-r-ptpip-initfail.hex"));
    ASSERT_EQ(fail.size(), 1);
    const Framed f = unframe(fail[0]);
    EXPECT_EQ(f.type, quint32(PTPIPPacket::initFail));
    EXPECT_EQ(PTPIPPacket::initFailReason(f.body), 1u);
    // An empty body gives reason 0 instead of failing, so the refusal can still be reported.
    EXPECT_EQ(PTPIPPacket::initFailReason(QByteArray()), 0u);

    const auto eventAck = realDataPackets(QStringLiteral("canon-eos-r-ptpip-initeventack.hex"));
    ASSERT_EQ(eventAck.size(), 1);
    // 8 is the header alone: this ack has no body.
    EXPECT_EQ(unframe(eventAck[0]).length, 8u);
    EXPECT_EQ(unframe(eventAck[0]).type, quint32(PTPIPPacket::initEventAck));
}

TEST(PTPIPPacket, WritesTheHostPacketsByteForByte) {
    // The host's hello of a real session, rebuilt from its GUID and name.
    const auto request = realDataPackets(QStringLiteral("canon-eos-r-ptpip-initcommandrequest-host.hex"));
    ASSERT_EQ(request.size(), 1);
    const PTPIPClientIdentity fennel(hex("ae6d945c56fafb4482e50b5b15e4fd05"), QStringLiteral("FENNEL"));
    EXPECT_EQ(PTPIPPacket::frame(PTPIPPacket::initCommandRequest, PTPIPPacket::initCommandRequestBody(fennel)),
              request[0]);
    const auto parsed = PTPIPPacket::parseInitCommandRequest(unframe(request[0]).body);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->name, QStringLiteral("FENNEL"));
    EXPECT_EQ(parsed->version, PTPIPPacket::protocolVersion);

    // 12 bytes (0x0c): the header and the connection number, which ties the event channel to the
    // command channel.
    EXPECT_EQ(PTPIPPacket::frame(PTPIPPacket::initEventRequest, PTPIPPacket::initEventRequestBody(1)),
              hex("0c0000000300000001000000"));

    // Cmd_Requests of the real sessions (GetDeviceInfo, EOS GetStorageInfo, EOS GetEvent).
    struct Case {
        quint16 opcode;
        quint32 transactionID;
        QList<quint32> parameters;
        const char* bytes;
    };
    // Without parameters a packet is header 8 + data phase 4 + opcode 2 + transaction id 4 = 18
    // bytes (0x12); one parameter makes it 22 (0x16). The id 21741 is 0x54ED, so it goes out as ed
    // 54 00 00.
    const Case cases[] = {
        {0x1001, 0, {}, "120000000600000001000000011000000000"},
        {0x9102, 6, {0x00020001}, "16000000060000000100000002910600000001000200"},
        {0x9116, 21741, {}, "1200000006000000010000001691ed540000"},
        {0x9116, 3, {}, "120000000600000001000000169103000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PTPIPPacket::frame(PTPIPPacket::cmdRequest,
                                     PTPIPPacket::cmdRequestBody(PTPIPPacket::dataPhaseNone, c.opcode, c.transactionID,
                                                                 c.parameters)),
                  hex(c.bytes))
            << std::hex << c.opcode;
}

TEST(PTPIPPacket, ReadsRealDataPhasesSentWholeInEndData) {
    struct Case {
        const char* file;
        quint32 transactionID;
        quint64 total;
    };
    const Case cases[] = {
        {"canon-eos-r-ptpip-deviceinfo.hex", 0, 575},
        {"canon-eos-r-ptpip-eos-getstorageinfo-9102.hex", 6, 36},
        {"canon-eos-r-ptpip-getevent-empty.hex", 21741, 8},
        {"canon-eos-r-ptpip-getevent-initial.hex", 3, 10359},
        {"canon-eos-r-ptpip-getevent-isochange.hex", 1844, 1028},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto packets = realDataPackets(QString::fromLatin1(c.file));
        // Stops the test before packets[1] is touched if a recording does not hold exactly the
        // Start_Data and End_Data pair.
        ASSERT_EQ(packets.size(), 2);
        const Framed start = unframe(packets[0]);
        EXPECT_EQ(start.type, quint32(PTPIPPacket::startData));
        const auto announced = PTPIPPacket::parseStartData(start.body);
        ASSERT_TRUE(announced);
        EXPECT_EQ(announced->transactionID, c.transactionID);
        EXPECT_EQ(announced->totalLength, c.total);
        const Framed end = unframe(packets[1]);
        EXPECT_EQ(end.type, quint32(PTPIPPacket::endData));
        // Header, transaction id and data: for the 575-byte phase 8 + 4 + 575 = 587.
        EXPECT_EQ(end.length, quint32(packets[1].size()));
        EXPECT_EQ(quint64(end.body.size() - 4), c.total);  // the whole phase after the transaction id
    }
    const auto response = PTPIPPacket::parseCmdResponse(unframe(hex("0e00000007000000012000000000")).body);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->code, 0x2001);
    EXPECT_TRUE(response->parameters.isEmpty());
}

TEST(PTPIPPacket, ShortAndOddBodies) {
    const PTPIPClientIdentity nameless(QByteArray(16, '\x11'), QString());
    // An empty name still costs its NUL: header 8 + GUID 16 + 2 + version 4 = 30.
    EXPECT_EQ(PTPIPPacket::frame(PTPIPPacket::initCommandRequest, PTPIPPacket::initCommandRequestBody(nameless)).size(), 30);

    // A name outside the basic plane takes two units.
    const PTPIPClientIdentity emoji(QByteArray(16, '\x11'), QString::fromUtf8("A\xF0\x9F\x93\xB7"));
    // "A" and a surrogate pair make three units, so the body is 28 bytes; counting characters
    // instead of units would give 26.
    EXPECT_EQ(PTPIPPacket::initCommandRequestBody(emoji).size(), 16 + 3 * 2 + 2 + 4);

    // Code and transaction id take 6 bytes; the lone seventh is no whole parameter and is ignored.
    const auto five = PTPIPPacket::parseCmdResponse(hex("0120 07000000 ff"));
    ASSERT_TRUE(five);
    EXPECT_EQ(five->code, 0x2001);
    EXPECT_TRUE(five->parameters.isEmpty());
    EXPECT_FALSE(PTPIPPacket::parseCmdResponse(hex("01")));
    // Two whole parameters and then half of a third, which is left out.
    const auto withParams = PTPIPPacket::parseCmdResponse(hex("0120 07000000 01000000 02000000 0300"));
    ASSERT_TRUE(withParams);
    EXPECT_EQ(withParams->parameters, (QList<quint32>{1, 2}));

    EXPECT_FALSE(PTPIPPacket::parseEvent(hex("01c1")));
    // Five bytes, one short of a code and a transaction id.
    EXPECT_FALSE(PTPIPPacket::parseEvent(hex("01c1 000000")));
    const auto event = PTPIPPacket::parseEvent(hex("01c1 09000000 01000000 02000000 03000000"));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->code, 0xC101);
    EXPECT_EQ(event->transactionID, 9u);
    EXPECT_EQ(event->parameters, (QList<quint32>{1, 2, 3}));

    // Seven parameters go in and five are written, the most a PTP operation carries: 10 + 20 = 30
    // bytes.
    EXPECT_EQ(PTPIPPacket::cmdRequestBody(1, 0x1001, 1, {1, 2, 3, 4, 5, 6, 7}).size(), 10 + 5 * 4);
    // The total must be a 64-bit field. Here 575 comes in four bytes, which makes the body 8 bytes
    // long instead of 12.
    EXPECT_FALSE(PTPIPPacket::parseStartData(hex("01000000 3f020000")));
    // This total needs 33 bits; squeezed through 32 it would come back as 0x23456789.
    const auto big = PTPIPPacket::parseStartData(PTPIPPacket::startDataBody(2, 0x123456789ull));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->totalLength, 0x123456789ull);

    // Init_Command_Ack: 26 bytes at least; the name stops before the version even without a NUL.
    QByteArray ack = hex("07000000") + QByteArray(16, '\x22') + hex("4100 4200") + hex("00000100");
    const auto peer = PTPIPPacket::parseInitCommandAck(ack);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->connectionNumber, 7u);
    EXPECT_EQ(peer->cameraName, QStringLiteral("AB"));
    // The 26 bytes are connection number 4, GUID 16, NUL 2 and version 4, so 25 cannot hold an
    // ack.
    EXPECT_FALSE(PTPIPPacket::parseInitCommandAck(ack.left(25)));
}
