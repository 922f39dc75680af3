#pragma once
// Lets the keyboard move through a sequence shown by a widget: left arrow steps back, right
// arrow steps forward, Escape closes. Installed on a widget that takes the keyboard focus (no
// focus ring); keys reach it only while that widget or one inside it has the focus. A step that
// is not allowed leaves its key unhandled, so it travels on to the enclosing widgets. GUI thread.

#include <QObject>

#include <functional>

class QWidget;

namespace KivoUIKit {

class ArrowKeyNavigation : public QObject {
    Q_OBJECT
public:
    bool canGoPrevious = false;
    bool canGoNext = false;
    std::function<void()> onPrevious;
    std::function<void()> onNext;
    std::function<void()> onDismiss;

    // Makes `content` focusable without a focus ring and handles its keys; owned by `content`.
    static ArrowKeyNavigation* install(QWidget* content);

    // True when the key was handled (the event is then accepted and goes no further).
    bool handleKey(int key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

} // namespace KivoUIKit
