// The photo views: grid columns and lazy thumbnail requests, cell frames, the information rows,
// zoom, swipe and drawer rules, arrow keys, the inspector sheet's prefetching, and screenshots.

#include "KivoUIKit/ArrowKeyNavigation.h"
#include "KivoUIKit/FolderPickerWithReveal.h"
#include "KivoUIKit/InspectorSheet.h"
#include "KivoUIKit/PhotoDetailView.h"
#include "KivoUIKit/PhotoGrid.h"
#include "KivoUIKit/PhotoInfoRows.h"
#include "TestSupport/PlainTextLabels.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace KivoUIKit;
using KivoCore::UnifiedPhotoInfo;
using Kind = PhotoInfoRow::Kind;

// Pending events run first so that layout and updates are done before the grab. A failed save is
// reported but does not stop the test; the output folder has to exist.
void savePng(QWidget* widget, const QString& name)
{
    QApplication::processEvents();
    const QString path = QStringLiteral(KIVO_TEST_OUTPUT_DIR "/") + name;
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
}

// A picture with something to see: a sky-to-ground gradient and a sun.
QImage sampleImage(int w, int h, QColor tint)
{
    // Drawn in code, so the tests need no picture files.
    QImage image(w, h, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, tint.lighter(160));
    sky.setColorAt(1, tint.darker(150));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(255, 220, 120));
    painter.setPen(Qt::NoPen);
    // Placed in proportion to the size: at 300 × 200 the centre is (210, 60) and the radius 24.
    // Off-centre, it also shows in a screenshot if a picture is flipped.
    painter.drawEllipse(QPointF(w * 0.7, h * 0.3), h * 0.12, h * 0.12);
    return image;
}

// The expected values are columns, cell width and the width of the whole row. For 500 wide, (500 +
// 8) / (110 + 8) is 4.3, so 4 columns; three gaps of 8 leave 476, or 119 each. With two items the
// share would be 246, which the maximum cuts to 200, and 2 × 200 + 8 is 408. Where no count can be
// worked out, as for an infinite width or 1e36 columns, one cell is used.
TEST(PhotoGridLayout, FixedColumns)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        double w, m, s, maxCell;
        qint64 items;
        PhotoGrid::Layout expected;
    } cases[] = {
        {"four columns", 500, 110, 8, 200, 10, {4, 119, 500}},
        {"fewer items than columns", 500, 110, 8, 200, 2, {2, 200, 408}},
        {"narrower than one minimum cell", 90, 110, 8, 200, 10, {1, 90, 90}},
        {"no items still one column", 500, 110, 8, 200, 0, {1, 200, 200}},
        {"minimum plus spacing not positive", 500, -8, 8, 200, 10, {1, 200, 200}},
        {"width not finite", inf, 110, 8, 200, 10, {1, 200, 200}},
        {"too many columns to count", 1e30, 1e-6, 0, 200, 10, {1, 200, 200}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PhotoGrid::fixedColumns(c.w, c.m, c.s, c.maxCell, c.items), c.expected) << c.name;

    // With the last argument false the cells stretch to fill the width; with true they keep the
    // minimum, and 4 × 110 + 24 is 464.
    EXPECT_EQ(PhotoGrid::adaptiveColumns(500, 110, 8, false), (PhotoGrid::Layout{4, 119, 500}));
    EXPECT_EQ(PhotoGrid::adaptiveColumns(500, 110, 8, true), (PhotoGrid::Layout{4, 110, 464}));
}

