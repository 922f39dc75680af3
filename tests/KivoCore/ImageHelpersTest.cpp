#include "KivoCore/ImageHelpers.h"
#include "TestSupport/HeifFixture.h"
#include "TestSupport/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>

using namespace KivoCore::ImageHelpers;

namespace {

QByteArray encodeJpeg(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QImageWriter(&buf, "jpeg").write(img);
    return out;
}

// Inserts an EXIF APP1 segment holding only the orientation tag right after the SOI marker.
QByteArray withOrientation(QByteArray jpeg, quint16 orientation) {
    QByteArray tiff;
    auto u16 = [&](quint16 v) { char b[2]; qToLittleEndian(v, b); tiff.append(b, 2); };
    auto u32 = [&](quint32 v) { char b[4]; qToLittleEndian(v, b); tiff.append(b, 4); };
    tiff.append("II", 2); u16(42); u32(8);       // header, first IFD at 8
    u16(1);                                       // one entry
    u16(0x0112); u16(3); u32(1); u16(orientation); u16(0);
    u32(0);                                       // no next IFD
    QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray seg("\xFF\xE1", 2);
    char len[2]; qToBigEndian(quint16(app1.size() + 2), len);
    seg.append(len, 2);
    seg.append(app1);
    jpeg.insert(2, seg);
    return jpeg;
}

QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = QDir(KivoTest::tempHome()).filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    return path;
}

} // namespace

TEST(ImageHelpers, BytesThatAreNoImageGiveNothing) {
    const QByteArray junk("this is not an image at all, just text bytes", 45);
    EXPECT_FALSE(thumbnailImage(junk, 100).has_value());
    EXPECT_FALSE(imageFromData(junk).has_value());
    EXPECT_FALSE(isRawImageData(junk));
    EXPECT_FALSE(imageFromData(QByteArray()).has_value());
    EXPECT_FALSE(imageContentType(QByteArray()).has_value());
}

TEST(ImageHelpers, OrientationIsAppliedToDecodedBytes) {
    const QByteArray plain = encodeJpeg(40, 20);
    struct Case { quint16 orientation; QSize expected; };
    for (const Case& c : {Case{1, {40, 20}}, Case{3, {40, 20}}, Case{6, {20, 40}}, Case{8, {20, 40}}}) {
        const auto image = imageFromData(withOrientation(plain, c.orientation));
        ASSERT_TRUE(image.has_value()) << c.orientation;
        EXPECT_EQ(image->size(), c.expected) << "orientation " << c.orientation;
    }
    EXPECT_EQ(imageFromData(plain)->size(), QSize(40, 20));
    EXPECT_EQ(imageContentType(plain).value_or(QString()), QStringLiteral("image/jpeg"));
}

TEST(ImageHelpers, ThumbnailIsBoundedOrientedAndNeverEnlarged) {
    const QByteArray rotated = withOrientation(encodeJpeg(400, 300), 6);
    EXPECT_EQ(thumbnailImage(rotated, 100)->size(), QSize(75, 100));
    EXPECT_EQ(thumbnailImage(rotated, std::nullopt)->size(), QSize(300, 400));
    EXPECT_EQ(thumbnailImage(rotated, 2048)->size(), QSize(300, 400));

    const QString path = writeFile("thumb.jpg", rotated);
    EXPECT_EQ(thumbnailImage(path, 100)->size(), QSize(75, 100));
    EXPECT_EQ(imagePixelSize(path).value_or(QSize()), QSize(400, 300)); // as stored
    EXPECT_EQ(fullImage(path)->size(), QSize(400, 300));
}

TEST(ImageHelpers, FileKinds) {
    const QString raw = writeFile("IMG_0001.CR2", QByteArray(64, '\0'));
    EXPECT_TRUE(isRawImage(raw));
    EXPECT_TRUE(isDecodableImage(raw));
    EXPECT_FALSE(thumbnailImage(raw, 100).has_value()); // no decodable preview inside

    const QString jpg = writeFile("plain.jpg", encodeJpeg(8, 8));
    EXPECT_FALSE(isRawImage(jpg));
    EXPECT_TRUE(isDecodableImage(jpg));

    const QString unknown = writeFile("mystery.qqzz", QByteArray("plain words, nothing more\n"));
    EXPECT_FALSE(isDecodableImage(unknown));
}

TEST(ImageHelpers, Geometry) {
    EXPECT_EQ(aspectFill({100, 50}, {200, 200}), QRectF(-100, 0, 400, 200));
    QImage big(4000, 3000, QImage::Format_RGB32);
    big.fill(Qt::blue);
    EXPECT_EQ(resizedForThumbnail(big, 200).size(), QSize(200, 150));
    QImage small(100, 50, QImage::Format_RGB32);
    small.fill(Qt::blue);
    EXPECT_EQ(resizedForThumbnail(small, 200).size(), QSize(200, 100));
    EXPECT_EQ(scale(small), 1.0);
}

TEST(ImageHelpers, EncodeAndLoadFromPath) {
    QImage img(10, 6, QImage::Format_RGB32);
    img.fill(Qt::green);
    const auto png = pngData(img);
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(imageFromData(*png)->size(), QSize(10, 6));
    const auto jpg = jpegData(img, 0.8);
    ASSERT_TRUE(jpg.has_value());
    EXPECT_FALSE(jpegData(QImage(), 0.8).has_value());

    const QString path = writeFile("loaded.png", *png);
    EXPECT_TRUE(imageFromFile(QStringLiteral("  \t") + path + QStringLiteral(" ")).has_value());
    EXPECT_FALSE(imageFromFile(QStringLiteral("   ")).has_value());
    EXPECT_FALSE(imageFromFile(path + QStringLiteral(".missing")).has_value());
}

