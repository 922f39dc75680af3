// The clock texts, the zone table and the clock sheet's state over a scripted camera.

#include "TestSupport/FakeCamera.h"
#include "TestSupport/TestSupport.h"
#include "KivoPTPKit/Camera/VendorPieces.h"
#include "KivoPTPUIKit/CameraClockSection.h"
#include "KivoPTPUIKit/CameraClockSheet.h"
#include "KivoPTPUIKit/ClockZones.h"
#include "KivoPTPUIKit/PTPHostPresenter.h"
#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoUIKit/MediumDateFormatter.h"
#include "Platform/VirtualClock.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QPushButton>
#include <QSet>
#include <QLabel>
#include <gtest/gtest.h>

using namespace KivoPTPUIKit;
using KivoPTPKit::CameraVendor;
using KivoPTPKit::PTPConnectionState;

namespace {

// The start time for most of the clock tests. In July London is at UTC+1, Berlin at UTC+2, Tokyo
// at UTC+9 and Sydney at UTC+10, which is where the expected wall times below come from.
const QDateTime base(QDate(2024, 7, 1), QTime(12, 0), Qt::UTC);

TEST(ClockTexts, DifferenceRoundsHalvesAwayFromZeroAndNamesTheLargestUnits)
{
    // The difference is rounded to whole seconds first, and one second still counts as in sync:
    // 1400 ms becomes 1 s and reads "In sync", 1500 ms becomes 2 s. After that at most two units
    // are named and the rest is dropped, not rounded: 86,399 s is 23 h 59 min, and 172,799 s, one
    // second short of two days, is still 1 day.
    const QList<std::pair<qint64, QString>> cases{
        {1400, "In sync"},
        {-1400, "In sync"},
        {1500, "Camera is 2 s ahead"},
        {-1500, "Camera is 2 s behind"},
        {59'000, "Camera is 59 s ahead"},
        {60'000, "Camera is 1 min 0 s ahead"},
        {-90'000, "Camera is 1 min 30 s behind"},
        {3'599'000, "Camera is 59 min 59 s ahead"},
        {3'600'000, "Camera is 1 h 0 min ahead"},
        {86'399'000, "Camera is 23 h 59 min ahead"},
        {86'400'000, "Camera is 1 day ahead"},
        {172'799'000, "Camera is 1 day ahead"},
        {-172'800'000, "Camera is 2 days behind"},
    };
    for (const auto& [ms, text] : cases) {
        EXPECT_EQ(clockDifferenceText(base.addMSecs(ms), base), text) << ms;
    }
    // With no camera time there is nothing to compare, so a dash is shown and not "In sync".
    EXPECT_EQ(clockDifferenceText(std::nullopt, base), QStringLiteral("—"));
}

TEST(ClockTexts, OffsetUsesTheMinusSignAndDropsRemaindersUnderAMinute)
{
    // Offsets are in seconds east of UTC. Minutes appear only when they are not zero, and 3630 s,
    // an hour and 30 seconds, reads as UTC+1. The minus is U+2212 and not the hyphen, so a
    // comparison with a typed "-" would fail.
    const QList<std::pair<int, QString>> cases{{0, "UTC+0"},       {32400, "UTC+9"},
                                               {19800, "UTC+5:30"}, {20700, "UTC+5:45"},
                                               {-18000, "UTC\u22125"}, {-12600, "UTC\u22123:30"},
                                               {3630, "UTC+1"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(utcOffsetText(seconds), text) << seconds;
}

TEST(ClockTexts, WallTimeInAGapMovesPastTheDaylightSavingChange)
{
    const QTimeZone london("Europe/London");
    // 2024-03-31 01:30 does not exist in London: clocks jump from 01:00 to 02:00 GMT→BST.
    const QDateTime gap = instantFromWallTime(QDate(2024, 3, 31), QTime(1, 30), london);
    ASSERT_TRUE(gap.isValid());
    // The time moves on by the length of the gap, one hour, so 01:30 becomes 02:30 and not 02:00.
    EXPECT_EQ(gap.toTimeZone(london).time(), QTime(2, 30));
    // A time that does exist is taken as it stands: 09:15 in London's summer is 08:15 UTC.
    const QDateTime ordinary = instantFromWallTime(QDate(2024, 7, 1), QTime(9, 15), london);
    EXPECT_EQ(ordinary.toUTC(), QDateTime(QDate(2024, 7, 1), QTime(8, 15), Qt::UTC));
}

QStringList titles(const QList<ClockZones::Group>& groups)
{
    QStringList out;
    for (const auto& g : groups) out << g.title;
    return out;
}

// Zone ids are byte arrays in Qt, so they are turned into strings here. The order of the group is
// kept, which makes the comparisons below check order as well as content.
QStringList ids(const ClockZones::Group& group)
{
    QStringList out;
    for (const auto& z : group.zones) out << QString::fromUtf8(z.id());
    return out;
}

TEST(ClockZones, CatalogHasFortyNineZonesInNineGroups)
{
    // The set catches what the sizes cannot. The nine sizes add up to 49, so a zone listed in two
    // groups would leave them unchanged but bring the set below 49.
    QSet<QString> all;
    QList<int> sizes;
    for (const auto& group : ClockZones::catalog()) {
        sizes << int(group.ids.size());
        for (const QString& id : group.ids) all.insert(id);
    }
    EXPECT_EQ(sizes, (QList<int>{7, 1, 7, 5, 2, 9, 9, 4, 5}));
    EXPECT_EQ(all.size(), 49);
}

TEST(ClockZones, GroupsPutTheDeviceZoneFirstAndItsRegionNext)
{
    // The order of the groups when the device's zone moves none of them up; the expected orders
    // below are copies of it with one group moved or removed.
    const QStringList catalogOrder{"Australia", "New Zealand", "United States", "Canada", "United Kingdom & Ireland",
                                   "Europe", "Asia", "Africa", "Latin America"};
    // An empty regionTitle means that no group is expected to move up, and the count is then not
    // looked at. Otherwise regionCount is the size of the region's group after the device's own
    // zone has been taken out of it.
    struct Case {
        const char* device;
        QStringList expectedTitles;
        QString regionTitle;
        int regionCount;
    };
    QStringList londonOrder = catalogOrder;
    londonOrder.removeAll("United Kingdom & Ireland");
    londonOrder.prepend("United Kingdom & Ireland");
    QStringList aucklandOrder = catalogOrder;
    // New Zealand has a single zone. Once Auckland stands under "This device" its group would be
    // empty, so it is left out altogether and not moved to the front.
    aucklandOrder.removeAll("New Zealand");
    QStringList europeOrder = catalogOrder;
    europeOrder.removeAll("Europe");
    europeOrder.prepend("Europe");
    QStringList asiaOrder = catalogOrder;
    asiaOrder.removeAll("Asia");
    asiaOrder.prepend("Asia");
    // London and Kolkata are in the catalog, so their groups shrink by one, from 2 to 1 and from 9
    // to 8. Lisbon is not, so Europe comes first with its nine zones intact. Cordoba and GMT leave
    // the catalog's order as it is.
    const QList<Case> cases{
        {"Europe/London", londonOrder, "United Kingdom & Ireland", 1},
        {"Pacific/Auckland", aucklandOrder, {}, 0},
        {"Europe/Lisbon", europeOrder, "Europe", 9},
        {"America/Argentina/Cordoba", catalogOrder, {}, 0},
        {"Asia/Kolkata", asiaOrder, "Asia", 8},
        {"GMT", catalogOrder, {}, 0},
    };
    for (const auto& c : cases) {
        const QTimeZone device(c.device);
        // A zone missing from the system's time zone database would give misleading groups, so the
        // test stops here and names it.
        ASSERT_TRUE(device.isValid()) << c.device;
        const auto groups = ClockZones::groups(device);
        QStringList expected{"This device"};
        expected << c.expectedTitles << "Other";
        EXPECT_EQ(titles(groups), expected) << c.device;
        EXPECT_EQ(ids(groups[0]), QStringList{c.device});
        // The region's group sits at index 1, directly after "This device".
        if (!c.regionTitle.isEmpty()) {
            EXPECT_EQ(groups[1].title, c.regionTitle);
            EXPECT_EQ(groups[1].zones.size(), c.regionCount) << c.device;
        }
        // No zone twice; "Other" holds no bare or Etc/ names.
        QSet<QString> seen;
        for (const auto& group : groups) {
            for (const QString& id : ids(group)) {
                EXPECT_FALSE(seen.contains(id)) << c.device << " lists " << id.toStdString() << " twice";
                seen.insert(id);
                if (group.title == "Other") {
                    EXPECT_TRUE(id.contains('/') && !id.startsWith("Etc/")) << id.toStdString();
                }
            }
        }
    }
}

TEST(ClockZones, LabelsNameTheCityAbbreviationAndOffset)
{
    // January is summer in the south, so Sydney is on daylight saving time, AEDT at UTC+11, while
    // St Johns in the north is on standard time.
    const QDateTime summer(QDate(2024, 1, 15), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(ClockZones::label(QTimeZone("Australia/Sydney"), summer), "Sydney (AEDT, UTC+11)");
    // Only the last part of the id is used, with underscores turned into spaces, and the
    // abbreviation is left out where there is no lettered one to show. These labels write a
    // negative offset with a plain hyphen, unlike utcOffsetText.
    EXPECT_EQ(ClockZones::label(QTimeZone("America/Argentina/Buenos_Aires"), summer), "Buenos Aires (UTC-3)");
    EXPECT_EQ(ClockZones::label(QTimeZone("Asia/Kolkata"), summer), "Kolkata (IST, UTC+5:30)");
    EXPECT_EQ(ClockZones::label(QTimeZone("America/St_Johns"), summer), "St Johns (NST, UTC-3:30)");
    EXPECT_EQ(ClockZones::label(QTimeZone("GMT"), summer), "GMT (UTC+0)");
    // Buenos_Aires is a zone the database can make though it does not list it.
    EXPECT_TRUE(QTimeZone("America/Buenos_Aires").isValid());
    // The region must be found for such an id too, since a device may report it as its own zone.
    EXPECT_EQ(ClockZones::regionTitle(QTimeZone("America/Buenos_Aires")), QStringLiteral("Latin America"));
}

// Shared state for the sheet and section tests: a scripted camera, a clock that moves only when a
// test advances it, and the answers a Canon would give about its zone. A test changes these fields
// in mid-run to see what the views make of it.
struct ClockSheetFixture : ::testing::Test {
    KivoTest::FakeCamera camera;
    Platform::VirtualClock clock{base};
    KivoPTPKit::VendorPieces::CameraZone zone{32400, false};
    // Three answers are possible: true, false, and unset for not known. Only false may lead to a
    // warning.
    std::optional<bool> matches = false;

    // Takes the camera's Canon pieces and replaces the two zone questions. The lambdas hold the
    // fixture's address and read zone and matches when called, so a later change to either shows
    // at the model's next question without registering again.
    KivoPTPKit::VendorPieces canonPieces()
    {
        auto pieces = camera.vendorPieces(CameraVendor::canon);
        pieces.cameraZone = [this] { return zone; };
        // The zone and time asked about are ignored; the test decides the answer, whatever zone
        // the model has chosen.
        pieces.cameraZoneMatches = [this](const QTimeZone&, const QDateTime&) { return matches; };
        return pieces;
    }
};

TEST_F(ClockSheetFixture, SetWhileTrackingSendsTheTimeOfThePressInTheChosenZone)
{
    camera.clock = base.addSecs(-90);
    CameraClockSheetModel model(&camera, clock, QTimeZone("Europe/London"));
    EXPECT_EQ(model.nowRows().last(), (CameraClockSheetModel::Row{"Difference", "Camera is 1 min 30 s behind"}));
    // Moving the clock between building the model and pressing Set tells the two times apart: the
    // camera must get 12:05, the time of the press, and not 12:00.
    clock.advance(std::chrono::minutes(5));
    model.setZoneID("Asia/Tokyo");
    EXPECT_FALSE(model.clockTargetEdited()) << "a change of zone is no edit";
    // pressSet is a coroutine, so it has to be run to its end before the camera's record and the
    // result text can be read.
    ASSERT_TRUE(KivoTest::runTask(model.pressSet()));
    EXPECT_EQ(camera.clockSetTime, base.addSecs(300));
    EXPECT_EQ(camera.clockSetZone.id(), QByteArray("Asia/Tokyo"));
    EXPECT_EQ(model.clockSyncResult(), QStringLiteral("Camera clock set."));
    // The model took the time anew with the Set; without that its clock would still read 12:00.
    EXPECT_EQ(model.clockNow(), base.addSecs(300));
}

// The sheet's clocks and the section's "Camera now" read in the locale's medium date and medium
// time, in this computer's zone (here Berlin, an hour ahead of UTC in March).
TEST_F(ClockSheetFixture, ClocksReadInTheLocalesMediumDateAndTime)
{
    // Its own date, because March 5 lies before the change to summer time: Berlin is at UTC+1, so
    // 13:08:39 UTC reads 14:08:39, and a camera 90 s behind reads 14:07:09.
    const QDateTime now(QDate(2024, 3, 5), QTime(13, 8, 39), Qt::UTC);
    Platform::VirtualClock march(now);
    camera.state = PTPConnectionState::connected();
    camera.clockSync = true;
    camera.clock = now.addSecs(-90);
    // The English texts have U+202F, a narrow no-break space, before PM. It looks like an ordinary
    // space, but one typed in its place would not match.
    const struct {
        const char* locale;
        QString camera;
        QString device;
    } cases[] = {
        {"en_US", QString::fromUtf8("Mar 5, 2024, 2:07:09\u202FPM"), QString::fromUtf8("Mar 5, 2024, 2:08:39\u202FPM")},
        {"de_DE", QStringLiteral("05.03.2024, 14:07:09"), QStringLiteral("05.03.2024, 14:08:39")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        const KivoUIKit::MediumDateFormatter dates(QLocale(QString::fromLatin1(c.locale)), QTimeZone("Europe/Berlin"));
        CameraClockSheetModel model(&camera, march, QTimeZone("Europe/Berlin"), dates);
        QStringList rows;
        for (const CameraClockSheetModel::Row& row : model.nowRows()) rows << row.label + ": " + row.value;
        EXPECT_EQ(rows, (QStringList{"Camera: " + c.camera, "This device: " + c.device,
                                     "Difference: Camera is 1 min 30 s behind"}))
            << rows.join(" | ").toStdString();
        QWidget host;
        // The section is handed the formatter by address. dates is declared before host, so it is
        // destroyed after the host and the section inside it.
        auto* section = new CameraClockSection(&camera, std::nullopt, PTPViewStyle::unstyled(), march, &host, &dates);
        EXPECT_EQ(section->cameraNowText(), c.camera) << section->cameraNowText().toStdString();
    }
}

// A body reports its clock at connect, when asked, and after a Set, not every second: the section
// and the sheet compare the value with this computer's time when it was read, and "Camera now"
// runs on from it, however long after the read they are drawn. Tested in Berlin's zone with a
// fixed formatter so the expected "Camera now" is written out.
TEST_F(ClockSheetFixture, TheDifferenceIsTakenWhenTheClockWasReadNotWhenItIsShown)
{
    using namespace std::chrono_literals;
    const KivoUIKit::MediumDateFormatter dates(QLocale(QStringLiteral("de_DE")), QTimeZone("Europe/Berlin"));
    camera.state = PTPConnectionState::connected();
    camera.clockSync = true;
    // Worked through for 30 s behind and drawn 240 s later: the camera's time has run on to
    // 12:03:30 UTC, 14:03:30 in Berlin, and the difference stays 30 s. Setting the old reading
    // against the time of drawing would give 4 min 30 s behind. In the 400 ms row the time is
    // 14:00:59.6, and the fraction is dropped.
    const struct {
        const char* what;
        qint64 cameraAheadMs;               // camera clock minus this computer's, when read
        std::chrono::milliseconds later;    // how long after the read the views are drawn
        QString difference;
        QString cameraNow;                  // base + later + cameraAheadMs, in Berlin (UTC+2)
    } cases[] = {
        {"in sync at connect, drawn four minutes later", 0, 240s, "In sync", "01.07.2024, 14:04:00"},
        {"in sync at connect, drawn 2 min 7 s later", 0, 127s, "In sync", "01.07.2024, 14:02:07"},
        {"a Set that took 400 ms to land, drawn a minute later", -400, 60s, "In sync", "01.07.2024, 14:00:59"},
        {"30 s behind at connect, drawn 4 min later", -30'000, 240s, "Camera is 30 s behind", "01.07.2024, 14:03:30"},
        {"an hour ahead, drawn ten minutes later", 3'600'000, 600s, "Camera is 1 h 0 min ahead", "01.07.2024, 15:10:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new clock for each case, so that the waits do not add up from one case to the next.
        Platform::VirtualClock later(base);
        // The reading and the time it was taken are set together, before the clock moves on; the
        // pair is what lets the views work out the difference at the moment of reading.
        camera.clockReadAt = base;
        camera.clock = base.addMSecs(c.cameraAheadMs);
        later.advance(c.later);

        QWidget host;
        auto* section = new CameraClockSection(&camera, std::nullopt, PTPViewStyle::unstyled(), later, &host, &dates);
        host.show();
        // The section takes the time in a refresh that may come after show returns. Reading its
        // texts before that could compare them with an older time, so a timeout ends the test
        // here.
        ASSERT_TRUE(KivoTest::waitUntil([&] { return section->clockNow() == base.addMSecs(c.later.count()); }))
            << "the section did not take the time after its refresh";
        EXPECT_EQ(section->differenceText(), c.difference);
        EXPECT_EQ(section->cameraNowText(), c.cameraNow);

        CameraClockSheetModel sheet(&camera, later, QTimeZone("Europe/Berlin"), dates);
        QStringList rows;
        for (const CameraClockSheetModel::Row& row : sheet.nowRows()) rows << row.label + ": " + row.value;
        // value gives an empty string for a missing row where an index would stop the program, so
        // too few rows show up as an ordinary failure.
        EXPECT_EQ(rows.value(0), "Camera: " + c.cameraNow);
        EXPECT_EQ(rows.value(2), "Difference: " + c.difference);
    }
}

TEST_F(ClockSheetFixture, AnEditedTargetIsSentUntilNowResetsIt)
{
    CameraClockSheetModel model(&camera, clock, QTimeZone("Europe/London"));
    const QDateTime edited = base.addDays(-2);
    // Two days back, far enough from the clock that the edited time cannot be mistaken for a
    // tracked one.
    model.editTarget(edited);
    EXPECT_EQ(model.footerLines().first(), "Edited. \"Now\" resets to this device's clock.");
    // The clock moves on after the edit. The edited time must be sent unchanged, and Now must then
    // pick up 12:00:30 and not the time at which the model was built.
    clock.advance(std::chrono::seconds(30));
    ASSERT_TRUE(KivoTest::runTask(model.pressSet()));
    EXPECT_EQ(camera.clockSetTime, edited);
    model.pressNow();
    EXPECT_FALSE(model.clockTargetEdited());
    EXPECT_EQ(model.footerLines(), QStringList{"Tracking this device's clock until you edit it."});
    EXPECT_EQ(model.clockTarget(), base.addSecs(30));
}

TEST_F(ClockSheetFixture, AFailedSetShowsTheEngineErrorOrTheRefusal)
{
    // The Set fails without an error text, so the model falls back to its own sentence. Once the
    // engine has an error message, that text is shown in its place, and the second press replaces
    // the first result.
    camera.clockSetResult = false;
    CameraClockSheetModel model(&camera, clock, QTimeZone("Europe/London"));
    ASSERT_TRUE(KivoTest::runTask(model.pressSet()));
    EXPECT_EQ(model.clockSyncResult(), QStringLiteral("The camera refused."));
    camera.errorMessage = QStringLiteral("Failed to set the camera clock: busy");
    ASSERT_TRUE(KivoTest::runTask(model.pressSet()));
    EXPECT_EQ(model.clockSyncResult(), camera.errorMessage);
}

TEST_F(ClockSheetFixture, CanonRowsWarningAndFootersFollowTheMakesPieces)
{
    // The registration is kept in a variable and assigned anew further down to change the make.
    // The model is not rebuilt, so it has to look up the pieces each time its rows and footers are
    // asked for.
    auto registration = KivoPTPKit::VendorPieceProvider::shared().add(camera, canonPieces());
    CameraClockSheetModel model(&camera, clock, QTimeZone("Australia/Sydney"));
    zone.summerTime = true;
    EXPECT_EQ(model.nowRows()[1], (CameraClockSheetModel::Row{"Camera time zone", "UTC+9, daylight saving on"}));
    // Unset means that the camera does not say whether daylight saving is on; the row then gives
    // the offset alone.
    zone.summerTime.reset();
    EXPECT_EQ(model.nowRows()[1].value, "UTC+9");
    // July: Sydney is on standard time, UTC+10.
    EXPECT_EQ(model.zoneWarning(),
              QStringLiteral("The camera's Time Zone menu is on UTC+9, but Sydney (AEST, UTC+10) is UTC+10. Choose the "
                             "matching city on the camera's Time Zone menu; Set keeps the time exact either way."));
    EXPECT_EQ(model.footerLines().size(), 2);
    EXPECT_TRUE(model.footerLines()[1].startsWith("A Canon's city"));
    // Neither a match nor an unknown answer may warn, although the offsets still differ by an
    // hour.
    matches = true;
    EXPECT_EQ(model.zoneWarning(), std::nullopt);
    matches.reset();
    EXPECT_EQ(model.zoneWarning(), std::nullopt);

    registration = KivoPTPKit::VendorPieceProvider::shared().add(camera, camera.vendorPieces(CameraVendor::nikon));
    // The Canon list has a zone row at index 1; with the Nikon pieces only three rows are left.
    // Sony also loses the second footer line and keeps just the one about tracking or editing.
    EXPECT_EQ(model.nowRows().size(), 3);
    EXPECT_TRUE(model.footerLines()[1].startsWith("A Nikon's Time Zone"));
    registration = KivoPTPKit::VendorPieceProvider::shared().add(camera, camera.vendorPieces(CameraVendor::sony));
    EXPECT_EQ(model.footerLines().size(), 1);
}

TEST_F(ClockSheetFixture, OnlyTheUsersEditOfThePickerMarksTheTargetEdited)
{
    CameraClockSheet sheet(&camera, PTPViewStyle::unstyled(), [] {}, false, &clock);
    EXPECT_EQ(sheet.doneButton(), nullptr) << "a sheet in the host's window has no header";
    // Choosing a zone rewrites the editor's time, which must not be taken for an edit by the user.
    sheet.chooseZone("Asia/Tokyo");
    EXPECT_FALSE(sheet.model().clockTargetEdited());
    // The editor shows the target as Tokyo wall time (UTC+9).
    EXPECT_EQ(sheet.targetEdit()->dateTime().time(), QTime(21, 0));
    // Stands in for the user's typing. The editor's date and time are read as wall time in the
    // chosen zone, whatever time spec the value carries: 2 July 08:30 in Tokyo is 1 July 23:30
    // UTC.
    sheet.targetEdit()->setDateTime(QDateTime(QDate(2024, 7, 2), QTime(8, 30), Qt::UTC));
    EXPECT_TRUE(sheet.model().clockTargetEdited());
    EXPECT_EQ(sheet.model().clockTarget(), QDateTime(QDate(2024, 7, 1), QTime(23, 30), Qt::UTC));
    // One minute on, Now has to show 12:01 UTC as 21:01 in Tokyo, so an editor that kept its first
    // time would be noticed.
    clock.advance(std::chrono::minutes(1));
    sheet.nowButton()->click();
    EXPECT_FALSE(sheet.model().clockTargetEdited()) << "Now's own reset of the editor is no edit";
    EXPECT_EQ(sheet.targetEdit()->dateTime().time(), QTime(21, 1));
}

// A host presenter that only notes which screens it was asked to show. The other requests do
// nothing and never call their callbacks, so code waiting for an answer would not get one.
struct ScreenPresenter : PTPHostPresenting {
    QStringList screens;
    void share(QList<QUrl>) override {}
    void message(QString, QString) override {}
    void prompt(QString, QString, QString, QString, std::function<void(std::optional<QString>)>) override {}
    void confirm(QString, QString, QString, bool, std::function<void(bool)>) override {}
    void importFiles(QStringList, std::function<void(std::optional<QUrl>)>) override {}
    void screen(QString title, std::unique_ptr<QWidget> content) override
    {
        // The cast gives null for other content, and the title then goes in without the suffix, so
        // the expected entry proves both the type of the sheet and its missing header. The content
        // is destroyed when this returns.
        auto* sheet = qobject_cast<CameraClockSheet*>(content.get());
        screens << title + (sheet && !sheet->doneButton() ? " without header" : "");
    }
};

TEST_F(ClockSheetFixture, SectionOpensTheSheetInTheHostsWindowOrItsOwnSheet)
{
    camera.state = PTPConnectionState::connected();
    camera.clockSync = true;
    camera.clock = base.addSecs(-90);
    QWidget host;
    ScreenPresenter presenter;
    // Set on the host widget before the section is made inside it. With a presenter there the
    // sheet goes to the host's window; the second half uses a widget without one, and the section
    // opens its own dialog.
    setPtpHostPresenter(&host, &presenter);
    auto* hosted = new CameraClockSection(&camera, std::nullopt, PTPViewStyle::unstyled(), clock, &host);
    host.show();
    EXPECT_EQ(hosted->differenceText(), "Camera is 1 min 30 s behind");
    hosted->setClockButton()->click();
    EXPECT_EQ(presenter.screens, QStringList{"Camera Clock without header"});
    EXPECT_FALSE(hosted->showingClockSheet());

    QWidget plain;
    auto* own = new CameraClockSection(&camera, std::nullopt, PTPViewStyle::unstyled(), clock, &plain);
    plain.show();
    own->setClockButton()->click();
    ASSERT_TRUE(own->showingClockSheet());
    // Time passes while the dialog is open, so that a time taken on closing differs from the one
    // taken when the section was made.
    clock.advance(std::chrono::seconds(30));
    own->clockSheetDialog()->findChild<CameraClockSheet*>()->doneButton()->click();
    // Lets the dialog finish closing before the section is read.
    QApplication::processEvents();
    EXPECT_EQ(own->clockNow(), base.addSecs(30)) << "dismissing the sheet takes the time anew";
    // The camera's reading stays at 90 s before the start and this test gives it no time of
    // reading, so it is compared with the section's new time: 90 s plus 30 s is 120 s.
    EXPECT_EQ(own->differenceText(), "Camera is 2 min 0 s behind");
}

TEST_F(ClockSheetFixture, WithTheHostsToggleADisconnectedCameraShowsOnlyTheToggle)
{
    bool on = false;
    QWidget host;
    // The binding reads and writes the test's own flag by reference. on is declared before host,
    // so it outlives the section that holds the binding.
    auto* section = new CameraClockSection(&camera, BoolBinding{[&] { return on; }, [&](bool v) { on = v; }, {}},
                                           PTPViewStyle::unstyled(), clock, &host);
    // A child of a window that is not shown is never visible in Qt, so without this the check on
    // the button would pass whatever the section did.
    host.show();
    ASSERT_NE(section->toggle(), nullptr);
    EXPECT_FALSE(section->showsCameraRows());
    EXPECT_FALSE(section->setClockButton()->isVisible());
    // The click has to reach the host's flag through the binding and not just change the look of
    // the box.
    section->toggle()->click();
    EXPECT_TRUE(on);
}

// The footer speaks of the connect switch only where the host shows it.
TEST_F(ClockSheetFixture, TheFooterNamesTheSwitchOnlyWhereItIsShown)
{
    bool on = false;
    for (bool withSwitch : {false, true}) {
        QWidget host;
        std::optional<BoolBinding> binding;
        if (withSwitch) binding = BoolBinding{[&] { return on; }, [&](bool v) { on = v; }, {}};
        auto* section = new CameraClockSection(&camera, binding, PTPViewStyle::unstyled(), clock, &host);
        QStringList footers;
        // The footer is found by its opening words, which are the same in both variants. Exactly
        // one match is required before it is indexed, so a reworded footer stops the test and does
        // not read past the list.
        for (QLabel* label : section->findChildren<QLabel*>())
            if (label->text().startsWith("Photos carry the camera's clock")) footers << label->text();
        ASSERT_EQ(footers.size(), 1);
        EXPECT_EQ(footers[0].contains("switch"), withSwitch) << footers[0].toStdString();
        EXPECT_EQ(section->toggle() != nullptr, withSwitch);
    }
}

TEST(CameraClockSection, ZoneWarningOnlyForAKnownMismatch)
{
    // Offsets are in seconds, 32400 for UTC+9 and 36000 for UTC+10. They differ in each of these
    // calls, yet only an answer of false together with a known camera offset gives a warning; a
    // match wins over the differing numbers.
    EXPECT_EQ(CameraClockSection::zoneWarningText(false, 32400, 36000),
              QStringLiteral("Camera time zone is UTC+9; this device is UTC+10."));
    EXPECT_EQ(CameraClockSection::zoneWarningText(true, 32400, 36000), std::nullopt);
    EXPECT_EQ(CameraClockSection::zoneWarningText(std::nullopt, 32400, 36000), std::nullopt);
    EXPECT_EQ(CameraClockSection::zoneWarningText(false, std::nullopt, 36000), std::nullopt);
}

} // namespace
