/*
 * Builds HEIF photos in memory, with pixels, orientation and EXIF chosen by the test. heifPhoto
 * paints an RGB image, encodes it into a libheif context, attaches the EXIF block to the resulting
 * handle and has the context written through a callback into a byte array. exifWithCaptureTime
 * lays out a block for HeifPhoto::exif by hand, with offsets counted from its first byte.
 */
#include "TestSupport/HeifFixture.h"

#include <QtEndian>
#include <libheif/heif.h>

#include <memory>

namespace KivoTest {

namespace {

void appendU16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void appendU32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// `userdata` is the QByteArray given to heif_context_write; appending keeps the file whole however
// many pieces it arrives in.
heif_error collect(heif_context*, const void* data, size_t size, void* userdata)
{
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

} // namespace

QByteArray exifWithCaptureTime(const QByteArray& dateTimeOriginal, const QByteArray& offset)
{
    // "II" declares little-endian, so the append helpers must write that order on any machine.
    QByteArray tiff("II");
    appendU16(tiff, 42);
    appendU32(tiff, 8);
    appendU16(tiff, 1); // IFD0: only the Exif IFD pointer
    appendU16(tiff, 0x8769);
    appendU16(tiff, 4);
    appendU32(tiff, 1);
    // The header takes 8 bytes and IFD0 takes 2 for its count, 12 for its entry and 4 for the
    // next-IFD offset, so the Exif IFD starts at 26.
    appendU32(tiff, 26);
    appendU32(tiff, 0);
    const quint16 entries = offset.isEmpty() ? 1 : 2;
    // The strings follow the Exif IFD, at 44 with one entry or 56 with two. A 19-character time
    // fills 20 bytes with its NUL, which puts the offset string at 76.
    const quint32 dataAt = 26 + 2 + 12 * entries + 4;
    appendU16(tiff, entries);
    appendU16(tiff, 0x9003);
    appendU16(tiff, 2);
    appendU32(tiff, quint32(dateTimeOriginal.size() + 1));
    appendU32(tiff, dataAt);
    if (!offset.isEmpty()) {
        appendU16(tiff, 0x9011);
        appendU16(tiff, 2);
        appendU32(tiff, quint32(offset.size() + 1));
        appendU32(tiff, dataAt + quint32(dateTimeOriginal.size() + 1));
    }
    appendU32(tiff, 0);
    tiff.append(dateTimeOriginal).append('\0');
    if (!offset.isEmpty()) tiff.append(offset).append('\0');
    return tiff;
}

QByteArray heifPhoto(const HeifPhoto& photo)
{
    heif_init(nullptr);
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), &heif_context_free);
    heif_image* raw = nullptr;
    if (heif_image_create(photo.width, photo.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &raw).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image(raw, &heif_image_release);
    if (heif_image_add_plane(image.get(), heif_channel_interleaved, photo.width, photo.height, 8).code != heif_error_Ok) return {};
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    // The fixed start value repeats the same noise on every run. The top byte is taken below
    // because the low bits of such a generator cycle quickly.
    quint32 noise = 0x9E3779B9u;
    for (int y = 0; y < photo.height; ++y) {
        for (int x = 0; x < photo.width; ++x) {
            const bool left = x < photo.width / 2;
            const QColor c = left ? photo.left : photo.right;
            // Rows may be padded, so they are stepped by `stride`, not by width * 3.
            uint8_t* px = plane + y * stride + x * 3;
            for (int i = 0; i < 3; ++i) {
                noise = noise * 1664525u + 1013904223u;
                px[i] = uint8_t(!left && photo.noisyRight ? noise >> 24 : (i == 0 ? c.red() : i == 1 ? c.green() : c.blue()));
            }
        }
    }
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok) return {};
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(rawEncoder, &heif_encoder_release);
    heif_encoder_set_logging_level(encoder.get(), 0);
    heif_encoder_set_lossy_quality(encoder.get(), 90);
    if (photo.noisyRight) {
        // Noise hardly compresses, and lossless coding keeps it from being smoothed away, so the
        // file stays large.
        heif_encoder_set_lossless(encoder.get(), 1);
        heif_encoder_set_parameter_string(encoder.get(), "preset", "ultrafast");
    }
    std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(heif_encoding_options_alloc(),
                                                                                     &heif_encoding_options_free);
    // The pixels stay as painted: with orientation 6 a 64 x 32 photo is displayed as 32 x 64.
    options->image_orientation = heif_orientation(photo.orientation);
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &rawHandle).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(rawHandle, &heif_image_handle_release);
    // EXIF attaches to an already encoded image, so this needs the handle and must come before the
    // write.
    if (!photo.exif.isEmpty()
        && heif_context_add_exif_metadata(context.get(), handle.get(), photo.exif.constData(), int(photo.exif.size())).code
               != heif_error_Ok)
        return {};
    QByteArray out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = &collect;
    if (heif_context_write(context.get(), &writer, &out).code != heif_error_Ok) return {};
    return out;
}

} // namespace KivoTest
