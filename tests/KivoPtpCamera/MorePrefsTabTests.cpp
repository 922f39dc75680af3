// The More Prefs tab: its defaults, the notification seconds, the bottom-right switch, the mini
// size, the Wi-Fi section's held reason and the forget confirmation; then a Canon paired and
// connected over Wi-Fi by the dialler (the simulated body on loopback): the Camera tab's Wi-Fi
// mark, and forgetting it through the confirmation, which drops the connection.

#include "KivoPTPKit/CanonEngineTestSupport.h"
#include "KivoPTPKit/WiFiTestSupport.h"
#include "KivoPTPUIKit/NavigationStack.h"
#include "KivoPTPUIKit/WiFiCameraPairingSection.h"
#include "KivoPTPUIKit/WiFiPairedCameraDetail.h"
#include "KivoPTPUIKit/WiFiPairingContextMenu.h"
#include "KivoPTPUIKit/WiFiPipe.h"
#include "KivoPtpCamera/Panel/AuxiliaryPanel.h"
#include "KivoPtpCamera/Panel/CameraSettingsTab.h"
#include "KivoPtpCamera/Panel/DialogPanelViews.h"
#include "KivoPtpCamera/Panel/FloatingHostPanel.h"
#include "KivoPtpCamera/Panel/MorePrefsTab.h"
#include "KivoPtpCamera/Panel/PanelExtensions.h"
#include "KivoPtpCamera/Panel/PanelHostPresenter.h"
#include "PanelTestSupport.h"
#include "SimulatedEngine.h"
#include "tools/ptp-camera-sim/PtpIpServer.h"
#include "tools/ptp-camera-sim/SsdpResponder.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

using namespace KivoPtpCamera;
using KivoPTPKit::CameraVendor;
using KivoPTPKit::CameraVendorSelection;
using KivoPTPKit::WiFiPairedCamera;
using KivoPTPKit::WiFiPairingController;
using PanelTesting::SimulatedCanonEngine;

namespace {

// Every pairing in these tests uses this body. The second argument is the name that the dialog and
// the menu show, as in "Forget EOSR.A?".
WiFiPairedCamera simulatedBody()
{
    return WiFiPairedCamera(QStringLiteral("0000000000000000000158d50a13a80b"), QStringLiteral("EOSR.A"),
                            QStringLiteral("Canon EOS R6"), QStringLiteral("10.9.9.9"), QStringLiteral("computer"));
}

// The texts of the open "confirm" dialog (a window: no host panel is shown), or none.
QStringList confirmTexts()
{
    QWidget* window = AuxiliaryPanel::window(QStringLiteral("confirm"));
    if (!window) return {};
    QStringList texts{window->windowTitle()};
    for (QLabel* label : window->findChildren<QLabel*>()) texts << label->text();
    return texts;
}

// Null both when no dialog is open and when the window holds something else, so a test checks the
// result before it uses a button.
ConfirmPanelView* confirmView()
{
    QWidget* window = AuxiliaryPanel::window(QStringLiteral("confirm"));
    return window ? window->findChild<ConfirmPanelView*>() : nullptr;
}

class MorePrefsTabTest : public PanelTesting::PanelFixture {
protected:
    void SetUp() override
    {
        PanelFixture::SetUp();
        // Cleared after the base set-up, so that the fresh-installation test sees the default of
        // this setting and finds nothing stored for it.
        defaults->remove(QStringLiteral("prefAlwaysStartInMini"));
        KivoPTPKit::CanonCameraManager::Environment env;
        // The environment carries plain pointers to the clock, the notifications and the settings,
        // so all three have to outlive the manager built from it.
        env.clock = &clock;
        env.notifications = &notifications;
        env.defaults = defaults.get();
        env.wifi = std::make_shared<WiFiTesting::FakeWiFiLink>(clock);
        canon = std::make_unique<KivoPTPKit::CanonCameraManager>(env);
        pairing = std::make_unique<WiFiPairingController>(*defaults, canon.get(),
                                                          std::make_shared<KivoPTPKit::MemoryPassphraseStore>());
        // pair() still stores the camera with this answer, as the tests read back, but none of
        // them expects a connection: the forget dialog shows the text for a camera that is not
        // connected.
        pairing->isEnabled = [] { return false; };
        session = makeSession();
    }
    // Users go before what they use: open windows first, then the tab, which was given the
    // session, the pairing and the manager, then the panel and the session, then the pairing,
    // which was given the manager. The base fixture holds the settings and so comes last.
    void TearDown() override
    {
        for (const QString& key : AuxiliaryPanel::openKeys()) AuxiliaryPanel::close(key);
        QApplication::processEvents();
        tab.reset();
        panel.reset();
        session.reset();
        pairing.reset();
        canon.reset();
        PanelFixture::TearDown();
    }
    MorePrefsTab& makeTab()
    {
        // A second call destroys the earlier tab, so a reference from the first call must not be
        // used after it.
        tab = std::make_unique<MorePrefsTab>(*session, *pairing, *canon);
        tab->resize(460, 760);
        tab->show();
        return *tab;
    }

