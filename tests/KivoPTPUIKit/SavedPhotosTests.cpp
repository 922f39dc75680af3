// The Canon bench's saved-photo sheets: the photo record and EXIF date rules, the list with its
// detail sheet, the pager, the pulsing dot in virtual time, and screenshots.

#include "KivoPTPUIKit/CapturedPhotosPagerSheet.h"
#include "KivoPTPUIKit/PulsingDot.h"
#include "KivoPTPUIKit/SavedPhotoInfo.h"
#include "KivoPTPUIKit/SavedPhotoLoader.h"
#include "KivoPTPUIKit/SavedPhotosListView.h"
#include "KivoUIKit/InspectorSheet.h"
#include "KivoUIKit/KitEnvironment.h"
#include "KivoUIKit/PhotoDetailView.h"
#include "KivoUIKit/PhotoGrid.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/TestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace KivoPTPUIKit;
using KivoCore::UnifiedPhotoInfo;
using Form = SavedPhotoInfo::Form;

namespace {

// Builds real photo files and drives the saved-photo sheets over them. The helpers form a chain: a
// picture is drawn, encoded as JPEG with an optional EXIF block, and written to a temporary folder
// whose URLs go to the list or the pager. The record and date rules are tested directly, without a
// sheet. The sheets load their pictures in the background, so a test waits until no load is
// pending before it checks pixels or dimensions, and checks placeholders before that wait. The
// pulsing dot runs on a virtual clock instead.
QImage picture(int w, int h, QColor tint)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(tint);
    QPainter painter(&image);
    painter.setBrush(tint.lighter(170));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(w * 0.65, h * 0.35), h * 0.18, h * 0.18);
    return image;
}

// A real JPEG whose EXIF block holds the given ASCII tags of the Exif IFD (tag, text).
QByteArray jpegWithExif(const QImage& image, const QList<std::pair<quint16, QByteArray>>& exifTags)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(image);
    // Without tags the JPEG stays as the writer made it, with no EXIF block inserted.
    if (exifTags.isEmpty()) return jpeg;

    // Both writers put the low byte first, as the "II" header announces: 0x8769 becomes the bytes
    // 69 87.
    auto u16 = [](QByteArray& b, quint16 v) { b.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto u32 = [&](QByteArray& b, quint32 v) { u16(b, quint16(v & 0xFFFF)); u16(b, quint16(v >> 16)); };
    // The TIFF header: "II" for little-endian, the fixed number 42, and the offset of the first
    // directory. Offsets in this block count from the first "I", not from the start of the file.
    QByteArray tiff("II");
    u16(tiff, 42);
    u32(tiff, 8);
    // The directory starts at 8 and takes 2 bytes for its count, 12 for one entry and 4 for the
    // next-directory offset, which is how the Exif IFD comes to lie at 26.
    u16(tiff, 1);  // IFD0: only the pointer to the Exif IFD at 26
    u16(tiff, 0x8769);
    // Type 4 is a 32-bit number; one of them follows, with 26 as its value.
    u16(tiff, 4);
    u32(tiff, 1);
    u32(tiff, 26);
    // A next-directory offset of zero ends the chain.
    u32(tiff, 0);
    const auto entries = quint16(exifTags.size());
    // Long values start right after the Exif directory: its 2-byte count, 12 bytes per entry and
    // the 4-byte end. With two tags that is 26 + 2 + 24 + 4 = 56.
    quint32 dataAt = 26 + 2 + 12 * entries + 4;
    QByteArray values;
    u16(tiff, entries);
    for (const auto& [tag, text] : exifTags) {
        // EXIF text counts its closing zero byte, so "25" takes 3 bytes and a date of 19
        // characters takes 20.
        const QByteArray value = text + QByteArray(1, '\0');
        u16(tiff, tag);
        // Type 2 is ASCII text.
        u16(tiff, 2);
        u32(tiff, quint32(value.size()));
        if (value.size() <= 4) {
            tiff += value.leftJustified(4, '\0');  // short values sit in the offset field itself
            continue;
        }
        // The offset is the start of the value area plus what has been collected so far, so it
        // must be written before this value is added.
        u32(tiff, dataAt + quint32(values.size()));
        values += value;
    }
    // This end marker fills the last 4 bytes before dataAt. The values have to follow directly, or
    // the offsets written above would point to the wrong place.
    u32(tiff, 0);
    tiff += values;
    // The length is given because the literal contains zero bytes; without it the array would end
    // after "Exif".
    const QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment = QByteArray::fromHex("ffe1");
    // JPEG lengths are big-endian, unlike the TIFF data inside, and count their own two bytes but
    // not the marker. A date and the sub-seconds "25" make 76 bytes of TIFF and 82 with the Exif
    // header, so 84 is written as 00 54. Two bytes hold at most 65535, so the tags must stay
    // small.
    segment.append(char((app1.size() + 2) >> 8)).append(char((app1.size() + 2) & 0xFF));
    // The first two bytes are the start-of-image marker. The EXIF segment goes straight after it,
    // and the rest of the JPEG follows unchanged.
    return jpeg.left(2) + segment + app1 + jpeg.mid(2);
}

