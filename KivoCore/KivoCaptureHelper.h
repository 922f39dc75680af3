#pragma once
// The two sibling capture applications of the family (one for Canon, one for Nikon bodies),
// known by their bundle identifiers, and starting one when it is not running.
//
// On Linux a bundle identifier names three things: the desktop entry "<id>.desktop" in the XDG
// applications folders (installed), the same name owned on the session bus (running; the owner's
// process id is the running application), and the entry's Exec line, which is launched directly
// with QProcess::startDetached: its field codes are expanded and it is never handed to a shell.
// `activates` is passed on as the launcher's wish only: on Linux the window manager and the new
// program decide whether it comes to the front, so it cannot be enforced. GUI thread.

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace KivoCore {

enum class KivoCaptureHelper { canon, nikon };

namespace KivoCaptureHelpers {
inline constexpr KivoCaptureHelper allCases[] = {KivoCaptureHelper::canon, KivoCaptureHelper::nikon};
QString rawValue(KivoCaptureHelper helper);
std::optional<KivoCaptureHelper> fromRawValue(const QString& raw);
QString bundleIdentifier(KivoCaptureHelper helper);
// The sibling's shared folder under the user's pictures folder; neither created nor checked.
QString hotFolder(KivoCaptureHelper helper);
} // namespace KivoCaptureHelpers

// A sibling that could not be started.
class AppLaunchError : public std::runtime_error {
public:
    enum class Kind {
        notInstalled,   // no desktop entry for the identifier
        launchFailed,   // the entry's program could not be started
    };
    AppLaunchError(Kind kind, QString bundleIdentifier, QString detail = {});
    Kind kind() const { return m_kind; }
    const QString& bundleIdentifier() const { return m_bundleIdentifier; }
    // "<last piece> is not installed (no application found for "<id>")", or why it did not start.
    QString errorDescription() const;

private:
    Kind m_kind;
    QString m_bundleIdentifier;
    QString m_detail;
};

struct RunningApplication {
    QString bundleIdentifier;
    qint64 processIdentifier = 0;
};

struct LaunchResult {
    RunningApplication app;
    bool wasAlreadyRunning = false;
};

class Workspace {
public:
    // Looks for running siblings on `bus` and for desktop entries in the XDG applications folders.
    explicit Workspace(QDBusConnection bus);
    // Over the session bus.
    static Workspace& shared();

    // The instance that owns the identifier on the bus, or none.
    QCoro::Task<std::optional<RunningApplication>> runningApplication(QString bundleIdentifier);
    // The running instance as it is (not activated, arguments not passed), else a new one started
    // from the desktop entry with `arguments` after the entry's own. Throws AppLaunchError.
    QCoro::Task<LaunchResult> launchIfNeeded(QString bundleIdentifier, bool activates, QStringList arguments);

    // The desktop entry of an identifier in the XDG applications folders, or none.
    static std::optional<QString> desktopFile(const QString& bundleIdentifier);
    // The program and arguments of a desktop entry's Exec line with its field codes expanded (no
    // files are passed) and `arguments` appended; none when the entry has no usable Exec line.
    static std::optional<QStringList> commandLine(const QString& desktopFilePath, const QStringList& arguments);

private:
    QDBusConnection m_bus;
};

// The shared workspace's launchIfNeeded for the helper's identifier, without arguments.
QCoro::Task<LaunchResult> launchIfNeeded(KivoCaptureHelper helper, bool activates);

} // namespace KivoCore
