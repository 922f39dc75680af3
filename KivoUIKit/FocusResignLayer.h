#pragma once
// Ending text editing when the user clicks a blank part of a window: a click that no control
// takes, landing on a view with resignFocusOnTap(), clears the window's keyboard focus; and
// resignFirstResponder() does the same on demand. GUI thread only.

#include <QObject>

class QWidget;

namespace KivoUIKit {

// Clears the focus of the active window, if there is one.
void resignFirstResponder();

class FocusResignLayer : public QObject {
    Q_OBJECT
public:
    explicit FocusResignLayer(QWidget* view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_view;
};

// Clicks on `view`'s blank areas (and on children that let clicks through) end editing.
FocusResignLayer* resignFocusOnTap(QWidget* view);

} // namespace KivoUIKit
