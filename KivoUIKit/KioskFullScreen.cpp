/*
 * Puts a host view's window into frameless full screen and later restores it. KioskFullScreen
 * watches its host for show, hide and parent changes, finds the window from the event loop and
 * calls enter or leave as its flag says. Both work on a table keyed by window, in which an entry
 * means kiosk mode; a second table holds windows still on their way out of their own full screen.
 * Repeated calls for a state already reached do nothing, which is what lets each showing apply the
 * flag again.
 */
#include "KivoUIKit/KioskFullScreen.h"

#include "KivoLog/Log.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

namespace KivoUIKit {

namespace {

void logInfo(const QString& category, const QString& message) { KivoLog::Log::shared().info(category, message); }

QScreen* screenOf(const QWidget* window)
{
    QScreen* screen = window->screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

// QPlainTextEdit does not derive from QTextEdit, so each needs its own test. A null widget, as
// when nothing has focus, gives false.
bool isTextInput(const QWidget* w)
{
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w);
}

// The Esc key while a kiosk window is frontmost: leaves, unless a sheet, a text field being
// edited or a held modifier means the key is someone else's.
class EscapeFilter : public QObject {
public:
    EscapeFilter(QWidget* window, std::function<void()> action, QString category)
        : m_window(window), m_action(std::move(action)), m_category(std::move(category))
    {
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape) return false;
        // The filter sits on the application and sees events for every object. Qt delivers a key
        // press to the QWindow before the focused widget; the cast drops that first delivery.
        const auto* widget = qobject_cast<QWidget*>(receiver);
        if (!m_window || !widget || widget->window() != m_window) return false;
        const QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal != m_window.data() && modal->parentWidget() && modal->parentWidget()->window() == m_window) return false;
        if (isTextInput(m_window->focusWidget())) return false;
        if (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
        logInfo(m_category, QStringLiteral("kiosk: Esc pressed — leaving"));
        if (m_action) m_action();
        return true;
    }

private:
    QPointer<QWidget> m_window;
    std::function<void()> m_action;
    QString m_category;
};

// Waits for a window to leave its own full screen, then enters kiosk mode.
class NativeExitWatch : public QObject {
public:
    NativeExitWatch(QWidget* window, std::function<void()> onEscape, QString category)
        : m_window(window), m_onEscape(std::move(onEscape)), m_category(std::move(category))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    std::function<void()> m_onEscape;
    QString m_category;
};

// One window's state from before kiosk mode, plus what lives only during it. The filter has no
// QObject parent, so it is deleted by hand, in leave or when the window is destroyed; it stays
// null when no Esc callback was given.
struct Saved {
    Qt::WindowFlags flags;
    Qt::WindowStates states;
    QRect geometry;
    QList<QMetaObject::Connection> screenObservers;
    EscapeFilter* escapeFilter = nullptr;
};

// The keys are bare addresses. An entry must go when its window dies, or a later widget at the
// same address would count as being in kiosk mode.
QHash<const QWidget*, Saved>& savedStates()
{
    static QHash<const QWidget*, Saved> states;
    return states;
}

QHash<const QWidget*, NativeExitWatch*>& pendingNativeExits()
{
    static QHash<const QWidget*, NativeExitWatch*> pending;
    return pending;
}

bool NativeExitWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange && m_window && watched == m_window &&
        !(m_window->windowState() & Qt::WindowFullScreen)) {
        // Removed at the first state without full screen, so one exit leads to one entry even if
        // more state changes follow.
        m_window->removeEventFilter(this);
        // Entered from the event loop, once the window has settled in its normal state; until
        // then the exit counts as under way.
        QTimer::singleShot(0, this, [this] {
            // The pending entry has to go before enter is called, because enter returns early for
            // a window listed here. deleteLater waits for the event loop, so the members used
            // below are still alive.
            pendingNativeExits().remove(m_window);
            deleteLater();
            if (m_window) KioskWindowController::enter(m_window, m_onEscape, m_category);
        });
    }
    return false;
}

// Asks for the screen anew on each call, since screens may have come, gone or changed size since
// the window entered.
void refit(const QPointer<QWidget>& window)
{
    if (!window) return;
    if (QScreen* screen = screenOf(window)) window->setGeometry(screen->geometry());
}

} // namespace