// TIFF wants a directory's entries in ascending tag order, and jpegWithExif writes them as given,
// so callers list the date before the sub-seconds.
constexpr quint16 dateTimeOriginal = 0x9003;
constexpr quint16 subsecTimeOriginal = 0x9291;

// Writes the bytes under the given name, replacing a file that is already there, and returns the
// full path. The file is closed when the function returns, so it can be read at once.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(dir.path()).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// Lets pending events run first so that layout and painting settle. Only the saving is checked,
// not the pixels, and the output folder must already exist.
void savePng(QWidget* widget, const QString& name)
{
    KivoTest::processEventsFor(30);
    const QString path = QStringLiteral(KIVO_TEST_OUTPUT_DIR "/") + name;
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
}

// Runs events until the loader has no load pending, and returns false if that takes too long. It
// says nothing about success: a load that failed is no longer pending either.
bool loadsDone(const SavedPhotoLoader& loader)
{
    return KivoTest::waitUntil([&] { return loader.pendingLoads() == 0; }, 10000);
}

QStringList rowLabels(const UnifiedPhotoInfo& info)
{
    QStringList labels;
    for (const auto& row : info.extraRows) labels << row.label;
    return labels;
}

// Twelve photos, the third with an EXIF date; one file that is no image at all.
struct PhotoFolder {
    // The files go when this object does, so a folder must outlive the sheets that read from it.
    QTemporaryDir dir;
    QList<QUrl> urls;
    // undecodable is a zero-based index; at -1 every file is a real JPEG.
    PhotoFolder(int count, int undecodable = -1)
    {
        const QColor tints[] = {QColor(70, 130, 180), QColor(46, 139, 87), QColor(205, 92, 92), QColor(218, 165, 32)};
        for (int i = 0; i < count; ++i) {
            // Names count from one with four digits, so index 0 is IMG_0001.JPG.
            const QString name = QStringLiteral("IMG_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0'));
            // Indexes 0, 3, 6 and so on are portrait, 200 by 300; the others are landscape, 300 by
            // 200. Only index 2 carries a date, at 12:00:00.25.
            QByteArray bytes = jpegWithExif(picture(i % 3 ? 300 : 200, i % 3 ? 200 : 300, tints[i % 4]),
                                            i == 2 ? QList<std::pair<quint16, QByteArray>>{{dateTimeOriginal, "2024:05:01 12:00:00"},
                                                                                           {subsecTimeOriginal, "25"}}
                                                   : QList<std::pair<quint16, QByteArray>>{});
            // These 13 bytes keep the .JPG name, so only reading the content shows that it is no
            // image.
            if (i == undecodable) bytes = "not a picture";
            urls << QUrl::fromLocalFile(writeFile(dir, name, bytes));
        }
    }
};

} // namespace

