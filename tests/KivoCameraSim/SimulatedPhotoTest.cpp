// The simulator's photos are images: JPEGs and HEIF files that decode at the byte size asked
// for, with the body's date (and a JPEG's orientation) in their EXIF block, named and numbered
// as each make names them.

#include "SimulatedHost.h"

#include "KivoCore/ImageHelpers.h"
#include "KivoPTPKit/Sony/Protocol/SonyClock.h"
#include "PTPWire/PTPDecoder.h"
#include "PTPWire/PTPEncoder.h"
#include "PTPWire/PTPObjectInfo.h"
#include "tools/ptp-camera-sim/SimulatedBodies.h"
#include "tools/ptp-camera-sim/SimulatorSettings.h"
#include "tools/ptp-camera-sim/VirtualCamera.h"

#include <QBuffer>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

using KivoCameraSim::ObjectContent;

namespace {

struct Segment {
    quint8 marker = 0;
    int length = 0;   // the length field (without the marker)
};

// The marker segments up to the start of scan, and whether the file ends with the end marker.
std::optional<QList<Segment>> segmentsOf(const QByteArray& jpeg) {
    if (!jpeg.startsWith("\xFF\xD8") || !jpeg.endsWith("\xFF\xD9")) return std::nullopt;
    QList<Segment> segments;
    qsizetype at = 2;
    while (at + 4 <= jpeg.size()) {
        if (quint8(jpeg.at(at)) != 0xFF) return std::nullopt;
        const Segment s{quint8(jpeg.at(at + 1)), quint8(jpeg.at(at + 2)) << 8 | quint8(jpeg.at(at + 3))};
        segments.append(s);
        if (s.marker == 0xDA) return segments;
        at += 2 + s.length;
    }
    return std::nullopt;
}

// Whatever picture size a test's bodies were made with, the next test starts from the default.
struct PictureSizeScope {
    ~PictureSizeScope() { ObjectContent::setPictureSize({}); }
};

int commentBytes(const QList<Segment>& segments) {
    int sum = 0;
    for (const Segment& s : segments)
        if (s.marker == 0xFE) sum += 2 + s.length;
    return sum;
}

} // namespace

TEST(SimulatedPhotos, JpegsDecodeAtTheirSizeWithTheBodysDateAndOrientation) {
    const QDateTime march(QDate(2026, 3, 14), QTime(15, 9, 26), Qt::UTC);
    const struct {
        quint64 size;
        quint16 orientation;
        QImageIOHandler::Transformations transformation;
    } cases[] = {
        {4096, 1, QImageIOHandler::TransformationNone},
        {120'000, 3, QImageIOHandler::TransformationRotate180},
        {1'200'000, 6, QImageIOHandler::TransformationRotate90},
        {6'000'001, 8, QImageIOHandler::TransformationRotate270},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const QByteArray bytes = ObjectContent::jpeg(c.size, 11, march, c.orientation)->readAll();
        EXPECT_EQ(quint64(bytes.size()), c.size);
        const auto segments = segmentsOf(bytes);
        ASSERT_TRUE(segments);
        EXPECT_EQ(segments->first().marker, 0xE1);   // EXIF leads
        QBuffer buffer;
        buffer.setData(bytes);
        QImageReader reader(&buffer, "jpeg");
        EXPECT_EQ(reader.transformation(), c.transformation);
        const QImage image = reader.read();
        EXPECT_FALSE(image.isNull()) << reader.errorString().toStdString();
        const auto date = KivoPTPKit::SonyClock::exifCaptureDate(bytes, QTimeZone::utc());
        ASSERT_TRUE(date);
        EXPECT_EQ(date->date, march);
    }
}

// Comment segments fill the gap exactly, whatever is left over after whole segments: a
// remainder too short for a segment header goes into the EXIF block instead.
TEST(SimulatedPhotos, PaddingFillsEveryRemainderWithWellFormedSegments) {
    const quint64 probeSize = 2'000'000;
    const auto probe = segmentsOf(ObjectContent::jpeg(probeSize, 1)->readAll());
    ASSERT_TRUE(probe);
    const int exifExtra = probe->first().length - 84;
    ASSERT_GE(exifExtra, 0);
    const quint64 fixed = probeSize - quint64(commentBytes(*probe)) - quint64(exifExtra);
    for (quint64 remainder : {0, 1, 2, 3, 4, 5, 65536}) {
        const quint64 size = fixed + 20 * 65537 + remainder;
        SCOPED_TRACE(size);
        const QByteArray bytes = ObjectContent::jpeg(size, quint32(remainder))->readAll();
        EXPECT_EQ(quint64(bytes.size()), size);
        const auto segments = segmentsOf(bytes);
        ASSERT_TRUE(segments);
        EXPECT_EQ(quint64(commentBytes(*segments)) + quint64(segments->first().length - 84), size - fixed);
        EXPECT_FALSE(QImage::fromData(bytes, "jpeg").isNull());
    }
}

// A HEIF photo is a real one (libheif decodes it, Exiv2 finds its date) whatever its size: a
// trailing box takes up what the picture leaves, and each shot carries its own date although
// the picture is encoded once.
TEST(SimulatedPhotos, HeifsDecodeAtTheirSizeWithTheBodysDate) {
    const struct {
        quint64 size;
        QSize picture;
    } cases[] = {{100, QSize(240, 160)}, {120'000, QSize(240, 160)}, {2'000'003, QSize(960, 640)}, {9'000'000, QSize(960, 640)}};
    int shot = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const QDateTime taken = QDateTime(QDate(2026, 3, 14), QTime(15, 9, 26), Qt::UTC).addSecs(3600 * ++shot);
        const QByteArray bytes = ObjectContent::heif(c.size, 5, taken)->readAll();
        if (c.size > 100) {
            EXPECT_EQ(quint64(bytes.size()), c.size);
        } else {
            EXPECT_GT(quint64(bytes.size()), c.size); // no smaller than its picture
        }
        const auto image = KivoCore::ImageHelpers::thumbnailImage(bytes, std::nullopt);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), c.picture);
        const auto date = KivoPTPKit::SonyClock::exifCaptureDate(bytes, QTimeZone::utc());
        ASSERT_TRUE(date);
        EXPECT_EQ(date->date, taken);
    }
}

