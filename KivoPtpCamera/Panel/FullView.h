#pragma once
// The full form of the host panel: a segmented tab bar (camera settings, preferences, more
// preferences) with an arrow button that shrinks the panel to the preferred mini form, the
// selected tab's content, a divider and the camera banner. GUI thread only.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>

class QButtonGroup;
class QStackedWidget;
class QToolButton;

namespace Platform { class UserDefaults; }
namespace KivoPTPUIKit { class CameraBannerView; }

namespace KivoPtpCamera {

class CameraSession;

enum class MainTab { camera, app, more };

namespace MainTabs {
inline constexpr std::array<MainTab, 3> allCases{MainTab::camera, MainTab::app, MainTab::more};
QString rawValue(MainTab tab);                       // "camera", "app", "more"
std::optional<MainTab> fromRawValue(const QString& raw);
QString label(MainTab tab);                          // "Camera Settings", "Preferences", "More Prefs"
} // namespace MainTabs

class FullView : public QWidget {
    Q_OBJECT
public:
    FullView(CameraSession& session, Platform::UserDefaults& defaults, QWidget* parent = nullptr);

    MainTab selectedTab() const { return m_selectedTab; }
    void selectTab(MainTab tab);
    bool tabsExpanded() const { return m_tabsExpanded; }
    // The arrow button's action.
    void shrinkToMini();

    QToolButton* arrowButton() const { return m_arrow; }
    QToolButton* tabButton(MainTab tab) const;
    QWidget* tabContent() const;
    KivoPTPUIKit::CameraBannerView* banner() const { return m_banner; }

private:
    void refreshArrow();

    CameraSession& m_session;
    Platform::UserDefaults& m_defaults;
    MainTab m_selectedTab = MainTab::camera;
    bool m_tabsExpanded = true;
    QWidget* m_picker = nullptr;
    QButtonGroup* m_tabs = nullptr;
    QToolButton* m_arrow = nullptr;
    QStackedWidget* m_content = nullptr;
    std::array<QWidget*, 3> m_pages{};
    KivoPTPUIKit::CameraBannerView* m_banner = nullptr;
};

} // namespace KivoPtpCamera
