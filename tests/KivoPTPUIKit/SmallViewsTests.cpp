#include "TestSupport/FakeCamera.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/PlainTextLabels.h"
#include "KivoPTPUIKit/LastShotView.h"
#include "KivoPTPUIKit/PTPHostPresenter.h"
#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoUIKit/SymbolIcons.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QStyle>
#include <QIcon>
#include <QPixmap>
#include <QImage>
#include <gtest/gtest.h>

using KivoPTPKit::PTPConnectionState;
using namespace KivoPTPUIKit;

namespace {

TEST(LastShotView, PlaceholderUntilTheFirstImageThenFittedNeverCropped)
{
    KivoTest::FakeCamera camera;
    LastShotView view(&camera, 96);
    EXPECT_TRUE(view.showsPlaceholder());
    EXPECT_EQ(view.size(), QSize(96, 96));
    camera.setImage(std::make_shared<QImage>(400, 100, QImage::Format_RGB32));
    EXPECT_FALSE(view.showsPlaceholder());
    EXPECT_EQ(LastShotView::fittedRect({400, 100}, 96), QRectF(0, 36, 96, 24));
    EXPECT_EQ(LastShotView::fittedRect({100, 400}, 96), QRectF(36, 0, 24, 96));
    // The strip fills instead: the same shape overflows and is cut by the tile's clip.
    EXPECT_EQ(PhotoThumbnailStrip::filledRect({400, 100}, 40), QRectF(-60, 0, 160, 40));
}

// The newest saved file, from the engine's lists alone: a rescan lists newest first, the engine
// appends a new file at the end until the next rescan.
TEST(NewestSavedPhoto, FollowsAppendsAndRescans)
{
    const QUrl a = QUrl::fromLocalFile("/p/a.jpg"), b = QUrl::fromLocalFile("/p/b.jpg"), c = QUrl::fromLocalFile("/p/c.jpg");
    struct Step { QList<QUrl> urls; QUrl newest; };
    const QList<Step> steps{
        {{}, {}},
        {{b, a}, b},     // first sight: a rescan's order
        {{b, a, c}, c},  // appended after a shot
        {{c, b, a}, c},  // the rescan reorders; the newest stays
        {{b, a}, b},     // the newest was deleted
        {{}, {}},
        {{a}, a},
    };
    NewestSavedPhoto newest;
    for (const Step& step : steps) EXPECT_EQ(newest.update(step.urls), step.newest) << step.urls.size();
}

// A photo saved whose preview could not be decoded is still a shot: its file is shown, not
// "No shots yet".
TEST(LastShotView, ASavedPhotoWithoutAPreviewShowsItsFile)
{
    KivoTest::FakeCamera camera;
    camera.savedURLs = {QUrl::fromLocalFile("/p/IMG_1.CR3")};
    LastShotView view(&camera, 96);
    EXPECT_FALSE(view.showsPlaceholder());
    EXPECT_EQ(view.shownFile(), camera.savedURLs[0]);
    camera.savedURLs << QUrl::fromLocalFile("/p/IMG_2.CR3");
    emit camera.savedPhotoURLsChanged();
    EXPECT_EQ(view.shownFile(), camera.savedURLs[1]);
    view.grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/last-shot-file.png"));
    camera.setImage(std::make_shared<QImage>(40, 30, QImage::Format_RGB32));
    EXPECT_TRUE(view.shownFile().isEmpty()) << "a decoded preview wins";
    EXPECT_FALSE(view.showsPlaceholder());
}

// After a relaunch the engine lists the saved files but holds no preview: the tile shows the
// newest file's own picture, read from disk; a file that cannot be decoded keeps its name.
TEST(LastShotView, AfterARelaunchTheNewestSavedJpegShowsItsPicture)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage picture(1200, 800, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 30));
    const QString older = folder.filePath("IMG_20260101_120000_0007.jpg");
    const QString newest = folder.filePath("IMG_20260101_120100_0008.jpg");
    ASSERT_TRUE(picture.save(older, "JPEG", 90));
    picture.fill(QColor(30, 60, 200));
    ASSERT_TRUE(picture.save(newest, "JPEG", 90));
    const QString broken = folder.filePath("IMG_20260101_120200_0009.jpg");
    QFile junk(broken);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();

    KivoTest::FakeCamera camera;  // the engine after a relaunch: its rescan, newest first
    camera.savedURLs = {QUrl::fromLocalFile(newest), QUrl::fromLocalFile(older)};
    LastShotView view(&camera, 96);
    view.show();
    EXPECT_EQ(view.shownFile(), camera.savedURLs[0]);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return view.showsFilePicture(); })) << "the saved JPEG's picture never showed";
    const QImage shown = view.grab().toImage();
    view.grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/last-shot-relaunch.png"));
    // Fitted 3:2 inside the square: the middle is the picture, the letter-box band above is not.
    const QColor middle = shown.pixelColor(shown.width() / 2, shown.height() / 2);
    EXPECT_LT(middle.red(), 80);
    EXPECT_GT(middle.blue(), 150);
    EXPECT_NE(shown.pixelColor(shown.width() / 2, 4), middle);

    // A newer file that cannot be decoded: its name, no stale picture of the one before.
    camera.savedURLs << QUrl::fromLocalFile(broken);
    emit camera.savedPhotoURLsChanged();
    EXPECT_EQ(view.shownFile(), QUrl::fromLocalFile(broken));
    KivoTest::processEventsFor(300);
    EXPECT_FALSE(view.showsFilePicture());
    EXPECT_FALSE(view.showsPlaceholder());

    // A preview the engine decoded in this run wins over the file.
    camera.setImage(std::make_shared<QImage>(40, 30, QImage::Format_RGB32));
    EXPECT_TRUE(view.shownFile().isEmpty());
    EXPECT_FALSE(view.showsFilePicture());
}

