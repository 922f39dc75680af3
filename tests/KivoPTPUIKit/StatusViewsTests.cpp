// The status views for hosts: the card-backup badge state, the status banner's texts, the
// status gate's show/hide sequences in virtual time, and the composite panel's sections.

#include "TestSupport/FakeCamera.h"
#include "TestSupport/PlainTextLabels.h"
#include "TestSupport/TestSupport.h"
#include "KivoPTPKit/Routing/CaptureSaveHealth.h"
#include "KivoPTPKit/Camera/VendorPieces.h"
#include "KivoPTPUIKit/BenchWidgets.h"
#include "KivoPTPUIKit/CameraBannerView.h"
#include "KivoPTPUIKit/PTPCameraSettingsScreen.h"
#include "KivoPTPUIKit/PTPCameraStatusBanner.h"
#include "KivoPTPUIKit/PTPCameraStatusGate.h"
#include "KivoPTPUIKit/PTPCameraView.h"
#include "KivoPTPUIKit/SDCardBackupBadge.h"
#include "KivoUIKit/ActivitySpinner.h"
#include "KivoUIKit/KitEnvironment.h"
#include "Platform/NotificationCenter.h"
#include "Platform/VirtualClock.h"

#include <QApplication>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <cmath>
#include <gtest/gtest.h>

using namespace KivoPTPUIKit;
using KivoPTPKit::CardSlot;
using KivoPTPKit::PTPConnectionState;

