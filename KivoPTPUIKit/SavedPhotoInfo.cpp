/*
 * Gathers the facts about one photo file and turns them into the record a viewer shows.
 * readFileFacts() does the file access, and makePhotoInfo() works only on its result, so the
 * record can be rebuilt, for instance once the full image size is known, without reading the file
 * again. Dates are parsed and written in the C locale, so the user's language does not affect
 * them.
 */
#include "KivoPTPUIKit/SavedPhotoInfo.h"

#include <QFileInfo>
#include <QLocale>

namespace KivoPTPUIKit {

SavedPhotoInfo::FileFacts SavedPhotoInfo::readFileFacts(const QString& path)
{
    FileFacts facts;
    const QFileInfo info(path);
    if (info.exists()) {
        facts.size = info.size();
        // Some file systems keep no creation time; the fact then stays absent.
        if (const QDateTime born = info.birthTime(); born.isValid()) facts.created = born;
    }
    facts.exifDate = exifCaptureDate(path);
    return facts;
}

std::optional<QDateTime> SavedPhotoInfo::exifDate(const QString& dateTimeOriginal,
                                                  const std::optional<QString>& subsecTimeOriginal)
{
    QDateTime date = QLocale::c().toDateTime(dateTimeOriginal, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    // Also drops placeholder dates such as "0000:00:00 00:00:00".
    if (!date.isValid()) return std::nullopt;
    date.setTimeSpec(Qt::LocalTime);
    if (subsecTimeOriginal) {
        bool ok = false;
        const double fraction = QLocale::c().toDouble(QStringLiteral("0.") + *subsecTimeOriginal, &ok);
        // The digits are a decimal fraction, not a count of milliseconds: "5" adds 500 ms, "05"
        // adds 50 ms. Text that is not a number leaves whole seconds.
        if (ok) date = date.addMSecs(qRound64(fraction * 1000.0));
    }
    return date;
}

QString SavedPhotoInfo::infoDateText(const QDateTime& date)
{
    return QLocale::c().toString(date.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

KivoCore::UnifiedPhotoInfo SavedPhotoInfo::makePhotoInfo(const QUrl& url, const FileFacts& facts,
                                                         std::optional<QSize> fullImageSize, Form form)
{
    KivoCore::UnifiedPhotoInfo info;
    const QString name = url.fileName();
    info.title = name;
    info.fileSize = facts.size;
    const qsizetype dot = name.lastIndexOf(u'.');
    // Only the part after the last dot counts: "a.b.cr3" gives "CR3".
    info.fileType = dot >= 0 ? name.mid(dot + 1).toUpper() : QString();
    if (fullImageSize) info.dimensions = KivoCore::UnifiedPhotoInfo::Dimensions{fullImageSize->width(), fullImageSize->height()};
    info.capturedDate = facts.exifDate ? facts.exifDate : facts.created;
    // Without an EXIF date the creation date is already the captured date, so no extra rows are
    // added.
    if (form == Form::list && facts.exifDate) {
        info.extraRows.append({QStringLiteral("EXIF DateTimeOriginal"), infoDateText(*facts.exifDate)});
        if (facts.created) info.extraRows.append({QStringLiteral("File created"), infoDateText(*facts.created)});
    }
    return info;
}

KivoCore::UnifiedPhotoInfo SavedPhotoInfo::latestCaptureInfo(const QImage& image)
{
    KivoCore::UnifiedPhotoInfo info;
    info.title = QStringLiteral("Latest Capture");
    info.dimensions = KivoCore::UnifiedPhotoInfo::Dimensions{image.width(), image.height()};
    return info;
}

} // namespace KivoPTPUIKit
