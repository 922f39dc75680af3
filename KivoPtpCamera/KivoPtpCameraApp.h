#pragma once
// The process's spine: the order in which the application comes up, and every road by which it
// ends or restarts itself.
//
// Start-up: the constructor (log level and sinks, session banner, single-instance check, the
// devices, hub, save-folder probe task) → the tray icon and its menu →
// `applicationDidFinishLaunching()` from the running event loop (watchdog unless a debugger is
// attached, SIGTERM handling, host panel, remote shutter listener, power-off watch) → running.
//
// Termination: `requestTermination()` is the application's quit request. It ends the process only
// while `terminateBypass` is set; otherwise it posts "kivo.requestCloseConfirm" (the panel answers
// with the close confirmation) and the quit is cancelled. SIGTERM, the session manager's quit and
// logind's shut-down announcement set the bypass and end the application at once.
// GUI thread only.

#include "KivoLog/Log.h"

#include <QObject>
#include <QVariant>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QIcon;
class QMenu;
class QSystemTrayIcon;

namespace KivoPtpCamera {

class CameraSession;

class KivoPtpCameraApp : public QObject {
    Q_OBJECT
public:
    static inline const QString requestCloseConfirmNotification = QStringLiteral("kivo.requestCloseConfirm");
    static inline const QString relaunchArgument = QStringLiteral("--kivo-relaunch");

    // The host panel is built by its own module: it registers here, before start-up, how to
    // create and show it over the hub. Without one the application runs without a window.
    using HostPanelFactory = std::function<void(CameraSession&)>;
    static void setHostPanelFactory(HostPanelFactory factory);

    // Sets the application's name, version and window icon; call right after the QApplication
    // exists.
    static void describeApplication();
    // Gives every window of the application the application's own icon.
    static void installWindowIcon();

    // Start-up, first half: configures the logger, writes the session banner, ends a second
    // instance, runs `startDevices` (camera discovery), obtains the hub and starts the
    // save-folder probe task.
    explicit KivoPtpCameraApp(const std::function<void()>& startDevices = {}, QObject* parent = nullptr);
    ~KivoPtpCameraApp() override;

    static KivoPtpCameraApp* instance();

    // Start-up, second half, from the running event loop.
    void applicationDidFinishLaunching();

    // The quit request ("terminate:"). Returns true when the application is ending.
    bool requestTermination();
    // Decides a quit request: true ends the application now, false cancels it.
    bool applicationShouldTerminate();
    // Ends the application at once, whatever the panel would ask.
    void terminateWithoutConfirm(const QString& reason);
    // Starts a fresh instance with "--kivo-relaunch" and ends this one.
    void quitAndRelaunch();
    // What every quit does last (aboutToQuit): open downloads' partial files removed, settings
    // and what the event lines still count written, the log file flushed.
    static void finishForQuit();

    static bool terminateBypass();
    static void setTerminateBypass();

    // The level "prefLogLevel" selects: 0 errors, 1 info, any other value (absent too) debug.
    static KivoLog::LogLevel logLevelFromPreference(const QVariant& stored);

    // The log folder, created on first use.
    static QString logFolder();
    // The application's own icon (windows, tray, mini badge): the installed theme's, else the
    // drawing the application carries.
    static QIcon applicationIcon();
    // The watchdog's crash-loop escape: logs the error and answers false (no child).
    static bool onCrashLoopEscape(int count, double interval);

private slots:
    void onPrepareForShutdown(bool starting);

private:
    void configureLogger();
    void writeSessionBanner();
    void createTrayIcon();
    void watchPowerOff();
    void installSignalHandling();
    void onSigterm();

    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    std::unique_ptr<QMenu> m_trayMenu;
    bool m_finishedLaunching = false;
};

} // namespace KivoPtpCamera