// The mat follows the image padding but does not go below 4 here: padding 2 gives 4, padding 10
// gives 10. A polaroid's lower edge is 3.5 times as deep, so 14 and 35.
TEST(PhotoGridCellTest, FrameMarginsByStyleAndPadding)
{
    const struct {
        PhotoGridCellStyle style;
        double padding;
        std::optional<QMarginsF> margins;
    } cases[] = {
        {PhotoGridCellStyle::plain, 2, std::nullopt},
        {PhotoGridCellStyle::matted, 2, QMarginsF(4, 4, 4, 4)},
        {PhotoGridCellStyle::polaroid, 2, QMarginsF(4, 4, 4, 14)},
        {PhotoGridCellStyle::matted, 10, QMarginsF(10, 10, 10, 10)},
        {PhotoGridCellStyle::polaroid, 10, QMarginsF(10, 10, 10, 35)},
    };
    for (const auto& c : cases) {
        PhotoGridCell cell;
        cell.style = c.style;
        cell.imagePadding = c.padding;
        const auto frame = cell.frame();
        // Checked before the frame is used, because a plain cell has none.
        ASSERT_EQ(frame.has_value(), c.margins.has_value());
        if (frame) {
            EXPECT_EQ(frame->matMargins(), *c.margins);
        }
    }
    // A polaroid mat has square corners whatever the cell says; a matted one takes the cell's.
    EXPECT_EQ(PhotoGridCell::frameFor(PhotoGridCellStyle::polaroid, 4, 8, false)->cornerRadius, 0);
    EXPECT_EQ(PhotoGridCell::frameFor(PhotoGridCellStyle::matted, 4, 8, false)->cornerRadius, 8);

    // A plain fitted picture is letterboxed inside the padding; a filled one covers the cell.
    PhotoGridCell plain;
    // Padding 2 leaves 96 × 96. A 2:1 picture fits as 96 × 48, and centring puts its top at (100 -
    // 48) / 2 = 26.
    EXPECT_EQ(plain.pictureRect(QRectF(0, 0, 100, 100), QSizeF(200, 100)), QRectF(2, 26, 96, 48));
    plain.contentMode = PhotoContentMode::fill;
    // To cover the cell the picture keeps its full height of 100 and so is 200 wide, 50 over on
    // each side. The padding plays no part in a filled cell.
    EXPECT_EQ(plain.pictureRect(QRectF(0, 0, 100, 100), QSizeF(200, 100)), QRectF(-50, 0, 200, 100));
}

