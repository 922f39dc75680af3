// Event lines of a link: repeats are counted and summarised, distinct lines are kept apart,
// and a run that went quiet starts afresh.

#include "KivoPTPKit/Transport/EventLineSummary.h"
#include "PTPIPTestSupport.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

using namespace KivoPTPKit;
using namespace std::chrono_literals;

TEST(EventLineSummary, CountsAreGroupedInThrees) {
    const std::pair<quint64, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {120000, "120,000"}, {2360000, "2,360,000"}, {12345678901, "12,345,678,901"},
    };
    for (const auto& [count, text] : cases) EXPECT_EQ(EventLineSummary::groupedCount(count), QString::fromLatin1(text));
}

TEST(EventLineSummary, AlternatingLinesAreCountedApartAndAQuietRunStartsAfresh) {
    PTPIPTest::LogCapture log;
    Platform::VirtualClock clock;
    {
        EventLineSummary lines(QStringLiteral("ptpip"), &clock);
        // Two properties flip back and forth for 40 s, ten times a second each.
        for (int tenth = 0; tenth < 400; ++tenth) {
            lines.note(0x4006, {0xD101});
            lines.note(0x4006, {0xD102});
            clock.advance(100ms);
            KivoTest::processEventsFor(0);
        }
        EXPECT_EQ(log.count(QStringLiteral("D: event 0x4006 params=0x0000D101")), 1);
        EXPECT_EQ(log.count(QStringLiteral("D: event 0x4006 params=0x0000D102")), 1);
        // One summary per line every five seconds, each for the repeats since the last line.
        EXPECT_EQ(log.count(QStringLiteral("D: event 0x4006 ×")), 16);
        EXPECT_EQ(log.count(QStringLiteral("D: event 0x4006 ×49 in 4.9 s")), 16);

        // Quiet long enough: the run ends with its last summary, and the line is new again.
        clock.advance(10s);
        KivoTest::processEventsFor(0);
        EXPECT_EQ(log.count(QStringLiteral("D: event 0x4006 ×")), 18);
        EXPECT_EQ(log.count(QStringLiteral("D: event 0x4006 ×7 in 0.7 s")), 2);
        lines.note(0x4006, {0xD101});
        EXPECT_EQ(log.count(QStringLiteral("D: event 0x4006 params=0x0000D101")), 2);
        lines.note(0x4006, {0xD101});
    }
    // What was still counted is written when the summary goes.
    EXPECT_EQ(log.count(QStringLiteral("D: event 0x4006 ×1 in 0.0 s")), 1);
}