TEST(SavedPhotoInfoTest, ExifDateTexts)
{
    // An EXIF date text has no time zone here and is read as local time.
    const QDateTime noon(QDate(2024, 5, 1), QTime(12, 0), Qt::LocalTime);
    // The sub-seconds are the digits after the decimal point, not a count of milliseconds: "25" is
    // 0.25 s, or 250 ms, and "007" is 7 ms. Sub-seconds that are not all digits leave the whole
    // second as it is, while a date in another form, or with a month 13, gives no date at all.
    const struct {
        const char* date;
        std::optional<QString> subsec;
        std::optional<QDateTime> expected;
    } cases[] = {
        {"2024:05:01 12:00:00", QStringLiteral("25"), noon.addMSecs(250)},
        {"2024:05:01 12:00:00", std::nullopt, noon},
        {"2024:05:01 12:00:00", QStringLiteral("007"), noon.addMSecs(7)},
        {"2024:05:01 12:00:00", QStringLiteral("2x"), noon},     // not a number: unchanged
        {"2024:05:01 12:00:00", QStringLiteral("-5"), noon},
        {"2024-05-01 12:00:00", std::nullopt, std::nullopt},     // not the EXIF form
        {"2024:13:01 12:00:00", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SavedPhotoInfo::exifDate(QString::fromLatin1(c.date), c.subsec), c.expected) << c.date;
    EXPECT_EQ(SavedPhotoInfo::infoDateText(noon.addMSecs(250)), QStringLiteral("2024-05-01 12:00:00.250"));
}

TEST(SavedPhotoInfoTest, RecordsOfListAndPager)
{
    // The file facts are passed in, so the record can be made for a path that need not exist.
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/photos/IMG_0003.cr3"));
    const QDateTime exif(QDate(2024, 5, 1), QTime(12, 0, 0, 250), Qt::LocalTime);
    // Lies a day after the EXIF date, so the checks can tell which of the two was used.
    const QDateTime created(QDate(2024, 5, 2), QTime(9, 30), Qt::LocalTime);
    const SavedPhotoInfo::FileFacts withExif{1234, created, exif};
    const SavedPhotoInfo::FileFacts withoutExif{1234, created, std::nullopt};

    const UnifiedPhotoInfo list = SavedPhotoInfo::makePhotoInfo(url, withExif, QSize(640, 480), Form::list);
    EXPECT_EQ(list.title, QStringLiteral("IMG_0003.cr3"));
    EXPECT_FALSE(list.subtitle.has_value()) << "the position is the viewer's header, not an \"Original\" name";
    EXPECT_EQ(list.fileSize, 1234);
    // The type is the file name's suffix in capitals.
    EXPECT_EQ(list.fileType, QStringLiteral("CR3"));
    EXPECT_EQ(list.dimensions, (UnifiedPhotoInfo::Dimensions{640, 480}));
    // The EXIF date wins over the file's creation date.
    EXPECT_EQ(list.capturedDate, exif);
    EXPECT_EQ(list.extraRows, (QList<UnifiedPhotoInfo::Row>{{"EXIF DateTimeOriginal", "2024-05-01 12:00:00.250"},
                                                            {"File created", "2024-05-02 09:30:00.000"}}));
    EXPECT_FALSE(list.isRaw);

    // The pager's record takes its captured date from the same facts but leaves out the two date
    // rows.
    const UnifiedPhotoInfo pager = SavedPhotoInfo::makePhotoInfo(url, withExif, std::nullopt, Form::pager);
    EXPECT_TRUE(pager.extraRows.isEmpty());
    EXPECT_FALSE(pager.dimensions.has_value()) << "no dimensions before the full image is in";
    EXPECT_EQ(pager.capturedDate, exif);

    const UnifiedPhotoInfo plain = SavedPhotoInfo::makePhotoInfo(url, withoutExif, std::nullopt, Form::list);
    // Without an EXIF date the creation date becomes the captured date. The creation row then goes
    // too, as it appears only beside an EXIF date.
    EXPECT_EQ(plain.capturedDate, created);
    EXPECT_TRUE(plain.extraRows.isEmpty());
    // Without a creation date its row is left out rather than shown empty.
    const SavedPhotoInfo::FileFacts exifOnly{std::nullopt, std::nullopt, exif};
    EXPECT_EQ(rowLabels(SavedPhotoInfo::makePhotoInfo(url, exifOnly, std::nullopt, Form::list)),
              QStringList{"EXIF DateTimeOriginal"});
    // A name without a suffix gives an empty type, and facts that are unknown stay unset instead
    // of becoming zero.
    const UnifiedPhotoInfo bare = SavedPhotoInfo::makePhotoInfo(QUrl::fromLocalFile("/photos/README"), {}, {}, Form::list);
    EXPECT_EQ(bare.fileType, QString());
    EXPECT_FALSE(bare.capturedDate.has_value());
    EXPECT_FALSE(bare.fileSize.has_value());

    // A live image has no file behind it, so only the title and the pixel size are filled in.
    const UnifiedPhotoInfo latest = SavedPhotoInfo::latestCaptureInfo(QImage(640, 480, QImage::Format_RGB32));
    EXPECT_EQ(latest.title, QStringLiteral("Latest Capture"));
    EXPECT_EQ(latest.dimensions, (UnifiedPhotoInfo::Dimensions{640, 480}));
    EXPECT_FALSE(latest.subtitle || latest.fileSize || latest.capturedDate);
}

TEST(SavedPhotoInfoTest, FileFactsReadTheExifBlock)
{
    QTemporaryDir dir;
    const QByteArray dated = jpegWithExif(picture(64, 48, Qt::darkCyan),
                                          {{dateTimeOriginal, "2024:05:01 12:00:00"}, {subsecTimeOriginal, "25"}});
    const QString path = writeFile(dir, QStringLiteral("dated.jpg"), dated);
    const auto facts = SavedPhotoInfo::readFileFacts(path);
    // The size is that of the whole file, with the inserted EXIF block included.
    EXPECT_EQ(facts.size, dated.size());
    EXPECT_EQ(facts.exifDate, QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0, 250), Qt::LocalTime));
    // Some file systems keep no creation time. An invalid one must come back as no value, so the
    // expected result depends on where the test runs.
    const QDateTime born = QFileInfo(path).birthTime();
    EXPECT_EQ(facts.created, born.isValid() ? std::optional<QDateTime>(born) : std::nullopt);

    const QString plain = writeFile(dir, QStringLiteral("plain.jpg"), jpegWithExif(picture(64, 48, Qt::darkCyan), {}));
    EXPECT_FALSE(SavedPhotoInfo::exifCaptureDate(plain).has_value());
    // A file that is no image reads like one without EXIF: no date, and no error.
    EXPECT_FALSE(SavedPhotoInfo::exifCaptureDate(writeFile(dir, QStringLiteral("junk.jpg"), "junk")).has_value());
    // A missing file gives empty facts rather than a failure.
    const auto missing = SavedPhotoInfo::readFileFacts(QDir(dir.path()).filePath(QStringLiteral("gone.jpg")));
    EXPECT_EQ(missing, SavedPhotoInfo::FileFacts{});
}

