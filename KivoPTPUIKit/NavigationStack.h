#pragma once
// A navigation container: pages pushed on top of the root page, each popped by its own "back".
// A screen that opens a further page pushes it on the nearest stack above it. GUI thread only.

#include <QStackedWidget>

namespace KivoPTPUIKit {

class NavigationStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit NavigationStack(QWidget* root, QWidget* parent = nullptr);

    // Shows `page` on top; the stack owns it from now on.
    void push(QWidget* page);
    // Removes `page` (and every page above it) and shows the one below; deleted later, so a page
    // may pop itself from its own button's signal.
    void pop(QWidget* page);
    QWidget* top() const;

    // The nearest stack that holds `widget`, or nullptr.
    static NavigationStack* enclosing(const QWidget* widget);
};

} // namespace KivoPTPUIKit