    Platform::VirtualClock clock;
    std::unique_ptr<KivoPTPKit::CanonCameraManager> canon;
    std::unique_ptr<WiFiPairingController> pairing;
    std::unique_ptr<CameraSession> session;
    std::unique_ptr<FloatingHostPanel> panel;
    std::unique_ptr<MorePrefsTab> tab;
};

} // namespace

TEST_F(MorePrefsTabTest, AFreshInstallationShowsTheDefaults)
{
    MorePrefsTab& t = makeTab();
    EXPECT_TRUE(t.alwaysStartInMiniToggle()->isChecked());
    EXPECT_FALSE(t.activateAtStartupToggle()->isChecked());
    EXPECT_TRUE(t.showNotificationToggle()->isChecked());
    EXPECT_EQ(t.secondsField()->text(), QStringLiteral("3"));
    EXPECT_FALSE(t.forceBottomRightToggle()->isChecked());
    EXPECT_EQ(t.miniSizePicker()->currentText(), QStringLiteral("Default"));
    EXPECT_EQ(t.wifiSection()->shownTitle(), QStringLiteral("Not paired"));
    // Showing the tab stores nothing.
    for (const QString& key : {MorePrefsTab::keyAlwaysStartInMini, MorePrefsTab::keyNotificationSeconds, MorePrefsTab::keyMiniSize}) {
        EXPECT_FALSE(defaults->hasStoredValue(key)) << key.toStdString();
    }
    EXPECT_TRUE(t.grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/more-prefs-tab.png")));

    t.activateAtStartupToggle()->click();
    EXPECT_TRUE(defaults->boolean(MorePrefsTab::keyActivateAtStartup));
    defaults->set(MorePrefsTab::keyAlwaysStartInMini, false);   // elsewhere
    EXPECT_FALSE(t.alwaysStartInMiniToggle()->isChecked());
}

TEST_F(MorePrefsTabTest, TheSecondsStepBetweenOneAndTen)
{
    // Half a second a step, then held to the range 1 to 10: 1.2 - 0.5 = 0.7 gives 1, 9.8 + 0.5 =
    // 10.3 gives 10, and 20 comes down to 10 even when stepping up.
    const struct {
        double from;
        int direction;
        double to;
    } steps[] = {{3, +1, 3.5}, {3, -1, 2.5}, {1, -1, 1}, {1.2, -1, 1}, {10, +1, 10}, {9.8, +1, 10}, {20, +1, 10}};
    for (const auto& s : steps) EXPECT_DOUBLE_EQ(MorePrefsTab::steppedSeconds(s.from, s.direction), s.to) << s.from;

    MorePrefsTab& t = makeTab();
    t.stepUp()->click();
    EXPECT_DOUBLE_EQ(defaults->doubleValue(MorePrefsTab::keyNotificationSeconds), 3.5);
    EXPECT_EQ(t.secondsField()->text(), MorePrefsTab::secondsText(3.5));
    t.stepDown()->click();
    t.stepDown()->click();
    EXPECT_DOUBLE_EQ(defaults->doubleValue(MorePrefsTab::keyNotificationSeconds), 2.5);
    // From 2.5, fifteen clicks reach 10. The button is then disabled and Qt ignores click() on a
    // disabled button, so the other fifteen change nothing.
    for (int i = 0; i < 30; ++i) t.stepUp()->click();
    EXPECT_DOUBLE_EQ(defaults->doubleValue(MorePrefsTab::keyNotificationSeconds), 10);
    EXPECT_FALSE(t.stepUp()->isEnabled());

    t.secondsField()->setText(MorePrefsTab::secondsText(4.5));
    emit t.secondsField()->editingFinished();
    EXPECT_DOUBLE_EQ(defaults->doubleValue(MorePrefsTab::keyNotificationSeconds), 4.5);
    // Text that is not a number is dropped: the stored 4.5 stays and the field is written back
    // from it, so the user does not go on seeing a value that is not in force.
    t.secondsField()->setText(QStringLiteral("soon"));
    emit t.secondsField()->editingFinished();
    EXPECT_DOUBLE_EQ(defaults->doubleValue(MorePrefsTab::keyNotificationSeconds), 4.5);
    EXPECT_EQ(t.secondsField()->text(), MorePrefsTab::secondsText(4.5));

    // Notifications off: the field and stepper are disabled and keep their value.
    t.showNotificationToggle()->click();
    EXPECT_FALSE(defaults->boolean(MorePrefsTab::keyShowNotification));
    EXPECT_FALSE(t.secondsField()->isEnabled());
    EXPECT_FALSE(t.stepDown()->isEnabled());
    EXPECT_EQ(t.secondsField()->text(), MorePrefsTab::secondsText(4.5));
}

TEST_F(MorePrefsTabTest, OnlyTurningBottomRightOnMovesThePanel)
{
    panel = std::make_unique<FloatingHostPanel>(*session, *defaults, notifications);
    // The tab's constructor is not given the panel, so the panel is made the current one for the
    // switch to find.
    FloatingHostPanel::setCurrent(panel.get());
    panel->show();
    QApplication::processEvents();
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::bottomRight lies one pixel inside the edge, hence the added (1, 1). On a screen 1920
    // wide starting at 0 it gives x = 1919, and a panel 300 wide belongs at 1919 + 1 - 300 = 1620.
    const QPoint corner = visible.bottomRight() + QPoint(1, 1) - QPoint(panel->panel()->width(), panel->panel()->height());
    panel->panel()->move(50, 60);

    MorePrefsTab& t = makeTab();
    EXPECT_EQ(panel->panel()->pos(), QPoint(50, 60));
    t.forceBottomRightToggle()->click();
    EXPECT_TRUE(defaults->boolean(MorePrefsTab::keyForceBottomRight));
    EXPECT_EQ(panel->panel()->pos(), corner);
    // Moved away from both earlier places before the switch goes off, so a jump back to the corner
    // or to (50, 60) would show.
    panel->panel()->move(70, 80);
    t.forceBottomRightToggle()->click();
    EXPECT_FALSE(defaults->boolean(MorePrefsTab::keyForceBottomRight));
    EXPECT_EQ(panel->panel()->pos(), QPoint(70, 80));

    // A tab shown with the switch already on moves nothing.
    defaults->set(MorePrefsTab::keyForceBottomRight, true);
    makeTab();
    EXPECT_TRUE(tab->forceBottomRightToggle()->isChecked());
    EXPECT_EQ(panel->panel()->pos(), QPoint(70, 80));
}

TEST_F(MorePrefsTabTest, TheMiniSizeChangesAMiniPanelAtOnceAndOnlyThePreferenceOfTheFullOne)
{
    MorePrefsTab& t = makeTab();
    session->setWindowSizeMode(WindowSizeMode::full);
    t.miniSizePicker()->setCurrentIndex(t.miniSizePicker()->findText(QStringLiteral("Mini 3")));
    EXPECT_EQ(defaults->string(MorePrefsTab::keyMiniSize), QStringLiteral("mini3"));
    EXPECT_EQ(session->windowSizeMode(), WindowSizeMode::full);

    // "default" stands for mini1. "Mini2" with a capital leaves a mini2 panel alone, so it does
    // not fall back to the default size. A full panel stays full when mini2 is asked for.
    const struct {
        WindowSizeMode from;
        const char* raw;
        WindowSizeMode to;
    } cases[] = {{WindowSizeMode::mini1, "mini3", WindowSizeMode::mini3},
                 {WindowSizeMode::mini3, "default", WindowSizeMode::mini1},
                 {WindowSizeMode::mini2, "Mini2", WindowSizeMode::mini2},
                 {WindowSizeMode::full, "mini2", WindowSizeMode::full}};
    for (const auto& c : cases) {
        session->setWindowSizeMode(c.from);
        t.applyMiniSize(QString::fromUtf8(c.raw));
        EXPECT_EQ(session->windowSizeMode(), c.to) << c.raw;
    }
}

TEST_F(MorePrefsTabTest, TheWiFiSectionIsHeldWhileAnotherMakeIsPicked)
{
    EXPECT_EQ(MorePrefsTab::wifiHeldReason(CameraVendor::canon), std::nullopt);
    EXPECT_EQ(MorePrefsTab::wifiHeldReason(CameraVendor::sony), std::optional<QString>(QStringLiteral("Held — Sony selected")));

    pairing->pair(simulatedBody());
    MorePrefsTab& t = makeTab();
    const QString normal = t.wifiSection()->shownCaption();
    EXPECT_FALSE(normal.startsWith(QStringLiteral("Held")));
    session->router().select(CameraVendorSelection::nikon);
    EXPECT_EQ(t.wifiSection()->shownCaption(), QStringLiteral("Held — Nikon selected"));
    session->router().select(CameraVendorSelection::canon);
    EXPECT_EQ(t.wifiSection()->shownCaption(), normal);
    session->router().select(CameraVendorSelection::automatic);
    EXPECT_EQ(t.wifiSection()->shownCaption(), normal);

    // The paired row opens the detail page inside the tab.
    t.wifiSection()->openDetail();
    EXPECT_NE(qobject_cast<KivoPTPUIKit::WiFiPairedCameraDetail*>(t.navigation()->top()), nullptr);
}

TEST_F(MorePrefsTabTest, ForgetAsksFirstAndCancelKeepsThePairing)
{
    EXPECT_EQ(forgetWiFiCameraMessage(false),
              QStringLiteral("The app goes back to USB only. To use Wi-Fi again, pair the camera again."));
    EXPECT_EQ(forgetWiFiCameraMessage(true),
              QStringLiteral("The app goes back to USB only. It is connected over Wi-Fi now and will be disconnected. To use "
                             "Wi-Fi again, pair the camera again."));

    PanelHostPresenter presenter(*defaults);
    // Started before the first call, so that the check for an empty log covers it. With nothing
    // paired there must be neither a window nor a line from the presenter.
    KivoTest::LogCapture log;
    confirmForgetWiFiCamera(*session, *pairing, presenter);
    EXPECT_EQ(AuxiliaryPanel::window(QStringLiteral("confirm")), nullptr) << "nothing paired: no dialog";
    EXPECT_TRUE(log.messages(QStringLiteral("present")).isEmpty());

    pairing->pair(simulatedBody());
    // The call returns while the dialog is open and the answer comes later through its buttons, so
    // the test can read the texts and then click.
    confirmForgetWiFiCamera(*session, *pairing, presenter);
    const QStringList texts = confirmTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("Forget EOSR.A?")));
    EXPECT_TRUE(texts.contains(forgetWiFiCameraMessage(false)));
    EXPECT_TRUE(log.contains(QStringLiteral("confirm: Forget EOSR.A?")));
    ASSERT_NE(confirmView(), nullptr);
    confirmView()->cancelButton()->click();
    QApplication::processEvents();
    EXPECT_TRUE(pairing->pairedCamera().has_value());
}