// A RAW file is laid out as its maker's bodies write it, so the RAW preview path (LibRaw's
// embedded-preview extraction, as the engines decode a saved RAW) finds the JPEG preview, the
// size reader finds its size, and the sensor data makes up the size asked for.
TEST(SimulatedPhotos, RawFilesCarryThePreviewTheRawPathExtracts) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char* extension;
        const char* model;
        quint64 size;
        QSize preview;
    } cases[] = {
        {"CR3", "Canon EOS R6", 500'000, QSize(1200, 800)},
        {"CR3", "Canon EOS R6", 30'000'001, QSize(1200, 800)},
        {"NEF", "Z 8", 500'000, QSize(1200, 800)},
        {"NEF", "Z 8", 25'000'003, QSize(1200, 800)},
        {"ARW", "ILCE-7SM3", 30'000, QSize(120, 80)},
        {"ARW", "ILCE-7SM3", 24'000'001, QSize(1200, 800)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(c.size));
        const QString extension = QString::fromLatin1(c.extension);
        const auto content = ObjectContent::raw(c.size, 3, {extension, QString::fromLatin1(c.model), {}});
        if (c.size > 100'000) {
            EXPECT_EQ(content->size(), c.size);
        } else {
            EXPECT_GT(content->size(), c.size); // no smaller than its preview and a few sensor rows
        }
        const QString path = dir.filePath(QStringLiteral("shot.") + extension);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content->readAll());
        file.close();
        EXPECT_TRUE(KivoCore::ImageHelpers::isRawImage(path));
        const auto preview = KivoCore::ImageHelpers::thumbnailImage(path, 2048);
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->size(), c.preview);
        // The same preview's size, from the headers alone.
        EXPECT_EQ(KivoCore::ImageHelpers::imagePixelSize(path).value_or(QSize()), c.preview);
    }
}

