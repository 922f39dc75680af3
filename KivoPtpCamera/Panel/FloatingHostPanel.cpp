#include "KivoPtpCamera/Panel/FloatingHostPanel.h"
#include "KivoPtpCamera/Panel/PanelExtensions.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPUIKit/CapturePipelineSection.h"
#include "KivoPTPUIKit/PTPCameraSettingsScreen.h"
#include "KivoPTPKit/Nikon/Engine/NikonCamera.h"
#include "KivoPTPUIKit/NikonDiagnoseView.h"
#include "KivoPTPUIKit/PTPDiagnoseView.h"
#include "KivoCore/AppVersionInfo.h"
#include "KivoPtpCamera/CameraSession.h"
#include "KivoPtpCamera/KivoPtpCameraApp.h"
#include "KivoPtpCamera/Panel/AppPrefsTab.h"
#include "KivoPtpCamera/Panel/AuxiliaryPanel.h"
#include "KivoPtpCamera/Panel/GeometryText.h"
#include "KivoPtpCamera/Panel/KeepWindowOnScreen.h"
#include "KivoPtpCamera/Panel/MiniView.h"
#include "KivoPtpCamera/Panel/PanelRootView.h"
#include "KivoUIKit/ScreenFit.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSequentialAnimationGroup>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace KivoPtpCamera {

namespace {

const QString host = QStringLiteral("host");
FloatingHostPanel* theCurrent = nullptr;

void logInfo(const QString& message) { KivoLog::Log::shared().info(host, message); }
void logDebug(const QString& message) { KivoLog::Log::shared().debug(host, message); }
QString yesNo(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
bool isMini(WindowSizeMode mode) { return mode != WindowSizeMode::full; }

} // namespace

// The panel window: reports moves and resizes to its owner, turns the close button into the
// close-confirmation request, and lets a frameless mini form be dragged while Ctrl is held.
class HostPanelWindow : public QWidget {
public:
    HostPanelWindow(FloatingHostPanel* owner, bool mini) : m_owner(owner), m_mini(mini) {}
    bool observing = false;
    // Where the application last put the panel.
    QPoint placedAt;

protected:
    void moveEvent(QMoveEvent* event) override
    {
        QWidget::moveEvent(event);
        if (!observing || !m_owner) return;
        if (m_mini && event->spontaneous() && windowFlags().testFlag(Qt::FramelessWindowHint)) {
            // A frameless mini form is moved only by the application (a Ctrl-drag, keep-on-screen,
            // the diagnostics). What the window system reports for it is no move: a reparenting
            // window manager reports the client's place inside its own frame, (0, 0), and saving
            // that would lose the photographer's place. The panel's place is asserted again.
            if (pos() != placedAt && m_reasserts < 3) {
                ++m_reasserts;
                QTimer::singleShot(0, this, [this] {
                    if (pos() != placedAt) move(placedAt);
                });
            }
            return;
        }
        placedAt = pos();
        m_reasserts = 0;
        m_owner->saveOrigin();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        if (observing && m_owner) m_owner->saveSize();
    }
    void closeEvent(QCloseEvent* event) override
    {
        // The panel is never closed by its button: the application asks first. The click is in
        // the log either way, so a user's log shows the close button was pressed.
        event->ignore();
        KivoLog::Log::shared().info(QStringLiteral("cv"), QStringLiteral("windowShouldClose intercepted"));
        if (m_owner) m_owner->m_notifications.post(FloatingHostPanel::requestCloseConfirm);
    }
    // Presses the strip's labels leave alone arrive here: a Ctrl-drag moves a mini form, a
    // Ctrl-click anywhere on it opens the full form.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (m_mini && m_owner) m_owner->miniDragGate(event->modifiers());
        m_pressAt = event->globalPosition().toPoint();
        m_topLeftAtPress = pos();
        m_dragging = false;
        if (m_mini && event->button() == Qt::LeftButton) {
            event->accept();
            return;
        }
        QWidget::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        // A move starts only once the pointer travels, so a Ctrl-click stays a click.
        const QPoint pointer = event->globalPosition().toPoint();
        if (m_mini && m_owner && (event->buttons() & Qt::LeftButton) && m_owner->isMovableByWindowBackground() &&
            (m_dragging || (pointer - m_pressAt).manhattanLength() >= QApplication::startDragDistance())) {
            m_dragging = true;
            m_owner->dragMini(m_pressAt, m_topLeftAtPress, pointer);
            return;
        }
        QWidget::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (m_mini && m_owner && event->button() == Qt::LeftButton && !m_dragging &&
            rect().contains(event->position().toPoint()))
            m_owner->expandFromMini(event->modifiers());
        m_dragging = false;
        QWidget::mouseReleaseEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        if (QMenu* menu = FloatingHostPanel::contextMenu()) menu->popup(event->globalPos());
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (m_owner) m_owner->miniDragGate(event->modifiers());
        QWidget::keyPressEvent(event);
    }
    void keyReleaseEvent(QKeyEvent* event) override
    {
        if (m_owner) m_owner->miniDragGate(event->modifiers());
        QWidget::keyReleaseEvent(event);
    }

private:
    QPointer<FloatingHostPanel> m_owner;
    bool m_mini;
    QPoint m_pressAt;
    QPoint m_topLeftAtPress;
    bool m_dragging = false;
    int m_reasserts = 0;
};

