// The EXIF capture date of a delivered photo, read from memory with Exiv2. Kept apart so that
// only this file sees Exiv2's headers.

#include "KivoPTPKit/Sony/Protocol/SonyClock.h"

#include <QFile>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations" // Exiv2 0.27 hands out std::auto_ptr
#include <exiv2/exiv2.hpp>

namespace KivoPTPKit::SonyClock {

namespace {

std::optional<QString> exifText(const Exiv2::ExifData& exif, const char* key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->typeId() != Exiv2::asciiString) return std::nullopt;
    return QString::fromStdString(it->toString()).trimmed();
}

bool prepareExiv2()
{
    // Photos come from the camera: a malformed one must not write to the console. Without the
    // BMFF switch Exiv2 reads nothing from HEIF files.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::enableBMFF(true);
    return true;
}

std::optional<ExifDate> captureDate(Exiv2::Image::AutoPtr image, const QTimeZone& assumedZone)
{
    std::optional<QString> original;
    std::optional<QString> offset;
    try {
        if (!image.get()) return std::nullopt;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        original = exifText(exif, "Exif.Photo.DateTimeOriginal");
        offset = exifText(exif, "Exif.Photo.OffsetTimeOriginal");
        if (!offset) offset = exifText(exif, "Exif.Photo.OffsetTime");
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!original) return std::nullopt;
    return exifDate(*original, offset, assumedZone);
}

} // namespace

std::optional<ExifDate> exifCaptureDate(const QByteArray& photo, const QTimeZone& assumedZone)
{
    static const bool prepared = prepareExiv2(); // once, thread-safe
    Q_UNUSED(prepared);
    if (photo.isEmpty()) return std::nullopt;
    try {
        return captureDate(
            Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(photo.constData()), long(photo.size())),
            assumedZone);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<ExifDate> exifCaptureDateOfFile(const QString& path, const QTimeZone& assumedZone)
{
    static const bool prepared = prepareExiv2();
    Q_UNUSED(prepared);
    try {
        // Exiv2 reads the file itself, seeking to the boxes or segments the metadata sits in.
        return captureDate(Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString()), assumedZone);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace KivoPTPKit::SonyClock

#pragma GCC diagnostic pop
