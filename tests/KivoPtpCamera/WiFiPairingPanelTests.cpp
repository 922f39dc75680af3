// The "wifi-pairing" window against the simulated Canon on 127.0.0.1: one window however often it
// is opened; Find, choose and Pair store the record; the Done row closes the window; the Camera
// tab then shows the Wi-Fi mark. Writes screenshots of the window (venue, own Wi-Fi, success).

#include "KivoPTPKit/WiFiPairingFixture.h"
#include "SimulatedEngine.h"

#include "KivoPTPUIKit/SmallWidgets.h"
#include "KivoPTPUIKit/WiFiPairingView.h"
#include "KivoPtpCamera/CameraSession.h"
#include "KivoPtpCamera/Panel/AuxiliaryPanel.h"
#include "KivoPtpCamera/Panel/CameraSettingsTab.h"
#include "KivoPtpCamera/Panel/PanelExtensions.h"
#include "KivoPtpCamera/Panel/WiFiPairingPanel.h"
#include "tools/ptp-camera-sim/SsdpResponder.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

using namespace KivoPtpCamera;
using KivoPTPUIKit::WiFiPairingView;

namespace {

// Drives the Wi-Fi pairing window through its own buttons and fields while a simulated body
// answers on loopback. A test opens the window with openWiFiPairingPanel, finds its content by
// this key and then polls the presenter, the panel or the controller, because searches and
// pairings end in later turns of the event loop. Window, controller and Camera tab meet in one
// shared engine, so a pairing made in the window can show in the tab. The parameterised suite at
// the end reuses the fixture to count how often the engine connects during one pairing.
const QString key = QString::fromLatin1(WiFiPairingPanelContent::key);

// Adds to the inherited pairing fixture what surrounds the window: a responder for the search, the
// process-wide panel hooks, and a session with a Camera tab on the same engine. The engine,
// controller, link, defaults and server come from the base.
class WiFiPairingWindow : public WiFiTesting::PairingFixture {
protected:
    // The base goes first, since everything below uses its link, engine and defaults.
    void SetUp() override
    {
        PairingFixture::SetUp();
        ASSERT_TRUE(responder.listen());
        // Read only after listen() has succeeded, so the link gets the port the responder really
        // has.
        link->responderPort = responder.port();

        // As the application wires the Canon engine's pipe into the panel.
        saved = PanelExtensions::shared();
        // The hook captures the fixture and sits in a process-wide object, so it must not outlive
        // the test; the set saved above is put back in TearDown.
        PanelExtensions::shared().canonWiFiPipeSymbol = [this]() -> std::optional<QString> {
            // Both halves are needed: an engine set to Wi-Fi but not yet connected, or already
            // dropped, reports no pipe.
            if (engine->transportKind() == KivoPTPKit::PTPTransportKind::wifi && engine->connectionState().isConnected())
                return QStringLiteral("wifi");
            return std::nullopt;
        };
        // The save folder lives in a member of the fixture for the length of the test.
        CameraSession::SaveFolderAccess access{[this] { return saveFolder; }, [this](const QString& f) { saveFolder = f; }};
        session = std::make_unique<CameraSession>(*defaults, access, [this] {
            std::vector<std::unique_ptr<KivoPTPKit::RoutedEngine>> engines;
            // Wraps the engine the pairing window is given too. With a separate one, the session
            // would not see the connection made by the pairing.
            engines.push_back(std::make_unique<PanelTesting::SimulatedCanonEngine>(*engine));
            return engines;
        });
        tab = std::make_unique<CameraSettingsTab>(*session, *defaults);
        tab->resize(600, 900);
        tab->show();
    }
    // Takes things down from the user inwards: the window, which works on the controller and
    // engine, then the tab, then the session the tab refers to. The hooks are restored before the
    // base teardown because the test's hook reads the engine.
    void TearDown() override
    {
        AuxiliaryPanel::close(key);
        KivoTest::processEventsFor(20);
        tab.reset();
        session.reset();
        PanelExtensions::shared() = saved;
        PairingFixture::TearDown();
    }

    // Looks the window up afresh on each call and gives null when none is open. A pointer kept
    // from an earlier call is no longer good once the window has closed.
    WiFiPairingPanelContent* content() const
    {
        QWidget* window = AuxiliaryPanel::window(key);
        return window ? window->findChild<WiFiPairingPanelContent*>() : nullptr;
    }
    void savePng(QWidget* widget, const QString& name)
    {
        KivoTest::processEventsFor(20);   // rows added to a shown window appear on the next turn
        const QString path = QStringLiteral(KIVO_TEST_OUTPUT_DIR "/") + name;
        EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
    }
    // Collects the tab's labels anew each time, so it can be polled until the mark appears; one
    // label with a trailing icon is enough.
    bool tabShowsWiFiMark() const
    {
        for (auto* label : tab->findChildren<KivoPTPUIKit::ElidedLabel*>())
            if (label->hasTrailingIcon()) return true;
        return false;
    }

