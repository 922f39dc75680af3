// The camera screens over the Canon engine and a simulated Canon EOS body on a virtual USB
// port: the banner, the settings screen with its five pickers, a choice reaching the body, the
// shutter button landing a photo in the last-shot view and the strip, and a slow link that
// leaves the GUI thread responsive while a large photo downloads.

#include "KivoPTPKit/Canon/CanonCamera.h"
#include "KivoPTPUIKit/CameraClockSheet.h"
#include "KivoPTPUIKit/CardBackupPicker.h"
#include "KivoPTPUIKit/CardBackupPickerView.h"
#include "KivoPTPUIKit/PTPCameraStatusBanner.h"
#include "KivoPTPUIKit/PTPCameraView.h"
#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoPTPUIKit/PresetsSection.h"
#include "KivoPTPUIKit/RawFormatToggle.h"
#include "tools/ptp-camera-sim/CanonCardSlots.h"
#include "tools/ptp-camera-sim/CanonClock.h"
#include "KivoPTPKit/CanonEngineTestSupport.h"
#include "KivoPTPUIKit/CameraBannerView.h"
#include "KivoPTPUIKit/LastShotView.h"
#include "KivoPTPUIKit/PTPCameraSettingsScreen.h"
#include "KivoPTPUIKit/SettingPicker.h"
#include "KivoPTPUIKit/ShootingSettingsSection.h"

#include <QApplication>
#include <QCheckBox>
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

// The settings screen's own sections over the simulated body: what the user does there reaches
// the camera.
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

TEST_F(CanonSettingsSections, ASavedPresetAppliesAndItsISOReachesTheBody)
{
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model->connectionState().isConnected() && model->isoOptions().size() > 1; }))
        << "the model never got its ISO options";
    PTPCameraSettingsScreen screen(inputs());
    screen.show();
    PresetsSection* section = screen.presetsSection();
    ASSERT_TRUE(section->model().savePreset(QStringLiteral("Studio")));
    const QString savedIso = model->iso();
    QString other;
    for (const QString& option : model->isoOptions()) {
        if (option != savedIso) other = option;
    }
    ASSERT_TRUE(KivoTest::runTask(model->setISO(other)));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model->iso() == other; }, 10000));
    const auto propertyBefore = dialect->propertyValue(CanonEOSDialect::iso);

    QApplication::processEvents();
    ASSERT_EQ(section->rowNames(), QStringList{"Studio"});
    section->applyPreset(presets->presets().first());
    ASSERT_TRUE(KivoTest::waitUntil([&] { return section->model().applyStatus().has_value(); }, 10000))
        << "the apply never finished";
    EXPECT_EQ(section->model().applyStatus()->text, QStringLiteral("Applied \"Studio\" to Canon EOS R6."));
    EXPECT_TRUE(KivoTest::waitUntil([&] { return model->iso() == savedIso; }, 10000)) << model->iso().toStdString();
    EXPECT_NE(dialect->propertyValue(CanonEOSDialect::iso), propertyBefore) << "the body's ISO did not change back";
}

TEST_F(CanonSettingsSections, ChoosingCard1WritesDestinationFive)
{
    KivoCameraSim::CanonCardSlots::install(*camera, *dialect, {true, 500}, {false, 0});
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model->connectionState().isConnected() && !model->cardSlots().isEmpty(); }))
        << "the card slots were never read";
    PTPCameraSettingsScreen screen(inputs());
    screen.show();
    CardBackupPickerView* picker = screen.cardBackupPicker();
    ASSERT_NE(picker, nullptr);
    QApplication::processEvents();
    EXPECT_EQ(picker->menuButton()->text(), QStringLiteral("Off"));
    picker->choose(QStringLiteral("card1"));
    EXPECT_EQ(engine->cardBackupSlot(), QStringLiteral("card1")) << "the choice is published before the apply";
    ASSERT_TRUE(KivoTest::waitUntil([&] { return dialect->propertyValue(CanonEOSDialect::captureDestination) == 5u; }, 10000))
        << "the body's capture destination stayed " << dialect->propertyValue(CanonEOSDialect::captureDestination).value_or(0);
    EXPECT_TRUE(KivoTest::waitUntil([&] { return picker->menuButton()->text() == QStringLiteral("Card 1"); }));
}

TEST_F(CanonSettingsSections, SetCameraClockInTokyoSetsTheBodyClock)
{
    const auto bodyClock = KivoCameraSim::CanonClock::install(*dialect, {});
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model->connectionState().isConnected() && model->supportsClockSync(); }));
    PTPCameraSettingsScreen screen(inputs());
    screen.show();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return screen.shownSections().contains(PTPCameraSettingsScreen::Rules::Section::cameraClock); }))
        << "no clock section for a connected body";
    CameraClockSheet sheet(model.get(), PTPViewStyle::unstyled(), [] {}, true, &clock);
    sheet.chooseZone(QStringLiteral("Asia/Tokyo"));
    EXPECT_EQ(sheet.model().clockZoneID(), QStringLiteral("Asia/Tokyo"));
    const QDateTime pressed = clock.now();
    ASSERT_TRUE(KivoTest::runTask(sheet.model().pressSet(), 15000));
    EXPECT_EQ(sheet.model().clockSyncResult(), QStringLiteral("Camera clock set."));
    // The body holds the instant of the press (to the second) whatever its own zone menu says.
    EXPECT_LE(std::llabs(bodyClock->settings().utc.secsTo(pressed)), 2) << bodyClock->settings().utc.toString(Qt::ISODate).toStdString();
    EXPECT_TRUE(bodyClock->writes().contains(KivoCameraSim::CanonClock::utcTime));
}

TEST_F(CanonSettingsSections, TheRawToggleReachesTheEnginesSwitch)
{
    const auto saved = PTPCameraSettingsScreen::engineSwitches();
    PTPCameraSettingsScreen::engineSwitches().setTreatsRawAsPhoto = [](bool on) {
        KivoPTPKit::CanonCameraManager::treatsRawAsPhoto = on;
    };
    bool keepRaw = false;
    std::function<void()> changed;
    auto in = inputs();
    in.allowRawFormat = BoolBinding{[&] { return keepRaw; },
                                    [&](bool on) {
                                        keepRaw = on;
                                        if (changed) changed();
                                    },
                                    [&](QObject*, std::function<void()> handler) { changed = std::move(handler); }};
    {
        PTPCameraSettingsScreen screen(in);
        screen.show();
        EXPECT_FALSE(KivoPTPKit::CanonCameraManager::treatsRawAsPhoto);
        ASSERT_NE(screen.rawFormatToggle(), nullptr);
        screen.rawFormatToggle()->toggle()->click();
        EXPECT_TRUE(keepRaw);
        EXPECT_TRUE(KivoPTPKit::CanonCameraManager::treatsRawAsPhoto);
    }
    KivoPTPKit::CanonCameraManager::treatsRawAsPhoto = false;
    PTPCameraSettingsScreen::engineSwitches() = saved;
}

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

} // namespace