TEST(ShutterButton, EnabledOnlyWhileConnectedAndEachPressFiresOnce)
{
    KivoTest::FakeCamera camera;
    ShutterButton button(&camera);
    EXPECT_EQ(button.toolTip(), "Take a picture");
    for (auto state : {PTPConnectionState::disconnected(), PTPConnectionState::searching(),
                       PTPConnectionState::connecting(), PTPConnectionState::error("x")}) {
        camera.setState(state);
        EXPECT_FALSE(button.isEnabled());
    }
    camera.setState(PTPConnectionState::connected());
    ASSERT_TRUE(button.isEnabled());
    button.click();
    button.click();
    EXPECT_EQ(camera.calls, (QStringList{"takePicture", "takePicture"}));
}

TEST(PhotoThumbnailStrip, OneTilePerItemWithItsNameAndAFixedHeight)
{
    PhotoThumbnailStrip empty({}, 40);
    EXPECT_EQ(empty.height(), 48);
    EXPECT_EQ(empty.tileCount(), 0);
    KivoPTPKit::CameraItem a{"1", "IMG_1.JPG"};
    KivoPTPKit::CameraItem b{"2", "IMG_2.JPG"};
    b.thumbnail = std::make_shared<QImage>(30, 20, QImage::Format_RGB32);
    KivoPTPKit::CameraItem c{"3", KivoTest::markupName()};   // a camera's name for a file
    PhotoThumbnailStrip strip({a, b, c}, 40);
    EXPECT_EQ(strip.tileCount(), 3);
    EXPECT_TRUE(KivoTest::toolTipShowsAsTyped(strip.widget()->findChild<QWidget*>("1")->toolTip(), "IMG_1.JPG"));
    EXPECT_TRUE(KivoTest::toolTipShowsAsTyped(strip.widget()->findChild<QWidget*>("3")->toolTip(), c.name));
}

TEST(PTPViewStyle, UnstyledResolvesToTheFixedFallbacks)
{
    const PTPViewStyle& style = PTPViewStyle::unstyled();
    EXPECT_EQ(style.resolvedStatusActive(), QColor(Qt::blue));
    EXPECT_EQ(style.resolvedStatusError(), QColor(Qt::red));
    PTPViewStyle warning;
    warning.statusWarning = QColor(Qt::magenta);
    EXPECT_EQ(warning.resolvedStatusWarning(), QColor(Qt::magenta));
    EXPECT_EQ(warning.resolvedStatusError(), QColor(Qt::red));
    EXPECT_FALSE(warning == style);
}

