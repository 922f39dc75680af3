/*
 * Feeds hand-built and recorded event replies to the NikonEvent parsers and compares both the
 * events read and the lines logged. Small builders write the header count or declared parameter
 * count separately from the records, so a reply can promise more than it holds. One shared check
 * runs every case table through parseAll or parseAllEx with a fresh log capture per case. The last
 * test skips parsing and checks what an event derives from its code and parameters.
 */
#include "KivoPTPKit/Nikon/Protocol/NikonEvent.h"

#include "KivoPTPKit/Nikon/Protocol/NikonCodes.h"
#include "PTPWire/PTPEncoder.h"
#include "PTPRealData.h"
#include "TestSupport/LogCapture.h"

#include <gtest/gtest.h>

using namespace KivoPTPKit;

namespace {

// GetEvent reply: header count, then (code, parameter) records.
QByteArray getEventReply(quint16 header, const QList<std::pair<quint16, quint32>>& records, int extraBytes = 0)
{
    // The header is written as given, not counted from the records, so a case can claim more
    // records than follow. A record takes six bytes, so two records make a reply of 2 + 2 × 6 = 14
    // bytes.
    PTPEncoder e;
    e.writeUInt16(header);
    for (const auto& [code, param] : records) {
        e.writeUInt16(code);
        e.writeUInt32(param);
    }
    for (int i = 0; i < extraBytes; ++i) e.writeUInt8(0xEE);
    return e.takeData();
}

// GetEventEx record: code, declared count, then the parameters actually present.
void exRecord(PTPEncoder& e, quint16 code, quint16 declared, const QList<quint32>& present)
{
    e.writeUInt16(code);
    e.writeUInt16(declared);
    for (quint32 p : present) e.writeUInt32(p);
}

struct ReplyCase {
    const char* what;
    QByteArray data;
    QList<NikonEvent> events;
    QStringList errors; // "nikon.event" error lines, the only lines written
};

// A new capture for each case keeps one case's lines out of the next. Comparing the total line
// count as well as the "nikon.event" messages makes a line in any other category fail the case
// too.
void expectReadings(QList<NikonEvent> (*reader)(const QByteArray&), std::initializer_list<ReplyCase> cases)
{
    for (const auto& c : cases) {
        KivoTest::LogCapture log;
        EXPECT_EQ(reader(c.data), c.events) << c.what;
        EXPECT_EQ(log.lines().size(), c.errors.size()) << c.what;
        EXPECT_EQ(log.messages(QStringLiteral("nikon.event")), c.errors) << c.what;
        for (const auto& entry : log.entries()) EXPECT_EQ(entry.level, KivoLog::LogLevel::error) << c.what;
    }
}

} // namespace

TEST(NikonEvent, GetEventReplies)
{
    // A reply too short for the header, or with header 0, gives no events and no error. A short
    // stream keeps its whole records and logs one error: with header 3, 18 is three records of six
    // bytes and 14 is the full reply. Surplus bytes after the promised records are ignored
    // silently.
    expectReadings(&NikonEvent::parseAll, {
        {"empty reply", {}, {}, {}},
        {"one byte", QByteArray(1, '\x01'), {}, {}},
        {"header 0 with bytes after it", getEventReply(0, {{0x4002, 7}}), {}, {}},
        {"header 3, two whole records",
         getEventReply(3, {{0x4002, 0x00010001}, {0xC101, 0}}),
         {{0x4002, 0x00010001}, {0xC101, 0}},
         {QStringLiteral("truncated event stream: header=3 records, buffer holds 2 (14 bytes, expected 18)")}},
        {"header 1 with two extra bytes", getEventReply(1, {{0x400D, 0}}, 2), {{0x400D, 0}}, {}},
        {"header 2 with half a record", getEventReply(2, {{0xC102, 0}}, 3), {{0xC102, 0}},
         {QStringLiteral("truncated event stream: header=2 records, buffer holds 1 (11 bytes, expected 12)")}},
    });
}

