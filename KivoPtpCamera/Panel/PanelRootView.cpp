/*
 * Builds the host panel's content for the session's current size mode and runs the close
 * confirmation over it. A mode change travels from the session's signal through PanelRootView to
 * the owner's callback; nothing here swaps the body in place. A close request arrives by
 * notification, and the mode read at that moment picks either a pill that slides inside the full
 * view or a pill in its own window. Both pills copy the shared quit actions and differ in what
 * going back does: one clears the shown flag, the other hides the window.
 */
#include "KivoPtpCamera/Panel/PanelRootView.h"

#include "KivoLog/Log.h"
#include "KivoPtpCamera/CameraSession.h"
#include "KivoPtpCamera/KivoPtpCameraApp.h"
#include "KivoPtpCamera/Panel/AuxiliaryPanel.h"
#include "KivoPtpCamera/Panel/FloatingHostPanel.h"
#include "KivoPtpCamera/Panel/FullView.h"
#include "KivoPtpCamera/Panel/GeometryText.h"
#include "KivoPtpCamera/Panel/PanelExtensions.h"
#include "Platform/NotificationCenter.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>

namespace KivoPtpCamera {

namespace {
void logCv(const QString& message) { KivoLog::Log::shared().info(QStringLiteral("cv"), message); }
}

// The set is static and returned by reference, so a caller can replace an entry. Pills copy it
// when they are built, so a change reaches later pills and not one already open.
CloseConfirmPill::Actions& ContentView::quitActions()
{
    static CloseConfirmPill::Actions actions{
        {},
        [] {
            if (auto* app = KivoPtpCameraApp::instance()) app->quitAndRelaunch();
        },
        [] {
            KivoPtpCameraApp::setTerminateBypass();
            if (auto* app = KivoPtpCameraApp::instance()) app->requestTermination();
        }};
    return actions;
}

ContentView::ContentView(CameraSession& session, Platform::UserDefaults& defaults,
                         Platform::NotificationCenter& notifications, QWidget* parent)
    : QWidget(parent), m_session(session)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const WindowSizeMode mode = session.windowSizeMode();
    if (mode == WindowSizeMode::full) {
        // In a mode other than full with no mini view registered, m_body stays null and the layout
        // stays empty, so callers of body() must allow for null.
        m_body = new FullView(session, defaults, this);
    } else if (const auto& mini = PanelExtensions::shared().miniView) {
        m_body = mini(session, mode, this);
    }
    if (m_body) layout->addWidget(m_body);
    notifications.observe(KivoPtpCameraApp::requestCloseConfirmNotification, this,
                          [this](const QVariantMap&) { handleCloseRequest(); });
}

// The separate panel has no Qt parent, so child deletion would leave it on screen. The pointer is
// null when no such panel is open, and deleting null does nothing.
ContentView::~ContentView() { delete m_confirmPanel.data(); }

CloseConfirmPill::Actions ContentView::actions(std::function<void()> goBack)
{
    CloseConfirmPill::Actions out = quitActions();
    out.onGoBack = std::move(goBack);
    return out;
}

void ContentView::handleCloseRequest()
{
    if (m_session.windowSizeMode() == WindowSizeMode::full)
        setShowCloseConfirm(true);
    else
        showConfirmPanel();
}

void ContentView::setShowCloseConfirm(bool shown)
{
    if (shown == m_showCloseConfirm) return;
    m_showCloseConfirm = shown;
    if (shown && !m_inlinePill) {
        m_inlinePill = new CloseConfirmPill(actions([this] { setShowCloseConfirm(false); }), this);
        m_inlinePill->adjustSize();
        // Start above the top edge, without animation, so the slide below has somewhere to come
        // from: a pill 50 high goes from y = -50 to y = 0.
        placeInlinePill(false, false);
    }
    if (m_inlinePill) {
        m_inlinePill->show();
        m_inlinePill->raise();
        placeInlinePill(shown, true);
        if (shown) m_inlinePill->takeFocus();
    }
    if (!shown) hideConfirmPanel();
}

void ContentView::placeInlinePill(bool shown, bool animated)
{
    if (!m_inlinePill) return;
    const QSize size(width(), m_inlinePill->sizeHint().height());
    m_inlinePill->resize(size);
    const QPoint target(0, shown ? 0 : -size.height());
    if (!animated) {
        m_inlinePill->move(target);
        return;
    }
    // In from and out to the top edge; the pill is hidden once it is out of sight.
    auto* slide = new QPropertyAnimation(m_inlinePill, "pos", m_inlinePill);
    slide->setDuration(300);
    slide->setEasingCurve(QEasingCurve::OutBack);
    slide->setEndValue(target);
    QPointer<CloseConfirmPill> pill = m_inlinePill;
    // The flag is read when the slide ends, not when it starts: if the pill was asked for again
    // during the 300 ms, an outgoing slide that finishes late must not hide it.
    connect(slide, &QAbstractAnimation::finished, this, [this, pill] {
        if (pill && !m_showCloseConfirm) pill->hide();
    });
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void ContentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_inlinePill && m_showCloseConfirm) placeInlinePill(true, false);
}

void ContentView::showConfirmPanel()
{
    if (m_confirmPanel) return;
    // Its own window, activated when shown: the pill takes the keyboard focus (Escape)
    // while the strip never does.
    auto* panel = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pill = new CloseConfirmPill(actions([this] { hideConfirmPanel(); }), panel);
    layout->addWidget(pill);
    panel->adjustSize();
    const QSize size = panel->sizeHint();
    panel->resize(size);

    // Stays without a value when there is no host panel; separatePanelOrigin then has only the
    // size and the screen area to go by.
    std::optional<QRect> host;
    if (auto* owner = FloatingHostPanel::current(); owner && owner->panel())
        host = QRect(owner->panel()->pos(), owner->panel()->size());
    QScreen* primary = QGuiApplication::primaryScreen();
    const QRect visible = primary ? primary->availableGeometry() : QRect(0, 0, 0, 0);
    const QPoint origin = CloseConfirmPill::separatePanelOrigin(size, host, visible);
    panel->move(origin);
    AuxiliaryPanel::keepAboveHost(panel);
    panel->show();
    pill->takeFocus();
    m_confirmPanel = panel;
    logCv(QStringLiteral("showConfirmPanel: size=") + GeometryText::fromSize(size) + QStringLiteral(" origin=(") +
          QString::number(origin.x()) + QLatin1Char(',') + QString::number(origin.y()) + QLatin1Char(')'));
}

void ContentView::hideConfirmPanel()
{
    if (m_confirmPanel) {
        m_confirmPanel->hide();
        // Deferred, because going back calls this from the pill inside the panel: deleting at once
        // would destroy the pill while its own callback is running.
        m_confirmPanel->deleteLater();
        logCv(QStringLiteral("hideConfirmPanel"));
    }
    // Cleared now rather than at the deferred deletion, so showConfirmPanel can open a new panel
    // straight away.
    m_confirmPanel = nullptr;
}

PanelRootView::PanelRootView(CameraSession& session, Platform::UserDefaults& defaults,
                             Platform::NotificationCenter& notifications,
                             std::function<void(WindowSizeMode)> onModeChange, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_content = new ContentView(session, defaults, notifications, this);
    layout->addWidget(m_content);
    if (const auto& install = PanelExtensions::shared().keepWindowOnScreenInstaller) install(this);
    connect(&session, &CameraSession::windowSizeModeChanged, this,
            [&session, onModeChange] {
                if (onModeChange) onModeChange(session.windowSizeMode());
            });
}

} // namespace KivoPtpCamera
