/*
 * Turns a failed folder read into a message and a flag. fromEngine() first asks probe(), which
 * runs the lister and hands its error to the classifying constructor; there the folder's place and
 * the error's code together choose the wording and set isPrivacyBlock. advice() later relies on
 * that flag and works the folder's name out again from the URL.
 */
#include "KivoUIKit/FolderAccessProblem.h"

#include "KivoLog/Log.h"
#include "Platform/Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <filesystem>

namespace KivoUIKit {

namespace {
// Works on the text alone and follows no links. It also drops a trailing slash, without which
// fileName() would be empty: "/data/photos/" becomes "/data/photos", named "photos".
QString standardPath(const QString& path) { return QDir::cleanPath(path); }
} // namespace

FolderAccessProblem::FolderAccessProblem(QUrl folderURL, QString message, bool isPrivacyBlock)
    : folderURL(std::move(folderURL)), message(std::move(message)), isPrivacyBlock(isPrivacyBlock)
{
}

FolderAccessProblem::FolderAccessProblem(QUrl url, const Platform::FileError& error) : folderURL(std::move(url))
{
    const std::optional<QString> name = protectedFolderName(folderURL);
    // Both must hold: an EPERM elsewhere, or another error inside Documents, gets the general
    // message and leaves the flag false.
    if (name && isPermissionDenied(error)) {
        message = QStringLiteral("The system is blocking ") + appName() + QStringLiteral(" from the ") + *name +
                  QStringLiteral(" folder");
        isPrivacyBlock = true;
    } else {
        message = QStringLiteral("Can't read ") + QFileInfo(standardPath(folderURL.toLocalFile())).fileName() +
                  QStringLiteral(" — ") + error.description;
    }
}

std::optional<Platform::FileError> FolderAccessProblem::listFolder(const QString& path)
{
    std::error_code error;
    // The error_code form reports a folder that cannot be opened without throwing. Opening is the
    // whole test: the entries are not walked, so a large folder costs little more than a small
    // one.
    std::filesystem::directory_iterator it(QFile::encodeName(path).toStdString(), error);
    if (error) return Platform::FileError::fromErrorCode(error);
    return std::nullopt;
}

std::optional<FolderAccessProblem> FolderAccessProblem::probe(const QUrl& folder, const Lister& list)
{
    const QString path = folder.toLocalFile();
    // A missing folder is not an access problem; a link to nowhere counts as missing too.
    if (!QFileInfo::exists(path)) return std::nullopt;
    const std::optional<Platform::FileError> error = list(path);
    if (!error) return std::nullopt;
    return FolderAccessProblem(folder, *error);
}

std::optional<FolderAccessProblem> FolderAccessProblem::fromEngine(const std::optional<QString>& text,
                                                                   const QUrl& folder, const Lister& list)
{
    if (!text) return std::nullopt;
    // The folder is tried now because its own error can be classified, while the engine's text is
    // just words. That text is used when the folder is missing or lists well, and then never
    // counts as a privacy block.
    if (auto own = probe(folder, list)) return own;
    return FolderAccessProblem(folder, *text, false);
}

std::optional<QString> FolderAccessProblem::advice() const
{
    if (!isPrivacyBlock) return std::nullopt;
    const std::optional<QString> name = protectedFolderName(folderURL);
    // The flag can be set by hand for any folder through the other constructor, so the name may be
    // missing even here.
    if (!name) return std::nullopt;
    return QStringLiteral("Turn on access to the ") + *name + QStringLiteral(" folder for ") + appName() +
           QStringLiteral(": a sandboxed build needs folder access granted in your system settings' app permissions.");
}

QString FolderAccessProblem::appName()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("This app") : name;
}

std::optional<QString> FolderAccessProblem::protectedFolderName(const QUrl& url)
{
    const QString home = standardPath(Platform::Folders::home());
    const QString target = standardPath(url.toLocalFile());
    for (const char* name : {"Documents", "Desktop", "Downloads"}) {
        const QString candidate = home + u'/' + QLatin1String(name);
        // The added slash keeps the match to whole names: with home /home/u, /home/u/Documents/Tax
        // gives "Documents", but /home/u/Documents2 gives none.
        if (target == candidate || target.startsWith(candidate + u'/')) return QString::fromLatin1(name);
    }
    return std::nullopt;
}

// EACCES, the usual code when ordinary file permissions refuse access, is not asked for here.
bool FolderAccessProblem::isPermissionDenied(const Platform::FileError& error) { return error.hasPosixCode(EPERM); }

void FolderAccessProblem::openPrivacySettings(const QString& logCategory)
{
    KivoLog::Log::shared().info(logCategory, QStringLiteral("Open Privacy Settings tapped"));
}

} // namespace KivoUIKit