TEST(SavedPhotosListTest, EmptyListSaysSo)
{
    SavedPhotosListView list({});
    list.show();
    EXPECT_EQ(list.title(), QStringLiteral("Saved Photos (0)"));
    // An empty list builds no grid, so grid() has to be checked for null before use.
    EXPECT_EQ(list.grid(), nullptr);
    QStringList texts;
    for (auto* label : list.findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("No photos yet")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Captured photos will appear here")));
}

TEST(SavedPhotosListTest, ThirdOfTwelveOpensItsDetailAndPages)
{
    PhotoFolder folder(12);
    QWidget host;
    host.resize(720, 600);
    auto* list = new SavedPhotosListView(folder.urls, &host);
    list->resize(720, 600);
    host.show();
    EXPECT_EQ(list->title(), QStringLiteral("Saved Photos (12)"));
    ASSERT_NE(list->grid(), nullptr);
    ASSERT_TRUE(loadsDone(list->loader()));
    // The loader keeps its pictures by the text of the URL, the same key that selectPhoto takes.
    EXPECT_TRUE(list->loader().thumbnail(folder.urls[0].toString()).has_value());
    // Thumbnails are bounded on their longer side: the first photo, 200 by 300, becomes 240 high.
    EXPECT_EQ(qMax(list->loader().thumbnail(folder.urls[0].toString())->width(),
                   list->loader().thumbnail(folder.urls[0].toString())->height()), 240);
    savePng(&host, QStringLiteral("saved-photos-list.png"));

    // A click on the third cell.
    const QPoint centre = list->grid()->cellRect(2).center().toPoint();
    // Only the release is sent, which is enough to open the photo. It goes to the viewport, which
    // receives a scroll area's mouse events, and no button is listed as held because the left one
    // has just come up.
    QMouseEvent release(QEvent::MouseButtonRelease, centre, list->grid()->viewport()->mapToGlobal(centre), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list->grid()->viewport(), &release);
    ASSERT_EQ(list->selectedIndex(), 2);
    ASSERT_NE(list->detailView(), nullptr);
    EXPECT_EQ(list->detailView()->counter()->text(), QStringLiteral("3 of 12"));
    // The dimensions come with the full image, so they are still unset right after opening.
    EXPECT_FALSE(list->detailView()->photo().info.dimensions.has_value());
    ASSERT_TRUE(loadsDone(list->loader()));
    EXPECT_EQ(list->detailView()->photo().info.dimensions, (UnifiedPhotoInfo::Dimensions{300, 200}));
    // value(0) yields an empty string when there are no rows, so a missing row fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(rowLabels(list->detailView()->photo().info).value(0), QStringLiteral("EXIF DateTimeOriginal"));
    auto* preview = qobject_cast<KivoUIKit::PhotoDetailPreview*>(list->detailView()->preview());
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->thumbnail().has_value());
    savePng(list->detailSheet(), QStringLiteral("saved-photos-detail.png"));

    // The fourth photo has no EXIF date, so the date rows of the third must not stay behind.
    list->detailView()->nextButton()->click();
    EXPECT_EQ(list->selectedIndex(), 3);
    EXPECT_EQ(list->detailView()->counter()->text(), QStringLiteral("4 of 12"));
    ASSERT_TRUE(loadsDone(list->loader()));
    EXPECT_TRUE(list->detailView()->photo().info.extraRows.isEmpty());

    list->selectPhoto(folder.urls[11].toString());
    list->showNext();
    EXPECT_EQ(list->selectedIndex(), 11) << "next at the last photo does nothing";
    list->selectPhoto(folder.urls[0].toString());
    list->showPrevious();
    EXPECT_EQ(list->selectedIndex(), 0) << "previous at the first photo does nothing";
    EXPECT_FALSE(list->detailView()->previousButton()->isEnabled());

    list->detailView()->doneButton()->click();
    // The sheet goes on a later turn of the event loop, hence the wait.
    EXPECT_TRUE(KivoTest::waitUntil([&] { return list->detailSheet() == nullptr; }));
    EXPECT_FALSE(list->selectedIndex().has_value()) << "closing the detail clears the selection";
    // Lets loads that are still running finish before the folder and its files are removed.
    ASSERT_TRUE(loadsDone(list->loader()));
}