    KivoCameraSim::SsdpResponder responder;
    // The hooks as they were before SetUp added its own.
    PanelExtensions saved;
    QString saveFolder;
    std::unique_ptr<CameraSession> session;
    // Declared after the session so that it is also destroyed before it, members going in reverse
    // order.
    std::unique_ptr<CameraSettingsTab> tab;
};

} // namespace

TEST_F(WiFiPairingWindow, FindChoosePairThenDoneClosesTheWindow)
{
    openWiFiPairingPanel(*controller, *engine);
    QWidget* window = AuxiliaryPanel::window(key);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Pair Wi-Fi Camera"));
    EXPECT_EQ(window->size(), QSize(520, 560));
    EXPECT_EQ(window->minimumSize(), QSize(440, 440));
    openWiFiPairingPanel(*controller, *engine);
    EXPECT_EQ(AuxiliaryPanel::window(key), window) << "a second request brings the same window forward";
    EXPECT_EQ(AuxiliaryPanel::openKeys().count(key), 1);

    WiFiPairingPanelContent* panel = content();
    ASSERT_TRUE(panel);
    WiFiPairingView* view = panel->pairingView();
    EXPECT_FALSE(panel->doneButton()->isVisible());
    // The opening search finds the simulated body and selects it, the only one answering.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return view->cameraRowButtons().size() == 1 && !view->presenter().isDiscovering(); }, 15000))
        << "the opening search found nothing";
    EXPECT_TRUE(view->venueSectionsShown());
    EXPECT_FALSE(view->cameraWiFiSectionShown());
    EXPECT_FALSE(view->permissionSectionShown());
    // Find again, then choose the row by hand.
    view->findButton()->click();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !view->presenter().isDiscovering(); }, 15000));
    ASSERT_EQ(view->cameraRowButtons().size(), 1);
    view->cameraRowButtons().first()->click();
    // Guards the pairing below: it must go to the body picked from the list, with no address
    // typed.
    ASSERT_TRUE(view->presenter().chosen());
    EXPECT_TRUE(view->pairButton()->isEnabled());
    EXPECT_EQ(view->doorPicker()->currentText(), QStringLiteral("Remote control (EOS Utility)"));
    savePng(window, QStringLiteral("wifi-pairing-venue.png"));

    view->pairButton()->click();
    // Checked without an event loop turn in between, so the press itself must disable the button
    // and set the text. That keeps a second press from starting another attempt.
    EXPECT_FALSE(view->pairButton()->isEnabled());
    EXPECT_EQ(view->progressLabel()->text(), QStringLiteral("Connecting… press OK on the camera if it asks."));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return panel->didPair(); }, 30000)) << view->pairingNoteLabel()->text().toStdString();
    const auto record = controller->pairedCamera();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->id, WiFiTesting::simulatedBodyID());
    EXPECT_EQ(record->door, QStringLiteral("computer"));
    // Reads the record back from the settings, which shows that it was stored and not merely held
    // by the controller.
    EXPECT_EQ(KivoPTPKit::WiFiPairedCamera::load(*defaults), record);
    EXPECT_TRUE(view->successRowShown());
    EXPECT_FALSE(view->pairButton()->isVisible());
    EXPECT_TRUE(view->successLabel()->text().startsWith(QLatin1String("Paired with EOSR.A.")));
    EXPECT_TRUE(panel->doneButton()->isVisible());
    ASSERT_TRUE(KivoTest::waitUntil([&] { return tabShowsWiFiMark(); }, 10000)) << "the Camera tab shows no Wi-Fi mark";
    savePng(window, QStringLiteral("wifi-pairing-success.png"));

    // Turns null when the window is destroyed, so the wait below proves that it is gone and not
    // just hidden. From then on panel and view dangle, and the last check asks the controller.
    QPointer<QWidget> closing(window);
    panel->doneButton()->click();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !closing && !AuxiliaryPanel::window(key); }));
    EXPECT_TRUE(controller->pairedCamera()) << "closing the window keeps the pairing";
}

