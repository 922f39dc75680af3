#include "tools/ptp-camera-sim/ObjectContent.h"

#include "tools/ptp-camera-sim/RawLayouts.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <libheif/heif.h>

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <csetjmp>
#include <cstdlib>
#include <vector>

namespace KivoCameraSim {

ObjectContent::~ObjectContent() = default;

QByteArray ObjectContent::readAll() const {
    QByteArray out(qsizetype(size()), Qt::Uninitialized);
    read(0, reinterpret_cast<std::uint8_t*>(out.data()), std::size_t(out.size()));
    return out;
}

namespace {
class HeldContent final : public ObjectContent {
public:
    explicit HeldContent(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    quint64 size() const override { return quint64(m_bytes.size()); }
    void read(quint64 offset, std::uint8_t* destination, std::size_t length) const override {
        std::memcpy(destination, m_bytes.constData() + offset, length);
    }
private:
    QByteArray m_bytes;
};

quint64 mix(quint64 x) {
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Pseudo-random bytes computed once for the whole process. Its length is a prime, so no power
// of two (no block size a host reads in) is a multiple of it: a block delivered at the wrong
// offset never matches the bytes expected there.
constexpr std::size_t kPatternLength = 1048573;

const std::uint8_t* pattern() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(kPatternLength);
        for (std::size_t i = 0; i < b.size(); i += 8) {
            const quint64 v = mix(0x9E3779B97F4A7C15ull * (i / 8 + 1));
            std::memcpy(b.data() + i, &v, std::min<std::size_t>(8, b.size() - i));
        }
        return b;
    }();
    return bytes.data();
}

// The body of a generated object is the pattern, read from a starting point chosen by the
// seed: reading is a memcpy per stretch of pattern, so the simulator fills data as fast as
// memory moves it.
class GeneratedContent final : public ObjectContent {
public:
    GeneratedContent(quint64 size, quint32 seed, QByteArray head, QByteArray tail)
        : m_size(size), m_start(mix(quint64(seed) + 1) % kPatternLength), m_head(std::move(head)),
          m_tail(std::move(tail)), m_pattern(pattern()) {}
    quint64 size() const override { return m_size; }
    void read(quint64 offset, std::uint8_t* destination, std::size_t length) const override {
        const quint64 headSize = quint64(m_head.size());
        const quint64 tailStart = m_size - quint64(m_tail.size());
        while (length) {
            std::size_t n = 0;
            if (offset < headSize) {
                n = std::min<std::size_t>(length, std::size_t(headSize - offset));
                std::memcpy(destination, m_head.constData() + offset, n);
            } else if (offset >= tailStart) {
                const quint64 at = offset - tailStart;
                n = std::min<std::size_t>(length, std::size_t(quint64(m_tail.size()) - at));
                std::memcpy(destination, m_tail.constData() + at, n);
            } else {
                const std::size_t at = std::size_t((m_start + offset) % kPatternLength);
                n = std::min<std::size_t>({length, kPatternLength - at, std::size_t(tailStart - offset)});
                std::memcpy(destination, m_pattern + at, n);
            }
            destination += n;
            offset += n;
            length -= n;
        }
    }
private:
    quint64 m_size;
    quint64 m_start;
    QByteArray m_head;
    QByteArray m_tail;
    const std::uint8_t* m_pattern;
};

std::shared_ptr<ObjectContent> shaped(quint64 size, quint32 seed, QByteArray head, QByteArray tail) {
    if (size < quint64(head.size() + tail.size())) {
        head = head.left(qsizetype(size));
        tail.clear();
    }
    return std::make_shared<GeneratedContent>(size, seed, std::move(head), std::move(tail));
}

// --- real JPEGs ---------------------------------------------------------------------------

// A comment segment at most: marker, length and 65533 bytes.
constexpr quint64 kSegmentSpan = 65537;

// A smooth picture with a few bands: something an eye tells apart from a decoding fault.
QImage bandPicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int band = (x * 6 / image.width() + y * 4 / image.height()) % 3;
            const int r = 40 + 160 * x / image.width();
            const int g = 60 + 140 * y / image.height();
            line[x] = qRgb(band == 0 ? r : r / 2, band == 1 ? g : g / 2, band == 2 ? 200 : 90);
        }
    }
    return image;
}

struct Tier {
    quint64 fromSize;
    int width;
    int height;
};