TEST(PhotoInfoRowsTest, RowsByField)
{
    const QLocale locale;
    // Builds an info with just a title, applies one change and returns the rows without the name,
    // so each check below sees the effect of its own field alone.
    auto only = [](auto change) {
        UnifiedPhotoInfo info;
        info.title = QStringLiteral("IMG_0001.CR3");
        change(info);
        QList<PhotoInfoRow> rows = PhotoInfoRows::rows(info);
        rows.removeFirst();  // "Name" is always there
        return rows;
    };
    using Rows = QList<PhotoInfoRow>;
    EXPECT_EQ(only([](UnifiedPhotoInfo&) {}), Rows{});
    // A subtitle becomes the "Original" row only if it is filled and differs from the title.
    EXPECT_EQ(only([](UnifiedPhotoInfo& i) { i.subtitle = i.title; }), Rows{});
    EXPECT_EQ(only([](UnifiedPhotoInfo& i) { i.subtitle = QString(); }), Rows{});
    EXPECT_EQ(only([](UnifiedPhotoInfo& i) { i.subtitle = QStringLiteral("orig.cr3"); }),
              (Rows{{Kind::row, "Original", "orig.cr3"}}));
    // One side of 0 is enough to drop the row.
    EXPECT_EQ(only([](UnifiedPhotoInfo& i) { i.dimensions = UnifiedPhotoInfo::Dimensions{0, 4000}; }), Rows{});
    EXPECT_EQ(only([](UnifiedPhotoInfo& i) { i.dimensions = UnifiedPhotoInfo::Dimensions{6000, 4000}; }),
              (Rows{{Kind::row, "Dimensions", QString::fromUtf8("6000 × 4000 px")}}));
    EXPECT_EQ(only([](UnifiedPhotoInfo& i) { i.fileSize = 0; }), Rows{});
    const Rows oneByte = only([](UnifiedPhotoInfo& i) { i.fileSize = 1; });
    ASSERT_EQ(oneByte.size(), 1);
    // The unit stays "bytes" even for 1. The text before it is left open here, and the next check
    // pins the full wording.
    EXPECT_TRUE(oneByte[0].value.endsWith(" (1 bytes)")) << oneByte[0].value.toStdString();
    // Divided by a million, not by 1024 twice, which would give 23.5. The decimal sign and the
    // digit grouping come from the locale, so they are asked for rather than written out.
    EXPECT_EQ(only([](UnifiedPhotoInfo& i) { i.fileSize = 24612345; })[0].value,
              "24" + locale.decimalPoint() + "6 MB (" + locale.toString(24612345) + " bytes)"); // decimal, as every size
    EXPECT_EQ(only([](UnifiedPhotoInfo& i) { i.fileType = QString(); }), Rows{});
    EXPECT_EQ(only([](UnifiedPhotoInfo& i) { i.fileType = QStringLiteral("Canon RAW 3"); }),
              (Rows{{Kind::row, "Type", "Canon RAW 3"}}));
    // Just the label is compared, since the value depends on the present time and the locale.
    EXPECT_EQ(only([](UnifiedPhotoInfo& i) { i.capturedDate = QDateTime::currentDateTime(); })[0].label, "Date captured");
    // The colour rows are set first but come last, indented under their heading. The two equal
    // extra rows both stay: nothing is merged by label.
    EXPECT_EQ(only([](UnifiedPhotoInfo& i) {
                  i.colorRows = {{"Warmth", "0.3"}};
                  i.extraRows = {{"Email", "a@x.org"}, {"Email", "a@x.org"}};
              }),
              (Rows{{Kind::row, "Email", "a@x.org"},
                    {Kind::row, "Email", "a@x.org"},
                    {Kind::heading, "colorSettings", ""},
                    {Kind::indentedRow, "Warmth", "0.3"}}));
    EXPECT_EQ(only([](UnifiedPhotoInfo& i) { i.compositeRows = {{"Template", "W"}}; }),
              (Rows{{Kind::heading, "compositeMetaData", ""}, {Kind::indentedRow, "Template", "W"}}));
}

// Both date rows read in the user's locale, in its medium date and time formats (a local time,
// so the machine's time zone does not matter).
TEST(PhotoInfoRowsTest, DateRowsInTheLocalesMediumFormat)
{
    // Other tests read the default locale too. The destructor puts it back even when an ASSERT
    // below leaves the test early.
    struct Restore {
        QLocale before;
        ~Restore() { QLocale::setDefault(before); }
    } restore;
    const QDateTime taken(QDate(2024, 3, 5), QTime(14, 7, 9));
    // The American text has a narrow no-break space, U+202F, before PM, as Qt's locale data does;
    // an ordinary space would not match.
    const struct {
        const char* locale;
        QString captured;
        QString modified;
    } cases[] = {
        {"en_US", QString::fromUtf8("Mar 5, 2024, 2:07:09\u202FPM"), QString::fromUtf8("Mar 6, 2024, 2:07:09\u202FPM")},
        {"de_DE", QStringLiteral("05.03.2024, 14:07:09"), QStringLiteral("06.03.2024, 14:07:09")},
    };
    for (const auto& c : cases) {
        // Has to come before rows(), which formats with the default locale of that moment.
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        UnifiedPhotoInfo info;
        info.title = QStringLiteral("IMG_0001.JPG");
        info.capturedDate = taken;
        // A day apart, so that mixing up the two dates would show.
        info.modifiedDate = taken.addDays(1);
        const QList<PhotoInfoRow> rows = PhotoInfoRows::rows(info);
        // The name and the two dates. An ASSERT, because the indexes below need all three.
        ASSERT_EQ(rows.size(), 3) << c.locale;
        EXPECT_EQ(rows[1], (PhotoInfoRow{Kind::row, "Date captured", c.captured})) << c.locale << " " << rows[1].value.toStdString();
        EXPECT_EQ(rows[2], (PhotoInfoRow{Kind::row, "Date modified", c.modified})) << c.locale << " " << rows[2].value.toStdString();
    }
}

