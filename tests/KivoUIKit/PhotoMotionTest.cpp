// The photo views' second modes and motions: a grid inside the caller's scroll area, decorated
// cells, the detail view's slide, drawer spring and badge fade in virtual time, and the window
// adjuster.

#include "KivoUIKit/DetailWindowResizer.h"
#include "KivoUIKit/InspectorSheet.h"
#include "KivoUIKit/KitEnvironment.h"
#include "KivoUIKit/PhotoDetailView.h"
#include "KivoUIKit/PhotoGrid.h"
#include "Platform/VirtualClock.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>

using namespace KivoUIKit;
using namespace std::chrono_literals;
using KivoCore::UnifiedPhotoInfo;

namespace {

// Numbers are padded to four digits, so 2 gives IMG_0000 and IMG_0001.
QStringList itemIds(int n)
{
    QStringList ids;
    for (int i = 0; i < n; ++i) ids << QStringLiteral("IMG_%1").arg(i, 4, 10, QLatin1Char('0'));
    return ids;
}

// Layout requests are delivered first, then the remaining events. One layout pass can post further
// requests for nested widgets, so a few rounds are run.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

} // namespace

TEST(PhotoGridModes, WithoutItsScrollViewTheCallersAreaScrolls)
{
    QStringList requested;
    PhotoGrid::Callbacks callbacks;
    // The other callbacks stay empty; the list records each request in order, so its size tells
    // how many cells came into view.
    callbacks.requestThumbnail = [&](const QString& id) { requested << id; };
    PhotoGrid::Options options;
    options.includesScrollView = false;
    QScrollArea outer;
    outer.setWidgetResizable(true);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* grid = new PhotoGrid(options, callbacks);
    grid->setItems(itemIds(60));
    column->addWidget(grid);
    outer.setWidget(content);
    // The scroll bar's width is added so that about 400 stays for the grid once the bar shows.
    // That gives 3 columns: (400 + 8) / (110 + 8) is 3.4, rounded down.
    outer.resize(400 + outer.verticalScrollBar()->sizeHint().width(), 300);
    outer.show();
    settle();

    const PhotoGrid::Layout layout = grid->currentLayout();
    EXPECT_EQ(layout.columns, 3);
    EXPECT_EQ(grid->cellRect(0).topLeft(), QPointF(0, 0)) << "no padding of its own";
    // Rounds up so that a part-filled last row counts: (60 + 2) / 3 is 20 rows, which have 19 gaps
    // of 8 between them.
    const qint64 rows = (60 + layout.columns - 1) / layout.columns;
    EXPECT_EQ(grid->height(), int(std::ceil(rows * layout.cellWidth + (rows - 1) * 8))) << "as tall as its rows";
    EXPECT_FALSE(grid->verticalScrollBar()->isVisible());
    ASSERT_FALSE(requested.isEmpty());
    // A cell and its gap take about 136 of the 300 shown, so at most three rows of three are in
    // view.
    EXPECT_LE(requested.size(), 3 * 3) << "only the cells the caller's area shows ask";
    const qsizetype first = requested.size();

    outer.verticalScrollBar()->setValue(outer.verticalScrollBar()->maximum());
    settle();
    EXPECT_TRUE(requested.contains(itemIds(60).last())) << "scrolling the caller's area brings more cells";
    EXPECT_GT(requested.size(), first);
    const int scrolled = outer.verticalScrollBar()->value();
    // A new trigger value makes a grid with its own scroll view jump to the top; here it must
    // leave the outer bar where it is.
    grid->setScrollToTopTrigger(7);
    EXPECT_EQ(outer.verticalScrollBar()->value(), scrolled) << "scrolling is the caller's";
}

TEST(PhotoGridModes, DecorateCellWrapsOrReplacesEachCell)
{
    // The same grid is painted twice, once with the cell drawn over the red decoration and once
    // with the decoration alone.
    for (const bool replace : {false, true}) {
        QStringList decorated;
        PhotoGrid::Callbacks callbacks;
        callbacks.thumbnailFor = [](const QString&) -> std::optional<QImage> {
            QImage green(40, 40, QImage::Format_RGB32);
            green.fill(Qt::green);
            return green;
        };
        callbacks.caption = [](const QString& id) -> std::optional<QString> { return id; };
        // The grid hands over the painting of the cell as a function, so the decoration decides
        // whether it runs, and what comes before or after it.
        callbacks.decorateCell = [&](QPainter& painter, const QRectF& rect, const QString& id,
                                     const std::function<void()>& paintCell) {
            decorated << id;
            painter.fillRect(rect, Qt::red);
            if (!replace) paintCell();
        };
        PhotoGrid grid(PhotoGrid::Options{}, callbacks);
        grid.setItems(itemIds(2));
        grid.resize(400, 300);
        grid.show();
        settle();
        const QImage shot = grid.grab().toImage();
        // Compared as sets because a cell may be painted more than once, by show() and again by
        // grab().
        EXPECT_EQ(QSet<QString>(decorated.cbegin(), decorated.cend()), QSet<QString>({"IMG_0000", "IMG_0001"}));
        const QPoint centre = grid.cellRect(0).center().toPoint();
        // Green at the centre proves that paintCell() drew the thumbnail over the red; red proves
        // that nothing else draws the cell when it is not called.
        EXPECT_EQ(QColor(shot.pixel(centre)), replace ? QColor(Qt::red) : QColor(Qt::green));
        // The decoration's rectangle takes in the caption below the cell.
        const QPoint belowCell(centre.x(), int(grid.cellRect(0).bottom()) + 4);
        EXPECT_NE(QColor(shot.pixel(belowCell)), QColor(grid.palette().color(QPalette::Base)));
    }
}

