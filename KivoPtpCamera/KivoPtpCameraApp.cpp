#include "KivoPtpCamera/KivoPtpCameraApp.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Engine/EngineSettings.h"
#include "KivoPTPKit/Routing/CameraVendorRouter.h"
#include "KivoPTPKit/Routing/CaptureSaveHealth.h"
#include "KivoPTPKit/Transport/EventLineSummary.h"
#include "KivoCore/AppVersionInfo.h"
#include "KivoPtpCamera/BuildRevision.h"
#include "KivoPtpCamera/CameraSession.h"
#include "KivoPtpCamera/MenuBarMenuContent.h"
#include "KivoPtpCamera/Panel/FloatingHostPanel.h"
#include "KivoPtpCamera/RemoteShutterListener.h"
#include "KivoPtpCamera/SessionBanner.h"
#include "KivoPtpCamera/SingleInstanceGuard.h"
#include "KivoPtpCamera/TerminationSignal.h"
#include "KivoPtpCamera/Watchdog.h"
#include "Platform/Folders.h"
#include "Platform/InstanceLock.h"
#include "Platform/PhotoFileWriter.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "KivoUIKit/ScreenFit.h"
#include "KivoUIKit/ScrollBarLook.h"
#include "KivoUIKit/SymbolIcons.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QThreadPool>
#include <QMenu>
#include <QProcess>
#include <QSessionManager>
#include <QSysInfo>
#include <QSystemTrayIcon>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace KivoPtpCamera {

namespace {
const QString appdel = QStringLiteral("appdel");
const QString keyLogLevel = QStringLiteral("prefLogLevel");

bool bypass = false;
KivoPtpCameraApp* theApp = nullptr;

KivoPtpCameraApp::HostPanelFactory& hostPanelFactory() {
    static KivoPtpCameraApp::HostPanelFactory factory;
    return factory;
}

void logInfo(const QString& message) { KivoLog::Log::shared().info(appdel, message); }
} // namespace

KivoLog::LogLevel KivoPtpCameraApp::logLevelFromPreference(const QVariant& stored) {
    // Only a stored 0 or 1 lowers the level: any other value, a text that is no number among
    // them, means everything.
    bool isNumber = false;
    const qlonglong value = stored.toLongLong(&isNumber);
    if (isNumber && value == 0) return KivoLog::LogLevel::error;
    if (isNumber && value == 1) return KivoLog::LogLevel::info;
    return KivoLog::LogLevel::debug;
}

void KivoPtpCameraApp::setHostPanelFactory(HostPanelFactory factory) { hostPanelFactory() = std::move(factory); }

void KivoPtpCameraApp::describeApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("KivoPtpCamera"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KIVO_APP_VERSION));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    installWindowIcon();
    // Every window, whatever opens it, fits the screen it opens on (a laptop's too).
    KivoUIKit::ScreenFit::install();
    // Every scroll bar's thumb stands out from its track, so it is read where it is.
    KivoUIKit::ScrollBarLook::install();
}

// The build facts the description of the build reads: name, version, build number, revision.
static void describeBuild() {
    KivoCore::AppVersionInfo::setCommitHashProvider([] { return QStringLiteral(KIVO_BUILD_REVISION); });
    KivoCore::AppBundle bundle;
    bundle.name = QCoreApplication::applicationName();
    bundle.shortVersion = QStringLiteral(KIVO_APP_VERSION);
    if (!QStringLiteral(KIVO_BUILD_NUMBER).isEmpty()) bundle.version = QStringLiteral(KIVO_BUILD_NUMBER);
    bundle.folder = QCoreApplication::applicationDirPath();
    KivoCore::AppBundle::setMain(bundle);
}

KivoPtpCameraApp::KivoPtpCameraApp(const std::function<void()>& startDevices, QObject* parent) : QObject(parent) {
    theApp = this;
    // Before anything reads the build description.
    describeBuild();
    configureLogger();
    writeSessionBanner();
    // A second instance ends here, before anything touches a camera or the network: the hub's
    // engines would otherwise compete for the body the first instance holds.
    SingleInstanceGuard::check();
    // The store found something other than its file at the path before the logger was set up.
    if (const std::optional<QString> problem = Platform::UserDefaults::standard().fileProblem())
        KivoLog::Log::shared().error(QStringLiteral("settings"), QStringLiteral("settings not read or saved: ") + *problem +
                                                                   QStringLiteral(" — running with the defaults"));
    if (startDevices) startDevices();
    CameraSession::shared();
    // The first save-folder probe runs from the event loop; start-up does not wait for it.
    QTimer::singleShot(0, this, [] { KivoPTPKit::CaptureSaveHealth::shared().start(); });
    // The pipeline's save-folder row follows the real saves of the engine in use.
    auto& router = CameraSession::shared().router();
    KivoPTPKit::CaptureSaveHealth::shared().watchSaves(router.manager());
    connect(&router, &KivoPTPKit::CameraVendorRouter::managerChanged, this,
            [&router] { KivoPTPKit::CaptureSaveHealth::shared().watchSaves(router.manager()); });
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &KivoPtpCameraApp::finishForQuit);
    createTrayIcon();
}

