/*
 * Finds out whether a sibling application is running and starts it from its desktop entry if not.
 * A launch first asks the session bus for the identifier's owner; without one it locates the
 * desktop entry, turns its Exec line into words, expands the field codes and starts the program
 * detached. Absent results travel up through the lookup helpers, and the launch step turns them
 * into an AppLaunchError that says whether the entry was missing or the start failed.
 */
#include "KivoCore/KivoCaptureHelper.h"

#include "Platform/Folders.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

namespace KivoCore {

namespace KivoCaptureHelpers {

QString rawValue(KivoCaptureHelper helper)
{
    return helper == KivoCaptureHelper::canon ? QStringLiteral("canon") : QStringLiteral("nikon");
}

std::optional<KivoCaptureHelper> fromRawValue(const QString& raw)
{
    // The match is exact and case-sensitive: "canon" is found, "Canon" is not.
    for (KivoCaptureHelper h : allCases)
        if (rawValue(h) == raw) return h;
    return std::nullopt;
}

QString bundleIdentifier(KivoCaptureHelper helper)
{
    return helper == KivoCaptureHelper::canon ? QStringLiteral("com.quenfold.KivoCanonCapture")
                                              : QStringLiteral("com.quenfold.KivoNikonCapture");
}

QString hotFolder(KivoCaptureHelper helper)
{
    return QDir(Platform::Folders::pictures())
        .filePath(helper == KivoCaptureHelper::canon ? QStringLiteral("KivoCanon") : QStringLiteral("KivoNikon"));
}

} // namespace KivoCaptureHelpers

// ---- errors ------------------------------------------------------------------------------------

namespace {
// Text after the last dot, so "a.b.Tool" gives "Tool"; an identifier without dots comes back
// whole, because split always yields at least one piece.
QString lastPiece(const QString& bundleIdentifier) { return bundleIdentifier.split(QLatin1Char('.')).last(); }

QString describe(AppLaunchError::Kind kind, const QString& id, const QString& detail)
{
    if (kind == AppLaunchError::Kind::notInstalled)
        return lastPiece(id) + QStringLiteral(" is not installed (no application found for \"") + id + QStringLiteral("\")");
    return lastPiece(id) + QStringLiteral(" could not be started: ") + detail;
}
} // namespace

// The base class is initialised before the members, so describe still reads both strings before
// they are moved from.
AppLaunchError::AppLaunchError(Kind kind, QString bundleIdentifier, QString detail)
    : std::runtime_error(describe(kind, bundleIdentifier, detail).toStdString()), m_kind(kind),
      m_bundleIdentifier(std::move(bundleIdentifier)), m_detail(std::move(detail))
{
}

QString AppLaunchError::errorDescription() const { return describe(m_kind, m_bundleIdentifier, m_detail); }

// ---- desktop entries ---------------------------------------------------------------------------

namespace {

// The keys of the [Desktop Entry] group with the string escapes (\s \n \t \r \\) undone.
QHash<QString, QString> desktopEntry(const QString& path)
{
    QHash<QString, QString> keys;
    QFile file(path);
    // An unreadable file and one above 1 MiB both give an empty map, which commandLine later sees
    // as a missing Exec line.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text) || file.size() > (1 << 20)) return keys;
    QTextStream in(&file);
    bool inEntry = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Any other group header switches reading off again, so an Exec key in a later group
            // can't replace the main one.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines without "=" as well as those with nothing before it.
        if (!inEntry || eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        // The first occurrence of a key wins.
        if (keys.contains(key)) continue;
        const QString raw = line.mid(eq + 1).trimmed();
        QString value;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] != QLatin1Char('\\') || i + 1 == raw.size()) {
                value += raw[i];
                continue;
            }
            switch (raw[++i].unicode()) {
            case 's': value += QLatin1Char(' '); break;
            case 'n': value += QLatin1Char('\n'); break;
            case 't': value += QLatin1Char('\t'); break;
            case 'r': value += QLatin1Char('\r'); break;
            case '\\': value += QLatin1Char('\\'); break;
            // Unescaping happens in two passes. A quoted \\$ in the file becomes \$ here and then
            // $ in splitExec, while \" isn't an escape at this level and must keep its backslash
            // so that splitExec doesn't take the quote as a closing one.
            default:   // kept for the Exec quoting rules
                value += QLatin1Char('\\');
                value += raw[i];
                break;
            }
        }
        keys.insert(key, value);
    }
    return keys;
}

// The Exec line split into words: blanks separate, double quotes group, and inside quotes a
// backslash escapes ", `, $ and \. None for an unterminated quote.
std::optional<QStringList> splitExec(const QString& exec)
{
    QStringList words;
    QString word;
    bool quoted = false, hasWord = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < exec.size() && QStringLiteral("\"`$\\").contains(exec[i + 1])) word += exec[++i];
            else if (c == QLatin1Char('"')) quoted = false;
            else word += c;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (hasWord) words << word;
            word.clear();
            hasWord = false;
        } else if (c == QLatin1Char('"')) {
            // Opening a quote already counts as a word, so "" yields an empty argument. Quotes may
            // also start mid-word: a"b c" becomes the single word ab c.
            quoted = hasWord = true;
        } else {
            word += c;
            hasWord = true;
        }
    }
    if (quoted) return std::nullopt;
    if (hasWord) words << word;
    return words;
}

} // namespace