// Minutes are not split into hours: 3725 s is 62 × 60 + 5, so 62:05. Seconds are rounded before
// the split, which is why 59.5 gives 1:00 and not 0:60. A positive 0.4 still gets a row, 0:00,
// whereas zero, negative, non-finite and hugely large values get none.
TEST(PhotoInfoRowsTest, DurationText)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double seconds;
        std::optional<QString> row;
    } cases[] = {
        {3725, "62:05"}, {59.5, "1:00"},      {7.2, "0:07"},      {0.4, "0:00"},        {0, std::nullopt},
        {-3, std::nullopt}, {nan, std::nullopt}, {inf, std::nullopt}, {1e300, std::nullopt},
    };
    for (const auto& c : cases) {
        UnifiedPhotoInfo info;
        info.duration = c.seconds;
        // Stays empty when no row has the label, which is what the cases without a text expect.
        std::optional<QString> shown;
        for (const PhotoInfoRow& row : PhotoInfoRows::rows(info))
            if (row.label == "Duration") shown = row.value;
        EXPECT_EQ(shown, c.row) << c.seconds;
    }
}

TEST(PhotoDetailStateTest, ZoomPanAndDoubleClick)
{
    PhotoDetailState s;
    // The factor is relative to the scale at the end of the last pinch, which endMagnify() stores
    // in lastScale. So 2.5 followed by 2 gives 5, not 2.
    s.magnify(2.5);
    s.endMagnify();
    EXPECT_EQ(s.scale, 2.5);
    EXPECT_EQ(s.lastScale, 2.5);
    s.magnify(2);
    s.endMagnify();
    EXPECT_EQ(s.scale, 5);

    s.pan(QPointF(30, -10));
    s.endPan();
    EXPECT_EQ(s.offset, QPointF(30, -10));
    s.magnify(0.2);  // 5 × 0.2 = 1: at rest without a reset, the pan stays
    s.endMagnify();
    EXPECT_EQ(s.scale, 1);
    EXPECT_EQ(s.offset, QPointF(30, -10));
    s.pan(QPointF(5, 5));  // at rest the drag does not pan
    EXPECT_EQ(s.offset, QPointF(30, -10));
    // 1 × 0.8 is below 1, and ending there resets the offset as well, unlike the pinch above that
    // ended at exactly 1.
    s.magnify(0.8);
    s.endMagnify();
    EXPECT_EQ(s.scale, 1);
    EXPECT_EQ(s.offset, QPointF());

    s.doubleClick();
    EXPECT_EQ(s.scale, 3);
    EXPECT_EQ(s.lastScale, 3);
    // The same gesture goes back to 1 from a zoomed state, so it toggles.
    s.doubleClick();
    EXPECT_EQ(s.scale, 1);
}

// A swipe to the left means forward and one to the right means back, each only if that neighbour
// exists. As much vertical as horizontal movement, (60, -60), is no swipe, and a zoomed picture
// takes no swipe however long it is.
TEST(PhotoDetailStateTest, SwipeAndDrawer)
{
    using Step = PhotoDetailState::Step;
    PhotoDetailState rest;
    PhotoDetailState zoomed;
    zoomed.doubleClick();
    const struct {
        const PhotoDetailState* state;
        QPointF t;
        bool prev, next;
        Step step;
    } cases[] = {
        {&rest, {-60, 20}, true, true, Step::forward},
        {&rest, {-60, 20}, true, false, Step::none},
        {&rest, {60, 20}, true, false, Step::back},
        {&rest, {60, -60}, true, true, Step::none},
        {&zoomed, {-600, 0}, true, true, Step::none},
    };
    for (const auto& c : cases) EXPECT_EQ(c.state->swipe(c.t, c.prev, c.next), c.step) << c.t.x() << "," << c.t.y();

    PhotoDetailState drawer;
    // The limit of 40 is exclusive either way: 41 down closes the drawer and 41 up opens it, while
    // exactly 40 changes nothing.
    drawer.endDrawerDrag(40);
    EXPECT_TRUE(drawer.drawerExpanded);
    drawer.endDrawerDrag(41);
    EXPECT_FALSE(drawer.drawerExpanded);
    drawer.endDrawerDrag(-40);
    EXPECT_FALSE(drawer.drawerExpanded);
    drawer.endDrawerDrag(-41);
    EXPECT_TRUE(drawer.drawerExpanded);

    EXPECT_EQ(PhotoDetailState::badgePosition(QSizeF(600, 400), std::nullopt), QPointF(24, 24));
    // A wide photo in a taller room: the badge moves down with the photo's top edge.
    EXPECT_EQ(PhotoDetailState::badgePosition(QSizeF(432, 432), UnifiedPhotoInfo::Dimensions{400, 200}),
              QPointF(24, 124));
}

