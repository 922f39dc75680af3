#include "KivoCore/ImageHelpers.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QPainter>
#include <QTransform>

#include <libheif/heif.h>
#include <libraw/libraw.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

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

// A JPEG file as its reader needs it: the same bytes without the comment segments before the
// picture data. Qt's JPEG reader keeps every comment in memory, so a file padded with them
// (however large) would be read whole for a preview or a size. Other files pass unchanged.
class JpegWithoutComments final : public QIODevice {
public:
    explicit JpegWithoutComments(const QString& path) : m_file(path) {}

    bool open(OpenMode mode) override {
        if (mode != ReadOnly || !m_file.open(QIODevice::ReadOnly)) return false;
        findComments();
        return QIODevice::open(mode);
    }
    void close() override {
        m_file.close();
        QIODevice::close();
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_file.size() - m_skipped; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        qint64 done = 0;
        qint64 at = pos();
        while (done < maxSize) {
            // The stretch of the file that the virtual position `at` lies in.
            qint64 fileAt = at, runEnd = m_file.size();
            for (const auto& [start, length] : m_comments) {
                if (fileAt < start) {
                    runEnd = start;
                    break;
                }
                fileAt += length;
            }
            if (fileAt >= m_file.size()) break;
            const qint64 n = std::min(maxSize - done, runEnd - fileAt);
            if (!m_file.seek(fileAt)) return done ? done : -1;
            const qint64 got = m_file.read(data + done, n);
            if (got <= 0) return done ? done : -1;
            done += got;
            at += got;
        }
        return done;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    // Walks the segments from the start of image to the start of scan; each comment segment
    // (marker, length and text) is left out. Anything unexpected ends the walk: the rest is
    // handed to the reader as it is.
    void findComments() {
        uchar head[4];
        if (m_file.read(reinterpret_cast<char*>(head), 2) != 2 || head[0] != 0xFF || head[1] != 0xD8) return;
        qint64 at = 2;
        while (m_file.seek(at) && m_file.read(reinterpret_cast<char*>(head), 4) == 4 && head[0] == 0xFF) {
            const uchar marker = head[1];
            if (marker == 0xDA || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01 || marker == 0xFF) return;
            const qint64 length = qint64(head[2]) << 8 | head[3];
            if (length < 2) return;
            if (marker == 0xFE) {
                m_comments.push_back({at, 2 + length});
                m_skipped += 2 + length;
            }
            at += 2 + length;
        }
    }

    QFile m_file;
    std::vector<std::pair<qint64, qint64>> m_comments; // file offset and length, in order
    qint64 m_skipped = 0;
};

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

// --- HEIF ------------------------------------------------------------------------------------
// Qt has no HEIF reader on this platform: HEIF and HEIC photos (Sony's .HIF among them) are
// decoded with libheif. Its image transformations (rotation, mirroring, crop) are the photo's
// orientation; they are applied wherever Qt's readers would apply the EXIF orientation.

void initHeif()
{
    static const bool ready = [] {
        heif_init(nullptr);
        return true;
    }();
    Q_UNUSED(ready);
}

// A HEIF still image libheif can read; AVIF files (the same container around AV1) are left to
// Qt's readers like before.
bool isHeifData(const char* data, qsizetype size)
{
    if (size < 12) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    const int len = int(std::min<qsizetype>(size, 64));
    if (heif_check_filetype(bytes, len) != heif_filetype_yes_supported) return false;
    const heif_brand2 brand = heif_read_main_brand(bytes, len);
    return brand != heif_fourcc_to_brand("avif") && brand != heif_fourcc_to_brand("avis");
}

bool isHeifFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(64);
    return isHeifData(head.constData(), head.size());
}

using HeifContext = std::unique_ptr<heif_context, void (*)(heif_context*)>;
using HeifHandle = std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)>;
using HeifImage = std::unique_ptr<heif_image, void (*)(const heif_image*)>;
using HeifOptions = std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)>;

// The primary image of an opened context; null when there is none.
HeifHandle primaryHandle(heif_context* context)
{
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok) handle = nullptr;
    return HeifHandle(handle, &heif_image_handle_release);
}