namespace {

// A camera model that reports card backup, as the three makes' models do.
class ReportingCamera : public KivoTest::FakeCamera, public KivoPTPKit::SDCardBackupReporting {
public:
    // A plain field: changing it tells nobody. Tests set it first and then call setState, whose
    // signal makes observers read it again.
    QString backupSlot = "off";
    bool slotSpecific = true;
    KivoPTPKit::PTPConnectionState connectionState() const override { return state; }
    // FakeCamera has a data member with the same name as this method, so it must be qualified here
    // and wherever a test fills it.
    QList<CardSlot> cardSlots() const override { return FakeCamera::cardSlots; }
    QString cardBackupSlot() const override { return backupSlot; }
    bool backupIsSlotSpecific() const override { return slotSpecific; }
    // Either signal runs the same handler. The context object is the receiver, so the connections
    // end when it is destroyed and the handler cannot run on a dead widget.
    void observeCardBackup(QObject* context, std::function<void()> handler) const override
    {
        connect(this, &FakeCamera::connectionStateChanged, context, handler);
        connect(this, &FakeCamera::cardChanged, context, handler);
    }
};

// The third field is the size in bytes, counted in powers of ten: 64'000'000'000 shows as "64".
// slot2Unknown leaves it empty, which gives an active badge without a size.
const CardSlot slot1{1, true, 64'000'000'000ULL, {}, {}};
const CardSlot slot2Unknown{2, true, {}, {}, {}};

TEST(SDCardBadgeState, RuleByConnectionPreferenceAndSlots)
{
    using S = SDCardBadgeState;
    struct Case { PTPConnectionState state; QString pref; QList<CardSlot> cardSlotList; bool specific; S expected; };
    // The preference must match exactly, so "Card1" counts as unused, like "off". With only slot 1
    // present, "card2" is missing when the backup is slot-specific, but active with "64" when it
    // is not. In the non-specific case with two slots the first one in the list gives the size,
    // here none. 999.6 GB would round to 1000, so it moves up to "1T", and 1,500 GB becomes
    // "1.5T".
    const QList<Case> cases{
        {PTPConnectionState::connecting(), "card1", {slot1}, true, S::hidden()},
        {PTPConnectionState::error("x"), "off", {slot1}, true, S::hidden()},
        {PTPConnectionState::connected(), "off", {slot1}, true, S::unused()},
        {PTPConnectionState::connected(), "off", {}, true, S::hidden()},
        {PTPConnectionState::connected(), "Card1", {slot1}, true, S::unused()},
        {PTPConnectionState::connected(), "card2", {slot1}, true, S::missing()},
        {PTPConnectionState::connected(), "card2", {slot1}, false, S::active(QString("64"))},
        {PTPConnectionState::connected(), "card1", {slot2Unknown, slot1}, false, S::active(std::nullopt)},
        {PTPConnectionState::connected(), "card2", {slot1, slot2Unknown}, true, S::active(std::nullopt)},
        {PTPConnectionState::connected(), "card1", {CardSlot{1, true, 999'600'000'000ULL, {}, {}}}, true, S::active(QString("1T"))},
        {PTPConnectionState::connected(), "card1", {CardSlot{1, true, 1'500'000'000'000ULL, {}, {}}}, true, S::active(QString("1.5T"))},
    };
    for (const auto& c : cases) {
        ReportingCamera camera;
        camera.state = c.state;
        camera.FakeCamera::cardSlots = c.cardSlotList;
        camera.slotSpecific = c.specific;
        // The preference is passed in; the camera's own backupSlot stays "off" in every case, so
        // the results depend on the argument alone.
        EXPECT_EQ(S::resolve(camera, c.pref), c.expected) << c.pref.toStdString() << " " << int(c.state.kind());
    }
}

TEST(SDCardCameraComboIcon, DrawsNothingWhenHiddenUnlessTheBaseIsKept)
{
    ReportingCamera camera;
    QWidget host;
    // The two icons differ only in the flag that keeps the base drawn when there is no badge.
    auto* without = new SDCardCameraComboIcon(camera, QFont(), 11, 10, -5, false, new QWidget, &host);
    auto* with = new SDCardCameraComboIcon(camera, QFont(), 11, 10, -5, true, new QWidget, &host);
    // isVisible is true only when the parents are shown as well, so the host has to be on screen
    // before the checks.
    host.show();
    EXPECT_FALSE(without->drawsAnything());
    EXPECT_TRUE(with->isVisible());
    EXPECT_FALSE(with->badge()->isVisible());
    camera.backupSlot = "card1";
    camera.FakeCamera::cardSlots = {slot1};
    // The two fields above changed silently; this signal is what makes both icons read them.
    camera.setState(PTPConnectionState::connected());
    EXPECT_TRUE(without->isVisible());
    EXPECT_EQ(without->sizeLabel()->text(), "64");
    EXPECT_TRUE(without->sizeLabel()->isVisible());
}

TEST(PTPCameraStatusBanner, TextsByStateActivityAndLink)
{
    using Banner = PTPCameraStatusBanner;
    Banner::LinkFacts usb;
    // One set of facts is carried through the next steps and only added to, so each step also
    // checks which fact wins: downloading hides the 3 pending files, and loading a preset then
    // hides downloading.
    Banner::EngineFacts connected{PTPConnectionState::connected(), {}, {}, false, 3, false};
    auto c = Banner::content(connected, usb, false);
    EXPECT_EQ(c.title, "Camera Connected");
    EXPECT_EQ(c.subtitle, "Connected • ⚠️ 3 pending in scratch");
    EXPECT_EQ(c.transportSymbol, QString("cable.connector.horizontal"));
    EXPECT_EQ(c.compactDetail, std::nullopt);
    EXPECT_EQ(c.networkLine, std::nullopt);

    connected.isDownloading = true;
    connected.cameraManufacturer = "Nikon";
    c = Banner::content(connected, usb, true);
    EXPECT_EQ(c.title, "Nikon Camera Connected");
    EXPECT_EQ(c.subtitle, "Downloading…");
    EXPECT_EQ(c.activityColor, Banner::ActivityColor::blue);
    EXPECT_EQ(c.compactDetail, QString("Downloading…"));

    // isDownloading is still true here, yet the spinner and the loading text must win, and the
    // compact detail goes away.
    connected.isApplyingPreset = true;
    c = Banner::content(connected, usb, true);
    EXPECT_EQ(c.baseIcon, Banner::BaseIcon::spinner);
    EXPECT_EQ(c.subtitle, "Loading settings into camera…");
    EXPECT_EQ(c.compactDetail, std::nullopt);

    c = Banner::content({PTPConnectionState::error("Session lost"), {}, {}, false, 0, false}, usb, true);
    EXPECT_EQ(c.title, "Camera Error");
    EXPECT_EQ(c.subtitle, "Session lost");
    EXPECT_EQ(c.compactDetail, QString("Session lost"));

    c = Banner::content({PTPConnectionState::searching(), {}, {}, false, 0, false}, usb, true);
    EXPECT_EQ(c.title, "Searching for known USB cameras…");
    EXPECT_EQ(c.subtitle, "Plug in a supported USB camera");
    EXPECT_EQ(c.baseIcon, Banner::BaseIcon::searching);

    // These facts also build up. With Wi-Fi on but no SSID the name is called hidden; the camera's
    // network then shows although isOnWiFi is false, and a join start time outranks the network
    // name that is still set.
    Banner::LinkFacts wifi;
    wifi.isWiFiMonitorActive = true;
    wifi.isOnWiFi = true;
    c = Banner::content({PTPConnectionState::disconnected(), {}, {}, false, 0, false}, wifi, true);
    EXPECT_EQ(c.title, "Camera Not Connected");
    ASSERT_TRUE(c.networkLine);
    EXPECT_EQ(c.networkLine->symbol, "wifi");
    EXPECT_TRUE(c.networkLine->text.startsWith("Wi-Fi: name hidden"));
    wifi.isOnWiFi = false;
    // Default engine facts are enough, since the network line comes from the link facts.
    EXPECT_EQ(Banner::content({}, wifi, true).networkLine->text, "Not on Wi-Fi");
    wifi.isOnCameraNetwork = true;
    wifi.currentSSID = "EOS-R6";
    c = Banner::content({}, wifi, true);
    EXPECT_EQ(c.networkLine->text, "On the camera's Wi-Fi EOS-R6 — no internet on this network");
    EXPECT_TRUE(c.networkLine->orange);
    wifi.cameraNetworkJoinStartedAt = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(Banner::content({}, wifi, true).networkLine->text, "Joining the camera's Wi-Fi…");
}

// Photos that are not being saved outrank "Ready" and "Downloading…" and turn the icon to the
// error one while the camera is connected; without a backlog nothing changes.
TEST(PTPCameraStatusBanner, PhotosThatAreNotSavedShowTheReasonAndTheCount)
{
    using Banner = PTPCameraStatusBanner;
    // The banner has to show this text unchanged, in the subtitle and in the compact detail.
    const QString trouble = QStringLiteral("Not saving — disk full · 2 photos waiting");
    // The trouble cases cover downloading on and off and activity shown or not, because neither
    // may push the warning aside.
    const struct {
        const char* what;
        bool downloading;
        bool showsActivity;
        std::optional<QString> saveTrouble;
        QString subtitle;
        Banner::BaseIcon icon;
    } cases[] = {
        {"ready", false, true, std::nullopt, "Ready", Banner::BaseIcon::connected},
        {"not saving", false, true, trouble, trouble, Banner::BaseIcon::error},
        {"not saving while downloading", true, true, trouble, trouble, Banner::BaseIcon::error},
        {"not saving, no activity shown", false, false, trouble, trouble, Banner::BaseIcon::error},
    };
    for (const auto& c : cases) {
        Banner::EngineFacts facts{PTPConnectionState::connected(), QStringLiteral("Z 6"), {}, false, 0, c.downloading, c.saveTrouble};
        const auto content = Banner::content(facts, {}, c.showsActivity);
        EXPECT_EQ(content.subtitle, c.subtitle) << c.what;
        EXPECT_EQ(content.baseIcon, c.icon) << c.what;
        // Colour and compact detail are fixed only for the trouble cases; the "ready" case leaves
        // them unchecked.
        if (c.saveTrouble) {
            EXPECT_EQ(content.activityColor, Banner::ActivityColor::red) << c.what;
            EXPECT_EQ(content.compactDetail, c.saveTrouble) << c.what;
        }
    }

    KivoTest::FakeCamera camera;
    camera.name = QStringLiteral("Z 6");
    camera.state = PTPConnectionState::connected();
    // Created before there is a backlog, so the checks below show that a living banner updates
    // itself. They read it right after each change, so the update cannot wait for the event loop.
    Banner banner(&camera, Banner::Layout::card, true);
    EXPECT_EQ(banner.currentContent().subtitle, "Ready");
    camera.setSaveBacklog(1, QStringLiteral("Save folder not writable"));
    // One photo takes the singular; the table above has the plural with two.
    EXPECT_EQ(banner.currentContent().subtitle, QStringLiteral("Save folder not writable · 1 photo waiting"));
    camera.setSaveBacklog(0, std::nullopt);
    EXPECT_EQ(banner.currentContent().subtitle, "Ready");
}

// A model that can be loading a preset into the camera.
class LoadingCamera : public ReportingCamera {
public:
    // Setting this directly sends no signal, while setApplying also announces it. A test that
    // writes the field has to follow it with something that does.
    bool applying = false;
    bool isApplyingPreset() const override { return applying; }
    void setApplying(bool on)
    {
        applying = on;
        emit isApplyingPresetChanged();
    }
};

// Counts the paints a widget gets.
struct PaintCounter : QObject {
    int paints = 0;
    // Returning false passes the event on, so the widget still paints while it is being counted.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// While a preset loads or a camera connects, the status icon is a spinner that turns (it is
// redrawn and its ring moves on) in both layouts; in every other state, and while the banner is
// off screen, it is hidden and nothing ticks.
TEST(PTPCameraStatusBanner, TheSpinnerTurnsOnlyWhileLoadingOrConnectingOnScreen)
{
    // Clock and camera are declared before the window, so the banners inside it are destroyed
    // while both still exist.
    Platform::VirtualClock clock;
    LoadingCamera camera;
    QWidget window;
    // Set before the banners are created, so their spinners run on the virtual clock and move only
    // when the test advances it.
    KivoUIKit::setKitClock(&window, &clock);
    // Fixed to false, so a reduced-motion setting on the machine cannot stop the spinner and fail
    // the test.
    KivoUIKit::setReduceMotion(&window, false);
    auto* column = new QVBoxLayout(&window);
    const QList<PTPCameraStatusBanner*> banners{
        new PTPCameraStatusBanner(&camera, PTPCameraStatusBanner::Layout::card, true),
        new PTPCameraStatusBanner(&camera, PTPCameraStatusBanner::Layout::compact, true)};
    QList<std::shared_ptr<PaintCounter>> counters;
    for (PTPCameraStatusBanner* banner : banners) {
        column->addWidget(banner);
        counters << std::make_shared<PaintCounter>();
        // The filter sits on the spinner and not on the banner, so repaints of the banner's texts
        // are not counted.
        banner->spinner()->installEventFilter(counters.last().get());
    }
    window.show();
    // The last row shows that loading a preset turns the spinner even in an error state, which
    // alone would keep it hidden.
    const struct {
        const char* what;
        PTPConnectionState state;
        bool applying;
        bool turns;
    } steps[] = {
        {"disconnected", PTPConnectionState::disconnected(), false, false},
        {"connecting", PTPConnectionState::connecting(), false, true},
        {"connected", PTPConnectionState::connected(), false, false},
        {"loading a preset", PTPConnectionState::connected(), true, true},
        {"searching", PTPConnectionState::searching(), false, false},
        {"error", PTPConnectionState::error("Session lost"), false, false},
        {"loading in an error", PTPConnectionState::error("Session lost"), true, true},
    };
    for (const auto& step : steps) {
        // Written first, because it is silent and setState announces it. That also holds from
        // "connected" to "loading a preset", where the state itself stays the same.
        camera.applying = step.applying;
        camera.setState(step.state);
        // Works off the repaints caused by the state change, so the counters reset below see only
        // what the clock brings about.
        QCoreApplication::processEvents();
        for (int i = 0; i < banners.size(); ++i) {
            KivoUIKit::ActivitySpinner* spinner = banners[i]->spinner();
            const std::string where = std::string(step.what) + (i == 0 ? " (card)" : " (compact)");
            EXPECT_EQ(spinner->isVisible(), step.turns) << where;
            EXPECT_EQ(spinner->isTurning(), step.turns) << where;
            counters[i]->paints = 0;
        }
        const double before = banners[0]->spinner()->angle();
        // A quarter of a second has to turn the ring by 90 degrees, so a full turn takes one
        // second.
        clock.advance(std::chrono::milliseconds(250));
        QCoreApplication::processEvents();
        for (int i = 0; i < banners.size(); ++i) {
            if (step.turns) {
                EXPECT_GE(counters[i]->paints, 1) << step.what << " " << i;
            } else {
                EXPECT_EQ(counters[i]->paints, 0) << step.what << " " << i;
            }
        }
        if (step.turns) {
            // Adding 360 before fmod keeps the difference positive when the angle wraps: from 300
            // to 30 gives 30 - 300 + 360 = 90.
            EXPECT_NEAR(std::fmod(banners[0]->spinner()->angle() - before + 360, 360.0), 90, 1) << step.what;
        } else {
            // No sleeper may be left on the clock by either banner; a hidden spinner that still
            // waited for its next tick would show up here.
            EXPECT_EQ(clock.sleeperCount(), 0) << step.what << ": nothing ticks";
        }
    }

    // Connecting is a state in which the spinner turns, so only the hidden window can be what
    // stops it.
    camera.setState(PTPConnectionState::connecting());
    window.hide();
    QCoreApplication::processEvents();  // a cancelled sleep leaves the clock on the next turn
    EXPECT_FALSE(banners[0]->spinner()->isTurning());
    EXPECT_EQ(clock.sleeperCount(), 0) << "nothing ticks off screen";
    window.show();
    // Checked without processing events: showing the window must restart the spinner directly.
    EXPECT_TRUE(banners[0]->spinner()->isTurning()) << "back on screen, it turns again";
}

TEST(PTPCameraStatusBanner, OnlyACardReportingModelGetsTheComboIcon)
{
    // FakeCamera by itself does not implement SDCardBackupReporting, so this banner has no card
    // backup to ask about.
    KivoTest::FakeCamera plain;
    ReportingCamera reporting;
    PTPCameraStatusBanner a(&plain, PTPCameraStatusBanner::Layout::card, true);
    PTPCameraStatusBanner b(&reporting, PTPCameraStatusBanner::Layout::compact, true);
    EXPECT_EQ(a.comboIcon(), nullptr);
    EXPECT_NE(b.comboIcon(), nullptr);
}

// What a camera or the network names (the camera, its lens, a Wi-Fi network, a camera error)
// shows as typed on the banner, the settings screen and the benches, never as markup.
TEST(PlainText, CameraAndNetworkNamesWithMarkupShowAsTyped)
{
    const QString name = KivoTest::markupName();
    KivoTest::FakeCamera camera;
    camera.state = PTPConnectionState::connected();
    // Each field gets its own prefix around the same markup, so a failing check tells which label
    // shows it wrongly.
    camera.name = "EOS " + name;
    camera.manufacturer = name + " Inc.";
    camera.lens = "RF " + name;
    camera.modeLabel = "M " + name;
    // canonLink is shared by the whole process, so its facts function is swapped out and put back
    // below. The checks in between use EXPECT, since an ASSERT would leave the test early and the
    // made-up network would stay for later tests.
    auto& link = PTPCameraStatusBanner::canonLink();
    const auto savedFacts = std::exchange(link.facts, [name] {
        PTPCameraStatusBanner::LinkFacts facts;
        facts.isWiFiMonitorActive = facts.isOnWiFi = facts.isOnCameraNetwork = true;
        facts.currentSSID = "Net " + name;
        return facts;
    });
    {
        // Lives in an inner block, so it is gone before the real facts function is put back.
        PTPCameraStatusBanner banner(&camera, PTPCameraStatusBanner::Layout::card, false);
        EXPECT_TRUE(KivoTest::showsAsPlainText(banner, "EOS " + name)) << "camera name";
        EXPECT_TRUE(KivoTest::showsAsPlainText(banner, "Net " + name)) << "Wi-Fi name";
        // Sent to a banner that already exists, so the error text is also checked on the update
        // path and not only when the banner is built.
        camera.setState(PTPConnectionState::error("lost " + name));
        EXPECT_TRUE(KivoTest::showsAsPlainText(banner, "lost " + name)) << "camera error";
    }
    link.facts = savedFacts;
    // Leaves the error state, so the settings screen is checked with a connected camera.
    camera.setState(PTPConnectionState::connected());

    PTPCameraSettingsScreen screen({&camera});
    screen.show();
    for (const QString& text : {"EOS " + name, name + " Inc.", "RF " + name, "M " + name})
        EXPECT_TRUE(KivoTest::showsAsPlainText(screen, text)) << text.toStdString();

    QWidget bench;
    BenchWidgets::label(name, bench.font(), &bench);
    EXPECT_TRUE(KivoTest::showsAsPlainText(bench, name));
}

struct GateFixture : ::testing::Test {
    QTemporaryDir dir;
    Platform::NotificationCenter center;
    QString folder = dir.filePath("photos");
    // The callback reads folder on each call, so a test can move the save folder later by changing
    // the string. The health object also uses center, which is why both are declared above it.
    KivoPTPKit::CaptureSaveHealth health{[this] { return folder; }, center};
    Platform::VirtualClock clock;
    ReportingCamera camera;
    QStringList events;

    // The delay is in seconds, as a double. All gates of a test write into the same event list, so
    // a test with two gates alive sees the events of both.
    std::unique_ptr<PTPCameraStatusGate> gate(bool expected, double delay, bool always = false)
    {
        auto g = std::make_unique<PTPCameraStatusGate>(
            &camera, always, expected, delay,
            [this](bool shown, PTPCameraAttention a) {
                // An entry such as "hide@4500:1" holds the virtual time in milliseconds and the
                // number of the attention kind: 0 is an error, 1 a healthy camera and 2 no camera.
                // Reordering that enum breaks the expected strings.
                events << QStringLiteral("%1@%2:%3").arg(shown ? "show" : "hide").arg(clock.monotonicMs()).arg(int(a.kind));
            },
            new QWidget, &health, &clock);
        // The gate has no parent to show it, and without this its content could not become
        // visible.
        g->show();
        return g;
    }
};

TEST_F(GateFixture, HideDelayClampsNaNNegativeAndInfinity)
{
    // NaN and negative delays mean no delay, and 1.5 seconds become 1500 ms. Infinity and 1e300
    // are cut to the maximum, because converting a double that does not fit into an integer is
    // undefined.
    EXPECT_EQ(PTPCameraStatusGate::hideDelay(std::nan("")).count(), 0);
    EXPECT_EQ(PTPCameraStatusGate::hideDelay(-3).count(), 0);
    EXPECT_EQ(PTPCameraStatusGate::hideDelay(1.5).count(), 1500);
    EXPECT_EQ(PTPCameraStatusGate::hideDelay(INFINITY), PTPCameraStatusGate::maxHideDelay);
    EXPECT_EQ(PTPCameraStatusGate::hideDelay(1e300), PTPCameraStatusGate::maxHideDelay);
}

TEST_F(GateFixture, AbsentCameraShowsOnlyWhenExpectedOrSeen)
{
    const auto quiet = gate(false, 2);
    // This gate neither expects a camera nor has seen one, so the missing camera is no reason to
    // show anything.
    EXPECT_FALSE(quiet->content()->isVisible());
    EXPECT_TRUE(events.isEmpty());
    const auto expected = gate(true, 2);
    EXPECT_TRUE(expected->content()->isVisible());
    EXPECT_EQ(events, QStringList{"show@0:2"});   // noCamera
}

TEST_F(GateFixture, ASeenCameraShowsOnUnplugAndHidesAfterTheDelayUnlessAttentionReturns)
{
    const auto g = gate(false, 2);
    // From here on the gate has seen a camera, so the unplug that follows counts although none was
    // expected.
    camera.setState(PTPConnectionState::connected());
    EXPECT_TRUE(events.isEmpty());
    camera.setState(PTPConnectionState::disconnected());
    EXPECT_EQ(events, QStringList{"show@0:2"});
    // The first hide would be due at 2000 ms, but the attention that returns at 1000 cancels it.
    // At 2500 the content is still there and the camera is healthy again, which starts a full new
    // delay: nothing at 4499, the hide at 4500.
    camera.setState(PTPConnectionState::connected());
    clock.advance(std::chrono::milliseconds(1000));
    camera.setState(PTPConnectionState::connecting());   // back within the delay: no second show
    clock.advance(std::chrono::milliseconds(1500));
    EXPECT_TRUE(g->content()->isVisible());
    camera.setState(PTPConnectionState::connected());
    clock.advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(events, QStringList{"show@0:2"});
    clock.advance(std::chrono::milliseconds(1));
    // Reaching the deadline only ends the wait; the hide itself is delivered on the next turn of
    // the event loop.
    QApplication::processEvents();
    EXPECT_EQ(events, (QStringList{"show@0:2", "hide@4500:1"}));
    // The hide event marks the start of the fade, so the content stays visible until this time has
    // passed too.
    clock.advance(std::chrono::milliseconds(PTPCameraStatusGate::fadeMs));  // the fade out
    EXPECT_FALSE(g->content()->isVisible());
}

// The content fades in and out over 0.2 s, eased at both ends, and turns back from where it is
// when the attention changes mid-fade. At rest it is drawn plainly (no effect left on it) or
// hidden, and nothing ticks.
TEST_F(GateFixture, TheContentFadesInAndOutOverAFifthOfASecond)
{
    const auto g = gate(false, 0);
    // Pins the animation on, whatever the desktop's reduced-motion setting is.
    KivoUIKit::setReduceMotion(g.get(), false);
    QWidget* content = g->content();
    // Folds three conditions into one number: hidden is 0, visible without an effect is 1, and
    // during a fade it is the effect's own opacity.
    auto opacity = [content] {
        if (!content->isVisible()) return 0.0;
        const auto* effect = qobject_cast<QGraphicsOpacityEffect*>(content->graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    };
    auto atRest = [&](bool shown, const char* what) {
        QApplication::processEvents();
        EXPECT_EQ(content->isVisible(), shown) << what;
        // A finished fade has to remove its effect, since Qt renders a widget with a graphics
        // effect by way of an extra pixmap.
        EXPECT_EQ(content->graphicsEffect(), nullptr) << what;
        EXPECT_EQ(clock.sleeperCount(), 0) << what << ": nothing ticks";
    };
    auto advance = [&](int ms) {
        clock.advance(std::chrono::milliseconds(ms));
        QApplication::processEvents();  // a zero hide delay ends on the next turn
    };
    atRest(false, "no camera expected");

    camera.setState(PTPConnectionState::error("Session lost"));
    EXPECT_TRUE(content->isVisible()) << "it takes its place at once";
    EXPECT_NEAR(opacity(), 0, 0.01);
    // Halfway through the 200 ms, easing that is equal at both ends gives about 0.5. At 190 ms it
    // is above 0.9 but not done, and the last 10 ms end it.
    advance(100);
    EXPECT_NEAR(opacity(), 0.5, 0.1);
    advance(90);
    EXPECT_GT(opacity(), 0.9);
    EXPECT_LT(opacity(), 1);
    advance(10);
    atRest(true, "faded in");
    EXPECT_DOUBLE_EQ(opacity(), 1);

    camera.setState(PTPConnectionState::connected());  // healthy: the zero delay, then the fade out
    // No time passes, but the event loop turns and the zero delay ends. The fade out therefore
    // starts at 200 ms, the time in the hide event below.
    advance(0);
    EXPECT_TRUE(content->isVisible()) << "it keeps its place while it fades out";
    advance(100);
    EXPECT_NEAR(opacity(), 0.5, 0.1);
    advance(100);
    atRest(false, "faded out");
    EXPECT_EQ(events, (QStringList{"show@0:0", "hide@200:1"}));

    // Reversals mid-fade, ending shown and ending hidden.
    camera.setState(PTPConnectionState::error("Session lost"));
    advance(100);
    camera.setState(PTPConnectionState::connected());
    advance(0);
    const double turn = opacity();
    EXPECT_NEAR(turn, 0.5, 0.1) << "it turns back from where it was, not from an end";
    // 50 ms into the way back, the opacity has to lie below the turning point, but not have
    // dropped far: a fade restarted from 1 would fail the first check, a jump to hidden the
    // second.
    advance(50);
    EXPECT_LT(opacity(), turn);
    EXPECT_GT(opacity(), 0.3);
    camera.setState(PTPConnectionState::error("Session lost"));
    advance(50);
    EXPECT_TRUE(content->isVisible());
    // As long as a complete fade, so it is enough from whatever opacity the reversal began.
    advance(200);
    atRest(true, "shown again after two reversals");
    EXPECT_DOUBLE_EQ(opacity(), 1);
    camera.setState(PTPConnectionState::connected());
    advance(60);
    // Two changes within one turn of the event loop: the attention returns and goes again before a
    // pending hide can run. The last state has to win.
    camera.setState(PTPConnectionState::error("Session lost"));
    camera.setState(PTPConnectionState::connected());
    advance(0);
    advance(200);
    atRest(false, "hidden after a reversal");
}

TEST_F(GateFixture, ErrorsShowAtOnceAndAFailedProbeOutranksAMissingCard)
{
    const auto g = gate(false, 0);
    camera.setState(PTPConnectionState::error("Session lost"));
    // Compares the message as well as the kind, so the camera's own error text has to reach the
    // attention.
    EXPECT_EQ(g->attention(), (PTPCameraAttention{PTPCameraAttention::Kind::error, "Session lost"}));
    EXPECT_EQ(events, QStringList{"show@0:0"});
    // Only slot 1 is present, so "card2" with a slot-specific backup is a missing card once the
    // camera is connected.
    camera.backupSlot = "card2";
    camera.FakeCamera::cardSlots = {slot1};
    camera.setState(PTPConnectionState::connected());
    EXPECT_EQ(g->attention().kind, PTPCameraAttention::Kind::cardBackupMissing);
    // The save folder's parent is a file: the probe fails.
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The path now runs through a plain file, so the folder cannot be created. The next probe sees
    // it because health asks for the folder afresh.
    folder += "/inner";
    // Runs the probe to its end, so its result is in when the attention is read. The missing card
    // still stands at that point, which is what makes the order of the two testable.
    ASSERT_TRUE(KivoTest::runTask(health.runProbe("manual")));
    EXPECT_EQ(g->attention().kind, PTPCameraAttention::Kind::saveFolderUnwritable);
    camera.setState(PTPConnectionState::disconnected());
    EXPECT_EQ(g->attention().kind, PTPCameraAttention::Kind::noCamera) << "probe and card count only while connected";
}

TEST_F(GateFixture, AZeroDelayHidesWithoutWaitingAndLeavingTheScreenCancelsAPendingHide)
{
    // A negative delay is clamped to 0, so the hide carries the same time as the show.
    auto g = gate(true, -1);
    camera.setState(PTPConnectionState::connected());
    QApplication::processEvents();
    EXPECT_EQ(events, (QStringList{"show@0:2", "hide@0:1"}));

    // The first gate has to go before the camera changes again, or it would add its own entries to
    // the shared list.
    g.reset();
    camera.setState(PTPConnectionState::disconnected());
    events.clear();
    const auto slow = gate(true, 5);
    // Starts a hide, cancels it and starts another, so a pending one is certain when the gate
    // leaves the screen.
    camera.setState(PTPConnectionState::connected());
    camera.setState(PTPConnectionState::disconnected());
    camera.setState(PTPConnectionState::connected());
    slow->hide();
    // Twice the 5 second delay: a hide that survived leaving the screen would have fired by now.
    clock.advance(std::chrono::seconds(10));
    QApplication::processEvents();
    EXPECT_EQ(events, QStringList{"show@0:2"});
    // Leaving the screen drops the pending hide but does not count as one, so the gate still
    // regards its content as shown.
    EXPECT_TRUE(slow->isShown());
}

TEST(PTPCameraView, SectionsFollowTheBitsAndTheMake)
{
    using P = PTPCameraView::Part;
    using S = PTPCameraView::Sections;
    EXPECT_TRUE(PTPCameraView::parts(S{0}, true).isEmpty());
    // The raw value 24 selects presets and capture. Adding 64 and 128 on the next line changes
    // nothing, so bits without a part of their own are ignored and not treated as an error.
    EXPECT_EQ(PTPCameraView::parts(S{24}, true), (QList<P>{P::presets, P::capture}));
    EXPECT_EQ(PTPCameraView::parts(S{24 | 64 | 128}, true), (QList<P>{P::presets, P::capture}));
    // With the second argument false, card backup and diagnose drop out even though all bits are
    // set; with true, as on the next line, both appear.
    EXPECT_EQ(PTPCameraView::parts(S{S::all}, false), (QList<P>{P::banner, P::settings, P::presets, P::capture}));
    EXPECT_EQ(PTPCameraView::parts(S{S::cardBackup | S::diagnose}, true), (QList<P>{P::cardBackup, P::diagnose}));
}

// The banner's "downloaded / total" follows the engine's saved photos as they change.
TEST(PTPCameraView, TheBannerCounterFollowsThePhotoCounts)
{
    KivoTest::FakeCamera camera;
    // Set before the view is created, so the first counter text comes from building the banner and
    // not from a change signal.
    camera.saved = 1;
    camera.savedURLs = {QUrl::fromLocalFile("/p/a.jpg")};
    PTPCameraView view(&camera, "Kivo", {PTPCameraView::Sections::banner}, {}, {});
    ASSERT_NE(view.banner(), nullptr);
    EXPECT_EQ(view.banner()->counterText(), "1 / 1");
    struct Step { int count; int files; QString counter; };
    // The counter puts the number of files before the count: two files out of a count of 3 read "2
    // / 3". The last step checks that it also goes back to zero.
    for (const Step& step : {Step{3, 2, "2 / 3"}, Step{3, 3, "3 / 3"}, Step{0, 0, "0 / 0"}}) {
        QList<QUrl> files;
        for (int i = 0; i < step.files; ++i) files << QUrl::fromLocalFile(QStringLiteral("/p/%1.jpg").arg(i));
        camera.setCounts(step.count, files);
        EXPECT_EQ(view.banner()->counterText(), step.counter);
    }
}

TEST(PTPCameraView, DiagnoseCallsTheHostOrOpensItsOwnSheet)
{
    KivoTest::FakeCamera camera;
    // Kept in a variable because the pieces stay registered only as long as this object lives.
    // Declared after the camera, it is released before the camera is destroyed.
    auto registration =
        KivoPTPKit::VendorPieceProvider::shared().add(camera, camera.vendorPieces(KivoPTPKit::CameraVendor::canon));
    int calls = 0;
    PTPCameraView hosted(&camera, "Kivo", {PTPCameraView::Sections::diagnose}, {},
                         [&](KivoPTPKit::PTPCameraManaging& c) { calls += &c == &camera; });
    hosted.diagnoseButton()->click();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(hosted.showingDiagnose());

    // Without a host callback, the same button has to open the view's own sheet.
    PTPCameraView own(&camera, "Kivo", {PTPCameraView::Sections::diagnose}, {}, {});
    own.show();
    own.diagnoseButton()->click();
    ASSERT_TRUE(own.showingDiagnose());
    // findChild returns the first button it finds in the sheet, which has to be one that closes
    // it; another button placed ahead of it would be clicked instead.
    own.diagnoseSheet()->findChild<QPushButton*>()->click();
    QApplication::processEvents();
    EXPECT_FALSE(own.showingDiagnose());
}

} // namespace