namespace {

// Which colour an image shows near its top-left and bottom-right corners.
bool redAt(const QImage& image, int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return c.red() > 180 && c.blue() < 80;
}
bool blueAt(const QImage& image, int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return c.blue() > 180 && c.red() < 80;
}

} // namespace

// A HEIF photo (stored 64 x 32, left half red, right half blue) is decoded with its rotation
// and mirroring applied wherever a JPEG's EXIF orientation is, and as stored where the helpers
// promise the stored pixels.
TEST(ImageHelpers, HeifIsDecodedWithItsOrientation) {
    struct Case { int orientation; QSize shown; bool redTopLeft; bool blueBottomRight; };
    const Case cases[] = {
        {1, {64, 32}, true, true},   // as stored
        {3, {64, 32}, false, false}, // turned half way: blue left, red right
        {6, {32, 64}, true, true},   // a quarter clockwise: red on top
        {8, {32, 64}, false, false}, // a quarter anticlockwise: blue on top
    };
    for (const Case& c : cases) {
        KivoTest::HeifPhoto heifSpecimen;
        heifSpecimen.orientation = c.orientation;
        const QByteArray heif = KivoTest::heifPhoto(heifSpecimen);
        ASSERT_FALSE(heif.isEmpty()) << "libheif could not encode";
        SCOPED_TRACE(c.orientation);
        EXPECT_EQ(imageContentType(heif).value_or(QString()), QStringLiteral("image/heif"));

        const auto whole = imageFromData(heif);
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(whole->size(), c.shown);
        EXPECT_EQ(redAt(*whole, 2, 2), c.redTopLeft);
        EXPECT_EQ(blueAt(*whole, c.shown.width() - 3, c.shown.height() - 3), c.blueBottomRight);
        EXPECT_EQ(thumbnailImage(heif, 16).value_or(QImage()).size(), c.shown / 4); // bounded, orientation kept

        const QString path = writeFile(QStringLiteral("DSC%1.HIF").arg(c.orientation), heif);
        EXPECT_TRUE(isDecodableImage(path));
        const auto thumb = thumbnailImage(path, std::nullopt);
        ASSERT_TRUE(thumb.has_value());
        EXPECT_EQ(thumb->size(), c.shown);
        EXPECT_EQ(redAt(*thumb, 2, 2), c.redTopLeft);
        EXPECT_EQ(imageFromFile(path).value_or(QImage()).size(), c.shown);
        // As stored: no rotation, no mirroring. (The size the file records is checked only for
        // the orientations that keep it: this encoder records the turned size for a quarter turn.)
        if (c.orientation == 1 || c.orientation == 3) {
            EXPECT_EQ(imagePixelSize(path).value_or(QSize()), QSize(64, 32));
        }
        const auto stored = fullImage(path);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->size(), QSize(64, 32));
        EXPECT_TRUE(redAt(*stored, 2, 2));
    }
}

// A bounded HEIF picture is made from the image's own planes: the same colours and orientation
// as the whole RGB decode brought to the bound, and it needs no room for that RGB image (the
// reader's limit is set below it).
TEST(ImageHelpers, ABoundedHeifMatchesItsWholeDecodeWithoutTheWholeRgbImage) {
    KivoTest::HeifPhoto photo;
    photo.width = 1024;
    photo.height = 512;
    photo.left = QColor(200, 120, 40);
    photo.right = QColor(30, 90, 210);
    photo.orientation = 8; // a quarter anticlockwise: the stored right half (blue) on top
    const QByteArray heif = KivoTest::heifPhoto(photo);
    ASSERT_FALSE(heif.isEmpty()) << "libheif could not encode";
    const std::optional<QImage> whole = imageFromData(heif);
    ASSERT_TRUE(whole.has_value());
    ASSERT_EQ(whole->size(), QSize(512, 1024));
    const QImage reference = whole->scaled(128, 256, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    const int before = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1); // the whole RGB image is 2 MB, its 4:2:0 planes 0.75 MB
    const std::optional<QImage> bounded = thumbnailImage(heif, 256);
    const bool wholeRefused = !imageFromData(heif).has_value();
    QImageReader::setAllocationLimit(before);
    EXPECT_TRUE(wholeRefused);
    ASSERT_TRUE(bounded.has_value());
    ASSERT_EQ(bounded->size(), QSize(128, 256));
    qint64 total = 0;
    int worst = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 128; ++x) {
            const QColor a = bounded->pixelColor(x, y), b = reference.pixelColor(x, y);
            const int d = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
            total += d;
            // Away from the edge between the halves, where the two filters may differ.
            if (std::abs(y - 128) > 4) worst = std::max(worst, d);
        }
    EXPECT_LE(worst, 4);
    EXPECT_LE(double(total) / (128 * 256), 1.5);
    EXPECT_TRUE(blueAt(*bounded, 64, 20));
    EXPECT_TRUE(redAt(*bounded, 64, 236));
}

TEST(ImageHelpers, BrokenHeifGivesNothing) {
    KivoTest::HeifPhoto heifSpecimen;
    const QByteArray heif = KivoTest::heifPhoto(heifSpecimen);
    ASSERT_FALSE(heif.isEmpty());
    for (const QByteArray& broken : {heif.left(40), heif.left(heif.size() / 2)}) {
        EXPECT_FALSE(imageFromData(broken).has_value()) << broken.size();
        EXPECT_FALSE(thumbnailImage(broken, 100).has_value()) << broken.size();
        const QString path = writeFile(QStringLiteral("broken.hif"), broken);
        EXPECT_FALSE(thumbnailImage(path, 100).has_value()) << broken.size();
        EXPECT_FALSE(fullImage(path).has_value()) << broken.size();
    }
}
