// The camera screens over the Canon engine and a simulated Canon EOS body on a virtual USB
// port: the banner, the settings screen with its five pickers, a choice reaching the body, the
// shutter button landing a photo in the last-shot view and the strip, and a slow link that
// leaves the GUI thread responsive while a large photo downloads.

#include "KivoPTPKit/Canon/Engine/CanonCamera.h"
#include "KivoPTPUIKit/CameraClockSection.h"
#include "KivoPTPUIKit/CameraClockSheet.h"
#include "KivoPTPUIKit/CardBackupPicker.h"
#include "KivoPTPUIKit/PTPCameraStatusBanner.h"
#include "KivoPTPUIKit/PTPCameraView.h"
#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoPTPUIKit/PresetsSection.h"
#include "tools/ptp-camera-sim/CanonCardSlots.h"
#include "tools/ptp-camera-sim/CanonClock.h"
#include "KivoPTPKit/CanonEngineTestSupport.h"
#include "KivoPTPUIKit/CameraBannerView.h"
#include "KivoPTPUIKit/LastShotView.h"
#include "KivoPTPUIKit/PTPCameraSettingsScreen.h"
#include "KivoPTPUIKit/SettingPicker.h"
#include "KivoPTPUIKit/ShootingSettingsSection.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

using namespace KivoPTPUIKit;
using KivoCameraSim::CanonEOSDialect;
using KivoPTPKit::CanonCamera;

namespace {

class CanonScreens : public CanonEngineTest::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        model = std::make_unique<CanonCamera>(CanonCamera::SessionPolicy::autoStart, *engine);
        pieces = KivoPTPKit::VendorPieceProvider::shared().add(*model, canonScreenPieces(*model));
    }
    void TearDown() override
    {
        pieces = {};
        model.reset();
        Fixture::TearDown();
    }
    std::unique_ptr<CanonCamera> model;
    KivoPTPKit::VendorPieceProvider::Registration pieces;   // as the application registers them

    // Every release makes a decodable JPEG, as a real body would.
    void releasesMakePhotos()
    {
        const auto dialectRef = dialect;
        camera->registerOperation(KivoPTPKit::CanonEOSOpcode::remoteReleaseOn,
                                  [this, dialectRef](KivoCameraSim::VirtualCamera&, const KivoCameraSim::OperationRequest& r) {
                                      if (r.param(0) == 3) makeDecodable(dialectRef->pressShutterButton());
                                      return KivoCameraSim::OperationReply::ok();
                                  });
    }
};

TEST_F(CanonScreens, TheCanonPiecesReachTheScreenThroughTheModelOnly)
{
    EXPECT_EQ(KivoPTPKit::VendorPieceProvider::shared().vendor(*model), KivoPTPKit::CameraVendor::canon);
    EXPECT_EQ(KivoPTPKit::VendorPieceProvider::shared().vendor(*engine), std::nullopt);  // the engine object is not the model
    PTPCameraSettingsScreen screen({model.get()});
    screen.show();
    // Not connected: no diagnose entry, but the card backup section belongs to the Canon model.
    EXPECT_FALSE(screen.shownSections().contains(PTPCameraSettingsScreen::Rules::Section::diagnose));
    EXPECT_TRUE(PTPCameraSettingsScreen::Rules::sections(screen.facts())
                    .contains(PTPCameraSettingsScreen::Rules::Section::cardBackup));
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_TRUE(KivoTest::waitUntil([&] { return screen.shownSections().contains(PTPCameraSettingsScreen::Rules::Section::diagnose); }))
        << "the diagnose section was not shown";
    EXPECT_EQ(PTPCameraSettingsScreen::Rules::diagnoseEntry(screen.facts()),
              PTPCameraSettingsScreen::Rules::DiagnoseEntry::canon);
    // "Images on card" comes from the model's card count once it is known.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model->cardObjectCount().has_value(); }, 10000))
        << "the card was never counted";
    EXPECT_TRUE(KivoTest::waitUntil([&] { return screen.cameraRows()[2].value == QString::number(*model->cardObjectCount()); }))
        << "the card count row did not follow the model";
}

