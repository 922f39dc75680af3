#pragma once
// The host panel's content. PanelRootView tells the panel owner when the hub's window size mode
// changes (not for the first value, so showing the panel does not rebuild it twice) and installs
// the keep-on-screen anchor; ContentView shows the full view or the mini view for the hub's mode
// and answers "kivo.requestCloseConfirm" with the close confirmation: over the top of the full
// form, or in a separate small panel beside a mini form. Both are built anew with every panel,
// so all view state starts over after a mode change, and a rebuild closes a separate pill.

#include "KivoPtpCamera/Panel/CloseConfirmPill.h"
#include "KivoPtpCamera/WindowSizeMode.h"

#include <QPointer>
#include <QWidget>
#include <functional>

namespace Platform { class UserDefaults; class NotificationCenter; }

namespace KivoPtpCamera {

class CameraSession;

class ContentView : public QWidget {
    Q_OBJECT
public:
    ContentView(CameraSession& session, Platform::UserDefaults& defaults, Platform::NotificationCenter& notifications,
                QWidget* parent = nullptr);
    ~ContentView() override;
    // The full view or the mini view now shown.
    QWidget* body() const { return m_body; }

    // The pill's "Quit and Relaunch" and "Quit"; the application's own by default.
    static CloseConfirmPill::Actions& quitActions();

    void handleCloseRequest();
    bool showCloseConfirm() const { return m_showCloseConfirm; }
    void setShowCloseConfirm(bool shown);
    CloseConfirmPill* inlinePill() const { return m_inlinePill; }
    QWidget* confirmPanel() const { return m_confirmPanel; }
    void hideConfirmPanel();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CloseConfirmPill::Actions actions(std::function<void()> goBack);
    void showConfirmPanel();
    void placeInlinePill(bool shown, bool animated);

    CameraSession& m_session;
    QWidget* m_body = nullptr;
    bool m_showCloseConfirm = false;
    QPointer<CloseConfirmPill> m_inlinePill;
    QPointer<QWidget> m_confirmPanel;
};

class PanelRootView : public QWidget {
    Q_OBJECT
public:
    PanelRootView(CameraSession& session, Platform::UserDefaults& defaults, Platform::NotificationCenter& notifications,
                  std::function<void(WindowSizeMode)> onModeChange, QWidget* parent = nullptr);
    ContentView* content() const { return m_content; }

private:
    ContentView* m_content = nullptr;
};

} // namespace KivoPtpCamera