// Opens HEIF bytes (kept alive by the caller) or a file; null context when it cannot be read.
HeifContext openHeif(const QByteArray* data, const QString* path)
{
    initHeif();
    HeifContext context(heif_context_alloc(), &heif_context_free);
    if (!context) return context;
    const heif_error error = data ? heif_context_read_from_memory_without_copy(context.get(), data->constData(), size_t(data->size()), nullptr)
                                  : heif_context_read_from_file(context.get(), QFile::encodeName(*path).constData(), nullptr);
    if (error.code != heif_error_Ok) context.reset();
    return context;
}

// The pixel size as stored, before any transformation.
std::optional<QSize> heifStoredSize(heif_context* context)
{
    const HeifHandle handle = primaryHandle(context);
    if (!handle) return std::nullopt;
    const QSize size(heif_image_handle_get_ispe_width(handle.get()), heif_image_handle_get_ispe_height(handle.get()));
    if (size.width() <= 0 || size.height() <= 0) return std::nullopt;
    return size;
}

// One 8-bit plane averaged down to `to`: each target pixel is the mean of the source pixels its
// area covers (at least one), so a large reduction loses no detail to skipped pixels.
std::vector<uint8_t> averagedPlane(const uint8_t* plane, int stride, QSize from, QSize to)
{
    std::vector<uint8_t> out(size_t(to.width()) * size_t(to.height()));
    std::vector<uint32_t> rowSums(size_t(from.width()));
    auto edge = [](int i, int target, int source) { return int(qint64(i) * source / target); };
    for (int ty = 0; ty < to.height(); ++ty) {
        const int y0 = edge(ty, to.height(), from.height());
        const int y1 = std::max(y0 + 1, edge(ty + 1, to.height(), from.height()));
        std::fill(rowSums.begin(), rowSums.end(), 0u);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* row = plane + qsizetype(y) * stride;
            for (int x = 0; x < from.width(); ++x) rowSums[size_t(x)] += row[x];
        }
        for (int tx = 0; tx < to.width(); ++tx) {
            const int x0 = edge(tx, to.width(), from.width());
            const int x1 = std::max(x0 + 1, edge(tx + 1, to.width(), from.width()));
            uint64_t sum = 0;
            for (int x = x0; x < x1; ++x) sum += rowSums[size_t(x)];
            const uint64_t count = uint64_t(x1 - x0) * uint64_t(y1 - y0);
            out[size_t(ty) * size_t(to.width()) + size_t(tx)] = uint8_t((sum + count / 2) / count);
        }
    }
    return out;
}

// The luma and blue/red weights of the image's YCbCr matrix and whether its values use the full
// range; without a colour profile, what libheif itself assumes (BT.601, full range). None for a
// matrix that is not a plain YCbCr one.
struct YCbCrMatrix {
    double kr = 0.299, kb = 0.114;
    bool fullRange = true;
};
std::optional<YCbCrMatrix> matrixOf(const heif_image* image)
{
    YCbCrMatrix m;
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_get_nclx_color_profile(image, &nclx).code != heif_error_Ok || !nclx) return m;
    const std::unique_ptr<heif_color_profile_nclx, void (*)(heif_color_profile_nclx*)> profile(nclx, &heif_nclx_color_profile_free);
    m.fullRange = nclx->full_range_flag != 0;
    switch (nclx->matrix_coefficients) {
    case heif_matrix_coefficients_ITU_R_BT_709_5: m.kr = 0.2126, m.kb = 0.0722; break;
    case heif_matrix_coefficients_ITU_R_BT_470_6_System_B_G:
    case heif_matrix_coefficients_ITU_R_BT_601_6:
    case heif_matrix_coefficients_unspecified: break;
    case heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance: m.kr = 0.2627, m.kb = 0.0593; break;
    default: return std::nullopt;
    }
    return m;
}

