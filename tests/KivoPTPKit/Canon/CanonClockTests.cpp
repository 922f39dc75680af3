// The camera clock: the offset a body displays, its agreement with a zone, and syncing the
// body's zone flag and UTC time from the computer, against the simulated body's clock.

#include "CanonEngineTestSupport.h"

#include "KivoPTPKit/Canon/Engine/CanonClockMath.h"
#include "tools/ptp-camera-sim/CanonClock.h"

using CanonEngineTest::Fixture;
using KivoCameraSim::CanonClock;
namespace ClockMath = KivoPTPKit::CanonClockMath;

namespace {

// Noon unless an hour is given, in UTC, so that the dates in the tables do not depend on the
// computer's own zone.
QDateTime utc(int y, int m, int d, int h = 12) { return QDateTime(QDate(y, m, d), QTime(h, 0), Qt::UTC); }

TEST(CanonClockMath, OffsetsRoundToQuarterHoursHalvesAwayFromZero)
{
    const quint32 base = 1'700'000'000;
    // 33,000 s is 36.67 quarter hours, which rounds to 37 × 900 = 33,300. −450 s is exactly half a
    // quarter and goes away from zero to −900, while 449 falls just short of half and gives 0.
    // 50,401 is refused although it would round to 50,400, so the limit of 14 hours applies to the
    // unrounded difference.
    struct Case {
        qint64 difference;
        std::optional<int> offset;
        const char* text;
    } cases[] = {
        {32'400, 32'400, "UTC+9"},     {33'000, 33'300, "UTC+9:15"}, {-450, -900, "UTC\u22120:15"},
        {449, 0, "UTC+0"},             {-12'600, -12'600, "UTC\u22123:30"}, {20'700, 20'700, "UTC+5:45"},
        {50'400, 50'400, "UTC+14"},    {50'401, std::nullopt, ""},   {-50'401, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // The first count stands for the body's local time and the second for its UTC time. Their
        // difference is the displayed offset.
        const auto offset = ClockMath::displayedOffsetSeconds(quint32(base + c.difference), base);
        EXPECT_EQ(offset, c.offset) << c.difference;
        // Refused differences have no offset to put into words, so their text is not checked.
        if (offset) {
            EXPECT_EQ(ClockMath::utcOffsetText(*offset), QString::fromUtf8(c.text)) << c.difference;
        }
    }
}

TEST(CanonClockMath, TheBodysCountHoldsOnly1970To2106)
{
    EXPECT_EQ(ClockMath::utcEpochSeconds(utc(2025, 3, 14)), quint32(utc(2025, 3, 14).toSecsSinceEpoch()));
    EXPECT_EQ(ClockMath::utcEpochSeconds(QDateTime::fromSecsSinceEpoch(0xFFFFFFFFll, Qt::UTC)), 0xFFFFFFFFu);
    // One second past the largest 32-bit count gives no value, where a plain cast would give 0.
    EXPECT_EQ(ClockMath::utcEpochSeconds(QDateTime::fromSecsSinceEpoch(0x100000000ll, Qt::UTC)), std::nullopt);
    EXPECT_EQ(ClockMath::utcEpochSeconds(utc(1969, 12, 31)), std::nullopt);
    EXPECT_EQ(ClockMath::utcEpochSeconds(QDateTime::fromMSecsSinceEpoch(1'500, Qt::UTC)), 1u); // fraction dropped
    // The text is always in UTC: Berlin is one hour ahead in mid-March, so 10:15:02 there reads
    // 09:15:02.
    EXPECT_EQ(ClockMath::clockText(QDateTime(QDate(2025, 3, 14), QTime(10, 15, 2), QTimeZone("Europe/Berlin"))),
              QStringLiteral("2025-03-14 09:15:02 +0000"));
}

// Connects to a body with a simulated clock. A test sets the body with setBody(), runs sync() and
// then looks at the writes the clock recorded.
class CanonClockSync : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // Needs the dialect made by the base SetUp, and must come before connecting so that the
        // body already has its clock when the engine first reads it.
        bodyClock = CanonClock::install(*dialect, {});
        ASSERT_TRUE(plugInAndConnect());
    }

    // The user sets the body to `zone` at `when` (zone menu and summer time as the zone has
    // them, or as given), and the engine reads the body's events.
    void setBody(const QTimeZone& zone, const QDateTime& when, std::optional<bool> summerTime = std::nullopt)
    {
        CanonClock::Settings s;
        s.utc = when;
        // The standard offset leaves summer time out. The body keeps the two as separate settings,
        // as its flag is set on the next line.
        s.standardOffsetSeconds = ClockMath::standardOffsetSeconds(zone, when);
        // Passing a value gives a body whose flag disagrees with the zone, like one whose owner
        // forgot to change it.
        s.summerTime = summerTime.value_or(zone.isDaylightTime(when));
        bodyClock->set(s);
        // Until the engine has read the body's events it would still answer from the earlier
        // clock.
        ASSERT_TRUE(KivoTest::runTask(engine->refreshCameraClock()));
    }

    bool sync(const QDateTime& when, const QTimeZone& zone)
    {
        // A task that yields no value counts as a failed sync.
        return KivoTest::runTask(engine->syncCameraClock(when, zone)).value_or(false);
    }

    std::shared_ptr<CanonClock> bodyClock;
};

} // namespace

TEST_F(CanonClockSync, TheBodysDisplayedOffsetInFixedZones)
{
    // The displayed offset is the standard one plus 3,600 s in summer time: St John's shows
    // −12,600 in January and −9,000 in July, and the standard column stays the same. Sydney has
    // its summer in January, so the month alone cannot decide the flag.
    struct Case {
        const char* zone;
        QDateTime when;
        int offset;
        int standard;
        const char* line;
    } cases[] = {
        {"Asia/Tokyo", utc(2025, 1, 15), 32'400, 32'400, "camera displays UTC+9 (CameraTime − UTCTime; summer time off)"},
        {"America/St_Johns", utc(2025, 1, 15), -12'600, -12'600, "camera displays UTC\u22123:30 (CameraTime − UTCTime; summer time off)"},
        {"America/St_Johns", utc(2025, 7, 15), -9'000, -12'600, "camera displays UTC\u22122:30 (CameraTime − UTCTime; summer time on)"},
        {"Asia/Kathmandu", utc(2025, 1, 15), 20'700, 20'700, "camera displays UTC+5:45 (CameraTime − UTCTime; summer time off)"},
        {"Australia/Sydney", utc(2025, 1, 15), 39'600, 36'000, "camera displays UTC+11 (CameraTime − UTCTime; summer time on)"},
        {"Australia/Sydney", utc(2025, 7, 15), 36'000, 36'000, "camera displays UTC+10 (CameraTime − UTCTime; summer time off)"},
        {"Europe/Berlin", utc(2025, 1, 15), 3'600, 3'600, "camera displays UTC+1 (CameraTime − UTCTime; summer time off)"},
        {"Europe/Berlin", utc(2025, 7, 15), 7'200, 3'600, "camera displays UTC+2 (CameraTime − UTCTime; summer time on)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.when.toString(Qt::ISODate).toStdString());
        const QTimeZone zone(c.zone);
        ASSERT_TRUE(zone.isValid());
        KivoTest::LogCapture log;
        setBody(zone, c.when);
        EXPECT_EQ(engine->cameraUTCOffsetSeconds(), c.offset);
        EXPECT_EQ(engine->cameraStandardOffsetSeconds(), c.standard);
        EXPECT_EQ(engine->cameraClock(), c.when);
        EXPECT_EQ(engine->cameraZoneMatches(zone, c.when), true);
        // None of the bodies in the table is on New York's offset, so the comparison must say
        // false and not unknown.
        EXPECT_EQ(engine->cameraZoneMatches(QTimeZone("America/New_York"), c.when), false);
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.line))) << log.lines().join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(CanonClockSync, SyncWritesTheDaylightFlagOnlyWhenItDiffersThenTheUTCTime)
{
    const QTimeZone sydney("Australia/Sydney");
    // Summer in Sydney, but the body's summer time is off: its standard offset still agrees.
    setBody(sydney, utc(2025, 1, 10), false);
    // 03:00 UTC is 14:00 in Sydney's summer, eleven hours ahead.
    const QDateTime target = utc(2025, 1, 15, 3);
    KivoTest::LogCapture log;
    ASSERT_TRUE(sync(target, sydney));
    // The order matters here: the flag is written first and the time after it.
    EXPECT_EQ(bodyClock->writes(), (QList<quint16>{CanonClock::summertime, CanonClock::utcTime}));
    EXPECT_EQ(bodyClock->settings().utc, target);
    EXPECT_TRUE(bodyClock->settings().summerTime);
    // 39,600 is the standard 36,000 plus the 3,600 of the flag just switched on, so the body now
    // shows Sydney's summer time.
    EXPECT_EQ(bodyClock->localSeconds(), quint32(target.toSecsSinceEpoch() + 39'600));
    EXPECT_TRUE(log.contains(QStringLiteral("camera summer time: off → on for Australia/Sydney (sent OK)")));
    EXPECT_TRUE(log.contains(QStringLiteral("camera clock: 2025-01-10 12:00:00 +0000 → 2025-01-15 03:00:00 +0000 (sent OK as UTC epoch)")));
    // The engine's own view must follow the sync as well, not just the body.
    EXPECT_EQ(engine->cameraClock(), target);
    EXPECT_EQ(engine->cameraSummerTime(), true);

    // In step now: only the clock is written again.
    ASSERT_TRUE(sync(target.addSecs(60), sydney));
    // The list of writes keeps growing, so the third entry is all that the second sync added.
    EXPECT_EQ(bodyClock->writes(), (QList<quint16>{CanonClock::summertime, CanonClock::utcTime, CanonClock::utcTime}));
}

TEST_F(CanonClockSync, ABodyOnAnotherStandardOffsetKeepsItsFlagButGetsTheTime)
{
    // In July this body shows UTC+2, but its standard offset is UTC+1. The log line below names
    // the standard offset, since that is what the two zones are compared by.
    setBody(QTimeZone("Europe/Berlin"), utc(2025, 7, 1));
    KivoTest::LogCapture log;
    const QDateTime target = utc(2025, 7, 2);
    // The zone mismatch is only logged. The sync still succeeds, because the time is sent as UTC
    // and does not depend on the body's zone.
    EXPECT_TRUE(sync(target, QTimeZone("America/New_York")));
    EXPECT_EQ(bodyClock->writes(), QList<quint16>{CanonClock::utcTime});
    EXPECT_TRUE(log.contains(QStringLiteral("camera time zone: the body's Time Zone menu is on UTC+1 standard, not America/New_York — "
                                            "daylight flag left alone; set the camera's Time Zone menu to match")))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(bodyClock->settings().utc, target);
}

TEST_F(CanonClockSync, AFailedWriteStopsTheSyncAndAnOutOfRangeDateIsRefused)
{
    // The flag is left wrong on purpose, so that the sync has a flag write to make, and that write
    // is the one to fail.
    setBody(QTimeZone("Australia/Sydney"), utc(2025, 1, 10), false);
    camera->scriptBusy(0x9110, 1); // the flag write is answered Device busy, and not retried
    EXPECT_FALSE(sync(utc(2025, 1, 15), QTimeZone("Australia/Sydney")));
    // Neither the flag nor the time was written: once the flag write fails, the time is not tried.
    EXPECT_TRUE(bodyClock->writes().isEmpty());
    ASSERT_TRUE(engine->lastErrorMessage());
    // Only the start is compared, as the rest depends on the reply that caused the failure.
    EXPECT_TRUE(engine->lastErrorMessage()->startsWith(QStringLiteral("Failed to set the camera clock: "))) << engine->lastErrorMessage()->toStdString();

    // 2107 does not fit the body's 32-bit count: nothing is written, nothing wraps round.
    EXPECT_FALSE(sync(utc(2107, 1, 1), QTimeZone("Asia/Tokyo")));
    // Cut to 32 bits, noon on 1 January 2107 would have set the body to November 1970.
    EXPECT_TRUE(bodyClock->writes().isEmpty());
    EXPECT_EQ(*engine->lastErrorMessage(),
              QStringLiteral("Failed to set the camera clock: the date is outside the camera clock's range (1970 to 2106)"));
}

TEST_F(CanonClockSync, NoCameraNoSync)
{
    // SetUp has already connected and read the clock, so this also checks that the engine forgets
    // the offset it had.
    engine->disconnect();
    EXPECT_FALSE(engine->supportsClockSync());
    EXPECT_FALSE(sync(utc(2025, 1, 1), QTimeZone("Asia/Tokyo")));
    EXPECT_EQ(engine->cameraUTCOffsetSeconds(), std::nullopt);
    // Empty and not false: with no body there is nothing to compare the zone with.
    EXPECT_EQ(engine->cameraZoneMatches(QTimeZone("Asia/Tokyo"), utc(2025, 1, 1)), std::nullopt);
}
