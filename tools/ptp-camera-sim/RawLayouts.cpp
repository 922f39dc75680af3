#include "tools/ptp-camera-sim/RawLayouts.h"

#include <QBuffer>
#include <QImageReader>
#include <QSize>

#include <algorithm>
#include <functional>
#include <vector>

namespace KivoCameraSim::RawLayouts {

namespace {

// A TIFF file's front part, as NEF and ARW files are laid out: the header, the IFDs each with
// its out-of-line values, then blobs (previews, thumbnails); the sensor data follows the front
// part, so a field may point at "the end" where that data starts.
class TiffFront {
public:
    struct Target {
        enum class Kind { ifd, blob, end } kind;
        int index = 0;
    };

    explicit TiffFront(bool bigEndian) : m_big(bigEndian) {}
    // The first IFD added is the one the header points at.
    int addIfd() {
        m_ifds.emplace_back();
        return int(m_ifds.size()) - 1;
    }
    void link(int from, int next) { m_ifds[size_t(from)].next = next; }
    int addBlob(QByteArray bytes) {
        m_blobs.push_back(std::move(bytes));
        return int(m_blobs.size()) - 1;
    }
    void shorts(int ifd, quint16 tag, std::initializer_list<quint32> values) { add(ifd, tag, 3, values, {}, {}); }
    void longs(int ifd, quint16 tag, std::initializer_list<quint32> values) { add(ifd, tag, 4, values, {}, {}); }
    void bytes(int ifd, quint16 tag, std::initializer_list<quint32> values) { add(ifd, tag, 1, values, {}, {}); }
    void text(int ifd, quint16 tag, const QByteArray& value) { add(ifd, tag, 2, {}, value + '\0', {}); }
    void offsets(int ifd, quint16 tag, std::initializer_list<Target> targets) { add(ifd, tag, 4, {}, {}, targets); }

    QByteArray build() const {
        // Sizes first (they do not depend on the offsets), then the bytes.
        std::vector<quint32> ifdAt(m_ifds.size());
        std::vector<quint32> blobAt(m_blobs.size());
        quint32 at = 8;
        for (size_t i = 0; i < m_ifds.size(); ++i) {
            ifdAt[i] = at;
            at += 2 + 12 * quint32(m_ifds[i].fields.size()) + 4;
            for (const Field& f : m_ifds[i].fields) at += even(outOfLine(f));
        }
        for (size_t i = 0; i < m_blobs.size(); ++i) {
            blobAt[i] = at;
            at += even(quint32(m_blobs[i].size()));
        }
        const quint32 end = at;
        auto offsetOf = [&](const Target& t) {
            return t.kind == Target::Kind::ifd ? ifdAt[size_t(t.index)] : t.kind == Target::Kind::blob ? blobAt[size_t(t.index)] : end;
        };
        QByteArray out(m_big ? "MM" : "II", 2);
        put16(out, 42);
        put32(out, ifdAt.empty() ? 0 : ifdAt[0]);
        for (size_t i = 0; i < m_ifds.size(); ++i) {
            std::vector<Field> fields = m_ifds[i].fields;
            std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.tag < b.tag; });
            quint32 dataAt = ifdAt[i] + 2 + 12 * quint32(fields.size()) + 4;
            QByteArray data;
            put16(out, quint16(fields.size()));
            for (const Field& f : fields) {
                QByteArray value = f.text;
                for (quint32 v : f.values) f.type == 3 ? put16(value, quint16(v)) : f.type == 4 ? put32(value, v) : void(value.append(char(v)));
                for (const Target& t : f.targets) put32(value, offsetOf(t));
                put16(out, f.tag);
                put16(out, f.type);
                put32(out, count(f));
                if (value.size() <= 4) {
                    out.append(value.leftJustified(4, '\0'));
                } else {
                    put32(out, dataAt + quint32(data.size()));
                    data.append(value.leftJustified(qsizetype(even(quint32(value.size()))), '\0'));
                }
            }
            const int next = m_ifds[i].next;
            put32(out, next < 0 ? 0 : ifdAt[size_t(next)]);
            out.append(data);
        }
        for (const QByteArray& blob : m_blobs) out.append(blob.leftJustified(qsizetype(even(quint32(blob.size()))), '\0'));
        return out;
    }

private:
    struct Field {
        quint16 tag = 0;
        quint16 type = 0;
        std::vector<quint32> values;
        QByteArray text;
        std::vector<Target> targets;
    };
    struct Ifd {
        std::vector<Field> fields;
        int next = -1;
    };