void KivoPtpCameraApp::finishForQuit() {
    // A download cut short by the quit leaves no partial file behind.
    Platform::PhotoFileWriter::removeOpenTemporaries();
    // Settings are written by a thread of their own: a change made just before the quit
    // reaches the file too.
    Platform::UserDefaults::standard().sync();
    // The camera links stay open to the end: the events their lines still count are written
    // now, while the log still reaches its file.
    KivoPTPKit::EventLineSummary::flushAll();
    // The file sink drops what is still queued when it goes: the last lines reach the disk first.
    // Bounded: a flood still queued, or a disk that stopped answering, must not hold the quit.
    if (auto sink = KivoLog::Log::shared().fileSink()) sink->flushWithin(std::chrono::seconds(2));
}

KivoPtpCameraApp::~KivoPtpCameraApp() {
    if (theApp == this) theApp = nullptr;
}

KivoPtpCameraApp* KivoPtpCameraApp::instance() { return theApp; }

void KivoPtpCameraApp::configureLogger() {
    auto& defaults = Platform::UserDefaults::standard();
    defaults.registerDefaults({{keyLogLevel, 2}});
    auto& log = KivoLog::Log::shared();
    log.setMinimumLevel(logLevelFromPreference(defaults.object(keyLogLevel)));
    log.setSinks({std::make_shared<KivoLog::ConsoleLogSink>(),
                  std::make_shared<KivoLog::RotatingFileLogSink>(logFolder(), std::nullopt, 5'000'000, 5)});
}

void KivoPtpCameraApp::writeSessionBanner() {
    auto& log = KivoLog::Log::shared();
    for (const QString& line : SessionBanner::lines(KivoCore::AppVersionInfo::current().logBanner(), SessionBanner::hostInfoText(),
                                                  KivoLog::label(log.minimumLevel()), logFolder()))
        log.alwaysWrite(QStringLiteral("app"), line);
}

QString KivoPtpCameraApp::logFolder() {
    static const QString folder = [] {
        const QString path = Platform::Folders::logs();
        QDir().mkpath(path);  // a failure is the file sink's to report
        // The log names camera serials and paired cameras: the owner's only.
        const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        QFile::setPermissions(path, ownerOnly);
        QFile::setPermissions(QFileInfo(path).path(), ownerOnly);
        return path;
    }();
    return folder;
}

QIcon KivoPtpCameraApp::applicationIcon() { return KivoUIKit::SymbolIcons::applicationIcon(); }

void KivoPtpCameraApp::installWindowIcon() {
    // Every window without an icon of its own (panel, auxiliary windows, dialogs) shows this one;
    // the desktop file name lets a compositor match the windows to the installed entry.
    QGuiApplication::setWindowIcon(applicationIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("kivoptpcamera"));
}

void KivoPtpCameraApp::createTrayIcon() {
    // The menu-bar extra. A desktop without a tray (a bare X server) gets the same menu as the
    // panel's context menu.
    m_trayMenu = std::make_unique<QMenu>();
    MenuBarMenuContent::populate(*m_trayMenu, CameraSession::shared());
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        FloatingHostPanel::contextMenu() = m_trayMenu.get();
        return;
    }
    m_trayIcon = std::make_unique<QSystemTrayIcon>(applicationIcon());
    m_trayIcon->setToolTip(QStringLiteral("KivoPtpCamera"));
    m_trayIcon->setContextMenu(m_trayMenu.get());
    m_trayIcon->show();
}

