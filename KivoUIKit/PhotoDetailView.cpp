/*
 * Turns mouse, wheel, pinch, key and button input into zoom, pan, step and drawer changes, and
 * draws the result. Input on the picture or the drawer passes through eventFilter() to a gesture
 * method, which changes m_state and then calls layoutArea(), or updateChrome() when buttons, badge
 * or drawer may change too. m_state holds the values aimed for, while the animated values and the
 * zoom motion hold what is drawn on the way there. Their callbacks lay out again on each change,
 * so the layout code must cope with being run at any moment of a motion. A step goes out through
 * the caller's callback and comes back as show().
 */
#include "KivoUIKit/PhotoDetailView.h"

#include "KivoUIKit/ArrowKeyNavigation.h"
#include "KivoUIKit/DetailWindowResizer.h"
#include "KivoUIKit/KitMotion.h"
#include "KivoUIKit/PhotoInfoRows.h"
#include "KivoUIKit/SymbolIcons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace KivoUIKit {

namespace {
constexpr double areaInset = 32;       // the preview's room is the area less 16 on each side
constexpr double panDistance = 10;
constexpr double swipeDistance = 50;
constexpr double badgeInset = 16;
constexpr double badgePadding = 8;
constexpr double drawerResponse = 0.25;
constexpr double drawerDamping = 0.85;

double length(QPointF p) { return std::hypot(p.x(), p.y()); }

QToolButton* chevron(const QString& symbol, const QString& fallback, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFixedSize(44, 44);
    const QIcon icon = SymbolIcons::icon(symbol);
    if (icon.isNull())
        button->setText(fallback);
    else
        button->setIcon(icon);
    button->setIconSize(QSize(20, 20));
    return button;
}
} // namespace

// Makes the pinched scale the base that the next pinch multiplies. A pinch from 2 by 1.5 leaves
// both scales at 3; one that ends at 0.8 goes back to 1 and loses its offset.
void PhotoDetailState::endMagnify()
{
    lastScale = scale;
    if (scale < 1) resetZoom();
}

// The translation is the whole distance since the press, not the last movement, so it is added to
// lastOffset, which must stay put during the drag. With lastOffset (20, 0) and a translation of
// (15, 5) the offset is (35, 5).
void PhotoDetailState::pan(QPointF translation)
{
    if (scale > 1) offset = lastOffset + translation;
}

void PhotoDetailState::doubleClick()
{
    if (scale > 1) {
        resetZoom();
        return;
    }
    scale = 3;
    // lastScale has to follow, or the next pinch would multiply the old base and jump away from 3.
    lastScale = 3;
}

void PhotoDetailState::resetZoom()
{
    scale = 1;
    lastScale = 1;
    offset = {};
    lastOffset = {};
}

// Steps need a scale of 1 or less and more sideways than vertical travel: (-80, 30) gives forward
// when there is a next photo, while (-60, 60) gives none. The 50-point minimum is checked by the
// caller, endImageDrag().
PhotoDetailState::Step PhotoDetailState::swipe(QPointF t, bool canGoPrevious, bool canGoNext) const
{
    if (scale > 1 || std::abs(t.x()) <= std::abs(t.y())) return Step::none;
    if (t.x() < 0 && canGoNext) return Step::forward;
    if (t.x() > 0 && canGoPrevious) return Step::back;
    return Step::none;
}

// Both limits are strict and depend on the present state: 41 down closes an open drawer, exactly
// 40 does nothing, and dragging an open drawer further up leaves it open.
void PhotoDetailState::endDrawerDrag(double dy)
{
    if (drawerExpanded && dy > 40)
        drawerExpanded = false;
    else if (!drawerExpanded && dy < -40)
        drawerExpanded = true;
}

QSizeF PhotoDetailState::fittedSize(QSizeF available, std::optional<KivoCore::UnifiedPhotoInfo::Dimensions> d)
{
    const double aw = available.width(), ah = available.height();
    if (!d || d->width <= 0 || d->height <= 0 || aw <= 0 || ah <= 0) return available;
    // The smaller ratio makes both sides fit. A 4000 x 3000 photo in 688 x 400 has ratios 0.172
    // and 0.133, so it becomes about 533 x 400. A small photo is enlarged the same way, as the
    // factor has no upper limit.
    const double f = std::min(aw / double(d->width), ah / double(d->height));
    return {double(d->width) * f, double(d->height) * f};
}

