#pragma once
// Why a folder cannot be read, in one line a user understands, and the one case a user can fix
// by granting access: a sandboxed build kept out of the Documents, Desktop or Downloads folder
// of the home folder (an EPERM anywhere in the error's chain under one of those). A plain value;
// the static helpers may run on any thread, and probe() touches the file system.

#include "Platform/FileError.h"

#include <QUrl>
#include <functional>
#include <optional>

namespace KivoUIKit {

struct FolderAccessProblem {
    QUrl folderURL;
    QString message;
    bool isPrivacyBlock = false;

    FolderAccessProblem(QUrl folderURL, QString message, bool isPrivacyBlock);
    // Classifies an error met while reading `folderURL`.
    FolderAccessProblem(QUrl folderURL, const Platform::FileError& error);

    // Lists a folder; nullopt when it reads, else the error. Tests hand in their own.
    using Lister = std::function<std::optional<Platform::FileError>(const QString& path)>;
    static std::optional<Platform::FileError> listFolder(const QString& path);

    // None for a missing folder or one that lists; else the problem of the listing.
    static std::optional<FolderAccessProblem> probe(const QUrl& folder, const Lister& list = listFolder);
    // None without a text; else the folder's own problem when it has one, or the engine's text.
    static std::optional<FolderAccessProblem> fromEngine(const std::optional<QString>& text, const QUrl& folder,
                                                         const Lister& list = listFolder);

    // What to do about a privacy block under a protected folder; none otherwise.
    std::optional<QString> advice() const;

    // The application's name, "This app" when it has none.
    static QString appName();
    // "Documents", "Desktop" or "Downloads" when the folder is one of them or inside one.
    static std::optional<QString> protectedFolderName(const QUrl& url);
    static bool isPermissionDenied(const Platform::FileError& error);
    // Nothing to open on this platform: the advice says what to do. Logs the request.
    static void openPrivacySettings(const QString& logCategory);

    friend bool operator==(const FolderAccessProblem&, const FolderAccessProblem&) = default;
};

} // namespace KivoUIKit
