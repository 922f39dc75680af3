// The 0x9209 property-list reader and the 0x9202 vendor information reader, against the
// bytes real Sony bodies sent and against small cases that show each rule.

#include "KivoPTPKit/Sony/Protocol/SonyCameraController.h"
#include "KivoPTPKit/Sony/Protocol/SonyPropDesc.h"
#include "KivoPTPKit/Sony/Protocol/SonyPropertyFormatter.h"
#include "PTPRealData.h"
#include "SonyTestData.h"

#include <gtest/gtest.h>

using namespace KivoPTPKit;
using namespace KivoTest::Sony;

namespace {
QByteArray real(const char* name)
{
    return KivoTest::RealData::dataset(QString::fromLatin1(name));
}
PTPValue u16(quint16 v)
{
    return PTPValue::fromUInt16(v);
}
} // namespace

// A real list is read to its end when kept and skipped entries together make up the declared
// count: 314 + 6 = 320, 34 + 0 = 34, 77 + 1 = 78. A misjudged entry width would throw off every
// later entry and break these sums.
TEST(SonyPropList, RealBodiesParseToTheirEnd)
{
    struct Case {
        const char* file;
        qsizetype kept;
        // Compared element by element, so the order counts; the codes are not sorted.
        QList<quint16> skipped;
        quint16 last;
        quint32 declared;
    };
    const Case cases[] = {
        {"sony-ilce-7sm3-9209.hex", 314, {0xd19f, 0xd254, 0xd04b, 0xd176, 0xd138, 0xd19e}, 0xd278, 320},
        {"sony-ilce-6000-9209.hex", 34, {}, 0xd2c7, 34},
        {"sony-dsc-rx100m7-ptpip-9209.hex", 77, {0xd254}, 0xd278, 78},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray data = real(c.file);
        ASSERT_FALSE(data.isEmpty());
        const auto dump = SonyPropDesc::parseAllDetailed(data);
        EXPECT_EQ(dump.props.size(), c.kept);
        EXPECT_EQ(dump.skippedCodes, c.skipped);
        EXPECT_FALSE(dump.stoppedEarly);
        EXPECT_EQ(dump.lastCode, c.last);
        EXPECT_EQ(dump.declaredCount, c.declared);
    }
}

TEST(SonyPropList, RealValuesChoicesAndLabels)
{
    const auto a7s3 = SonyPropDesc::parseAll(real("sony-ilce-7sm3-9209.hex"));
    // 0x500C: three settable values in the first list, five in the second, which wins.
    EXPECT_EQ(a7s3.value(0x500C).choices.size(), 5);
    EXPECT_EQ(a7s3.value(0x5005).currentUInt32(), 2u);
    // The enable byte is more than a yes or no: 2 is nonzero and still not writable, so a plain
    // test for nonzero would wrongly offer this property for setting.
    EXPECT_EQ(a7s3.value(0x500E).isEnabled, 2);
    EXPECT_FALSE(a7s3.value(0x500E).isWritable());
    const auto iso = a7s3.value(0xD21E).choiceUInt32s();
    ASSERT_TRUE(iso.contains(0x10000028u));
    EXPECT_EQ(SonyPropertyFormatter::label(0xD21E, 0x10000028), QStringLiteral("40 (ext)"));
    ASSERT_TRUE(a7s3.value(0xD20D).choiceUInt32s().contains(0x012C000Au));
    // The upper 16 bits are the numerator and the lower 16 the denominator: 0x012C is 300 and
    // 0x000A is 10, so 300/10 gives 30 seconds.
    EXPECT_EQ(SonyPropertyFormatter::label(0xD20D, 0x012C000A), QStringLiteral("30\""));
    EXPECT_EQ(SonyPropertyFormatter::label(0xD20D, *a7s3.value(0xD20D).currentUInt32()), QStringLiteral("1/250"));
    EXPECT_EQ(a7s3.value(0xD278).current, PTPValue::fromString(QString()));

    // The older layout: one list per enumeration, get/set bytes beyond 0 and 1.
    const auto a6000 = SonyPropDesc::parseAll(real("sony-ilce-6000-9209.hex"));
    EXPECT_EQ(a6000.value(0x5004).current, PTPValue::fromUInt8(3));
    EXPECT_EQ(a6000.value(0x5004).choices.size(), 4);
    EXPECT_EQ(a6000.value(0x5005).choices.size(), 13);
    // F-numbers travel multiplied by 100, so 500 is f/5.0, and the 280 further down is f/2.8.
    EXPECT_EQ(a6000.value(0x5007).currentUInt32(), 500u);
    EXPECT_TRUE(a6000.value(0x5007).choices.isEmpty()); // a range
    // 129 is 0x81: the get/set byte is kept as sent, not reduced to 0 or 1.
    EXPECT_EQ(a6000.value(0xD2C7).getSet, 129);

    const auto rx = SonyPropDesc::parseAll(real("sony-dsc-rx100m7-ptpip-9209.hex"));
    EXPECT_EQ(rx.value(0x5007).currentUInt32(), 280u);
    EXPECT_EQ(rx.value(0x5007).choices.size(), 13);
    EXPECT_TRUE(rx.value(0xD278).current.stringValue()->startsWith(QStringLiteral("http://192.168.122.1:60152/")));
}