FloatingHostPanel::FloatingHostPanel(CameraSession& session, Platform::UserDefaults& defaults,
                                     Platform::NotificationCenter& notifications, QObject* parent)
    : QObject(parent), m_session(session), m_defaults(defaults), m_notifications(notifications)
{
    m_stateConnection = connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) reassertStayVisible();
    });
}

FloatingHostPanel::~FloatingHostPanel()
{
    if (theCurrent == this) theCurrent = nullptr;
    delete m_ghost.data();
    delete m_panel.data();
}

FloatingHostPanel* FloatingHostPanel::current() { return theCurrent; }
void FloatingHostPanel::setCurrent(FloatingHostPanel* panel) { theCurrent = panel; }

QPointer<QMenu>& FloatingHostPanel::contextMenu()
{
    static QPointer<QMenu> menu;
    return menu;
}

void FloatingHostPanel::registerPanelPieces()
{
    auto& extensions = PanelExtensions::shared();
    if (!extensions.miniView)
        extensions.miniView = [](CameraSession& session, WindowSizeMode mode, QWidget* parent) -> QWidget* {
            return new MiniView(session, mode, parent);
        };
    if (!extensions.keepWindowOnScreenInstaller)
        extensions.keepWindowOnScreenInstaller = &KeepWindowOnScreenAnchor::install;
    if (!extensions.appPrefsTab)
        extensions.appPrefsTab = [](CameraSession& session, QWidget* parent) -> QWidget* {
            return new AppPrefsTab(session, session.defaults(), parent);
        };
    if (!extensions.capturePipelineSection)
        extensions.capturePipelineSection = [](QWidget* parent) -> QWidget* {
            using Section = KivoPTPUIKit::CapturePipelineSection;
            Section::Inputs inputs{KivoCore::AppVersionInfo::current().logBanner(), false, Section::Presentation::sheet,
                                   [] { return QList<KivoPTPKit::CaptureSaveHealth::PipelineReportSection>(); }};
            return new Section(std::move(inputs), KivoPTPKit::CaptureSaveHealth::shared(),
                               &KivoPTPKit::CanonCameraManager::shared(), parent);
        };
    // The Canon bench over the shared engine, without raw commands: in the "diagnose" window
    // and in the settings screen's own sheet.
    if (!extensions.canonBench)
        extensions.canonBench = []() -> QWidget* { return new KivoPTPUIKit::PTPDiagnoseView(nullptr, false); };
    auto& benches = KivoPTPUIKit::PTPCameraSettingsScreen::benchViews();
    if (!benches.canon)
        benches.canon = [](QWidget* parent) -> QWidget* { return new KivoPTPUIKit::PTPDiagnoseView(nullptr, false, parent); };
    // The Nikon bench over the engine the routed Nikon model wraps (the shared engine for any
    // other camera): in the "diagnose" window and in the settings screen's own sheet.
    auto nikonBench = [](KivoPTPKit::PTPCameraManaging& camera, QWidget* parent) -> QWidget* {
        auto* nikon = qobject_cast<KivoPTPKit::NikonCamera*>(&camera);
        return new KivoPTPUIKit::NikonDiagnoseView(nikon ? &nikon->core() : nullptr, parent);
    };
    if (!extensions.nikonBench)
        extensions.nikonBench = [nikonBench](KivoPTPKit::PTPCameraManaging& camera) { return nikonBench(camera, nullptr); };
    if (!benches.nikon) benches.nikon = nikonBench;
}