// Works in the image area's coordinates and ignores zoom and pan, so the badge stays put while the
// picture is enlarged. For a 720 x 432 area and a 4000 x 3000 photo the room is 688 x 400 and the
// fitted photo about 533 x 400, which gives about (101, 24).
QPointF PhotoDetailState::badgePosition(QSizeF area, std::optional<KivoCore::UnifiedPhotoInfo::Dimensions> d)
{
    const QSizeF available(std::max(0.0, area.width() - areaInset), std::max(0.0, area.height() - areaInset));
    const QSizeF fitted = fittedSize(available, d);
    return {(available.width() - fitted.width()) / 2 + badgeInset + badgePadding,
            (available.height() - fitted.height()) / 2 + badgeInset + badgePadding};
}

// Builds the widgets first, then the keys and motions, and fills everything in at the end. That
// order matters: updateChrome() uses the buttons, the key handler and all the animated values, so
// it can run only once they exist.
PhotoDetailView::PhotoDetailView(Photo photo, bool initialDrawerExpanded, std::function<void()> onPrevious,
                                 std::function<void()> onNext, QWidget* preview, QWidget* parent)
    : QWidget(parent), m_photo(std::move(photo)), m_onPrevious(std::move(onPrevious)), m_onNext(std::move(onNext))
{
    m_state.drawerExpanded = initialDrawerExpanded;
    dismiss = [this] { window()->close(); };
    setMinimumSize(420, 480);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setAutoFillBackground(true);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 10, 12, 10);
    m_previous = chevron(QStringLiteral("chevron.left"), QStringLiteral("‹"), bar);
    m_counter = new QLabel(bar);
    m_counter->setForegroundRole(QPalette::PlaceholderText);
    m_next = chevron(QStringLiteral("chevron.right"), QStringLiteral("›"), bar);
    m_done = new QPushButton(QStringLiteral("Done"), bar);
    barRow->addWidget(m_previous);
    barRow->addWidget(m_counter);
    barRow->addWidget(m_next);
    barRow->addStretch(1);
    barRow->addWidget(m_done);
    column->addWidget(bar);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);

    m_area = new QWidget(this);
    m_area->setAutoFillBackground(true);
    QPalette black = m_area->palette();
    black.setColor(QPalette::Window, Qt::black);
    m_area->setPalette(black);
    // The area and the preview on top of it are both filtered, so a gesture works on the picture
    // as well as on the black margin around it.
    m_area->installEventFilter(this);
    // The area has the column's stretch and the drawer a fixed height, so each change of the
    // drawer's height resizes the area, and the resize reaches layoutArea() through the event
    // filter.
    column->addWidget(m_area, 1);

    m_badge = new QLabel(QStringLiteral("RAW"), m_area);
    // Lets a drag or double-click that begins on the badge reach what lies under it.
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_badge->setStyleSheet(QStringLiteral("QLabel { background: #ff9500; color: white; font-weight: bold;"
                                          " border-radius: 8px; padding: 4px 8px; }"));
    QFont badgeFont = m_badge->font();
    badgeFont.setPointSizeF(badgeFont.pointSizeF() * 0.8);
    m_badge->setFont(badgeFont);
    m_reset = new QToolButton(m_area);
    const QIcon undo = SymbolIcons::icon(QStringLiteral("arrow.counterclockwise"));
    if (undo.isNull()) m_reset->setText(QStringLiteral("↺"));
    else m_reset->setIcon(undo);
    m_reset->setStyleSheet(QStringLiteral("QToolButton { background: rgba(0,0,0,0.6); color: white; border-radius: 18px;"
                                          " padding: 10px; }"));

    m_drawer = new QFrame(this);
    m_drawer->setAutoFillBackground(true);
    m_drawer->installEventFilter(this);
    auto* drawerColumn = new QVBoxLayout(m_drawer);
    drawerColumn->setContentsMargins(0, 8, 0, 0);
    drawerColumn->setSpacing(6);
    auto* handle = new QFrame(m_drawer);
    handle->setFixedSize(36, 5);
    handle->setStyleSheet(QStringLiteral("QFrame { background: rgba(128,128,128,0.5); border-radius: 2px; }"));
    // A press on the handle must land on the drawer, whose event filter does the toggling and
    // dragging.
    handle->setAttribute(Qt::WA_TransparentForMouseEvents);
    drawerColumn->addWidget(handle, 0, Qt::AlignHCenter);
    m_infoScroll = new QScrollArea(m_drawer);
    m_infoScroll->setFrameShape(QFrame::NoFrame);
    m_infoScroll->setWidgetResizable(true);
    m_infoScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    drawerColumn->addWidget(m_infoScroll, 1);
    column->addWidget(m_drawer);

    m_keys = ArrowKeyNavigation::install(this);
    m_keys->onPrevious = [this] { stepBack(); };
    m_keys->onNext = [this] { stepForward(); };
    // dismiss is looked up when the key is pressed, not copied here, so the caller can replace it
    // at any time or empty it to make Escape do nothing. Done works the same way.
    m_keys->onDismiss = [this] {
        if (dismiss) dismiss();
    };
    connect(m_previous, &QToolButton::clicked, this, &PhotoDetailView::stepBack);
    connect(m_next, &QToolButton::clicked, this, &PhotoDetailView::stepForward);
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (dismiss) dismiss();
    });
    connect(m_reset, &QToolButton::clicked, this, &PhotoDetailView::resetZoom);

    // Runs from 0, the new photo a full width away, to 1, in place. It begins at 1 because the
    // first photo does not slide in.
    m_slide = new KitAnimatedValue(this, 1, slideMs, KitAnimatedValue::easeInOut(slideMs));
    m_slide->onChange = [this] {
        layoutArea();
        // Both tests are needed: the value must have arrived and the motion stopped before the old
        // picture may be removed.
        if (!m_slide->isMoving() && m_slide->value() >= 1) endSlide();
    };
    m_drawerHeight = KitAnimatedValue::spring(this, drawerHeightFor(m_state.drawerExpanded), drawerResponse, drawerDamping);
    m_drawerHeight->onChange = [this] { applyDrawer(); };
    m_badgeOpacity = new KitAnimatedValue(this, m_photo.info.isRaw ? 1 : 0, slideMs, KitAnimatedValue::easeInOut(slideMs));
    m_badgeOpacity->onChange = [this] { applyBadge(); };
    m_zoom = new KitMotion(this);
    m_zoom->onFrame = [this] { layoutArea(); };
    m_resizer = new DetailWindowResizer(this, bar);

    m_preview = preview;
    if (m_preview) m_preview->setParent(m_area);
    if (m_preview) m_preview->installEventFilter(this);
    m_badge->raise();
    m_reset->raise();
    rebuildInfo();
    updateChrome();
}

