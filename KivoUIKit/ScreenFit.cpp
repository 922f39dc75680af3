#include "KivoUIKit/ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace KivoUIKit::ScreenFit {

namespace {

// The frame the window system last reported around a framed window of this application.
QMargins& lastSeenFrame()
{
    static QMargins margins;
    return margins;
}

bool isFrameless(const QWidget* window) { return window->windowFlags().testFlag(Qt::FramelessWindowHint); }

// What the window system reports now; none before the window is framed.
QMargins reportedFrame(const QWidget* window)
{
    const QWindow* handle = window->windowHandle();
    return handle && handle->handle() && !isFrameless(window) ? handle->frameMargins() : QMargins();
}

bool isLeftAlone(const QWidget* window)
{
    const Qt::WindowType type = window->windowType();
    return type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop || type == Qt::SplashScreen ||
           window->windowFlags().testFlag(Qt::WindowTransparentForInput) ||
           window->windowState().testAnyFlags(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized);
}

// Runs a callback when the reported frame of the window it watches changes.
class FrameWatch : public QObject {
public:
    FrameWatch(QWidget* window, QObject* context, std::function<void()> onKnown)
        : QObject(context), m_window(window), m_onKnown(std::move(onKnown)), m_reported(reportedFrame(window))
    {
        window->installEventFilter(this);
        watchHandle();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        // A window framed where it was asked to stand neither moves nor resizes: its first
        // exposure is what tells that the window system has framed it.
        const bool widgetEvent = watched == m_window && (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show);
        const bool handleEvent = watched == m_handle && type == QEvent::Expose;
        if (widgetEvent || handleEvent) {
            if (type == QEvent::Show) watchHandle();
            const QMargins now = reportedFrame(m_window);
            if (now != m_reported) {
                m_reported = now;
                if (m_onKnown) m_onKnown();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // The native window exists from the first showing (or an earlier winId()) on.
    void watchHandle()
    {
        QWindow* handle = m_window ? m_window->windowHandle() : nullptr;
        if (!handle || handle == m_handle) return;
        if (m_handle) m_handle->removeEventFilter(this);
        m_handle = handle;
        handle->installEventFilter(this);
    }

    QPointer<QWidget> m_window;
    QPointer<QWindow> m_handle;
    std::function<void()> m_onKnown;
    QMargins m_reported;
};

// Fits every top-level window when it is shown, and again when its frame becomes known.
class Installer : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* window = static_cast<QWidget*>(watched);
            if (window->isWindow() && !isLeftAlone(window)) {
                fit(window);
                if (!window->property(watchedProperty).toBool()) {
                    window->setProperty(watchedProperty, true);
                    QPointer<QWidget> guarded(window);
                    whenFrameKnown(window, window, [guarded] {
                        if (guarded && guarded->isVisible() && !isLeftAlone(guarded)) fit(guarded);
                    });
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static constexpr const char* watchedProperty = "kivoScreenFitWatched";
};

} // namespace

QRect fitted(QRect frame, const QMargins& margins, QSize minimum, const QRect& available)
{
    if (available.isEmpty()) return frame;
    const QSize room = available.size().shrunkBy(margins); // the largest content the area holds
    const QSize content = frame.size().shrunkBy(margins).boundedTo(room).expandedTo(minimum.boundedTo(room));
    QRect outer(frame.topLeft(), content.grownBy(margins));
    if (outer.right() > available.right()) outer.moveRight(available.right());
    if (outer.left() < available.left()) outer.moveLeft(available.left());
    if (outer.bottom() > available.bottom()) outer.moveBottom(available.bottom());
    if (outer.top() < available.top()) outer.moveTop(available.top());
    return outer;
}

QMargins frameMargins(const QWidget* window)
{
    if (!window || isFrameless(window)) return QMargins();
    const QMargins reported = reportedFrame(window);
    if (reported.isNull()) return lastSeenFrame();
    lastSeenFrame() = reported;
    return reported;
}

QRect frameGeometry(const QWidget* window)
{
    // A window's position is its frame's top-left corner, also before it is framed.
    return window ? QRect(window->pos(), window->size().grownBy(frameMargins(window))) : QRect();
}

QScreen* screenFor(const QWidget* window)
{
    if (!window) return QGuiApplication::primaryScreen();
    if (QScreen* under = QGuiApplication::screenAt(frameGeometry(window).center())) return under;
    if (QScreen* own = window->screen()) return own;
    return QGuiApplication::primaryScreen();
}

void fit(QWidget* window)
{
    if (!window || !window->isWindow()) return;
    QScreen* screen = screenFor(window);
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    const QMargins margins = frameMargins(window);
    const QRect target = fitted(frameGeometry(window), margins, window->minimumSize(), available);
    // A minimum larger than the screen gives way to it: on a small screen the window is usable
    // with its content squeezed, not cut off.
    const QSize room = available.size().shrunkBy(margins);
    if (window->minimumWidth() > room.width() || window->minimumHeight() > room.height())
        window->setMinimumSize(window->minimumSize().boundedTo(room));
    if (target == frameGeometry(window)) return;
    // Placed by its content, with the frame as known now. A shown window's move() counts only the
    // frame the window system has reported, none before the window is framed: the content's
    // corner would land where the frame's should, the title bar above the screen's top.
    const QSize content = target.size().shrunkBy(margins);
    window->setGeometry(QRect(target.topLeft() + QPoint(margins.left(), margins.top()), content));
    // With no frame known at all the window system is asked to place the frame's corner itself.
    QWindow* handle = window->windowHandle();
    if (margins.isNull() && handle && handle->handle() && !isFrameless(window)) handle->setFramePosition(target.topLeft());
}

QObject* whenFrameKnown(QWidget* window, QObject* context, std::function<void()> onKnown)
{
    return window && context ? new FrameWatch(window, context, std::move(onKnown)) : nullptr;
}

void install()
{
    static QPointer<Installer> installer;
    if (installer || !qApp) return;
    installer = new Installer(qApp);
    qApp->installEventFilter(installer);
}

} // namespace KivoUIKit::ScreenFit
