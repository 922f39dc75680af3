#pragma once
// Kiosk full screen for a host view's window: no frame or title bar, the whole screen covered
// (the window manager's full-screen state, the one state that also covers desktop panels), and
// everything restored exactly on leave: window flags, window state and geometry. Optionally the
// Esc key leaves. Every step is logged at info level under the host's category.
//
// KioskWindowController enters and leaves for one window and keeps each kiosk window's saved
// state; KioskFullScreen is what a host attaches to its view: it finds the view's window, follows
// the flag, and leaves when the view has been gone from its window for 0.3 s. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <functional>

class QWidget;

namespace KivoUIKit {

namespace KioskWindowController {
// Enters kiosk mode (nothing when already in it; a window in its own full screen leaves that
// first and enters once it has). `onEscape` empty: Esc is not watched.
void enter(QWidget* window, std::function<void()> onEscape, const QString& logCategory);
// Restores what enter saved (nothing, and no log line, for a window not in kiosk mode).
void leave(QWidget* window, const QString& logCategory);
bool isInKiosk(const QWidget* window);
bool isLeavingNativeFullScreen(const QWidget* window);
// "(0.0, 0.0, 1512.0, 982.0)": every number with its fractional part, as the log shows frames.
QString frameText(const QRectF& frame);
} // namespace KioskWindowController

class KioskFullScreen : public QObject {
    Q_OBJECT
public:
    // The flag as given; Esc does nothing.
    static KioskFullScreen* attach(QWidget* host, bool isOn, QString logCategory);
    // The flag shared with the host through isOn()/setOn() and onChanged; with `exitsOnEscape`
    // Esc turns it off.
    static KioskFullScreen* attach(QWidget* host, bool isOn, bool exitsOnEscape, QString logCategory);

    bool isOn() const { return m_on; }
    void setOn(bool on);
    QWidget* window() const { return m_window; }

signals:
    void onChanged(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KioskFullScreen(QWidget* host, bool isOn, bool exitsOnEscape, QString logCategory);
    void windowFound(QWidget* window);
    // Enters or leaves for the window as the flag says.
    void apply();
    void hostHidden();

    QPointer<QWidget> m_host;
    QPointer<QWidget> m_window;
    bool m_on = false;
    bool m_exitsOnEscape = false;
    QString m_category;
};

} // namespace KivoUIKit
