#pragma once
// Clicks as a user makes them: at a point of a window, not on a chosen widget. The window finds
// the widget under the point, gives it the click focus and sends it the press and the release,
// so whatever the click sets moving (focus passed on, rows rebuilt, a scroll) happens as it does
// on screen. Widget tests only.

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

namespace KivoTest {

// The centre of `widget` in the coordinates of its top-level window.
inline QPoint centreInWindow(const QWidget* widget)
{
    return widget->mapTo(widget->window(), widget->rect().center());
}

// The widget a click at `at` (window coordinates) lands on.
inline QWidget* widgetAt(QWidget* window, QPoint at)
{
    QWidget* hit = window->childAt(at);
    return hit ? hit : window;
}

// A left click at `at`, in the coordinates of the top-level `window`, which must be shown.
inline void clickAt(QWidget* window, QPoint at)
{
    QWindow* handle = window->windowHandle();
    ASSERT_NE(handle, nullptr) << "the window is not shown";
    const QPointF local(at);
    const QPointF global(window->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &release);
}

} // namespace KivoTest