// What `make` gives for a picture size, made once per tier and kept for the process: the
// first tier whose `fromSize` the object reaches (tiers run from large to small, the last
// from 0). The cache belongs to the type of `make`: each caller passes a lambda of its own.
template <typename T, std::size_t N, typename Make>
const T& oncePerTier(quint64 size, const Tier (&tiers)[N], Make make) {
    static std::mutex mutex;
    static std::map<std::size_t, T> made;
    std::size_t tier = 0;
    while (size < tiers[tier].fromSize) ++tier;
    std::lock_guard lock(mutex);
    if (auto it = made.find(tier); it != made.end()) return it->second;
    return made.emplace(tier, make(tiers[tier].width, tiers[tier].height)).first->second;
}

// The band picture as a JPEG, per tier: the larger the object, the larger the picture (never
// larger than the object when a smaller one fits). Empty when no encoder. Its start-of-image
// marker and its JFIF segment are dropped: the EXIF segment leads.
QByteArray encodeJpeg(int width, int height) {
    const QImage image = bandPicture(width, height);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(80);
    QByteArray picture;
    if (writer.write(image) && bytes.startsWith("\xFF\xD8")) {
        qsizetype at = 2;
        if (bytes.mid(at, 2) == QByteArray("\xFF\xE0", 2))
            at += 2 + (quint8(bytes.at(at + 2)) << 8 | quint8(bytes.at(at + 3)));
        picture = bytes.mid(at);
    } else {
        qWarning("ptp-camera-sim: no JPEG encoder (%s): photos are not decodable", qPrintable(writer.errorString()));
    }
    return picture;
}

// A JPEG picture's pixel size from its frame header, the bytes starting at a segment's marker
// (the picture as made here, without its start-of-image marker); invalid when there is none.
QSize framePixels(const QByteArray& jpeg) {
    qsizetype at = 0;
    while (at + 9 <= jpeg.size() && quint8(jpeg.at(at)) == 0xFF) {
        const quint8 marker = quint8(jpeg.at(at + 1));
        // Start of frame: every 0xC0 to 0xCF but the Huffman table (C4), the arithmetic
        // coding conditioning (CC) and JPG (C8). Precision, then height and width.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return QSize(quint8(jpeg.at(at + 7)) << 8 | quint8(jpeg.at(at + 8)), quint8(jpeg.at(at + 5)) << 8 | quint8(jpeg.at(at + 6)));
        if (marker == 0xDA) break;
        at += 2 + (quint8(jpeg.at(at + 2)) << 8 | quint8(jpeg.at(at + 3)));
    }
    return {};
}

const QByteArray& pictureFor(quint64 size) {
    static constexpr Tier tiers[] = {{400'000, 1200, 800}, {40'000, 480, 320}, {0, 120, 80}};
    return oncePerTier<QByteArray>(size, tiers, [](int width, int height) { return encodeJpeg(width, height); });
}

// --- thumbnails ---------------------------------------------------------------------------

constexpr int kThumbnailSide = 160;

// A thumbnail's pixel size: the picture's shape, its longer side at most kThumbnailSide.
QSize thumbnailPixels(QSize picture) {
    const qint64 longer = std::max(picture.width(), picture.height());
    if (longer <= kThumbnailSide) return picture;
    auto scaled = [&](int side) { return std::max(1, int((side * qint64(kThumbnailSide) + longer / 2) / longer)); };
    return {scaled(picture.width()), scaled(picture.height())};
}

// The thumbnail of the band picture at `picture`'s size: the band picture is drawn at the
// thumbnail's size directly (the bands scale with the picture; a full-size picture's grain
// would average away), so no full-size picture is made to be shrunk. Encoded once per shape
// and shared by every object of that shape. Empty when no encoder or no picture.
QByteArray thumbnailFor(QSize picture) {
    if (!picture.isValid() || picture.isEmpty()) return {};
    static std::mutex mutex;
    static std::map<std::pair<int, int>, QByteArray> made;
    const QSize pixels = thumbnailPixels(picture);
    const std::pair<int, int> key{pixels.width(), pixels.height()};
    std::lock_guard lock(mutex);
    if (auto it = made.find(key); it != made.end()) return it->second;
    const QByteArray coded = encodeJpeg(pixels.width(), pixels.height());
    return made.emplace(key, coded.isEmpty() ? QByteArray() : QByteArray::fromHex("FFD8") + coded).first->second;
}

// --- real-size JPEGs ----------------------------------------------------------------------

// The band picture at a body's pixel size, with fine grain as a sensor leaves it, so that the
// coder spends about as many bytes as a camera's JPEG of that size (some 3 bits a pixel).
// Encoded a row at a time: the whole picture is never held, only its coded bytes. Its
// start-of-image marker is left out: the EXIF segment leads. Empty when encoding fails.
struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf resume;
};