TEST_F(CanonScreens, BannerAndSettingsScreenShowTheBodyAndAChoiceReachesIt)
{
    CameraBannerView banner(model.get(), 0, 0, QStringLiteral("Canon"), std::nullopt);
    PTPCameraSettingsScreen screen({model.get()});
    screen.show();
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model->connectionState().isConnected() && !model->isoOptions().isEmpty(); }))
        << "the model never got its ISO options";
    QApplication::processEvents();
    EXPECT_EQ(banner.statusText(), QStringLiteral("Canon EOS R6"));
    EXPECT_EQ(screen.cameraRows()[1].value, "Canon EOS R6");
    EXPECT_TRUE(screen.refreshSection()->button()->isEnabled());

    auto* section = screen.shootingSettings();
    EXPECT_EQ(section->rowLabels(),
              (QStringList{"Aperture", "Shutter Speed", "ISO", "White Balance", "Quality / Resolution"}));
    for (const QString& label : section->rowLabels()) {
        EXPECT_FALSE(section->picker(label)->model().options.isEmpty()) << label.toStdString();
        EXPECT_TRUE(section->picker(label)->menuButton()->isEnabled()) << label.toStdString();
    }
    SettingPicker* iso = section->picker("ISO");
    const QString current = iso->model().value;
    QString other;
    for (const QString& option : iso->model().options) {
        if (option != current) other = option;
    }
    ASSERT_FALSE(other.isEmpty());
    iso->choose(other);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model->iso() == other; }, 10000)) << model->iso().toStdString();
    EXPECT_TRUE(KivoTest::waitUntil([&] { return section->picker("ISO")->menuButton()->text() == other; }))
        << "the ISO picker did not show the new value";
}

TEST_F(CanonScreens, ShutterButtonLandsAPhotoInTheLastShotViewAndTheStrip)
{
    LastShotView lastShot(model.get(), 96);
    ShutterButton shutter(model.get());
    EXPECT_FALSE(shutter.isEnabled());
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model->connectionState().isConnected(); }))
        << "the model did not follow the connect";
    releasesMakePhotos();
    EXPECT_TRUE(lastShot.showsPlaceholder());
    ASSERT_TRUE(shutter.isEnabled());
    shutter.click();
    ASSERT_TRUE(waitForSavedCount(1));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !lastShot.showsPlaceholder(); }))
        << "the last-shot view still shows its placeholder";
    // The strip shows the engine's items, one tile each.
    PhotoThumbnailStrip strip(model->items(), 40);
    EXPECT_EQ(strip.tileCount(), model->items().size());
    EXPECT_EQ(saveFolderEntries().size(), 1);
}

TEST_F(CanonScreens, ASlowLinkKeepsTheEventLoopResponsiveWhileALargePhotoDownloads)
{
    CanonEOSDialect::Options options;
    options.jpegSize = 4'000'000; // two seconds on the link: time enough for a stall to show
    dialect = CanonEOSDialect::install(*camera, options);
    camera->setLinkBandwidth(2'000'000);
    CameraBannerView banner(model.get(), 0, 0, std::nullopt, std::nullopt);
    LastShotView lastShot(model.get(), 96);
    engine->startAutoMonitor();
    KivoCameraSim::VirtualCamera::AttachOptions attach;
    attach.eventPollMs = 20;
    camera->attach(service, attach);
    ASSERT_TRUE(KivoTest::waitUntil([this] { return engine->connectionState().isConnected(); }, 30000))
        << "the body did not connect over the slow link";

    // Making the photo on the simulated body is the test's own work; the watch starts after.
    const QList<quint32> handles = pressShutterButton();
    ASSERT_EQ(handles.size(), 1);
    KivoTest::EventLoopWatch watch;
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model->isDownloading(); }, 10000)) << "the download never started";
    EXPECT_TRUE(banner.statusText().endsWith(QStringLiteral(" — Downloading…"))) << banner.statusText().toStdString();
    ASSERT_TRUE(waitForSavedCount(1, 120000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !lastShot.showsPlaceholder(); }))
        << "the last-shot view still shows its placeholder";
    EXPECT_LT(watch.longestStallMs(), 50);
    QFile saved(saveDir().filePath(saveFolderEntries().value(0)));
    EXPECT_EQ(saved.size(), qint64(options.jpegSize));
}

} // namespace

namespace {

// The settings screen over the simulated body, on the fixture's preset library and clock (the
// Camera tab's tests carry the user's actions through to the body).
class CanonSettingsSections : public CanonScreens {
protected:
    PTPCameraSettingsScreen::Inputs inputs()
    {
        PTPCameraSettingsScreen::Inputs in{model.get()};
        in.library = presets.get();
        in.clock = &clock;
        return in;
    }
};

} // namespace