TEST(SonyPropList, RealVendorInformation)
{
    struct Case {
        const char* file;
        quint16 version;
        qsizetype codes;
    };
    for (const Case& c : {Case{"sony-ilce-7sm3-9202.hex", 300, 367}, Case{"sony-ilce-5100-9202.hex", 200, 37},
                          Case{"sony-dsc-rx100m7-ptpip-9202.hex", 300, 101}}) {
        SCOPED_TRACE(c.file);
        const auto info = SonyCameraController::parseExtDeviceInfo(real(c.file));
        EXPECT_EQ(info.version, c.version);
        EXPECT_EQ(info.codes.size(), c.codes);
        EXPECT_TRUE(info.codes.contains(0xD2C1));
    }
    // One byte cannot hold the 16-bit version, so the version stays unset instead of being made up
    // from half a number.
    EXPECT_FALSE(SonyCameraController::parseExtDeviceInfo(QByteArray(1, '\x2c')).version);
    // Little-endian 2c 01 is 0x012C, which is 300. A reply that ends right after the version is
    // still valid and gives an empty code list.
    const auto versionOnly = SonyCameraController::parseExtDeviceInfo(QByteArray::fromHex("2c01"));
    EXPECT_EQ(versionOnly.version, 300);
    EXPECT_TRUE(versionOnly.codes.isEmpty());
}

TEST(SonyPropList, Rules)
{
    const QByteArray a = entry(0x5005, u16(2), 1, {u16(2), u16(4)});
    const QByteArray b = entry(0x5007, u16(280));
    // Code 0xD04B, type 0x0008, two flag bytes, then default and current at 8 bytes each, and form
    // 0: 6 + 16 + 1 = 23 bytes to step over before the next entry.
    QByteArray uint64Entry = QByteArray::fromHex("4bd00800" "0101") + QByteArray(16, '\x07') + QByteArray(1, '\0');
    // Type 0x4004 is an array of 16-bit values, so each value brings its own 32-bit count: default
    // {0x1234}, current {0x5678}. Form 2 is followed by two lists of one array each. Both must be
    // walked, or the next entry would be read from the wrong offset.
    QByteArray arrayEntry = QByteArray::fromHex("76d10440" "0101" "010000003412" "010000007856" "02"
                                                "0100" "01000000aaaa" "0100" "01000000cccc");
    // The count claims 4294967295 elements of 8 bytes with no data behind it; it has to be checked
    // against the bytes left before it is used.
    QByteArray hugeArray = QByteArray::fromHex("38d10840" "0101" "ffffffff");
    struct Case {
        const char* name;
        QByteArray data;
        QList<quint16> kept;
        QList<quint16> skipped;
        // Unset when the buffer is too short to be a list at all. Otherwise it only reports what
        // the header says; the entries are read until the data ends.
        std::optional<quint32> declared;
        // True when bytes remain that cannot be read as an entry, not when the count is wrong: 5
        // declared with one whole entry present is no early stop.
        bool stopped;
        // In the cases that stop, this is the last entry read whole, not the one that failed. An
        // unknown type has no known width, so nothing after it can be located.
        std::optional<quint16> last;
    };
    const Case cases[] = {
        {"fewer than 9 bytes", QByteArray(8, '\x01'), {}, {}, std::nullopt, false, std::nullopt},
        {"exactly 9 bytes", list(3, {}) + QByteArray(1, '\0'), {}, {}, 3, true, std::nullopt},
        {"count disagrees, data ends after an entry", list(5, {a}), {0x5005}, {}, 5, false, 0x5005},
        {"entries beyond the count are read", list(1, {a, b}), {0x5005, 0x5007}, {}, 1, false, 0x5007},
        {"undefined type stops", list(2, {a, QByteArray::fromHex("0750000001010000")}), {0x5005}, {}, 2, true, 0x5005},
        {"type outside the table stops", list(2, {a, QByteArray::fromHex("07503412")}), {0x5005}, {}, 2, true, 0x5005},
        {"uint64 walked over", list(3, {a, uint64Entry, b}), {0x5005, 0x5007}, {0xD04B}, 3, false, 0x5007},
        {"array with two lists walked over", list(3, {a, arrayEntry, b}), {0x5005, 0x5007}, {0xD176}, 3, false, 0x5007},
        {"array count that cannot fit", list(2, {a, hugeArray}), {0x5005}, {}, 2, true, 0x5005},
        {"entry cut short", list(2, {a, b.left(b.size() - 1)}), {0x5005}, {}, 2, true, 0x5005},
        {"range form", list(1, {rangeEntry(0xD215, 0x8000, 0, 0xFFFF, 1)}), {0xD215}, {}, 1, false, 0xD215},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dump = SonyPropDesc::parseAllDetailed(c.data);
        EXPECT_EQ(dump.props.keys(), c.kept);
        EXPECT_EQ(dump.skippedCodes, c.skipped);
        EXPECT_EQ(dump.declaredCount, c.declared);
        EXPECT_EQ(dump.stoppedEarly, c.stopped);
        EXPECT_EQ(dump.lastCode, c.last);
    }
}

