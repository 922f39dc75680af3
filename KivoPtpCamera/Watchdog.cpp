/*
 * Starts and stops the watchdog child and decides, from stored launch dates, whether another
 * automatic relaunch is wanted. arm() makes that decision and calls the replaceable launcher,
 * which by default runs launch(); launch() starts the process, installs the signal handlers and
 * connects stop() to the application's quit. The launch dates persist in the user defaults, so the
 * crash-loop test spans processes, whereas the handlers and their prepared text are process-wide
 * state.
 */
#include "KivoPtpCamera/Watchdog.h"

#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace KivoPtpCamera {

namespace {

void toStandardError(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Written from the handler with write(2) only; prepared before the handler is installed.
char hangupLine[128];
// The handler writes exactly this many bytes, so the buffer needs no terminating zero.
size_t hangupLineLength = 0;

extern "C" void onHangup(int)
{
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, hangupLine, hangupLineLength);
    errno = saved;
}

// _exit is async-signal-safe and skips destructors and exit handlers, which could fail again in a
// broken process. The process ends with the signal number as an ordinary exit status, for example
// 11 for SIGSEGV on Linux x86.
extern "C" void onFatal(int signal) { ::_exit(signal); }

// Installs one disposition, either a function or SIG_IGN. A failure is only reported, and the
// remaining signals are still set up.
void handle(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    if (::sigaction(signal, &action, nullptr) != 0)
        toStandardError(QStringLiteral("tried to ignore ") + QString::fromLocal8Bit(::strsignal(signal)) +
                        QStringLiteral(" but got '") + QString::fromLocal8Bit(std::strerror(errno)) +
                        QLatin1Char('\''));
}

} // namespace

// Fills in the report and clock functions when they are empty. The defaults pointer has no such
// fallback, and arm() dereferences it.
Watchdog::Watchdog(Environment environment, QObject* parent) : QObject(parent), m_env(std::move(environment))
{
    if (!m_env.report) m_env.report = toStandardError;
    if (!m_env.now) m_env.now = [] { return QDateTime::currentDateTimeUtc(); };
    launcher = [this] { launch(); };
}

Watchdog::~Watchdog() = default;

// The first call reads the arguments and the binary's folder and takes the application as parent,
// so the QCoreApplication must already exist.
Watchdog& Watchdog::shared()
{
    static Watchdog* watchdog = new Watchdog(
        {&Platform::UserDefaults::standard(), {}, QCoreApplication::arguments(),
         QCoreApplication::applicationDirPath() + QStringLiteral("/watchdog"), {}},
        QCoreApplication::instance());
    return *watchdog;
}

void Watchdog::arm(int escapeCount, EscapeCallback onEscape, double window)
{
    const QDateTime now = m_env.now();
    auto& defaults = *m_env.defaults;
    m_relaunchRequested = false;
    // An ordinary start begins a new history: old dates are removed, and the child is launched
    // without asking the callback. An escape count of 0 skips this branch and always reaches the
    // callback below.
    if (escapeCount != 0 && !m_env.arguments.contains(autorelaunchedArgument)) {
        defaults.remove(keyRecentLaunchDates);
        m_relaunchRequested = true;
        launcher();
        return;
    }

    const QVariantList recent = defaults.array(keyRecentLaunchDates);
    const qsizetype n = recent.size();
    // The list holds the earlier automatic relaunches, one date each. This relaunch is compared
    // with the escape-count-th most recent of them: with 4, the first four relaunches after an
    // ordinary start always run the child again, and from the fifth on a relaunch less than a
    // window after the fourth-previous one is an escape.
    double interval = window;
    // With an escape count of 2, a window of 10 and stored launches at seconds 0, 50 and 55, a
    // relaunch at 58 is compared with the one at 50: the interval is 8, an escape. With too few
    // entries, or an entry that is no date, the interval stays equal to the window and so is not
    // an escape.
    if (escapeCount >= 1 && escapeCount <= n) {
        const QVariant& examined = recent[n - escapeCount];
        if (examined.typeId() == QMetaType::QDateTime)
            interval = double(examined.toDateTime().msecsTo(now)) / 1000.0;
    }
    m_env.report(QStringLiteral("automatically relaunched due to unexpected termination"));

    bool launchChild = true;
    // On an escape the callback has the last word; without one the child is not launched.
    if (escapeCount == 0 || interval < window) {
        launchChild = onEscape ? onEscape(escapeCount, interval) : false;
        m_env.report((launchChild ? QString() : QStringLiteral("NOT ")) +
                    QStringLiteral("setting auto-relaunch because interval since ") + QString::number(escapeCount) +
                    QStringLiteral(" previous launches is less than ") +
                    QString::asprintf("%.1f sec (%.f)", window, interval));
    }

    // This launch is recorded even after an escape, and entries that are not dates are dropped.
    // The list is not shortened here; it grows until an ordinary start clears it.
    QVariantList dates;
    for (const QVariant& value : recent)
        if (value.typeId() == QMetaType::QDateTime) dates << value;
    dates << QVariant(now);
    defaults.set(keyRecentLaunchDates, dates);

    m_relaunchRequested = launchChild;
    if (launchChild) launcher();
}

