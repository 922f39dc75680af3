// Every window the application opens, on the screens of common laptops: each fits the screen's
// available area and opens wholly on it. Pictures of each window where the screen shows it are
// written beside the test binary for review.

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPKit/Canon/Engine/WiFiPairing.h"
#include "KivoPTPKit/WiFi/CanonWiFiDiscovery.h"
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
#include <QStandardPaths>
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

// The windows the first-open run below knows, each opened first in a session of its own.
const QStringList firstOpenWindows{"panel",  "canon-bench", "saved-photos", "nikon-bench", "clock", "log",    "wifi-pairing",
                                   "identity", "card-info", "message",      "prompt",      "confirm", "about"};

// An X server of the test's own (Xvfb on a display it picks) with a window manager that frames
// windows (openbox): title bars and borders as a desktop draws them. Empty when either is missing.
class FramedDisplay {
public:
    explicit FramedDisplay(QSize screen)
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString manager = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (xvfb.isEmpty() || manager.isEmpty()) return;
        m_server.start(xvfb, {"-displayfd", "1", "-screen", "0",
                              QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()), "-nolisten", "tcp"});
        if (!m_server.waitForStarted(5000)) return;
        QByteArray number;
        if (!KivoTest::waitUntil([&] {
                number += m_server.readAllStandardOutput();
                return number.contains('\n');
            }, 10000) || number.trimmed().isEmpty())
            return;
        const QString name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), name);
        env.insert(QStringLiteral("HOME"), m_home.path()); // the window manager's default settings
        m_manager.setProcessEnvironment(env);
        m_manager.setProcessChannelMode(QProcess::MergedChannels);
        m_manager.start(manager, {QStringLiteral("--sm-disable")});
        if (!m_manager.waitForStarted(5000)) return;
        // The manager is ready once it has claimed the screen (it names itself on the root window).
        QProcess probe;
        if (!KivoTest::waitUntil([&] {
                probe.setProcessEnvironment(env);
                probe.start(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"});
                return probe.waitForFinished(3000) && probe.readAll().contains("window id");
            }, 10000))
            return;
        m_name = name;
    }
    ~FramedDisplay()
    {
        for (QProcess* process : {&m_manager, &m_server}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            process->waitForFinished(3000);
        }
    }
    QString name() const { return m_name; }

private:
    QTemporaryDir m_home;
    QProcess m_server;
    QProcess m_manager;
    QString m_name;
};

