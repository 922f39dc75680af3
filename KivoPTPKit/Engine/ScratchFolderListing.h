#pragma once
// Lists and clears an engine's save folder (the "scratch folder"), reporting an unreadable
// folder once per distinct problem and its recovery once. One per engine; GUI thread.

#include "Platform/FileError.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>
#include <utility>

namespace KivoPTPKit {

class ScratchFolderListing {
public:
    // The error record lives in Platform so that the interface kit can share it.
    using FileError = Platform::FileError;

    explicit ScratchFolderListing(QString category);

    const QString& category() const { return m_category; }
    // The text of the last unreadable-folder report; nullopt once the folder reads again.
    const std::optional<QString>& problem() const { return m_problem; }

    // The folder's entries (hidden ones skipped, sub-folders not entered), or nullopt when it
    // cannot be read.
    std::optional<QList<QUrl>> list(const QString& folder);

    // list() in two halves, so that the folder can be read on a worker thread: read() touches
    // only the file system and logs nothing (any thread); report() notes the outcome, logging
    // a new problem or the recovery as list() does (GUI thread).
    struct Read {
        QList<QUrl> entries;
        std::optional<FileError> error;
    };
    static Read read(const QString& folder);
    std::optional<QList<QUrl>> report(const QString& folder, Read read);

    // Removes each file or folder; returns the number removed and "cleared <n> of <total>"
    // with the first failure appended when any failed. Logs nothing.
    static std::pair<int, QString> remove(const QList<QUrl>& urls);

    // "<domain>#<code>", with " (underlying <domain>#<code>)" when there is an underlying error.
    static QString fileErrorText(const FileError& error);
    // "<domain>#<code> <description>", with " (underlying: <domain>#<code> <description>)".
    static QString fileErrorDetail(const FileError& error);

private:
    QString m_category;
    std::optional<QString> m_problem;
};

} // namespace KivoPTPKit