void FloatingHostPanel::install()
{
    registerPanelPieces();
    KivoPtpCameraApp::setHostPanelFactory([](CameraSession& session) {
        // Owned by the application object, which goes before QApplication: widgets must never
        // outlive the QApplication they were made under.
        QObject* owner = KivoPtpCameraApp::instance();
        auto* panel = new FloatingHostPanel(session, Platform::UserDefaults::standard(),
                                            Platform::NotificationCenter::defaultCenter(), owner);
        if (!owner) QObject::connect(qApp, &QCoreApplication::aboutToQuit, panel, &QObject::deleteLater);
        setCurrent(panel);
        panel->show();
    });
}

std::function<QString()>& FloatingHostPanel::titleProvider()
{
    static std::function<QString()> provider = [] { return KivoCore::AppVersionInfo::current().footer(); };
    return provider;
}

QSize FloatingHostPanel::contentSize(WindowSizeMode mode) const
{
    if (mode == WindowSizeMode::full) {
        const auto stored = GeometryText::toSize(m_defaults.string(keySizeFull));
        if (stored && stored->width() > 200 && stored->height() > 200) return *stored;
    }
    return WindowSizeModes::panelSize(mode);
}

std::optional<QPoint> FloatingHostPanel::savedTopLeft(WindowSizeMode mode) const
{
    const auto point = GeometryText::toPoint(m_defaults.string(modeKey(mode)));
    if (!point || point->isNull()) return std::nullopt;  // (0, 0) counts as never saved
    return point;
}

QString FloatingHostPanel::modeKey(WindowSizeMode mode) const { return isMini(mode) ? keyTopLeftMini : keyTopLeftFull; }

