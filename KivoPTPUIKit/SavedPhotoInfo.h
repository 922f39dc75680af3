#pragma once
// What the saved-photo sheets of the Canon bench know about one photo file: its identity in the
// thumbnail grid, the facts read from the file system and its EXIF capture date, and the
// information record the detail viewer shows for it. Pure functions over values, except
// readFileFacts and exifCaptureDate, which read the file and may run on any thread.

#include "KivoCore/UnifiedPhotoInfo.h"

#include <QDateTime>
#include <QImage>
#include <QUrl>

#include <optional>

namespace KivoPTPUIKit {

// A photo file with an identity: the absolute string of its location.
struct IdentifiableURL {
    QUrl url;
    QString id() const { return url.toString(); }
};

namespace SavedPhotoInfo {

// What the file system and the file's EXIF block say; each absent when unreadable.
struct FileFacts {
    std::optional<qint64> size;
    std::optional<QDateTime> created;
    std::optional<QDateTime> exifDate;
    friend bool operator==(const FileFacts&, const FileFacts&) = default;
};

// The list's detail shows the EXIF and file dates as extra rows; the pager shows none.
enum class Form { list, pager };

FileFacts readFileFacts(const QString& path);

// DateTimeOriginal ("yyyy:MM:dd HH:mm:ss", local time) plus SubsecTimeOriginal read as the
// fraction "0.<text>" when that is a number. Read without decoding the picture.
std::optional<QDateTime> exifCaptureDate(const QString& path);
std::optional<QDateTime> exifDate(const QString& dateTimeOriginal, const std::optional<QString>& subsecTimeOriginal);

// "yyyy-MM-dd HH:mm:ss.SSS" in the computer's time zone, whatever the user's locale.
QString infoDateText(const QDateTime& date);

// The record of a saved photo: name, size, extension, the full image's size once loaded, the
// EXIF date (else the file's creation date). Its position ("3 of 12") is the viewer's header:
// the record's second name would be shown as the photo's "Original".
KivoCore::UnifiedPhotoInfo makePhotoInfo(const QUrl& url, const FileFacts& facts, std::optional<QSize> fullImageSize, Form form);
// The record of the engine's latest image when there is no file to show.
KivoCore::UnifiedPhotoInfo latestCaptureInfo(const QImage& image);

} // namespace SavedPhotoInfo

} // namespace KivoPTPUIKit