TEST(SavedPhotosListTest, UndecodableFileKeepsItsPlaceholdersAndIsTriedAgain)
{
    PhotoFolder folder(2, 1);
    SavedPhotosListView list(folder.urls);
    list.resize(720, 600);
    list.show();
    // The bad file's load has to end as well; if failures were not counted off, this wait would
    // time out.
    ASSERT_TRUE(loadsDone(list.loader()));
    const QString bad = folder.urls[1].toString();
    EXPECT_FALSE(list.loader().thumbnail(bad).has_value());
    // With nothing in the cache for this file, the request starts a new load, and the count goes
    // from 0 to 1.
    list.loader().loadThumbnail(folder.urls[1]);
    EXPECT_EQ(list.loader().pendingLoads(), 1) << "a failed file is read again on the next request";
    // The count stays at 1, because the good file's thumbnail is answered from the cache.
    list.loader().loadThumbnail(folder.urls[0]);
    EXPECT_EQ(list.loader().pendingLoads(), 1) << "a cached thumbnail is not read again";
    ASSERT_TRUE(loadsDone(list.loader()));

    list.selectPhoto(bad);
    ASSERT_TRUE(loadsDone(list.loader()));
    ASSERT_NE(list.detailView(), nullptr);
    EXPECT_FALSE(list.loader().fullImage(bad).has_value());
    auto* preview = qobject_cast<KivoUIKit::PhotoDetailPreview*>(list.detailView()->preview());
    ASSERT_NE(preview, nullptr);
    EXPECT_FALSE(preview->thumbnail().has_value());
    // The size is the length of "not a picture"; it comes from the file itself and needs no
    // decoding.
    EXPECT_EQ(list.detailView()->photo().info.fileSize, 13) << "the file's facts still show";
    list.closeDetail();

    // Once the file decodes, the next request brings its picture.
    writeFile(folder.dir, QStringLiteral("IMG_0002.JPG"), jpegWithExif(picture(300, 200, Qt::darkGreen), {}));
    // The file was rewritten under the same name, so the URL and its key are unchanged.
    list.loader().loadThumbnail(folder.urls[1]);
    ASSERT_TRUE(loadsDone(list.loader()));
    EXPECT_TRUE(list.loader().thumbnail(bad).has_value()) << "a failed file is not remembered as failed";
}

