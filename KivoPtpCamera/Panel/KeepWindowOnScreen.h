#pragma once
// Pulls the host panel back inside its screen's usable area (the screen minus panels and docks)
// with the smallest move that does it: when the anchor enters a window, when that window moves
// to another screen, when the window system reports the window's frame (only once the window is
// shown), and on every "kivo.keepWindowOnScreenRequested". It is the frame, title bar included,
// that is kept inside. A window larger than the area keeps its top-left corner visible. The move
// is an ordinary move, so the panel stores its new position. Logs under "keepOnScreen". GUI
// thread only.

#include <QPointer>
#include <QRect>
#include <QWidget>

namespace Platform { class NotificationCenter; }

namespace KivoPtpCamera {

class KeepWindowOnScreenAnchor : public QWidget {
    Q_OBJECT
public:
    KeepWindowOnScreenAnchor(Platform::NotificationCenter& notifications, QWidget* parent);
    ~KeepWindowOnScreenAnchor() override;

    // Places an anchor behind `content` (the installer the panel runs on its content).
    static void install(QWidget* content);

    // The top-left `frame` takes to fit into `visible`.
    static QPoint shiftedOrigin(const QRect& frame, const QRect& visible);
    void shiftIntoVisibleFrame();

protected:
    bool event(QEvent* event) override;

private:
    void attach();
    void removeObservers();

    Platform::NotificationCenter& m_notifications;
    QPointer<QWidget> m_attached;
    QMetaObject::Connection m_screenObs;
    QMetaObject::Connection m_requestObs;
    QPointer<QObject> m_frameObs;
};

} // namespace KivoPtpCamera