    static quint32 even(quint32 n) { return n + (n & 1); }
    static quint32 count(const Field& f) { return quint32(f.type == 2 ? f.text.size() : qsizetype(f.values.size() + f.targets.size())); }
    static quint32 outOfLine(const Field& f) {
        const quint32 unit = f.type == 3 ? 2 : f.type == 4 ? 4 : 1;
        const quint32 n = count(f) * unit;
        return n > 4 ? n : 0;
    }
    void add(int ifd, quint16 tag, quint16 type, std::initializer_list<quint32> values, QByteArray text,
             std::initializer_list<Target> targets) {
        m_ifds[size_t(ifd)].fields.push_back(Field{tag, type, values, std::move(text), targets});
    }
    void put16(QByteArray& out, quint16 v) const {
        m_big ? out.append(char(v >> 8)).append(char(v)) : out.append(char(v)).append(char(v >> 8));
    }
    void put32(QByteArray& out, quint32 v) const {
        if (m_big) {
            put16(out, quint16(v >> 16));
            put16(out, quint16(v));
        } else {
            put16(out, quint16(v));
            put16(out, quint16(v >> 16));
        }
    }

    bool m_big;
    std::vector<Ifd> m_ifds;
    std::vector<QByteArray> m_blobs;
};

// The simulated sensor: 14-bit samples in 16-bit words, uncompressed, as many rows as the
// object's size holds (at least as many as a RAW reader accepts).
constexpr quint32 kSensorWidth = 1024;
constexpr quint32 kSensorMinRows = 32;