// Each window opened first in a session, on an X screen whose window manager frames it, as a
// desktop does: the frame (title bar and all) lies wholly on the screen. A window system frames
// a window only after it is shown, so on a first open nothing tells the frame beforehand.
TEST(WindowsOnALaptop, EachWindowsFirstOpenHasItsFrameOnTheScreen)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) GTEST_SKIP() << "xprop is not installed";
    for (const QSize screen : {QSize(1280, 800), QSize(1366, 768)}) {
        const QString size = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
        SCOPED_TRACE(size.toStdString());
        FramedDisplay display(screen);
        if (display.name().isEmpty()) GTEST_SKIP() << "Xvfb or openbox is not installed";
        // A session per window, a few side by side.
        std::vector<std::unique_ptr<QProcess>> runs;
        for (const QString& window : firstOpenWindows) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), display.name());
            env.insert(QStringLiteral("KIVO_TEST_SCREEN"), size);
            env.insert(QStringLiteral("KIVO_TEST_WINDOW"), window);
            auto run = std::make_unique<QProcess>();
            run->setProcessEnvironment(env);
            run->setProcessChannelMode(QProcess::MergedChannels);
            runs.push_back(std::move(run));
        }
        constexpr size_t sideBySide = 3;
        for (size_t next = 0, done = 0; done < runs.size();) {
            while (next < runs.size() && next - done < sideBySide)
                runs[next++]->start(QCoreApplication::applicationFilePath(),
                                    {QStringLiteral("--gtest_filter=LaptopScreen.DISABLED_FirstOpen"),
                                     QStringLiteral("--gtest_also_run_disabled_tests")});
            QProcess& run = *runs[done];
            SCOPED_TRACE(firstOpenWindows[int(done)].toStdString());
            ASSERT_TRUE(run.waitForFinished(120000));
            const QString output = QString::fromUtf8(run.readAll());
            EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
            EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
            ++done;
        }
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
    void SetUp() override
    {
        PanelFixture::SetUp();
        // The pairing window searches as it opens: on loopback here, never the multicast group.
        searchedBefore = KivoPTPKit::CanonWiFiDiscovery::defaultDestination();
        KivoPTPKit::CanonWiFiDiscovery::setDefaultDestination({QStringLiteral("127.0.0.1"), 1900});
    }

    void TearDown() override
    {
        for (const QString& key : AuxiliaryPanel::openKeys()) AuxiliaryPanel::close(key);
        for (QWidget* window : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(window)) window->close();
        // The closed windows go before anything they show: a search the pairing window started
        // can end in the next turn of the event loop and redraw it from its controller.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
        FloatingHostPanel::setCurrent(nullptr);
        panel.reset();
        session.reset();
        QApplication::processEvents();
        pairing.reset();
        KivoPTPKit::CanonWiFiDiscovery::setDefaultDestination(searchedBefore);
        PanelFixture::TearDown();
    }

    // Outlives every window of the test, as the application's own controller does.
    KivoPTPKit::WiFiPairingController& pairingController()
    {
        if (!pairing)
            pairing = std::make_unique<KivoPTPKit::WiFiPairingController>(
                *defaults, &KivoPTPKit::CanonCameraManager::shared(), std::make_shared<KivoPTPKit::MemoryPassphraseStore>());
        return *pairing;
    }
    std::unique_ptr<KivoPTPKit::WiFiPairingController> pairing;
    KivoPTPKit::CanonWiFiDiscovery::Destination searchedBefore;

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

    // `window` once the window system has framed it and its place has settled: its frame, title
    // bar included, inside the screen's available area.
    void checkFramed(const QString& name, QWidget* window, QSize minimum)
    {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(window && window->windowHandle());
        ASSERT_TRUE(KivoTest::waitUntil([&] { return !window->windowHandle()->frameMargins().isNull(); }, 10000))
            << "the window was not framed";
        // Settled: the same frame over a quiet moment.
        QRect frame;
        for (int quiet = 0; quiet < 5;) {
            KivoTest::processEventsFor(60);
            const QRect now = window->windowHandle()->frameGeometry();
            quiet = now == frame ? quiet + 1 : 0;
            frame = now;
        }
        const QRect available = window->screen()->availableGeometry();
        const QMargins margins = window->windowHandle()->frameMargins();
        std::printf("[ figures ] %s: frame %s, title bar %d px, on %s\n", qPrintable(name), qPrintable(GeometryText::fromRect(frame)),
                    margins.top(), qPrintable(GeometryText::fromRect(available)));
        EXPECT_GT(margins.top(), 0) << "no title bar";
        EXPECT_TRUE(available.contains(frame)) << GeometryText::fromRect(frame).toStdString() << " on "
                                               << GeometryText::fromRect(available).toStdString();
        const QSize room = available.size().shrunkBy(margins);
        EXPECT_GE(window->width(), std::min(minimum.width(), room.width()));
        EXPECT_GE(window->height(), std::min(minimum.height(), room.height()));
        // The screen as the window manager shows it, for review.
        const QSize screen = window->screen()->geometry().size();
        window->screen()->grabWindow(0).save(QCoreApplication::applicationDirPath() +
                                             QStringLiteral("/first-open-%1x%2-%3.png").arg(screen.width()).arg(screen.height()).arg(name));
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
    openWiFiPairingPanel(pairingController(), KivoPTPKit::CanonCameraManager::shared());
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

// Run by EachWindowsFirstOpenHasItsFrameOnTheScreen on a framed X screen: the host panel in its
// strip form (frameless, as a fresh home starts), then the one window named, opened first.
TEST_F(LaptopScreen, DISABLED_FirstOpen)
{
    const QStringList size = qEnvironmentVariable("KIVO_TEST_SCREEN").split(QLatin1Char('x'));
    const QString name = qEnvironmentVariable("KIVO_TEST_WINDOW");
    ASSERT_EQ(size.size(), 2) << "run by WindowsOnALaptop";
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(size[0].toInt(), size[1].toInt()));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    KivoPtpCameraApp::describeApplication();
    FloatingHostPanel::registerPanelPieces();
    defaults->set(PanelHostPresenter::keyDialogsAsSheets, false);
    defaults->remove(QStringLiteral("prefAlwaysStartInMini")); // a fresh home: the strip first
    session = makeSession();
    panel = std::make_unique<FloatingHostPanel>(*session, *defaults, notifications);
    FloatingHostPanel::setCurrent(panel.get());
    panel->show();
    KivoTest::processEventsFor(200);

    PanelHostPresenter presenter(*defaults);
    Platform::VirtualClock clock;
    Platform::ImageCaptureService service;
    if (name == QStringLiteral("panel")) {
        // The full panel, left near the bottom-right corner last time.
        defaults->set(FloatingHostPanel::keyTopLeftFull, GeometryText::fromPoint(available.bottomRight() - QPoint(120, 60)));
        session->setWindowSizeMode(WindowSizeMode::full);
        ASSERT_TRUE(KivoTest::waitUntil([&] { return panel->panel() && panel->panel()->size() == panel->contentSize(WindowSizeMode::full); }));
        checkFramed(name, panel->panel(), {480, 420});
    } else if (name == QStringLiteral("canon-bench") || name == QStringLiteral("saved-photos")) {
        CameraSettingsTab::openDiagnosePanel();
        QWidget* bench = AuxiliaryPanel::window(QStringLiteral("diagnose"));
        if (name == QStringLiteral("canon-bench")) return checkFramed(name, bench, {480, 600});
        ASSERT_NE(bench, nullptr);
        for (QPushButton* button : bench->findChildren<QPushButton*>())
            if (button->text().startsWith(QStringLiteral("Photos"))) button->click();
        auto* photos = bench->findChild<QDialog*>();
        ASSERT_NE(photos, nullptr) << "the saved-photos sheet did not open";
        checkFramed(name, photos, photos->minimumSize());
    } else if (name == QStringLiteral("nikon-bench")) {
        CameraSettingsTab::openNikonBenchPanel(*nikon);
        checkFramed(name, AuxiliaryPanel::window(QStringLiteral("diagnose")), {520, 640});
    } else if (name == QStringLiteral("clock")) {
        presenter.screen(QStringLiteral("Camera Clock"), std::make_unique<KivoPTPUIKit::CameraClockSheet>(
                                                             canon, KivoPTPUIKit::PTPViewStyle(), [] {}, false, &clock));
        checkFramed(name, AuxiliaryPanel::window(QStringLiteral("screen.Camera Clock")), {480, 600});
    } else if (name == QStringLiteral("log")) {
        DiagnosticLogsSection::openLogWindow();
        checkFramed(name, AuxiliaryPanel::window(QStringLiteral("log")), {440, 280});
    } else if (name == QStringLiteral("wifi-pairing")) {
        openWiFiPairingPanel(pairingController(), KivoPTPKit::CanonCameraManager::shared());
        checkFramed(name, AuxiliaryPanel::window(QString::fromLatin1(WiFiPairingPanelContent::key)), {440, 440});
    } else if (name == QStringLiteral("identity")) {
        openCameraIdentityPanel([&] { return new CameraIdentityProbe(service, clock, session->router()); });
        checkFramed(name, AuxiliaryPanel::window(QStringLiteral("cameraIdentity")), {420, 300});
    } else if (name == QStringLiteral("card-info")) {
        CardInfoWindow::openCardInfoPanel(std::make_shared<ShootingSony>());
        checkFramed(name, AuxiliaryPanel::window(QStringLiteral("cardinfo")), {420, 300});
    } else if (name == QStringLiteral("message")) {
        presenter.message(QStringLiteral("Saved"), QStringLiteral("The preset was saved."));
        checkFramed(name, AuxiliaryPanel::window(name), {});
    } else if (name == QStringLiteral("prompt")) {
        presenter.prompt(QStringLiteral("New Preset"), QStringLiteral("Name"), QString(), QStringLiteral("Save"),
                         [](std::optional<QString>) {});
        checkFramed(name, AuxiliaryPanel::window(name), {});
    } else if (name == QStringLiteral("confirm")) {
        presenter.confirm(QStringLiteral("Delete Preset?"), QStringLiteral("It will be removed."), QStringLiteral("Delete"), true,
                          [](bool) {});
        checkFramed(name, AuxiliaryPanel::window(name), {});
    } else if (name == QStringLiteral("about")) {
        checkFramed(name, PanelTesting::openAboutBox(*session), {});
    } else {
        FAIL() << "no such window: " << name.toStdString();
    }
}