namespace {

void shoot(QWidget* widget, const char* name)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
    EXPECT_TRUE(widget->grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/settings-%1.png").arg(QLatin1String(name))))
        << name;
}

// Pictures of the screens for review: the settings screen before and after the body connects,
// the clock sheet, and the views offered to hosts.
TEST_F(CanonSettingsSections, Screenshots)
{
    KivoCameraSim::CanonCardSlots::install(*camera, *dialect, {true, 500}, {false, 0});
    const auto bodyClock = KivoCameraSim::CanonClock::install(*dialect, {});
    bool keepRaw = false;
    auto in = inputs();
    in.allowRawFormat = BoolBinding{[&] { return keepRaw; }, [&](bool on) { keepRaw = on; }, {}};
    PTPCameraSettingsScreen screen(in);
    screen.resize(560, 1500);
    screen.show();
    EXPECT_EQ(screen.shownSections(), PTPCameraSettingsScreen::Rules::sections(screen.facts()));
    shoot(&screen, "screen-disconnected");

    ASSERT_TRUE(plugInAndConnect());
    ASSERT_TRUE(KivoTest::waitUntil([&] {
        return model->connectionState().isConnected() && !model->cardSlots().isEmpty() && model->cameraClock().has_value();
    }, 10000));
    screen.presetsSection()->model().savePreset(QStringLiteral("Studio strobes"));
    QApplication::processEvents();
    EXPECT_EQ(screen.shownSections(), PTPCameraSettingsScreen::Rules::sections(screen.facts()));
    EXPECT_TRUE(screen.shownSections().contains(PTPCameraSettingsScreen::Rules::Section::cameraClock));
    shoot(&screen, "screen-connected");

    CameraClockSheet sheet(model.get(), PTPViewStyle::unstyled(), [] {}, true, &clock);
    sheet.resize(480, 600);
    sheet.show();
    shoot(&sheet, "clock-sheet");

    QWidget hosted;
    auto* column = new QVBoxLayout(&hosted);
    column->addWidget(new PTPCameraStatusBanner(model.get(), PTPCameraStatusBanner::Layout::card, true));
    column->addWidget(new PTPCameraStatusBanner(model.get(), PTPCameraStatusBanner::Layout::compact, true));
    column->addWidget(new PTPCameraView(model.get(), QStringLiteral("KivoPtpCamera"),
                                        {PTPCameraView::Sections::all}, {}, {}));
    hosted.resize(480, 900);
    hosted.show();
    shoot(&hosted, "hosted-views");
}

// A body reports its clock properties when they change, not every second: the clock reported at
// connect, and the clock a Set wrote, are compared with this computer's time when they arrived,
// so a body in step reads "In sync" however long after the section shows it.
TEST_F(CanonSettingsSections, AClockReadAtConnectOrWrittenBySetStaysInSyncMinutesLater)
{
    using namespace std::chrono_literals;
    KivoCameraSim::CanonClock::Settings inStep;
    inStep.utc = clock.now();
    const auto bodyClock = KivoCameraSim::CanonClock::install(*dialect, inStep);
    PTPCameraSettingsScreen screen(inputs());
    screen.resize(560, 1500);
    screen.show();
    ASSERT_TRUE(plugInAndConnect());
    CameraClockSection* section = screen.clockSection();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return section->showsCameraRows() && model->cameraClock().has_value(); }, 10000));
    // The connect takes a few (virtual) seconds after the body's clock was set: whatever the
    // section says then, it must still say minutes later.
    const QString atConnect = section->differenceText();
    EXPECT_TRUE(atConnect == "In sync" || atConnect.endsWith(" s behind")) << atConnect.toStdString();

    // Shown again minutes later: the refresh asks the body, which has nothing new to report.
    auto showAgainAfter = [&](std::chrono::milliseconds wait) {
        clock.advance(wait);
        const QDateTime shownAt = clock.now();
        screen.hide();
        screen.show();
        return KivoTest::waitUntil([&] { return section->clockNow() >= shownAt; });
    };
    ASSERT_TRUE(showAgainAfter(4min)) << "the section did not refresh";
    EXPECT_EQ(section->differenceText(), atConnect) << "four minutes after connect";

    CameraClockSheet sheet(model.get(), PTPViewStyle::unstyled(), [] {}, true, &clock);
    sheet.show();
    sheet.setButton()->click();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return sheet.model().clockSyncResult().has_value(); }, 10000));
    ASSERT_EQ(sheet.model().clockSyncResult(), QStringLiteral("Camera clock set."));
    EXPECT_TRUE(bodyClock->writes().contains(KivoCameraSim::CanonClock::utcTime));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model->cameraClock() == engine->cameraClock(); }))
        << "the model did not take the clock the Set wrote";
    // The write lands a moment after the press (longer in virtual time on a busy machine): the
    // body is behind by that moment. (The simulated body then reports the written value again
    // at a later poll; its clock does not run, so a minute later is not compared here.)
    const QString afterSet = section->differenceText();
    EXPECT_TRUE(afterSet == "In sync" || afterSet.endsWith(" s behind")) << afterSet.toStdString();
    EXPECT_EQ(sheet.model().nowRows().last().value, afterSet) << "the sheet and the section agree";
}

} // namespace
