/*
 * Checks the translation between Canon wire codes and the texts shown for them, in both directions
 * and with no camera or transport involved. The single-code tables for aperture, shutter, ISO and
 * white balance come first, then the image quality structure in its label, wire and JSON forms.
 * The formatter and the setting codec are tested last, since both give labels that match those
 * tables. They differ on codes without an entry: the tables and the formatter make up a fallback
 * text, while the codec answers nothing. The tests share just the constant table list and can run
 * in any order.
 */
#include "CanonTestData.h"

#include "KivoPTPKit/Camera/CanonImageQuality.h"
#include "KivoPTPKit/Canon/Protocol/CanonProperty.h"
#include "KivoPTPKit/Canon/Protocol/CanonPropertyFormatter.h"
#include "KivoPTPKit/Canon/Protocol/CanonSettingCodec.h"
#include "KivoPTPKit/Canon/Protocol/CanonTimeZoneCodes.h"
#include "KivoPTPKit/Canon/Protocol/CanonValueTables.h"

#include <QJsonDocument>
#include <QSet>
#include <gtest/gtest.h>

using namespace KivoPTPKit;
using CanonTest::hex;

namespace {

// One value table seen through function pointers, so that the same loops can run over four classes
// whose static functions share these signatures. The label function has a text for every code,
// while the raw function may find none.
struct TableCase {
    const char* name;
    std::span<const CanonValueEntry> (*table)();
    QString (*label)(quint16);
    std::optional<quint16> (*raw)(const QString&);
    size_t size;
};

// The last number is the exact entry count of the table. Adding or removing a table entry means
// changing it here too, or the round-trip test fails.
const TableCase kTables[] = {
    {"aperture", CanonApertureValues::table, CanonApertureValues::label, CanonApertureValues::raw, 41},
    {"shutter", CanonShutterValues::table, CanonShutterValues::label, CanonShutterValues::raw, 74},
    {"iso", CanonISOValues::table, CanonISOValues::label, CanonISOValues::raw, 33},
    {"whiteBalance", CanonWhiteBalanceValues::table, CanonWhiteBalanceValues::label,
     CanonWhiteBalanceValues::raw, 19},
};

} // namespace

TEST(CanonVocabulary, TablesRoundTripAndKeepOrder)
{
    for (const auto& t : kTables) {
        SCOPED_TRACE(t.name);
        const auto table = t.table();
        EXPECT_EQ(table.size(), t.size);
        // Filled anew for each table, because the same code may stand in several tables: 0x0000 is
        // Auto for both ISO and white balance.
        QSet<quint16> codes;
        for (size_t i = 0; i < table.size(); ++i) {
            const auto& e = table[i];
            EXPECT_FALSE(codes.contains(e.raw)) << "code twice: " << e.raw;
            codes.insert(e.raw);
            // The first entry has no predecessor to compare with. The comparison is strict, so
            // equal neighbours fail as well as descending ones.
            if (i > 0) {
                EXPECT_LT(table[i - 1].raw, e.raw) << "table order is ascending code";
            }
            EXPECT_EQ(t.label(e.raw), QString::fromLatin1(e.label));
            // Every label leads back to a code with that label: itself, or the first of a pair.
            const auto back = t.raw(QString::fromLatin1(e.label));
            // This has to be an ASSERT, because the next lines dereference the result.
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(t.label(*back), QString::fromLatin1(e.label));
            // Equality would be too strict here: shutter code 0x15 shares its label with 0x14, so
            // the way back gives 0x14. A result above the starting code would mean that the lookup
            // did not take the first match.
            EXPECT_LE(*back, e.raw);
        }
    }
}

TEST(CanonVocabulary, DoubledShutterLabelsGiveTheLowerCode)
{
    // Each pair is two neighbouring codes with one label. The first is the one a label lookup must
    // return.
    const std::pair<quint16, quint16> pairs[] = {{0x14, 0x15}, {0x1C, 0x1D}, {0x23, 0x24}, {0x44, 0x45},
                                                 {0x4C, 0x4D}, {0x53, 0x54}, {0x5B, 0x5C}};
    int doubled = 0;
    for (const auto& [first, second] : pairs) {
        EXPECT_EQ(CanonShutterValues::label(first), CanonShutterValues::label(second));
        EXPECT_EQ(CanonShutterValues::raw(CanonShutterValues::label(second)), first);
    }
    // No other label of any table stands twice.
    for (const auto& t : kTables) {
        // A set for each table, so that a text used by two tables, such as Auto, does not count as
        // doubled.
        QSet<QString> seen;
        for (const auto& e : t.table()) {
            if (seen.contains(QString::fromLatin1(e.label))) ++doubled;
            seen.insert(QString::fromLatin1(e.label));
        }
    }
    // Each of the seven pairs adds one, on its second code. An eighth doubled label anywhere
    // raises the count and fails here, even though the pair list above does not know it.
    EXPECT_EQ(doubled, 7);
    EXPECT_EQ(CanonShutterValues::label(0x0014), QStringLiteral("20\""));
    EXPECT_EQ(CanonShutterValues::label(0x000C), QStringLiteral("Bulb"));
}

