// The Camera tab over a simulated Canon body routed as the application routes it: a saved
// preset applies, Card 1 writes the capture destination, the clock sheet sets the body's clock
// in another zone, the RAW toggle reaches the engines' switch, and the "diagnose" window's bench
// drives the body and opens the saved photos.

#include "KivoPTPKit/CanonEngineTestSupport.h"
#include "SimulatedEngine.h"
#include "KivoPTPKit/Canon/Engine/CanonCamera.h"
#include "KivoPTPKit/Routing/RoutedEngine.h"
#include "KivoPTPUIKit/CameraClockSection.h"
#include "KivoPTPUIKit/CameraClockSheet.h"
#include "KivoPTPUIKit/CardBackupPicker.h"
#include "KivoPTPUIKit/CardBackupPickerView.h"
#include "KivoPTPUIKit/CapturedPhotosPagerSheet.h"
#include "KivoPTPUIKit/PTPDiagnoseView.h"
#include "KivoPTPUIKit/PulsingDot.h"
#include "KivoPTPUIKit/SavedPhotosListView.h"
#include "KivoPTPUIKit/PTPCameraSettingsScreen.h"
#include "KivoPTPUIKit/PresetsSection.h"
#include "KivoPTPUIKit/RawFormatToggle.h"
#include "KivoPtpCamera/CameraSession.h"
#include "KivoPtpCamera/Panel/AuxiliaryPanel.h"
#include "KivoPtpCamera/Panel/CameraSettingsTab.h"
#include "KivoPtpCamera/Panel/PanelExtensions.h"
#include "tools/ptp-camera-sim/CanonCardSlots.h"
#include "tools/ptp-camera-sim/CanonClock.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <cmath>

using KivoCameraSim::CanonEOSDialect;
using KivoPTPKit::CanonCamera;
using KivoPTPUIKit::PTPCameraSettingsScreen;

namespace {

using PanelTesting::SimulatedCanonEngine;

// Stacks the application's layers over the simulated body: the base fixture's engine, a routed
// wrapper around it, a session that owns the wrapper, and the tab on top. Tests act on the tab's
// widgets and read the outcome from the dialect, which is the body's side, or from the routed
// model.
class CameraTabCanon : public CanonEngineTest::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // The switches are process-wide, so they are copied here and put back in TearDown().
        savedSwitches = PTPCameraSettingsScreen::engineSwitches();
        // As the application registers them.
        PTPCameraSettingsScreen::engineSwitches() = {
            [](bool on) { KivoPTPKit::CanonCameraManager::treatsRawAsPhoto = on; },
            [](bool on) { KivoPTPKit::CanonCameraManager::autoSyncClockOnConnect = on; }};
        // Cards and clock are installed before the camera is plugged in, so the connection already
        // finds them.
        KivoCameraSim::CanonCardSlots::install(*camera, *dialect, {true, 500}, {false, 0});
        bodyClock = KivoCameraSim::CanonClock::install(*dialect, {});
        KivoPtpCamera::CameraSession::SaveFolderAccess access{[this] { return saveFolder; },
                                                              [this](const QString& f) { saveFolder = f; }};
        // The session calls this to obtain its engines, and routed is set on the way. model()
        // dereferences routed, so it may be used only after the session exists.
        session = std::make_unique<KivoPtpCamera::CameraSession>(*defaults, access, [this] {
            std::vector<std::unique_ptr<KivoPTPKit::RoutedEngine>> engines;
            auto canon = std::make_unique<SimulatedCanonEngine>(*engine);
            routed = canon.get();
            engines.push_back(std::move(canon));
            return engines;
        });
        tab = std::make_unique<KivoPtpCamera::CameraSettingsTab>(*session, *defaults);
        tab->resize(600, 1400);
        tab->show();
        // Connecting comes after the tab is shown, so the tab has to follow the connection live as
        // it would for a user.
        ASSERT_TRUE(plugInAndConnect());
        // Connected alone is not enough: the preset test needs a second ISO value to switch to,
        // and the card test needs the slots. The wait ends when the model has all three.
        ASSERT_TRUE(KivoTest::waitUntil([&] {
            return model().connectionState().isConnected() && model().isoOptions().size() > 1 && !model().cardSlots().isEmpty();
        }, 15000)) << "the routed model never showed the body";
    }
    void TearDown() override
    {
        // The tab was built on the session and the session on the fixture's engine, so they are
        // taken down in reverse, before the base fixture.
        tab.reset();
        session.reset();
        PTPCameraSettingsScreen::engineSwitches() = savedSwitches;
        // A static flag that would otherwise stay on after the RAW test, which itself begins by
        // expecting it to be off.
        KivoPTPKit::CanonCameraManager::treatsRawAsPhoto = false;
        Fixture::TearDown();
    }
    CanonCamera& model() { return routed->model(); }
    // Null if the tab holds no such screen. It is looked up afresh on each call.
    PTPCameraSettingsScreen* screen() const { return tab->findChild<PTPCameraSettingsScreen*>(); }

    PTPCameraSettingsScreen::EngineSwitches savedSwitches;
    QString saveFolder;
    std::shared_ptr<KivoCameraSim::CanonClock> bodyClock;
    std::unique_ptr<KivoPtpCamera::CameraSession> session;
    // Owned by the session and dangling once that is reset.
    SimulatedCanonEngine* routed = nullptr;
    std::unique_ptr<KivoPtpCamera::CameraSettingsTab> tab;
};

