#pragma once
// The host panel's content. PanelRootView tells the panel owner when the hub's window size mode
// changes (not for the first value, so showing the panel does not rebuild it twice) and installs
// the keep-on-screen anchor; ContentView shows the full view or the mini view for the hub's mode.
// Both are built anew with every panel, so all view state starts over after a mode change.

#include "KivoPtpCamera/WindowSizeMode.h"

#include <QWidget>
#include <functional>

namespace Platform { class UserDefaults; }

namespace KivoPtpCamera {

class CameraSession;

class ContentView : public QWidget {
    Q_OBJECT
public:
    ContentView(CameraSession& session, Platform::UserDefaults& defaults, QWidget* parent = nullptr);
    // The full view or the mini view now shown.
    QWidget* body() const { return m_body; }

private:
    QWidget* m_body = nullptr;
};

class PanelRootView : public QWidget {
    Q_OBJECT
public:
    PanelRootView(CameraSession& session, Platform::UserDefaults& defaults,
                  std::function<void(WindowSizeMode)> onModeChange, QWidget* parent = nullptr);
    ContentView* content() const { return m_content; }

private:
    ContentView* m_content = nullptr;
};

} // namespace KivoPtpCamera
