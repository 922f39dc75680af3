#pragma once
// Keeps the application running. `arm()` (once launching has finished, not under a debugger)
// starts the watchdog child, the executable "watchdog" beside the application binary, with the
// application's process id; the child starts the application again with "--autorelaunched"
// when it ends without first stopping the child. A crash-loop guard over "recentLaunchDates"
// stops this when the application keeps dying right after each automatic relaunch.
//
// Signals, while the child runs: SIGHUP is written to standard error and ignored; SIGPIPE stays
// ignored (a Wi-Fi camera that drops its socket must not end the process); SIGINT, SIGQUIT,
// SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGSYS and SIGALRM end the process at once
// with the signal number as status, which the child answers with a relaunch. SIGTERM is the
// application's orderly quit (TerminationSignal) with or without the child.
//
// Messages go to standard error, not through the application's logger. GUI thread only.

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <functional>

class QProcess;
namespace Platform { class UserDefaults; }

namespace KivoPtpCamera {

class Watchdog : public QObject {
    Q_OBJECT
public:
    static inline const QString keyRecentLaunchDates = QStringLiteral("recentLaunchDates");
    static inline const QString autorelaunchedArgument = QStringLiteral("--autorelaunched");

    // Answers whether the child shall still be started; given the escape count and the interval.
    using EscapeCallback = std::function<bool(int escapeCount, double interval)>;

    struct Environment {
        Platform::UserDefaults* defaults = nullptr;
        std::function<QDateTime()> now;
        QStringList arguments;
        QString executable;                           // the child's path
        std::function<void(const QString&)> report;    // standard error by default
    };

    explicit Watchdog(Environment environment, QObject* parent = nullptr);
    ~Watchdog() override;
    // The application's watchdog: standard defaults, wall clock, "watchdog" beside the binary.
    static Watchdog& shared();

    void arm(int escapeCount, EscapeCallback onEscape, double window);
    // Starts the child once per process; installs the signal handling and the quit observer.
    void launch();
    // At quit: the child is asked to end (SIGTERM) so it does not relaunch.
    void stop();
    // What launch() does; tests replace it to count the calls of arm().
    std::function<void()> launcher;

    bool childRunning() const;
    qint64 childPid() const;
    // Whether the last arm() asked for the child: false after a crash-loop escape.
    bool relaunchRequested() const { return m_relaunchRequested; }

    // Once per process.
    static void installSignalHandlers();
    // True while a tracer (debugger) is attached to this process.
    static bool isDebuggerAttached();

private:
    Environment m_env;
    QProcess* m_child = nullptr;
    bool m_launched = false;
    bool m_relaunchRequested = false;
    QMetaObject::Connection m_quitObserver;
};

} // namespace KivoPtpCamera