TEST_F(WiFiPairingWindow, TheCamerasOwnWiFiOpensFilledInForACameraPairedOnIt)
{
    // A stored record with an access point of its own is what makes the window open in the
    // camera's own Wi-Fi mode, with name and password filled in from it.
    controller->pair(KivoPTPKit::WiFiPairedCamera(QStringLiteral("abcdef"), QStringLiteral("EOS R8"), QStringLiteral("Canon EOS R8"),
                                                  QStringLiteral("127.0.0.9"), QStringLiteral("smartphone"),
                                                  KivoPTPKit::WiFiAccessPoint(QStringLiteral("EOSR8-77"), QStringLiteral("secret-77"))));
    // Stopped before the list is cleared: a dialler still running could add a search afterwards
    // and spoil the check that the window made none.
    engine->stopWiFiMonitor(true);
    link->searchTimes.clear();   // the dialler's own
    link->scanNames = {QStringLiteral("EOSR8-77"), QStringLiteral("EOSR6-12")};
    openWiFiPairingPanel(*controller, *engine);
    WiFiPairingPanelContent* panel = content();
    ASSERT_TRUE(panel);
    WiFiPairingView* view = panel->pairingView();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return view->cameraWiFiSectionShown(); }));
    EXPECT_FALSE(view->venueSectionsShown());
    EXPECT_EQ(view->modePicker()->currentText(), QStringLiteral("Camera's own Wi-Fi"));
    EXPECT_EQ(view->ssidField()->text(), QStringLiteral("EOSR8-77"));
    EXPECT_EQ(view->passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(view->passwordField()->text(), QStringLiteral("secret-77"));
    EXPECT_TRUE(link->searchTimes.isEmpty()) << "no search when the camera runs its own network";
    view->scanButton()->click();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return view->scanRowButtons().size() == 2; }));
    view->revealButton()->click();
    EXPECT_EQ(view->passwordField()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(view->revealButton()->toolTip(), QStringLiteral("Hide password"));
    // Hides the password again before the picture is taken.
    view->revealButton()->click();
    savePng(AuxiliaryPanel::window(key), QStringLiteral("wifi-pairing-own-wifi.png"));
    // Index 1 is the second name scanned, EOSR6-12, so the click must replace the EOSR8-77 filled
    // in from the record.
    view->scanRowButtons().at(1)->click();
    EXPECT_EQ(view->ssidField()->text(), QStringLiteral("EOSR6-12"));
}

TEST_F(WiFiPairingWindow, APairingGoesOnAfterItsWindowClosed)
{
    openWiFiPairingPanel(*controller, *engine);
    WiFiPairingPanelContent* panel = content();
    ASSERT_TRUE(panel);
    WiFiPairingView* view = panel->pairingView();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !view->presenter().isDiscovering(); }, 15000));
    view->presenter().setTypedHost(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(view->addressField()->text(), QStringLiteral("127.0.0.1"));
    // The opening search may have selected the body it found; typing an address drops that choice,
    // so the pairing goes by the address alone.
    EXPECT_FALSE(view->presenter().chosen());
    view->pairButton()->click();
    // Makes sure an attempt is under way before the window closes; otherwise the test would show
    // nothing about outliving it.
    ASSERT_TRUE(view->presenter().isPairing());
    AuxiliaryPanel::close(key);
    // Asks the controller, since panel and view went with the window.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return controller->pairedCamera().has_value(); }, 30000)) << "the pairing was lost with its window";
    EXPECT_EQ(controller->pairedCamera()->id, WiFiTesting::simulatedBodyID());
    EXPECT_EQ(AuxiliaryPanel::window(key), nullptr);
    // The next request opens a fresh window, without the Done row.
    openWiFiPairingPanel(*controller, *engine);
    ASSERT_TRUE(content());
    EXPECT_FALSE(content()->didPair());
}

namespace {

struct KeepCase {
    // Also the last part of the test's name, so it may hold only letters, digits and underscores
    // and must differ between cases.
    const char* what;
    bool pairedAndForgotten;   // the body was paired through the window once, then forgotten
    bool refusedFirst;         // the body refuses the first press
    // Used for the refused press and for the one measured; the pairing that is later forgotten
    // goes through the computer door.
    KivoPTPKit::WiFiRemoteMode door;
};

class WiFiPairingKeeps : public WiFiPairingWindow, public ::testing::WithParamInterface<KeepCase> {
protected:
    // Opens the window (or brings it forward), types the simulated body's address, presses Pair
    // and waits until the attempt is over.
    ::testing::AssertionResult pairByTypedAddress(KivoPTPKit::WiFiRemoteMode door)
    {
        openWiFiPairingPanel(*controller, *engine);
        if (!content()) return ::testing::AssertionFailure() << "no window";
        WiFiPairingView* view = content()->pairingView();
        if (!KivoTest::waitUntil([&] { return !view->presenter().isDiscovering(); }, 15000))
            return ::testing::AssertionFailure() << "the opening search did not end";
        view->presenter().setTypedHost(QStringLiteral("127.0.0.1"));
        view->presenter().setDoor(door);
        view->pairButton()->click();
        // Without this, a press that started nothing would satisfy the next wait at once and pass
        // for a finished attempt.
        if (!view->presenter().isPairing()) return ::testing::AssertionFailure() << "Pair started nothing";
        if (!KivoTest::waitUntil([&] { return !view->presenter().isPairing(); }, 30000))
            return ::testing::AssertionFailure() << "the attempt did not end";
        // Success means only that the attempt ran and ended, refused or not; callers look at
        // didPair() for the outcome.
        return ::testing::AssertionSuccess();
    }
    // Empty when no window is open, so it can be used in a failure message at any point.
    QString note() const { return content() ? content()->pairingView()->pairingNoteLabel()->text() : QString(); }
};

} // namespace

