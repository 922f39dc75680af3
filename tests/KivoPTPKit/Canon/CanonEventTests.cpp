/*
 * Checks how a camera's GetEvent reply is split into events and how fields are read from them.
 * parseAll walks the buffer record by record, with a 32-bit little-endian size that counts its own
 * 8-byte header, a 32-bit code, then the payload. The accessors then pick offsets in that payload
 * according to the code and give nullopt when the code or the length does not fit. The tests share
 * no state: they go from hand-built bytes to captured replies and end with random and truncated
 * buffers.
 */
#include "CanonTestData.h"
#include "PTPRealData.h"

#include "KivoPTPKit/Canon/Protocol/CanonEvent.h"

#include <QMap>
#include <gtest/gtest.h>
#include <random>

using namespace KivoPTPKit;
using CanonTest::hex;
using CanonTest::le32;
using CanonTest::record;

// Most cases put a sound record ahead of the damaged bytes, so the resulting count shows both that
// parsing stopped and that the earlier event was kept.
TEST(CanonEventParse, RecordBoundaries)
{
    EXPECT_TRUE(CanonEvent::parseAll({}).isEmpty());

    // Size 8 with code 0 is the terminator. It is returned as an event of its own, so a reply with
    // nothing to report still gives a list of one.
    const auto one = CanonEvent::parseAll(hex("08000000 00000000"));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].code, 0u);
    EXPECT_TRUE(one[0].payload.isEmpty());

    // Sixteen bytes in all: the 8-byte header, the property word and the value word.
    const QByteArray prop = record(0xC189, hex("03D10100 48000000"));
    // A size field of 7 ends the parse; earlier records stay.
    EXPECT_EQ(CanonEvent::parseAll(prop + hex("07000000 89C10000")).size(), 1);
    // A record that declares 40 bytes with only 30 present is dropped.
    EXPECT_EQ(CanonEvent::parseAll(prop + le32(40) + le32(0xC189) + QByteArray(22, '\1')).size(), 1);
    // Four stray bytes: no code word, no error.
    EXPECT_EQ(CanonEvent::parseAll(prop + prop + hex("10000000")).size(), 2);
    // A size-8 record with a non-zero code is an ordinary empty record, not an end.
    EXPECT_EQ(CanonEvent::parseAll(record(0xC101, {}) + prop).size(), 2);
    // Nothing after the terminator becomes an event.
    const auto stopped = CanonEvent::parseAll(prop + record(0, {}) + record(0xC181, le32(7)));
    ASSERT_EQ(stopped.size(), 2);
    // The two events are the property record and the terminator itself; the 0xC181 record behind
    // it is lost.
    EXPECT_EQ(stopped[1].code, 0u);
    // A huge size does not wrap or allocate.
    EXPECT_EQ(CanonEvent::parseAll(prop + hex("FFFFFFFF 89C10000") + QByteArray(16, '\0')).size(), 1);
}

TEST(CanonEventParse, PropertyAccessors)
{
    // The bytes 03 D1 01 00 read as 0x0001D103, of which the low 16 bits give property 0xD103. The
    // value is the next word, at offset 4.
    const CanonEvent changed{0xC189, hex("03D10100 48000000")};
    EXPECT_EQ(changed.propertyCode(), 0xD103); // upper half of the word ignored
    EXPECT_EQ(changed.propertyValue(), 0x48u);
    EXPECT_EQ(changed.propertyValueData(), hex("48000000"));
    // The accessors depend on the code: 0xC189 carries a single value, so it yields neither a
    // value list nor an object handle.
    EXPECT_EQ(changed.availablePropertyValues(), std::nullopt);
    EXPECT_EQ(changed.objectHandle(), std::nullopt);

    // Four bytes are enough for the property code but leave no value, which must come back as
    // nullopt and not as 0.
    const CanonEvent shortProp{0xC189, hex("01D10000")};
    EXPECT_EQ(shortProp.propertyCode(), 0xD101);
    EXPECT_EQ(shortProp.propertyValue(), std::nullopt);
    EXPECT_EQ(shortProp.propertyValueData(), std::nullopt);
    // The two bytes would cover the low half, yet the code is refused because the whole 32-bit
    // word must be present.
    EXPECT_EQ((CanonEvent{0xC189, hex("01D1")}.propertyCode()), std::nullopt);

    // Builds a property word, a word of 3, the declared count and then the values 0, 1, 2 and so
    // on. Count and values are set apart so that they can disagree.
    auto list = [](quint32 count, int present) {
        QByteArray p = le32(0xD101) + le32(3) + le32(count);
        for (int i = 0; i < present; ++i) p += le32(quint32(i));
        return CanonEvent{0xC18A, p};
    };
    // 511 is the highest count accepted. One more rejects the whole list instead of clipping it, a
    // bound the random-buffer test relies on too.
    EXPECT_EQ(list(511, 511).availablePropertyValues()->size(), 511);
    EXPECT_EQ(list(512, 512).availablePropertyValues(), std::nullopt);
    // A declared count of zero is a valid, empty list, distinct from the nullopt of an unreadable
    // one.
    EXPECT_EQ(list(0, 0).availablePropertyValues(), QList<quint32>{});
    // Five values are declared but three are there: the list holds those three and is not
    // rejected.
    EXPECT_EQ(list(5, 3).availablePropertyValues(), (QList<quint32>{0, 1, 2}));
    EXPECT_EQ(list(2, 2).propertyCode(), 0xD101);
    // The raw form starts at the count word, offset 8, so two values give 12 bytes: the count,
    // then 0 and 1.
    EXPECT_EQ(list(2, 2).availableValuesData(), le32(2) + le32(0) + le32(1));
    EXPECT_EQ(list(0, 0).availableValuesData(), le32(0));
    EXPECT_EQ((CanonEvent{0xC18A, hex("01D10000 03000000")}.availableValuesData()), std::nullopt);
    // Offset 4 does hold a word here, the 3, but in a 0xC18A record it is not reported as the
    // property's value.
    EXPECT_EQ(list(2, 2).propertyValue(), std::nullopt);
}