// Saves a preset at the current ISO, moves the body to another ISO, then applies the preset and
// expects both body and model to return.
TEST_F(CameraTabCanon, ASavedPresetAppliesAndItsISOReachesTheBody)
{
    ASSERT_NE(screen(), nullptr);
    KivoPTPUIKit::PresetsSection* presets = screen()->presetsSection();
    const QString savedIso = model().iso();
    ASSERT_TRUE(presets->model().savePreset(QStringLiteral("Tab preset")));
    QString other;
    // Ends on the last option that differs from the saved one: with 100, 200, 400 and 200 saved,
    // it picks 400.
    for (const QString& option : model().isoOptions()) {
        if (option != savedIso) other = option;
    }
    ASSERT_TRUE(KivoTest::runTask(model().setISO(other)));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model().iso() == other; }, 10000));
    // Read once the model shows the other ISO, so it is the body's raw code for that value. The
    // raw code and the model's text are not directly comparable, hence the later check that the
    // code has moved away from this one.
    const auto bodyIso = dialect->propertyValue(CanonEOSDialect::iso);
    QApplication::processEvents();
    const auto& list = presets->model().library().presets();
    // Found by name, so the test does not depend on the library holding just this preset.
    const auto preset = std::find_if(list.begin(), list.end(), [](const auto& p) { return p.name == "Tab preset"; });
    ASSERT_NE(preset, list.end());
    presets->applyPreset(*preset);
    // A status appears when applying has ended, well or badly. Whether it was complete is checked
    // separately on the next line.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return presets->model().applyStatus().has_value(); }, 10000));
    EXPECT_TRUE(presets->model().applyStatus()->complete) << presets->model().applyStatus()->text.toStdString();
    EXPECT_TRUE(KivoTest::waitUntil([&] { return dialect->propertyValue(CanonEOSDialect::iso) != bodyIso; }, 10000))
        << "the body's ISO did not change";
    // The body check above shows only a change. This one shows that the change leads back to the
    // saved ISO.
    EXPECT_TRUE(KivoTest::waitUntil([&] { return model().iso() == savedIso; }, 10000));
}

TEST_F(CameraTabCanon, Card1WritesDestinationFive)
{
    KivoPTPUIKit::CardBackupPickerView* picker = screen()->cardBackupPicker();
    ASSERT_NE(picker, nullptr) << "the Canon model's picker was not offered";
    QApplication::processEvents();
    picker->choose(QStringLiteral("card1"));
    // The property is optional. An empty one does not equal 5, so the wait goes on until the write
    // has arrived.
    EXPECT_TRUE(KivoTest::waitUntil([&] { return dialect->propertyValue(CanonEOSDialect::captureDestination) == 5u; }, 10000))
        << "destination " << dialect->propertyValue(CanonEOSDialect::captureDestination).value_or(0);
}