QRect FloatingHostPanel::availableGeometry() const
{
    QScreen* screen = m_panel && m_panel->screen() ? m_panel->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void FloatingHostPanel::show()
{
    const WindowSizeMode mode = m_session.windowSizeMode();
    rebuildPanel(mode);
    m_notifications.post(keepWindowOnScreenRequested);
    logInfo(QStringLiteral("show mode=") + WindowSizeModes::rawValue(mode) + QStringLiteral(" NSApp.isActive=") +
            yesNo(QGuiApplication::applicationState() == Qt::ApplicationActive));
}

void FloatingHostPanel::rebuildPanel(WindowSizeMode mode)
{
    logInfo(QStringLiteral("rebuildPanel for ") + WindowSizeModes::rawValue(mode) +
            QStringLiteral(" START — miniTitleBarShown=") + yesNo(m_session.miniTitleBarShown()));
    makeTransitionGhost();
    tearDownPanel();

    const bool mini = isMini(mode);
    const QSize size = contentSize(mode);
    QScreen* primary = QGuiApplication::primaryScreen();
    const QRect visible = primary ? primary->availableGeometry() : QRect();
    const QPoint provisional = primary ? visible.center() - QPoint(size.width() / 2, size.height() / 2) : QPoint(0, 0);

    auto* window = new HostPanelWindow(this, mini);
    // Shown without activation; the full form still takes focus when clicked, so its text fields
    // can be typed into, while the mini forms never take it.
    Qt::WindowFlags flags = Qt::Tool | Qt::WindowStaysOnTopHint;
    if (mini) {
        flags |= Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus;
        window->setAttribute(Qt::WA_TranslucentBackground);
        // The mini forms are never the active window; their help texts show all the same.
        window->setAttribute(Qt::WA_AlwaysShowToolTips);
        window->setMinimumSize(1, 1);
        m_movableByBackground = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
    } else {
        flags |= Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint;
        window->setWindowTitle(titleProvider()());
        window->setMinimumSize(480, 420);
        window->setAutoFillBackground(true);
        m_movableByBackground = false;
    }
    window->setWindowFlags(flags);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_DeleteOnClose, false);

    // Position: the saved top-left, else centred; forced to the bottom-right corner when asked.
    // It is the frame, title bar included, that stays inside the visible frame or goes to the
    // corner: as the window system will draw it, or until it has, as it drew the last one.
    const bool forced = m_defaults.boolean(keyForceBottomRight) && primary;
    QRect outer(savedTopLeft(mode).value_or(provisional), size.grownBy(KivoUIKit::ScreenFit::frameMargins(window)));
    if (forced)
        outer.moveBottomRight(visible.bottomRight());
    else if (primary)
        outer = GeometryText::keptInside(outer, visible);
    const QRect frame(outer.topLeft(), size);
    logInfo((forced ? QStringLiteral("rebuildPanel: forceBottomRight pref ON → ")
                    : QStringLiteral("rebuildPanel: restored saved position → ")) +
            GeometryText::fromRect(frame));
    window->resize(size);
    window->move(frame.topLeft());
    window->placedAt = frame.topLeft();

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<FloatingHostPanel> self(this);
    layout->addWidget(new PanelRootView(m_session, m_defaults, m_notifications, [self](WindowSizeMode next) {
        QTimer::singleShot(0, self, [self, next] {
            if (self) self->rebuildPanel(next);
        });
    }, window));
    m_panel = window;

    const QPointer<QWidget> ghost = m_ghost;
    if (ghost) window->setWindowOpacity(0.0);
    window->show();
    // A frame the window system reports now that the window is shown may differ from the one
    // assumed (a framed window keeps to the visible frame again later, through its keep-on-screen
    // anchor, once its frame is known).
    if (primary && KivoUIKit::ScreenFit::frameGeometry(window).size() != outer.size()) {
        outer = KivoUIKit::ScreenFit::frameGeometry(window);
        if (forced)
            outer.moveBottomRight(visible.bottomRight());
        else
            outer = GeometryText::keptInside(outer, visible);
        if (outer.topLeft() != window->pos()) window->move(outer.topLeft());
        window->placedAt = window->pos();
    }
    window->observing = true;   // the initial placement above is not saved
    if (ghost) runTransition(frame);
    // The windows opened from the panel stay in front of the new one.
    AuxiliaryPanel::hostPanelChanged();

    QTimer::singleShot(300, this, [this] {
        logInfo(QStringLiteral("rebuildPanel deferred yield: NSApp.isActive=") +
                yesNo(QGuiApplication::applicationState() == Qt::ApplicationActive));
        yieldFocusIfActive();
    });
    logInfo(QStringLiteral("rebuildPanel for ") + WindowSizeModes::rawValue(mode) + QStringLiteral(" DONE frame=") +
            GeometryText::fromRect(QRect(window->pos(), window->size())) + QStringLiteral(" isOpaque=") + yesNo(!mini) +
            QStringLiteral(" hasShadow=true bg=") + (mini ? QStringLiteral("clear") : QStringLiteral("window")) +
            QStringLiteral(" miniTitleBarShown=") + yesNo(m_session.miniTitleBarShown()));
}