TEST(CanonEventParse, ObjectAccessors)
{
    // 0xC186 / 0xC1B8: handle, UInt16 format at 4, UInt32 size at 12.
    const QByteArray transfer = le32(0x9001) + hex("0138 0000") + le32(0) + le32(3000000);
    for (quint32 code : {0xC186u, 0xC1B8u}) {
        const CanonEvent e{code, transfer};
        EXPECT_EQ(e.objectHandle(), 0x9001u);
        EXPECT_EQ(e.objectFormatCode(), 0x3801u);
        EXPECT_EQ(e.objectFileSize(), 3000000u);
        // The size occupies bytes 12 to 15, so with 15 bytes its last byte is gone and no partial
        // number may be returned.
        EXPECT_EQ((CanonEvent{code, transfer.left(15)}.objectFileSize()), std::nullopt);
    }
    // A payload of two bytes has no handle to skip: its format is read from offset 0.
    EXPECT_EQ((CanonEvent{0xC186, hex("0138")}.objectFormatCode()), 0x3801u);

    // 0xC1A7 / 0xC1A9: UInt32 format at 4, 64-bit size at 12.
    const QByteArray ex64 = le32(0x9002) + le32(0xB108) + le32(0) + le32(0x10) + le32(1);
    for (quint32 code : {0xC1A7u, 0xC1A9u}) {
        EXPECT_EQ((CanonEvent{code, ex64}.objectFileSize()), 0x100000010ull);
        // The low word is 0x10 and the high word 1, together 0x100000010. Cut to 16 bytes, only
        // the low word remains and is used alone as a 32-bit size.
        EXPECT_EQ((CanonEvent{code, ex64.left(16)}.objectFileSize()), 0x10u);
        EXPECT_EQ((CanonEvent{code, ex64}.objectFormatCode()), 0xB108u);
        // The format is 32 bits wide for these codes, so two bytes are too few, unlike the 0xC186
        // case above.
        EXPECT_EQ((CanonEvent{code, hex("0290")}.objectFormatCode()), std::nullopt);
    }
    for (quint32 code : {0xC181u, 0xC190u, 0xC193u, 0xC1F6u}) {
        EXPECT_EQ((CanonEvent{code, le32(77)}.objectHandle()), 77u);
        EXPECT_EQ((CanonEvent{code, le32(77)}.objectFileSize()), std::nullopt);
    }
    EXPECT_EQ((CanonEvent{0xC181, hex("4D00")}.objectHandle()), std::nullopt);
    // The same four bytes that give 77 under 0xC181 give no handle under 0xC182.
    EXPECT_EQ((CanonEvent{0xC182, le32(77)}.objectHandle()), std::nullopt);
}

// The card-destination record (0xC181) as EOS bodies send it: handle, storage, 16-bit format,
// 16-bit padding, two words the host does not use, the size, the parent folder, then the name.
TEST(CanonEventParse, ObjectAddedSizeAtTheBodiesLayout)
{
    // The size follows five 4-byte units, so it sits at bytes 20 to 23. The explicit length of 16
    // keeps the zero bytes after the 12-character name.
    const QByteArray added = le32(0x9003) + le32(0x00010001) + hex("0138 0000") + le32(0x00300001) + le32(0) +
                             le32(5'234'567) + le32(0x90000012) + le32(0) + QByteArray("IMG_0042.JPG\0\0\0\0", 16);
    struct Case {
        const char* name;
        QByteArray payload;
        std::optional<quint64> size;
    };
    // Cutting at 24 keeps the size and cutting at 23 loses its last byte. The handle must survive
    // even the 4-byte cut.
    const Case cases[] = {
        {"whole record", added, 5'234'567u},
        {"ends after the size", added.left(24), 5'234'567u},
        {"ends inside the size", added.left(23), std::nullopt},
        {"handle only", added.left(4), std::nullopt},
    };
    for (const Case& c : cases) {
        const CanonEvent e{0xC181, c.payload};
        EXPECT_EQ(e.objectFileSize(), c.size) << c.name;
        EXPECT_EQ(e.objectHandle(), 0x9003u) << c.name;
    }
}

