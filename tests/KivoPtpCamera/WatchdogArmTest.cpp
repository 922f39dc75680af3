// The crash-loop guard of the watchdog, in virtual time: which starts launch the child, what
// is written to standard error and how "recentLaunchDates" grows.

#include "KivoPtpCamera/Watchdog.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualClock.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KivoPtpCamera;
using namespace std::chrono_literals;

namespace {

// Each row describes one start: the dates already stored, the escape count and the outcome
// expected. The table test writes the dates to a settings file, reads them back through a second
// UserDefaults, builds a Watchdog over a clock that is not advanced, swaps its launcher for a
// counter and then calls arm. As clock, launcher and line output are supplied by the test, no
// child is started and the intervals are exact. The last test keeps the built-in launcher and
// calls launch with a path where there is no program.
struct ArmCase {
    const char* name;
    bool autorelaunched;
    // Says how many launches back the examined date lies, counted from the one being recorded now.
    // With 4 and stored ages 40, 9, 5, 3, 2, the present start becomes the sixth entry and the
    // examined one is 9 s old, which is below 30.
    int escapeCount;
    QList<int> storedSecondsAgo;   // oldest first; -1 stores a text instead of a date
    // The callback dereferences this, so a row in which it can run must give a value.
    std::optional<bool> callbackAnswer;
    bool expectLaunch;
    QStringList expectLines;
    int expectStoredDates;         // -1: the list is removed
    // Empty means that the callback must not be called at all.
    std::optional<double> expectEscapeInterval;
};

TEST(WatchdogArm, CrashLoopGuardOverItsCases)
{
    const QString relaunched = QStringLiteral("automatically relaunched due to unexpected termination");
    // Seconds before now of the earlier automatic relaunches, oldest first.
    const ArmCase cases[] = {
        {"ordinary start", false, 4, {3, 2, 1}, true, true, {}, -1, {}},
        {"first automatic relaunch", true, 4, {}, true, true, {relaunched}, 1, {}},
        {"second, a second after the first", true, 4, {1}, true, true, {relaunched}, 2, {}},
        {"third, however quick", true, 4, {2, 1}, true, true, {relaunched}, 3, {}},
        {"fourth, however quick", true, 4, {3, 2, 1}, true, true, {relaunched}, 4, {}},
        {"fifth, 12 s after the first", true, 4, {12, 5, 3, 2}, false, false,
         {relaunched,
          "NOT setting auto-relaunch because interval since 4 previous launches is less than 30.0 sec (12)"}, 5, 12.0},
        {"fifth, 45 s after the first", true, 4, {45, 20, 10, 5}, false, true, {relaunched}, 5, {}},
        {"exactly 30.0 s is no escape", true, 4, {30, 10, 5, 2}, false, true, {relaunched}, 5, {}},
        {"sixth, 9 s after the second", true, 4, {40, 9, 5, 3, 2}, false, false,
         {relaunched,
          "NOT setting auto-relaunch because interval since 4 previous launches is less than 30.0 sec (9)"}, 6, 9.0},
        {"a non-date at the examined index", true, 4, {-1, 5, 3, 2}, false, true, {relaunched}, 4, {}},
        {"escape count 1: the first relaunch launches the child", true, 1, {}, false, true, {relaunched}, 1, {}},
        {"escape count 1: the second, 5 s after the first", true, 1, {5}, false, false,
         {relaunched,
          "NOT setting auto-relaunch because interval since 1 previous launches is less than 30.0 sec (5)"}, 2, 5.0},
        {"escape count 0 asks the callback", false, 0, {}, true, true,
         {relaunched, "setting auto-relaunch because interval since 0 previous launches is less than 30.0 sec (30)"},
         1, 30.0},
    };
    for (const ArmCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        Platform::UserDefaults defaults(dir.filePath("defaults.ini"));
        Platform::VirtualClock clock;
        QVariantList stored;
        for (int secondsAgo : c.storedSecondsAgo)
            stored << (secondsAgo < 0 ? QVariant(QStringLiteral("not a date"))
                                      : QVariant(clock.now().addSecs(-secondsAgo)));
        // Rows without dates leave the key absent instead of storing an empty list.
        if (!stored.isEmpty()) defaults.set(Watchdog::keyRecentLaunchDates, stored);
        // A restart in between: the stored dates are read back from the file.
        defaults.sync();
        // The watchdog works on this second object, so the dates it compares have been through the
        // file format.
        Platform::UserDefaults reread(dir.filePath("defaults.ini"));

        QStringList lines;
        QStringList arguments{"/opt/kivo/KivoPtpCamera"};
        if (c.autorelaunched) arguments << Watchdog::autorelaunchedArgument;
        Watchdog watchdog({&reread, [&clock] { return clock.now(); }, arguments, "/nonexistent/watchdog",
                           [&lines](const QString& line) { lines << line; }});
        int launches = 0;
        // The replacement must be in place before arm, which launches through it.
        watchdog.launcher = [&launches] { ++launches; };
        std::optional<double> escapeInterval;
        // The callback has the last word once the guard trips: the rows answering false there
        // launch nothing, while the row with escape count 0 answers true and launches. The closing
        // 30 is the interval in seconds, and an age of exactly 30 does not trip the guard.
        watchdog.arm(c.escapeCount, [&](int count, double interval) {
            EXPECT_EQ(count, c.escapeCount);
            escapeInterval = interval;
            return *c.callbackAnswer;
        }, 30);

        EXPECT_EQ(launches, c.expectLaunch ? 1 : 0);
        EXPECT_EQ(watchdog.relaunchRequested(), c.expectLaunch);
        EXPECT_EQ(lines, c.expectLines);
        // Both sides are optional, so this also fails if the callback ran in a row that expects no
        // call.
        EXPECT_EQ(escapeInterval, c.expectEscapeInterval);
        if (c.expectStoredDates < 0) {
            EXPECT_FALSE(reread.hasStoredValue(Watchdog::keyRecentLaunchDates));
        } else {
            const QVariantList dates = reread.array(Watchdog::keyRecentLaunchDates);
            ASSERT_EQ(dates.size(), c.expectStoredDates);
            // A date that came back from the file as text would still convert below, so the stored
            // type is checked by itself.
            for (const QVariant& date : dates) EXPECT_EQ(date.typeId(), QMetaType::QDateTime);
            // The newest entry is the present start, and it matches exactly because the clock has
            // not moved.
            EXPECT_EQ(dates.last().toDateTime(), clock.now());
        }
    }
}

TEST(WatchdogArm, AMissingChildIsReportedAndLaunchRunsOnce)
{
    QTemporaryDir dir;
    Platform::UserDefaults defaults(dir.filePath("defaults.ini"));
    QStringList lines;
    // The path lies in a fresh temporary folder, so no program can be found there.
    Watchdog watchdog({&defaults, {}, {"app"}, dir.filePath("watchdog"), [&lines](const QString& l) { lines << l; }});
    watchdog.launch();
    // The second call must do nothing: the comparison below allows a single line in all.
    watchdog.launch();
    EXPECT_EQ(lines, QStringList{"missing watchdog! Unexpected termination will not be monitored."});
    EXPECT_FALSE(watchdog.childRunning());
}

} // namespace