void FloatingHostPanel::makeTransitionGhost()
{
    delete m_ghost.data();
    m_ghost = nullptr;
    if (!m_panel || !m_panel->isVisible()) return;
    const QPixmap snapshot = m_panel->grab();
    if (snapshot.isNull()) return;
    auto* ghost = new QLabel;
    ghost->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                          Qt::WindowTransparentForInput);
    ghost->setAttribute(Qt::WA_ShowWithoutActivating);
    ghost->setAttribute(Qt::WA_TranslucentBackground);
    ghost->setScaledContents(true);
    ghost->setPixmap(snapshot);
    ghost->setGeometry(QRect(m_panel->pos(), m_panel->size()));
    ghost->show();
    m_ghost = ghost;
}

void FloatingHostPanel::runTransition(QRect newFrame)
{
    QPointer<QWidget> ghost = m_ghost;
    QPointer<QWidget> panel = m_panel;
    if (!ghost || !panel) return;
    logDebug(QStringLiteral("mode transition → ") + GeometryText::fromRect(newFrame));
    auto* morph = new QParallelAnimationGroup(ghost);
    auto* geometry = new QPropertyAnimation(ghost, "geometry");
    geometry->setDuration(380);
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.3, 0.0), QPointF(0.2, 1.0), QPointF(1.0, 1.0));
    geometry->setEasingCurve(curve);
    geometry->setEndValue(newFrame);
    auto* fade = new QPropertyAnimation(ghost, "windowOpacity");
    fade->setDuration(380);
    fade->setEndValue(0.15);
    morph->addAnimation(geometry);
    morph->addAnimation(fade);
    connect(morph, &QAbstractAnimation::finished, ghost, [this, ghost, panel] {
        auto* swap = new QParallelAnimationGroup(ghost);
        if (panel) {
            auto* in = new QPropertyAnimation(panel, "windowOpacity", swap);
            in->setDuration(120);
            in->setEndValue(1.0);
        }
        auto* out = new QPropertyAnimation(ghost, "windowOpacity", swap);
        out->setDuration(120);
        out->setEndValue(0.0);
        connect(swap, &QAbstractAnimation::finished, ghost, [this, ghost] {
            if (m_ghost == ghost) m_ghost = nullptr;
            ghost->deleteLater();
        });
        swap->start();
    });
    morph->start();
}

void FloatingHostPanel::tearDownPanel()
{
    if (!m_panel) return;
    QWidget* old = m_panel;
    m_panel = nullptr;
    static_cast<HostPanelWindow*>(old)->observing = false;
    old->hide();
    old->deleteLater();
}

void FloatingHostPanel::saveOrigin()
{
    if (!m_panel) return;
    const QString key = modeKey(m_session.windowSizeMode());
    const QString point = GeometryText::fromPoint(m_panel->pos());
    m_defaults.set(key, point);
    logInfo(QStringLiteral("didMove frame=") + GeometryText::fromRect(QRect(m_panel->pos(), m_panel->size())) +
            QStringLiteral(" topLeft=") + point + QStringLiteral(" SAVED key=") + key);
}

void FloatingHostPanel::saveSize()
{
    if (!m_panel || m_session.windowSizeMode() != WindowSizeMode::full) return;
    m_defaults.set(keySizeFull, GeometryText::fromSize(m_panel->size()));
    m_defaults.set(keyTopLeftFull, GeometryText::fromPoint(m_panel->pos()));
    logDebug(QStringLiteral("didResize ") + GeometryText::fromSize(m_panel->size()) + QStringLiteral(" SAVED"));
}

void FloatingHostPanel::dragMini(QPoint pressGlobal, QPoint topLeftAtPress, QPoint pointerGlobal)
{
    if (!m_panel || !isMini(m_session.windowSizeMode())) return;
    // 1:1 with the pointer, and never beyond the visible frame of the screen under it: a panel
    // dropped off-screen (and saved there) could not be reached again.
    QScreen* screen = QGuiApplication::screenAt(pointerGlobal);
    if (!screen) screen = m_panel->screen() ? m_panel->screen() : QGuiApplication::primaryScreen();
    QRect frame(topLeftAtPress + (pointerGlobal - pressGlobal), m_panel->frameGeometry().size());
    if (screen) frame = GeometryText::keptInside(frame, screen->availableGeometry());
    if (frame.topLeft() != m_panel->pos()) m_panel->move(frame.topLeft());
}