TEST(SimulatedBodies, CardFilesAreNamedByMakeAndNewShotsNumberedAfterThem) {
    const struct {
        const char* make;
        QStringList cardFiles;
        QString nextShot;
    } cases[] = {
        {"canon", {"IMG_0001.CR3", "IMG_0001.JPG", "IMG_0002.CR3", "IMG_0002.JPG"}, "IMG_0003.JPG"},
        {"nikon", {"DSC_0001.JPG", "DSC_0001.NEF", "DSC_0002.JPG", "DSC_0002.NEF"}, "DSC_0003.JPG"},
        {"sony", {"DSC00001.ARW", "DSC00001.JPG", "DSC00002.ARW", "DSC00002.JPG"}, "DSC00003.JPG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.make);
        KivoCameraSim::SimulatorSettings settings;
        settings.make = QString::fromLatin1(c.make);
        settings.objects = 2;
        settings.jpegSize = 300'000;
        settings.rawSize = 500'000;
        const auto camera = KivoCameraSim::makeSimulatedBody(settings);
        ASSERT_TRUE(camera);
        QStringList files;
        for (quint32 handle : camera->objectHandles())
            if (const auto o = camera->object(handle); o && !o->isFolder()) {
                files.append(o->filename);
                if (o->filename.endsWith(QLatin1String(".JPG"))) {
                    EXPECT_EQ(o->size(), settings.jpegSize);
                    EXPECT_FALSE(QImage::fromData(o->content->readAll(), "jpeg").isNull()) << o->filename.toStdString();
                    EXPECT_FALSE(QImage::fromData(o->thumbnail, "jpeg").isNull()) << o->filename.toStdString();
                }
            }
        files.sort();
        EXPECT_EQ(files, c.cardFiles);
        EXPECT_EQ(camera->shotFileName(camera->takeImageNumber(), QStringLiteral("JPG")), c.nextShot);
        EXPECT_EQ(camera->shotJpegSize(1), settings.jpegSize);
        EXPECT_EQ(camera->shotRawSize(1), settings.rawSize);
    }
}

// GetObjectInfo gives a photo's own pixel size, the one its bytes decode to, on every make: the
// small picture a card file has by default, or the make's full size when the simulator is told
// to make pictures at a body's size.
TEST(SimulatedBodies, ObjectInfoGivesThePicturesOwnPixelSize) {
    const PictureSizeScope scope;
    const struct {
        const char* make;
        bool bodySize;
        QSize pixels;
    } cases[] = {
        {"canon", false, {480, 320}}, {"nikon", false, {480, 320}},   {"sony", false, {480, 320}},
        {"canon", true, {6000, 4000}}, {"nikon", true, {8256, 5504}}, {"sony", true, {7008, 4672}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.make) + (c.bodySize ? " body size" : " default"));
        KivoCameraSim::SimulatorSettings settings;
        settings.make = QString::fromLatin1(c.make);
        settings.objects = 1;
        settings.jpegSize = 300'000;
        settings.pictureSize = c.bodySize ? KivoCameraSim::bodyPictureSize(settings.make) : QSize();
        const auto camera = KivoCameraSim::makeSimulatedBody(settings);
        ASSERT_TRUE(camera);
        int photos = 0;
        for (quint32 handle : camera->objectHandles()) {
            const auto object = camera->object(handle);
            if (!object || object->isFolder()) continue;
            ++photos;
            QByteArray bytes = object->content->readAll();
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            EXPECT_EQ(QImageReader(&buffer, "jpeg").size(), c.pixels) << "the picture itself";
            // Every make answers GetObjectInfo (and Canon its 0x9103) with this dataset.
            const auto info = KivoPTPKit::PTPObjectInfo::parse(camera->objectInfoReply(handle).data.value_or(QByteArray()));
            ASSERT_TRUE(info);
            EXPECT_EQ(QSize(int(info->imagePixWidth), int(info->imagePixHeight)), c.pixels) << object->filename.toStdString();
        }
        EXPECT_EQ(photos, 1);
    }
}

