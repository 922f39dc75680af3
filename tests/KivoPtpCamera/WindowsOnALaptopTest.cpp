// Every window the application opens, on the screens of common laptops: each fits the screen's
// available area and opens wholly on it. Pictures of each window where the screen shows it are
// written beside the test binary for review.

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPKit/Canon/Engine/WiFiPairing.h"
#include "KivoPTPUIKit/CameraClockSheet.h"
#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoPtpCamera/CardInfo/CardInfoWindow.h"
#include "KivoPtpCamera/Identity/CameraIdentityProbe.h"
#include "KivoPtpCamera/Identity/CameraIdentityView.h"
#include "KivoPtpCamera/KivoPtpCameraApp.h"
#include "KivoPtpCamera/Panel/AuxiliaryPanel.h"
#include "KivoPtpCamera/Panel/CameraSettingsTab.h"
#include "KivoPtpCamera/Panel/DiagnosticLogsSection.h"
#include "KivoPtpCamera/Panel/FloatingHostPanel.h"
#include "KivoPtpCamera/Panel/GeometryText.h"
#include "KivoPtpCamera/Panel/PanelHostPresenter.h"
#include "KivoPtpCamera/Panel/WiFiPairingPanel.h"
#include "PanelTestSupport.h"
#include "Platform/ImageCapture/ImageCaptureService.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

using namespace KivoPtpCamera;

namespace {

// The window system's screen for a run: one laptop screen of the size named.
TEST(WindowsOnALaptop, EveryWindowFitsTheScreenAndOpensWhollyOnIt)
{
    for (const QSize screen : {QSize(1280, 800), QSize(1366, 768)}) {
        const QString size = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
        SCOPED_TRACE(size.toStdString());
        QTemporaryDir dir;
        QFile config(dir.filePath(QStringLiteral("screen.json")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": %1, "height": %2,)"
                                    R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                         .arg(screen.width())
                         .arg(screen.height())
                         .toUtf8());
        config.close();
        // This binary again, its offscreen platform given that screen.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config.fileName());
        env.insert(QStringLiteral("KIVO_TEST_SCREEN"), size);
        QProcess run;
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=LaptopScreen.DISABLED_EveryWindow"),
                                                            QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(run.waitForFinished(180000));
        const QString output = QString::fromUtf8(run.readAll());
        EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    }
}

// A Sony body in shooting mode, for the card information window.
class ShootingSony final : public CardInfoCamera {
public:
    bool isConnected() const override { return true; }
    QString cameraName() const override { return QStringLiteral("Sony ILCE-7SM3"); }
    bool isInContentsTransfer() const override { return false; }
    QCoro::Task<std::optional<QByteArray>> reconnectInContentsTransfer() override { co_return std::nullopt; }
    QCoro::Task<> reconnectForShooting() override { co_return; }
    void setTransferLogSink(TransferLogSink) override {}
};

class LaptopScreen : public PanelTesting::PanelFixture {
protected:
    void TearDown() override
    {
        for (const QString& key : AuxiliaryPanel::openKeys()) AuxiliaryPanel::close(key);
        for (QWidget* window : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(window)) window->close();
        QApplication::processEvents();
        FloatingHostPanel::setCurrent(nullptr);
        panel.reset();
        session.reset();
        QApplication::processEvents();
        PanelFixture::TearDown();
    }

    // `window` where the screen shows it: inside the available area, frame and all, and no
    // smaller than `minimum` where the area holds that. A picture of the screen with the window
    // at its place is written for review.
    void check(const QString& name, QWidget* window, QSize minimum)
    {
        SCOPED_TRACE(name.toStdString());
        QApplication::processEvents();
        ASSERT_TRUE(window && window->isVisible() && window->windowHandle());
        const QRect available = window->screen()->availableGeometry();
        const QRect frame = window->frameGeometry();
        EXPECT_TRUE(available.contains(frame)) << GeometryText::fromRect(frame).toStdString() << " on "
                                               << GeometryText::fromRect(available).toStdString();
        const QSize room = available.size().shrunkBy(window->windowHandle()->frameMargins());
        EXPECT_GE(window->width(), std::min(minimum.width(), room.width()));
        EXPECT_GE(window->height(), std::min(minimum.height(), room.height()));
        QImage desktop(window->screen()->geometry().size(), QImage::Format_RGB32);
        desktop.fill(QColor(0x4A, 0x52, 0x5A));
        QPainter painter(&desktop);
        painter.fillRect(frame, QColor(0x2A, 0x2A, 0x2A));
        painter.drawPixmap(window->geometry().topLeft(), window->grab());
        painter.end();
        const QSize screen = window->screen()->geometry().size();
        desktop.save(QCoreApplication::applicationDirPath() +
                     QStringLiteral("/laptop-%1x%2-%3.png").arg(screen.width()).arg(screen.height()).arg(name));
    }

    std::unique_ptr<CameraSession> session;
    std::unique_ptr<FloatingHostPanel> panel;
};

} // namespace

// Run by the test above, on the screen it names: every window, each opened as the application
// opens it.
TEST_F(LaptopScreen, DISABLED_EveryWindow)
{
    const QStringList size = qEnvironmentVariable("KIVO_TEST_SCREEN").split(QLatin1Char('x'));
    ASSERT_EQ(size.size(), 2) << "run by WindowsOnALaptop";
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(size[0].toInt(), size[1].toInt()));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // What the application does first: from then on every window it shows is fitted.
    KivoPtpCameraApp::describeApplication();
    FloatingHostPanel::registerPanelPieces();
    defaults->set(PanelHostPresenter::keyDialogsAsSheets, false);

