#include "KivoUIKit/DetailWindowResizer.h"

#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace KivoUIKit {

DetailWindowResizer::DetailWindowResizer(QWidget* view, QWidget* background)
    : QObject(view), m_view(view), m_background(background)
{
    QTimer::singleShot(0, this, &DetailWindowResizer::adjust);
}

void DetailWindowResizer::adjust()
{
    m_ran = true;
    if (!m_view) return;
    QWidget* window = m_view->window();
    // A view that is its own, unshown window is not held by any window yet.
    if (window == m_view && !m_view->isVisible()) return;
    m_adjusted = true;
    // Windows get a title bar by default; only a frameless one, or one whose customized
    // decorations leave the title out, needs it back.
    const Qt::WindowFlags flags = window->windowFlags();
    const bool customized = flags.testFlag(Qt::CustomizeWindowHint);
    if (flags.testFlag(Qt::FramelessWindowHint) || (customized && !flags.testFlag(Qt::WindowTitleHint))) {
        const bool shown = window->isVisible();
        Qt::WindowFlags titled = flags & ~Qt::FramelessWindowHint;
        if (customized) titled |= Qt::WindowTitleHint;
        window->setWindowFlags(titled);
        if (shown) window->show();  // changing the flags hides a window
    }
    if (window->minimumSize() == window->maximumSize()) window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (m_background) m_background->installEventFilter(this);
    window->activateWindow();
}

bool DetailWindowResizer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_background && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        QWindow* handle = m_background->window()->windowHandle();
        if (mouse->button() == Qt::LeftButton && handle && handle->startSystemMove()) return true;
    }
    return false;
}

} // namespace KivoUIKit
