#pragma once
// The application's one main window: a small tool window that stays above ordinary windows and
// is shown without taking the keyboard focus from the application the photographer uses.
// FloatingHostPanel owns it, builds it anew for each window size mode (full: titled, closable,
// resizable; mini forms: frameless), places it where the user last left it (centred on first
// use, or in the bottom-right corner when "prefForceWindowBottomRight" is set), remembers every
// move and resize under "prefHostPanelTopLeft_full", "prefHostPanelTopLeft_mini" and
// "prefHostPanelSize_full", cross-fades from a snapshot of the old panel to the new one, and
// lets the frameless mini forms be dragged only while Ctrl is held (once the pointer travels;
// the panel follows the pointer and stays on screen).
//
// On X11 the panel is a Qt::Tool window with Qt::WindowStaysOnTopHint, shown without
// activation (the mini forms never take focus; the full form takes it only when clicked, as its
// fields need the keyboard); positions are desktop coordinates of the window frame's top-left corner. A window
// manager decides "every workspace" by itself (Qt offers no portable request), so that part of
// the panel's behaviour is the desktop's. GUI thread only; one per process.

#include "KivoPtpCamera/WindowSizeMode.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>

class QMenu;
namespace Platform { class UserDefaults; class NotificationCenter; }

namespace KivoPtpCamera {

class CameraSession;

class FloatingHostPanel : public QObject {
    Q_OBJECT
public:
    static inline const QString keyTopLeftFull = QStringLiteral("prefHostPanelTopLeft_full");
    static inline const QString keyTopLeftMini = QStringLiteral("prefHostPanelTopLeft_mini");
    static inline const QString keySizeFull = QStringLiteral("prefHostPanelSize_full");
    static inline const QString keyForceBottomRight = QStringLiteral("prefForceWindowBottomRight");
    static inline const QString keepWindowOnScreenRequested = QStringLiteral("kivo.keepWindowOnScreenRequested");
    static inline const QString requestCloseConfirm = QStringLiteral("kivo.requestCloseConfirm");

    FloatingHostPanel(CameraSession& session, Platform::UserDefaults& defaults,
                      Platform::NotificationCenter& notifications, QObject* parent = nullptr);
    ~FloatingHostPanel() override;

    // The process-wide panel owner, or nullptr (users then do nothing).
    static FloatingHostPanel* current();
    static void setCurrent(FloatingHostPanel* panel);
    // Registers with the application's start-up: it creates the owner over the hub, makes it
    // current and shows it. Registers the panel's own pieces first.
    static void install();
    // The mini view, the keep-on-screen anchor and the Preferences tab (each only when none is set).
    static void registerPanelPieces();
    // The panel's context menu (the tray menu when the desktop has no tray), or none.
    static QPointer<QMenu>& contextMenu();

    // The window's title in the full form (and the mini form's title bar).
    static std::function<QString()>& titleProvider();

    // Rebuilds for the hub's mode, asks to be kept on screen, logs.
    void show();
    void rebuildPanel(WindowSizeMode mode);
    void forceCenter();
    void forceBottomRight();
    void toggleMiniChrome();
    void yieldFocusIfActive();
    // Ctrl held over a mini panel: draggable by its background.
    void miniDragGate(Qt::KeyboardModifiers modifiers);
    // A drag of a mini panel: its top-left follows the pointer 1:1 from where the press found it,
    // kept inside the visible frame of the screen under the pointer.
    void dragMini(QPoint pressGlobal, QPoint topLeftAtPress, QPoint pointerGlobal);
    // A click on a mini panel: with Ctrl, the full form.
    void expandFromMini(Qt::KeyboardModifiers modifiers);

    QWidget* panel() const { return m_panel; }
    QSize contentSize(WindowSizeMode mode) const;
    std::optional<QPoint> savedTopLeft(WindowSizeMode mode) const;
    bool isMovableByWindowBackground() const { return m_movableByBackground; }
    bool hasTransitionGhost() const { return m_ghost != nullptr; }
    CameraSession& session() const { return m_session; }

private:
    friend class HostPanelWindow;
    void makeTransitionGhost();
    void tearDownPanel();
    void runTransition(QRect newFrame);
    void saveOrigin();
    void saveSize();
    void reassertStayVisible();
    QRect availableGeometry() const;
    QString modeKey(WindowSizeMode mode) const;

    CameraSession& m_session;
    Platform::UserDefaults& m_defaults;
    Platform::NotificationCenter& m_notifications;
    QPointer<QWidget> m_panel;
    QPointer<QWidget> m_ghost;
    bool m_movableByBackground = false;
    bool m_observing = false;
    QMetaObject::Connection m_stateConnection;
};

} // namespace KivoPtpCamera