TEST(PhotoDetailViewTest, SwipeStepsAndZoomedSwipeDoesNot)
{
    int next = 0, previous = 0;
    // The callbacks only count and show no new photo, so the view stays on the same one until
    // show() is called below. Positions count from 0, hence "5 of 12" for 4.
    PhotoDetailView view({{}, 4, 12, std::nullopt, true, true}, true, [&] { ++previous; }, [&] { ++next; },
                         new PhotoDetailPreview(std::nullopt));
    EXPECT_EQ(view.counter()->text(), "5 of 12");
    view.endImageDrag(QPointF(-60, 20));
    EXPECT_EQ(next, 1);
    EXPECT_TRUE(view.state().goingForward);
    view.stepBack();
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(view.state().goingForward);
    view.doubleClickImage();
    EXPECT_FALSE(view.resetZoomButton()->isHidden());
    // Ten times the distance that stepped before, yet the count stays at 1, because a drag on a
    // zoomed picture pans.
    view.endImageDrag(QPointF(-600, 0));
    EXPECT_EQ(next, 1);
    // The caller answers with the next photo: the zoom resets, the drawer stays.
    view.toggleDrawer();
    // Shown without a new preview: the zoom belongs to one photo and resets, the drawer to the
    // view and stays closed.
    view.show({{}, 5, 12, std::nullopt, true, true});
    EXPECT_EQ(view.state().scale, 1);
    EXPECT_FALSE(view.state().drawerExpanded);
    EXPECT_TRUE(view.resetZoomButton()->isHidden());

    // With the navigation flag off, the counter and the button are hidden; empty callbacks and a
    // null preview must be accepted.
    PhotoDetailView alone({{}, 0, 0, std::nullopt, false, false}, false, {}, {}, nullptr);
    EXPECT_TRUE(alone.counter()->isHidden());
    EXPECT_TRUE(alone.previousButton()->isHidden());
}