double PhotoDetailView::drawerHeightFor(bool expanded)
{
    return expanded ? PhotoDetailState::drawerExpandedHeight : PhotoDetailState::drawerCollapsedHeight;
}

double PhotoDetailView::slideProgress() const { return m_slide->value(); }
double PhotoDetailView::drawerHeight() const { return m_drawerHeight->value(); }
double PhotoDetailView::badgeOpacity() const { return m_badgeOpacity->value(); }

// Blends from the scale stored when the motion began to the state's present scale. Halfway along
// the eased curve from 1 to 3 it gives 2. Without a running motion the state's value is shown
// directly.
double PhotoDetailView::shownScale() const
{
    if (!m_zoom->isRunning()) return m_state.scale;
    return m_zoomFromScale + (m_state.scale - m_zoomFromScale) * Easing::easeInOut(m_zoom->progress());
}

QPointF PhotoDetailView::shownOffset() const
{
    if (!m_zoom->isRunning()) return m_state.offset;
    return m_zoomFromOffset + (m_state.offset - m_zoomFromOffset) * Easing::easeInOut(m_zoom->progress());
}

void PhotoDetailView::changeZoom(void (PhotoDetailState::*change)())
{
    // The picture moves from where it is drawn now, so a request midway through another takes
    // over without a jump. A pinch or a pan meanwhile changes the state the motion heads for.
    const double fromScale = shownScale();
    // Both drawn values must be read before the change below, since they are worked out from
    // m_state. A second double-click when the picture is drawn at 2 on its way to 3 therefore
    // shrinks it from 2 to 1, not from 3.
    const QPointF fromOffset = shownOffset();
    (m_state.*change)();
    m_zoomFromScale = fromScale;
    m_zoomFromOffset = fromOffset;
    // With nothing to travel, any running motion is stopped, so that the picture is drawn straight
    // from the state.
    if (fromScale != m_state.scale || fromOffset != m_state.offset)
        m_zoom->start(zoomMs);
    else
        m_zoom->cancel();
    updateChrome();
}

