/*
 * Reads, writes and removes the desktop entry in the autostart folder that starts the running
 * program at login. The entry on disk is the whole state: status() loads it, checks the off
 * switches, then splits Exec= and looks for the program. registerItem() consults status() before
 * writing and builds Exec= with execValue(), whose output parseExec() has to undo. Both directions
 * work in two layers, argument quoting inside and string escapes outside, so they must be changed
 * together. Failed file operations surface as Error.
 */
#include "KivoUIKit/LoginItem.h"

#include "KivoUIKit/FileManager.h"
#include "Platform/Folders.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace KivoUIKit {

namespace {

// Base name of the entry. A desktop file name set with its suffix loses the 8 characters of
// ".desktop", since entryPath() appends them again. If the result changes after registering,
// entryPath() points at another file and the old entry is no longer found.
QString appId()
{
    const QString desktop = QGuiApplication::desktopFileName();
    if (!desktop.isEmpty()) return desktop.endsWith(QLatin1String(".desktop")) ? desktop.chopped(8) : desktop;
    return QCoreApplication::applicationName();
}

// Key=value lines of the [Desktop Entry] group, values still escaped.
QHash<QString, QString> readEntry(const QString& path)
{
    QHash<QString, QString> values;
    QFile file(path);
    // An unreadable file gives an empty table, which status() reports as notFound because Exec is
    // missing.
    if (!file.open(QIODevice::ReadOnly)) return values;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            // Other groups, such as desktop actions, may hold an Exec line too; leaving the group
            // here keeps them from replacing the main one.
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inGroup || line.startsWith(u'#')) continue;
        const qsizetype eq = line.indexOf(u'=');
        // Splits at the first '=', so a value may contain more of them. A line without a key is
        // dropped, and a repeated key keeps its last value.
        if (eq > 0) values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return values;
}

// The value-string escapes of a desktop entry.
QString escapeString(const QString& text)
{
    QString out;
    for (QChar c : text) {
        if (c == u'\\') out += QLatin1String("\\\\");
        else if (c == u'\n') out += QLatin1String("\\n");
        else if (c == u'\t') out += QLatin1String("\\t");
        else if (c == u'\r') out += QLatin1String("\\r");
        else out += c;
    }
    return out;
}

QString unescapeString(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (text[i] != u'\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const QChar next = text[++i];
        if (next == u's') out += u' ';
        else if (next == u'n') out += u'\n';
        else if (next == u't') out += u'\t';
        else if (next == u'r') out += u'\r';
        else if (next == u'\\') out += u'\\';
        else out += QString(u'\\') + next;  // not a string escape: the Exec quoting reads it
    }
    return out;
}

bool isFalse(const QString& value) { return value.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0; }
bool isTrue(const QString& value) { return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0; }

QString errnoText(const QFileDevice& file) { return file.errorString(); }

} // namespace

LoginItem::Error::Error(const QString& text, QString path, QString reason)
    : std::runtime_error(text.toStdString()), m_path(std::move(path)), m_reason(std::move(reason))
{
}

QString LoginItem::Error::detail() const
{
    return QStringLiteral("LoginItem.Error(path: \"%1\", reason: \"%2\")").arg(m_path, m_reason);
}

QString LoginItem::entryPath() { return Platform::Folders::autostart() + u'/' + appId() + QStringLiteral(".desktop"); }

QString LoginItem::bundlePath() { return QCoreApplication::applicationFilePath(); }

bool LoginItem::isInApplications(const QString& path)
{
    // The closing slash matters: "/opt/kit/run" matches, "/optional/run" does not.
    return path.startsWith(QLatin1String("/usr/")) || path.startsWith(QLatin1String("/opt/"));
}

LoginItem::Status LoginItem::status()
{
    const QString path = entryPath();
    if (!QFileInfo::exists(path)) return Status::notRegistered;
    const QHash<QString, QString> entry = readEntry(path);
    // Tested before the program, so a switched-off entry gives requiresApproval even if its
    // program is gone. A missing key yields an empty string, which is neither true nor false and
    // leaves the entry on.
    if (isTrue(entry.value(QStringLiteral("Hidden"))) || isFalse(entry.value(QStringLiteral("X-GNOME-Autostart-enabled"))))
        return Status::requiresApproval;
    const std::optional<QStringList> argv = parseExec(entry.value(QStringLiteral("Exec")));
    if (!argv || argv->isEmpty()) return Status::notFound;
    const QString program = argv->first();
    // A path is checked as it stands, a bare name is searched for in PATH. isFile() is needed
    // because directories normally carry the execute bit too.
    const bool found = program.contains(u'/') ? QFileInfo(program).isExecutable() && QFileInfo(program).isFile()
                                              : !QStandardPaths::findExecutable(program).isEmpty();
    return found ? Status::enabled : Status::notFound;
}