TEST(CanonVocabulary, FallbackTextsAndExactLabelLookups)
{
    // A code without an entry still gets a text that carries the code in four hex digits. White
    // balance wraps its own in "unknown (...)", unlike the other three.
    EXPECT_EQ(CanonApertureValues::label(0x0009), QStringLiteral("Av 0x0009"));
    EXPECT_EQ(CanonShutterValues::label(0x00A3), QStringLiteral("Tv 0x00A3"));
    EXPECT_EQ(CanonISOValues::label(0x0029), QStringLiteral("ISO 0x0029"));
    EXPECT_EQ(CanonWhiteBalanceValues::label(0x0007), QStringLiteral("unknown (WB 0x0007)"));
    EXPECT_EQ(CanonProperty::name(0xD11C), QStringLiteral("Property 0xD11C"));
    EXPECT_EQ(CanonProperty::name(0xD108), QStringLiteral("Focus Mode"));
    EXPECT_EQ(CanonProperty::name(0xD101), QStringLiteral("Aperture"));
    EXPECT_EQ(CanonProperty::name(0xD17E), QStringLiteral("Summer Time"));
    EXPECT_EQ(CanonProperty::name(0x5001), QStringLiteral("Property 0x5001"));

    // The lookup compares the whole text exactly. The star alone separates 0x000D from 0x000C, and
    // a capital F, an inner space or a trailing space finds nothing.
    EXPECT_EQ(CanonApertureValues::raw(QStringLiteral("f/1.2*")), 0x000D);
    EXPECT_EQ(CanonApertureValues::raw(QStringLiteral("f/1.2")), 0x000C);
    EXPECT_EQ(CanonApertureValues::raw(QStringLiteral("F/1.2")), std::nullopt);
    EXPECT_EQ(CanonApertureValues::raw(QStringLiteral("f/ 1.2")), std::nullopt);
    EXPECT_EQ(CanonApertureValues::raw(QStringLiteral("f/1.2 ")), std::nullopt);
    EXPECT_EQ(CanonApertureValues::raw(QStringLiteral("f/5.6")), 0x0030);
    EXPECT_EQ(CanonISOValues::raw(QStringLiteral("Auto")), 0x0000);
    EXPECT_EQ(CanonISOValues::raw(QStringLiteral("auto")), std::nullopt);
    EXPECT_EQ(CanonWhiteBalanceValues::raw(QStringLiteral("Auto")), 0x0000);
    EXPECT_EQ(CanonWhiteBalanceValues::raw(QStringLiteral("Auto (White priority)")), 0x0017);
}