// Three cases meet here: a new position with a new preview slides, a new preview at the same
// position is swapped in place, and no preview (or the one already shown) updates just the details
// and controls. The position must be compared before m_photo is overwritten.
void PhotoDetailView::show(Photo photo, QWidget* preview)
{
    const bool moved = photo.currentIndex != m_photo.currentIndex;
    m_photo = std::move(photo);
    if (preview && preview != m_preview) {
        // Finishes a slide still under way when the user steps quickly. There is room for one
        // outgoing picture, and overwriting m_outgoing would leave the earlier one on screen.
        if (moved) endSlide();
        if (moved && m_preview) {
            // The old photo slides out while the new one slides in from the side of the step.
            m_outgoing = m_preview;
            // From here on the old picture is scenery: its events no longer drive the view, and
            // mouse input passes through it to the area.
            m_outgoing->removeEventFilter(this);
            m_outgoing->setAttribute(Qt::WA_TransparentForMouseEvents);
        } else {
            // The same photo's better picture takes the place of the one shown (mid-slide too).
            delete m_preview;
        }
        m_preview = preview;
        m_preview->setParent(m_area);
        m_preview->installEventFilter(this);
        // Changing a widget's parent hides it, so it has to be shown again. It also lands on top
        // of its siblings, hence the two raise() calls that follow.
        m_preview->show();
        m_badge->raise();
        m_reset->raise();
        if (moved && m_outgoing) {
            m_slide->jumpTo(0);
            // When no motion starts, the slide is ended here so that the old picture does not stay
            // behind.
            if (!m_slide->setTarget(1)) endSlide();
        }
    }
    rebuildInfo();
    if (moved)
        changeZoom(&PhotoDetailState::resetZoom);
    else
        updateChrome();
}

// Makes the rows anew from m_photo, which show() must therefore have replaced already.
void PhotoDetailView::rebuildInfo()
{
    QWidget* rows = PhotoInfoRows::makeWidget(m_photo.info);
    rows->setContentsMargins(12, 0, 12, 8);
    m_infoScroll->setWidget(rows);  // deletes the previous rows
}

// Brings every control in line with m_photo and m_state, and can be called at any time, even when
// nothing changed. The apply methods are called directly as well as from onChange, so the widgets
// are right even when a target stays the same and no motion runs.
void PhotoDetailView::updateChrome()
{
    // A total of zero or less hides the counter and both arrows.
    const bool counted = m_photo.totalCount >= 1;
    for (QWidget* w : {static_cast<QWidget*>(m_previous), static_cast<QWidget*>(m_counter), static_cast<QWidget*>(m_next)})
        w->setVisible(counted);
    // Index 4 of 20 without a display number reads "5 of 20".
    m_counter->setText(QString::number(m_photo.displayNumber.value_or(m_photo.currentIndex + 1)) + QStringLiteral(" of ") +
                       QString::number(m_photo.totalCount));
    m_previous->setEnabled(m_photo.canGoPrevious);
    m_next->setEnabled(m_photo.canGoNext);
    m_keys->canGoPrevious = m_photo.canGoPrevious;
    m_keys->canGoNext = m_photo.canGoNext;
    m_reset->setVisible(m_state.isZoomed());
    m_badgeOpacity->setTarget(m_photo.info.isRaw ? 1 : 0);
    applyBadge();
    m_drawerHeight->setTarget(drawerHeightFor(m_state.drawerExpanded));
    applyDrawer();
    layoutArea();
}

void PhotoDetailView::applyBadge()
{
    const double opacity = m_badgeOpacity->value();
    // The target counts too: a badge about to fade in is still at opacity 0, and one fading out
    // must stay visible until it gets there.
    m_badge->setVisible(opacity > 0 || m_badgeOpacity->target() > 0);
    setWidgetOpacity(m_badge, opacity);
}