    session = makeSession();
    panel = std::make_unique<FloatingHostPanel>(*session, *defaults, notifications);
    FloatingHostPanel::setCurrent(panel.get());
    panel->show();
    check(QStringLiteral("panel"), panel->panel(), {480, 420});
    // Left near the bottom-right corner last time.
    defaults->set(FloatingHostPanel::keyTopLeftFull, GeometryText::fromPoint(available.bottomRight() - QPoint(120, 60)));
    panel->rebuildPanel(WindowSizeMode::full);
    check(QStringLiteral("panel-restored"), panel->panel(), {480, 420});

    CameraSettingsTab::openDiagnosePanel();
    QWidget* canonBench = AuxiliaryPanel::window(QStringLiteral("diagnose"));
    check(QStringLiteral("canon-bench"), canonBench, {480, 600});
    for (QPushButton* button : canonBench->findChildren<QPushButton*>())
        if (button->text().startsWith(QStringLiteral("Photos"))) button->click();
    auto* photos = canonBench->findChild<QDialog*>();
    ASSERT_NE(photos, nullptr) << "the saved-photos sheet did not open";
    check(QStringLiteral("saved-photos"), photos, photos->minimumSize());
    photos->close();
    AuxiliaryPanel::close(QStringLiteral("diagnose"));
    QApplication::processEvents();
    CameraSettingsTab::openNikonBenchPanel(*nikon);
    check(QStringLiteral("nikon-bench"), AuxiliaryPanel::window(QStringLiteral("diagnose")), {520, 640});

    PanelHostPresenter presenter(*defaults);
    Platform::VirtualClock clock;
    presenter.screen(QStringLiteral("Camera Clock"), std::make_unique<KivoPTPUIKit::CameraClockSheet>(
                                                         canon, KivoPTPUIKit::PTPViewStyle(), [] {}, false, &clock));
    check(QStringLiteral("clock"), AuxiliaryPanel::window(QStringLiteral("screen.Camera Clock")), {480, 600});

    DiagnosticLogsSection::openLogWindow();
    check(QStringLiteral("log"), AuxiliaryPanel::window(QStringLiteral("log")), {440, 280});
    KivoPTPKit::WiFiPairingController pairing(*defaults, &KivoPTPKit::CanonCameraManager::shared(),
                                              std::make_shared<KivoPTPKit::MemoryPassphraseStore>());
    openWiFiPairingPanel(pairing, KivoPTPKit::CanonCameraManager::shared());
    check(QStringLiteral("wifi-pairing"), AuxiliaryPanel::window(QString::fromLatin1(WiFiPairingPanelContent::key)), {440, 440});
    Platform::ImageCaptureService service;
    openCameraIdentityPanel([&] { return new CameraIdentityProbe(service, clock, session->router()); });
    check(QStringLiteral("identity"), AuxiliaryPanel::window(QStringLiteral("cameraIdentity")), {420, 300});
    CardInfoWindow::openCardInfoPanel(std::make_shared<ShootingSony>());
    check(QStringLiteral("card-info"), AuxiliaryPanel::window(QStringLiteral("cardinfo")), {420, 300});

    presenter.message(QStringLiteral("Saved"), QStringLiteral("The preset was saved."));
    presenter.prompt(QStringLiteral("New Preset"), QStringLiteral("Name"), QString(), QStringLiteral("Save"),
                     [](std::optional<QString>) {});
    presenter.confirm(QStringLiteral("Delete Preset?"), QStringLiteral("It will be removed."), QStringLiteral("Delete"), true,
                      [](bool) {});
    for (const char* key : {"message", "prompt", "confirm"})
        check(QString::fromLatin1(key), AuxiliaryPanel::window(QString::fromLatin1(key)), {});
    check(QStringLiteral("about"), PanelTesting::openAboutBox(*session), {});

    // Nothing else that is shown runs off the screen either.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip) continue;
        EXPECT_TRUE(available.contains(window->frameGeometry()))
            << window->windowTitle().toStdString() << " " << GeometryText::fromRect(window->frameGeometry()).toStdString();
    }
}