TEST_F(MorePrefsTabTest, TheVendorPickersSecondaryClickMenuHoldsThePairingActions)
{
    // The extensions are shared by the whole process. This copy is put back at the end because the
    // handler below refers to local variables of this test.
    const PanelExtensions saved = PanelExtensions::shared();
    int pairs = 0;
    PanelExtensions::shared().vendorPickerContextMenu = [&](QMenu* menu, CameraSession&) {
        new KivoPTPUIKit::WiFiPairingContextMenu(*pairing, [&] { ++pairs; }, [] {}, menu);
    };
    pairing->pair(simulatedBody());
    CameraSettingsTab cameraTab(*session, *defaults);
    cameraTab.show();
    auto* picker = cameraTab.vendorSection()->findChild<QToolButton*>();
    ASSERT_NE(picker, nullptr);
    // Stands for a secondary click: Qt sends this signal from a widget with the custom
    // context-menu policy, and the section answers by building a menu.
    emit picker->customContextMenuRequested(QPoint(4, 4));
    QMenu* shown = nullptr;
    for (QMenu* menu : cameraTab.vendorSection()->findChildren<QMenu*>()) {
        if (menu != cameraTab.vendorSection()->menu()) shown = menu;
    }
    ASSERT_NE(shown, nullptr);
    QStringList texts;
    for (QAction* action : shown->actions()) texts << action->text();
    EXPECT_EQ(texts, (QStringList{"Wi-Fi: EOSR.A", "Pair a Different Wi-Fi Camera…", "Forget Wi-Fi Camera…"}));
    shown->actions()[1]->trigger();
    EXPECT_EQ(pairs, 1);
    shown->close();
    PanelExtensions::shared() = saved;
}

