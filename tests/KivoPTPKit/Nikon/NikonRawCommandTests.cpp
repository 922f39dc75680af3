// The Nikon bench's raw commands over a scripted transport, and the decoding of their replies.

#include "KivoPTPKit/Nikon/Protocol/NikonCameraController.h"

#include "PTPWire/PTPCodes.h"
#include "PTPWire/PTPEncoder.h"
#include "NikonTestData.h"
#include "PTPRealData.h"
#include "PTPTestDoubles.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

using namespace KivoPTPKit;
using KivoTest::ScriptedTransport;

namespace {

using Type = PTPDataType;

// Digits are in wire order, low byte first: "9001" is the bytes 90 01, which read as uint16
// 0x0190, or 400.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

QByteArray codeList16(const QList<quint16>& codes)
{
    // The count takes 32 bits although the codes take 16, as in a PTP array.
    PTPEncoder e;
    e.writeUInt32(quint32(codes.size()));
    for (quint16 c : codes) e.writeUInt16(c);
    return e.takeData();
}

QByteArray words32(quint32 count, quint32 present)
{
    // Count and content are set separately, so words32(3, 2) declares three words and delivers
    // two. The words number themselves from 1, which shows in the expected text exactly where a
    // listing stops.
    PTPEncoder e;
    e.writeUInt32(count);
    for (quint32 i = 1; i <= present; ++i) e.writeUInt32(i);
    return e.takeData();
}

QByteArray bytesUpTo(int n)
{
    // Each byte holds its own position, so a dump cut at the wrong place shows at once. This works
    // up to 256 bytes, after which the values repeat.
    QByteArray out;
    for (int i = 0; i < n; ++i) out.append(char(i));
    return out;
}

QByteArray objectInfo(quint16 format, quint32 size, quint32 parent, const QString& name)
{
    // Only format, size, parent and name vary; the zeros hold the places of the other fields. They
    // must keep their widths, since the reader finds the name by position, 52 bytes in. The
    // storage ID is fixed at 0x00010001, which the details print as 0x10001.
    PTPEncoder e;
    e.writeUInt32(0x00010001);
    e.writeUInt16(format);
    e.writeUInt16(0);
    e.writeUInt32(size);
    e.writeUInt16(0);
    for (int i = 0; i < 6; ++i) e.writeUInt32(0);
    e.writeUInt32(parent);
    e.writeUInt16(0);
    e.writeUInt32(0);
    e.writeUInt32(0);
    e.writeString(name);
    return e.takeData();
}

// A description of `code` with `current` (none: the reply ends after GetSet) and an
// enumeration of `choices`.
QByteArray propDesc(quint16 code, Type type, bool writable, std::optional<PTPValue> current, QList<PTPValue> choices)
{
    PTPEncoder e;
    e.writeUInt16(code);
    e.writeUInt16(rawValue(type));
    e.writeUInt8(writable ? 1 : 0);
    if (!current) return e.takeData();
    // Written twice because a description carries a default value and then the current one. The
    // two are equal here, so these cases do not tell them apart.
    e.writeValue(*current);
    e.writeValue(*current);
    // The form byte is 2 for an enumeration and 0 for no form. With 0 the reply ends here, so an
    // empty list is not sent as an enumeration of zero values.
    e.writeUInt8(choices.isEmpty() ? 0 : 2);
    if (!choices.isEmpty()) {
        e.writeUInt16(quint16(choices.size()));
        for (const auto& c : choices) e.writeValue(c);
    }
    return e.takeData();
}

QList<PTPValue> uint16Values(quint16 from, int n, int step = 1)
{
    QList<PTPValue> out;
    for (int i = 0; i < n; ++i) out.append(PTPValue::fromUInt16(quint16(from + i * step)));
    return out;
}

QByteArray deviceInfo(const QList<quint16>& operations, const QList<quint16>& events, const QString& serial)
{
    // The two fixed properties, one standard and one vendor code, are what the summaries report as
    // "props=2 (1 vendor)". The 110 is the vendor extension version, printed as v1.10.
    return NikonTestData::deviceInfo({operations, events, serial, {0x5007, 0xD10B}, 110});
}

} // namespace

