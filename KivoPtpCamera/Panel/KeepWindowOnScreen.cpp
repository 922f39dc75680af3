/*
 * Corrects the position of whichever top-level window this invisible widget sits in. A show event
 * leads to attach(), which subscribes to the triggers and corrects once at once; each trigger runs
 * the same shift, which measures the frame, asks GeometryText for the new corner and moves the
 * window if the corner differs.
 */
#include "KivoPtpCamera/Panel/KeepWindowOnScreen.h"

#include "KivoLog/Log.h"
#include "KivoPtpCamera/Panel/FloatingHostPanel.h"
#include "KivoPtpCamera/Panel/GeometryText.h"
#include "KivoUIKit/ScreenFit.h"
#include "Platform/NotificationCenter.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace KivoPtpCamera {

KeepWindowOnScreenAnchor::KeepWindowOnScreenAnchor(Platform::NotificationCenter& notifications, QWidget* parent)
    : QWidget(parent), m_notifications(notifications)
{
    // The anchor has no size, ignores the mouse and lies below its siblings, so it cannot get in
    // the way of the content.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 0, 0);
    lower();
}

KeepWindowOnScreenAnchor::~KeepWindowOnScreenAnchor() { removeObservers(); }

void KeepWindowOnScreenAnchor::install(QWidget* content)
{
    // Not leaked: the content is the Qt parent and deletes the anchor with itself.
    new KeepWindowOnScreenAnchor(Platform::NotificationCenter::defaultCenter(), content);
}

QPoint KeepWindowOnScreenAnchor::shiftedOrigin(const QRect& frame, const QRect& visible)
{
    return GeometryText::keptInside(frame, visible).topLeft();
}

bool KeepWindowOnScreenAnchor::event(QEvent* event)
{
    // Showing is when the anchor finds itself in a (native) window.
    const bool result = QWidget::event(event);
    // Showing the same window again changes nothing; a new subscription is made when the anchor
    // turns up in a different window.
    if (event->type() == QEvent::Show && window() != m_attached) attach();
    return result;
}

void KeepWindowOnScreenAnchor::attach()
{
    // Drops the old window's subscriptions first, otherwise a reparented anchor would react to
    // both windows.
    removeObservers();
    QWidget* top = window();
    m_attached = top;
    if (!top) return;
    if (QWindow* handle = top->windowHandle())
        m_screenObs = connect(handle, &QWindow::screenChanged, this, [this] { shiftIntoVisibleFrame(); });
    m_requestObs = m_notifications.observe(FloatingHostPanel::keepWindowOnScreenRequested, this,
                                           [this](const QVariantMap&) { shiftIntoVisibleFrame(); });
    // The window system tells the frame (a title bar) only after it framed the shown window.
    m_frameObs = KivoUIKit::ScreenFit::whenFrameKnown(top, this, [this] { shiftIntoVisibleFrame(); });
    shiftIntoVisibleFrame();
}

// Can be called before anything was attached and more than once: the QPointer reads null after the
// delete, and deleting null does nothing.
void KeepWindowOnScreenAnchor::removeObservers()
{
    disconnect(m_screenObs);
    disconnect(m_requestObs);
    delete m_frameObs.data();
}

void KeepWindowOnScreenAnchor::shiftIntoVisibleFrame()
{
    // The QPointer turns null when the window is destroyed, so a late trigger ends here.
    QWidget* top = m_attached;
    if (!top) return;
    QScreen* screen = top->screen() ? top->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect visible = screen->availableGeometry();
    // Position and size both of the frame: a title bar counts, also before the window system
    // reported it.
    const QRect frame = KivoUIKit::ScreenFit::frameGeometry(top);
    const QPoint origin = shiftedOrigin(frame, visible);
    // Stops here when the window already fits, which also keeps a move from setting off further
    // moves and log lines.
    if (origin == frame.topLeft()) return;
    top->move(origin);
    KivoLog::Log::shared().debug(QStringLiteral("keepOnScreen"),
                                 QStringLiteral("shift ") + GeometryText::fromPoint(frame.topLeft()) +
                                     QStringLiteral(" → ") + GeometryText::fromPoint(origin) +
                                     QStringLiteral(" on visibleFrame=") + GeometryText::fromRect(visible));
}

} // namespace KivoPtpCamera