std::optional<QString> Workspace::desktopFile(const QString& bundleIdentifier)
{
    // The identifier becomes a file name below the applications folders, so a slash, which could
    // point elsewhere, is refused.
    if (bundleIdentifier.isEmpty() || bundleIdentifier.contains(QLatin1Char('/'))) return std::nullopt;
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, bundleIdentifier + QStringLiteral(".desktop"));
    if (path.isEmpty()) return std::nullopt;
    const auto keys = desktopEntry(path);
    // A hidden entry counts as not installed. Only the first match is examined, so it also masks a
    // visible entry of the same name in a folder searched later.
    if (keys.value(QStringLiteral("Hidden")) == QLatin1String("true")) return std::nullopt;
    return path;
}

std::optional<QStringList> Workspace::commandLine(const QString& desktopFilePath, const QStringList& arguments)
{
    const auto keys = desktopEntry(desktopFilePath);
    const auto words = splitExec(keys.value(QStringLiteral("Exec")));
    if (!words || words->isEmpty()) return std::nullopt;
    QStringList out;
    // Codes are expanded after splitting, so a value with blanks stays one argument: --title=%c
    // with the Name "My Tool" gives the single word --title=My Tool.
    for (const QString& word : *words) {
        // Codes standing alone: files and URLs (none are passed) vanish; the icon is two words.
        static const QStringList dropped{"%f", "%F", "%u", "%U", "%d", "%D", "%n", "%N", "%v", "%m"};
        if (dropped.contains(word)) continue;
        if (word == QLatin1String("%i")) {
            const QString icon = keys.value(QStringLiteral("Icon"));
            if (!icon.isEmpty()) out << QStringLiteral("--icon") << icon;
            continue;
        }
        QString expanded;
        for (qsizetype i = 0; i < word.size(); ++i) {
            if (word[i] != QLatin1Char('%') || i + 1 == word.size()) {
                expanded += word[i];
                continue;
            }
            // Inside a longer word %% gives a percent sign and codes not handled below vanish, so
            // --file=%f becomes --file=. A lone % at the end of a word is kept by the branch
            // above.
            const QChar code = word[++i];
            if (code == QLatin1Char('%')) expanded += QLatin1Char('%');
            else if (code == QLatin1Char('c')) expanded += keys.value(QStringLiteral("Name"));
            else if (code == QLatin1Char('k')) expanded += desktopFilePath;
        }
        out << expanded;
    }
    if (out.isEmpty() || out.first().isEmpty()) return std::nullopt;
    // The caller's arguments are added after expansion, so a percent sign in them is passed on
    // literally.
    return out + arguments;
}

// ---- the workspace -----------------------------------------------------------------------------

Workspace::Workspace(QDBusConnection bus) : m_bus(std::move(bus)) {}

Workspace& Workspace::shared()
{
    static Workspace workspace(QDBusConnection::sessionBus());
    return workspace;
}

// Asks the bus daemon for the process id behind the name. An error reply, such as for a name
// nobody owns, and a missing bus connection both read as "not running". The identifier is taken by
// value because the coroutine uses it again after suspending, when a caller's temporary could be
// gone.
QCoro::Task<std::optional<RunningApplication>> Workspace::runningApplication(QString bundleIdentifier)
{
    if (!m_bus.isConnected()) co_return std::nullopt;
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("GetConnectionUnixProcessID"));
    ask << bundleIdentifier;
    // The call is asynchronous, so the calling thread's event loop keeps running until the reply
    // arrives.
    QDBusPendingCall pending = m_bus.asyncCall(ask);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return std::nullopt;
    const qint64 pid = reply.arguments().constFirst().toLongLong();
    if (pid <= 0) co_return std::nullopt;
    co_return RunningApplication{bundleIdentifier, pid};
}

// Failures are thrown inside the coroutine and reach the caller when it awaits the task. A new
// process is reported as soon as it has started, without waiting for it to take its name on the
// bus, so a second call made before then can find nothing running and start another.
QCoro::Task<LaunchResult> Workspace::launchIfNeeded(QString bundleIdentifier, bool activates, QStringList arguments)
{
    Q_UNUSED(activates);   // see the header: the window manager decides
    const std::optional<RunningApplication> running = co_await runningApplication(bundleIdentifier);
    if (running) co_return LaunchResult{*running, true};
    const auto entry = desktopFile(bundleIdentifier);
    if (!entry) throw AppLaunchError(AppLaunchError::Kind::notInstalled, bundleIdentifier);
    const auto command = commandLine(*entry, arguments);
    if (!command)
        throw AppLaunchError(AppLaunchError::Kind::launchFailed, bundleIdentifier,
                             QStringLiteral("its desktop entry has no usable Exec line (%1)").arg(*entry));
    qint64 pid = 0;
    // The first word is the program and the rest are its arguments, passed as a list so that
    // blanks in them need no quoting. The empty working directory lets the child inherit this
    // process's own.
    const bool started = QProcess::startDetached(command->first(), command->mid(1), QString(), &pid);
    if (!started || pid <= 0)
        throw AppLaunchError(AppLaunchError::Kind::launchFailed, bundleIdentifier,
                             QStringLiteral("%1 did not start").arg(command->first()));
    co_return LaunchResult{RunningApplication{bundleIdentifier, pid}, false};
}

QCoro::Task<LaunchResult> launchIfNeeded(KivoCaptureHelper helper, bool activates)
{
    // Named first: temporaries inside a co_await expression are not safe with this compiler.
    const QString id = KivoCaptureHelpers::bundleIdentifier(helper);
    const QStringList none;
    // An AppLaunchError from the workspace passes through here unchanged.
    LaunchResult result = co_await Workspace::shared().launchIfNeeded(id, activates, none);
    co_return result;
}

} // namespace KivoCore