TEST(NikonRawDetail, EachKindReadsItsReply)
{
    using D = NikonRawDecode;
    PTPEncoder text;
    text.writeString(QStringLiteral("6048x4024"));
    const QString ellipsis = QStringLiteral(" …");
    // An absent detail means that there is nothing to show, which differs from a reply that could
    // not be read: that one yields a text with "unparseable" and its byte count.
    struct Case {
        const char* what;
        NikonRawDecode decode;
        QByteArray data;
        std::optional<QString> detail;
    };
    // Long lists are cut and marked with an ellipsis: 16 of the handles, 24 bytes of a dump, 24 of
    // the choices, while the number in front stays the full count. A code list shorter than its
    // count is unparseable, but a handle list is shown as far as it came. An object with parent 0
    // is reported as in SDRAM, any other parent as on the card. The quality case reads 4 as RAW
    // because the decoder does not pass the choices on; with the five-choice table RAW would be 3.
    const Case cases[] = {
        {"uint16 value", D::propValue(Type::uint16), hex("9001"), QStringLiteral("value=400 (0x190)")},
        {"negative int8", D::propValue(Type::int8), hex("FF"), QStringLiteral("value=-1")},
        {"uint32 from two bytes", D::propValue(Type::uint32), hex("9001"), QStringLiteral("value: unparseable (2 B)")},
        {"string", D::propValue(Type::string), text.data(), QStringLiteral("value=6048x4024")},
        {"type without a value reading", D::propValue(Type::uint64), hex("0100000000000000"), QStringLiteral("value: unparseable (8 B)")},
        {"none", D::none(), hex("0102"), std::nullopt},
        {"codes sorted, repeats kept", D::uint16Array(), codeList16({0xD1A4, 0x5007, 0xD1A4}), QStringLiteral("3 codes: 5007 D1A4 D1A4")},
        {"codes cut short", D::uint16Array(), hex("03000000A4D1"), QStringLiteral("unparseable (6 B)")},
        {"16 of 20 handles", D::uint32Array(), words32(20, 20),
         QStringLiteral("20 entries: 0x00000001 0x00000002 0x00000003 0x00000004 0x00000005 0x00000006 0x00000007 0x00000008 "
                        "0x00000009 0x0000000A 0x0000000B 0x0000000C 0x0000000D 0x0000000E 0x0000000F 0x00000010")
             + ellipsis},
        {"count above what came", D::uint32Array(), words32(3, 2), QStringLiteral("3 entries: 0x00000001 0x00000002")},
        {"no count", D::uint32Array(), hex("0300"), QStringLiteral("unparseable (2 B)")},
        {"24 bytes", D::hexDump(), bytesUpTo(24),
         QStringLiteral("24 B: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17")},
        {"25 bytes", D::hexDump(), bytesUpTo(25),
         QStringLiteral("25 B: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17") + ellipsis},
        {"empty dump", D::hexDump(), QByteArray(), std::nullopt},
        {"no events", D::events(), hex("0000"), QStringLiteral("0 events")},
        {"one event", D::events(), hex("010001C100000000"), QStringLiteral("1 event: 0xC101 objectAddedInSDRAM(0x00000000)")},
        {"two events", D::events(), hex("0200024007000000064007500000"),
         QStringLiteral("2 events: 0x4002 objectAdded(0x00000007); 0x4006 devicePropChanged(0x00005007)")},
        {"no extended events", D::eventsEx(), hex("0000"), QStringLiteral("0 events (2 B)")},
        {"extended record with two parameters", D::eventsEx(), hex("0100064002000750000001000000"),
         QStringLiteral("1 event: 0x4006 devicePropChanged(0x00005007,0x00000001)")},
        {"JPEG in SDRAM", D::objectInfo(), objectInfo(0x3801, 1234, 0, QStringLiteral("DSC_0001.JPG")),
         QStringLiteral("DSC_0001.JPG format=0x3801 JPEG size=1234 B parent=0x0 storage=0x10001 → SDRAM")},
        {"other format on the card", D::objectInfo(), objectInfo(0x3000, 99, 0x10, QString()),
         QStringLiteral("(unnamed) format=0x3000 (NEF?) size=99 B parent=0x10 storage=0x10001 → card")},
        {"folder", D::objectInfo(), objectInfo(0x3001, 0, 0x10, QStringLiteral("100NIKON")),
         QStringLiteral("100NIKON format=0x3001 folder size=0 B parent=0x10 storage=0x10001 → card")},
        {"short object info", D::objectInfo(), bytesUpTo(10), QStringLiteral("ObjectInfo: unparseable (10 B)")},
        {"aperture labels", D::propDesc(),
         propDesc(0x5007, Type::uint16, true, PTPValue::fromUInt16(560), {PTPValue::fromUInt16(280), PTPValue::fromUInt16(560)}),
         QStringLiteral("FNumber type=uint16 r/w current=f/5.6 choices(2)=[f/2.8 f/5.6]")},
        {"30 choices show 24", D::propDesc(), propDesc(0xD0FF, Type::uint16, false, PTPValue::fromUInt16(0), uint16Values(0, 30)),
         QStringLiteral("0xD0FF type=uint16 READ-ONLY current=0x0 choices(30)=[0x0 0x1 0x2 0x3 0x4 0x5 0x6 0x7 0x8 0x9 0xA 0xB 0xC "
                        "0xD 0xE 0xF 0x10 0x11 0x12 0x13 0x14 0x15 0x16 0x17")
             + ellipsis + u']'},
        {"negative current", D::propDesc(), propDesc(0x5010, Type::int16, true, PTPValue::fromInt16(-1), {}),
         QStringLiteral("ExposureBias type=int16 r/w current=-1 choices(0)=[]")},
        {"no current value", D::propDesc(), propDesc(0xD10B, Type::uint8, true, std::nullopt, {}),
         QStringLiteral("RecordingMedia type=uint8 r/w current=nil choices(0)=[]")},
        {"image quality through the eight-entry table", D::propDesc(),
         propDesc(0x5004, Type::uint8, true, PTPValue::fromUInt8(4),
                  {PTPValue::fromUInt8(0), PTPValue::fromUInt8(1), PTPValue::fromUInt8(2), PTPValue::fromUInt8(3), PTPValue::fromUInt8(4)}),
         QStringLiteral("ImageQuality type=uint8 r/w current=RAW choices(5)=[JPEG Basic JPEG Normal JPEG Fine TIFF RAW]")},
        {"short description", D::propDesc(), hex("0750"), QStringLiteral("PropDesc: unparseable (2 B)")},
        {"short device info", D::deviceInfo(), hex("6400"), QStringLiteral("DeviceInfo: unparseable (2 B)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rawDetail(c.decode, c.data), c.detail);
    }
}

TEST(NikonRawDetail, DeviceInfoSummary)
{
    // The codes go in unsorted and the vendor lines must come out ascending. Standard codes such
    // as 0x1001 and 0x4002 count in ops=5 and events=3 but are not listed as vendor ones. The
    // empty serial prints as a dash. If no detail came back, the empty string makes the comparison
    // below fail instead of an empty optional being read.
    const QString detail =
        rawDetail(NikonRawDecode::deviceInfo(), deviceInfo({0x1001, 0x9207, 0x90C7, 0x941C, 0x90C8}, {0x4002, 0xC102, 0xC101}, {}))
            .value_or(QString());
    EXPECT_EQ(detail.split(u'\n'),
              QStringList({QStringLiteral("Nikon Corporation Z 6 fw=V1.10 serial=— vendorExt=0xA v1.10"),
                           QStringLiteral("capture=[9207] events-via=[941C+90C7] ops=5 events=3 props=2 (1 vendor)"),
                           QStringLiteral("vendor ops: 90C7 90C8 9207 941C"), QStringLiteral("vendor events: C101 C102")}));

    // With standard codes alone, the summary says NONE for capture and event sources. The two
    // vendor lines differ: the operations line stays empty after its colon, while the events line
    // says "none advertised".
    const QString bare = rawDetail(NikonRawDecode::deviceInfo(), deviceInfo({0x1001}, {0x4002}, QStringLiteral("7"))).value_or(QString());
    EXPECT_EQ(bare.split(u'\n'),
              QStringList({QStringLiteral("Nikon Corporation Z 6 fw=V1.10 serial=7 vendorExt=0xA v1.10"),
                           QStringLiteral("capture=[NONE] events-via=[NONE] ops=1 events=1 props=2 (1 vendor)"),
                           QStringLiteral("vendor ops: "), QStringLiteral("vendor events: none advertised")}));
}

TEST(NikonRawDetail, RealBodies)
{
    const QByteArray d3x = KivoTest::RealData::dataset(QStringLiteral("nikon-d3x-deviceinfo.hex"));
    // A PTP container header takes 12 bytes, so the body of a 341-byte container is 329 bytes. The
    // dataset must hold just that body, because the decoder starts at the first DeviceInfo field.
    ASSERT_EQ(d3x.size(), 341 - 12);
    const QStringList lines = rawDetail(NikonRawDecode::deviceInfo(), d3x).value_or(QString()).split(u'\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("Nikon Corporation D3X fw=V1.01 serial=5026762 vendorExt=0x6 v1.0"));
    EXPECT_EQ(lines[1], QStringLiteral("capture=[9207+90CB+90C0] events-via=[90C7] ops=46 events=15 props=21 (2 vendor)"));
    EXPECT_EQ(lines[3], QStringLiteral("vendor events: C101 C102 C104"));
    // The vendor operations: ascending, each at least 0x9000, the capture ones among them.
    ASSERT_TRUE(lines[2].startsWith(QStringLiteral("vendor ops: ")));
    // 12 is the length of the prefix "vendor ops: " checked just above. What remains is hex codes
    // separated by single spaces.
    const QStringList ops = lines[2].mid(12).split(u' ');
    QList<uint> codes;
    for (const QString& op : ops) codes.append(op.toUInt(nullptr, 16));
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
    // The list was just checked to be ascending, so its first code is the lowest and one
    // comparison covers them all. Text that is not hex converts to 0 and fails here as well.
    EXPECT_GE(codes.front(), 0x9000u);
    for (const char* code : {"90C0", "90C7", "90CB", "9207"}) EXPECT_TRUE(ops.contains(QLatin1String(code))) << code;

    for (const char* item : {"nikon-d3x-getevent-90c7-empty.hex", "nikon-d5600-checkevent-90c7-empty.hex"}) {
        SCOPED_TRACE(item);
        const QByteArray reply = KivoTest::RealData::dataset(QString::fromLatin1(item));
        // Stops on an empty dataset, so that "0 events" is known to come from a reply that has
        // bytes.
        ASSERT_FALSE(reply.isEmpty());
        EXPECT_EQ(rawDetail(NikonRawDecode::events(), reply), QStringLiteral("0 events"));
    }
}

TEST(NikonRawDetail, PropertyNames)
{
    // The last rows, from 0x5011 on, are codes without a name, which print as their own hex code.
    // They cover both the standard 0x5xxx range and the vendor 0xDxxx range.
    const std::pair<quint16, const char*> names[] = {
        {0x5001, "BatteryLevel"}, {0x5003, "ImageSize"},      {0x5004, "ImageQuality"},   {0x5005, "WhiteBalance"},
        {0x5007, "FNumber"},      {0x500D, "ExposureTime"},   {0x500E, "ExposureProgramMode"}, {0x500F, "ISO"},
        {0x5010, "ExposureBias"}, {0x5013, "StillCaptureMode"}, {0xD054, "ISOAuto"},      {0xD103, "MaximumShots"},
        {0xD10B, "RecordingMedia"}, {0xD1A2, "LiveViewStatus"}, {0xD1A4, "LiveViewProhibit"}, {0x5011, "0x5011"},
        {0xD101, "0xD101"},       {0xD148, "0xD148"},         {0xD156, "0xD156"},
    };
    for (const auto& [code, name] : names) EXPECT_EQ(rawPropertyName(code), QLatin1String(name)) << code;
    // The code list keeps the order it is given. The ascending order seen in the decoded details
    // must therefore come from their side, not from this function.
    EXPECT_EQ(rawCodeList({0x90C0, 0x1001}), QStringLiteral("90C0 1001"));
    EXPECT_EQ(rawCodeList({}), QString());
}

namespace {

// Runs a real controller and session over a scripted transport, so a test queues replies, runs a
// command and then inspects what was sent. The order of the members matters: C++ initialises them
// as declared, and the session needs the transport and clock while the controller needs the
// session and clock. Destruction goes the other way round, so the controller goes before what it
// was built on.
class NikonRawCommands : public ::testing::Test {
protected:
    // Set before each test body, as no test here moves the clock by hand.
    void SetUp() override { clock.setAutoAdvance(true); }

    // A task that yields no value becomes a default result, so the caller's checks on label or
    // code fail instead of an empty optional being read. Tests that need more than the result,
    // such as an object's bytes, call runTask on the controller themselves.
    RawCommandResult run(const std::function<QCoro::Task<RawCommandResult>(NikonCameraController*)>& command)
    {
        return KivoTest::runTask(command(&controller)).value_or(RawCommandResult{});
    }

    Platform::VirtualClock clock;
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::shared_ptr<PTPSession> session = std::make_shared<PTPSession>(transport, clock);
    NikonCameraController controller{session, clock};
    KivoTest::LogCapture log{KivoLog::LogLevel::debug};
};

using Command = std::function<QCoro::Task<RawCommandResult>(NikonCameraController*)>;

// rawGetObject returns the object's bytes along with the result. This drops the bytes so the call
// fits the Command signature and can sit in the same table as the others. The controller is held
// by pointer across the co_await and must outlive the task.
QCoro::Task<RawCommandResult> objectResult(NikonCameraController* c, quint32 handle)
{
    auto reply = co_await c->rawGetObject(handle);
    co_return reply.result;
}

// The same adapter for rawGetPropDesc, whose reply pairs the result with a parsed description.
// That description is tested separately.
QCoro::Task<RawCommandResult> propDescResult(NikonCameraController* c, quint16 code)
{
    auto reply = co_await c->rawGetPropDesc(code);
    co_return reply.result;
}

} // namespace

TEST_F(NikonRawCommands, EachCommandSendsExactlyWhatItBuilds)
{
    using M = NikonRecordingMedia;
    // The first release parameter selects autofocus: 0xFFFFFFFF releases without it, 0xFFFFFFFE
    // with it. The second one names the destination: 0 for card, 1 for SDRAM, 2 for both.
    constexpr quint32 noAF = 0xFFFFFFFF, withAF = 0xFFFFFFFE;
    struct Case {
        Command command;
        const char* label;
        quint16 opcode;
        QList<quint32> parameters;
        // No value means that the command sends no data at all. In this table only the property
        // writes have a payload.
        std::optional<QByteArray> payload;
    };
    // A property write takes its width from the data type and keeps the low bytes: 0x12345 goes
    // out as 45 23 for uint16 and as 45 for int8. A string type is sent as the four bytes 45 23 01
    // 00, like uint32. The label shows the full value before any cut, in decimal for ISO and in
    // hex for the other properties. Passing true as the destination means SDRAM, false means the
    // card. Handle 0 in DelImageSDRAM is labelled "all".
    const Case cases[] = {
        {[](auto* c) { return c->rawGetDeviceInfo(); }, "GetDeviceInfo", 0x1001, {}, {}},
        {[](auto* c) { return c->rawGetVendorPropCodes(); }, "GetVendorPropCodes", 0x90CA, {}, {}},
        {[](auto* c) { return c->rawGetStorageIDs(); }, "GetStorageIDs", 0x1004, {}, {}},
        {[](auto* c) { return c->rawGetObjectHandles(); }, "GetObjectHandles(all)", 0x1007, {0xFFFFFFFF, 0, 0}, {}},
        {[](auto* c) { return c->rawChangeCameraMode(1); }, "ChangeCameraMode(1)", 0x90C2, {1}, {}},
        {[](auto* c) { return c->rawChangeCameraMode(0); }, "ChangeCameraMode(0)", 0x90C2, {0}, {}},
        {[](auto* c) { return c->rawSetPropValue(0xD10B, 1, Type::uint8); }, "SetDevicePropValue(RecordingMedia = 0x1)", 0x1016,
         {0xD10B}, hex("01")},
        {[](auto* c) { return c->rawSetPropValue(0x500F, 400, Type::uint16); }, "SetDevicePropValue(ISO = 400)", 0x1016, {0x500F},
         hex("9001")},
        {[](auto* c) { return c->rawSetPropValue(0x5003, 0x12345, Type::uint16); }, "SetDevicePropValue(ImageSize = 0x12345)",
         0x1016, {0x5003}, hex("4523")},
        {[](auto* c) { return c->rawSetPropValue(0x5003, 0x12345, Type::string); }, "SetDevicePropValue(ImageSize = 0x12345)",
         0x1016, {0x5003}, hex("45230100")},
        {[](auto* c) { return c->rawSetPropValue(0x5003, 0x12345, Type::uint32); }, "SetDevicePropValue(ImageSize = 0x12345)",
         0x1016, {0x5003}, hex("45230100")},
        {[](auto* c) { return c->rawSetPropValue(0xD054, 0x12345, Type::int8); }, "SetDevicePropValue(ISOAuto = 0x12345)", 0x1016,
         {0xD054}, hex("45")},
        {[](auto* c) { return c->rawGetPropValue(0x500F, Type::uint16); }, "GetDevicePropValue(ISO)", 0x1015, {0x500F}, {}},
        {[](auto* c) { return c->rawGetPropValue(0xD1A4, Type::uint32); }, "GetDevicePropValue(LiveViewProhibit)", 0x1015, {0xD1A4},
         {}},
        {[](auto* c) { return c->rawDeviceReady(); }, "DeviceReady", 0x90C8, {}, {}},
        {[](auto* c) { return c->rawInitiateCaptureRecInMedia(false, true); }, "InitiateCaptureRecInMedia(noAF, SDRAM)", 0x9207,
         {noAF, 1}, {}},
        {[](auto* c) { return c->rawInitiateCaptureRecInMedia(true, false); }, "InitiateCaptureRecInMedia(AF, card)", 0x9207,
         {withAF, 0}, {}},
        {[](auto* c) { return c->rawInitiateCaptureRecInMedia(true, M::cardAndSDRAM); }, "InitiateCaptureRecInMedia(AF, card + SDRAM)",
         0x9207, {withAF, 2}, {}},
        {[](auto* c) { return c->rawInitiateCaptureRecInMedia1(false); }, "InitiateCaptureRecInMedia(noAF) 1-param", 0x9207, {noAF}, {}},
        {[](auto* c) { return c->rawAfCaptureSDRAM(); }, "AfCaptureSDRAM", 0x90CB, {}, {}},
        {[](auto* c) { return c->rawInitiateCaptureRecInSdram(); }, "InitiateCaptureRecInSdram", 0x90C0, {0xFFFFFFFF}, {}},
        {[](auto* c) { return c->rawInitiateCapture(); }, "InitiateCapture (std)", 0x100E, {0, 0}, {}},
        {[](auto* c) { return c->rawAfDrive(); }, "AfDrive", 0x90C1, {}, {}},
        {[](auto* c) { return c->rawTerminateCapture(); }, "TerminateCapture", 0x920C, {0, 0}, {}},
        {[](auto* c) { return c->rawGetObjectInfo(7); }, "GetObjectInfo", 0x1008, {7}, {}},
        {[](auto* c) { return objectResult(c, 0xFFFF0001); }, "GetObject", 0x1009, {0xFFFF0001}, {}},
        {[](auto* c) { return c->rawDeleteObject(5); }, "DeleteObject", 0x100B, {5, 0}, {}},
        {[](auto* c) { return c->rawDelImageSDRAM(0); }, "DelImageSDRAM(all)", 0x90C3, {0}, {}},
        {[](auto* c) { return c->rawDelImageSDRAM(0xFFFF0001); }, "DelImageSDRAM", 0x90C3, {0xFFFF0001}, {}},
        {[](auto* c) { return propDescResult(c, 0x5007); }, "GetDevicePropDesc(FNumber)", 0x1014, {0x5007}, {}},
        {[](auto* c) { return c->rawStartLiveView(); }, "StartLiveView", 0x9201, {}, {}},
        {[](auto* c) { return c->rawEndLiveView(); }, "EndLiveView", 0x9202, {}, {}},
        {[](auto* c) { return c->rawGetEvent(); }, "GetEvent", 0x90C7, {}, {}},
        {[](auto* c) { return c->rawGetEventEx(); }, "GetEventEx", 0x941C, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The previous round left the transport closed and these members live for the whole test,
        // so each case must open it again and start with an empty record.
        transport->open = true;
        transport->sent.clear();
        // The response parameter 0x11 has no role in the commands; it is there to show that
        // response parameters reach the result unchanged.
        transport->push({0x2001, {0x11}, {}});
        const RawCommandResult result = run(c.command);
        // One entry means the command went out once with nothing sent before or after it. It must
        // stop on failure because the next lines read entry 0.
        ASSERT_EQ(transport->sent.size(), 1u);
        EXPECT_EQ(transport->sent[0].opcode, c.opcode);
        EXPECT_EQ(transport->sent[0].parameters, c.parameters);
        EXPECT_EQ(transport->sent[0].payload, c.payload);
        EXPECT_EQ(result.label, QLatin1String(c.label));
        EXPECT_EQ(result.opcode, c.opcode);
        EXPECT_EQ(result.parameters, c.parameters);
        EXPECT_EQ(result.responseCode, 0x2001);
        EXPECT_EQ(result.responseParameters, QList<quint32>{0x11});
        EXPECT_FALSE(result.failureText);

        // A closed session: nothing goes out, the result says why.
        transport->open = false;
        // Without this the send from the open round would still be on record and the check for an
        // empty list would fail.
        transport->sent.clear();
        // Label and parameters are filled in even though nothing was sent, so the bench can still
        // show which command failed. Response code 0 marks that no response came, and the reason
        // appears both as the bare failure text and after "send failed: " in the response text.
        const RawCommandResult closed = run(c.command);
        EXPECT_TRUE(transport->sent.empty());
        EXPECT_EQ(closed.label, QLatin1String(c.label));
        EXPECT_EQ(closed.parameters, c.parameters);
        EXPECT_EQ(closed.responseCode, 0);
        EXPECT_EQ(closed.dataLength, 0);
        EXPECT_TRUE(closed.responseParameters.isEmpty());
        EXPECT_FALSE(closed.detail);
        EXPECT_EQ(closed.failureText, QStringLiteral("No active PTP session"));
        EXPECT_EQ(closed.responseText(), QStringLiteral("send failed: No active PTP session"));
    }
}

TEST_F(NikonRawCommands, ReplyIsReportedOnceAndPreviewedInTheLog)
{
    // A busy answer is the result: no resend; its data is still decoded.
    transport->push({0x2019, {}, words32(1, 1)});
    const RawCommandResult busy = run([](auto* c) { return c->rawGetStorageIDs(); });
    EXPECT_EQ(transport->sent.size(), 1u);
    EXPECT_EQ(busy.responseCode, 0x2019);
    EXPECT_EQ(busy.dataLength, 8);
    EXPECT_EQ(busy.detail, QStringLiteral("1 entries: 0x00000001"));

    // Drops what the storage command logged, so the comparison below sees the lines of the object
    // command alone.
    log.clear();
    transport->push({0x2001, {}, bytesUpTo(100)});
    // Calls the controller directly because run() hands back just the result, and this test also
    // needs the bytes.
    const auto object = KivoTest::runTask(controller.rawGetObject(0xFFFF0001));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->data, bytesUpTo(100));
    EXPECT_EQ(object->result.dataLength, 100);
    // The log gets at most the first 64 bytes, while the caller receives the whole object: 100
    // bytes arrive, and the preview ends at 3F.
    QString preview = QStringLiteral("GetObject data[0..<64]:");
    for (int i = 0; i < 64; ++i) preview += QString::asprintf(" %02X", i);
    EXPECT_EQ(log.messages(QStringLiteral("nikon.raw")), QStringList{preview});

    log.clear();
    // This command and the failed object read that follows share one check: neither may leave a
    // preview line. The log is cleared first so the earlier preview does not count.
    run([](auto* c) { return c->rawDeviceReady(); });
    transport->pushError(PTPSession::PTPError::osError(QStringLiteral("pipe gone")));
    const auto failed = KivoTest::runTask(controller.rawGetObject(1));
    EXPECT_TRUE(log.messages(QStringLiteral("nikon.raw")).isEmpty());
    ASSERT_TRUE(failed);
    // A transport error still produces a reply, with empty data, the error's own text and response
    // code 0. The caller has to look at the failure text, because empty data alone does not tell
    // an error from an empty object.
    EXPECT_TRUE(failed->data.isEmpty());
    EXPECT_EQ(failed->result.failureText, QStringLiteral("pipe gone"));
    EXPECT_EQ(failed->result.responseCode, 0);
}

TEST_F(NikonRawCommands, PropDescOnlyFromAnOKReplyThatParses)
{
    // The OK and the refused case carry these same bytes, so the response code is the one thing
    // that can make their outcomes differ.
    const QByteArray aperture =
        propDesc(0x5007, Type::uint16, true, PTPValue::fromUInt16(560), {PTPValue::fromUInt16(280), PTPValue::fromUInt16(560)});
    struct Case {
        const char* what;
        PTPTransportReply reply;
        bool hasDesc;
    };
    // A description is handed out when the response is 0x2001 and the data parses; failing either
    // one leaves it empty. The single byte 07 is half a property code, too short to read.
    const Case cases[] = {
        {"OK", {0x2001, {}, aperture}, true},
        {"refused with data", {0x200A, {}, aperture}, false},
        {"OK but unreadable", {0x2001, {}, hex("07")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        transport->push(c.reply);
        const auto reply = KivoTest::runTask(controller.rawGetPropDesc(0x5007));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->result.responseCode, c.reply.code);
        EXPECT_EQ(reply->desc.has_value(), c.hasDesc);
        // The description may be read only when it is expected to exist, since dereferencing an
        // empty optional is undefined.
        if (c.hasDesc) {
            EXPECT_EQ(reply->desc->currentUInt32(), 560u);
        }
        // The detail text follows the data and not the response code: a refused reply that carries
        // a description still has it decoded for display, although no parsed description is
        // returned.
        EXPECT_EQ(reply->result.detail, rawDetail(NikonRawDecode::propDesc(), c.reply.data));
    }
}

TEST_F(NikonRawCommands, BenchReleasesLeaveTheLearnedFlagsAlone)
{
    // The controller learns the operations from this device info, so the two-parameter release
    // 0x9207 has to be among them for the capture at the end to use it. This must come before the
    // bench commands, as it is the first queued reply.
    transport->push({0x2001, {}, deviceInfo({0x1001, 0x9207, 0x90C8}, {0x4002}, QStringLiteral("1"))});
    ASSERT_TRUE(KivoTest::runTask(controller.initializeSession(false)));

    // 0x2006 is PTP's Parameter Not Supported. It is queued twice, one refusal for each bench
    // release below, as raw commands are not resent.
    transport->pushCode(0x2006, 2);
    run([](auto* c) { return c->rawInitiateCaptureRecInMedia(false, NikonRecordingMedia::cardAndSDRAM); });
    run([](auto* c) { return c->rawInitiateCaptureRecInMedia(false, false); });
    // The first refusal answered the card-plus-SDRAM form, the case this flag is about. A bench
    // command must leave it unset, or a trial on the bench would change how later captures are
    // sent.
    EXPECT_FALSE(controller.cardAndSDRAMParamRefused());

    // The engine's next release still sends both parameters and the card-plus-SDRAM form.
    transport->sent.clear();
    // This checks that the capture task ran to its end, not what it returned. The bench releases
    // were cleared from the record just before, so entry 0 is the capture's own first command.
    // Anything sent after it is not examined.
    ASSERT_TRUE(KivoTest::runTask(controller.capture(false, NikonRecordingMedia::cardAndSDRAM)));
    ASSERT_FALSE(transport->sent.empty());
    EXPECT_EQ(transport->sent[0].opcode, 0x9207);
    // 0xFFFFFFFF is the release without autofocus and 2 the card-plus-SDRAM destination. A learned
    // refusal would show here as a missing second parameter or a different destination.
    EXPECT_EQ(transport->sent[0].parameters, (QList<quint32>{0xFFFFFFFF, 2}));
}