TEST(CanonImageQuality, Labels)
{
    const quint32 jpeg = 1, raw = 6;
    // Each dataset is written as format, size, quality. Order matters for the label: RAW followed
    // by Jpeg gives the short form "RAW+L1", while Jpeg followed by RAW joins the long names with
    // " + ". Unknown sizes and qualities stay visible as hex, and an empty list gives an empty
    // label.
    const struct {
        QList<CanonImageQualityDataset> datasets;
        const char* label;
    } cases[] = {
        {{{jpeg, 0, 3}}, "Jpeg LargeFine"},
        {{{jpeg, 1, 2}}, "Jpeg MiddleNormal"},
        {{{jpeg, 2, 3}}, "Jpeg Small Fine"},
        {{{jpeg, 14, 2}}, "Jpeg Small-1 Normal"},
        {{{jpeg, 9, 3}}, "Jpeg Sz0x09Fine"},
        {{{jpeg, 0, 7}}, "Jpeg LargeQ0x07"},
        {{{raw, 0, 0}}, "RAW"},
        {{{raw, 0, 0}, {jpeg, 0, 3}}, "RAW+L1"},
        {{{raw, 0, 0}, {jpeg, 5, 2}}, "RAW+M12"},
        {{{raw, 0, 0}, {jpeg, 11, 4}}, "RAW+SzB"},
        {{{jpeg, 0, 3}, {raw, 0, 0}}, "Jpeg LargeFine + RAW"},
        {{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CanonImageQuality{c.datasets}.label(), QString::fromLatin1(c.label));
}

TEST(CanonImageQuality, WireFormRoundTripsAndRejectsBadBlocks)
{
    QList<CanonImageQualityDataset> all{{6, 0, 4}, {1, 0, 3}, {1, 2, 2}, {1, 15, 5}};
    for (int n = 1; n <= 4; ++n) {
        CanonImageQuality q{all.mid(0, n)};
        const QByteArray bytes = q.encode();
        // Four bytes hold the dataset count and each dataset takes 16, so one dataset makes 20
        // bytes and four make 68.
        EXPECT_EQ(bytes.size(), 4 + 16 * n);
        EXPECT_EQ(CanonImageQuality::decode(bytes), q);
    }
    // All numbers are 32-bit little-endian: the count 1, then the dataset's length 0x10, format 1,
    // size 0 and quality 3. The length counts its own four bytes.
    EXPECT_EQ((CanonImageQuality{{{1, 0, 3}}}.encode()),
              hex("01000000 10000000 01000000 00000000 03000000"));

    EXPECT_EQ(CanonImageQuality::decode(hex("00000000")), std::nullopt);
    // The count's low byte is patched to 5 and a complete fifth dataset is appended, so no bytes
    // are missing and the count alone causes the refusal.
    QByteArray five = CanonImageQuality{all}.encode();
    five[0] = 5;
    EXPECT_EQ(CanonImageQuality::decode(five + hex("10000000 01000000 00000000 03000000")), std::nullopt);
    // A dataset length of 0x14 instead of 0x10 is refused, and so is, in the next check, a block
    // that ends two bytes early.
    EXPECT_EQ(CanonImageQuality::decode(hex("01000000 14000000 01000000 00000000 03000000")), std::nullopt);
    EXPECT_EQ(CanonImageQuality::decode(hex("01000000 10000000 01000000 00000000 0300")), std::nullopt);
    const QByteArray two = CanonImageQuality{all.mid(0, 2)}.encode();
    // Bytes after the last counted dataset are ignored, not treated as an error.
    EXPECT_EQ(CanonImageQuality::decode(two + hex("DEADBEEF")), (CanonImageQuality{all.mid(0, 2)}));
}

TEST(CanonImageQuality, AvailableList)
{
    const CanonImageQuality a{{{1, 0, 3}}}, b{{{6, 0, 4}, {1, 0, 3}}}, c{{{1, 1, 2}}};
    // The list is a 32-bit count followed by the values back to back. They differ in length, here
    // 20, 36 and 20 bytes, so each one's own dataset count decides where the next begins.
    EXPECT_EQ(CanonImageQuality::decodeAvailableList(CanonTest::le32(3) + a.encode() + b.encode() + c.encode()),
              (QList<CanonImageQuality>{a, b, c}));
    // A value with a dataset count of 0 ends the list.
    EXPECT_EQ(CanonImageQuality::decodeAvailableList(CanonTest::le32(3) + a.encode() + CanonTest::le32(0) + c.encode()),
              (QList<CanonImageQuality>{a}));
    // A count of 64 rejects the whole list, though its first value is readable. With 63 the list
    // is accepted, and reading stops quietly when the bytes run out after one value.
    EXPECT_TRUE(CanonImageQuality::decodeAvailableList(CanonTest::le32(64) + a.encode()).isEmpty());
    EXPECT_EQ(CanonImageQuality::decodeAvailableList(CanonTest::le32(63) + a.encode()).size(), 1);
    EXPECT_TRUE(CanonImageQuality::decodeAvailableList(QByteArray("\x01\x00", 2)).isEmpty());
}

TEST(CanonImageQuality, JsonFormAsPresetsStoreIt)
{
    const CanonImageQuality q{{{6, 0, 4}, {1, 5, 2}}};
    const QJsonObject json = q.toJson();
    // QJsonObject keeps its keys sorted, so the text has quality before size although the dataset
    // holds them the other way round.
    EXPECT_EQ(QJsonDocument(json).toJson(QJsonDocument::Compact),
              QByteArray(R"({"datasets":[{"format":6,"quality":4,"size":0},{"format":1,"quality":2,"size":5}]})"));
    EXPECT_EQ(CanonImageQuality::fromJson(json), q);
    // A missing field, a negative number or an absent datasets array makes the whole value absent;
    // no zero is filled in for it.
    EXPECT_EQ(CanonImageQuality::fromJson(QJsonDocument::fromJson(R"({"datasets":[{"format":6,"size":0}]})").object()),
              std::nullopt);
    EXPECT_EQ(CanonImageQuality::fromJson(QJsonDocument::fromJson(R"({"datasets":[{"format":-1,"size":0,"quality":1}]})").object()),
              std::nullopt);
    EXPECT_EQ(CanonImageQuality::fromJson(QJsonObject{}), std::nullopt);
    // Equal values must hash equally, or lookups in QSet and QHash would miss them.
    EXPECT_EQ(qHash(q), qHash(CanonImageQuality{{{6, 0, 4}, {1, 5, 2}}}));
}

TEST(CanonTimeZoneCodes, EmptyTableAnswersAbsent)
{
    // With no entries in the table, even UTC and code 0 have no answer, so callers must cope with
    // an absent result in both directions. Adding these zones or codes to the table makes this
    // test fail.
    EXPECT_EQ(CanonTimeZoneCodes::code(QTimeZone("Europe/Berlin")), std::nullopt);
    EXPECT_EQ(CanonTimeZoneCodes::code(QTimeZone::utc()), std::nullopt);
    EXPECT_EQ(CanonTimeZoneCodes::zone(0), std::nullopt);
    EXPECT_EQ(CanonTimeZoneCodes::zone(1), std::nullopt);
}

TEST(CanonPropertyFormatter, LabelsAndRawValues)
{
    // The low 16 bits are what is looked up: 0x00010048 becomes 0x0048, which is ISO 100. A
    // negative value, or a property without a value table, is shown as a plain decimal number.
    EXPECT_EQ(CanonPropertyFormatter::label(0xD103, PTPValue::fromUInt32(0x00010048)), QStringLiteral("100"));
    EXPECT_EQ(CanonPropertyFormatter::label(0xD101, PTPValue::fromInt16(-3)), QStringLiteral("-3"));
    EXPECT_EQ(CanonPropertyFormatter::label(0xD105, PTPValue::fromUInt32(70000)), QStringLiteral("70000"));
    EXPECT_EQ(CanonPropertyFormatter::label(0xD101, PTPValue::fromUInt8(0x30)), QStringLiteral("f/5.6"));
    EXPECT_EQ(CanonPropertyFormatter::label(0xD102, PTPValue::fromUInt16(0x00A3)), QStringLiteral("Tv 0x00A3"));
    EXPECT_EQ(CanonPropertyFormatter::label(0xD109, PTPValue::fromUInt16(1)), QStringLiteral("Daylight"));
    EXPECT_EQ(CanonPropertyFormatter::label(0xD115, PTPValue::fromString(QStringLiteral("Owner"))), QStringLiteral("Owner"));

    // The way back gives a 16-bit value, even though the label direction also accepts 8-bit and
    // 32-bit ones.
    EXPECT_EQ(CanonPropertyFormatter::rawValue(0xD101, QStringLiteral("f/5.6")), PTPValue::fromUInt16(0x30));
    EXPECT_EQ(CanonPropertyFormatter::rawValue(0xD109, QStringLiteral("Shade")), PTPValue::fromUInt16(8));
    EXPECT_EQ(CanonPropertyFormatter::rawValue(0xD103, QStringLiteral("99")), std::nullopt);
    EXPECT_EQ(CanonPropertyFormatter::rawValue(0xD120, QStringLiteral("RAW")), std::nullopt);
}

TEST(CanonSettingCodec, AnswersOnlyWithLabelsThatLeadBack)
{
    const CanonSettingCodec codec;
    EXPECT_EQ(codec.label(0x0030, PTPSetting::aperture), QStringLiteral("f/5.6"));
    // The table itself would answer "Av 0x0009" here. The codec gives no label, because that text
    // is not one a lookup could turn back into the code.
    EXPECT_EQ(codec.label(0x0009, PTPSetting::aperture), std::nullopt);
    EXPECT_EQ(codec.label(0x0014, PTPSetting::shutterSpeed), QStringLiteral("20\""));
    // These are the second codes of the doubled shutter labels. The label of 0x15 would lead back
    // to 0x14, so the codec withholds it.
    for (quint16 second : {0x15, 0x1D, 0x24, 0x45, 0x4D, 0x54, 0x5C})
        EXPECT_EQ(codec.label(second, PTPSetting::shutterSpeed), std::nullopt) << second;
    EXPECT_EQ(codec.raw(QStringLiteral("Daylight"), PTPSetting::whiteBalance), 0x0001);
    // A label is searched only among those of the given setting, so a white balance text finds
    // nothing under ISO.
    EXPECT_EQ(codec.raw(QStringLiteral("Daylight"), PTPSetting::iso), std::nullopt);
    EXPECT_EQ(codec.raw(QStringLiteral("RAW"), PTPSetting::imageQuality), std::nullopt);
    EXPECT_EQ(codec.label(0, PTPSetting::imageQuality), std::nullopt);
    // Every label the codec gives leads back to its code.
    for (PTPSetting s : {PTPSetting::aperture, PTPSetting::shutterSpeed, PTPSetting::iso, PTPSetting::whiteBalance})
        for (quint32 code = 0; code <= 0xFF; ++code)
            if (const auto label = codec.label(quint16(code), s)) {
                // Codes without a label are passed over by the condition above, so this checks
                // consistency and not coverage.
                EXPECT_EQ(codec.raw(*label, s), code);
            }
}