TEST(PhotoDetailViewTest, PinchAndCtrlWheelZoomTheImageArea)
{
    PhotoDetailView view({{}, 0, 1, std::nullopt, false, false}, true, {}, {}, new PhotoDetailPreview(std::nullopt));
    view.resize(720, 640);
    QWidget* area = view.imageArea();
    const QPointF at(100, 100);
    // Sent straight to the image area, so the test needs neither a touchpad nor a shown window.
    auto gesture = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, at, at, area->mapToGlobal(at), value,
                                  QPointF());
        QApplication::sendEvent(area, &event);
    };
    // Each zoom event carries an increment, and the increments add up: 1 + 0.75 + 0.75 is 2.5,
    // where multiplying 1.75 twice would give 3.06. The end event stores the result as lastScale.
    gesture(Qt::BeginNativeGesture, 0);
    gesture(Qt::ZoomNativeGesture, 0.75);
    gesture(Qt::ZoomNativeGesture, 0.75);
    gesture(Qt::EndNativeGesture, 0);
    EXPECT_DOUBLE_EQ(view.state().scale, 2.5);
    EXPECT_DOUBLE_EQ(view.state().lastScale, 2.5);
    EXPECT_FALSE(view.resetZoomButton()->isHidden());

    view.resetZoomButton()->click();
    EXPECT_EQ(view.state().scale, 1);
    // Qt counts 120 per wheel notch, so this is two notches. The next event differs from it in the
    // Ctrl key alone.
    QWheelEvent plain(at, area->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(area, &plain);
    EXPECT_EQ(view.state().scale, 1) << "a plain wheel does not zoom";
    QWheelEvent zoomIn(at, area->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::ControlModifier,
                       Qt::NoScrollPhase, false);
    QApplication::sendEvent(area, &zoomIn);
    EXPECT_GT(view.state().scale, 1);
    // Twenty notches the other way, far more than the zoom gained, so the scale would end below 1.
    QWheelEvent zoomOut(at, area->mapToGlobal(at), QPoint(), QPoint(0, -2400), Qt::NoButton, Qt::ControlModifier,
                        Qt::NoScrollPhase, false);
    QApplication::sendEvent(area, &zoomOut);
    EXPECT_EQ(view.state().scale, 1) << "ending below 1 resets";
}

TEST(ArrowKeyNavigationTest, DisallowedStepsPassTheKeyOn)
{
    QWidget content;
    ArrowKeyNavigation* keys = ArrowKeyNavigation::install(&content);
    QStringList calls;
    keys->onPrevious = [&] { calls << "previous"; };
    keys->onNext = [&] { calls << "next"; };
    keys->onDismiss = [&] { calls << "dismiss"; };
    // canGoPrevious keeps its default, so Left is neither handled nor reported. A false result
    // lets the key go on to other widgets.
    keys->canGoNext = true;
    EXPECT_FALSE(keys->handleKey(Qt::Key_Left));
    EXPECT_TRUE(keys->handleKey(Qt::Key_Right));
    EXPECT_TRUE(keys->handleKey(Qt::Key_Escape));
    EXPECT_EQ(calls, (QStringList{"next", "dismiss"}));
    // Without a focus policy the content would never receive the keys, so install() sets one.
    EXPECT_EQ(content.focusPolicy(), Qt::StrongFocus);
}

TEST(InspectorSheetTest, PresentsValidItemsAndPrefetchesNeighbours)
{
    // The current photo comes first, then the one before and the one after, as far as they exist.
    // An index equal to the count is out of range and gives an empty list.
    EXPECT_EQ(InspectorSheet::prefetchOrder(0, 3), (QList<qint64>{0, 1}));
    EXPECT_EQ(InspectorSheet::prefetchOrder(2, 4), (QList<qint64>{2, 1, 3}));
    EXPECT_EQ(InspectorSheet::prefetchOrder(3, 3), QList<qint64>{});

    QStringList asked, prefetched;
    // The info source records each request and knows no photo called "none"; the last source
    // records what is prefetched.
    InspectorSheet::Sources sources{[&](const QString& id) -> std::optional<UnifiedPhotoInfo> {
                                        asked << id;
                                        if (id == "none") return std::nullopt;
                                        UnifiedPhotoInfo info;
                                        info.title = id;
                                        return info;
                                    },
                                    [](const QString&) { return std::optional<QImage>(); },
                                    [&](const QString& id) { prefetched << id; }};
    // No index, one below the range and one just past the end: nothing is presented, and the
    // sources are not even asked.
    for (const std::optional<qint64> index : {std::optional<qint64>(), std::optional<qint64>(-1), std::optional<qint64>(3)}) {
        InspectorSheet sheet({"a", "b", "c"}, index, sources);
        EXPECT_EQ(sheet.detailView(), nullptr);
    }
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(prefetched.isEmpty());

    // A valid index is not enough. The info is asked for, and without it there is neither a view
    // nor any prefetching.
    InspectorSheet unknown({"none"}, 0, sources);
    EXPECT_EQ(unknown.detailView(), nullptr);
    EXPECT_TRUE(prefetched.isEmpty());

    InspectorSheet sheet({"a", "b", "c", "d"}, 1, sources);
    ASSERT_NE(sheet.detailView(), nullptr);
    EXPECT_EQ(prefetched, (QStringList{"b", "a", "c"}));
    std::optional<qint64> bound;
    // The sheet changes its own index on a step and reports it through this signal, so whoever
    // holds the index can follow.
    QObject::connect(&sheet, &InspectorSheet::presentedIndexChanged, [&](std::optional<qint64> i) { bound = i; });
    prefetched.clear();
    sheet.detailView()->stepForward();
    EXPECT_EQ(bound, 2);
    // The order starts over around the new index 2. Photos prefetched before are requested again,
    // so the source has to cope with repeats.
    EXPECT_EQ(prefetched, (QStringList{"c", "b", "d"}));
    EXPECT_EQ(sheet.detailView()->counter()->text(), "3 of 4");

    InspectorSheet first({"a", "b", "c"}, 0, sources);
    // At the first photo the button is disabled but stays in place.
    EXPECT_FALSE(first.detailView()->previousButton()->isEnabled());
    EXPECT_EQ(first.detailView()->counter()->text(), "1 of 3");
}