void Watchdog::launch()
{
    // The flag is set before the attempt, so a missing or failed child is not tried again by this
    // object.
    if (m_launched) return;
    m_launched = true;

    const QFileInfo child(m_env.executable);
    if (child.isFile() && child.isExecutable()) {
        m_child = new QProcess(this);
        // The child writes to the application's own standard error; it has no input.
        m_child->setProcessChannelMode(QProcess::ForwardedChannels);
        m_child->setStandardInputFile(QProcess::nullDevice());
        connect(m_child, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus) {
            m_env.report(QStringLiteral("watchdog has terminated with exit code ") + QString::number(exitCode));
        });
        m_child->start(child.absoluteFilePath(), {QString::number(::getpid())});
        // Blocks the GUI thread for up to 5 seconds. On failure the process object is deleted and
        // the pointer cleared, so childRunning() gives false and childPid() gives 0.
        if (!m_child->waitForStarted(5000)) {
            m_env.report(QStringLiteral("failed to launch watchdog: ") + m_child->errorString());
            delete m_child;
            m_child = nullptr;
        }
        installSignalHandlers();
    } else {
        m_env.report(QStringLiteral("missing watchdog! Unexpected termination will not be monitored."));
    }
    if (auto* app = QCoreApplication::instance())
        m_quitObserver = connect(app, &QCoreApplication::aboutToQuit, this, &Watchdog::stop);
}

// Does nothing to a child that is absent or has already ended. The wait is limited to one second,
// so quitting cannot hang on the child.
void Watchdog::stop()
{
    if (m_child && m_child->state() != QProcess::NotRunning) {
        // A SIGTERM sent before this process exits always wins; its end is awaited briefly all
        // the same, so that the process object does not go while its child still runs.
        m_child->terminate();
        m_child->waitForFinished(1000);
    }
    disconnect(m_quitObserver);
}

bool Watchdog::childRunning() const { return m_child && m_child->state() == QProcess::Running; }
qint64 Watchdog::childPid() const { return m_child ? m_child->processId() : 0; }

void Watchdog::installSignalHandlers()
{
    // The flag is shared by all Watchdog objects, because signal dispositions belong to the
    // process.
    static bool installed = false;
    if (installed) return;
    installed = true;
    // strsignal and QByteArray are not safe inside a handler, so the text is built here, cut to
    // the buffer size, and complete before SIGHUP can reach onHangup.
    const QByteArray hangup = "Caught " + QByteArray(::strsignal(SIGHUP)) + " ... ignoring.\n";
    hangupLineLength = size_t(qMin(hangup.size(), qsizetype(sizeof hangupLine)));
    std::memcpy(hangupLine, hangup.constData(), hangupLineLength);
    handle(SIGHUP, onHangup);
    handle(SIGPIPE, SIG_IGN);
    for (int signal : {SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGSYS, SIGALRM})
        handle(signal, onFatal);
}

// Linux reports the tracer's process id in this file, with 0 for none. The label is 10 characters
// long, so "TracerPid:\t1234" leaves 1234 after trimming and gives true. An unreadable file or a
// missing line counts as no debugger.
bool Watchdog::isDebuggerAttached()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("TracerPid:")) return line.mid(10).trimmed().toLongLong() != 0;
    }
    return false;
}

} // namespace KivoPtpCamera