// --- A Canon paired and connected over Wi-Fi ---

namespace {

// The camera of the base fixture is served over the network here, so the engine can connect and
// disconnect without a real body. The session, the pairing controller and the Wi-Fi mark all work
// on that one engine.
class PairedWiFiCanon : public CanonEngineTest::Fixture {
protected:
    void SetUp() override
    {
        // Set before the base set-up, so that what it builds can take this link. The second
        // pointer keeps the fake's own type, which is needed for responderPort below.
        link = std::make_shared<WiFiTesting::FakeWiFiLink>(clock);
        wifi = link;
        Fixture::SetUp();
        server = std::make_unique<KivoCameraSim::PtpIpServer>(camera);
        ASSERT_TRUE(server->listen());
        ASSERT_TRUE(responder.listen());
        link->responderPort = responder.port();
        KivoPtpCamera::CameraSession::SaveFolderAccess access{[this] { return saveFolder; },
                                                              [this](const QString& f) { saveFolder = f; }};
        // The session owns its list of engines, so it gets a wrapper that refers to the fixture's
        // engine and not the engine itself.
        session = std::make_unique<CameraSession>(*defaults, access, [this] {
            std::vector<std::unique_ptr<KivoPTPKit::RoutedEngine>> engines;
            engines.push_back(std::make_unique<SimulatedCanonEngine>(*engine));
            return engines;
        });
        pairing = std::make_unique<WiFiPairingController>(*defaults, engine.get(),
                                                          std::make_shared<KivoPTPKit::MemoryPassphraseStore>());
        pairing->dialPort = server->port();
        // The Wi-Fi mark as the application registers it, over this engine.
        savedExtensions = PanelExtensions::shared();
        // Copied as a plain pointer into both handlers, which stay in the shared extensions until
        // TearDown, so the engine has to live at least that long.
        KivoPTPKit::CanonCameraManager* core = engine.get();
        PanelExtensions::shared().canonWiFiPipeSymbol = [core] { return KivoPTPUIKit::WiFiPipe::symbol(*core); };
        PanelExtensions::shared().observeCanonEngine = [core](QObject* context, std::function<void()> handler) {
            KivoPTPUIKit::WiFiPipe::observe(*core, context, std::move(handler));
        };
    }
    // The shared extensions are restored while the engine still exists, since the handlers point
    // to it. The monitor is stopped next, and events run for a moment so that pending work can
    // finish with the session and the server still there.
    void TearDown() override
    {
        for (const QString& key : AuxiliaryPanel::openKeys()) AuxiliaryPanel::close(key);
        QApplication::processEvents();
        PanelExtensions::shared() = savedExtensions;
        engine->stopWiFiMonitor(true);
        KivoTest::processEventsFor(50);
        pairing.reset();
        session.reset();
        server.reset();
        Fixture::TearDown();
    }

