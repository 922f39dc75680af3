#pragma once
// One photo of a sequence, filling its window: a top bar (position counter, previous and next,
// Done), an image area holding the caller's preview widget, which the user zooms (pinch,
// Ctrl+wheel or double-click), pans while zoomed and swipes to step, a "RAW" badge for raw
// files, and an information drawer that lists the photo's details. The view never changes the
// position itself: stepping calls the caller back, and the caller answers with show() for the
// new photo; drawer and zoom state carry over (a new position resets the zoom). A new photo
// slides in (0.28 s, from the side the step points to) while the old one slides out, the RAW
// badge fades, the drawer opens and closes on a spring, and a double-click or any reset moves the
// picture to its new zoom (0.25 s ease); all on the kit clock, at once with reduce motion. GUI
// thread only.

#include "KivoCore/UnifiedPhotoInfo.h"

#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace KivoUIKit {

class ArrowKeyNavigation;
class DetailWindowResizer;
class KitAnimatedValue;
class KitMotion;

// The zoom, pan, stepping direction and drawer of a photo detail view, and their rules.
struct PhotoDetailState {
    double scale = 1;
    double lastScale = 1;
    QPointF offset;
    QPointF lastOffset;
    bool goingForward = true;
    bool drawerExpanded = true;

    static constexpr double drawerExpandedHeight = 150;
    static constexpr double drawerCollapsedHeight = 28;

    enum class Step { none, back, forward };

    // While a pinch changes, and when it ends (a pinch that ends below 1 resets the zoom).
    void magnify(double magnification) { scale = lastScale * magnification; }
    void endMagnify();
    // The 10-point drag: pans only while zoomed; its end keeps the offset at any zoom.
    void pan(QPointF translation);
    void endPan() { lastOffset = offset; }
    // Zooms to 3 from rest, resets when zoomed.
    void doubleClick();
    void resetZoom();
    bool isZoomed() const { return scale > 1; }
    // The end of a 50-point drag: a mostly horizontal swipe at rest steps, leftwards forward.
    Step swipe(QPointF translation, bool canGoPrevious, bool canGoNext) const;
    // The end of a drag on the drawer: more than 40 points down closes it, up opens it.
    void endDrawerDrag(double dy);

    // The photo's size fitted into the available room (the room itself without usable dimensions).
    static QSizeF fittedSize(QSizeF available, std::optional<KivoCore::UnifiedPhotoInfo::Dimensions> dimensions);
    // Where the RAW badge's capsule sits in the image area: 16 points inside the fitted photo's
    // top-left corner, plus the badge's own 8-point padding.
    static QPointF badgePosition(QSizeF area, std::optional<KivoCore::UnifiedPhotoInfo::Dimensions> dimensions);
};

class PhotoDetailView : public QWidget {
    Q_OBJECT
public:
    struct Photo {
        KivoCore::UnifiedPhotoInfo info;
        qint64 currentIndex = 0;
        qint64 totalCount = 0;
        std::optional<qint64> displayNumber;   // absent: currentIndex + 1
        bool canGoPrevious = false;
        bool canGoNext = false;
    };

    // `preview` is the caller's picture widget; the view takes it.
    PhotoDetailView(Photo photo, bool initialDrawerExpanded, std::function<void()> onPrevious,
                    std::function<void()> onNext, QWidget* preview, QWidget* parent = nullptr);

    // The caller's answer to a step (or any change): the new photo and its preview (null keeps
    // the current one). A new position resets the zoom; the drawer stays as it is.
    void show(Photo photo, QWidget* preview = nullptr);
    using QWidget::show;

    void stepBack();
    void stepForward();
    // Called by Done and Escape; default closes the window.
    std::function<void()> dismiss;

    const PhotoDetailState& state() const { return m_state; }
    const Photo& photo() const { return m_photo; }
    QLabel* counter() const { return m_counter; }
    QToolButton* previousButton() const { return m_previous; }
    QToolButton* nextButton() const { return m_next; }
    QPushButton* doneButton() const { return m_done; }
    QWidget* imageArea() const { return m_area; }
    QLabel* rawBadge() const { return m_badge; }
    QToolButton* resetZoomButton() const { return m_reset; }
    QWidget* drawer() const { return m_drawer; }
    QWidget* preview() const { return m_preview; }
    // The preview sliding out after a step, until the slide ends.
    QWidget* outgoingPreview() const { return m_outgoing; }
    // What is on screen now, between the rest values while a motion runs.
    double slideProgress() const;
    double drawerHeight() const;
    double badgeOpacity() const;
    // The zoom the picture is drawn at: the state's, or on the way to it after a double-click or
    // a reset.
    double shownScale() const;
    QPointF shownOffset() const;
    DetailWindowResizer* windowResizer() const { return m_resizer; }

    static constexpr qint64 slideMs = 280;
    static constexpr qint64 zoomMs = 250;

    // Gesture entry points (also what the mouse, wheel and pinch handlers call).
    void magnify(double magnification);
    void endMagnify();
    void dragImage(QPointF translation);
    void endImageDrag(QPointF translation);
    void doubleClickImage();
    void resetZoom();
    void toggleDrawer();
    void endDrawerDrag(double dy);

    QSize sizeHint() const override { return {720, 640}; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildInfo();
    void layoutArea();
    void updateChrome();
    static double drawerHeightFor(bool expanded);
    void applyDrawer();
    void applyBadge();
    void endSlide();
    void changeZoom(void (PhotoDetailState::*change)());

    Photo m_photo;
    PhotoDetailState m_state;
    std::function<void()> m_onPrevious;
    std::function<void()> m_onNext;
    ArrowKeyNavigation* m_keys = nullptr;
    QToolButton* m_previous = nullptr;
    QLabel* m_counter = nullptr;
    QToolButton* m_next = nullptr;
    QPushButton* m_done = nullptr;
    QWidget* m_area = nullptr;
    QPointer<QWidget> m_preview;
    QPointer<QWidget> m_outgoing;
    KitAnimatedValue* m_slide = nullptr;
    KitAnimatedValue* m_drawerHeight = nullptr;
    KitAnimatedValue* m_badgeOpacity = nullptr;
    KitMotion* m_zoom = nullptr;
    double m_zoomFromScale = 1;
    QPointF m_zoomFromOffset;
    DetailWindowResizer* m_resizer = nullptr;
    QLabel* m_badge = nullptr;
    QToolButton* m_reset = nullptr;
    QWidget* m_drawer = nullptr;
    QScrollArea* m_infoScroll = nullptr;
    QPointF m_pressAt;
    bool m_dragging = false;
    double m_pinchBase = 1;
};

} // namespace KivoUIKit
