/*
 * Opens tool windows by key, one at a time for each, and keeps them and other registered windows
 * in front of the host panel. An entry in the registry filters its window's events: it saves the
 * frame of a resizable window as it moves and removes itself when the window closes. A separate
 * list holds the kept windows, which attach ties to the current host; hostPanelChanged ties them
 * again when the host is a different one. Both collections are unguarded statics, so everything
 * here belongs on the GUI thread.
 */
#include "KivoPtpCamera/Panel/AuxiliaryPanel.h"

#include "KivoLog/Log.h"
#include "KivoPtpCamera/Panel/FloatingHostPanel.h"
#include "KivoPtpCamera/Panel/GeometryText.h"
#include "Platform/UserDefaults.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <cmath>

namespace KivoPtpCamera {

namespace {
const QString category = QStringLiteral("auxpanel");
void logInfo(const QString& message) { KivoLog::Log::shared().info(category, message); }
QString autosaveKey(const QString& key) { return QStringLiteral("AuxPanel.") + key; }

// The windows kept in front of the host panel, in the order they were opened.
QList<QPointer<QWidget>>& keptWindows()
{
    // A destroyed window leaves a null pointer behind, which the functions using the list remove
    // first.
    static QList<QPointer<QWidget>> windows;
    return windows;
}

QWidget* hostPanel()
{
    FloatingHostPanel* host = FloatingHostPanel::current();
    return host ? host->panel() : nullptr;
}

// True only while attach hides and shows a window, so that FocusReturn does not take that Hide for
// a real one.
bool remapping = false;

// A kept window that hides while it has the keyboard focus gives it back to the full panel (the
// mini forms never take the focus).
class FocusReturn : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Looked at on Close as well: by the time a closed window reports its Hide, the window
        // system may already have taken the activation away.
        if ((event->type() == QEvent::Close || event->type() == QEvent::Hide) && !remapping &&
            watched->isWidgetType() && QApplication::activeWindow() == watched) {
            // Deferred to the event loop so the close can finish and the next active window is
            // known. `closed` is only compared, and turns null if the window is deleted meanwhile.
            QTimer::singleShot(0, qApp, [closed = QPointer<QObject>(watched)] {
                QWidget* panel = hostPanel();
                if (!panel || !panel->isVisible() || panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus)) return;
                // Another window of ours that took the focus meanwhile keeps it.
                QWidget* active = QApplication::activeWindow();
                if (active && active != panel && active != closed && active->isVisible()) return;
                panel->activateWindow();
            });
        }
        return QObject::eventFilter(watched, event);
    }
};

FocusReturn& focusReturn()
{
    static auto* filter = new FocusReturn;  // lives for the process, like the registry
    return *filter;
}

// Makes `window` transient for `host`. The window system reads the relation when a window is
// mapped, so a window already on screen is mapped again where it stands, without activation.
void attach(QWidget* window, QWidget* host)
{
    if (!window || !host || window == host) return;
    // Asking for the ids forces the native windows into being; before that windowHandle() can be
    // null.
    host->winId();
    window->winId();
    QWindow* handle = window->windowHandle();
    // Already tied to this host: returning here spares a visible window a needless hide and show.
    if (!handle || handle->transientParent() == host->windowHandle()) return;
    handle->setTransientParent(host->windowHandle());
    if (!window->isVisible()) return;
    const QRect frame = window->geometry();
    const bool wasWithoutActivating = window->testAttribute(Qt::WA_ShowWithoutActivating);
    remapping = true;
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->hide();
    window->setGeometry(frame);
    window->show();
    window->setAttribute(Qt::WA_ShowWithoutActivating, wasWithoutActivating);
    remapping = false;
}
} // namespace

void AuxiliaryPanel::keepAboveHost(QWidget* window)
{
    if (!window) return;
    auto& kept = keptWindows();
    kept.removeAll(nullptr);
    // A window already listed keeps its place in the order, but is still attached below in case
    // the host has changed.
    if (!kept.contains(window)) {
        kept.append(window);
        window->installEventFilter(&focusReturn());
    }
    attach(window, hostPanel());
}

void AuxiliaryPanel::hostPanelChanged()
{
    auto& kept = keptWindows();
    kept.removeAll(nullptr);
    QWidget* host = hostPanel();
    // Walks a copy, because attach hides and shows windows and handlers run by that could change
    // the list.
    for (const QPointer<QWidget>& window : QList<QPointer<QWidget>>(kept)) attach(window, host);
}

void AuxiliaryPanel::raiseAboveHost()
{
    auto& kept = keptWindows();
    kept.removeAll(nullptr);
    // Raising in opening order leaves the window opened last on top.
    for (const QPointer<QWidget>& window : QList<QPointer<QWidget>>(kept))
        if (window && window->isVisible()) window->raise();
}

QHash<QString, AuxiliaryPanel*>& AuxiliaryPanel::registry()
{
    static QHash<QString, AuxiliaryPanel*> entries;
    return entries;
}

QWidget* AuxiliaryPanel::window(const QString& key)
{
    AuxiliaryPanel* entry = registry().value(key);
    return entry ? entry->m_panel.data() : nullptr;
}

