/*
 * Checks the camera settings screen in two layers. The rule tests fill a Rules::Facts by hand and
 * compare the sections, diagnose entry and row texts that come out, without building a widget. The
 * ScreenFixture tests put a real screen over a fake camera and check that it shows what the rules
 * give, follows the camera's changes and hands the host's inputs on. The engine switches are
 * shared by the whole process, so the fixture swaps in recorders and puts the old ones back.
 * Vendor registrations are shared too and last as long as the object that add() returns.
 */
#include "TestSupport/FakeCamera.h"
#include "KivoPTPKit/Camera/VendorPieces.h"
#include "KivoPTPUIKit/PTPCameraSettingsScreen.h"
#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoPTPUIKit/ShootingSettingsSection.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <gtest/gtest.h>

using KivoPTPKit::CardSlot;
using KivoPTPKit::PTPConnectionState;
using KivoPTPKit::CameraVendor;
using KivoPTPUIKit::PTPCameraSettingsScreen;
using Rules = PTPCameraSettingsScreen::Rules;
using Section = Rules::Section;
using Entry = Rules::DiagnoseEntry;

namespace {

// Sets only the vendor and the connection. The other facts keep their defaults, so each test
// switches on just the ones it is about.
Rules::Facts facts(std::optional<CameraVendor> vendor, PTPConnectionState state)
{
    Rules::Facts f;
    f.vendor = vendor;
    f.connection = std::move(state);
    return f;
}

TEST(PTPCameraSettingsScreenRules, DiagnoseEntryByVendorStateAndAlwaysVisible)
{
    struct Case { std::optional<CameraVendor> vendor; PTPConnectionState state; bool always; Entry expected; };
    // The always-visible flag works for Nikon alone: it shows the entry while connecting or after
    // an error, but a disconnected Canon, a connected Sony and a camera without a vendor get none
    // with it.
    const QList<Case> cases{
        {CameraVendor::canon, PTPConnectionState::connected(), false, Entry::canon},
        {CameraVendor::canon, PTPConnectionState::disconnected(), true, Entry::none},
        {CameraVendor::nikon, PTPConnectionState::connected(), false, Entry::nikon},
        {CameraVendor::nikon, PTPConnectionState::searching(), false, Entry::none},
        {CameraVendor::nikon, PTPConnectionState::error("x"), true, Entry::nikon},
        {CameraVendor::nikon, PTPConnectionState::connecting(), true, Entry::nikon},
        {CameraVendor::sony, PTPConnectionState::connected(), true, Entry::none},
        {std::nullopt, PTPConnectionState::connected(), true, Entry::none},
    };
    for (const auto& c : cases) {
        auto f = facts(c.vendor, c.state);
        f.nikonDiagnoseAlwaysVisible = c.always;
        // The message names the failing case by its numbers; -1 stands for no vendor.
        EXPECT_EQ(Rules::diagnoseEntry(f), c.expected) << (c.vendor ? int(*c.vendor) : -1) << " " << int(c.state.kind());
    }
}

// The expected lists are compared whole, so they fix the order of the sections as well as their
// presence.
TEST(PTPCameraSettingsScreenRules, SectionsByVendorStateAndHostInputs)
{
    // A camera without vendor pieces: no diagnose and no card backup, in any state.
    EXPECT_EQ(Rules::sections(facts(std::nullopt, PTPConnectionState::connected())),
              (QList<Section>{Section::camera, Section::presets, Section::shootingSettings, Section::refresh}));
    // A Sony model with its card-backup picker always has card backup, never diagnose.
    auto sony = facts(CameraVendor::sony, PTPConnectionState::disconnected());
    sony.hasCardBackupPicker = true;
    EXPECT_EQ(Rules::sections(sony),
              (QList<Section>{Section::camera, Section::presets, Section::shootingSettings, Section::cardBackup,
                              Section::refresh}));
    // A connected Canon with every host input.
    auto all = facts(CameraVendor::canon, PTPConnectionState::connected());
    // Sets all four host inputs at once. The clock section below therefore comes from the binding,
    // as supportsClockSync is left alone.
    all.hasCapturePipeline = all.hasSyncClockBinding = all.hasRawFormatBinding = all.hasCardBackupPicker = true;
    EXPECT_EQ(Rules::sections(all),
              (QList<Section>{Section::camera, Section::diagnose, Section::capturePipeline, Section::presets,
                              Section::shootingSettings, Section::cardBackup, Section::cameraClock, Section::rawFormat,
                              Section::refresh}));
    // The clock: with the host's toggle in every state; without it only connected and supported.
    auto clock = facts(std::nullopt, PTPConnectionState::disconnected());
    clock.supportsClockSync = true;
    EXPECT_FALSE(Rules::sections(clock).contains(Section::cameraClock));
    clock.connection = PTPConnectionState::connected();
    EXPECT_TRUE(Rules::sections(clock).contains(Section::cameraClock));
    // Still connected, so this shows that a connection without clock support is not enough.
    clock.supportsClockSync = false;
    EXPECT_FALSE(Rules::sections(clock).contains(Section::cameraClock));
    clock.connection = PTPConnectionState::error("gone");
    // supportsClockSync is still false and the connection is in error, so the binding alone must
    // bring the section back.
    clock.hasSyncClockBinding = true;
    EXPECT_TRUE(Rules::sections(clock).contains(Section::cameraClock));
}

// The braces hold, in order, the object count on the card if known, the slots, a status text and
// the number of items. The 9 is there to show when the item count is used.
TEST(PTPCameraSettingsScreenRules, ImagesOnCardByVendor)
{
    const CardSlot withCard{1, true, 64'000'000'000ULL, 32'000'000'000ULL, QStringLiteral("SD")};
    const CardSlot empty{2, false, std::nullopt, std::nullopt, std::nullopt};
    // A card in any slot is enough for the dash: slot 1 has one, slot 2 is empty, and the count is
    // not known.
    EXPECT_EQ(Rules::imagesOnCard(CameraVendor::canon, {std::nullopt, {empty, withCard}, {}, 9}), QStringLiteral("—"));
    EXPECT_EQ(Rules::imagesOnCard(CameraVendor::nikon, {std::nullopt, {empty}, {}, 9}), "No card");
    // An empty slot list reads the same as a list with only empty slots.
    EXPECT_EQ(Rules::imagesOnCard(CameraVendor::nikon, {std::nullopt, {}, {}, 9}), "No card");
    // A known count wins over the slots: 0 is shown as "0", not as "No card", although the only
    // slot is empty.
    EXPECT_EQ(Rules::imagesOnCard(CameraVendor::canon, {0, {empty}, {}, 9}), "0");
    // The status text is used when there is neither a count nor a slot.
    EXPECT_EQ(Rules::imagesOnCard(CameraVendor::sony, {std::nullopt, {}, "Slot 1: card in", 9}), "Slot 1: card in");
    // Without a vendor the item count 9 is shown, and both the object count 5 and the card are
    // ignored.
    EXPECT_EQ(Rules::imagesOnCard(std::nullopt, {5, {withCard}, {}, 9}), "9");
}

TEST(PTPCameraSettingsScreenRules, CameraRowsShowUnknownForEmptyNames)
{
    EXPECT_EQ(Rules::cameraRows({}, {}, "3", 12),
              (QList<Rules::InfoRow>{{"Manufacturer", "Unknown"}, {"Model", "Unknown"}, {"Images on card", "3"},
                                     {"Images acquired", "12"}}));
}

// Owns the fake camera and records what a screen writes to the engine switches. Screens are locals
// or children of locals in the tests, so they are gone before the camera they refer to.
struct ScreenFixture : ::testing::Test {
    KivoTest::FakeCamera camera;
    bool rawValue = true;
    // The handler a screen subscribes with. A test calls it to play the host announcing a new
    // value.
    std::function<void()> rawChanged;
    QList<bool> rawWrites, clockWrites;
    // Copied while the fixture is being constructed, which is before SetUp() puts the recorders
    // in.
    PTPCameraSettingsScreen::EngineSwitches saved = PTPCameraSettingsScreen::engineSwitches();

