// Event lines of a link: at an ordinary rate each event has its line; a flood's repeats are
// counted and summarised, distinct lines are kept apart, and a run that went quiet starts afresh.

#include "KivoPTPKit/Transport/EventLineSummary.h"
#include "PTPIPTestSupport.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/TestSupport.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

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
        // Two properties flip back and forth for 40 s, a hundred times a second each: a flood.
        for (int step = 0; step < 4000; ++step) {
            lines.note(0x4006, {0xD101});
            lines.note(0x4006, {0xD102});
            clock.advance(10ms);
            KivoTest::processEventsFor(0);
        }
        EXPECT_EQ(log.count(QStringLiteral("D: event 0x4006 params=0x0000D101")), 1);
        EXPECT_EQ(log.count(QStringLiteral("D: event 0x4006 params=0x0000D102")), 1);
        // One summary per line every five seconds, each for the repeats since the last one.
        EXPECT_EQ(log.count(QStringLiteral("D: event 0x4006 ×")), 16) << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(log.count(QStringLiteral("D: event 0x4006 ×499 in 5.0 s")), 16);

        // Quiet long enough: the run ends with its last summary, and the line is new again.
        clock.advance(10s);
        KivoTest::processEventsFor(0);
        EXPECT_EQ(log.count(QStringLiteral("D: event 0x4006 ×")), 18);
        lines.note(0x4006, {0xD101});
        EXPECT_EQ(log.count(QStringLiteral("D: event 0x4006 params=0x0000D101")), 2);
        lines.note(0x4006, {0xD101});
    }
    // What was still counted is written when the summary goes.
    EXPECT_EQ(log.count(QStringLiteral("D: event 0x4006 ×1 in 0.0 s")), 1);
}

namespace {
// The numbers of the summaries that match `pattern` (its first capture, commas dropped).
QList<qint64> numbersOf(const QStringList& lines, const QString& pattern) {
    QList<qint64> out;
    const QRegularExpression re(pattern);
    for (const QString& line : lines)
        if (const auto m = re.match(line); m.hasMatch()) out << m.captured(1).remove(QLatin1Char(',')).toLongLong();
    return out;
}
} // namespace