// A bounded picture of the primary image that never holds it whole in RGB: libheif (as shipped
// here) has no scaled decoding, so the image is decoded to its own 4:2:0 planes (a byte and a
// half a pixel), each plane is averaged down to the bound, and only the small result is turned
// into RGB. None when the image does not suit this path (alpha, more than 8 bits, an unusual
// matrix): the caller then decodes it in RGB.
std::optional<QImage> boundedHeifFromPlanes(heif_image_handle* handle, const heif_decoding_options* options, int maxPixelSize)
{
    heif_image* decoded = nullptr;
    if (heif_decode_image(handle, &decoded, heif_colorspace_YCbCr, heif_chroma_420, options).code != heif_error_Ok)
        return std::nullopt;
    const HeifImage image(decoded, &heif_image_release);
    const heif_channel channels[] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    const uint8_t* planes[3] = {};
    int strides[3] = {};
    QSize sizes[3];
    for (int i = 0; i < 3; ++i) {
        planes[i] = heif_image_get_plane_readonly(image.get(), channels[i], &strides[i]);
        sizes[i] = QSize(heif_image_get_width(image.get(), channels[i]), heif_image_get_height(image.get(), channels[i]));
        if (!planes[i] || sizes[i].isEmpty() || heif_image_get_bits_per_pixel_range(image.get(), channels[i]) != 8)
            return std::nullopt;
    }
    const std::optional<YCbCrMatrix> matrix = matrixOf(image.get());
    if (!matrix) return std::nullopt;
    const QSize target = boundedSize(sizes[0], maxPixelSize).value_or(sizes[0]);
    const std::vector<uint8_t> y = averagedPlane(planes[0], strides[0], sizes[0], target);
    const std::vector<uint8_t> cb = averagedPlane(planes[1], strides[1], sizes[1], target);
    const std::vector<uint8_t> cr = averagedPlane(planes[2], strides[2], sizes[2], target);
    QImage out(target, QImage::Format_RGB888);
    if (out.isNull()) return std::nullopt;
    const double kr = matrix->kr, kb = matrix->kb, kg = 1.0 - kr - kb;
    const double lumaScale = matrix->fullRange ? 1.0 : 255.0 / 219.0, lumaBase = matrix->fullRange ? 0.0 : 16.0;
    const double chromaScale = matrix->fullRange ? 1.0 : 255.0 / 224.0;
    auto channel = [](double v) { return uchar(std::clamp(std::lround(v), 0L, 255L)); };
    for (int row = 0; row < target.height(); ++row) {
        uchar* line = out.scanLine(row);
        for (int col = 0; col < target.width(); ++col) {
            const size_t i = size_t(row) * size_t(target.width()) + size_t(col);
            const double l = (y[i] - lumaBase) * lumaScale;
            const double u = (cb[i] - 128.0) * chromaScale, v = (cr[i] - 128.0) * chromaScale;
            const double r = l + 2.0 * (1.0 - kr) * v, b = l + 2.0 * (1.0 - kb) * u;
            line[3 * col] = channel(r);
            line[3 * col + 1] = channel((l - kr * r - kb * b) / kg);
            line[3 * col + 2] = channel(b);
        }
    }
    return out;
}

// The primary image, its transformations applied or not, bounded by `maxPixelSize`.
std::optional<QImage> decodeHeif(heif_context* context, bool applyTransformations, std::optional<int> maxPixelSize)
{
    const HeifHandle handle = primaryHandle(context);
    if (!handle) return std::nullopt;
    const qint64 width = heif_image_handle_get_ispe_width(handle.get());
    const qint64 height = heif_image_handle_get_ispe_height(handle.get());
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const bool bounded = !alpha && boundedSize(QSize(int(std::min<qint64>(width, INT_MAX)), int(std::min<qint64>(height, INT_MAX))),
                                               maxPixelSize);
    // The same ceiling Qt's readers keep, so a forged size cannot exhaust the memory: counted on
    // the planes for a bounded picture, on the RGB image otherwise.
    const qint64 limit = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    if (width <= 0 || height <= 0 || (limit > 0 && width * height * (bounded ? 3 : 8) / 2 > limit)) return std::nullopt;
    HeifOptions options(heif_decoding_options_alloc(), &heif_decoding_options_free);
    if (!options) return std::nullopt;
    options->ignore_transformations = applyTransformations ? 0 : 1;
    options->convert_hdr_to_8bit = 1; // 10-bit photos become 8 bits per channel
    if (bounded)
        if (auto picture = boundedHeifFromPlanes(handle.get(), options.get(), *maxPixelSize)) return picture;
    if (limit > 0 && width * height * 4 > limit) return std::nullopt;
    heif_image* decoded = nullptr;
    if (heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get())
            .code
        != heif_error_Ok)
        return std::nullopt;
    const HeifImage image(decoded, &heif_image_release);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || w <= 0 || h <= 0 || heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
        return std::nullopt;
    // Copied out of libheif's buffer before the image is released.
    QImage out = QImage(plane, w, h, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888).copy();
    if (out.isNull()) return std::nullopt;
    if (auto scaled = boundedSize(out.size(), maxPixelSize))
        out = out.scaled(*scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return out;
}

