/*
 * Keeps pages in stack order with the root at index 0, and pops from the top down.
 */
#include "KivoPTPUIKit/NavigationStack.h"

namespace KivoPTPUIKit {

NavigationStack::NavigationStack(QWidget* root, QWidget* parent) : QStackedWidget(parent) { addWidget(root); }

void NavigationStack::push(QWidget* page)
{
    addWidget(page);
    setCurrentWidget(page);
}

void NavigationStack::pop(QWidget* page)
{
    const int at = indexOf(page);
    // Index 0 is the root, which stays, and -1 means the page is not in this stack.
    if (at <= 0) return;
    while (count() > at) {
        QWidget* gone = widget(count() - 1);
        removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    }
    setCurrentIndex(count() - 1);
}

QWidget* NavigationStack::top() const { return currentWidget(); }

NavigationStack* NavigationStack::enclosing(const QWidget* widget)
{
    // Starts at the parent, so a stack passed in finds the one around it.
    for (QWidget* up = widget ? widget->parentWidget() : nullptr; up; up = up->parentWidget()) {
        if (auto* stack = qobject_cast<NavigationStack*>(up)) return stack;
    }
    return nullptr;
}

} // namespace KivoPTPUIKit