    std::shared_ptr<WiFiTesting::FakeWiFiLink> link;
    std::unique_ptr<KivoCameraSim::PtpIpServer> server;
    KivoCameraSim::SsdpResponder responder;
    QString saveFolder;
    std::unique_ptr<CameraSession> session;
    std::unique_ptr<WiFiPairingController> pairing;
    PanelExtensions savedExtensions;
};

} // namespace

TEST_F(PairedWiFiCanon, TheCameraTabMarksWiFiAndForgettingDisconnects)
{
    session->router().start();
    // Both tabs are open before the pairing, so the mark and the caption have to arrive through
    // change notifications and not from a first read.
    CameraSettingsTab cameraTab(*session, *defaults);
    cameraTab.show();
    MorePrefsTab more(*session, *pairing, *engine);
    more.show();
    EXPECT_FALSE(cameraTab.vendorSection()->showsWiFiMark());

    pairing->pair(simulatedBody());
    // No call here connects: pairing the body is enough for the dialler to start. The connection
    // needs the event loop, so it is waited for, and the mark has its own wait because it follows
    // by way of the observer.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return pairing->isConnectedOverWiFi(); }, 20000)) << "the dialler did not connect";
    ASSERT_TRUE(KivoTest::waitUntil([&] { return cameraTab.vendorSection()->showsWiFiMark(); }, 5000));
    EXPECT_EQ(more.wifiSection()->shownCaption(), QStringLiteral("Connected over Wi-Fi — tap for details"));

    PanelHostPresenter presenter(*defaults);
    confirmForgetWiFiCamera(*session, *pairing, presenter);
    EXPECT_TRUE(confirmTexts().contains(forgetWiFiCameraMessage(true)));
    ASSERT_NE(confirmView(), nullptr);
    confirmView()->confirmButton()->click();
    EXPECT_FALSE(pairing->pairedCamera().has_value());
    // The pairing is gone as soon as the click returns, but the connection may close later, so its
    // end is waited for.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->connectionState().isConnected(); }, 5000)) << "still connected";
    EXPECT_NE(engine->transportKind(), KivoPTPKit::PTPTransportKind::wifi);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !cameraTab.vendorSection()->showsWiFiMark(); }, 5000));
    EXPECT_EQ(more.wifiSection()->shownTitle(), QStringLiteral("Not paired"));
}
