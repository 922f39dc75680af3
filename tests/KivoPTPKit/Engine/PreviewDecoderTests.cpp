// The preview of a saved photo: bounded on its longer side, with the photo's orientation, and
// decoded by the reader at the bounded size, never whole.

#include "KivoPTPKit/Engine/PreviewDecoder.h"
#include "PreviewGate.h"
#include "TestSupport/HeifFixture.h"
#include "TestSupport/TestSupport.h"
#include "tools/ptp-camera-sim/ObjectContent.h"

#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using KivoPTPKit::PreviewDecoder;

namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
    return path;
}

// The mean blue of the preview's top-left corner: the simulator's band picture is about 90
// blue at its stored top-left and bottom-left corners and about 200 at the other two.
int cornerBlue(const QImage& image)
{
    int sum = 0;
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x) sum += qBlue(image.pixel(x, y));
    return sum / 64;
}

struct PictureSizeScope {
    explicit PictureSizeScope(QSize size) { KivoCameraSim::ObjectContent::setPictureSize(size); }
    ~PictureSizeScope() { KivoCameraSim::ObjectContent::setPictureSize({}); }
};

struct AllocationLimitScope {
    explicit AllocationLimitScope(int mb) : before(QImageReader::allocationLimit()) { QImageReader::setAllocationLimit(mb); }
    ~AllocationLimitScope() { QImageReader::setAllocationLimit(before); }
    int before;
};

} // namespace

// A 24 MP and a 45 MP body's JPEG: the preview is 1024 on its longer side, turned as the EXIF
// orientation says. The reader may not allocate 40 MB, less than either picture decoded whole
// (96 and 182 MB): a preview at all shows the decode was scaled down by the reader.
TEST(PreviewDecoder, BodySizeJpegsComeBackAtTheBoundTurnedAndWereNeverDecodedWhole)
{
    struct Case {
        QSize stored;
        quint16 orientation;
        QSize preview;
        bool blueCorner; // the preview's top-left corner is a stored right-hand one
    };
    const Case cases[] = {
        {{6000, 4000}, 1, {1024, 683}, false},
        {{6000, 4000}, 6, {683, 1024}, false}, // turned a quarter clockwise: stored bottom-left on top
        {{8256, 5504}, 8, {683, 1024}, true},  // a quarter anticlockwise: stored top-right on top
        {{8256, 5504}, 3, {1024, 683}, true},  // upside down
    };
    QTemporaryDir dir;
    const AllocationLimitScope limit(40);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored.width() << "x" << c.stored.height() << " orientation " << c.orientation);
        const PictureSizeScope body(c.stored);
        const QByteArray jpeg = KivoCameraSim::ObjectContent::jpeg(0, 1, {}, c.orientation)->readAll();
        // All picture: about 3 bits a pixel, as a camera's JPEG of that size.
        EXPECT_GT(jpeg.size(), c.stored.width() * c.stored.height() / 4);
        const QString path = writeFile(dir, QStringLiteral("IMG_%1.jpg").arg(c.orientation), jpeg);
        ASSERT_FALSE(path.isEmpty());
        EXPECT_TRUE(QImageReader(path).read().isNull()) << "the whole picture fits the reader's limit";

        const std::optional<QImage> preview = PreviewDecoder::decodeNow(path);
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->size(), c.preview);
        EXPECT_EQ(cornerBlue(*preview) > 145, c.blueCorner) << cornerBlue(*preview);
    }
}

// A HEIF comes back at the bound too (libheif has no scaled decoding: it is averaged down from
// the image's own planes), its rotation applied.
TEST(PreviewDecoder, HeifComesBackAtTheBoundTurned)
{
    KivoTest::HeifPhoto photo;
    photo.width = 4096;
    photo.height = 2048;
    photo.orientation = 6; // stored left half (red) on top once turned
    const QByteArray heif = KivoTest::heifPhoto(photo);
    if (heif.isEmpty()) GTEST_SKIP() << "libheif cannot encode here";
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("DSC00001.HIF"), heif);
    ASSERT_FALSE(path.isEmpty());

    const std::optional<QImage> preview = PreviewDecoder::decodeNow(path);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->size(), QSize(512, 1024));
    const QColor top = preview->pixelColor(256, 50), bottom = preview->pixelColor(256, 974);
    EXPECT_GT(top.red(), 200);
    EXPECT_LT(top.blue(), 60);
    EXPECT_GT(bottom.blue(), 200);
    EXPECT_LT(bottom.red(), 60);
}

// Answers come back on the owner's thread, a photo that does not decode answered with none;
// of the decodes waiting behind a running one only the newest runs (the others are never
// answered), and none is answered once the owner is gone.
TEST(PreviewDecoder, AnswersTheNewestOfThoseWaitingAndNotAfterItsOwnerIsGone)
{
    QTemporaryDir dir;
    const QString small = writeFile(dir, QStringLiteral("a.jpg"), KivoCameraSim::ObjectContent::jpeg(50'000, 1)->readAll());
    const QString broken = writeFile(dir, QStringLiteral("b.jpg"), QByteArray("not a picture"));
    QStringList answers;
    auto decoder = std::make_unique<PreviewDecoder>();
    auto answer = [&](const QString& name) {
        return [&answers, name](std::optional<QImage> image) { answers << name + (image ? QStringLiteral(" image") : QStringLiteral(" none")); };
    };
    {
        KivoTest::PreviewGate gate;
        decoder->decode(small, answer(QStringLiteral("first")));
        ASSERT_TRUE(KivoTest::waitUntil([&] { return gate.entered() == 1; }, 10000));
        decoder->decode(small, answer(QStringLiteral("second")));
        decoder->decode(broken, answer(QStringLiteral("third")));
        EXPECT_EQ(decoder->pending(), 3);
        gate.open();
        ASSERT_TRUE(KivoTest::waitUntil([&] { return decoder->pending() == 0; }, 10000));
        EXPECT_EQ(gate.entered(), 2);
    }
    EXPECT_EQ(answers, (QStringList{QStringLiteral("first image"), QStringLiteral("third none")}));

    bool answered = false;
    decoder->decode(small, [&](std::optional<QImage>) { answered = true; });
    decoder.reset();
    // A later decode on another owner comes after the dropped one: once it is answered, the
    // dropped one's answer would have been delivered too.
    PreviewDecoder other;
    bool otherAnswered = false;
    other.decode(small, [&](std::optional<QImage>) { otherAnswered = true; });
    ASSERT_TRUE(KivoTest::waitUntil([&] { return otherAnswered; }, 10000));
    EXPECT_FALSE(answered);
}
