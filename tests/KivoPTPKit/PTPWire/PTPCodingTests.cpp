// PTPDecoder, PTPEncoder, PTPValue, PTPDataType and DevicePropDesc.

#include "PTPWire/DevicePropDesc.h"
#include "PTPWire/PTPDecoder.h"
#include "PTPWire/PTPEncoder.h"

#include <gtest/gtest.h>

using namespace KivoPTPKit;

namespace {
// Takes ints so that values such as 0xFF can stand in a braced list, where they would be a
// narrowing error for a signed char.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values) out.append(char(v));
    return out;
}
} // namespace

TEST(PTPDecoder, FixedWidthReadsAreLittleEndianAndLeaveOffsetOnFailure)
{
    PTPDecoder d(bytes({0x34, 0x12, 0xFF}));
    EXPECT_EQ(d.offset(), 0);
    // Three bytes cannot hold a UInt32. The failed read must consume nothing, so that the next one
    // still starts at offset 0 and reads 34 12 as 0x1234.
    EXPECT_FALSE(d.readUInt32());
    EXPECT_EQ(d.offset(), 0);
    EXPECT_EQ(d.readUInt16(), 0x1234);
    // One byte, 0xFF, is left: too little for 16 bits, but -1 as a signed 8-bit value.
    EXPECT_FALSE(d.readInt16());
    EXPECT_EQ(d.offset(), 2);
    EXPECT_EQ(d.readInt8(), -1);
    EXPECT_TRUE(d.isAtEnd());
    EXPECT_FALSE(d.readUInt8());

    PTPDecoder w(bytes({0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(w.readUInt32(), 0x12345678u);
    // FE FF FF FF is 0xFFFFFFFE in little-endian order, which is -2 in two's complement.
    EXPECT_EQ(w.readInt32(), -2);
}

TEST(PTPDecoder, SkipRemainingAndReadBytes)
{
    PTPDecoder d(QByteArray(10, 'x'));
    // A negative skip is ignored rather than moving the offset back before the data.
    d.skip(-5);
    EXPECT_EQ(d.offset(), 0);
    // Zero is a valid length and gives an empty array, while a negative length, or 11 with 10
    // bytes left, gives no value at all.
    EXPECT_EQ(d.readBytes(0), QByteArray());
    EXPECT_FALSE(d.readBytes(-1));
    EXPECT_FALSE(d.readBytes(11));
    EXPECT_EQ(d.readBytes(3), QByteArray("xxx"));
    // Three bytes are consumed by now; a skip past the end stops at offset 10 instead of failing.
    d.skip(1000);
    EXPECT_EQ(d.offset(), 10);
    EXPECT_TRUE(d.isAtEnd());
    EXPECT_EQ(d.remaining(), 0);
}

TEST(PTPDecoder, Strings)
{
    // The offset is checked even where no text results, because it decides where the next field is
    // read.
    struct Case {
        const char* name;
        QByteArray data;
        std::optional<QString> text;
        qsizetype offsetAfter;
    };
    // The first byte counts UTF-16 units including the closing NUL, so "AB" has count 3 and takes
    // 1 + 3 * 2 = 7 bytes. Count 5 needs ten more bytes and finds eight: the read fails, yet the
    // count byte stays consumed and the offset is 1, unlike a failed fixed-width read, which
    // leaves the offset alone.
    const Case cases[] = {
        {"empty field", bytes({0x00}), QString(), 1},
        {"no byte", QByteArray(), std::nullopt, 0},
        {"AB", bytes({3, 'A', 0, 'B', 0, 0, 0}), QStringLiteral("AB"), 7},
        {"count 5, four units", bytes({5, 'A', 0, 'B', 0, 'C', 0, 'D', 0}), std::nullopt, 1},
        // The field keeps all its units although the text stops at the first NUL.
        {"early NUL", bytes({6, 'A', 0, 'B', 0, 0, 0, 'Z', 0, 'Z', 0, 'Z', 0, 0x7F}), QStringLiteral("AB"), 13},
        {"no NUL at all", bytes({2, 'H', 0, 'i', 0}), QStringLiteral("Hi"), 5},
        {"surrogate pair", bytes({3, 0x3D, 0xD8, 0x38, 0xDE, 0, 0}), QString::fromUtf8("\xF0\x9F\x98\xB8"), 7},
    };
    for (const auto& c : cases) {
        PTPDecoder d(c.data);
        EXPECT_EQ(d.readString(), c.text) << c.name;
        EXPECT_EQ(d.offset(), c.offsetAfter) << c.name;
    }
    PTPDecoder next(bytes({6, 'A', 0, 'B', 0, 0, 0, 'Z', 0, 'Z', 0, 'Z', 0, 0x7F}));
    next.readString();
    // Had the string read stopped at its NUL, the offset would be 7 and this would return 'Z'
    // instead of the byte after the field.
    EXPECT_EQ(next.readUInt8(), 0x7F);
}

TEST(PTPEncoder, WritersAndStringForm)
{
    PTPEncoder e;
    EXPECT_TRUE(e.data().isEmpty());
    // An empty string is the single count byte 0, not a count of 1 followed by a NUL.
    e.writeString(QString());
    EXPECT_EQ(e.data(), bytes({0}));

    PTPEncoder ab;
    ab.writeString(QStringLiteral("AB"));
    EXPECT_EQ(ab.data(), bytes({0x03, 0x41, 0x00, 0x42, 0x00, 0x00, 0x00}));

    PTPEncoder n;
    n.writeUInt8(0xAB);
    n.writeInt8(-1);
    n.writeUInt16(0x1234);
    n.writeInt16(-2);
    n.writeUInt32(0x01020304);
    n.writeInt32(-3);
    // Raw data goes out without any length in front, so the reader has to know its size.
    n.writeData(bytes({9, 9}));
    EXPECT_EQ(n.data(), bytes({0xAB, 0xFF, 0x34, 0x12, 0xFE, 0xFF, 4, 3, 2, 1, 0xFD, 0xFF, 0xFF, 0xFF, 9, 9}));

    PTPEncoder v;
    // Values are written without a type tag, so the bytes can only be read back by someone who
    // knows the types. Here they split as 7 0, then FF, then 1 0 0 0, then the string 2 'A' 0 0 0.
    v.writeValue(PTPValue::fromUInt16(7));
    v.writeValue(PTPValue::fromInt8(-1));
    v.writeValue(PTPValue::fromUInt32(1));
    v.writeValue(PTPValue::fromString(QStringLiteral("A")));
    EXPECT_EQ(v.data(), bytes({7, 0, 0xFF, 1, 0, 0, 0, 2, 'A', 0, 0, 0}));
}

TEST(PTPEncoder, OverlongStringIsCutWithoutSplittingASurrogatePair)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\xB8"); // two UTF-16 units
    struct Case {
        QString text;
        qsizetype units;
    };
    // The count is one byte and includes the NUL, so at most 255 - 1 = 254 units of text fit. With
    // 252 letters and two pairs, the first pair fills units 253 and 254 and stays whole, and the
    // second is dropped.
    const Case cases[] = {
        {QString(254, QLatin1Char('a')), 254},
        {QString(300, QLatin1Char('a')), 254},
        // 253 letters then a pair: unit 254 is the high half, so the pair goes whole.
        {QString(253, QLatin1Char('a')) + emoji, 253},
        {QString(252, QLatin1Char('a')) + emoji + emoji, 254},
    };
    for (const auto& c : cases) {
        PTPEncoder e;
        e.writeString(c.text);
        PTPDecoder d(e.data());
        // The cast matters where char is signed: a count of 255 would otherwise compare as -1.
        ASSERT_EQ(quint8(e.data().at(0)), c.units + 1);
        const auto back = d.readString();
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.text.left(c.units));
        EXPECT_TRUE(d.isAtEnd());
    }
}

TEST(PTPDecoder, RoundTripsEveryValueKind)
{
    // 200, 65000 and 4000000000 lie above the signed range of their widths, so a reader that mixed
    // up signed and unsigned types would return a different value.
    const QList<std::pair<PTPDataType, PTPValue>> values = {
        {PTPDataType::uint8, PTPValue::fromUInt8(200)},     {PTPDataType::int8, PTPValue::fromInt8(-100)},
        {PTPDataType::uint16, PTPValue::fromUInt16(65000)}, {PTPDataType::int16, PTPValue::fromInt16(-30000)},
        {PTPDataType::uint32, PTPValue::fromUInt32(4000000000u)},
        {PTPDataType::int32, PTPValue::fromInt32(-2000000000)},
        {PTPDataType::string, PTPValue::fromString(QStringLiteral("Kivo"))},
    };
    PTPEncoder e;
    for (const auto& [type, value] : values) e.writeValue(value);
    PTPDecoder d(e.data());
    for (const auto& [type, value] : values) EXPECT_EQ(d.readValue(type), value);
    EXPECT_TRUE(d.isAtEnd());

    // Sixteen bytes would be enough for even the 128-bit type, so these reads fail because of the
    // type and not for lack of data, and they consume nothing.
    PTPDecoder wide(QByteArray(16, '\1'));
    for (auto type : {PTPDataType::uint64, PTPDataType::int64, PTPDataType::uint128, PTPDataType::undefined,
                      PTPDataType::arrayUInt16})
        EXPECT_FALSE(wide.readValue(type));
    EXPECT_EQ(wide.offset(), 0);
}

TEST(PTPDecoder, Arrays)
{
    PTPEncoder e;
    // An array is a UInt32 count followed by the elements with nothing between them.
    e.writeUInt32(3);
    for (quint16 v : {1, 2, 3}) e.writeUInt16(v);
    PTPDecoder d(e.data());
    const auto values = d.readArray(PTPDataType::uint16);
    ASSERT_TRUE(values);
    EXPECT_EQ(*values, (QList<PTPValue>{PTPValue::fromUInt16(1), PTPValue::fromUInt16(2), PTPValue::fromUInt16(3)}));
    PTPDecoder typed(e.data());
    EXPECT_EQ(typed.readUInt16Array(), (QList<quint16>{1, 2, 3}));
    EXPECT_TRUE(typed.isAtEnd());

    // With a count of 0 no element is read, so even an element type that readValue refuses gives
    // an empty list. The next line has one such element with all its 8 bytes present and fails.
    EXPECT_EQ(PTPDecoder(bytes({0, 0, 0, 0})).readArray(PTPDataType::uint64), QList<PTPValue>());
    EXPECT_FALSE(PTPDecoder(bytes({1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8})).readArray(PTPDataType::uint64));
    // The remaining four bytes could pass for an empty inner array, but arrays of arrays are
    // refused.
    EXPECT_FALSE(PTPDecoder(bytes({1, 0, 0, 0, 0, 0, 0, 0})).readArray(PTPDataType::arrayUInt8));
    EXPECT_FALSE(PTPDecoder(bytes({0, 0, 0})).readArray(PTPDataType::uint8));
    // A count that the buffer cannot hold fails without allocating for it.
    EXPECT_FALSE(PTPDecoder(bytes({0xFF, 0xFF, 0xFF, 0xFF, 1, 2})).readArray(PTPDataType::uint8));
    EXPECT_FALSE(PTPDecoder(bytes({0xFF, 0xFF, 0xFF, 0xFF, 1, 2})).readUInt32Array());
    // The second element has three of its four bytes; the whole array fails rather than returning
    // the first element alone.
    EXPECT_FALSE(PTPDecoder(bytes({2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0})).readUInt32Array());
    // String elements vary in size and may be as short as one byte: 1 'A' 0 is a string without a
    // NUL, and the last 0 is an empty one. Without that byte, as in the check below, the second
    // element is missing and the array fails.
    EXPECT_EQ(PTPDecoder(bytes({2, 0, 0, 0, 1, 'A', 0, 0})).readArray(PTPDataType::string),
              (QList<PTPValue>{PTPValue::fromString(QStringLiteral("A")), PTPValue::fromString(QString())}));
    EXPECT_FALSE(PTPDecoder(bytes({2, 0, 0, 0, 1, 'A', 0})).readArray(PTPDataType::string));
}

TEST(PTPValue, EqualityTextAndUnsignedView)
{
    // The type is part of a value's identity, so the same number in two widths is not equal.
    EXPECT_NE(PTPValue::fromUInt16(5), PTPValue::fromUInt32(5));
    EXPECT_EQ(PTPDecoder(bytes({5, 0})).readValue(PTPDataType::uint16), PTPValue::fromUInt16(5));
    // Unequal values are allowed to share a hash; this checks that the type takes part in it.
    EXPECT_NE(qHash(PTPValue::fromUInt16(5)), qHash(PTPValue::fromUInt32(5)));
    const auto decoded = PTPDecoder(bytes({2, 'x', 0, 0, 0})).readValue(PTPDataType::string);
    ASSERT_TRUE(decoded);
    // Equal values must hash alike however they were made, or a lookup in a QSet or QHash would
    // miss decoded ones.
    EXPECT_EQ(qHash(*decoded), qHash(PTPValue::fromString(QStringLiteral("x"))));

    EXPECT_EQ(PTPValue::fromInt16(-1).description(), QStringLiteral("-1"));
    EXPECT_EQ(PTPValue::fromUInt32(4000000000u).description(), QStringLiteral("4000000000"));
    EXPECT_EQ(PTPValue::fromString(QStringLiteral("f/2.8")).description(), QStringLiteral("f/2.8"));

    // The unsigned view exists for non-negative numbers of any width, signed types included. A
    // negative number or a string, even "1", gives no value, which callers must tell apart from a
    // real 0.
    EXPECT_FALSE(PTPValue::fromInt16(-1).asUInt32());
    EXPECT_EQ(PTPValue::fromInt8(127).asUInt32(), 127u);
    EXPECT_EQ(PTPValue::fromInt32(0).asUInt32(), 0u);
    EXPECT_EQ(PTPValue::fromUInt8(255).asUInt32(), 255u);
    EXPECT_FALSE(PTPValue::fromString(QStringLiteral("1")).asUInt32());
}

TEST(PTPDataType, RawValuesAndWidths)
{
    // Raw values without an enumerator are refused. 0x4000 has the array bit but no element type,
    // whereas 0x4006 is that bit plus 0x0006, the code of uint32.
    EXPECT_FALSE(ptpDataTypeFromRawValue(0x000B));
    EXPECT_FALSE(ptpDataTypeFromRawValue(0x4000));
    EXPECT_FALSE(ptpDataTypeFromRawValue(0x4009));
    EXPECT_EQ(ptpDataTypeFromRawValue(0xFFFF), PTPDataType::string);
    EXPECT_EQ(ptpDataTypeFromRawValue(0x4006), PTPDataType::arrayUInt32);
    EXPECT_EQ(ptpDataTypeFromRawValue(0x0000), PTPDataType::undefined);
    EXPECT_EQ(byteWidth(PTPDataType::uint128), 16);
    EXPECT_EQ(byteWidth(PTPDataType::int16), 2);
    // Strings and arrays have no fixed width, so the result is empty rather than 0.
    EXPECT_FALSE(byteWidth(PTPDataType::string));
    EXPECT_FALSE(byteWidth(PTPDataType::arrayInt8));
}

namespace {
// A DevicePropDesc dataset head: code, type, GetSet, default, current (values as raw bytes).
QByteArray propHead(quint16 code, quint16 type, quint8 getSet, const QByteArray& values)
{
    PTPEncoder e;
    e.writeUInt16(code);
    e.writeUInt16(type);
    e.writeUInt8(getSet);
    // Appended unchecked, so callers can also pass the FormFlag and the form, or cut the bytes
    // short to build a broken dataset.
    e.writeData(values);
    return e.takeData();
}
} // namespace

TEST(DevicePropDesc, Forms)
{
    // Range form, read-write, uint16.
    auto range = propHead(0x5007, 0x0004, 1, bytes({0x18, 0x01, 0x2C, 0x01, 1, 0x64, 0, 0x20, 0x03, 0x0A, 0, 0xEE}));
    // After the head come 0x0118 = 280 as default, 0x012C = 300 as current value, FormFlag 1, then
    // 100, 0x0320 = 800 and step 10. The trailing 0xEE belongs to no field and must not make the
    // parse fail.
    auto r = DevicePropDesc::parse(range);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->propertyCode, 0x5007);
    EXPECT_EQ(r->dataType, PTPDataType::uint16);
    EXPECT_TRUE(r->isWritable);
    EXPECT_EQ(r->factoryDefault, PTPValue::fromUInt16(280));
    EXPECT_EQ(r->currentValue, PTPValue::fromUInt16(300));
    EXPECT_EQ(r->form, DevicePropDesc::Form(DevicePropDesc::Range{PTPValue::fromUInt16(100), PTPValue::fromUInt16(800),
                                                                  PTPValue::fromUInt16(10)}));
    // A range has no list of values; that differs from an enumeration with no entries, which gives
    // an empty list further down.
    EXPECT_FALSE(r->allowedValues());

    // Enumeration of strings, GetSet 2 reads as read-only, duplicates kept.
    PTPEncoder strings;
    // Default and current value differ, so swapping the two fields would show.
    strings.writeString(QStringLiteral("a"));
    strings.writeString(QStringLiteral("b"));
    strings.writeUInt8(2);
    strings.writeUInt16(3);
    for (auto s : {"a", "b", "a"}) strings.writeString(QString::fromLatin1(s));
    auto e = DevicePropDesc::parse(propHead(0xD001, 0xFFFF, 2, strings.data()));
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->isWritable);
    EXPECT_EQ(e->currentValue, PTPValue::fromString(QStringLiteral("b")));
    EXPECT_EQ(e->allowedValues(), (QList<PTPValue>{PTPValue::fromString(QStringLiteral("a")),
                                                   PTPValue::fromString(QStringLiteral("b")),
                                                   PTPValue::fromString(QStringLiteral("a"))}));

    // Default 1, current 2, FormFlag 2, then a 16-bit count of 0: a valid enumeration that allows
    // nothing.
    auto emptyEnum = DevicePropDesc::parse(propHead(0x5005, 0x0002, 1, bytes({1, 2, 2, 0, 0})));
    ASSERT_TRUE(emptyEnum);
    EXPECT_EQ(emptyEnum->allowedValues(), QList<PTPValue>());

    // Flags other than 1 and 2 mean no form, and the 0xAA behind them is left unread instead of
    // failing the parse.
    for (int flag : {0, 3, 0xFF}) {
        auto none = DevicePropDesc::parse(propHead(0x5005, 0x0002, 1, bytes({1, 2, flag, 0xAA})));
        ASSERT_TRUE(none) << flag;
        EXPECT_EQ(none->form, DevicePropDesc::Form(DevicePropDesc::None{}));
    }
}

TEST(DevicePropDesc, MissingOrUnreadableFieldsGiveNothing)
{
    // The first case has 17 bytes, just enough for two 64-bit values and a FormFlag, so it is the
    // type that makes it fail. The others lack a known type or part of a field, and a partial
    // descriptor is never returned for them.
    const QByteArray cases[] = {
        propHead(0x5005, 0x0007, 1, QByteArray(17, '\0')),        // 64-bit type
        propHead(0x5005, 0x000B, 1, QByteArray(8, '\0')),         // unknown type code
        propHead(0x5005, 0x0002, 1, bytes({1, 2})),               // no FormFlag
        propHead(0x5005, 0x0002, 1, bytes({1, 2, 1, 0, 5})),      // range without step
        propHead(0x5005, 0x0002, 1, bytes({1, 2, 2, 3, 0, 1, 2})), // enumeration short by one
        propHead(0x5005, 0x0004, 1, bytes({1, 0, 2, 0, 2, 0xFF, 0xFF})), // count beyond the buffer
        bytes({0x05, 0x50, 0x02}),
        QByteArray(),
    };
    for (const auto& data : cases) EXPECT_FALSE(DevicePropDesc::parse(data)) << data.toHex().constData();
}
