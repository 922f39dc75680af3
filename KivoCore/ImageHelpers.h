#pragma once
// Stateless image helpers over Qt's image readers, LibRaw and libheif: content types, bounded
// thumbnails with the photo's orientation applied, full decodes, encoding and a few
// geometry helpers. Every helper answers an absent result (or false) for input it cannot
// decode and reports nothing else. All of them are safe to call from worker threads.

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <optional>

namespace KivoCore::ImageHelpers {

// --- on a file ----------------------------------------------------------------------------

// MIME type name of the file, from its contents, else from its name; absent when neither tells.
std::optional<QString> imageContentType(const QString& filePath);
// The file's type is a camera RAW format.
bool isRawImage(const QString& filePath);
// The file's type is an image or a camera RAW format.
bool isDecodableImage(const QString& filePath);
// The first image of the file, orientation applied, its longer side no larger than
// `maxPixelSize` when one is given (never enlarged). RAW files give their embedded preview.
std::optional<QImage> thumbnailImage(const QString& filePath, std::optional<int> maxPixelSize);
// The first image of the file, decoded as stored (no orientation, no scaling).
std::optional<QImage> fullImage(const QString& filePath);
// Pixel width and height of the first image as stored; absent when unreadable. RAW files give
// their embedded preview's (the picture thumbnailImage gives, before its orientation), read
// from the headers without the sensor data.
std::optional<QSize> imagePixelSize(const QString& filePath);

// --- on encoded bytes ---------------------------------------------------------------------

std::optional<QString> imageContentType(const QByteArray& data);
bool isRawImageData(const QByteArray& data);
// As thumbnailImage on a file, from bytes in memory.
std::optional<QImage> thumbnailImage(const QByteArray& data, std::optional<int> maxPixelSize);
// The whole first image of the bytes with its EXIF orientation applied (orientations 5 to 8
// exchange width and height); absent when the bytes hold no decodable image.
std::optional<QImage> imageFromData(const QByteArray& data);

// --- on a decoded image -------------------------------------------------------------------

QSize pixelSize(const QImage& image);
inline double scale(const QImage&) { return 1.0; }
// JPEG with the quality factor 0…1; absent when encoding fails.
std::optional<QByteArray> jpegData(const QImage& image, double compressionQuality);
std::optional<QByteArray> pngData(const QImage& image);
// A copy whose longer side equals `targetSize` (enlarging a smaller image as well).
QImage resizedForThumbnail(const QImage& image, double targetSize);

// --- other --------------------------------------------------------------------------------

// The rectangle that covers `container` with `content`'s aspect ratio, centred on it.
QRectF aspectFill(QSizeF content, QSizeF container);
// Loads the image at `path` (spaces and tabs trimmed from both ends); absent when the trimmed
// path is empty, names no file or cannot be decoded.
std::optional<QImage> imageFromFile(const QString& path);

} // namespace KivoCore::ImageHelpers