QByteArray encodeBodySizeJpeg(QSize size) {
    const int w = size.width(), h = size.height();
    std::vector<unsigned char> row(std::size_t(w) * 3);
    jpeg_compress_struct info{};
    JpegFailure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = [](j_common_ptr common) { std::longjmp(reinterpret_cast<JpegFailure*>(common->err)->resume, 1); };
    unsigned char* coded = nullptr;
    unsigned long codedSize = 0;
    if (setjmp(failure.resume)) {
        // Only out of memory gets here; what the coder held is let go with it.
        jpeg_destroy_compress(&info);
        qWarning("ptp-camera-sim: no %dx%d JPEG could be encoded", w, h);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &coded, &codedSize);
    info.image_width = JDIMENSION(w);
    info.image_height = JDIMENSION(h);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 92, TRUE);
    info.write_JFIF_header = FALSE;
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int band = (x * 6 / w + y * 4 / h) % 3;
            const int r = 40 + 160 * x / w, g = 60 + 140 * y / h;
            const int base[3] = {band == 0 ? r : r / 2, band == 1 ? g : g / 2, band == 2 ? 200 : 90};
            const quint64 grain = mix(quint64(y) << 32 | quint64(x));
            for (int c = 0; c < 3; ++c)
                row[std::size_t(x) * 3 + std::size_t(c)] =
                    static_cast<unsigned char>(std::clamp(base[c] + int((grain >> (c * 8)) & 0x1F) - 16, 0, 255));
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    QByteArray picture;
    if (codedSize > 2) picture = QByteArray(reinterpret_cast<const char*>(coded) + 2, qsizetype(codedSize - 2));
    jpeg_destroy_compress(&info);
    std::free(coded);
    return picture;
}

std::mutex bodySizeMutex;
QSize bodySize;

const QByteArray& bodySizePicture(QSize size) {
    static std::map<std::pair<int, int>, QByteArray> made;
    std::lock_guard lock(bodySizeMutex);
    const std::pair<int, int> key{size.width(), size.height()};
    if (auto it = made.find(key); it != made.end()) return it->second;
    return made.emplace(key, encodeBodySizeJpeg(size)).first->second;
}

// EXIF's date form, 19 characters; a fixed date when `taken` is invalid.
QByteArray exifDate(const QDateTime& taken) {
    const QDateTime when = taken.isValid() ? taken : QDateTime(QDate(2024, 3, 5), QTime(12, 0), Qt::UTC);
    return when.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toLatin1().leftJustified(19, ' ', true);
}

// The EXIF block (TIFF header first): IFD0 with the orientation and the pointer to the EXIF
// IFD, which holds DateTimeOriginal.
constexpr qsizetype kExifDateAt = 56;

