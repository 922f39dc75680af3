// The EXIF capture date of a saved photo file, read with Exiv2. Kept apart so that only this
// file sees Exiv2's headers.

#include "KivoPTPUIKit/SavedPhotoInfo.h"

#include <QFile>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // Exiv2 0.27 hands out std::auto_ptr
#include <exiv2/exiv2.hpp>

namespace KivoPTPUIKit {

namespace {

std::optional<QString> exifText(const Exiv2::ExifData& exif, const char* key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end()) return std::nullopt;
    // ASCII values may carry the NUL padding of their fixed-size field.
    QString text = QString::fromStdString(it->toString());
    while (text.endsWith(QChar(0))) text.chop(1);
    return text;
}

bool prepareExiv2()
{
    // Files come from cameras: a malformed one must not write to the console. Without the
    // BMFF switch Exiv2 reads nothing from CR3 and HEIF files.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::enableBMFF(true);
    return true;
}

} // namespace

std::optional<QDateTime> SavedPhotoInfo::exifCaptureDate(const QString& path)
{
    static const bool prepared = prepareExiv2();  // once, thread-safe
    Q_UNUSED(prepared);
    std::optional<QString> original;
    std::optional<QString> subsec;
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        if (!image.get()) return std::nullopt;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        original = exifText(exif, "Exif.Photo.DateTimeOriginal");
        subsec = exifText(exif, "Exif.Photo.SubSecTimeOriginal");
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!original) return std::nullopt;
    return exifDate(*original, subsec);
}

} // namespace KivoPTPUIKit

#pragma GCC diagnostic pop