void KivoPtpCameraApp::applicationDidFinishLaunching() {
    if (m_finishedLaunching) return;
    m_finishedLaunching = true;
    // Hidden temporary files that a killed or interrupted run left in the save folder: while
    // this instance holds the lock no other one writes there, so none of them is in use.
    if (Platform::InstanceLock::shared().isHeld()) {
        QThreadPool::globalInstance()->start([folder = KivoPTPKit::EngineSettings::shared().saveDirectory()] {
            const int removed = Platform::PhotoFileWriter::removeLeftovers(folder);
            if (removed > 0)
                logInfo(QStringLiteral("removed %1 partial download file(s) left by an earlier run in %2")
                            .arg(QString::number(removed), folder));
        });
    }
    if (Watchdog::isDebuggerAttached()) {
        logInfo(QStringLiteral("watchdog NOT armed — debugger attached"));
    } else {
        Watchdog::shared().arm(4, &KivoPtpCameraApp::onCrashLoopEscape, 30);
        // After a crash-loop escape nothing watches this run: the line must not say otherwise.
        if (Watchdog::shared().relaunchRequested())
            logInfo(QStringLiteral("watchdog auto-relaunch requested (escape: 4 relaunches / 30s)"));
        else
            logInfo(QStringLiteral("watchdog NOT armed — crash-loop escape (4 relaunches / 30s): no automatic relaunch"));
    }
    installSignalHandling();
    if (auto& makePanel = hostPanelFactory()) {
        makePanel(CameraSession::shared());
        logInfo(QStringLiteral("applicationDidFinishLaunching: created + showed FloatingHostPanel"));
    }
    RemoteShutterListener::shared().start();
    watchPowerOff();
}

void KivoPtpCameraApp::installSignalHandling() {
    connect(&TerminationSignal::install(), &TerminationSignal::terminateRequested, this, &KivoPtpCameraApp::onSigterm,
            Qt::UniqueConnection);
    // The session manager's quit (log-out, shut-down of the desktop session) ends the
    // application at once, without the close confirmation.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager&) { terminateWithoutConfirm(QStringLiteral("session manager quit")); });
}

void KivoPtpCameraApp::onSigterm() {
    std::fprintf(stderr, "Caught %s ... terminating.\n", ::strsignal(SIGTERM));
    std::fflush(stderr);
    terminateWithoutConfirm(QStringLiteral("SIGTERM"));
}

void KivoPtpCameraApp::watchPowerOff() {
    // logind announces a shut-down on the system bus; absent (a container, a test) it is not watched.
    QDBusConnection system = QDBusConnection::systemBus();
    if (!system.isConnected()) return;
    system.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                   QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForShutdown"), this,
                   SLOT(onPrepareForShutdown(bool)));
}

void KivoPtpCameraApp::onPrepareForShutdown(bool starting) {
    if (!starting) return;
    logInfo(QStringLiteral("willPowerOff — arming terminate bypass"));
    setTerminateBypass();
    requestTermination();
}

bool KivoPtpCameraApp::requestTermination() {
    if (!applicationShouldTerminate()) return false;
    // exit(), not quit(): a GUI quit first asks every window to close, and the panel refuses
    // its close button, which would swallow an approved termination.
    QCoreApplication::exit(0);
    return true;
}

bool KivoPtpCameraApp::applicationShouldTerminate() {
    if (bypass) {
        logInfo(QStringLiteral("applicationShouldTerminate: bypass on → terminateNow"));
        return true;
    }
    logInfo(QStringLiteral("applicationShouldTerminate: posting requestCloseConfirm → terminateCancel"));
    Platform::NotificationCenter::defaultCenter().post(requestCloseConfirmNotification);
    return false;
}

void KivoPtpCameraApp::terminateWithoutConfirm(const QString& reason) {
    logInfo(QStringLiteral("terminateWithoutConfirm: ") + reason + QStringLiteral(" → terminating immediately"));
    setTerminateBypass();
    requestTermination();
}

void KivoPtpCameraApp::quitAndRelaunch() {
    const QString program = QCoreApplication::applicationFilePath();
    logInfo(QStringLiteral("quitAndRelaunch: spawning ") + program);
    // An argument list, never a shell string; a failed start is dropped and this instance quits anyway.
    QProcess::startDetached(program, {relaunchArgument});
    setTerminateBypass();
    requestTermination();
}

bool KivoPtpCameraApp::onCrashLoopEscape(int count, double interval) {
    KivoLog::Log::shared().error(appdel, QStringLiteral("Crash-loop escape: ") + QString::number(count) +
                                             QStringLiteral(" auto-relaunches in ") + QString::asprintf("%.1f", interval) +
                                             QStringLiteral("s — disabling auto-relaunch"));
    return false;
}

bool KivoPtpCameraApp::terminateBypass() { return bypass; }
void KivoPtpCameraApp::setTerminateBypass() { bypass = true; }

} // namespace KivoPtpCamera