QByteArray exifBlock(const QDateTime& taken, quint16 orientation) {
    QByteArray tiff;
    auto u16 = [&](quint16 v) { tiff.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto u32 = [&](quint32 v) { for (int i = 0; i < 4; ++i) tiff.append(char((v >> (8 * i)) & 0xFF)); };
    tiff.append("II", 2);
    u16(42);
    u32(8);
    u16(2);                                   // IFD0 at 8: two entries
    u16(0x0112); u16(3); u32(1); u16(orientation); u16(0);
    u16(0x8769); u16(4); u32(1); u32(38);     // the EXIF IFD
    u32(0);
    u16(1);                                   // EXIF IFD at 38: one entry
    u16(0x9003); u16(2); u32(20); u32(kExifDateAt); // DateTimeOriginal, 20 characters
    u32(0);
    tiff.append(exifDate(taken));
    tiff.append('\0');
    return tiff;
}

// The APP1 segment that carries the EXIF block.
QByteArray exifSegment(const QDateTime& taken, quint16 orientation) {
    const QByteArray tiff = exifBlock(taken, orientation);
    QByteArray segment = QByteArray::fromHex("FFE1");
    const quint16 length = quint16(2 + 6 + tiff.size());
    segment.append(char(length >> 8)).append(char(length & 0xFF));
    segment.append("Exif\0\0", 6);
    return segment + tiff;
}

// Head (start of image and EXIF), comment segments of pattern bytes, then the picture.
class JpegContent final : public ObjectContent {
public:
    JpegContent(QByteArray head, quint64 padding, QByteArray picture, quint32 seed)
        : m_head(std::move(head)), m_padding(padding), m_picture(std::move(picture)),
          m_start(mix(quint64(seed) + 1) % kPatternLength), m_pattern(pattern()) {}
    quint64 size() const override { return quint64(m_head.size()) + m_padding + quint64(m_picture.size()); }
    void read(quint64 offset, std::uint8_t* destination, std::size_t length) const override {
        const quint64 headSize = quint64(m_head.size());
        const quint64 pictureStart = headSize + m_padding;
        while (length) {
            std::size_t n = 0;
            if (offset < headSize) {
                n = std::min<std::size_t>(length, std::size_t(headSize - offset));
                std::memcpy(destination, m_head.constData() + offset, n);
            } else if (offset >= pictureStart) {
                const quint64 at = offset - pictureStart;
                n = std::min<std::size_t>(length, std::size_t(quint64(m_picture.size()) - at));
                std::memcpy(destination, m_picture.constData() + at, n);
            } else {
                const quint64 q = offset - headSize;
                const quint64 segmentStart = q - q % kSegmentSpan;
                const quint64 segmentSize = std::min(kSegmentSpan, m_padding - segmentStart);
                const quint64 within = q - segmentStart;
                if (within < 4) {
                    const quint16 declared = quint16(segmentSize - 2);
                    const std::uint8_t header[4] = {0xFF, 0xFE, std::uint8_t(declared >> 8), std::uint8_t(declared & 0xFF)};
                    n = std::min<std::size_t>(length, std::size_t(4 - within));
                    std::memcpy(destination, header + within, n);
                } else {
                    const std::size_t at = std::size_t((m_start + q) % kPatternLength);
                    n = std::min<std::size_t>({length, kPatternLength - at, std::size_t(segmentSize - within)});
                    std::memcpy(destination, m_pattern + at, n);
                }
            }
            destination += n;
            offset += n;
            length -= n;
        }
    }
private:
    QByteArray m_head;
    quint64 m_padding;
    QByteArray m_picture;
    quint64 m_start;
    const std::uint8_t* m_pattern;
};

// --- real HEIF ----------------------------------------------------------------------------

heif_error appendTo(heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// The band picture as an HEVC-coded HEIF file, as bodies set to HEIF record it, with an EXIF
// block; empty when libheif has no HEVC encoder here.
QByteArray encodeHeif(const QImage& picture, const QByteArray& exif) {
    heif_init(nullptr);
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), &heif_context_free);
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    heif_image* rawImage = nullptr;
    if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, &heif_image_release);
    if (heif_image_add_plane(image.get(), heif_channel_interleaved, rgb.width(), rgb.height(), 8).code != heif_error_Ok) return {};
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < rgb.height(); ++y) std::memcpy(plane + qsizetype(y) * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok) return {};
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(rawEncoder, &heif_encoder_release);
    heif_encoder_set_logging_level(encoder.get(), 0);
    heif_encoder_set_lossy_quality(encoder.get(), 70);
    heif_encoder_set_parameter_string(encoder.get(), "preset", "ultrafast");
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, &rawHandle).code != heif_error_Ok) return {};
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(rawHandle, &heif_image_handle_release);
    if (heif_context_add_exif_metadata(context.get(), handle.get(), exif.constData(), int(exif.size())).code != heif_error_Ok)
        return {};
    QByteArray out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = &appendTo;
    if (heif_context_write(context.get(), &writer, &out).code != heif_error_Ok) return {};
    return out;
}

struct EncodedHeif {
    QByteArray bytes;     // empty when no encoder
    qsizetype dateAt = 0; // where DateTimeOriginal's 19 characters lie in `bytes`
    QSize pixels;         // the picture's size
};

// Encoding takes a while, so each tier is encoded once with a stand-in date that every shot
// overwrites in place: the EXIF item is stored verbatim, so the date's place is known.
const EncodedHeif& heifFor(quint64 size) {
    static constexpr Tier tiers[] = {{400'000, 960, 640}, {0, 240, 160}};
    return oncePerTier<EncodedHeif>(size, tiers, [](int width, int height) {
        const QByteArray exif = exifBlock({}, 1);
        EncodedHeif heif;
        const QImage picture = bandPicture(width, height);
        heif.bytes = encodeHeif(picture, exif);
        heif.pixels = picture.size();
        const qsizetype exifAt = heif.bytes.indexOf(exif);
        if (exifAt < 0) {
            qWarning("ptp-camera-sim: no HEIF encoder: HEIF photos are not decodable");
            heif.bytes.clear();
        }
        heif.dateAt = exifAt + kExifDateAt;
        return heif;
    });
}

} // namespace

std::shared_ptr<ObjectContent> ObjectContent::withPixels(std::shared_ptr<ObjectContent> content, QSize pixels, QSize picture) {
    content->m_pixelSize = pixels;
    content->m_thumbnail = thumbnailFor(picture);
    return content;
}

QSize ObjectContent::encodedPixelSize(const QByteArray& encoded) {
    QBuffer buffer;
    buffer.setData(encoded); // shared, not copied: the buffer only reads
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).size(); // from the header alone
}

