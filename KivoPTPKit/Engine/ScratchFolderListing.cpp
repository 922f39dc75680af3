/*
 * Reads a folder into URLs, turns the outcome into a log line when it differs from the last one,
 * and deletes entries while counting failures. list() runs read() and report() in one go; a caller
 * with a worker thread runs them apart and hands the Read over. Only report() touches the
 * remembered problem, so read() and remove() need no instance.
 */
#include "KivoPTPKit/Engine/ScratchFolderListing.h"

#include "KivoLog/Log.h"

#include <QFile>
#include <filesystem>

namespace KivoPTPKit {

namespace fs = std::filesystem;

ScratchFolderListing::ScratchFolderListing(QString category) : m_category(std::move(category)) {}

ScratchFolderListing::Read ScratchFolderListing::read(const QString& folder)
{
    std::error_code error;
    Read result;
    const fs::path path(QFile::encodeName(folder).toStdString());
    // The error is tested before the iterator is used: a failed open or increment ends the loop
    // and is handled below.
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().native();
        if (!name.empty() && name.front() == '.') continue;
        result.entries.append(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(it->path().native()))));
    }
    // A listing that broke off halfway is dropped whole, so a partial list never passes for the
    // folder's content.
    if (error) {
        result.entries.clear();
        result.error = FileError::fromErrorCode(error);
    }
    return result;
}

std::optional<QList<QUrl>> ScratchFolderListing::report(const QString& folder, Read read)
{
    auto& log = KivoLog::Log::shared();
    if (read.error) {
        const QString text = fileErrorText(*read.error);
        // Only the error text is compared, so repeated rescans of an unreadable folder log one
        // line until the text changes or the folder reads again.
        if (m_problem != text) {
            m_problem = text;
            // Both arguments go into one arg() call, so a "%2" inside the folder's name is not
            // taken for a placeholder.
            log.error(m_category, QStringLiteral("scratch folder unreadable: %1 — %2; photos in it are invisible")
                                      .arg(folder, text));
        }
        return std::nullopt;
    }
    if (m_problem) {
        m_problem.reset();
        log.info(m_category, QStringLiteral("scratch folder readable again (%1 file(s)): %2").arg(read.entries.size()).arg(folder));
    }
    return std::move(read.entries);
}

std::optional<QList<QUrl>> ScratchFolderListing::list(const QString& folder)
{
    return report(folder, read(folder));
}

std::pair<int, QString> ScratchFolderListing::remove(const QList<QUrl>& urls)
{
    int removed = 0;
    int failures = 0;
    QString firstFailure;
    for (const QUrl& url : urls) {
        std::error_code error;
        const fs::path path(QFile::encodeName(url.toLocalFile()).toStdString());
        // remove_all takes a symbolic link itself, never what it points to.
        const auto count = fs::remove_all(path, error);
        // remove_all reports a missing path as zero removed without an error; here it has to count
        // as a failure.
        if (!error && count == 0) error = std::make_error_code(std::errc::no_such_file_or_directory);
        if (error) {
            if (failures++ == 0)
                firstFailure = QFile::decodeName(QByteArray::fromStdString(path.filename().native())) + u' '
                    + fileErrorText(FileError::fromErrorCode(error));
        } else {
            // Counts URLs, not files: a folder removed with ten files in it adds one.
            ++removed;
        }
    }
    // With three URLs of which one is missing this gives "cleared 2 of 3; 1 failed — first: ",
    // then that file's name and error text.
    QString summary = QStringLiteral("cleared %1 of %2").arg(removed).arg(urls.size());
    if (failures > 0) summary += QStringLiteral("; %1 failed — first: %2").arg(failures).arg(firstFailure);
    return {removed, summary};
}

QString ScratchFolderListing::fileErrorText(const FileError& error)
{
    QString text = error.domain + u'#' + QString::number(error.code);
    if (error.underlying)
        text += QStringLiteral(" (underlying %1#%2)").arg(error.underlying->domain).arg(error.underlying->code);
    return text;
}

QString ScratchFolderListing::fileErrorDetail(const FileError& error)
{
    const auto one = [](const FileError& e) { return e.domain + u'#' + QString::number(e.code) + u' ' + e.description; };
    QString text = one(error);
    if (error.underlying) text += QStringLiteral(" (underlying: ") + one(*error.underlying) + u')';
    return text;
}

} // namespace KivoPTPKit