// Below its code's rate every event gets its own line, the same line again included (a second
// shot under the same handle a second after the first is a new event); past it, lines are
// counted, and every event is either a line or in a summary.
TEST(EventLineSummary, LinesAreSummarisedOnlyPastTheFloodRate) {
    const struct {
        const char* name;
        std::chrono::milliseconds every;
        int events;
        bool sameParameters;
        bool summarised;
    } cases[] = {
        {"the same line a second apart", 1000ms, 5, true, false},
        {"the same line 40 times a second", 25ms, 120, true, false},
        {"different lines 40 times a second", 25ms, 120, false, false},
        {"the same line 100 times a second", 10ms, 300, true, true},
        {"different lines 100 times a second", 10ms, 300, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PTPIPTest::LogCapture log;
        Platform::VirtualClock clock;
        {
            EventLineSummary lines(QStringLiteral("ptpip"), &clock);
            for (int i = 0; i < c.events; ++i) {
                lines.note(0xC101, {c.sameParameters ? 0xFFFF0001u : quint32(i)});
                clock.advance(c.every);
                KivoTest::processEventsFor(0);
            }
        }
        const qsizetype written = log.lines().filter(QStringLiteral("params=")).size();
        qint64 summarised = 0;
        for (qint64 n : numbersOf(log.lines(), QStringLiteral("^D: event 0xC101 ×([0-9,]+) in"))) summarised += n;
        if (c.summarised) {
            EXPECT_LE(written, 3 * EventLineSummary::maxLinesPerSecond);
            EXPECT_GT(summarised, 0);
        } else {
            EXPECT_EQ(written, c.events) << log.lines().join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(summarised, 0);
        }
        EXPECT_EQ(written + summarised, c.events);
    }
}

// A code that comes faster than anyone reads is counted per interval whatever its parameters,
// with how many different ones came; a rare code beside it keeps its lines, and lines come back
// once the rate falls. Codes that change all the time are counted together.
TEST(EventLineSummary, AFastCodeIsCountedPerIntervalAndSoAreEverChangingCodes) {
    PTPIPTest::LogCapture log;
    Platform::VirtualClock clock;
    {
        EventLineSummary lines(QStringLiteral("ptpip"), &clock);
        // 0x4006 a thousand times a second for 10 s, each with another parameter; 0xC181 once a second.
        for (int ms = 0; ms < 10'000; ++ms) {
            lines.note(0x4006, {quint32(ms)});
            if (ms % 1000 == 0) lines.note(0xC181, {quint32(ms)});
            clock.advance(1ms);
        }
        EXPECT_EQ(log.count(QStringLiteral("D: event 0x4006 params=")), EventLineSummary::maxLinesPerSecond);
        EXPECT_EQ(log.count(QStringLiteral("D: event 0xC181 params=")), 10);
        const QList<qint64> counts =
            numbersOf(log.lines(), QStringLiteral("^D: event 0x4006 ×([0-9,]+) in 5.0 s, about [0-9,]+ different parameters$"));
        ASSERT_EQ(counts.size(), 1) << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(counts[0], 5000);
        const QList<qint64> distinct =
            numbersOf(log.lines(), QStringLiteral("^D: event 0x4006 ×[0-9,]+ in 5.0 s, about ([0-9,]+) different parameters$"));
        EXPECT_NEAR(double(distinct.value(0)), 5000.0, 250.0);
        EXPECT_EQ(log.count(QStringLiteral("D: event 0xC181 ×")), 0);

        // Ten a second: once a whole second stays under the rate, lines come again.
        for (int tenth = 0; tenth < 30; ++tenth) {
            lines.note(0x4006, {quint32(100'000 + tenth)});
            clock.advance(100ms);
        }
        EXPECT_GE(log.count(QStringLiteral("D: event 0x4006 params=")), EventLineSummary::maxLinesPerSecond + 15);
    }
    // Every event is either a line or counted in a summary (the last one written as the summary goes).
    qint64 summarised = 0;
    for (qint64 n : numbersOf(log.lines(), QStringLiteral("^D: event 0x4006 ×([0-9,]+) in"))) summarised += n;
    EXPECT_EQ(summarised + log.count(QStringLiteral("D: event 0x4006 params=")), 10'030);
    {
        EventLineSummary lines(QStringLiteral("ptpip"), &clock);
        const int before = log.lines().size();
        // 5,000 different codes in turn, a thousand events a second for 5 s.
        for (int ms = 0; ms < 5000; ++ms) {
            lines.note(quint16(0x8000 + ms % 5000), {1});
            clock.advance(1ms);
        }
        clock.advance(6s);
        const QStringList after = log.lines().mid(before);
        EXPECT_LE(after.filter(QStringLiteral("params=")).size(), EventLineSummary::maxLinkLinesPerSecond);
        qint64 summarised = 0;
        for (qint64 n : numbersOf(after, QStringLiteral("^D: (?:event 0x[0-9A-F]{4}|other events) ×([0-9,]+) in"))) summarised += n;
        EXPECT_EQ(summarised + after.filter(QStringLiteral("params=")).size(), 5000);
        EXPECT_EQ(numbersOf(after, QStringLiteral("^D: other events ×[0-9,]+ in [0-9.]+ s, about ([0-9,]+) different codes$")).size(), 1)
            << after.join(QLatin1Char('\n')).toStdString();
        EXPECT_LE(after.size(), EventLineSummary::maxLinkLinesPerSecond + EventLineSummary::maxCodes + 1);
    }
}

namespace {
// Every event counted by the summaries of `lines`: lines of one code, of codes beyond the ones
// followed, and of repeats.
qint64 summarisedIn(const QStringList& lines) {
    qint64 total = 0;
    for (qint64 n : numbersOf(lines, QStringLiteral("^D: (?:event 0x[0-9A-F]{4}|other events) ×([0-9,]+) in"))) total += n;
    return total;
}
qsizetype summariesIn(const QStringList& lines) { return lines.filter(QStringLiteral(" ×")).size(); }
} // namespace

// A flood that ended gets its last summary once it has been quiet a whole interval, not before
// (while it might still go on) and not an interval later; then every event sent is a line or
// in a summary. The flood stops between two of the summaries written while it goes on.
TEST(EventLineSummary, AFloodsLastSummaryComesOnceItHasBeenQuietAnInterval) {
    const struct {
        const char* name;
        std::chrono::milliseconds every;
        std::function<std::pair<quint16, quint32>(int)> event;
    } cases[] = {
        {"the same line 100 times a second", 10ms, [](int) { return std::pair<quint16, quint32>{0x4006, 0xD101}; }},
        {"one code, other parameters, 100 times a second", 10ms,
         [](int i) { return std::pair<quint16, quint32>{0x4006, quint32(i)}; }},
        {"a new code every time, 500 times a second", 2ms, [](int i) { return std::pair<quint16, quint32>{quint16(0x8000 + i), 1}; }},
    };
    constexpr qint64 floodMs = 12'340;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PTPIPTest::LogCapture log;
        Platform::VirtualClock clock;
        EventLineSummary lines(QStringLiteral("ptpip"), &clock);
        const qint64 start = clock.monotonicMs();
        int sent = 0;
        while (clock.monotonicMs() - start < floodMs) {
            const auto [code, parameter] = c.event(sent++);
            lines.note(code, {parameter});
            clock.advance(c.every);
            KivoTest::processEventsFor(0);
        }
        const qint64 lastEvent = clock.monotonicMs() - c.every.count();
        const qsizetype summariesDuringTheFlood = summariesIn(log.lines());
        ASSERT_GT(summariesDuringTheFlood, 0) << "the flood was meant to be summarised while it went on";
        std::optional<qint64> landed;
        while (clock.monotonicMs() - lastEvent < 12'000) {
            clock.advance(10ms);
            KivoTest::processEventsFor(0);
            if (!landed && summariesIn(log.lines()) > summariesDuringTheFlood) landed = clock.monotonicMs() - lastEvent;
        }
        ASSERT_TRUE(landed) << "no summary after the flood\n" << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_GE(*landed, EventLineSummary::summaryIntervalMs);
        EXPECT_LE(*landed, EventLineSummary::summaryIntervalMs + 1000);
        EXPECT_EQ(log.lines().filter(QStringLiteral("params=")).size() + summarisedIn(log.lines()), sent)
            << log.lines().join(QLatin1Char('\n')).toStdString();
    }
}

// The application quits a second after a flood on two links, before the flood has been quiet
// an interval: every event of both links is a line or in a summary at once.
TEST(EventLineSummary, AFloodCutShortByTheQuitIsAllInTheLog) {
    PTPIPTest::LogCapture log;
    Platform::VirtualClock clock;
    EventLineSummary first(QStringLiteral("ptpip"), &clock);
    EventLineSummary second(QStringLiteral("ptpip"), &clock);
    int sent = 0;
    // 3.3 s at 100 events a second on each link: one line again and again on the first, other
    // parameters every time on the second.
    for (int step = 0; step < 330; ++step) {
        first.note(0x4006, {0xD101});
        second.note(0xC101, {quint32(step)});
        sent += 2;
        clock.advance(10ms);
        KivoTest::processEventsFor(0);
    }
    clock.advance(1s);
    KivoTest::processEventsFor(0);
    EventLineSummary::flushAll();
    EXPECT_EQ(log.lines().filter(QStringLiteral("params=")).size() + summarisedIn(log.lines()), sent)
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(log.lines().filter(QStringLiteral("D: event 0x4006 ×")).size(), 1);
    EXPECT_EQ(log.lines().filter(QStringLiteral("D: event 0xC101 ×")).size(), 1);
}