TEST_F(CameraTabCanon, SetCameraClockInTokyoSetsTheBodyClock)
{
    ASSERT_TRUE(KivoTest::waitUntil([&] { return screen()->clockSection() && !screen()->clockSection()->isHidden(); }))
        << "the clock section did not show for a connected body";
    // The application opens the sheet in a window of its own, through its host presenter.
    screen()->clockSection()->setClockButton()->click();
    // The sheet lives in a window of its own, so searching below the tab would not find it. All
    // top-level widgets are searched, repeatedly, until it turns up.
    KivoPTPUIKit::CameraClockSheet* sheet = nullptr;
    ASSERT_TRUE(KivoTest::waitUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* found = top->findChild<KivoPTPUIKit::CameraClockSheet*>()) sheet = found;
        }
        return sheet != nullptr;
    })) << "no clock sheet window";
    // In its own window the sheet offers no Done button.
    EXPECT_EQ(sheet->doneButton(), nullptr);
    sheet->chooseZone(QStringLiteral("Asia/Tokyo"));
    // The zone must not move the instant that is set: 03:00 UTC is shown as 12:00 in Tokyo, but
    // the body's UTC stays 03:00. Writing the local time as UTC would be 32400 seconds off, far
    // beyond the 5 allowed below.
    const QDateTime pressed = QDateTime::currentDateTimeUtc();
    sheet->setButton()->click();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return sheet->model().clockSyncResult().has_value(); }, 15000));
    EXPECT_EQ(sheet->model().clockSyncResult(), QStringLiteral("Camera clock set."));
    EXPECT_LE(std::llabs(bodyClock->settings().utc.secsTo(pressed)), 5);
    // The simulated clock might have been right from the start, so a matching time alone proves
    // little. This shows that the UTC property was really written.
    EXPECT_TRUE(bodyClock->writes().contains(KivoCameraSim::CanonClock::utcTime));
    sheet->window()->close();
}

TEST_F(CameraTabCanon, TheRawToggleReachesTheEnginesSwitch)
{
    KivoPTPUIKit::RawFormatToggle* toggle = screen()->rawFormatToggle();
    ASSERT_NE(toggle, nullptr) << "the tab passes the keep-RAW binding";
    EXPECT_FALSE(KivoPTPKit::CanonCameraManager::treatsRawAsPhoto);
    toggle->toggle()->click();
    // The preference is expected as soon as the click returns, whereas the engine's flag is given
    // time to follow it.
    EXPECT_TRUE(defaults->boolean(QStringLiteral("prefAllowRawFormat")));
    EXPECT_TRUE(KivoTest::waitUntil([] { return bool(KivoPTPKit::CanonCameraManager::treatsRawAsPhoto); }));
}