// A photo larger than any screen is decoded at the size the sheet can show (a screen's longer
// side) in both the list's detail and the pager, while its rows give the photo's own size.
TEST(SavedPhotosListTest, ALargePhotoIsLoadedAtTheSizeTheSheetShows)
{
    QTemporaryDir dir;
    const QUrl url = QUrl::fromLocalFile(writeFile(dir, QStringLiteral("IMG_0001.JPG"),
                                                   jpegWithExif(picture(3000, 2000, QColor(70, 130, 180)), {})));
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // The limit is in device pixels: a screen of 1920 by 1080 at ratio 1 gives 1920, and at ratio
    // 1.5 it gives 2880.
    const int bound = int(std::ceil(std::max(screen->size().width(), screen->size().height()) * screen->devicePixelRatio()));
    ASSERT_LT(bound, 3000) << "a screen as large as the photo shows nothing here";

    SavedPhotosListView list({url});
    list.resize(720, 600);
    list.show();
    list.selectPhoto(url.toString());
    ASSERT_TRUE(loadsDone(list.loader()));
    const std::optional<QImage> loaded = list.loader().fullImage(url.toString());
    ASSERT_TRUE(loaded.has_value());
    // The photo is 3 to 2, so a limit of 1920 gives 1920 by 1280.
    EXPECT_EQ(loaded->size(), QSize(bound, bound * 2 / 3));
    ASSERT_NE(list.detailView(), nullptr);
    EXPECT_EQ(list.detailView()->photo().info.dimensions, (UnifiedPhotoInfo::Dimensions{3000, 2000}));

    CapturedPhotosPagerSheet pager({url}, std::nullopt);
    pager.show();
    ASSERT_TRUE(loadsDone(pager.loader()));
    // A null image stands in when nothing was loaded, so the size comparison fails instead of the
    // access throwing.
    EXPECT_EQ(pager.loader().fullImage(url.toString()).value_or(QImage()).size(), QSize(bound, bound * 2 / 3));
    EXPECT_EQ(pager.detailView()->photo().info.dimensions, (UnifiedPhotoInfo::Dimensions{3000, 2000}));
}

TEST(CapturedPhotosPagerTest, LatestImageStandsInAtTheFirstPosition)
{
    PhotoFolder folder(3);
    const QImage latest = picture(320, 240, Qt::darkMagenta);
    CapturedPhotosPagerSheet pager(folder.urls, latest);
    ASSERT_NE(pager.detailView(), nullptr);
    // Asks the pager for its preview on every call, because paging and loading may change what is
    // shown.
    auto shown = [&] { return qobject_cast<KivoUIKit::PhotoDetailPreview*>(pager.detailView()->preview())->thumbnail(); };
    EXPECT_EQ(shown(), latest) << "before the first file's picture is loaded";
    EXPECT_EQ(pager.detailView()->counter()->text(), QStringLiteral("1 of 3"));
    pager.resize(900, 700);
    pager.show();
    ASSERT_TRUE(loadsDone(pager.loader()));
    ASSERT_TRUE(shown().has_value());
    EXPECT_EQ(shown()->size(), QSize(200, 300));
    EXPECT_TRUE(pager.detailView()->photo().info.extraRows.isEmpty());
    savePng(&pager, QStringLiteral("saved-photos-pager.png"));

    pager.showNext();
    EXPECT_EQ(pager.index(), 1);
    EXPECT_FALSE(shown().has_value()) << "other positions show the placeholder until loaded";
    ASSERT_TRUE(loadsDone(pager.loader()));
    EXPECT_TRUE(shown().has_value());
    // Two steps from index 1 with only one photo left: the second must do nothing.
    pager.showNext();
    pager.showNext();
    EXPECT_EQ(pager.index(), 2);
    ASSERT_TRUE(loadsDone(pager.loader()));
    // Three steps back from index 2, one more than there are, stop at 0.
    pager.showPrevious();
    pager.showPrevious();
    pager.showPrevious();
    EXPECT_EQ(pager.index(), 0);
    EXPECT_EQ(pager.detailView()->counter()->text(), QStringLiteral("1 of 3"));
}

