// The property change log and the diagnostic lines of each property-list read.

#include "KivoPTPKit/Sony/Protocol/SonyCameraController.h"
#include "KivoPTPKit/Sony/Protocol/SonyPropDiff.h"
#include "PTPTestDoubles.h"
#include "Platform/VirtualClock.h"
#include "SonyTestData.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

using namespace KivoPTPKit;
using namespace KivoTest::Sony;

namespace {

// Builds a descriptor with just the fields the change log uses; the rest keep their defaults.
SonyPropDesc prop(quint16 code, PTPValue value, quint8 enabled = 1)
{
    SonyPropDesc d;
    d.code = code;
    // The type must be taken before value is moved into current below.
    d.dataType = typeOf(value);
    d.isEnabled = enabled;
    d.current = std::move(value);
    return d;
}

// The controller remembers the previous read, so the steps within one test build on each other and
// their order matters. The session and the controller share one virtual clock, which lets a test
// place reads seconds apart without waiting.
struct ChangeLog : ::testing::Test {
    QStringList lines() const { return log.messages(QStringLiteral("sony.props")); }

    std::shared_ptr<KivoTest::ScriptedTransport> transport = std::make_shared<KivoTest::ScriptedTransport>();
    Platform::VirtualClock clock;
    SonyCameraController controller{std::make_shared<PTPSession>(transport, clock), clock};
    // Captures from debug level up, so that the property lines are not filtered out.
    KivoTest::LogCapture log{KivoLog::LogLevel::debug};
};

} // namespace

TEST(SonyPropDiff, ValuesLinesAndTable)
{
    // Two hex digits per byte of the type, with negative numbers in two's complement: -1 is 0xff
    // as an 8-bit value and 0xffff as a 16-bit one. Strings are quoted, not turned into hex.
    const std::pair<PTPValue, const char*> hexes[] = {
        {PTPValue::fromInt8(-1), "0xff"},          {PTPValue::fromUInt8(2), "0x02"},
        {PTPValue::fromInt16(-1), "0xffff"},       {PTPValue::fromUInt16(0x1A), "0x001a"},
        {PTPValue::fromUInt32(1), "0x00000001"},   {PTPValue::fromInt32(-2), "0xfffffffe"},
        {PTPValue::fromString(QStringLiteral("ABC")), "\"ABC\""},
    };
    for (const auto& [value, text] : hexes) EXPECT_EQ(SonyPropDiff::hex(value), QString::fromUtf8(text));

    // The fields are type, enabled state and value text. From a to b both state and value differ;
    // from c to b only the value does, which gives the shorter "(enabled 2)" form.
    const SonyPropSnapshot a{4, 1, QStringLiteral("0x0002")};
    const SonyPropSnapshot b{4, 2, QStringLiteral("0x0004")};
    const SonyPropSnapshot c{4, 2, QStringLiteral("0x0002")};
    // The value text "%1" checks that a string from the camera that looks like a QString
    // placeholder comes out unchanged and does not swallow a later argument.
    const std::pair<SonyPropDiff::Change, const char*> lines[] = {
        {{0x5005, std::nullopt, SonyPropSnapshot{0xFFFF, 2, QStringLiteral("\"%1\"")}},
         "appeared 0x5005: \"%1\" (type 0xffff, enabled 2)"},
        {{0x5005, a, std::nullopt}, "vanished 0x5005 (was 0x0002)"},
        {{0x5005, a, b}, "changed 0x5005: 0x0002 \u2192 0x0004 (enabled 1 \u2192 2)"},
        {{0x5005, c, b}, "changed 0x5005: 0x0002 \u2192 0x0004 (enabled 2)"},
        {{0xD20D, std::nullopt, std::nullopt}, "changed 0xd20d"},
    };
    for (const auto& [change, text] : lines) EXPECT_EQ(SonyPropDiff::line(change), QString::fromUtf8(text));

    // Only the type changed: no change. Codes come out ascending.
    SonyPropDiff::Snapshot before{{0x5007, a}, {0xD20D, a}, {0x5005, a}};
    SonyPropDiff::Snapshot after{{0x5007, SonyPropSnapshot{6, 1, QStringLiteral("0x0002")}}, {0x5005, b}, {0xD21E, a}};
    // 0x5007 goes from type 4 to 6 with the same value and state, so it is left out. The other
    // three come in code order, not grouped into changed, vanished and appeared.
    const auto changes = SonyPropDiff::changes(before, after);
    ASSERT_EQ(changes.size(), 3);
    EXPECT_EQ(changes[0], (SonyPropDiff::Change{0x5005, a, b}));
    EXPECT_EQ(changes[1], (SonyPropDiff::Change{0xD20D, a, std::nullopt}));
    EXPECT_EQ(changes[2], (SonyPropDiff::Change{0xD21E, std::nullopt, a}));

    SonyPropDiff::Snapshot three{{0x5005, a}, {0x5007, b}, {0xD21E, c}};
    // Three entries at two per line give a full line and a line of one.
    EXPECT_EQ(SonyPropDiff::tableLines(three, 2),
              (QStringList{QStringLiteral("0x5005 t4 e1 =0x0002 | 0x5007 t4 e2 =0x0004"), QStringLiteral("0xd21e t4 e2 =0x0002")}));
    // Zero or a negative count per line is treated as one, so three entries give three lines; an
    // empty table gives none.
    EXPECT_EQ(SonyPropDiff::tableLines(three, 0).size(), 3);
    EXPECT_EQ(SonyPropDiff::tableLines(three, -4).size(), 3);
    EXPECT_TRUE(SonyPropDiff::tableLines({}, 12).isEmpty());
}