QStringList AuxiliaryPanel::openKeys()
{
    QStringList keys;
    for (auto it = registry().cbegin(); it != registry().cend(); ++it) {
        if (it.value()->m_panel) keys << it.key();
    }
    // The hash has no fixed order, so sorting makes the result repeatable.
    keys.sort();
    return keys;
}

void AuxiliaryPanel::close(const QString& key)
{
    // Only asks the window to close; the Close event then leads through eventFilter to
    // windowWillClose, which does the cleaning up.
    if (QWidget* panel = window(key)) panel->close();
}

QPoint AuxiliaryPanel::initialOrigin(QSize size)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect visible = screen ? screen->availableGeometry() : QRect();
    QPoint preferred;
    FloatingHostPanel* host = FloatingHostPanel::current();
    if (host && host->panel()) {
        preferred = host->panel()->pos() + QPoint(40, 40);
    } else {
        // Centres the window when there is no host: a 400 by 300 window on a 1920 by 1080 area at
        // (0, 0) has centre (959, 539) and so starts at (759, 389).
        preferred = visible.center() - QPoint(size.width() / 2, size.height() / 2);
    }
    if (visible.isNull()) return preferred;
    return GeometryText::keptInside(QRect(preferred, size), visible).topLeft();
}

void AuxiliaryPanel::open(const QString& key, const QString& title, QSize size, std::optional<QSize> minimumSize,
                          bool resizable, std::function<QWidget*()> content, std::function<void()> onClose)
{
    // For a key that is already open, the new `content` and `onClose` are never called and the
    // size is ignored.
    if (QWidget* open = window(key)) {
        logInfo(key + QStringLiteral(" already open — ordering front"));
        open->raise();
        open->activateWindow();
        return;
    }
    delete registry().take(key);  // an entry without a window counts as absent
    auto* entry = new AuxiliaryPanel(key);
    entry->m_onClose = std::move(onClose);
    entry->m_resizable = resizable;
    registry().insert(key, entry);

    auto* panel = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                                           Qt::WindowCloseButtonHint);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowTitle(title);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* body = content ? content() : nullptr;
    if (body) layout->addWidget(body);

    if (!resizable) {
        // The content decides the height; the width stays.
        int fitted = body ? (body->hasHeightForWidth() ? body->heightForWidth(size.width()) : body->sizeHint().height()) : 0;
        // With a requested 420 by 300 and content that needs 512 at width 420, the window is fixed
        // at 420 by 512. No usable height leaves the requested one.
        if (fitted > 0) size.setHeight(int(std::ceil(double(fitted))));
        panel->setFixedSize(size);
    } else {
        panel->resize(size);
        if (minimumSize) panel->setMinimumSize(*minimumSize);
    }

    QPoint origin;
    const auto saved = resizable ? GeometryText::toRect(Platform::UserDefaults::standard().string(autosaveKey(key)))
                                 : std::nullopt;
    // A saved corner of exactly (0, 0) counts as no saved frame.
    if (saved && !saved->topLeft().isNull()) {
        // A saved 200 by 500 with a minimum of 300 by 200 opens at 300 by 500.
        panel->resize(saved->size().expandedTo(minimumSize.value_or(QSize(1, 1))));
        origin = saved->topLeft();
    } else {
        origin = initialOrigin(size);
    }
    panel->move(origin);
    // Set before the filter goes in, since eventFilter recognises its window by this pointer.
    entry->m_panel = panel;
    panel->installEventFilter(entry);
    // Attached before the first show, so the window is mapped once with the relation in place.
    keepAboveHost(panel);
    panel->show();
    panel->raise();
    panel->activateWindow();
    logInfo(QStringLiteral("opened ") + key + QStringLiteral(" frame=") +
            GeometryText::fromRect(QRect(panel->pos(), panel->size())));
}

bool AuxiliaryPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_panel) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            // The visibility test keeps moves and resizes of a hidden window, such as those during
            // attach, from being saved.
            if (m_resizable && m_panel->isVisible()) saveFrame();
            break;
        case QEvent::Close:
            // The filter runs before the window's own handler. A close event starts out accepted,
            // so this holds unless an earlier filter ignored it.
            if (event->isAccepted()) windowWillClose();
            break;
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void AuxiliaryPanel::saveFrame()
{
    // Position and size are stored as open restores them, with move() and resize().
    Platform::UserDefaults::standard().set(autosaveKey(m_key),
                                           GeometryText::fromRect(QRect(m_panel->pos(), m_panel->size())));
}

void AuxiliaryPanel::windowWillClose()
{
    logInfo(QStringLiteral("closed ") + m_key);
    if (m_panel) m_panel->removeEventFilter(this);
    m_panel = nullptr;
    registry().remove(m_key);
    // The callback is moved out and called last, when the key is already free, so it may open the
    // same key again. The entry is deleted later because its own eventFilter is still running.
    auto onClose = std::move(m_onClose);
    m_onClose = nullptr;
    deleteLater();
    if (onClose) onClose();
}

} // namespace KivoPtpCamera