quint32 sensorRows(quint64 size, quint64 front) {
    const quint64 rows = size > front ? (size - front) / (kSensorWidth * 2) : 0;
    return quint32(std::clamp<quint64>(rows, kSensorMinRows, 60'000));
}

// The raw IFD both layouts share: an uncompressed RGGB mosaic at the end of the front part.
void addSensorIfd(TiffFront& tiff, int ifd, quint32 rows) {
    using T = TiffFront::Target;
    tiff.longs(ifd, 0x00FE, {0});                    // NewSubfileType: the full-resolution image
    tiff.longs(ifd, 0x0100, {kSensorWidth});
    tiff.longs(ifd, 0x0101, {rows});
    tiff.shorts(ifd, 0x0102, {14});
    tiff.shorts(ifd, 0x0103, {1});                   // uncompressed
    tiff.shorts(ifd, 0x0106, {32803});               // colour filter array
    tiff.offsets(ifd, 0x0111, {T{T::Kind::end, 0}});
    tiff.shorts(ifd, 0x0115, {1});
    tiff.longs(ifd, 0x0116, {rows});
    tiff.longs(ifd, 0x0117, {kSensorWidth * rows * 2});
    tiff.shorts(ifd, 0x828D, {2, 2});                // CFARepeatPatternDim
    tiff.bytes(ifd, 0x828E, {0, 1, 1, 2});           // CFAPattern: R G / G B
}

// The EXIF IFD with DateTimeOriginal.
void addExifIfd(TiffFront& tiff, int ifd, const QByteArray& date) { tiff.text(ifd, 0x9003, date); }

// NEF, as Nikon bodies write it: big-endian TIFF; IFD0 is a 160x120 RGB thumbnail with the
// make, model and two SubIFDs, the first the JPEG preview (JpgFromRaw), the second the sensor
// data.
QByteArray nefFront(const Pictures& pictures, const QString& model, const QByteArray& date, quint32 rows) {
    using T = TiffFront::Target;
    TiffFront tiff(true);
    const int ifd0 = tiff.addIfd();
    const int preview = tiff.addIfd();
    const int sensor = tiff.addIfd();
    const int exif = tiff.addIfd();
    const QByteArray& jpeg = pictures.preview;
    const int thumbnail = tiff.addBlob(QByteArray(160 * 120 * 3, char(0x80)));
    const int jpegBlob = tiff.addBlob(jpeg);
    tiff.longs(ifd0, 0x00FE, {1});
    tiff.longs(ifd0, 0x0100, {160});
    tiff.longs(ifd0, 0x0101, {120});
    tiff.shorts(ifd0, 0x0102, {8, 8, 8});
    tiff.shorts(ifd0, 0x0103, {1});
    tiff.shorts(ifd0, 0x0106, {2});
    tiff.text(ifd0, 0x010F, "NIKON CORPORATION");
    tiff.text(ifd0, 0x0110, ("NIKON " + model).toLatin1());
    tiff.offsets(ifd0, 0x0111, {T{T::Kind::blob, thumbnail}});
    tiff.shorts(ifd0, 0x0112, {1});
    tiff.shorts(ifd0, 0x0115, {3});
    tiff.longs(ifd0, 0x0116, {120});
    tiff.longs(ifd0, 0x0117, {160 * 120 * 3});
    tiff.text(ifd0, 0x0132, date);
    tiff.offsets(ifd0, 0x014A, {T{T::Kind::ifd, preview}, T{T::Kind::ifd, sensor}});
    tiff.offsets(ifd0, 0x8769, {T{T::Kind::ifd, exif}});
    tiff.longs(preview, 0x00FE, {1});
    tiff.shorts(preview, 0x0103, {6});
    tiff.offsets(preview, 0x0201, {T{T::Kind::blob, jpegBlob}});
    tiff.longs(preview, 0x0202, {quint32(jpeg.size())});
    tiff.shorts(preview, 0x0213, {2});
    addSensorIfd(tiff, sensor, rows);
    addExifIfd(tiff, exif, date);
    return tiff.build();
}

// ARW, as Sony bodies write it: little-endian TIFF; IFD0 carries the make, model, the JPEG
// preview (JPEGInterchangeFormat) and one SubIFD with the sensor data; IFD1 is a small JPEG
// thumbnail.
QByteArray arwFront(const Pictures& pictures, const QString& model, const QByteArray& date, quint32 rows) {
    using T = TiffFront::Target;
    TiffFront tiff(false);
    const int ifd0 = tiff.addIfd();
    const int ifd1 = tiff.addIfd();
    const int sensor = tiff.addIfd();
    const int exif = tiff.addIfd();
    tiff.link(ifd0, ifd1);
    const QByteArray& jpeg = pictures.preview;
    const QByteArray& thumbnail = pictures.thumbnail;
    const int jpegBlob = tiff.addBlob(jpeg);
    const int thumbnailBlob = tiff.addBlob(thumbnail);
    tiff.longs(ifd0, 0x00FE, {1});
    tiff.shorts(ifd0, 0x0103, {6});
    tiff.text(ifd0, 0x010F, "SONY");
    tiff.text(ifd0, 0x0110, model.toLatin1());
    tiff.shorts(ifd0, 0x0112, {1});
    tiff.text(ifd0, 0x0132, date);
    tiff.offsets(ifd0, 0x014A, {T{T::Kind::ifd, sensor}});
    tiff.offsets(ifd0, 0x8769, {T{T::Kind::ifd, exif}});
    tiff.offsets(ifd0, 0x0201, {T{T::Kind::blob, jpegBlob}});
    tiff.longs(ifd0, 0x0202, {quint32(jpeg.size())});
    tiff.shorts(ifd0, 0x0213, {2});
    tiff.longs(ifd1, 0x00FE, {1});
    tiff.shorts(ifd1, 0x0103, {6});
    tiff.offsets(ifd1, 0x0201, {T{T::Kind::blob, thumbnailBlob}});
    tiff.longs(ifd1, 0x0202, {quint32(thumbnail.size())});
    addSensorIfd(tiff, sensor, rows);
    addExifIfd(tiff, exif, date);
    return tiff.build();
}

// --- CR3 ----------------------------------------------------------------------------------

void putBig(QByteArray& out, quint64 v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.append(char((v >> (8 * i)) & 0xFF));
}

QByteArray isoBox(const char* type, const QByteArray& payload) {
    QByteArray out;
    putBig(out, quint64(8 + payload.size()), 4);
    return out.append(type, 4).append(payload);
}

// A full box: version 0 and `flags` lead the payload.
QByteArray isoFullBox(const char* type, quint32 flags, const QByteArray& payload) {
    QByteArray head;
    putBig(head, flags, 4);
    return isoBox(type, head + payload);
}

QByteArray big(std::initializer_list<std::pair<quint64, int>> fields) {
    QByteArray out;
    for (const auto& [value, bytes] : fields) putBig(out, value, bytes);
    return out;
}

// A TIFF block of one IFD (CMT1, CMT2 hold such blocks).
QByteArray tiffBlock(const std::function<void(TiffFront&, int)>& fill) {
    TiffFront tiff(false);
    fill(tiff, tiff.addIfd());
    return tiff.build();
}

// A JPEG's width and height, read from its header.
QSize storedSize(QByteArray jpeg) {
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer, "jpeg").size();
}

// One picture track: the sample entry "CRAW" (the visual sample entry's fields with the
// picture's size, then four bytes, so its own boxes start at 0x5A as in the bodies' files),
// and one sample of `size` bytes at `offset` in the file.
QByteArray cr3Track(quint32 id, quint32 width, quint32 height, const QByteArray& codecBoxes, quint64 size, quint64 offset) {
    const QByteArray entry = isoBox("CRAW", QByteArray(6, '\0') + big({{1, 2}}) + QByteArray(16, '\0')
                                                + big({{width, 2}, {height, 2}, {0x00480000, 4}, {0x00480000, 4}, {0, 4}, {1, 2}})
                                                + QByteArray(32, '\0') + big({{24, 2}, {0xFFFF, 2}, {0, 4}}) + codecBoxes
                                                + isoBox("free", QByteArray(2, '\0')));
    const QByteArray stbl = isoBox("stbl", isoFullBox("stsd", 0, big({{1, 4}}) + entry) + isoFullBox("stts", 0, big({{1, 4}, {1, 4}, {1, 4}}))
                                               + isoFullBox("stsc", 0, big({{1, 4}, {1, 4}, {1, 4}, {1, 4}}))
                                               + isoFullBox("stsz", 0, big({{0, 4}, {1, 4}, {size, 4}}))
                                               + isoFullBox("co64", 0, big({{1, 4}, {offset, 8}})));
    const QByteArray minf = isoBox("minf", isoFullBox("vmhd", 1, QByteArray(8, '\0'))
                                               + isoBox("dinf", isoFullBox("dref", 0, big({{1, 4}}) + isoFullBox("url ", 1, {}))) + stbl);
    const QByteArray mdia = isoBox("mdia", isoFullBox("mdhd", 0, QByteArray(20, '\0'))
                                               + isoFullBox("hdlr", 0, QByteArray(4, '\0') + "vide" + QByteArray(13, '\0')) + minf);
    return isoBox("trak", isoFullBox("tkhd", 7, QByteArray(8, '\0') + big({{id, 4}}) + QByteArray(68, '\0')) + mdia);
}

// CR3, as Canon's mirrorless bodies write it: an ISO media file of brand "crx ". The movie box
// starts with Canon's box (the compressor version, IFD0 and the EXIF IFD as TIFF blocks, and a
// small JPEG thumbnail), then one track for the full JPEG and one for the sensor data, whose
// codec box CMP1 gives the sensor size; the preview box carries the JPEG preview (PRVW) and the
// media data holds the JPEG, then the sensor data, which fills the rest of `size`.
Front cr3Front(const Pictures& pictures, quint64 size, const QString& model, const QByteArray& date) {
    static const QByteArray canonBox = QByteArray::fromHex("85c0b687820f11e08111f4ce462b6a48");
    static const QByteArray previewBox = QByteArray::fromHex("eaf42b5e1c984b88b9fbb7dc406e4d16");
    constexpr quint32 sensorWidth = 6000, sensorHeight = 4000;
    const QByteArray& jpeg = pictures.preview;
    const QByteArray& thumbnail = pictures.thumbnail;
    const QSize jpegSize = storedSize(jpeg);
    const QSize thumbnailSize = storedSize(thumbnail);
    const QByteArray ifd0 = tiffBlock([&](TiffFront& t, int ifd) {
        t.text(ifd, 0x010F, "Canon");
        t.text(ifd, 0x0110, model.toLatin1());
        t.shorts(ifd, 0x0112, {1});
        t.text(ifd, 0x0132, date);
    });
    const QByteArray exif = tiffBlock([&](TiffFront& t, int ifd) { addExifIfd(t, ifd, date); });
    const QByteArray canon = isoBox("uuid", canonBox + isoBox("CNCV", "CanonCR3_001/00.10.00/00.00.00") + isoBox("CMT1", ifd0)
                                                + isoBox("CMT2", exif)
                                                + isoFullBox("THMB", 0, big({{quint64(thumbnailSize.width()), 2}, {quint64(thumbnailSize.height()), 2},
                                                                              {quint64(thumbnail.size()), 4}, {0x00010000, 4}})
                                                                            + thumbnail));
    // The codec header: size of header 0x30, version 0x100, sensor and tile size, 14 bits,
    // four planes in an RGGB layout, lossless, one tile, and the media header's size.
    const QByteArray cmp1 = isoBox("CMP1", big({{0, 2}, {0x30, 2}, {0x100, 2}, {0, 2}, {sensorWidth, 4}, {sensorHeight, 4}, {sensorWidth, 4},
                                                 {sensorHeight, 4}, {14, 1}, {0x41, 1}, {0, 1}, {0, 1}, {0x10, 4}})
                                                + QByteArray(20, '\0'));
    const QByteArray preview = isoBox("uuid", previewBox + big({{1, 8}})
                                                  + isoFullBox("PRVW", 0, big({{1, 2}, {quint64(jpegSize.width()), 2}, {quint64(jpegSize.height()), 2},
                                                                                {1, 2}, {quint64(jpeg.size()), 4}})
                                                                              + jpeg));
    const QByteArray ftyp = isoBox("ftyp", QByteArray("crx ") + big({{1, 4}}) + "crx isom");
    // The movie box's size does not depend on the offsets it holds: lay it out once to learn
    // where the media data starts.
    auto layout = [&](quint64 mdatAt, quint64 sensor) {
        const QByteArray moov = isoBox("moov", canon + isoFullBox("mvhd", 0, QByteArray(96, '\0'))
                                                   + cr3Track(1, quint32(jpegSize.width()), quint32(jpegSize.height()), isoBox("JPEG", QByteArray(4, '\0')),
                                                              quint64(jpeg.size()), mdatAt + 8)
                                                   + cr3Track(2, sensorWidth, sensorHeight, cmp1, sensor, mdatAt + 8 + quint64(jpeg.size())));
        return ftyp + moov + preview;
    };
    const quint64 mdatAt = quint64(layout(0, 0).size());
    const quint64 fixed = mdatAt + 8 + quint64(jpeg.size());
    const quint64 sensor = std::max<quint64>(size > fixed ? size - fixed : 0, 4096);
    QByteArray front = layout(mdatAt, sensor);
    putBig(front, 8 + quint64(jpeg.size()) + sensor, 4);
    return {front.append("mdat", 4).append(jpeg), sensor, QSize(int(sensorWidth), int(sensorHeight))};
}

} // namespace

Front front(const QString& extension, const QString& model, const QByteArray& date, const Pictures& pictures, quint64 size) {
    const QString kind = extension.toUpper();
    if (kind != QLatin1String("NEF") && kind != QLatin1String("ARW")) return cr3Front(pictures, size, model, date);
    auto tiff = [&](quint32 rows) {
        return kind == QLatin1String("NEF") ? nefFront(pictures, model, date, rows) : arwFront(pictures, model, date, rows);
    };
    // The front part's size does not depend on the row count: measure it, then fill the rest
    // with sensor rows; what is left after whole rows trails the sensor data.
    const quint32 rows = sensorRows(size, quint64(tiff(kSensorMinRows).size()));
    return {tiff(rows), quint64(rows) * kSensorWidth * 2, QSize(int(kSensorWidth), int(rows))};
}

} // namespace KivoCameraSim::RawLayouts