    void SetUp() override
    {
        // The recorders capture this fixture, so they must not stay installed after the test;
        // TearDown() restores the saved pair.
        PTPCameraSettingsScreen::engineSwitches() = {[this](bool v) { rawWrites << v; },
                                                     [this](bool v) { clockWrites << v; }};
    }
    void TearDown() override { PTPCameraSettingsScreen::engineSwitches() = saved; }

    PTPCameraSettingsScreen::BoolBinding rawBinding()
    {
        // The three parts read the value, write it and subscribe to changes. The QObject is
        // ignored, so the handler is not dropped with the screen: call rawChanged only while the
        // screen exists.
        return {[this] { return rawValue; }, [this](bool v) { rawValue = v; },
                [this](QObject*, std::function<void()> handler) { rawChanged = std::move(handler); }};
    }
};

TEST_F(ScreenFixture, CameraWithoutVendorPiecesShowsCountsAndNoVendorSections)
{
    camera.manufacturer = "Kivo";
    camera.itemList = {KivoPTPKit::CameraItem{"1", "a.jpg"}, KivoPTPKit::CameraItem{"2", "b.jpg"}};
    camera.saved = 7;
    // Set directly, without a signal, which is enough because the screen is built afterwards.
    camera.state = PTPConnectionState::connected();
    PTPCameraSettingsScreen screen({&camera});
    screen.show();
    // The empty name reads "Unknown", the two items give "2" for the card, and the 7 saved photos
    // are the acquired count.
    EXPECT_EQ(screen.cameraRows(), (QList<Rules::InfoRow>{{"Manufacturer", "Kivo"}, {"Model", "Unknown"},
                                                          {"Images on card", "2"}, {"Images acquired", "7"}}));
    EXPECT_EQ(screen.shownSections(),
              (QList<Section>{Section::camera, Section::presets, Section::shootingSettings, Section::refresh}));
    // Ties the two layers together: the built form has to match the rules applied to the screen's
    // own facts.
    EXPECT_EQ(screen.shownSections(), Rules::sections(screen.facts()));
    EXPECT_GE(screen.minimumWidth(), 480);
    // No reveal action: a plain row without a tooltip.
    EXPECT_TRUE(screen.imagesAcquiredRow()->toolTip().isEmpty());
}

TEST_F(ScreenFixture, RegisteredVendorPiecesDecideSectionsAndCardRow)
{
    camera.itemList = {KivoPTPKit::CameraItem{"1", "a.jpg"}};
    // A slot with a card but no object count, which is the state the dash stands for.
    camera.cardSlots = {CardSlot{1, true, 64'000'000'000ULL, 1'000'000'000ULL, QStringLiteral("SD")}};
    auto registration = KivoPTPKit::VendorPieceProvider::shared().add(camera, camera.vendorPieces(CameraVendor::canon));
    PTPCameraSettingsScreen screen({&camera});
    screen.show();
    EXPECT_EQ(screen.facts().vendor, CameraVendor::canon);
    EXPECT_FALSE(Rules::sections(screen.facts()).contains(Section::cardBackup)) << "the fake make has no picker";
    EXPECT_EQ(screen.cameraRows()[2].value, QStringLiteral("—"));   // a card, its count not known yet
    camera.setState(PTPConnectionState::connected());
    camera.setCard(42, camera.cardSlots);
    // Lets queued updates run before the form is read.
    QApplication::processEvents();
    EXPECT_EQ(screen.cameraRows()[2].value, QStringLiteral("42"));
    EXPECT_TRUE(screen.shownSections().contains(Section::diagnose));

    // The registration ends: the same camera has no vendor and shows its item count.
    registration = {};
    EXPECT_EQ(screen.facts().vendor, std::nullopt);
    // The count of 42 is still set on the camera, but without a vendor the row goes back to the
    // one item in the list.
    EXPECT_EQ(screen.cameraRows()[2].value, QStringLiteral("1"));
}

TEST_F(ScreenFixture, DoubleClickOnImagesAcquiredRevealsOnlyWithTheAction)
{
    int reveals = 0;
    PTPCameraSettingsScreen::Inputs inputs{&camera};
    inputs.onRevealSavedImages = [&] { ++reveals; };
    PTPCameraSettingsScreen screen(inputs);
    screen.show();
    QWidget* row = screen.imagesAcquiredRow();
    EXPECT_EQ(row->toolTip(), Rules::revealToolTip());
    // Two pixels from the right edge, so the whole width of the row has to react and not just its
    // text.
    const QPointF at(row->width() - 2, row->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, row->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    // sendEvent() delivers before it returns, so the count can be checked on the next line. A
    // single press must not reveal anything.
    QApplication::sendEvent(row, &press);
    EXPECT_EQ(reveals, 0);
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, row->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(row, &twice);
    EXPECT_EQ(reveals, 1);
}

TEST_F(ScreenFixture, HostSwitchesAreMirroredOnDisplayAndOnChangeOnly)
{
    PTPCameraSettingsScreen::Inputs inputs{&camera};
    inputs.allowRawFormat = rawBinding();
    PTPCameraSettingsScreen screen(inputs);
    // Building the screen writes nothing; the first write comes when it is shown.
    EXPECT_TRUE(rawWrites.isEmpty());
    screen.show();
    EXPECT_EQ(rawWrites, QList<bool>{true});     // written on display even though unchanged
    rawValue = false;
    // Stops the test here if the screen did not subscribe, as calling an empty std::function
    // throws.
    ASSERT_TRUE(rawChanged);
    // The handler carries no value, so the screen has to read the binding again to find the false.
    rawChanged();
    EXPECT_EQ(rawWrites, (QList<bool>{true, false}));
    EXPECT_TRUE(clockWrites.isEmpty());          // no clock binding: the clock switches stay alone
}

// A host's change of the style reaches a screen that is already built: a different style
// rebuilds its form in the new colours, an equal one leaves it alone, and so does a change hidden
// by a style set nearer the screen.
TEST_F(ScreenFixture, AHostsStyleChangeReachesTheBuiltScreen)
{
    using KivoPTPUIKit::PTPViewStyle;
    QWidget host;
    // The host is the parent and deletes the screen. It also passes its style down, which this
    // test relies on.
    auto* screen = new PTPCameraSettingsScreen({&camera}, &host);
    host.show();
    // Gives an invalid colour when the form does not fill its background, so "no background"
    // cannot be confused with a real colour.
    auto background = [&] { return screen->widget()->autoFillBackground() ? screen->widget()->palette().color(QPalette::Window) : QColor(); };
    EXPECT_EQ(background(), QColor());

    PTPViewStyle teal;
    teal.formBackground = QColor(0, 128, 128);
    // An equal but separate copy: the screen must compare styles by value to leave the form alone.
    PTPViewStyle tealAgain = teal;
    PTPViewStyle dark = teal;
    dark.colorScheme = KivoPTPUIKit::ColorScheme::dark;
    struct Step { PTPViewStyle style; bool rebuilds; QColor background; };
    // The dark step has the same background as teal and still rebuilds, because the colour scheme
    // differs. The last step takes the background away again.
    const QList<Step> steps{{teal, true, QColor(0, 128, 128)}, {tealAgain, false, QColor(0, 128, 128)},
                            {dark, true, QColor(0, 128, 128)}, {PTPViewStyle::unstyled(), true, QColor()}};
    for (const Step& step : steps) {
        // A rebuild shows as a different form widget. The old pointer is only compared and never
        // used, since the old form may have been deleted.
        QWidget* form = screen->widget();
        setPtpViewStyle(&host, step.style);
        EXPECT_EQ(screen->widget() != form, step.rebuilds);
        EXPECT_EQ(background(), step.background);
    }
    EXPECT_EQ(screen->shownSections(), Rules::sections(screen->facts()));
    setPtpViewStyle(&host, dark);
    host.resize(520, 700);
    screen->resize(520, 700);
    host.grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/settings-screen-restyled.png"));
    // Clears the host's style after the picture, so the next part starts without one.
    setPtpViewStyle(&host, PTPViewStyle::unstyled());

    // From here the style set on the screen itself is the nearest, and the host's dark style must
    // not cause a rebuild.
    setPtpViewStyle(screen, teal);
    QWidget* form = screen->widget();
    setPtpViewStyle(&host, dark);
    EXPECT_EQ(screen->widget(), form) << "the screen's own style hides the host's";
}

TEST_F(ScreenFixture, WithoutBindingsNothingIsWritten)
{
    PTPCameraSettingsScreen screen({&camera});
    // Showing is the moment when bound switches are written, so the test has to get this far to
    // prove that unbound ones are not.
    screen.show();
    EXPECT_TRUE(rawWrites.isEmpty());
    EXPECT_TRUE(clockWrites.isEmpty());
}

TEST_F(ScreenFixture, ScreenRedrawsWhenTheCameraPublishes)
{
    PTPCameraSettingsScreen screen({&camera});
    screen.show();
    camera.manufacturer = "Canon";
    // The manufacturer above is a plain field change; this setter is what makes the camera
    // publish.
    camera.setName("EOS R6");
    QApplication::processEvents();
    EXPECT_EQ(screen.cameraRows()[1].value, "EOS R6");
    // The fake camera has not been connected yet, so there is nothing to refresh from.
    EXPECT_FALSE(screen.refreshSection()->button()->isEnabled());
    camera.setState(PTPConnectionState::connected());
    // No events are processed in between: the button has to follow the state directly.
    EXPECT_TRUE(screen.refreshSection()->button()->isEnabled());
}

} // namespace