TEST(PhotoGridTest, RequestsThumbnailsOfCellsInViewAndTaps)
{
    QStringList ids;
    for (int i = 0; i < 60; ++i) ids << QStringLiteral("IMG_%1").arg(i, 4, 10, QLatin1Char('0'));
    QHash<QString, QImage> thumbnails;
    QStringList requested, tapped;
    const QColor tints[] = {QColor(70, 130, 180), QColor(46, 139, 87), QColor(205, 92, 92), QColor(218, 165, 32)};
    PhotoGrid::Callbacks callbacks;
    callbacks.thumbnailFor = [&](const QString& id) -> std::optional<QImage> {
        if (!thumbnails.contains(id)) return std::nullopt;
        return thumbnails.value(id);
    };
    callbacks.requestThumbnail = [&](const QString& id) {
        requested << id;
        const int n = id.mid(4).toInt();
        // The picture is stored during the request itself. Numbers that leave 4 when divided by 5,
        // such as IMG_0004, get none, so the screenshot also has cells without a thumbnail;
        // multiples of 3 are upright.
        if (n % 5 != 4) thumbnails.insert(id, sampleImage(n % 3 ? 300 : 200, n % 3 ? 200 : 300, tints[n % 4]));
    };
    callbacks.isSelected = [](const QString& id) { return id == "IMG_0002"; };
    callbacks.caption = [](const QString& id) -> std::optional<QString> {
        if (id == "IMG_0003") return std::nullopt;
        return id + QStringLiteral(".CR3");
    };
    callbacks.onTap = [&](const QString& id) { tapped << id; };
    PhotoGrid grid(PhotoGrid::Options{}, callbacks);
    grid.resize(400, 400);
    grid.setItems(ids);
    grid.show();
    QApplication::processEvents();

    const qint64 columns = grid.currentLayout().columns;
    EXPECT_EQ(columns, 3);  // about 360 of room for cells of at least 110 and gaps of 8
    // Stops the test before first() is called on an empty list.
    ASSERT_FALSE(requested.isEmpty());
    EXPECT_LT(requested.size(), ids.size()) << "only cells in view ask for thumbnails";
    EXPECT_EQ(requested.first(), "IMG_0000");
    const qsizetype firstBatch = requested.size();

    // No events are processed in between, so the requests must come as part of the scroll itself.
    grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum());
    EXPECT_TRUE(requested.contains(ids.last()));
    grid.setScrollToTopTrigger(1);
    EXPECT_EQ(grid.verticalScrollBar()->value(), 0);
    // Only requests after the first batch are counted. IMG_0000 already has its thumbnail by then
    // and is still asked for again, but just once.
    EXPECT_TRUE(requested.mid(firstBatch).count("IMG_0000") == 1) << "a cell back in view asks again";
    grid.setScrollToTopTrigger(1);  // the same value does not scroll

    // The cell's rectangle is used in viewport coordinates, so the event goes to the viewport. The
    // release alone is enough for a tap.
    const QPoint centre = grid.cellRect(1).center().toPoint();
    QMouseEvent release(QEvent::MouseButtonRelease, centre, grid.viewport()->mapToGlobal(centre), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(grid.viewport(), &release);
    EXPECT_EQ(tapped, QStringList{"IMG_0001"});
    // The request callback merely fills the map, so the grid is refreshed before the screenshot.
    grid.refresh();
    savePng(&grid, QStringLiteral("photo-grid.png"));
}

