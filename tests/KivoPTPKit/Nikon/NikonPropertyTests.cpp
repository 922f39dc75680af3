/*
 * Checks that Nikon property descriptions are parsed from bytes and that raw property values
 * convert to display labels and back. The description test builds replies with an encoder, cuts
 * some of them short, and compares the whole parsed structure or its absence. The label tests use
 * tables keyed by property code, raw value and the choices on offer, because image quality labels
 * depend on that list. A final test sends values through label and raw in turn to show which ones
 * survive the round trip.
 */
#include "KivoPTPKit/Nikon/Protocol/NikonPropDesc.h"
#include "KivoPTPKit/Nikon/Protocol/NikonPropertyFormatter.h"
#include "KivoPTPKit/Nikon/Protocol/NikonValueTables.h"
#include "PTPWire/PTPEncoder.h"

#include <gtest/gtest.h>

using namespace KivoPTPKit;

namespace {

// A description head: code, data type, GetSet.
PTPEncoder descHead(quint16 code, quint16 type, quint8 getSet)
{
    // The encoder is returned still open, so a case can append values or take the bytes as they
    // are for a reply that stops after GetSet.
    PTPEncoder e;
    e.writeUInt16(code);
    e.writeUInt16(type);
    e.writeUInt8(getSet);
    return e;
}

QByteArray cut(const QByteArray& data, qsizetype bytes) { return data.left(data.size() - bytes); }

// These lists stand for what a camera offers, and they change how an image quality index reads: 3
// is RAW with five choices but TIFF with none given.
const QList<quint32> fiveChoices{0, 1, 2, 3, 4};
const QList<quint32> fourteenChoices{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

} // namespace

TEST(NikonPropDesc, Readings)
{
    // uint16 enumeration 280, 560, 800 with current 560, writable.
    PTPEncoder apertures = descHead(0x5007, 0x0004, 1);
    // The default value comes before the current one. Both are 560 here, so this reply cannot show
    // which of the two is read; the int16 one below can, with default 0 and current -1.
    for (quint16 v : {560, 560}) apertures.writeUInt16(v);
    apertures.writeUInt8(2);
    apertures.writeUInt16(3);
    for (quint16 v : {280, 560, 800}) apertures.writeUInt16(v);
    apertures.writeUInt8(0xAB); // ignored trailing byte
    // int16 enumeration -1, 0, 5 with GetSet 2 (read-only).
    PTPEncoder bias = descHead(0x5010, 0x0003, 2);
    for (qint16 v : {0, -1}) bias.writeInt16(v);
    bias.writeUInt8(2);
    bias.writeUInt16(3);
    for (qint16 v : {-1, 0, 5}) bias.writeInt16(v);
    // Range form.
    PTPEncoder range = descHead(0x5001, 0x0002, 0);
    for (quint8 v : {100, 80, 0, 100, 1}) range.writeUInt8(v);
    // String list (ImageSize): default, current, then the choices.
    PTPEncoder stringList = descHead(0x5003, 0xFFFF, 1);
    stringList.writeString(QStringLiteral("6048x4024"));
    stringList.writeString(QStringLiteral("3024x2016"));
    stringList.writeUInt8(2);
    stringList.writeUInt16(2);
    stringList.writeString(QStringLiteral("6048x4024"));
    stringList.writeString(QStringLiteral("3024x2016"));
    // An array type: no values whatever follows.
    PTPEncoder array = descHead(0xD001, 0x4002, 1);
    for (int i = 0; i < 4; ++i) array.writeUInt32(0x02000101);

    struct Case {
        const char* what;
        QByteArray data;
        std::optional<NikonPropDesc> desc;
    };
    const auto u16 = PTPValue::fromUInt16;
    // Cutting four bytes from the enumeration removes the trailing byte, the 800 and half of the
    // 560, so just 280 remains as a choice. A reply that ends in or before the current value still
    // parses, with no value and no choices. One that ends before GetSet is complete, or names an
    // unknown data type, gives nothing at all.
    const Case cases[] = {
        {"enumeration", apertures.data(), NikonPropDesc{0x5007, PTPDataType::uint16, true, u16(560), {u16(280), u16(560), u16(800)}}},
        {"cut inside the enumeration's second value", cut(apertures.data(), 4),
         NikonPropDesc{0x5007, PTPDataType::uint16, true, u16(560), {u16(280)}}},
        {"ends after GetSet", descHead(0x5007, 0x0004, 1).data(), NikonPropDesc{0x5007, PTPDataType::uint16, true, std::nullopt, {}}},
        {"ends inside the current value", descHead(0x5007, 0x0004, 1).data() + QByteArray("\x30\x02\x30", 3),
         NikonPropDesc{0x5007, PTPDataType::uint16, true, std::nullopt, {}}},
        {"GetSet 2 is read-only", bias.data(),
         NikonPropDesc{0x5010, PTPDataType::int16, false, PTPValue::fromInt16(-1),
                       {PTPValue::fromInt16(-1), PTPValue::fromInt16(0), PTPValue::fromInt16(5)}}},
        {"range form has no choices", range.data(), NikonPropDesc{0x5001, PTPDataType::uint8, false, PTPValue::fromUInt8(80), {}}},
        {"string list", stringList.data(),
         NikonPropDesc{0x5003, PTPDataType::string, true, PTPValue::fromString(QStringLiteral("3024x2016")),
                       {PTPValue::fromString(QStringLiteral("6048x4024")), PTPValue::fromString(QStringLiteral("3024x2016"))}}},
        {"array type", array.data(), NikonPropDesc{0xD001, PTPDataType::arrayUInt8, true, std::nullopt, {}}},
        {"unknown data type 0x0011", descHead(0x5007, 0x0011, 1).data(), std::nullopt},
        {"no GetSet", cut(descHead(0x5007, 0x0004, 1).data(), 1), std::nullopt},
        {"no data type", QByteArray("\x07\x50\x04", 3), std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(NikonPropDesc::parse(c.data), c.desc) << c.what;

    const auto biasDesc = *NikonPropDesc::parse(bias.data());
    // Negative choices are left out, so this list can be shorter than the parsed choices and its
    // positions need not match theirs.
    EXPECT_EQ(biasDesc.choiceUInt32s(), (QList<quint32>{0, 5}));
    EXPECT_EQ(biasDesc.currentUInt32(), std::nullopt); // -1
    EXPECT_EQ(NikonPropDesc::parse(apertures.data())->currentUInt32(), 560u);
    // String values have no numeric reading: the current value comes back absent and the choice
    // list empty, although the description itself parsed.
    EXPECT_EQ(NikonPropDesc::parse(stringList.data())->currentUInt32(), std::nullopt);
    EXPECT_TRUE(NikonPropDesc::parse(stringList.data())->choiceUInt32s().isEmpty());
}

TEST(NikonValueTables, LabelsOfWireValues)
{
    struct Case {
        quint16 code;
        quint32 raw;
        QList<quint32> choices;
        const char* label;
    };
    // Aperture is in hundredths, so 560 is f/5.6. Shutter time is in units of 1/10000 s: 25000 is
    // 2.5s, and below one second the label is 1 over the rounded quotient, so 40 gives 10000 / 40
    // = 250. A raw 6250 gives 1.6, which rounds to 1/2, the same label as 5000. Values with no
    // table entry fall back to a numbered or hex label.
    const Case cases[] = {
        {0x5007, 100, {}, "f/1"},         {0x5007, 140, {}, "f/1.4"},       {0x5007, 0, {}, "f/0"},
        {0x5007, 560, {}, "f/5.6"},       {0x5007, 800, {}, "f/8"},         {0x5007, 1250, {}, "f/12.5"},
        {0x500D, 0, {}, "—"},             {0x500D, 0xFFFFFFFF, {}, "Bulb"}, {0x500D, 0xFFFFFFFD, {}, "Time"},
        {0x500D, 10000, {}, "1s"},        {0x500D, 13000, {}, "1.3s"},      {0x500D, 25000, {}, "2.5s"},
        {0x500D, 300000, {}, "30s"},      {0x500D, 40, {}, "1/250"},        {0x500D, 3, {}, "1/3333"},
        // Below one second labels are not unique.
        {0x500D, 5000, {}, "1/2"},        {0x500D, 6250, {}, "1/2"},        {0x500D, 3333, {}, "1/3"},
        {0x500D, 4000, {}, "1/3"},        {0x500D, 7692, {}, "1/1"},
        {0x500F, 6400, {}, "6400"},
        {0x5005, 0x8015, {}, "Flash (Nikon)"}, {0x5005, 4, {}, "Daylight"}, {0x5005, 0x8017, {}, "WB 0x8017"},
        {0x5004, 3, fiveChoices, "RAW"},  {0x5004, 3, {}, "TIFF"},          {0x5004, 1, fourteenChoices, "JPEG Basic★"},
        {0x5004, 9, {0, 1, 2}, "Quality 9"}, {0x5004, 3, {0, 1, 2, 3, 4, 4}, "RAW"}, {0x5004, 3, {0, 1, 2, 3}, "TIFF"},
        {0x5010, 0xFFFD, {}, "0xFFFD"},   {0xD10B, 0xABC, {}, "0xABC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NikonPropertyFormatter::label(c.code, c.raw, c.choices), QString::fromUtf8(c.label))
            << std::hex << c.code << " " << std::dec << c.raw;
}

TEST(NikonValueTables, WireValuesOfLabels)
{
    struct Case {
        quint16 code;
        const char* label;
        QList<quint32> choices;
        std::optional<quint32> raw;
    };
    // Reading back rounds to the nearest unit: f/0.005 is 0.5 hundredths and becomes 1, while
    // 1/20001 is just under 0.5 units and becomes 0. f/42949672.96 would be 4294967296, one more
    // than 32 bits hold, so it is refused. Table labels match in any letter case, but the "Quality
    // " prefix must match exactly. "Quality 12" reads back as a number; "WB 0x8017" does not.
    const Case cases[] = {
        {0x5007, "f/2.8", {}, 280u},      {0x5007, "5.6", {}, 560u},        {0x5007, "f/5.6", {}, 560u},
        {0x5007, "f/x", {}, std::nullopt}, {0x5007, "f/-2", {}, std::nullopt}, {0x5007, "f/ 5.6", {}, std::nullopt},
        {0x5007, "f/1e3", {}, std::nullopt}, {0x5007, "f/0.005", {}, 1u},  {0x5007, "f/42949672.96", {}, std::nullopt},
        {0x500D, "bulb", {}, 0xFFFFFFFFu}, {0x500D, "TIME", {}, 0xFFFFFFFDu}, {0x500D, "1/250", {}, 40u},
        {0x500D, "1/3", {}, 3333u},       {0x500D, "1/2", {}, 5000u},       {0x500D, "30s", {}, 300000u},
        {0x500D, "2.5s", {}, 25000u},     {0x500D, "1/0", {}, std::nullopt}, {0x500D, "1/2s", {}, std::nullopt},
        {0x500D, "—", {}, std::nullopt},  {0x500D, "-1s", {}, std::nullopt}, {0x500D, "1/20001", {}, 0u},
        {0x500F, "+200", {}, 200u},       {0x500F, "4294967295", {}, 4294967295u},
        {0x500F, "4294967296", {}, std::nullopt}, {0x500F, "ISO 100", {}, std::nullopt}, {0x500F, "", {}, std::nullopt},
        {0x5005, "daylight", {}, 4u},     {0x5005, "Natural light auto", {}, 0x8016u}, {0x5005, "WB 0x8017", {}, std::nullopt},
        {0x5004, "raw", fiveChoices, 3u}, {0x5004, "RAW", {}, 4u},          {0x5004, "jpeg fine★", fourteenChoices, 5u},
        {0x5004, "Quality 12", {}, 12u},  {0x5004, "Quality 12", fourteenChoices, 12u}, {0x5004, "Quality x", {}, std::nullopt},
        {0x5004, "quality 12", {}, std::nullopt},
        {0x5010, "0xFFFD", {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NikonPropertyFormatter::raw(c.code, QString::fromUtf8(c.label), c.choices), c.raw)
            << std::hex << c.code << " " << c.label;
}

TEST(NikonValueTables, EveryTableLabelReadsBack)
{
    for (const auto& entry : NikonWhiteBalanceValues::table())
        EXPECT_EQ(NikonWhiteBalanceValues::raw(NikonWhiteBalanceValues::label(entry.code)), entry.code);
    // The loop above covers whatever the table holds, so it would also pass on a table that had
    // lost entries; the fixed size catches that.
    EXPECT_EQ(NikonWhiteBalanceValues::table().size(), 14u);
    for (const auto& choices : {QList<quint32>{}, fiveChoices, fourteenChoices}) {
        // With no choices the default table of eight entries applies, so indexes 0 to 7 are tried.
        // Otherwise the range is the length of the list, and the same list goes to both directions
        // because it selects the labels.
        for (quint32 index = 0; index < quint32(choices.isEmpty() ? 8 : choices.size()); ++index)
            EXPECT_EQ(NikonImageQualityValues::raw(NikonImageQualityValues::label(index, choices), choices), index);
    }
    for (quint32 aperture : {100u, 140u, 280u, 560u, 1250u, 2200u})
        EXPECT_EQ(NikonApertureValues::raw(NikonApertureValues::label(aperture)), aperture);
    // These shutter values have labels that read back exactly. That does not hold for every time
    // below one second: 6250 is labelled 1/2, which reads back as 5000.
    for (quint32 shutter : {40u, 10000u, 13000u, 300000u, NikonShutterValues::bulb, NikonShutterValues::time})
        EXPECT_EQ(NikonShutterValues::raw(NikonShutterValues::label(shutter)), shutter);
}
