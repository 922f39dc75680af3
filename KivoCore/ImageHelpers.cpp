#include "KivoCore/ImageHelpers.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QPainter>
#include <QTransform>

#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace KivoCore::ImageHelpers {

namespace {

constexpr auto kRawMimeParent = "image/x-dcraw";

std::optional<QString> meaningfulType(const QMimeType& type) {
    if (!type.isValid() || type.isDefault()) return std::nullopt;
    return type.name();
}

bool isRawType(const std::optional<QString>& name) {
    if (!name) return false;
    const QMimeType type = QMimeDatabase().mimeTypeForName(*name);
    return type.isValid() && (type.name() == QLatin1String(kRawMimeParent) || type.inherits(kRawMimeParent));
}

// The size to ask the reader for so that the longer side is at most `maxPixelSize`.
std::optional<QSize> boundedSize(QSize stored, std::optional<int> maxPixelSize) {
    if (!maxPixelSize || *maxPixelSize <= 0 || !stored.isValid()) return std::nullopt;
    const int longer = std::max(stored.width(), stored.height());
    if (longer <= *maxPixelSize) return std::nullopt;
    const double factor = double(*maxPixelSize) / double(longer);
    return QSize(std::max(1, int(std::lround(stored.width() * factor))),
                 std::max(1, int(std::lround(stored.height() * factor))));
}

std::optional<QImage> readWith(QIODevice* device, bool autoTransform, std::optional<int> maxPixelSize) {
    QImageReader reader(device);
    reader.setAutoTransform(autoTransform);
    if (auto scaled = boundedSize(reader.size(), maxPixelSize)) reader.setScaledSize(*scaled);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    // Readers that cannot scale while decoding hand back the full image: bound it here.
    if (auto scaled = boundedSize(image.size(), maxPixelSize))
        image = image.scaled(*scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage applyLibRawFlip(QImage image, int flip) {
    QTransform t;
    switch (flip) {
    case 3: t.rotate(180); break;
    case 5: t.rotate(-90); break;
    case 6: t.rotate(90); break;
    default: return image;
    }
    return image.transformed(t);
}

// The embedded preview of a RAW file that LibRaw has opened, bounded and oriented.
std::optional<QImage> embeddedPreview(LibRaw& raw, std::optional<int> maxPixelSize) {
    if (raw.unpack_thumb() != LIBRAW_SUCCESS) return std::nullopt;
    int err = 0;
    libraw_processed_image_t* thumb = raw.dcraw_make_mem_thumb(&err);
    if (!thumb) return std::nullopt;
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> guard(
        thumb, [](libraw_processed_image_t* p) { LibRaw::dcraw_clear_mem(p); });
    std::optional<QImage> image;
    if (thumb->type == LIBRAW_IMAGE_JPEG) {
        QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(thumb->data), int(thumb->data_size));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        // The RAW container's own orientation is applied below, not the preview's EXIF.
        image = readWith(&buffer, false, maxPixelSize);
        if (image) image = image->copy(); // detach from LibRaw's buffer before it is freed
    } else if (thumb->type == LIBRAW_IMAGE_BITMAP && thumb->colors == 3 && thumb->bits == 8) {
        QImage rgb(thumb->width, thumb->height, QImage::Format_RGB888);
        const int rowBytes = thumb->width * 3;
        for (int y = 0; y < thumb->height; ++y)
            std::copy_n(thumb->data + size_t(y) * rowBytes, rowBytes, rgb.scanLine(y));
        if (auto scaled = boundedSize(rgb.size(), maxPixelSize))
            rgb = rgb.scaled(*scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        image = rgb;
    }
    if (!image) return std::nullopt;
    return applyLibRawFlip(*image, raw.imgdata.sizes.flip);
}

std::optional<QImage> rawPreviewFromData(const QByteArray& data, std::optional<int> maxPixelSize) {
    auto raw = std::make_unique<LibRaw>(); // large object: keep it off the stack
    if (raw->open_buffer(const_cast<char*>(data.constData()), size_t(data.size())) != LIBRAW_SUCCESS)
        return std::nullopt;
    return embeddedPreview(*raw, maxPixelSize);
}

std::optional<QImage> rawPreviewFromFile(const QString& path, std::optional<int> maxPixelSize) {
    auto raw = std::make_unique<LibRaw>();
    if (raw->open_file(QFile::encodeName(path).constData()) != LIBRAW_SUCCESS) return std::nullopt;
    return embeddedPreview(*raw, maxPixelSize);
}

} // namespace

// --- on a file ----------------------------------------------------------------------------

std::optional<QString> imageContentType(const QString& filePath) {
    QMimeDatabase db;
    if (QFileInfo(filePath).isFile()) {
        if (auto type = meaningfulType(db.mimeTypeForFile(filePath, QMimeDatabase::MatchDefault))) return type;
    }
    return meaningfulType(db.mimeTypeForFile(filePath, QMimeDatabase::MatchExtension));
}

bool isRawImage(const QString& filePath) { return isRawType(imageContentType(filePath)); }

bool isDecodableImage(const QString& filePath) {
    const auto type = imageContentType(filePath);
    if (!type) return false;
    if (type->startsWith(QLatin1String("image/"))) return true;
    const QMimeType mime = QMimeDatabase().mimeTypeForName(*type);
    for (const QString& parent : mime.allAncestors())
        if (parent.startsWith(QLatin1String("image/"))) return true;
    return isRawType(type);
}

std::optional<QImage> thumbnailImage(const QString& filePath, std::optional<int> maxPixelSize) {
    if (isRawImage(filePath)) {
        if (auto preview = rawPreviewFromFile(filePath, maxPixelSize)) return preview;
    }
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return readWith(&file, true, maxPixelSize);
}

std::optional<QImage> fullImage(const QString& filePath) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return readWith(&file, false, std::nullopt);
}

std::optional<QSize> imagePixelSize(const QString& filePath) {
    QImageReader reader(filePath);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid()) return std::nullopt;
    return size;
}