namespace {

QImage solid(QColor color)
{
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// A window with a detail view and a caller that answers each step with a new photo, as the view
// expects. The clock is the first member, so it is destroyed last, after the window and the view
// whose motions sleep on it. The index starts at 1, which leaves room for a step either way.
struct DetailHost {
    Platform::VirtualClock clock;
    QWidget window;
    PhotoDetailView* view = nullptr;
    qint64 index = 1;
    explicit DetailHost(bool reduce)
    {
        // The clock and the motion setting are on the window before the view is made as its child.
        setKitClock(&window, &clock);
        setReduceMotion(&window, reduce);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new PhotoDetailView(photo(1), true, [this] { step(-1); }, [this] { step(+1); },
                                   new PhotoDetailPreview(solid(Qt::blue)), &window);
        layout->addWidget(view);
        window.resize(720, 640);
        window.show();
        settle();
    }
    // Photos run from 0 to 3. Odd ones are RAW, so a step from 1 to 2 also makes the badge go; the
    // two flags at the end forbid stepping back from 0 and on from 3.
    static PhotoDetailView::Photo photo(qint64 i)
    {
        UnifiedPhotoInfo info;
        info.title = QStringLiteral("IMG_%1").arg(i);
        info.isRaw = i % 2 == 1;
        return {info, i, 4, std::nullopt, i > 0, i < 3};
    }
    // Runs inside the view's own stepForward() or stepBack(), so the new photo is already in place
    // when those return. The index moves first, because the photo is built from it.
    void step(qint64 delta)
    {
        index += delta;
        view->show(photo(index), new PhotoDetailPreview(solid(delta > 0 ? Qt::darkGreen : Qt::darkRed)));
    }
    // Where the preview would sit at rest.
    double restX() const { return (view->imageArea()->width() - (view->imageArea()->width() - 32)) / 2.0; }
};

} // namespace

TEST(PhotoDetailMotion, ANewPhotoSlidesInFromTheSideOfTheStep)
{
    DetailHost host(false);
    // Kept so that the test can tell that the outgoing picture is the very same widget, not a
    // copy.
    QWidget* first = host.view->preview();
    host.view->stepForward();
    ASSERT_EQ(host.view->outgoingPreview(), first);
    // The slide is over within 280 ms, so this is about its middle. The bounds are loose to leave
    // the easing curve free.
    host.clock.advance(140ms);
    EXPECT_GT(host.view->slideProgress(), 0.2);
    EXPECT_LT(host.view->slideProgress(), 0.8);
    EXPECT_GT(host.view->preview()->x(), host.restX() + 50) << "forward: the new photo comes in from the right";
    EXPECT_LT(first->x(), host.restX() - 50) << "and the old one leaves to the left";
    EXPECT_TRUE(host.window.grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/photo-detail-slide.png")));
    host.clock.advance(140ms);
    EXPECT_EQ(host.view->outgoingPreview(), nullptr);
    EXPECT_EQ(host.view->slideProgress(), 1);
    // Widgets sit on whole pixels, hence the tolerance of 1.
    EXPECT_NEAR(host.view->preview()->x(), host.restX(), 1);

    host.view->stepBack();
    host.clock.advance(140ms);
    EXPECT_LT(host.view->preview()->x(), host.restX() - 50) << "back: the new photo comes in from the left";
    // A better picture of the same photo replaces the incoming one without ending the slide.
    host.view->show(DetailHost::photo(host.index), new PhotoDetailPreview(solid(Qt::white)));
    // Showing the same index again must not count as a step: the outgoing picture is still there.
    EXPECT_NE(host.view->outgoingPreview(), nullptr);
    // 140 + 200 is 340 ms since the step, past the 280 ms in which the first slide had ended, so
    // the swap has not held it up.
    host.clock.advance(200ms);
    EXPECT_EQ(host.view->outgoingPreview(), nullptr);
    EXPECT_EQ(host.clock.sleeperCount(), 0);
}

TEST(PhotoDetailMotion, TheBadgeFadesAndTheDrawerSprings)
{
    DetailHost host(false);
    EXPECT_EQ(host.view->badgeOpacity(), 1);  // photo 1 is a RAW
    host.view->stepForward();                 // photo 2 is not
    host.clock.advance(140ms);
    EXPECT_GT(host.view->badgeOpacity(), 0.2);
    EXPECT_LT(host.view->badgeOpacity(), 0.8);
    EXPECT_TRUE(host.view->rawBadge()->isVisible());
    // 340 ms in all. A badge faded to 0 must also be hidden, not just transparent.
    host.clock.advance(200ms);
    EXPECT_EQ(host.view->badgeOpacity(), 0);
    EXPECT_FALSE(host.view->rawBadge()->isVisible());

    host.view->toggleDrawer();
    // The drawer starts expanded. Shortly after the toggle it has to be at least 20 away from both
    // ends, which a jump would fail.
    host.clock.advance(40ms);
    EXPECT_LT(host.view->drawerHeight(), PhotoDetailState::drawerExpandedHeight - 20);
    EXPECT_GT(host.view->drawerHeight(), PhotoDetailState::drawerCollapsedHeight + 20);
    host.clock.advance(1000ms);
    // The height in the view's state is final before the layout has passed it on to the drawer
    // widget, so pending layout work is run first.
    settle();
    EXPECT_EQ(host.view->drawerHeight(), PhotoDetailState::drawerCollapsedHeight);
    EXPECT_EQ(host.view->drawer()->height(), 28);
    EXPECT_EQ(host.clock.sleeperCount(), 0);
}

// Two views get the same requests, one animated and one under reduce motion. The second is the
// reference: it shows at once where the animated one must arrive, so the test needs few fixed
// numbers.
TEST(PhotoDetailMotion, ZoomChangesMoveThePictureAndEndWhereTheJumpEnds)
{
    // The same requests under reduce motion jump: each motion ends exactly there.
    DetailHost host(false), jump(true);
    const auto both = [&](const std::function<void(PhotoDetailView*)>& request) {
        request(host.view);
        request(jump.view);
    };
    // Compares both the drawn rectangle and the logical zoom, and makes sure that the finished
    // motion has left no sleeper on the clock.
    const auto endsLikeTheJump = [&] {
        EXPECT_EQ(host.view->preview()->geometry(), jump.view->preview()->geometry());
        EXPECT_EQ(host.view->state().scale, jump.view->state().scale);
        EXPECT_EQ(host.view->state().offset, jump.view->state().offset);
        EXPECT_EQ(host.clock.sleeperCount(), 0) << "nothing ticks once the picture is there";
    };
    // Two halves make a whole only while zoomMs is even; the checks after the second half rely on
    // it.
    const std::chrono::milliseconds half(PhotoDetailView::zoomMs / 2), whole(PhotoDetailView::zoomMs);
    QWidget* picture = host.view->preview();
    const QRect rest = picture->geometry();

    // A double-click at rest grows the picture to three times its size.
    both([](PhotoDetailView* v) { v->doubleClickImage(); });
    // state() holds the goal, already 3 here, while shownScale() and the widget's geometry follow
    // in time.
    EXPECT_EQ(host.view->state().scale, 3) << "the zoom itself changes at once";
    EXPECT_FALSE(host.view->resetZoomButton()->isHidden());
    EXPECT_EQ(picture->geometry(), rest) << "the picture sets off from where it was";
    host.clock.advance(half);
    // Midway from 1 to 3 is about 2, so the width must be between 1.5 and 2.5 times the one at
    // rest.
    EXPECT_GT(picture->width(), rest.width() * 1.5);
    EXPECT_LT(picture->width(), rest.width() * 2.5);
    host.clock.advance(half);
    endsLikeTheJump();
    EXPECT_NEAR(picture->width(), rest.width() * 3, 1);

    // Panned, then reset: size and place travel back together.
    both([](PhotoDetailView* v) {
        v->dragImage(QPointF(80, -40));
        v->endImageDrag(QPointF(80, -40));
    });
    const QRect panned = picture->geometry();
    // A pan follows the pointer without any motion, so both views agree before the clock moves.
    ASSERT_EQ(panned, jump.view->preview()->geometry());
    both([](PhotoDetailView* v) { v->resetZoomButton()->click(); });
    host.clock.advance(half);
    // Saved to compare with after the next request: scale is on its way from 3 to 1 and offset
    // from (80, -40) to zero, so x is near 40.
    const double midScale = host.view->shownScale();
    const QPointF midOffset = host.view->shownOffset();
    EXPECT_GT(midScale, 1.5);
    EXPECT_LT(midScale, 2.5);
    EXPECT_GT(midOffset.x(), 20);
    EXPECT_LT(midOffset.x(), 60);
    // The pan began at y = -x / 2. That ratio holds on the way back only if both coordinates
    // shrink by the same factor.
    EXPECT_NEAR(midOffset.y(), -midOffset.x() / 2, 1e-9) << "along the straight way back";
    const QRect midway = picture->geometry();
    EXPECT_GT(midway.width(), rest.width() * 1.5);
    EXPECT_LT(midway.width(), rest.width() * 2.5);
    EXPECT_GT(midway.center().x(), rest.center().x() + 20);
    EXPECT_LT(midway.center().y(), rest.center().y() - 10);

    // A double-click midway takes over from where the picture is, without a jump.
    both([](PhotoDetailView* v) { v->doubleClickImage(); });
    // Exact equality is meant: the new motion starts from the shown values, not from the goal of
    // the one it interrupts.
    EXPECT_EQ(host.view->shownScale(), midScale);
    EXPECT_EQ(host.view->shownOffset(), midOffset);
    host.clock.advance(half);
    EXPECT_GT(host.view->shownScale(), midScale);
    EXPECT_LT(host.view->shownScale(), 3);
    host.clock.advance(half);
    endsLikeTheJump();

    // A pinch follows the fingers; one that ends below 1 eases back to rest.
    both([](PhotoDetailView* v) { v->resetZoom(); });
    host.clock.advance(whole);
    both([](PhotoDetailView* v) { v->magnify(0.8); });
    const QRect pinched = picture->geometry();
    EXPECT_LT(pinched.width(), rest.width());
    // Letting go below 1 sets the goal back to 1, but the picture must first stay at the pinched
    // size.
    both([](PhotoDetailView* v) { v->endMagnify(); });
    EXPECT_EQ(picture->geometry(), pinched);
    host.clock.advance(half);
    EXPECT_GT(picture->width(), pinched.width());
    EXPECT_LT(picture->width(), rest.width());
    host.clock.advance(half);
    endsLikeTheJump();
    EXPECT_EQ(picture->geometry(), rest);

    // A step while zoomed: the next photo comes in still large and shrinks to rest.
    both([](PhotoDetailView* v) { v->doubleClickImage(); });
    host.clock.advance(whole);
    both([](PhotoDetailView* v) { v->stepForward(); });
    host.clock.advance(half);
    // The preview is asked for anew, because the step made another widget current and "picture" is
    // now the outgoing one.
    EXPECT_GT(host.view->preview()->width(), rest.width() * 1.5);
    // Covers the slide and also the second half of the zoom, which must both be over for the final
    // comparison.
    host.clock.advance(std::chrono::milliseconds(PhotoDetailView::slideMs));
    endsLikeTheJump();
    EXPECT_EQ(host.view->preview()->geometry(), rest);
}

// No clock is advanced here, so each value must be final as soon as the request returns.
TEST(PhotoDetailMotion, ReduceMotionChangesAtOnce)
{
    DetailHost host(true);
    host.view->stepForward();
    EXPECT_EQ(host.view->outgoingPreview(), nullptr);
    EXPECT_EQ(host.view->badgeOpacity(), 0);
    host.view->toggleDrawer();
    EXPECT_EQ(host.view->drawerHeight(), PhotoDetailState::drawerCollapsedHeight);
    EXPECT_EQ(host.clock.sleeperCount(), 0);
}

TEST(DetailWindowResizerTest, TitlesAndFreesTheWindowThatHoldsTheView)
{
    QWidget frameless(nullptr, Qt::Window | Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(&frameless);
    auto* view = new PhotoDetailView(DetailHost::photo(0), true, {}, {}, new PhotoDetailPreview(std::nullopt), &frameless);
    layout->addWidget(view);
    // A fixed size sets the maximum to 720 × 640; the check below sees that this limit is lifted.
    frameless.setFixedSize(720, 640);
    frameless.show();
    EXPECT_FALSE(view->windowResizer()->hasRun()) << "it waits one turn of the event loop";
    QApplication::processEvents();
    ASSERT_TRUE(view->windowResizer()->hasRun());
    EXPECT_TRUE(view->windowResizer()->adjusted());
    EXPECT_FALSE(frameless.windowFlags().testFlag(Qt::FramelessWindowHint));
    // Qt hides a window whose flags change, so it has to be shown again after the frame is added.
    EXPECT_TRUE(frameless.isVisible());
    EXPECT_EQ(frameless.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) << "resizable";
    EXPECT_EQ(frameless.size(), QSize(720, 640)) << "no size of its own";

    // A view that no window holds at that moment is left alone for good.
    PhotoDetailView loose(DetailHost::photo(0), true, {}, {}, nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(loose.windowResizer()->hasRun());
    EXPECT_FALSE(loose.windowResizer()->adjusted());
}