std::optional<QImage> heifFromData(const QByteArray& data, bool applyTransformations, std::optional<int> maxPixelSize)
{
    const HeifContext context = openHeif(&data, nullptr);
    if (!context) return std::nullopt;
    return decodeHeif(context.get(), applyTransformations, maxPixelSize);
}

std::optional<QImage> heifFromFile(const QString& path, bool applyTransformations, std::optional<int> maxPixelSize)
{
    const HeifContext context = openHeif(nullptr, &path);
    if (!context) return std::nullopt;
    return decodeHeif(context.get(), applyTransformations, maxPixelSize);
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

// The size of the embedded preview rawPreviewFromFile extracts, as stored (before the RAW's
// orientation is applied). Opening reads headers only: LibRaw takes the preview's size from the
// container's record of it, or from the preview JPEG's own header where the record has none.
// Neither the preview's picture data nor the sensor data (most of a file of tens of megabytes)
// is read, let alone decoded.
std::optional<QSize> rawPreviewStoredSize(const QString& path) {
    auto raw = std::make_unique<LibRaw>();
    if (raw->open_file(QFile::encodeName(path).constData()) != LIBRAW_SUCCESS) return std::nullopt;
    const libraw_thumbnail_t& preview = raw->imgdata.thumbnail;
    if (preview.tlength == 0 || preview.twidth == 0 || preview.theight == 0) return std::nullopt;
    return QSize(preview.twidth, preview.theight);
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
    if (isHeifFile(filePath)) return heifFromFile(filePath, true, maxPixelSize);
    JpegWithoutComments file(filePath);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return readWith(&file, true, maxPixelSize);
}

std::optional<QImage> fullImage(const QString& filePath) {
    if (isHeifFile(filePath)) return heifFromFile(filePath, false, std::nullopt);
    JpegWithoutComments file(filePath);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return readWith(&file, false, std::nullopt);
}

std::optional<QSize> imagePixelSize(const QString& filePath) {
    if (isRawImage(filePath)) {
        if (auto size = rawPreviewStoredSize(filePath)) return size;
    }
    if (isHeifFile(filePath)) {
        const HeifContext context = openHeif(nullptr, &filePath);
        if (!context) return std::nullopt;
        return heifStoredSize(context.get());
    }
    JpegWithoutComments file(filePath);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&file);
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
    if (isHeifData(data.constData(), data.size())) return heifFromData(data, true, maxPixelSize);
    QByteArray shallow = data; // implicitly shared: no copy of the bytes
    QBuffer buffer(&shallow);
    buffer.open(QIODevice::ReadOnly);
    if (auto image = readWith(&buffer, true, maxPixelSize)) return image;
    // Bytes whose type the database does not know may still be a RAW LibRaw can open.
    return rawPreviewFromData(data, maxPixelSize);
}

std::optional<QImage> imageFromData(const QByteArray& data) {
    if (data.isEmpty()) return std::nullopt;
    if (isHeifData(data.constData(), data.size())) return heifFromData(data, true, std::nullopt);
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
    if (isHeifFile(trimmed)) return heifFromFile(trimmed, true, std::nullopt);
    JpegWithoutComments file(trimmed);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

} // namespace KivoCore::ImageHelpers