// The pager opens where the latest image's file is listed, and that position (no other) shows the
// image until the file's own picture is in; an unknown or unlisted file opens the first position.
TEST(CapturedPhotosPagerTest, OpensOnTheLatestImagesFile)
{
    PhotoFolder folder(3);
    const QImage latest = picture(320, 240, Qt::darkMagenta);
    // The URL says which file the latest image was saved as, and index is where the pager should
    // open.
    struct Case { QUrl url; qint64 index; };
    const QList<Case> cases{{folder.urls[2], 2}, {folder.urls[1], 1}, {QUrl(), 0}, {QUrl::fromLocalFile("/nowhere.jpg"), 0}};
    for (const Case& c : cases) {
        // Each case gets a new pager, since the opening position is chosen when the sheet is
        // built.
        CapturedPhotosPagerSheet pager(folder.urls, latest, c.url);
        auto shown = [&] { return qobject_cast<KivoUIKit::PhotoDetailPreview*>(pager.detailView()->preview())->thumbnail(); };
        EXPECT_EQ(pager.index(), c.index) << c.url.toString().toStdString();
        EXPECT_EQ(shown(), latest);
        // The counter starts at one, so index 2 reads "3 of 3".
        EXPECT_EQ(pager.detailView()->counter()->text(), QStringLiteral("%1 of 3").arg(c.index + 1));
        if (c.index > 0) {
            pager.showPrevious();
            EXPECT_FALSE(shown().has_value()) << "the first position is another file";
        }
    }
}

TEST(CapturedPhotosPagerTest, WithoutFiles)
{
    CapturedPhotosPagerSheet latestOnly({}, picture(320, 240, Qt::darkMagenta));
    ASSERT_NE(latestOnly.detailView(), nullptr);
    EXPECT_EQ(latestOnly.detailView()->photo().info.title, QStringLiteral("Latest Capture"));
    // With no files there is no position to count, so the counter is hidden and both directions
    // are off.
    EXPECT_TRUE(latestOnly.detailView()->counter()->isHidden());
    EXPECT_FALSE(latestOnly.detailView()->photo().canGoNext || latestOnly.detailView()->photo().canGoPrevious);
    // With neither files nor an image no detail view is built, so detailView() may be null.
    CapturedPhotosPagerSheet nothing({}, std::nullopt);
    EXPECT_EQ(nothing.detailView(), nullptr);
}

TEST(PulsingDotTest, PulsesWhileOnScreenInVirtualTime)
{
    // One pulse lasts 1.6 s, from 0 up to 1 at 0.8 s and back. The last point shows the repeat:
    // 2.4 s is 1.6 + 0.8 and is at the peak again.
    const struct {
        double seconds, pulse;
    } curve[] = {{0, 0}, {0.4, 0.5}, {0.8, 1}, {1.2, 0.5}, {1.6, 0}, {2.4, 1}};
    for (const auto& c : curve) EXPECT_NEAR(PulsingDot::pulseAt(c.seconds), c.pulse, 1e-9) << c.seconds;

    // Declared before the window so that it outlives the dot, which sleeps on it.
    Platform::VirtualClock clock;
    QWidget window;
    // The clock and the motion setting are put on the window before the dot is created in it, so
    // the dot runs in virtual time from its first tick.
    KivoUIKit::setKitClock(&window, &clock);
    KivoUIKit::setReduceMotion(&window, false);
    auto* dot = new PulsingDot(Qt::green, &window);
    EXPECT_FALSE(dot->isPulsing());
    window.show();
    EXPECT_TRUE(dot->isPulsing());
    // Pulse 0 is the resting look, at full opacity.
    EXPECT_DOUBLE_EQ(dot->opacity(), 1.0);
    // Half a period brings the pulse to 1, where the dot is at its faintest and smallest: opacity
    // 0.3 and scale 0.85.
    clock.advance(std::chrono::milliseconds(800));
    EXPECT_NEAR(dot->opacity(), 0.3, 1e-9);
    EXPECT_NEAR(dot->scale(), 0.85, 1e-9);
    clock.advance(std::chrono::milliseconds(5000));
    EXPECT_TRUE(dot->isPulsing()) << "it never stops while shown";
    window.hide();
    EXPECT_FALSE(dot->isPulsing());
    QCoreApplication::processEvents();  // a cancelled sleep leaves the clock on the next turn
    EXPECT_EQ(clock.sleeperCount(), 0) << "nothing ticks off screen";

    // The setting changes while the window is hidden and takes effect at the next show: the dot is
    // drawn at rest and puts no sleeper on the clock.
    KivoUIKit::setReduceMotion(&window, true);
    window.show();
    EXPECT_FALSE(dot->isPulsing());
    EXPECT_DOUBLE_EQ(dot->opacity(), 1.0);
    EXPECT_EQ(clock.sleeperCount(), 0);
}