std::shared_ptr<ObjectContent> ObjectContent::fromBytes(QByteArray bytes) {
    const QSize pixels = encodedPixelSize(bytes);
    return withPixels(std::make_shared<HeldContent>(std::move(bytes)), pixels, {});
}

std::shared_ptr<ObjectContent> ObjectContent::generated(quint64 size, quint32 seed) {
    return shaped(size, seed, {}, {});
}

void ObjectContent::setPictureSize(QSize size) {
    std::lock_guard lock(bodySizeMutex);
    bodySize = size.isValid() && !size.isEmpty() ? size : QSize();
}

QSize ObjectContent::pictureSize() {
    std::lock_guard lock(bodySizeMutex);
    return bodySize;
}

std::shared_ptr<ObjectContent> ObjectContent::jpeg(quint64 size, quint32 seed, const QDateTime& taken, quint16 orientation) {
    const QSize body = pictureSize();
    const QByteArray& picture = body.isValid() ? bodySizePicture(body) : pictureFor(size);
    if (body.isValid()) size = 0; // all picture, no padding
    if (picture.isEmpty()) {
        // No JPEG encoder: the old shape (header, generated body, end marker) keeps the sizes right.
        static const QByteArray head = QByteArray::fromHex("FFD8FFE1001845786966000049492A00080000000000000000000000");
        static const QByteArray tail = QByteArray::fromHex("FFD9");
        return shaped(size, seed, head, tail);
    }
    QByteArray head = QByteArray::fromHex("FFD8") + exifSegment(taken, orientation >= 1 && orientation <= 8 ? orientation : 1);
    const quint64 fixed = quint64(head.size() + picture.size());
    quint64 padding = size > fixed ? size - fixed : 0;
    // A comment segment is at least its 4-byte header: a remainder of 1 to 3 bytes goes into
    // the EXIF segment instead.
    if (const quint64 spare = padding % kSegmentSpan; spare > 0 && spare < 4) {
        head.append(QByteArray(qsizetype(spare), '\0'));
        const quint16 length = quint16((quint8(head.at(4)) << 8 | quint8(head.at(5))) + spare);
        head[4] = char(length >> 8);
        head[5] = char(length & 0xFF);
        padding -= spare;
    }
    const QSize pixels = framePixels(picture);
    return withPixels(std::make_shared<JpegContent>(std::move(head), padding, picture, seed), pixels, pixels);
}

std::shared_ptr<ObjectContent> ObjectContent::heif(quint64 size, quint32 seed, const QDateTime& taken) {
    const EncodedHeif& encoded = heifFor(size);
    if (encoded.bytes.isEmpty()) return shaped(size, seed, {}, {});
    QByteArray head = encoded.bytes;
    head.replace(encoded.dateAt, 19, exifDate(taken));
    // The rest is a top-level "free" box, which readers skip; a gap too small for its 8-byte
    // header is left out (the object is then a few bytes short of `size`).
    const quint64 gap = size > quint64(head.size()) ? size - quint64(head.size()) : 0;
    if (gap < 8 || gap > 0xFFFFFFFFull)
        return withPixels(std::make_shared<HeldContent>(std::move(head)), encoded.pixels, encoded.pixels);
    const quint32 box = quint32(gap);
    const char header[8] = {char(box >> 24), char(box >> 16), char(box >> 8), char(box), 'f', 'r', 'e', 'e'};
    head.append(header, 8);
    return withPixels(shaped(size, seed, std::move(head), {}), encoded.pixels, encoded.pixels);
}

std::shared_ptr<ObjectContent> ObjectContent::raw(quint64 size, quint32 seed, const RawShape& shape) {
    // The full-size preview a body embeds, and its small thumbnail: the band picture as whole JPEGs.
    const QByteArray& preview = pictureFor(size);
    const QByteArray& thumbnail = pictureFor(0);
    RawLayouts::Pictures pictures;
    if (!preview.isEmpty()) pictures = {QByteArray::fromHex("FFD8") + preview, QByteArray::fromHex("FFD8") + thumbnail};
    RawLayouts::Front front = RawLayouts::front(shape.extension, shape.model, exifDate(shape.taken), pictures, size);
    const quint64 whole = std::max(size, quint64(front.bytes.size()) + front.sensorBytes);
    // Its thumbnail is the preview's picture, as a body's thumbnail of a RAW file is.
    return withPixels(shaped(whole, seed, std::move(front.bytes), {}), front.sensorPixels, framePixels(preview));
}

} // namespace KivoCameraSim