TEST(PhotoViewsScreenshots, DetailWithRawBadgeAndDrawerAndFolderPicker)
{
    UnifiedPhotoInfo info;
    info.title = QStringLiteral("IMG_20240305_120001_0x1F.CR3");
    info.subtitle = QStringLiteral("IMG_0421.CR3");
    info.dimensions = UnifiedPhotoInfo::Dimensions{6000, 4000};
    info.fileSize = 24612345;
    info.fileType = QStringLiteral("Canon RAW 3");
    info.capturedDate = QDateTime(QDate(2024, 3, 5), QTime(12, 0, 1));
    info.isRaw = true;
    info.extraRows = {{"Camera", "EOS R6"}};
    info.compositeRows = {{"Template", "Wedding"}};
    PhotoDetailView view({info, 2, 12, std::nullopt, true, true}, true, {}, {},
                         new PhotoDetailPreview(sampleImage(600, 400, QColor(70, 130, 180))));
    view.resize(720, 640);
    view.show();
    QApplication::processEvents();
    EXPECT_FALSE(view.rawBadge()->isHidden());
    // The drawer starts open, at its full height.
    EXPECT_EQ(view.drawer()->height(), 150);
    savePng(&view, QStringLiteral("photo-detail.png"));

    QString folder = QStringLiteral("/home/ana/Pictures/KivoPtpCamera");
    // The picker gets a pair of functions to read and write the path, and the variable stays with
    // the caller.
    FolderPickerWithReveal picker(QStringLiteral("Folder"),
                                  {[&] { return folder; }, [&](const QString& path) { folder = path; }},
                                  [](const QString&) {});
    picker.resize(420, 60);
    picker.show();
    savePng(&picker, QStringLiteral("folder-picker.png"));
}

// A file or folder name with markup shows as typed in the info rows and the folder picker.
TEST(PlainTextTest, NamesWithMarkupShowAsTyped)
{
    // The name goes in as title, subtitle, row label and row value, since each of these ends in a
    // label that might take it for rich text.
    const QString name = KivoTest::markupName();
    UnifiedPhotoInfo info;
    info.title = name;
    info.subtitle = name + ".cr3";
    info.extraRows = {{name, "EOS " + name}};
    info.colorRows = {{"Warmth", name}};
    // The widget has no parent, so the test has to delete it.
    std::unique_ptr<QWidget> rows(PhotoInfoRows::makeWidget(info));
    EXPECT_TRUE(KivoTest::showsAsPlainText(*rows, name));

    QString folder = "/home/ana/" + name;
    FolderPickerWithReveal picker(QStringLiteral("Folder"), {[&] { return folder; }, [&](const QString& path) { folder = path; }},
                                  [](const QString&) {});
    // Wide, so that the long path has room in its label.
    picker.resize(1000, 60);
    picker.show();
    QApplication::processEvents();
    EXPECT_TRUE(KivoTest::showsAsPlainText(picker, name));
    // A tooltip is no child widget and Qt guesses its format from the text, so it is checked on
    // its own.
    EXPECT_TRUE(KivoTest::toolTipShowsAsTyped(picker.pathLabel()->toolTip(), folder));
}

} // namespace