void PhotoDetailView::applyDrawer()
{
    const double height = m_drawerHeight->value();
    // A spring with damping below 1 can overshoot its target, so the height is kept from going
    // negative here and the opacity is clamped below.
    m_drawer->setFixedHeight(int(std::lround(std::max(0.0, height))));
    // The rows fade with the drawer's travel and are gone once it is closed.
    const double open = (height - PhotoDetailState::drawerCollapsedHeight) /
                        (PhotoDetailState::drawerExpandedHeight - PhotoDetailState::drawerCollapsedHeight);
    // The fraction is 0 at height 28, 0.5 at 89 and 1 at 150. The small threshold hides the rows
    // when the spring comes to rest a hair above closed.
    m_infoScroll->setVisible(open > 0.001);
    setWidgetOpacity(m_infoScroll, std::clamp(open, 0.0, 1.0));
}

// Clears away the old picture and puts the new one at full opacity. It may be called when no slide
// runs, and then changes nothing visible.
void PhotoDetailView::endSlide()
{
    // Also reached while the view is being hidden: the old picture goes on a later turn.
    if (m_outgoing) {
        m_outgoing->hide();
        m_outgoing->deleteLater();
        // Cleared before the jump below, so if that jump leads back here through onChange, there
        // is no old picture left to remove twice.
        m_outgoing = nullptr;
    }
    if (m_preview) setWidgetOpacity(m_preview, 1);
    if (m_slide->isMoving()) m_slide->jumpTo(1);
}

// Places the pictures, badge and reset button from the drawn values, not the targets. It runs on
// each frame of a slide or zoom and on each resize, so it keeps no results between calls.
void PhotoDetailView::layoutArea()
{
    const QSizeF area = m_area->size();
    const QSizeF room(std::max(0.0, area.width() - areaInset), std::max(0.0, area.height() - areaInset));
    // During a slide the new photo comes in from the side of the step and the old one leaves
    // towards the other side, each fading.
    const double p = m_slide->value();
    const double direction = m_state.goingForward ? 1 : -1;
    if (m_preview) {
        QRectF frame(QPointF(), room * shownScale());
        // Stepping forward in an area 800 wide, at p = 0.25 the new picture is centred at 1000 and
        // the old one at 200: always one width apart. At p = 1 the sideways term vanishes, leaving
        // the area's centre plus the pan offset.
        frame.moveCenter(QPointF(area.width() / 2 + direction * (1 - p) * area.width(), area.height() / 2) + shownOffset());
        m_preview->setGeometry(frame.toRect());
        // Fades only while there is an old picture to fade against; endSlide() sets the opacity
        // back to 1.
        if (m_outgoing) setWidgetOpacity(m_preview, p);
    }
    if (m_outgoing) {
        // The outgoing picture is laid out at its unzoomed size and without an offset, because
        // zoom and pan now belong to the new one.
        QRectF frame(QPointF(), room);
        frame.moveCenter(QPointF(area.width() / 2 - direction * p * area.width(), area.height() / 2));
        m_outgoing->setGeometry(frame.toRect());
        setWidgetOpacity(m_outgoing, 1 - p);
    }
    m_badge->adjustSize();
    m_badge->move((PhotoDetailState::badgePosition(area, m_photo.info.dimensions)).toPoint());
    m_reset->adjustSize();
    m_reset->move(int(area.width()) - m_reset->width() - 12, int(area.height()) - m_reset->height() - 12);
}

// The direction is set before the callback because the caller may call show() from inside it, and
// the slide's layout reads the direction. canGoPrevious is not checked here: the button, the keys
// and the swipe are each given it, so other callers must look for themselves.
void PhotoDetailView::stepBack()
{
    m_state.goingForward = false;
    if (m_onPrevious) m_onPrevious();
}

void PhotoDetailView::stepForward()
{
    m_state.goingForward = true;
    if (m_onNext) m_onNext();
}

// Takes the factor since the pinch began, not since the last event. Calling updateChrome() makes
// the reset button appear as soon as the scale passes 1.
void PhotoDetailView::magnify(double magnification)
{
    m_state.magnify(magnification);
    updateChrome();
}

void PhotoDetailView::endMagnify() { changeZoom(&PhotoDetailState::endMagnify); }

void PhotoDetailView::dragImage(QPointF translation)
{
    m_state.pan(translation);
    layoutArea();
}