// With the settings observer installed as at launch, the settings written while the camera is
// dialled (its client identity, a first seen model's card-backup entry and card baseline) and the
// record's own write leave the new connection alone: it is made once and stays.
TEST_P(WiFiPairingKeeps, ThePairedCameraStaysConnected)
{
    const KeepCase c = GetParam();
    if (c.pairedAndForgotten) {
        ASSERT_TRUE(pairByTypedAddress(KivoPTPKit::WiFiRemoteMode::computer));
        ASSERT_TRUE(content()->didPair()) << note().toStdString();
        // Closed so that the measured pairing starts in a fresh window, whose didPair() is false
        // again.
        AuxiliaryPanel::close(key);
        KivoTest::processEventsFor(20);
    }
    controller->apply(QStringLiteral("launch"));
    controller->observeDefaults();
    if (c.pairedAndForgotten) {
        controller->forget();
        ASSERT_FALSE(engine->connectionState().isConnected()) << "forgetting drops the Wi-Fi body";
    }
    if (c.refusedFirst) {
        server->options().refuseWith = 0x2019;
        ASSERT_TRUE(pairByTypedAddress(c.door));
        ASSERT_FALSE(content()->didPair());
        ASSERT_FALSE(controller->pairedCamera());
        // Lifts the refusal, so the retry in the same window can succeed.
        server->options().refuseWith.reset();
    }

    // Recording starts only here, after the preparations, so the connection made and dropped in
    // the forget case is not counted.
    KivoTest::LogCapture log;
    QList<KivoPTPKit::PTPConnectionState::Kind> states;
    QObject receiver; // the connection ends with the test, before the locals it writes
    QObject::connect(engine.get(), &KivoPTPKit::CanonCameraManager::connectionStateChanged, &receiver,
                     [&] { states << engine->connectionState().kind(); });
    ASSERT_TRUE(pairByTypedAddress(c.door));
    EXPECT_TRUE(content()->didPair()) << note().toStdString();
    KivoTest::processEventsFor(200);   // the settings notifications queued meanwhile

    ASSERT_TRUE(controller->pairedCamera());
    EXPECT_EQ(controller->pairedCamera()->id, WiFiTesting::simulatedBodyID());
    EXPECT_TRUE(engine->connectionState().isConnected());
    EXPECT_EQ(engine->transportKind(), KivoPTPKit::PTPTransportKind::wifi);
    // A pairing left alone reaches connected once; a drop followed by a new dial would make the
    // count 2, even though the engine ends up connected either way.
    EXPECT_EQ(states.count(KivoPTPKit::PTPConnectionState::Kind::connected), 1) << "connected once, never dropped and dialled again";
    // With no state recorded the index is -1, for which value() returns a default where at() would
    // be out of range.
    EXPECT_EQ(states.value(states.size() - 1), KivoPTPKit::PTPConnectionState::Kind::connected);
    EXPECT_TRUE(engine->isWiFiMonitorActive()) << "the dialler runs for the camera just paired";
    EXPECT_FALSE(log.contains(QStringLiteral("Wi-Fi monitor stopped")));
}

// Each case takes its name from its first field, as in
// Cases/WiFiPairingKeeps.ThePairedCameraStaysConnected/aPairingAfterForget. No case sets both
// flags.
INSTANTIATE_TEST_SUITE_P(Cases, WiFiPairingKeeps,
                         ::testing::Values(KeepCase{"aModelNeverSeenBefore", false, false, KivoPTPKit::WiFiRemoteMode::smartphone},
                                           KeepCase{"aRetryAfterAFailedAttempt", false, true, KivoPTPKit::WiFiRemoteMode::computer},
                                           KeepCase{"aPairingAfterForget", true, false, KivoPTPKit::WiFiRemoteMode::smartphone}),
                         [](const ::testing::TestParamInfo<KeepCase>& info) { return std::string(info.param.what); });
