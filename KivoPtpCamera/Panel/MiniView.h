#pragma once
// What the three mini forms of the host panel show: a thin status strip (mini1, mini2) with a
// chevron and the camera banner, or the application's icon with a status dot (mini3).
// Ctrl-click returns to the full form; a plain click on the chevron shows or hides a small title
// bar. A Ctrl-press moves the panel only once the pointer travels, so a Ctrl-click stays a
// click. The strip is drawn light whatever the desktop's colour scheme. GUI thread only.

#include "KivoPTPUIKit/CameraBannerView.h"
#include "KivoPtpCamera/WindowSizeMode.h"

#include <QWidget>

class QToolButton;
namespace KivoPTPKit { class PTPCameraManaging; }

namespace KivoPtpCamera {

class CameraSession;

class MiniView : public QWidget {
    Q_OBJECT
public:
    MiniView(CameraSession& session, WindowSizeMode mode, QWidget* parent = nullptr);

    // The badge's dot: blue while downloading, else by connection (red without a camera).
    static KivoPTPUIKit::CameraBannerView::Dot statusDot(const KivoPTPKit::PTPCameraManaging* manager);

    // The chevron's click (mini1, mini2) and the badge's click (mini3), with the modifiers held.
    void stripAction(Qt::KeyboardModifiers modifiers);
    void badgeAction(Qt::KeyboardModifiers modifiers);

    WindowSizeMode mode() const { return m_mode; }
    QToolButton* chevron() const { return m_chevron; }
    KivoPTPUIKit::CameraBannerView* banner() const { return m_banner; }
    QWidget* badge() const { return m_badge; }
    KivoPTPUIKit::CameraBannerView::Dot shownDot() const { return m_dot; }
    // What the form tells the operator now: the strip's status line as drawn at its width
    // (mini1, mini2); the badge's count of photos waiting, then its help text (mini3).
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshDot();

    CameraSession& m_session;
    WindowSizeMode m_mode;
    QToolButton* m_chevron = nullptr;
    KivoPTPUIKit::CameraBannerView* m_banner = nullptr;
    QWidget* m_badge = nullptr;
    KivoPTPUIKit::CameraBannerView::Dot m_dot = KivoPTPUIKit::CameraBannerView::Dot::red;
};

} // namespace KivoPtpCamera