TEST(SonyPropDiff, NoiseFilter)
{
    const QDateTime t0(QDate(2025, 3, 14), QTime(12, 0), QTimeZone::utc());
    // log means print the line, mute means this is the change that starts the muting, and muted
    // means stay silent from then on.
    SonyPropDiff::NoiseFilter filter;
    using V = SonyPropDiff::NoiseFilter::Verdict;
    // Instants exactly 5 s old drop out.
    EXPECT_EQ(filter.admit(1, t0), V::log);
    // The instant at 0 s is now exactly 5 s old and drops out, so only the one at 5 s counts.
    EXPECT_EQ(filter.admit(1, t0.addSecs(5)), V::log);
    EXPECT_EQ(filter.admit(1, t0.addSecs(6)), V::log);
    // 5, 6 and 7 s all lie inside the window, and the third one mutes the code.
    EXPECT_EQ(filter.admit(1, t0.addSecs(7)), V::mute);
    // The window has long been empty by now, but muting does not wear off.
    EXPECT_EQ(filter.admit(1, t0.addSecs(100)), V::muted);
    EXPECT_TRUE(filter.mutedCodes.contains(1));
    // By change: a value change is logged and not counted.
    const SonyPropSnapshot a{4, 1, QStringLiteral("0x0001")};
    const SonyPropSnapshot b{4, 2, QStringLiteral("0x0001")};
    // All at the same instant, so five counted changes would have passed the limit of three.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(filter.admit(SonyPropDiff::Change{2, a, SonyPropSnapshot{4, 1, QStringLiteral("0x0002")}}, t0), V::log);
    // Only the enabled state differs between a and b, so these three count. The third mutes, which
    // also shows that the value changes above left no trace in the window.
    EXPECT_EQ(filter.admit(SonyPropDiff::Change{2, a, b}, t0), V::log);
    EXPECT_EQ(filter.admit(SonyPropDiff::Change{2, b, a}, t0), V::log);
    EXPECT_EQ(filter.admit(SonyPropDiff::Change{2, a, b}, t0), V::mute);
}

TEST_F(ChangeLog, FullTableOnceThenChangesWithNoiseMuting)
{
    QMap<quint16, SonyPropDesc> all;
    // Codes 0xd200 to 0xd218, each with its index as the value. At 12 per line, 25 entries make
    // lines of 12, 12 and 1, four lines with the heading.
    for (quint16 i = 0; i < 25; ++i) all.insert(0xD200 + i, prop(0xD200 + i, PTPValue::fromUInt16(i)));
    controller.logPropertyChanges(all);
    QStringList first = lines();
    ASSERT_EQ(first.size(), 4);
    EXPECT_EQ(first[0], QStringLiteral("full table, 25 properties (code tType eEnabled =value):"));
    EXPECT_TRUE(first[1].startsWith(QStringLiteral("[1/3] 0xd200 t4 e1 =0x0000 | 0xd201")));
    EXPECT_EQ(first[3], QStringLiteral("[3/3] 0xd218 t4 e1 =0x0018"));

    log.clear();
    controller.logPropertyChanges(all);
    EXPECT_TRUE(lines().isEmpty()); // identical reads: nothing

    // Enabled-only flips: two plain lines, the third muted with a notice, then silence; a
    // value change of the muted code is still logged.
    for (int i = 0; i < 4; ++i) {
        clock.advance(std::chrono::milliseconds(1000));
        all[0xD200].isEnabled = all[0xD200].isEnabled == 1 ? 2 : 1;
        controller.logPropertyChanges(all);
    }
    const QString flip1 = QStringLiteral("changed 0xd200: 0x0000 \u2192 0x0000 (enabled 1 \u2192 2)");
    const QString flip2 = QStringLiteral("changed 0xd200: 0x0000 \u2192 0x0000 (enabled 2 \u2192 1)");
    EXPECT_EQ(lines(), (QStringList{flip1, flip2, flip1 + QStringLiteral(" \u2014 changes on most polls, muted for this session")}));
    log.clear();
    all[0xD200].current = PTPValue::fromUInt16(9);
    controller.logPropertyChanges(all);
    // The enabled state is back at 1 after four flips, so only the value differs from the last
    // read.
    EXPECT_EQ(lines(), QStringList{QStringLiteral("changed 0xd200: 0x0000 \u2192 0x0009 (enabled 1)")});

    // Flips 3 s apart never reach three inside the window.
    log.clear();
    // At each flip the previous one is 3 s old and still counts, but the one before is 6 s old and
    // is gone, so the count never passes two.
    for (int i = 0; i < 5; ++i) {
        clock.advance(std::chrono::milliseconds(3000));
        all[0xD201].isEnabled = all[0xD201].isEnabled == 1 ? 0 : 1;
        controller.logPropertyChanges(all);
    }
    EXPECT_EQ(lines().size(), 5);
    EXPECT_FALSE(lines().join(QString()).contains(QStringLiteral("muted")));

    // Appeared and vanished.
    log.clear();
    all.remove(0xD202);
    // 280 is 0x0118. The new 0x5007 is listed before the vanished 0xd202 because the lines follow
    // the codes.
    all.insert(0x5007, prop(0x5007, PTPValue::fromUInt16(280)));
    controller.logPropertyChanges(all);
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("appeared 0x5007: 0x0118 (type 0x4, enabled 1)"),
                                    QStringLiteral("vanished 0xd202 (was 0x0002)")}));
}