namespace KioskWindowController {

QString frameText(const QRectF& frame)
{
    const auto number = [](qreal v) {
        QString text = QString::number(v, 'g', QLocale::FloatingPointShortest);
        // Whole numbers get ".0", so 1512 becomes "1512.0" while 12.5 stays as it is. The tests
        // for 'e' and 'n' leave exponents, "inf" and "nan" alone.
        if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')))
            text += QStringLiteral(".0");
        return text;
    };
    return QStringLiteral("(%1, %2, %3, %4)").arg(number(frame.x()), number(frame.y()), number(frame.width()), number(frame.height()));
}

bool isInKiosk(const QWidget* window) { return savedStates().contains(window); }
bool isLeavingNativeFullScreen(const QWidget* window) { return pendingNativeExits().contains(window); }

void enter(QWidget* window, std::function<void()> onEscape, const QString& logCategory)
{
    if (!window || savedStates().contains(window)) return;
    // Pending first: the window may already show its normal state while the exit is under way.
    if (pendingNativeExits().contains(window) || (window->windowState() & Qt::WindowFullScreen)) {
        logInfo(logCategory, QStringLiteral("kiosk: leaving native full screen first"));
        // A repeated call during the exit keeps the first watch, with the callback and category it
        // was given.
        if (pendingNativeExits().contains(window)) return;
        auto* watch = new NativeExitWatch(window, std::move(onEscape), logCategory);
        watch->setParent(window);   // goes with the window
        pendingNativeExits().insert(window, watch);
        // Installed before the state is changed below, so the change event cannot slip past the
        // watch.
        window->installEventFilter(watch);
        // QObject emits destroyed before it deletes its children, so the watch still exists to
        // receive it. The window pointer serves only as a key here.
        QObject::connect(window, &QObject::destroyed, watch, [window] { pendingNativeExits().remove(window); });
        window->setWindowState(window->windowState() & ~Qt::WindowFullScreen);
        return;
    }

    // Everything is recorded before the first change to the window; read later, these would
    // describe the kiosk window and leave could not bring the old one back.
    Saved saved;
    saved.flags = window->windowFlags();
    saved.states = window->windowState();
    saved.geometry = window->geometry();
    const QPointer<QWidget> weak(window);
    const auto refitWindow = [weak] { refit(weak); };
    auto* app = qGuiApp;
    saved.screenObservers << QObject::connect(app, &QGuiApplication::screenAdded, window, refitWindow)
                          << QObject::connect(app, &QGuiApplication::screenRemoved, window, refitWindow)
                          << QObject::connect(app, &QGuiApplication::primaryScreenChanged, window, refitWindow);
    for (QScreen* screen : QGuiApplication::screens())
        saved.screenObservers << QObject::connect(screen, &QScreen::geometryChanged, window, refitWindow);
    if (onEscape) {
        saved.escapeFilter = new EscapeFilter(window, std::move(onEscape), logCategory);
        qApp->installEventFilter(saved.escapeFilter);
    }
    // Stored before the window is touched: the changes below hide and show it, and a host that
    // answers by calling enter again must find the entry.
    savedStates().insert(window, saved);
    // By now the widget part of the window is already destroyed, so its address is only looked up,
    // not used. After an ordinary leave there is no entry and nothing happens.
    QObject::connect(window, &QObject::destroyed, qApp, [window] {
        if (auto it = savedStates().find(window); it != savedStates().end()) {
            delete it->escapeFilter;
            savedStates().erase(it);
        }
    });

    // Changing the flags hides the window until showFullScreen brings it back. An attached host
    // sees that as a Hide followed by a Show, which the delay in hostHidden absorbs.
    window->setWindowFlags(saved.flags | Qt::FramelessWindowHint);
    QScreen* screen = screenOf(window);
    window->showFullScreen();
    if (screen) window->setGeometry(screen->geometry());
    window->raise();
    window->activateWindow();
    logInfo(logCategory, QStringLiteral("kiosk full screen ON — screen ") +
                             (screen ? frameText(screen->geometry()) : QStringLiteral("?")) + QStringLiteral(" window ") +
                             frameText(window->geometry()));
}

void leave(QWidget* window, const QString& logCategory)
{
    if (!window) return;
    const auto it = savedStates().find(window);
    if (it == savedStates().end()) return;
    // Copied out because erasing ends the iterator, and erased first so that a further leave
    // caused by the changes below finds nothing to restore.
    const Saved saved = *it;
    savedStates().erase(it);
    for (const auto& c : saved.screenObservers) QObject::disconnect(c);
    delete saved.escapeFilter;

    // Changing the flags hides the window here too, hence the explicit show once state and
    // geometry are back.
    window->setWindowFlags(saved.flags);
    window->setWindowState(saved.states);
    window->setGeometry(saved.geometry);
    window->show();
    window->raise();
    window->activateWindow();
    logInfo(logCategory, QStringLiteral("kiosk full screen OFF — window ") + frameText(window->geometry()));
}

} // namespace KioskWindowController