namespace {

// The record count includes the terminator, so the per-code counts add up to it: 77 + 1 + 86 + 1 =
// 165 for the first capture.
struct Fixture {
    const char* file;
    int records;
    QMap<quint32, int> types;
    // First records: code, property, value word.
    QList<std::tuple<quint32, quint16, quint32>> first;
};

QString typeName(quint32 code) { return QString::asprintf("0x%04x", code); }

} // namespace

TEST(CanonEventParse, EveryRealGetEventReply)
{
    // The value word is compared for 0xC189 records only, and the property for 0xC189 and 0xC18A.
    // In other entries, such as 0xC1A5, the zeros are fillers that are not checked.
    const Fixture fixtures[] = {
        {"canon-eos-60d-getevent-initial.hex", 165, {{0xC189, 77}, {0xC1A4, 1}, {0xC18A, 86}, {0, 1}},
         {{0xC189, 0xD105, 2}, {0xC189, 0xD108, 3}, {0xC189, 0xD106, 4}, {0xC189, 0xD107, 3},
          {0xC189, 0xD109, 0}, {0xC189, 0xD10A, 0x1450}}},
        {"canon-eos-60d-getevent-propchange.hex", 10, {{0xC189, 9}, {0, 1}},
         {{0xC189, 0xD11B, 0xA5D2}, {0xC189, 0xD11C, 4}, {0xC189, 0xD11B, 0}, {0xC189, 0xD11B, 0x0F62},
          {0xC189, 0xD11C, 2}, {0xC189, 0xD11B, 0}}},
        {"canon-eos-60d-getevent-empty.hex", 1, {{0, 1}}, {}},
        {"canon-eos-5dmark3-getevent-initial.hex", 217, {{0xC189, 104}, {0xC1A4, 1}, {0xC18A, 111}, {0, 1}},
         {{0xC189, 0xD1A3, 0}, {0xC189, 0xD1D9, 0}, {0xC189, 0xD1D5, 0}, {0xC189, 0xD1A3, 0},
          {0xC189, 0xD105, 1}, {0xC189, 0xD108, 0}}},
        {"canon-eos-5dsr-getevent-initial.hex", 238,
         {{0xC189, 111}, {0xC18A, 123}, {0xC1A4, 2}, {0xC1A5, 1}, {0, 1}},
         {{0xC189, 0xD105, 2}, {0xC189, 0xD108, 0}, {0xC189, 0xD106, 0}, {0xC189, 0xD107, 3},
          {0xC189, 0xD109, 0}, {0xC189, 0xD10A, 0x1450}}},
        {"canon-eos-m50-getevent-initial.hex", 244,
         {{0xC189, 126}, {0xC18A, 114}, {0xC1A4, 1}, {0xC19D, 1}, {0xC1A5, 1}, {0, 1}},
         {{0xC189, 0xD116, 0x0412}, {0xC189, 0xD105, 0x16}, {0xC189, 0xD138, 0x16}, {0xC189, 0xD102, 0x38},
          {0xC189, 0xD101, 0xB0}, {0xC189, 0xD103, 0}}},
        {"canon-eos-r-ptpip-getevent-initial.hex", 263,
         {{0xC189, 135}, {0xC18A, 125}, {0xC1A4, 1}, {0xC19D, 1}, {0, 1}},
         {{0xC189, 0xD116, 0x80000424}, {0xC189, 0xD105, 3}, {0xC189, 0xD138, 3}, {0xC189, 0xD102, 0xA0},
          {0xC189, 0xD101, 0x30}, {0xC189, 0xD103, 0x80}}},
        {"canon-eos-r-ptpip-getevent-isochange.hex", 31, {{0xC189, 18}, {0xC18A, 6}, {0xC1A5, 6}, {0, 1}},
         {{0xC189, 0xD103, 0x6D}, {0xC18A, 0xD104, 0}, {0xC189, 0xD104, 0}, {0xC189, 0xD11B, 0x040C},
          {0xC1A5, 0, 0}, {0xC189, 0xD103, 0x6B}}},
        {"canon-eos-r-ptpip-getevent-empty.hex", 1, {{0, 1}}, {}},
    };
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.file);
        const QByteArray data = KivoTest::RealData::dataset(QString::fromLatin1(f.file));
        ASSERT_FALSE(data.isEmpty());
        const auto events = CanonEvent::parseAll(data);
        // Must stop the test on a mismatch, because last() and the indexing below rely on these
        // records being there.
        ASSERT_EQ(events.size(), f.records);
        QMap<quint32, int> types;
        qsizetype consumed = 0;
        for (const auto& e : events) {
            ++types[e.code];
            // Adds the header back to the payload length. The sum can equal the reply's size only
            // if no byte was skipped or left over.
            consumed += 8 + e.payload.size();
        }
        EXPECT_EQ(types, f.types);
        // The terminator is the last record and ends exactly at the end of the data.
        EXPECT_EQ(events.last().code, 0u);
        EXPECT_TRUE(events.last().payload.isEmpty());
        EXPECT_EQ(consumed, data.size());
        for (int i = 0; i < f.first.size(); ++i) {
            const auto& [code, prop, value] = f.first[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(typeName(events[i].code), typeName(code));
            if (code == 0xC189) {
                EXPECT_EQ(events[i].propertyCode(), prop);
                EXPECT_EQ(events[i].propertyValue(), value);
            } else if (code == 0xC18A) {
                EXPECT_EQ(events[i].propertyCode(), prop);
            }
        }
    }
    // The ISO-change reply carries the allowed exposure-compensation values (19 of them).
    const auto iso = CanonEvent::parseAll(KivoTest::RealData::dataset(QStringLiteral("canon-eos-r-ptpip-getevent-isochange.hex")));
    ASSERT_GE(iso.size(), 2);
    // A missing list becomes an empty one, so it fails the comparison as 0 instead of throwing.
    EXPECT_EQ(iso[1].availablePropertyValues().value_or(QList<quint32>{}).size(), 19);
}