TEST(SonyPropList, ChoicesAndDerivedValues)
{
    const auto props = SonyPropDesc::parseAll(list(
        6, {
               // Second list (count below 0x200) wins.
               entry(0x500C, u16(3), 1, {u16(1), u16(3), u16(4)}, QList<PTPValue>{u16(1), u16(2), u16(3), u16(4), u16(5)}),
               // One list directly followed by the next entry's code: the list stays.
               entry(0x5004, PTPValue::fromUInt8(3), 1, {PTPValue::fromUInt8(2), PTPValue::fromUInt8(3)}),
               entry(0xD25A, PTPValue::fromInt8(-1), 2),
               entry(0xD21F, PTPValue::fromInt16(0), 1,
                     {PTPValue::fromInt16(-1), PTPValue::fromInt16(0), PTPValue::fromInt16(1)}),
               entry(0xD07B, PTPValue::fromString(QStringLiteral("FE 24mm")), 1),
               // Listed twice: the later entry holds.
               entry(0x500C, u16(4), 1, {u16(4)}),
           }));
    EXPECT_EQ(props.value(0x500C).current, u16(4));
    EXPECT_EQ(props.value(0x5004).choiceUInt32s(), (QList<quint32>{2, 3}));
    // A negative value has no unsigned reading, so the result is empty and not 0xFFFFFFFF.
    EXPECT_EQ(props.value(0xD25A).currentUInt32(), std::nullopt);
    EXPECT_FALSE(props.value(0xD25A).isWritable());
    // The -1 is dropped, leaving two of three choices. Positions in this list therefore need not
    // match positions in choices.
    EXPECT_EQ(props.value(0xD21F).choiceUInt32s(), (QList<quint32>{0, 1}));
    EXPECT_EQ(props.value(0xD07B).currentUInt32(), std::nullopt);
    EXPECT_TRUE(props.value(0xD07B).choiceUInt32s().isEmpty());

    // Above, the later 0x500C entry replaces the one with two lists, so that entry is parsed again
    // alone, where its five choices can be seen.
    const auto second = SonyPropDesc::parseAll(
        list(1, {entry(0x500C, u16(3), 1, {u16(1), u16(3), u16(4)}, QList<PTPValue>{u16(1), u16(2), u16(3), u16(4), u16(5)})}));
    EXPECT_EQ(second.value(0x500C).choiceUInt32s(), (QList<quint32>{1, 2, 3, 4, 5}));
    // A second list cut short leaves the first as the choices; the entry is kept.
    const QByteArray cut = entry(0x500C, u16(3), 1, {u16(1), u16(3)}, QList<PTPValue>{u16(1), u16(2), u16(3)});
    // Dropping two bytes removes the last 16-bit value of the second list. The two values still
    // whole, 1 and 2, are not used as a partial list.
    const auto dump = SonyPropDesc::parseAllDetailed(list(1, {cut.left(cut.size() - 2)}));
    EXPECT_EQ(dump.props.value(0x500C).choiceUInt32s(), (QList<quint32>{1, 3}));
}

TEST(SonyPropList, KeepsRawBytesOfRequestedCodes)
{
    // The second list is given but empty. The raw bytes are compared whole, so an entry ended one
    // byte too early or too late fails.
    const QByteArray slot = entry(0xD248, PTPValue::fromUInt8(0), 1, {PTPValue::fromUInt8(0)}, QList<PTPValue>{});
    const QByteArray shots = entry(0xD249, PTPValue::fromUInt32(116), 1);
    // Three entries, three requested codes, two matches: 0xD256 is requested but not listed,
    // 0x5007 is listed but not requested, and neither may get a raw entry.
    const auto dump = SonyPropDesc::parseAllDetailed(list(3, {entry(0x5007, u16(280)), slot, shots}), {0xD248, 0xD249, 0xD256});
    EXPECT_EQ(dump.raw.value(0xD248), slot);
    EXPECT_EQ(dump.raw.value(0xD249), shots);
    EXPECT_FALSE(dump.raw.contains(0xD256));
    EXPECT_FALSE(dump.raw.contains(0x5007));
}