TEST(NikonEvent, EmptyRepliesOfRealBodies)
{
    for (const char* name : {"nikon-d3x-getevent-90c7-empty.hex", "nikon-d5600-checkevent-90c7-empty.hex"}) {
        const QByteArray data = KivoTest::RealData::dataset(QString::fromLatin1(name));
        // Pins the recorded body to two zero bytes first, so the empty result below is known to
        // come from a header count of 0.
        ASSERT_EQ(data, QByteArray(2, '\0')) << name;
        KivoTest::LogCapture log;
        EXPECT_TRUE(NikonEvent::parseAll(data).isEmpty()) << name;
        EXPECT_TRUE(log.lines().isEmpty()) << name;
    }
}

TEST(NikonEvent, GetEventExReplies)
{
    PTPEncoder full;
    full.writeUInt16(3);
    exRecord(full, 0x4006, 0, {});
    exRecord(full, 0xC101, 3, {5, 6, 7});
    exRecord(full, 0x4002, 2, {9}); // the last record is cut inside its parameters
    PTPEncoder short_;
    short_.writeUInt16(3);
    exRecord(short_, 0x400D, 1, {1});
    // The reply is 2 header bytes, 8 for the whole record and 2 for this code, which makes the 12
    // bytes in the expected error. Without a count this is no record, whereas the cut record in
    // the other reply is kept with the parameter it has and counts as parsed.
    short_.writeUInt16(0xC102); // code, then the data ends before the count

    expectReadings(&NikonEvent::parseAllEx, {
        {"empty", {}, {}, {}},
        {"n = 0, n = 3, cut record", full.data(),
         {NikonEvent(0x4006, 0), NikonEvent(0xC101, 5, {6, 7}), NikonEvent(0x4002, 9)}, {}},
        {"header promises more", short_.data(), {NikonEvent(0x400D, 1)},
         {QStringLiteral("truncated GetEventEx stream: header=3 records, parsed 1 (12 bytes)")}},
    });
}

TEST(NikonEvent, DerivedMembers)
{
    struct Case {
        NikonEvent event;
        std::optional<quint32> handle;
        bool complete;
        const char* summary;
    };
    // An added object's handle is its first parameter, except that 0xC101 with parameter 0 yields
    // 0xFFFF0001. Removal (0x4003) carries a number but yields no handle. An unknown code such as
    // 0xC1FF prints its hex code in place of a name.
    const Case cases[] = {
        {{0x4002, 0x00010001}, 0x00010001u, false, "0x4002 objectAdded(0x00010001)"},
        {{0xC101, 0}, 0xFFFF0001u, false, "0xC101 objectAddedInSDRAM(0x00000000)"},
        {{0xC101, 5}, 5u, false, "0xC101 objectAddedInSDRAM(0x00000005)"},
        {{0xC104, 8}, 8u, false, "0xC104 previewImageAdded(0x00000008)"},
        {{0x400D, 0}, std::nullopt, true, "0x400D captureComplete(0x00000000)"},
        {{0xC102, 0}, std::nullopt, true, "0xC102 captureCompleteRecInSdram(0x00000000)"},
        {{0xC10E, 1}, std::nullopt, false, "0xC10E manualSettingsLensDataChanged(0x00000001)"},
        {{0xC122, 3}, std::nullopt, false, "0xC122 sbAttrChanged(0x00000003)"},
        {{0xC1FF, 2, {3, 4}}, std::nullopt, false, "0xC1FF 0xC1FF(0x00000002,0x00000003,0x00000004)"},
        {{0x4003, 2}, std::nullopt, false, "0x4003 objectRemoved(0x00000002)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.event.objectHandle(), c.handle) << c.summary;
        EXPECT_EQ(c.event.isCaptureComplete(), c.complete) << c.summary;
        EXPECT_EQ(c.event.summary(), QString::fromUtf8(c.summary));
    }
    // Every named event prints its case name; no name is shared.
    QSet<QString> names;
    // A set drops repeats, so its size equals the code list's size only if no two codes share a
    // name.
    for (auto code : allNikonEventCodes()) names.insert(NikonEvent(rawValue(code), 0).name());
    EXPECT_EQ(names.size(), allNikonEventCodes().size());
    EXPECT_TRUE(names.contains(QStringLiteral("activeSelectionInterrupted")));
}