// Random and cut-short buffers: no crash, no hang, no read past the end (the sanitizers
// watch the reads). Every record returned must lie inside the buffer.
TEST(CanonEventParse, SurvivesRandomAndTruncatedBuffers)
{
    // The fixed seed makes the same buffers on each run, so a failure can be repeated. An added or
    // removed draw changes the buffers after it.
    std::mt19937 rng(0xC0FFEE);
    const QByteArray real = KivoTest::RealData::dataset(QStringLiteral("canon-eos-60d-getevent-initial.hex"));
    ASSERT_FALSE(real.isEmpty());
    // Calls the accessors whatever the record's code, so payloads also meet accessors that are not
    // meant for them.
    auto exercise = [](const QByteArray& data) {
        const auto events = CanonEvent::parseAll(data);
        qsizetype consumed = 0;
        for (const auto& e : events) {
            consumed += 8 + e.payload.size();
            (void)e.propertyCode();
            (void)e.propertyValue();
            (void)e.propertyValueData();
            (void)e.availableValuesData();
            if (auto v = e.availablePropertyValues()) {
                EXPECT_LT(v->size(), 512);
            }
            (void)e.objectHandle();
            (void)e.objectFileSize();
            (void)e.objectFormatCode();
        }
        // Less than the full size is fine, since a damaged tail is dropped. More would mean a
        // payload longer than the bytes supplied.
        EXPECT_LE(consumed, data.size());
    };
    // Seven is odd, so the cuts 0, 7, 14 and 21 fall at all four positions within a 4-byte word.
    for (int cut = 0; cut <= real.size(); cut += 7) exercise(real.left(cut));
    const quint32 codes[] = {0, 0xC181, 0xC186, 0xC189, 0xC18A, 0xC1A7, 0xC1A9, 0xC1B8, 0xC1F6};
    for (int round = 0; round < 3000; ++round) {
        QByteArray data;
        const int records = int(rng() % 6);
        for (int r = 0; r < records; ++r) {
            QByteArray payload(int(rng() % 40), '\0');
            for (auto& b : payload) b = char(rng());
            QByteArray rec = record(codes[rng() % std::size(codes)], payload);
            // Replaces only the size field, leaving code and payload intact, so about a quarter of
            // the records mislead the walk to the next one.
            if (rng() % 4 == 0) rec.replace(0, 4, le32(rng())); // lie about the size
            data += rec;
        }
        // The + 1 lets the cut keep the whole buffer and avoids a division by zero when no record
        // was built.
        if (rng() % 3 == 0) data.truncate(int(rng() % (data.size() + 1)));
        exercise(data);
        // Up to 63 bytes with no record structure at all, including the empty buffer.
        QByteArray noise(int(rng() % 64), '\0');
        for (auto& b : noise) b = char(rng());
        exercise(noise);
    }
}