void LoginItem::registerItem()
{
    // Writing the entry would set the enabled key to true again, so this returns before anything
    // is touched. The caller gets no exception and has to read status() to learn of it.
    if (status() == Status::requiresApproval) return;
    const QString path = entryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw Error(QStringLiteral("The autostart folder could not be created."), path, QStringLiteral("mkpath failed"));
    QString name = QGuiApplication::applicationDisplayName();
    if (name.isEmpty()) name = QCoreApplication::applicationName();
    // The two-argument arg() fills both places in one pass, so a "%1" inside the name is not taken
    // for a placeholder.
    const QByteArray text = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nTerminal=false\n"
                                           "X-GNOME-Autostart-enabled=true\n")
                                .arg(escapeString(name), execValue({bundlePath()}))
                                .toUtf8();
    // QSaveFile would write through a link at the path to its target: take the link away first,
    // so the new file is renamed into its place.
    if (QFileInfo(path).isSymLink() && !QFile::remove(path))
        throw Error(QStringLiteral("The autostart entry could not be replaced."), path, QStringLiteral("link removal failed"));
    QSaveFile file(path);
    // The tests stop at the first failure. Without a commit() QSaveFile discards its temporary
    // file, so a regular entry that was there before survives a failed write.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw Error(QStringLiteral("The autostart entry could not be written: %1").arg(errnoText(file)), path,
                    errnoText(file));
}

void LoginItem::unregisterItem()
{
    const QString path = entryPath();
    // exists() follows links and is false when the target is gone; the second test lets such a
    // link be removed as well.
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) return;
    QFile file(path);
    if (!file.remove())
        throw Error(QStringLiteral("The autostart entry could not be removed: %1").arg(errnoText(file)), path,
                    errnoText(file));
}

void LoginItem::openSystemSettings()
{
    const QString path = entryPath();
    if (QFileInfo::exists(path)) FileManager::showItems({QUrl::fromLocalFile(path)});
    else QDesktopServices::openUrl(QUrl::fromLocalFile(Platform::Folders::autostart()));
}

QString LoginItem::name(Status status)
{
    switch (status) {
    case Status::notRegistered: return QStringLiteral(".notRegistered");
    case Status::enabled: return QStringLiteral(".enabled");
    case Status::requiresApproval: return QStringLiteral(".requiresApproval");
    case Status::notFound: return QStringLiteral(".notFound");
    }
    // Reached by a number outside the enumerators: Status(7) gives "unknown (7)".
    return QStringLiteral("unknown (%1)").arg(int(status));
}

std::optional<QString> LoginItem::explanation(Status status)
{
    switch (status) {
    case Status::notRegistered:
        return QStringLiteral("Not registered. This is also where you land after unregister().");
    case Status::enabled: return QStringLiteral("Will launch at login.");
    case Status::requiresApproval:
        return QStringLiteral("Registered, but turned off in your session's startup settings. register() cannot "
                              "override this — only the user can turn it back on.");
    case Status::notFound:
        return QStringLiteral("The system can't find the program the XDG autostart entry starts — usually a build "
                              "that has moved since registering.");
    }
    return std::nullopt;
}

QString LoginItem::execValue(const QStringList& argv)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QStringList quoted;
    for (QString arg : argv) {
        // A percent sign starts a field code in Exec, so a literal one is doubled: "50%" becomes
        // "50%%".
        arg.replace(u'%', QLatin1String("%%"));
        // An empty argument is quoted as well; otherwise it would vanish between the joining
        // spaces.
        const bool needsQuotes = arg.isEmpty() || std::any_of(arg.begin(), arg.end(), [](QChar c) { return reserved.contains(c); });
        if (needsQuotes) {
            QString inner;
            for (QChar c : arg) {
                // These four characters need a backslash even inside double quotes, and
                // escapeString() then doubles it: the argument a$b becomes "a\$b" and is stored as
                // "a\\$b".
                if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') inner += u'\\';
                inner += c;
            }
            arg = u'"' + inner + u'"';
        }
        quoted << arg;
    }
    return escapeString(quoted.join(u' '));
}

std::optional<QStringList> LoginItem::parseExec(const QString& value)
{
    const QString text = unescapeString(value);
    QStringList argv;
    QString current;
    bool inArg = false, inQuotes = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inQuotes) {
            if (c == u'\\' && i + 1 < text.size() && QStringLiteral("\"`$\\").contains(text[i + 1])) {
                current += text[++i];
            } else if (c == u'"') {
                inQuotes = false;
            } else {
                current += c;
            }
        } else if (c == u' ' || c == u'\t') {
            if (inArg) argv << current;
            current.clear();
            inArg = false;
        } else if (c == u'"') {
            // The opening quote alone starts an argument, so "" yields an empty one. Quoted and
            // bare text that touch are joined: a"b c"d gives the single argument ab cd.
            inQuotes = inArg = true;
        } else {
            current += c;
            inArg = true;
        }
    }
    // A quote that was never closed makes the whole value malformed; status() then answers
    // notFound.
    if (inQuotes) return std::nullopt;
    if (inArg) argv << current;
    // Done last, on the separate arguments, to undo the doubling in execValue(). A lone field code
    // such as %u is left in place.
    for (QString& arg : argv) arg.replace(QLatin1String("%%"), QLatin1String("%"));
    return argv;
}

} // namespace KivoUIKit