TEST_F(ChangeLog, EmptyFirstRead)
{
    // An empty list still counts as the first read and prints the heading, with no rows after it.
    controller.logPropertyChanges({});
    EXPECT_EQ(lines(), QStringList{QStringLiteral("full table, 0 properties (code tType eEnabled =value):")});
}

TEST_F(ChangeLog, ReadLogsSummaryAndCardSlotBytesWhenTheyChange)
{
    const QByteArray slot = entry(0xD248, PTPValue::fromUInt8(0), 1, {PTPValue::fromUInt8(0), PTPValue::fromUInt8(1)});
    const QByteArray shots = entry(0xD249, PTPValue::fromUInt32(116), 1);
    // The last entry is raw bytes whose first two, low byte first, are the code 0xd04b. The parser
    // steps over it, so the reply declares four entries and yields three.
    const QByteArray reply = list(4, {entry(0x5007, PTPValue::fromUInt16(280)), slot, shots,
                                      QByteArray::fromHex("4bd00800" "0101") + QByteArray(16, '\0') + QByteArray(1, '\0')});
    // The same reply twice: the first read logs everything, the second must log nothing.
    for (int i = 0; i < 2; ++i) transport->push({0x2001, {}, reply});
    const auto first = KivoTest::runTask(controller.readAllProperties());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->keys(), (QList<quint16>{0x5007, 0xD248, 0xD249}));
    // The summary comes first, then one line for each watched card-slot code. 0xd256 and 0xd257
    // are not in the reply and are reported as absent, and the full table follows.
    const QStringList expected{
        QStringLiteral("0x9209: 3 entries parsed of 4 declared, 1 stepped over (array/64-bit: 0xd04b)"),
        QStringLiteral("0xd248 raw [") + QString::fromLatin1(slot.toHex(' '))
            + QStringLiteral("] type 0x2 getSet 1 enabled 1 current 0 choices [0, 1]"),
        QStringLiteral("0xd249 raw [") + QString::fromLatin1(shots.toHex(' '))
            + QStringLiteral("] type 0x6 getSet 1 enabled 1 current 116 choices []"),
        QStringLiteral("0xd256 raw [absent] "),
        QStringLiteral("0xd257 raw [absent] "),
    };
    EXPECT_EQ(lines().mid(0, 5), expected);
    EXPECT_EQ(lines().at(5), QStringLiteral("full table, 3 properties (code tType eEnabled =value):"));
    EXPECT_EQ(transport->sent.back().opcode, 0x9209);
    log.clear();
    EXPECT_TRUE(KivoTest::runTask(controller.readAllProperties()));
    EXPECT_TRUE(lines().isEmpty());

    // A cut reply: the stop is reported.
    transport->push({0x2001, {}, reply.left(reply.size() - 3)});
    EXPECT_TRUE(KivoTest::runTask(controller.readAllProperties()));
    EXPECT_EQ(lines().first(), QStringLiteral("0x9209: 3 entries parsed of 4 declared, STOPPED after 0xd249 \u2014 later entries lost"));

    // Busy throughout: cameraError 0x2019 after 51 sends.
    clock.setAutoAdvance(true);
    transport->sent.clear();
    // One busy answer for each expected send: the first try and 50 repeats, after which the error
    // is passed on.
    transport->pushCode(0x2019, 51);
    try {
        KivoTest::runTask(controller.readAllProperties());
        // Reached only if the read returns normally, which would otherwise let the test pass
        // without an error thrown.
        ADD_FAILURE() << "no error";
    } catch (const PTPSession::PTPError& e) {
        EXPECT_EQ(e.code(), 0x2019);
    }
    EXPECT_EQ(transport->sent.size(), 51u);
}