// --- on encoded bytes ---------------------------------------------------------------------

std::optional<QString> imageContentType(const QByteArray& data) {
    if (data.isEmpty()) return std::nullopt;
    return meaningfulType(QMimeDatabase().mimeTypeForData(data));
}

bool isRawImageData(const QByteArray& data) { return isRawType(imageContentType(data)); }

std::optional<QImage> thumbnailImage(const QByteArray& data, std::optional<int> maxPixelSize) {
    if (data.isEmpty()) return std::nullopt;
    if (isRawImageData(data)) {
        if (auto preview = rawPreviewFromData(data, maxPixelSize)) return preview;
    }
    QByteArray shallow = data; // implicitly shared: no copy of the bytes
    QBuffer buffer(&shallow);
    buffer.open(QIODevice::ReadOnly);
    if (auto image = readWith(&buffer, true, maxPixelSize)) return image;
    // Bytes whose type the database does not know may still be a RAW LibRaw can open.
    return rawPreviewFromData(data, maxPixelSize);
}

std::optional<QImage> imageFromData(const QByteArray& data) {
    if (data.isEmpty()) return std::nullopt;
    QByteArray shallow = data;
    QBuffer buffer(&shallow);
    buffer.open(QIODevice::ReadOnly);
    return readWith(&buffer, true, std::nullopt);
}

// --- on a decoded image -------------------------------------------------------------------

QSize pixelSize(const QImage& image) { return image.size(); }

std::optional<QByteArray> jpegData(const QImage& image, double compressionQuality) {
    if (image.isNull()) return std::nullopt;
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(std::clamp(int(std::lround(compressionQuality * 100.0)), 0, 100));
    if (!writer.write(image)) return std::nullopt;
    return out;
}

std::optional<QByteArray> pngData(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::nullopt;
    return out;
}

QImage resizedForThumbnail(const QImage& image, double targetSize) {
    const double w = image.width();
    const double h = image.height();
    const double longer = (w <= h) ? h : w;
    if (longer <= 0 || targetSize <= 0) return QImage();
    const double factor = targetSize / longer;
    const QSize size(std::max(1, int(std::lround(w * factor))), std::max(1, int(std::lround(h * factor))));
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), image, QRectF(0, 0, w, h));
    painter.end();
    return out;
}

// --- other --------------------------------------------------------------------------------

QRectF aspectFill(QSizeF content, QSizeF container) {
    const double cw = content.width(), ch = content.height();
    const double W = container.width(), H = container.height();
    const double factor = (W / cw <= H / ch) ? H / ch : W / cw;
    const double width = cw * factor, height = ch * factor;
    return QRectF((W - width) * 0.5, (H - height) * 0.5, width, height);
}

std::optional<QImage> imageFromFile(const QString& path) {
    qsizetype begin = 0, end = path.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(path[begin])) ++begin;
    while (end > begin && blank(path[end - 1])) --end;
    const QString trimmed = path.mid(begin, end - begin);
    if (trimmed.isEmpty() || !QFileInfo(trimmed).isFile()) return std::nullopt;
    QImageReader reader(trimmed);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

} // namespace KivoCore::ImageHelpers
