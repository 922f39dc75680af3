#include "KivoUIKit/ArrowKeyNavigation.h"

#include <QKeyEvent>
#include <QWidget>

namespace KivoUIKit {

ArrowKeyNavigation* ArrowKeyNavigation::install(QWidget* content)
{
    auto* navigation = new ArrowKeyNavigation(content);
    content->setFocusPolicy(Qt::StrongFocus);
    content->setAttribute(Qt::WA_MacShowFocusRect, false);
    content->installEventFilter(navigation);
    return navigation;
}

bool ArrowKeyNavigation::handleKey(int key)
{
    switch (key) {
    case Qt::Key_Left:
        if (!canGoPrevious) return false;
        if (onPrevious) onPrevious();
        return true;
    case Qt::Key_Right:
        if (!canGoNext) return false;
        if (onNext) onNext();
        return true;
    case Qt::Key_Escape:
        if (onDismiss) onDismiss();
        return true;
    default: return false;
    }
}

bool ArrowKeyNavigation::eventFilter(QObject* watched, QEvent* event)
{
    // The content's children hand unhandled keys up to it, so filtering the content covers them.
    if (event->type() == QEvent::KeyPress && handleKey(static_cast<QKeyEvent*>(event)->key())) {
        event->accept();
        return true;
    }
    // Escape and the arrows must reach the filter even when a shortcut would claim them first.
    if (event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape || (key == Qt::Key_Left && canGoPrevious) || (key == Qt::Key_Right && canGoNext)) {
            event->accept();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace KivoUIKit
