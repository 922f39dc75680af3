/*
 * Works out folder paths from the environment, falling back step by step to places under the home
 * folder. The XDG base folders feed the application paths, and pictures() also consults the
 * user-dirs.dirs file found through the config folder. Paths are computed anew on each call and
 * returned without checking that they exist. privateTempFolder() is the exception: it creates its
 * folder and returns the path only after checking type, owner and mode.
 */
#include "Platform/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Folders {

namespace {
QString env(const char* name) { return qEnvironmentVariable(name); }

// An XDG base directory: the variable when it holds an absolute path, else the fallback under HOME.
QString xdg(const char* variable, const char* fallbackUnderHome) {
    const QString value = env(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    return home() + QLatin1Char('/') + QLatin1String(fallbackUnderHome);
}

QString configHome() { return xdg("XDG_CONFIG_HOME", ".config"); }
QString dataHome() { return xdg("XDG_DATA_HOME", ".local/share"); }
QString stateHome() { return xdg("XDG_STATE_HOME", ".local/state"); }

// XDG_PICTURES_DIR from user-dirs.dirs ("$HOME/Pictures" form).
QString picturesFromUserDirs() {
    QFile file(configHome() + QStringLiteral("/user-dirs.dirs"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    // Anchored at the line start, so an entry commented out with # does not match; the value must
    // stand in double quotes.
    static const QRegularExpression line(QStringLiteral("^\\s*XDG_PICTURES_DIR\\s*=\\s*\"([^\"]*)\""));
    QTextStream in(&file);
    while (!in.atEnd()) {
        const auto match = line.match(in.readLine());
        if (!match.hasMatch()) continue;
        QString path = match.captured(1);
        path.replace(QStringLiteral("$HOME"), home());
        // An entry that is just the home folder is how user-dirs marks a folder as disabled.
        // "$HOME/" cleans to home and is passed over, so pictures() ends at ~/Pictures unless a
        // later line fits.
        if (QDir::isAbsolutePath(path) && QDir::cleanPath(path) != home()) return QDir::cleanPath(path);
    }
    return {};
}
} // namespace

QString home() {
    const QString h = env("HOME");
    return h.isEmpty() ? QDir::homePath() : QDir::cleanPath(h);
}

QString logs() { return stateHome() + QStringLiteral("/Kivo/Logs"); }
QString applicationData() { return dataHome() + QStringLiteral("/KivoPtpCamera"); }
QString sharedData() { return dataHome() + QStringLiteral("/Quenfold"); }
QString config() { return configHome() + QStringLiteral("/KivoPtpCamera"); }
QString autostart() { return configHome() + QStringLiteral("/autostart"); }

QString pictures() {
    const QString fromEnv = env("XDG_PICTURES_DIR");
    if (!fromEnv.isEmpty() && QDir::isAbsolutePath(fromEnv)) return QDir::cleanPath(fromEnv);
    const QString fromFile = picturesFromUserDirs();
    if (!fromFile.isEmpty()) return fromFile;
    return home() + QStringLiteral("/Pictures");
}

QString defaultSaveFolder() { return pictures() + QStringLiteral("/KivoPtpCamera"); }

QString privateTempFolder() {
    QString base = env("XDG_RUNTIME_DIR");
    // The runtime folder is used only if it already exists; otherwise the cache folder serves,
    // which may be created below.
    if (base.isEmpty() || !QDir::isAbsolutePath(base) || !QFileInfo(base).isDir())
        base = xdg("XDG_CACHE_HOME", ".cache");
    const QString path = base + QStringLiteral("/KivoPtpCamera-tmp");
    const QByteArray native = QFile::encodeName(path);
    // mkdir() makes a single level, so the base must be there first. Its result is not looked at
    // because the folder usually exists from an earlier call; the lstat() check decides.
    QDir().mkpath(base);
    ::mkdir(native.constData(), 0700);
    struct stat st {};
    // Refuse anything we do not own outright: a planted link or someone else's folder.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
    // Tightens a folder that already existed with wider access: 0755 & 0077 leaves 0055, so it is
    // set to 0700, while 0700 leaves 0 and needs no change.
    if ((st.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0) return {};
    return path;
}

} // namespace Platform::Folders