void FloatingHostPanel::expandFromMini(Qt::KeyboardModifiers modifiers)
{
    if (modifiers.testFlag(Qt::ControlModifier) && isMini(m_session.windowSizeMode()))
        m_session.setWindowSizeMode(WindowSizeMode::full);
}

void FloatingHostPanel::forceCenter()
{
    const QRect visible = availableGeometry();
    if (!m_panel || visible.isNull()) return;
    // The frame (title bar included) is what has to fit.
    const QSize size = KivoUIKit::ScreenFit::frameGeometry(m_panel).size();
    const QPoint origin = visible.center() - QPoint(size.width() / 2, size.height() / 2);
    m_panel->move(origin);
    logInfo(QStringLiteral("forceCenter → ") + GeometryText::fromPoint(origin));
}

void FloatingHostPanel::forceBottomRight()
{
    const QRect visible = availableGeometry();
    if (!m_panel || visible.isNull()) return;
    const QSize size = KivoUIKit::ScreenFit::frameGeometry(m_panel).size();
    const QPoint origin(visible.right() + 1 - size.width(), visible.bottom() + 1 - size.height());
    m_panel->move(origin);
    logInfo(QStringLiteral("forceBottomRight → ") + GeometryText::fromPoint(origin));
}

void FloatingHostPanel::toggleMiniChrome()
{
    if (!m_panel || !isMini(m_session.windowSizeMode())) return;
    auto* window = static_cast<HostPanelWindow*>(m_panel.data());
    const bool titled = !window->windowFlags().testFlag(Qt::FramelessWindowHint);
    Qt::WindowFlags flags = window->windowFlags();
    if (titled) {
        flags |= Qt::FramelessWindowHint;
        flags &= ~(Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        m_session.setMiniTitleBarShown(false);
    } else {
        flags &= ~Qt::FramelessWindowHint;
        flags |= Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
        window->setWindowTitle(titleProvider()());
        m_session.setMiniTitleBarShown(true);
    }
    // Changing the flags re-creates the native window; keep its place.
    const QPoint at = window->pos();
    window->observing = false;
    window->setWindowFlags(flags);
    window->move(at);
    window->placedAt = at;
    window->show();
    window->observing = true;
    AuxiliaryPanel::hostPanelChanged();
    logInfo(QStringLiteral("toggleMiniChrome → titled=") + yesNo(!titled) + QStringLiteral(" utility=") + yesNo(!titled));
}

void FloatingHostPanel::yieldFocusIfActive()
{
    // The panel is shown without activation, so focus normally stays with the other application.
    // Should this application have become active anyway, the panel gives its focus up; an X11
    // application cannot hand activation to a particular other application.
    if (QGuiApplication::applicationState() != Qt::ApplicationActive) return;
    logDebug(QStringLiteral("yieldFocusIfActive: NSApp.isActive=true → NSApp.hide(nil)"));
    if (m_panel && m_panel->isActiveWindow() && QApplication::focusWidget()) QApplication::focusWidget()->clearFocus();
}

void FloatingHostPanel::miniDragGate(Qt::KeyboardModifiers modifiers)
{
    if (!m_panel || !isMini(m_session.windowSizeMode())) return;
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    if (ctrl == m_movableByBackground) return;
    m_movableByBackground = ctrl;
    logDebug(QStringLiteral("miniDrag gate: cmd=") + yesNo(ctrl) + QStringLiteral(" → isMovableByWindowBackground=") +
             yesNo(ctrl));
}

void FloatingHostPanel::reassertStayVisible()
{
    if (!m_panel) return;
    if (!m_panel->isVisible()) m_panel->show();
    m_panel->raise();
    AuxiliaryPanel::raiseAboveHost();   // raising the panel never hides what was opened from it
    logDebug(QStringLiteral("didResignActive: re-asserted stay-visible flags + orderFrontRegardless"));
}

} // namespace KivoPtpCamera
