#pragma once
// The window adjuster of the photo detail view: one turn of the event loop after the view is
// made, the window that then holds it gets a title bar and becomes resizable (a frameless or
// fixed-size window is changed), can be moved by dragging the view's background, and becomes the
// active window. A view that has no window at that moment is left alone, and the adjustment is
// not tried again. It sets no window size. GUI thread only.

#include <QObject>
#include <QPointer>

class QWidget;

namespace KivoUIKit {

class DetailWindowResizer : public QObject {
    Q_OBJECT
public:
    // Schedules the adjustment for the window that will hold `view`; drags on `background`
    // (the view's own surface, not its controls) move the window.
    DetailWindowResizer(QWidget* view, QWidget* background);

    // Done once, or skipped because the view had no window.
    bool hasRun() const { return m_ran; }
    bool adjusted() const { return m_adjusted; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void adjust();

    QPointer<QWidget> m_view;
    QPointer<QWidget> m_background;
    bool m_ran = false;
    bool m_adjusted = false;
};

} // namespace KivoUIKit
