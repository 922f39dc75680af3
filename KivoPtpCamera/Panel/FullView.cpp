/*
 * Builds a tabbed view over one camera session and creates a tab's page the first time that tab is
 * chosen. The tab enumerator ties the parts together: its integer value is the button id in the
 * group and the index into the page array, so a click travels from id to tab to page. The
 * constructor ends by selecting the first tab through the same path a click takes, which needs the
 * buttons and the page stack to exist already. The arrow button leaves this view by setting a mini
 * size mode on the session.
 */
#include "KivoPtpCamera/Panel/FullView.h"

#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "KivoPTPKit/Routing/CameraVendorRouter.h"
#include "KivoPTPUIKit/CameraBannerView.h"
#include "KivoUIKit/SymbolIcons.h"
#include "KivoPtpCamera/CameraSession.h"
#include "KivoPtpCamera/Panel/BannerBinding.h"
#include "KivoPtpCamera/Panel/CameraSettingsTab.h"
#include "KivoPtpCamera/Panel/PanelExtensions.h"
#include "Platform/UserDefaults.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace KivoPtpCamera {

namespace MainTabs {
QString rawValue(MainTab tab)
{
    switch (tab) {
    case MainTab::camera: return QStringLiteral("camera");
    case MainTab::app: return QStringLiteral("app");
    case MainTab::more: return QStringLiteral("more");
    }
    // Reached by a value that names no enumerator, such as one cast from a stray integer; the
    // result is then a null string.
    return {};
}

// Compares against rawValue itself, so the two directions cannot drift apart. The match is exact
// and case-sensitive: "app" gives MainTab::app, while "App" or an empty text gives nullopt.
std::optional<MainTab> fromRawValue(const QString& raw)
{
    for (MainTab tab : allCases) {
        if (rawValue(tab) == raw) return tab;
    }
    return std::nullopt;
}

QString label(MainTab tab)
{
    switch (tab) {
    case MainTab::camera: return QStringLiteral("Camera Settings");
    case MainTab::app: return QStringLiteral("Preferences");
    case MainTab::more: return QStringLiteral("More Prefs");
    }
    return {};
}
} // namespace MainTabs

namespace {
const QString keyMiniSize = QStringLiteral("prefMiniSize");
}

FullView::FullView(CameraSession& session, Platform::UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), m_session(session), m_defaults(defaults)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // The tab row: the picker centred, the arrow button at the leading edge.
    auto* tabRow = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(tabRow);
    rowLayout->setContentsMargins(12, 10, 12, 0);
    m_arrow = new QToolButton(tabRow);
    m_arrow->setAutoRaise(true);
    m_arrow->setFixedSize(22, 22);
    m_arrow->setIconSize(QSize(11, 11));
    m_arrow->setToolTip(QStringLiteral("Hide tabs / shrink to mini"));
    m_arrow->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 4px; background: rgba(128,128,128,31); }"));
    connect(m_arrow, &QToolButton::clicked, this, &FullView::shrinkToMini);
    m_picker = new QWidget(tabRow);
    auto* segments = new QHBoxLayout(m_picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    m_tabs = new QButtonGroup(this);
    m_tabs->setExclusive(true);
    for (MainTab tab : MainTabs::allCases) {
        auto* segment = new QToolButton(m_picker);
        segment->setText(MainTabs::label(tab));
        segment->setCheckable(true);
        segment->setChecked(tab == m_selectedTab);
        segment->setObjectName(MainTabs::rawValue(tab));
        segments->addWidget(segment);
        // The id is the enumerator's integer value. The idClicked handler casts it back to a tab
        // and tabButton() looks the button up by it, so buttons must not get automatic ids.
        m_tabs->addButton(segment, int(tab));
    }
    connect(m_tabs, &QButtonGroup::idClicked, this, [this](int id) { selectTab(MainTab(id)); });
    rowLayout->addWidget(m_arrow);
    rowLayout->addStretch(1);
    rowLayout->addWidget(m_picker);
    rowLayout->addStretch(1);
    rowLayout->addSpacing(22);  // balances the arrow so the picker stays centred
    column->addWidget(tabRow);

    m_content = new QStackedWidget(this);
    m_content->setContentsMargins(0, 6, 0, 0);
    column->addWidget(m_content, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    m_banner = new KivoPTPUIKit::CameraBannerView(nullptr, 0, 0, std::nullopt, std::nullopt, this);
    column->addWidget(m_banner);

    new BannerBinding(m_session, m_banner, this);
    // Comes after the buttons and the stack are made, because selectTab uses both. It also fills
    // the first page slot, so tabContent() is not null once construction is done.
    selectTab(MainTab::camera);
    refreshArrow();
}

QToolButton* FullView::tabButton(MainTab tab) const { return static_cast<QToolButton*>(m_tabs->button(int(tab))); }

QWidget* FullView::tabContent() const { return m_pages[size_t(m_selectedTab)]; }

// Serves clicks and calls from code alike. Checking the button here does not loop back, because
// idClicked is emitted for user clicks and not for setChecked.
void FullView::selectTab(MainTab tab)
{
    m_selectedTab = tab;
    tabButton(tab)->setChecked(true);
    // A reference into the array, so the assignments below fill the slot itself and the next visit
    // finds the page with its state kept.
    QWidget*& page = m_pages[size_t(tab)];
    if (!page) {
        const auto& extensions = PanelExtensions::shared();
        switch (tab) {
        case MainTab::camera: page = new CameraSettingsTab(m_session, m_defaults, m_content); break;
        case MainTab::app: if (extensions.appPrefsTab) page = extensions.appPrefsTab(m_session, m_content); break;
        case MainTab::more: if (extensions.morePrefsTab) page = extensions.morePrefsTab(m_session, m_content); break;
        }
        // A tab without an extension, or whose factory returned null, gets a blank page. That page
        // is cached as well, so an extension set after the tab was first opened does not show up
        // in this view.
        if (!page) page = new QWidget(m_content);
        m_content->addWidget(page);
    }
    m_content->setCurrentWidget(page);
}

void FullView::shrinkToMini()
{
    if (!m_tabsExpanded) {
        m_tabsExpanded = true;
        m_picker->setVisible(true);
        m_content->setVisible(true);
        refreshArrow();
        return;
    }
    // An empty preference counts as "default". A text that matches no preset yields no value, and
    // the line below then falls back to mini1.
    const auto preset = MiniSizePresets::fromRawValue(m_defaults.string(keyMiniSize).isEmpty()
                                                          ? QStringLiteral("default")
                                                          : m_defaults.string(keyMiniSize));
    const WindowSizeMode mode = preset ? MiniSizePresets::windowSizeMode(*preset) : WindowSizeMode::mini1;
    if (mode != m_session.windowSizeMode()) m_session.setWindowSizeMode(mode);
}

void FullView::refreshArrow()
{
    // The platform's own triangles stand for "arrowtriangle.down.fill" / "arrowtriangle.right.fill".
    m_arrow->setArrowType(m_tabsExpanded ? Qt::DownArrow : Qt::RightArrow);
}

} // namespace KivoPtpCamera
