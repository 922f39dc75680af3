#include "KivoPtpCamera/Panel/PanelRootView.h"

#include "KivoPtpCamera/CameraSession.h"
#include "KivoPtpCamera/Panel/FullView.h"
#include "KivoPtpCamera/Panel/PanelExtensions.h"

#include <QVBoxLayout>

namespace KivoPtpCamera {

ContentView::ContentView(CameraSession& session, Platform::UserDefaults& defaults, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const WindowSizeMode mode = session.windowSizeMode();
    if (mode == WindowSizeMode::full) {
        m_body = new FullView(session, defaults, this);
    } else if (const auto& mini = PanelExtensions::shared().miniView) {
        m_body = mini(session, mode, this);
    }
    if (m_body) layout->addWidget(m_body);
}

PanelRootView::PanelRootView(CameraSession& session, Platform::UserDefaults& defaults,
                             std::function<void(WindowSizeMode)> onModeChange, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_content = new ContentView(session, defaults, this);
    layout->addWidget(m_content);
    if (const auto& install = PanelExtensions::shared().keepWindowOnScreenInstaller) install(this);
    connect(&session, &CameraSession::windowSizeModeChanged, this,
            [&session, onModeChange] {
                if (onModeChange) onModeChange(session.windowSizeMode());
            });
}

} // namespace KivoPtpCamera