// GetThumb serves what a body keeps of a photo: a small JPEG of the photo's own picture, its
// longer side at most 160 pixels and in the picture's shape, a few kilobytes even when the
// photos are full-size pictures; and ObjectInfo (Canon's 0x9103 too) describes exactly that
// thumbnail: its format, byte count and pixel size. That holds for the files the card held from
// the start and for a shot the Canon body stores on its card, whether it keeps the shot for
// the card alone or for the card and the host; a shot the Canon body holds in its memory for
// the host has none, and ObjectInfo says so. The Sony body shows its card only in
// contents-transfer mode, so it is asked there, as its card census asks it.
TEST(SimulatedBodies, GetThumbServesASmallPictureOfThePhotoAsObjectInfoDescribesIt) {
    const PictureSizeScope scope;
    struct Step {
        quint16 opcode;
        std::vector<quint32> parameters;
        std::optional<QByteArray> data = std::nullopt;
    };
    // A Canon property write (0x9110): the record's length, the property, its value's words.
    auto canonWrite = [](quint32 property, std::initializer_list<quint32> words) {
        KivoPTPKit::PTPEncoder e;
        e.writeUInt32(quint32(8 + 4 * words.size()));
        e.writeUInt32(property);
        for (quint32 word : words) e.writeUInt32(word);
        return Step{0x9110, {}, e.takeData()};
    };
    // A RAW + JPEG shot to capture destination `destination` (1: the card, 5: card 1 and the
    // host, 4: the host alone), with the host's free space announced (0x911A) and the shutter pressed fully.
    auto canonShot = [&](quint32 destination) {
        return std::vector<Step>{{0x9114, {1}},
                                 canonWrite(0xD120, {2, 16, 6, 0, 4, 16, 1, 0, 3}),
                                 canonWrite(0xD11C, {destination}),
                                 {0x911A, {0x100000, 0x1000, 0x1000}},
                                 {0x9128, {3}},
                                 {0x9129, {3}}};
    };
    const struct {
        const char* name;
        const char* make;
        std::vector<quint16> objectInfoOps;
        std::vector<Step> before; // after OpenSession
        int filesAdded;           // by the steps
    } rows[] = {
        {"canon", "canon", {0x1008, 0x9103}, {}, 0},
        {"canon, a shot to the card", "canon", {0x1008, 0x9103}, canonShot(1), 2},
        {"canon, a shot to the card and the host", "canon", {0x1008, 0x9103}, canonShot(5), 2},
        {"canon, a shot kept for the host", "canon", {0x1008, 0x9103}, canonShot(4), 2},
        {"nikon", "nikon", {0x1008}, {}, 0},
        {"sony", "sony", {0x1008}, {{0x1003, {}}, {0x9210, {1, 1}}, {0x9212, {1, 0}}}, 0},
    };
    // Default (small padded pictures), the make's own size, a size given, a portrait picture.
    const char* pictureSizes[] = {nullptr, "body", "6000x4000", "1000x1500"};
    for (const auto& m : rows) {
        for (const char* pictureSize : pictureSizes) {
            SCOPED_TRACE(std::string(m.name) + " " + (pictureSize ? pictureSize : "default"));
            KivoCameraSim::SimulatorSettings settings;
            settings.make = QString::fromLatin1(m.make);
            settings.objects = 1;
            settings.jpegSize = 300'000;
            settings.rawSize = 500'000;
            if (pictureSize) {
                const auto size = KivoCameraSim::parsePictureSize(QString::fromLatin1(pictureSize), settings.make);
                ASSERT_TRUE(size);
                settings.pictureSize = *size;
            }
            const auto camera = KivoCameraSim::makeSimulatedBody(settings);
            ASSERT_TRUE(camera);
            KivoTest::SimulatedHost host(*camera);
            auto run = [&](quint16 opcode, std::vector<quint32> parameters, std::optional<QByteArray> data = std::nullopt) {
                return host.run(opcode, std::move(parameters), std::move(data)).value_or(KivoCameraSim::OperationReply::error(0)); // 0: silent
            };
            ASSERT_EQ(run(0x1002, {1}).code, 0x2001); // OpenSession
            for (const Step& step : m.before) ASSERT_EQ(run(step.opcode, step.parameters, step.data).code, 0x2001) << step.opcode;
            int files = 0;
            for (quint32 handle : camera->objectHandles()) {
                const auto object = camera->object(handle);
                if (!object || object->isFolder()) continue;
                ++files;
                SCOPED_TRACE(object->filename.toStdString());
                const auto thumb = run(0x100A, {handle}); // GetThumb
                // A shot held in the body's memory for the host (storage 0) has no thumbnail.
                const bool inMemory = object->storageID == 0;
                ASSERT_EQ(thumb.code, inMemory ? 0x2010 : 0x2001); // NoThumbnailPresent, OK
                const QByteArray served = thumb.data.value_or(QByteArray());
                const QImage image = QImage::fromData(served, "jpeg");
                if (!inMemory) {
                    ASSERT_FALSE(image.isNull()) << "a JPEG";
                    EXPECT_LT(served.size(), 32 * 1024) << "a few kilobytes";
                    EXPECT_LE(std::max(image.width(), image.height()), 160);
                }
                // A JPEG file's thumbnail has its picture's shape (a RAW file's, its preview's).
                if (!inMemory && object->format == KivoCameraSim::Code::formatJpeg) {
                    const QSize picture = object->content->pixelSize();
                    EXPECT_NEAR(double(image.width()) / image.height(), double(picture.width()) / picture.height(), 0.02);
                }
                for (quint16 op : m.objectInfoOps) {
                    SCOPED_TRACE(op);
                    const auto reply = run(op, {handle});
                    ASSERT_EQ(reply.code, 0x2001);
                    KivoPTPKit::PTPDecoder info(reply.data.value_or(QByteArray()));
                    info.skip(4 + 2 + 2 + 4); // storage, format, protection, size
                    EXPECT_EQ(info.readUInt16(), inMemory ? 0 : KivoCameraSim::Code::formatJpeg) << "thumbnail format";
                    EXPECT_EQ(info.readUInt32(), quint32(served.size())) << "thumbnail byte count";
                    const auto width = info.readUInt32(), height = info.readUInt32();
                    ASSERT_TRUE(width && height);
                    EXPECT_EQ(QSize(int(*width), int(*height)), image.size()) << "thumbnail pixel size";
                }
            }
            EXPECT_EQ(files, 2 + m.filesAdded) << "a JPEG and a RAW file, and the shot's";
        }
    }
}