// A drag of 10 points or more keeps its offset, and one of 50 or more may also step. A long drag
// over an enlarged picture just pans, since swipe() returns none above scale 1.
void PhotoDetailView::endImageDrag(QPointF translation)
{
    if (length(translation) >= panDistance) m_state.endPan();
    if (length(translation) >= swipeDistance) {
        switch (m_state.swipe(translation, m_photo.canGoPrevious, m_photo.canGoNext)) {
        case PhotoDetailState::Step::forward: stepForward(); break;
        case PhotoDetailState::Step::back: stepBack(); break;
        case PhotoDetailState::Step::none: break;
        }
    }
}

void PhotoDetailView::doubleClickImage() { changeZoom(&PhotoDetailState::doubleClick); }

void PhotoDetailView::resetZoom() { changeZoom(&PhotoDetailState::resetZoom); }

void PhotoDetailView::toggleDrawer()
{
    m_state.drawerExpanded = !m_state.drawerExpanded;
    updateChrome();
}

void PhotoDetailView::endDrawerDrag(double dy)
{
    m_state.endDrawerDrag(dy);
    updateChrome();
}

bool PhotoDetailView::eventFilter(QObject* watched, QEvent* event)
{
    const bool onImage = watched == m_area || (m_preview && watched == m_preview);
    if (onImage) {
        switch (event->type()) {
        // Breaks instead of returning true, so the widget still handles its own resize. The
        // preview's resizes, caused by layoutArea() itself, come here too; that settles because
        // setting an unchanged geometry sends no further resize.
        case QEvent::Resize: layoutArea(); break;
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Global positions are needed because the preview moves under the pointer while
            // panning, which would distort distances measured in its own coordinates.
            m_pressAt = mouse->globalPosition();
            m_dragging = false;
            return true;
        }
        case QEvent::MouseMove: {
            const QPointF moved = static_cast<QMouseEvent*>(event)->globalPosition() - m_pressAt;
            // Once 10 points have been passed the drag stays a drag, so the picture also follows
            // the pointer back towards where it was pressed.
            if (m_dragging || length(moved) >= panDistance) {
                m_dragging = true;
                dragImage(moved);
            }
            return true;
        }
        case QEvent::MouseButtonRelease: {
            if (m_dragging) endImageDrag(static_cast<QMouseEvent*>(event)->globalPosition() - m_pressAt);
            m_dragging = false;
            return true;
        }
        case QEvent::MouseButtonDblClick: doubleClickImage(); return true;
        case QEvent::NativeGesture: {
            auto* gesture = static_cast<QNativeGestureEvent*>(event);
            if (gesture->gestureType() == Qt::BeginNativeGesture) m_pinchBase = 1;
            if (gesture->gestureType() == Qt::ZoomNativeGesture) {
                // Each zoom event carries a small change, while magnify() wants the total. Changes
                // of 0.1 and 0.15 add up to 1.25, which takes a picture at scale 2 to 2.5.
                m_pinchBase += gesture->value();
                magnify(m_pinchBase);
            }
            if (gesture->gestureType() == Qt::EndNativeGesture) endMagnify();
            return true;
        }
        case QEvent::Wheel: {
            // Without a touchpad pinch, Ctrl+wheel zooms: each notch is a whole small pinch.
            auto* wheel = static_cast<QWheelEvent*>(event);
            if (!(wheel->modifiers() & Qt::ControlModifier)) break;
            // A usual notch is 120 units, so one step up multiplies the scale by about 1.2 and one
            // step down by about 0.84. Ending the pinch at once makes the notches build on each
            // other; a notch down from 1 falls below 1 and is reset.
            magnify(std::pow(1.0015, wheel->angleDelta().y()));
            endMagnify();
            return true;
        }
        default: break;
        }
    }
    if (watched == m_drawer) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            m_pressAt = static_cast<QMouseEvent*>(event)->globalPosition();
            return true;
        case QEvent::MouseButtonRelease: {
            const QPointF moved = static_cast<QMouseEvent*>(event)->globalPosition() - m_pressAt;
            // Less than 10 points of travel counts as a click and toggles the drawer. A longer
            // drag follows the 40-point rule, so 25 points down leaves an open drawer open.
            if (length(moved) >= panDistance)
                endDrawerDrag(moved.y());
            else
                toggleDrawer();
            return true;
        }
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace KivoUIKit