TEST_F(CameraTabCanon, TheDiagnoseWindowDrivesTheBodyAndOpensTheSavedPhotos)
{
    using KivoPtpCamera::AuxiliaryPanel;
    using KivoPTPUIKit::PTPDiagnoseView;
    // Registered as the application registers it, over this test's engine instead of the shared one.
    auto& extensions = KivoPtpCamera::PanelExtensions::shared();
    // Kept so that the application's own factory can be put back afterwards, since the extensions
    // are a shared object.
    const auto appBench = extensions.canonBench;
    KivoPTPKit::CanonCameraManager* core = engine.get();
    // The engine pointer is captured by value, so the factory does not depend on the local
    // variable.
    extensions.canonBench = [core]() -> QWidget* { return new PTPDiagnoseView(core, false); };
    // A failed ASSERT returns from the test at once, so the cleanup sits in a guard that runs on
    // that path too. The window is closed first, while the engine it shows is still alive.
    const auto restore = qScopeGuard([&] {
        AuxiliaryPanel::close(QStringLiteral("diagnose"));
        extensions.canonBench = appBench;
    });

    ASSERT_TRUE(KivoTest::waitUntil([&] { return screen()->diagnoseButton() && screen()->diagnoseButton()->isVisible(); }));
    screen()->diagnoseButton()->click();
    QWidget* window = AuxiliaryPanel::window(QStringLiteral("diagnose"));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Diagnose Camera"));
    auto* bench = window->findChild<PTPDiagnoseView*>();
    ASSERT_NE(bench, nullptr);
    EXPECT_FALSE(bench->showsExpertCommands());

    // Looks the button up by accessible name on each call, because the bench offers Stop Session
    // or Start Session depending on its state. Returns null when there is no such button.
    auto sessionButton = [&](const QString& name) -> QPushButton* {
        for (auto* b : bench->findChildren<QPushButton*>())
            if (b->accessibleName() == name) return b;
        return nullptr;
    };
    // The session started on connect; stopped, its handle collector no longer writes the status line.
    ASSERT_NE(sessionButton(QStringLiteral("Stop Session")), nullptr);
    sessionButton(QStringLiteral("Stop Session"))->click();
    // Both workers have to stop, since either could still be changing the engine while the test
    // goes on.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->isPollerRunning() && !engine->isDownloaderRunning(); }, 10000));
    // A collector tick already under way still ends with its own status line: wait for quiet.
    QElapsedTimer quiet;
    quiet.start();
    // Gives the connection a lifetime. Declared after the timer, it is destroyed before it, so a
    // late signal cannot reach a timer that no longer exists.
    QObject watcher;
    QObject::connect(engine.get(), &KivoPTPKit::CanonCameraManager::debugLogChanged, &watcher, [&] { quiet.restart(); });
    // A change of the log restarts the count: one that comes after 250 ms means another full 300
    // ms of silence.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return quiet.elapsed() > 300; }, 10000));

    bench->setShowAdvancedDebug(true);
    // Looked up after advanced debug is switched on, which is what brings up the debug buttons.
    auto* deviceInfo = bench->findChild<QPushButton*>(QStringLiteral("debug-0-0-0"));
    ASSERT_NE(deviceInfo, nullptr);
    deviceInfo->click();
    // Only the beginning is compared, as the rest of the line depends on the body's reply. The
    // next wait checks that a visible label shows the full text.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->debugLog().startsWith(QStringLiteral("DeviceInfo OK")); }, 10000))
        << engine->debugLog().toStdString();
    EXPECT_TRUE(KivoTest::waitUntil([&] {
        for (auto* label : bench->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == engine->debugLog()) return true;
        return false;
    })) << "the status line does not show " << engine->debugLog().toStdString();

    // With the session stopped the dot must be hidden, which gives the restart below something to
    // change.
    EXPECT_FALSE(bench->liveDot()->isVisible());

    // Started again from the bench, the live row pulses.
    ASSERT_NE(sessionButton(QStringLiteral("Start Session")), nullptr);
    sessionButton(QStringLiteral("Start Session"))->click();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->isSessionRunning() && bench->liveDot()->isVisible(); }, 10000));
    EXPECT_TRUE(bench->liveDot()->isPulsing());

    // A tap on the empty photo box opens nothing.
    auto tap = [](QWidget* target) {
        const QPointF at = QRectF(target->rect()).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
    };
    // If a photo from before is already showing, a tap would rightly open the pager, so the check
    // applies only to an empty box.
    if (!engine->lastCapturedImage()) {
        tap(bench->photoBox());
        EXPECT_EQ(bench->previewZoomSheet(), nullptr);
    }

    // Must come before the shutter is pressed, because the preview needs a photo that can be
    // decoded.
    releasesMakeDecodablePhotos();
    // The count is taken relative to what is already saved: with 2 photos before, the test waits
    // for 3.
    const int before = engine->savedPhotoCount();
    auto* shutter = bench->findChild<QPushButton*>(QStringLiteral("shutter"));
    ASSERT_NE(shutter, nullptr);
    shutter->click();
    ASSERT_TRUE(waitForSavedCount(before + 1));
    // The saved count does not tell whether the preview has been decoded, so the image is awaited
    // separately, along with the shutter being ready again.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->lastCapturedImage() != nullptr && shutter->isEnabled(); }, 10000));
    bench->setShowAdvancedDebug(false);
    // Lets the layout settle after the debug rows are hidden, before the window is captured.
    KivoTest::processEventsFor(50);
    EXPECT_TRUE(window->grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/diagnose-window.png")));

    tap(bench->photoBox());
    ASSERT_NE(bench->previewZoomSheet(), nullptr) << "a tap on the latest photo opens the pager";
    auto* pager = bench->previewZoomSheet()->findChild<KivoPTPUIKit::CapturedPhotosPagerSheet*>();
    ASSERT_NE(pager, nullptr);
    // The pager opens on the first page.
    EXPECT_EQ(pager->index(), 0);
    bench->previewZoomSheet()->close();
    // The sheet may go away after close() returns, so the test waits until the bench has let go of
    // it before opening the next one.
    EXPECT_TRUE(KivoTest::waitUntil([&] { return bench->previewZoomSheet() == nullptr; }));

    bench->photosButton()->click();
    ASSERT_NE(bench->savedPhotosSheet(), nullptr) << "the Photos button opens the saved photos";
    auto* list = bench->savedPhotosSheet()->findChild<KivoPTPUIKit::SavedPhotosListView*>();
    ASSERT_NE(list, nullptr);
    // Compared with the engine's own list, order included, so the sheet must show the same files
    // and not merely the same number.
    EXPECT_EQ(list->photoURLs(), engine->savedPhotoURLs());
    EXPECT_EQ(list->title(), QStringLiteral("Saved Photos (%1)").arg(engine->savedPhotoURLs().size()));
    // Two empty lists would be equal too, so this makes sure that the comparison above covered at
    // least one photo.
    EXPECT_FALSE(list->photoURLs().isEmpty());
    bench->savedPhotosSheet()->close();
    EXPECT_TRUE(KivoTest::waitUntil([&] { return bench->savedPhotosSheet() == nullptr; }));
}

} // namespace
