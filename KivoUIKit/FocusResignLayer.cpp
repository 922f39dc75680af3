#include "KivoUIKit/FocusResignLayer.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace KivoUIKit {

void resignFirstResponder()
{
    QWidget* window = QApplication::activeWindow();
    if (!window) return;
    if (QWidget* focus = window->focusWidget()) focus->clearFocus();
}

FocusResignLayer::FocusResignLayer(QWidget* view) : QObject(view), m_view(view) { view->installEventFilter(this); }

bool FocusResignLayer::eventFilter(QObject* watched, QEvent* event)
{
    // A control that takes the click accepts it, so only clicks nothing wanted get here.
    if (watched != m_view || event->type() != QEvent::MouseButtonPress) return false;
    if (!m_view->isVisible()) return false;
    if (QWidget* focus = m_view->window()->focusWidget()) focus->clearFocus();
    return true;  // the click ends here
}

FocusResignLayer* resignFocusOnTap(QWidget* view) { return new FocusResignLayer(view); }

} // namespace KivoUIKit