TEST(PTPViewStyle, EnvironmentReachesTheSubtreeAndAnInnerStyleReplacesTheWholeOuterOne)
{
    QWidget outer;
    auto* middle = new QWidget(&outer);
    auto* inner = new QWidget(middle);
    EXPECT_EQ(ptpViewStyle(inner), PTPViewStyle::unstyled());
    PTPViewStyle outerStyle;
    outerStyle.tint = QColor(Qt::green);
    outerStyle.accent = QColor(Qt::yellow);
    setPtpViewStyle(&outer, outerStyle);
    EXPECT_EQ(ptpViewStyle(inner), outerStyle);
    PTPViewStyle innerStyle;
    innerStyle.formBackground = QColor(Qt::black);
    setPtpViewStyle(middle, innerStyle);
    EXPECT_EQ(ptpViewStyle(inner), innerStyle);
    EXPECT_FALSE(ptpViewStyle(inner).accent.has_value());
    EXPECT_EQ(ptpViewStyle(&outer), outerStyle);
}

struct NullPresenter : PTPHostPresenting {
    void share(QList<QUrl>) override {}
    void message(QString, QString) override {}
    void prompt(QString, QString, QString, QString, std::function<void(std::optional<QString>)>) override {}
    void confirm(QString, QString, QString, bool, std::function<void(bool)>) override {}
    void importFiles(QStringList, std::function<void(std::optional<QUrl>)>) override {}
    void screen(QString, std::unique_ptr<QWidget>) override {}
};

TEST(PTPHostPresenter, OuterPresenterAppliesInsideAndNoneRestoresTheScreensOwn)
{
    NullPresenter presenter;
    QWidget outer;
    auto* inner = new QWidget(&outer);
    auto* leaf = new QWidget(inner);
    EXPECT_EQ(ptpHostPresenter(leaf), nullptr);
    setPtpHostPresenter(&outer, &presenter);
    EXPECT_EQ(ptpHostPresenter(leaf), &presenter);
    setPtpHostPresenter(inner, nullptr);
    EXPECT_EQ(ptpHostPresenter(leaf), nullptr);
    EXPECT_EQ(ptpHostPresenter(&outer), &presenter);
}

TEST(SymbolIcons, EverySymbolTheScreensUseHasAnIcon)
{
    for (const char* symbol : {"arrow.clockwise", "arrowtriangle.down.fill", "arrowtriangle.right.fill",
                               "camera.aperture", "checkmark", "chevron.right", "chevron.up.chevron.down", "photo",
                               "stethoscope", "wifi", "doc.on.doc", "trash", "tray.and.arrow.down",
                               "xmark.octagon.fill"}) {
        EXPECT_FALSE(KivoUIKit::SymbolIcons::icon(symbol).isNull()) << symbol;
    }
    EXPECT_TRUE(KivoUIKit::SymbolIcons::icon("no.such.symbol").isNull());
    EXPECT_EQ(KivoUIKit::SymbolIcons::themeName("wifi"), "network-wireless");
}

// Without an icon theme (most desktops) every symbol is the application's own drawing, never a
// stand-in of another shape: the shutter is no check mark, the Wi-Fi mark no network drive.
TEST(SymbolIcons, WithoutAThemeTheApplicationsDrawingsStandIn)
{
    const QString theme = QIcon::themeName();
    QIcon::setThemeName(QStringLiteral("kivo-no-such-theme"));
    QStringList symbols = KivoUIKit::SymbolIcons::knownSymbols();
    symbols << "square.grid.2x2" << "photo.on.rectangle.angled" << "list.bullet";  // used beyond the table
    ASSERT_GE(symbols.size(), 40);
    for (const QString& symbol : symbols) {
        const QIcon drawn = KivoUIKit::SymbolIcons::drawnIcon(symbol);
        EXPECT_FALSE(drawn.pixmap(24, 24).isNull()) << symbol.toStdString();
    }
    struct Case { const char* symbol; QStyle::StandardPixmap standIn; };
    for (const Case& c : {Case{"camera.aperture", QStyle::SP_DialogApplyButton}, Case{"wifi", QStyle::SP_DriveNetIcon},
                          Case{"photo", QStyle::SP_FileIcon}}) {
        const QImage shown = KivoUIKit::SymbolIcons::icon(c.symbol).pixmap(24, 24).toImage();
        const QImage standIn = QApplication::style()->standardIcon(c.standIn).pixmap(24, 24).toImage();
        EXPECT_NE(shown, standIn) << c.symbol;
    }
    const QPixmap app = KivoUIKit::SymbolIcons::applicationIcon().pixmap(64, 64);
    EXPECT_EQ(app.size(), QSize(64, 64));
    app.save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/application-icon.png"));
    QIcon::setThemeName(theme);
}

} // namespace