// ---- what a host attaches ----------------------------------------------------------------------

KioskFullScreen* KioskFullScreen::attach(QWidget* host, bool isOn, QString logCategory)
{
    return new KioskFullScreen(host, isOn, false, std::move(logCategory));
}

KioskFullScreen* KioskFullScreen::attach(QWidget* host, bool isOn, bool exitsOnEscape, QString logCategory)
{
    return new KioskFullScreen(host, isOn, exitsOnEscape, std::move(logCategory));
}

// The host must not be null. As the parent it owns this object, so callers keep the returned
// pointer without deleting it.
KioskFullScreen::KioskFullScreen(QWidget* host, bool isOn, bool exitsOnEscape, QString logCategory)
    : QObject(host), m_host(host), m_on(isOn), m_exitsOnEscape(exitsOnEscape), m_category(std::move(logCategory))
{
    host->installEventFilter(this);
    // A host already on screen has had its Show event, so its window is looked up here instead.
    // The lookup is queued and checks visibility again, as the host may be hidden or gone by then.
    if (host->isVisible()) QTimer::singleShot(0, this, [this] { if (m_host && m_host->isVisible()) windowFound(m_host->window()); });
}

void KioskFullScreen::setOn(bool on)
{
    if (on == m_on) return;
    m_on = on;
    // The flag is stored before the signal, so a slot that sets the same value again returns at
    // once. With no window known yet, windowFound applies the flag later.
    emit onChanged(on);
    if (m_window) apply();
}

void KioskFullScreen::apply()
{
    if (m_on) {
        std::function<void()> onEscape;
        // The callback is held by the window's Esc filter and can outlive this object when the
        // host is deleted first, hence the guarded pointer.
        if (m_exitsOnEscape) onEscape = [self = QPointer<KioskFullScreen>(this)] { if (self) self->setOn(false); };
        KioskWindowController::enter(m_window, onEscape, m_category);
    } else {
        KioskWindowController::leave(m_window, m_category);
    }
}

void KioskFullScreen::windowFound(QWidget* window)
{
    // Applied at every showing, also in the same window: entering or leaving twice does nothing.
    if (!window) return;
    m_window = window;
    apply();
}

void KioskFullScreen::hostHidden()
{
    // The view may be shown again in the same window at once (a rebuild): decide 0.3 s later.
    const QPointer<QWidget> left = m_window;
    // The values are captured and the application is the timer's context, so the window is still
    // released if the host and this object are destroyed during the wait.
    QTimer::singleShot(300, qApp, [left, host = m_host, category = m_category] {
        if (!left) return;
        // A host now visible in a different window does not stop the old window from leaving.
        if (host && host->isVisible() && host->window() == left) return;
        KioskWindowController::leave(left, category);
    });
}

bool KioskFullScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_host) {
        // Queued so that host->window() is read after the showing or the parent change is
        // complete.
        if (event->type() == QEvent::Show || (event->type() == QEvent::ParentChange && m_host->isVisible()))
            QTimer::singleShot(0, this, [this] { if (m_host && m_host->isVisible()) windowFound(m_host->window()); });
        else if (event->type() == QEvent::Hide)
            hostHidden();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace KivoUIKit
