/*
 * Listens on D-Bus for capture requests and releases the shutter of the engine the router
 * currently names. A signal is turned into a variant map, then handle checks the action, the
 * connection and the busy flag in that order, logging the reason when it drops a request. An
 * accepted request sets m_isCapturing and starts the fireShutter coroutine, which clears the flag
 * when the release returns. No signal arrives until start has succeeded.
 */
#include "KivoPtpCamera/RemoteShutterListener.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Routing/CameraVendorRouter.h"
#include "KivoPTPKit/Camera/PTPCameraManaging.h"

#include <QDBusArgument>
#include <QDBusMessage>

namespace KivoPtpCamera {

namespace {
const QString category = QStringLiteral("remote");
// Any program of the user may send a request: what it names reaches the log only this long,
// so a few requests cannot rotate the log's history away.
constexpr qsizetype loggedTextLimit = 300;

QString textValue(const QVariantMap& userInfo, const QString& key) {
    const QVariant value = userInfo.value(key);
    // Other types are not converted: a number or a missing key gives an empty string, which handle
    // then treats as an unhandled action.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// The state as a log line names it: its case name; an error with its message quoted.
QString stateText(const KivoPTPKit::PTPConnectionState& state) {
    using Kind = KivoPTPKit::PTPConnectionState::Kind;
    switch (state.kind()) {
    case Kind::error: {
        QString quoted = state.errorMessage();
        // Backslashes go first. The message a"b becomes a\"b; in the other order the backslash
        // added for the quote would itself be doubled.
        quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
        return QStringLiteral("error(\"") + quoted + QStringLiteral("\")");
    }
    case Kind::disconnected: return QStringLiteral("disconnected");
    case Kind::searching: return QStringLiteral("searching");
    case Kind::connecting: return QStringLiteral("connecting");
    case Kind::connected: return QStringLiteral("connected");
    }
    return {};
}

// The user info of a request: a{ss} as documented, a{sv} accepted too; anything else counts as empty.
QVariantMap userInfoOf(const QDBusMessage& message) {
    QVariantMap info;
    if (message.arguments().isEmpty()) return info;
    const QVariant first = message.arguments().constFirst();
    // Qt delivers a D-Bus map still marshalled, as a QDBusArgument, so the signature is checked
    // before it is read into a map of the matching type.
    if (first.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = first.value<QDBusArgument>();
        const QString signature = argument.currentSignature();
        if (signature == QLatin1String("a{ss}")) {
            QMap<QString, QString> map;
            argument >> map;
            for (auto it = map.cbegin(); it != map.cend(); ++it) info.insert(it.key(), it.value());
        } else if (signature == QLatin1String("a{sv}")) {
            argument >> info;
        }
    } else if (first.typeId() == QMetaType::QVariantMap) {
        info = first.toMap();
    }
    return info;
}

} // namespace

// Holds what it needs by value: the listener weakly, the engine (engines live for the whole run).
QCoro::Task<> RemoteShutterListener::fireShutter(QPointer<RemoteShutterListener> listener,
                                                 KivoPTPKit::PTPCameraManaging* engine, QString sender) {
    try {
        co_await engine->takePicture();
    } catch (...) {
        // The contract's release never throws; should one escape, the listener must not stay busy.
    }
    // The listener may have been destroyed while the release was awaited, so this test must come
    // before any member is touched.
    if (!listener) co_return;
    listener->m_isCapturing = false;
    KivoLog::Log::shared().info(category,
                                QStringLiteral("grabimage from ") + sender + QStringLiteral(" — shutter call returned"));
}

RemoteShutterListener::RemoteShutterListener(KivoPTPKit::CameraVendorRouter& router, QDBusConnection bus,
                                             QObject* parent)
    : QObject(parent), m_router(router), m_bus(std::move(bus)) {}

RemoteShutterListener::~RemoteShutterListener() {
    if (m_listening)
        m_bus.disconnect(QString(), objectPath, interfaceName, notificationName, this,
                         SLOT(onSignal(QDBusMessage)));
}

void RemoteShutterListener::start() {
    auto& log = KivoLog::Log::shared();
    if (m_listening) {
        log.debug(category, QStringLiteral("start() ignored — already observing"));
        return;
    }
    // The empty service name accepts the signal from any sender on the bus. The slot is found by
    // its text signature, so renaming onSignal breaks this at run time, not at compile time.
    m_listening = m_bus.connect(QString(), objectPath, interfaceName, notificationName, this,
                                SLOT(onSignal(QDBusMessage)));
    // m_listening stays false on failure, so start can be called again later.
    if (!m_listening) {
        log.error(category, QStringLiteral("cannot listen for ") + notificationName + QStringLiteral(": ") +
                                (m_bus.isConnected() ? m_bus.lastError().message()
                                                     : QStringLiteral("no session bus")));
        return;
    }
    log.info(category, QStringLiteral("Listening for ") + notificationName + QStringLiteral(" (action=grabimage)"));
}

void RemoteShutterListener::onSignal(const QDBusMessage& message) { handle(userInfoOf(message)); }

void RemoteShutterListener::handle(const QVariantMap& userInfo) {
    auto& log = KivoLog::Log::shared();
    // Case and surrounding spaces do not matter: " GrabImage " matches grabimage.
    const QString action = textValue(userInfo, QStringLiteral("action")).trimmed().toLower();
    const QVariant senderValue = userInfo.value(QStringLiteral("senderApp"));
    const QString sender = senderValue.typeId() == QMetaType::QString
                               ? KivoLog::capped(senderValue.toString(), loggedTextLimit)
                               : QStringLiteral("unknown");

    if (action != QLatin1String("grabimage")) {
        log.info(category, QStringLiteral("Ignoring ") + notificationName + QStringLiteral(" from ") + sender +
                               QStringLiteral(" — unhandled action '") + KivoLog::capped(action, loggedTextLimit) +
                               QLatin1Char('\''));
        return;
    }
    KivoPTPKit::PTPCameraManaging* engine = m_router.manager();
    // No engine counts as disconnected, so the check below also guards the engine pointer used
    // further down.
    const auto state = engine ? engine->connectionState() : KivoPTPKit::PTPConnectionState::disconnected();
    if (!state.isConnected()) {
        log.error(category, QStringLiteral("grabimage from ") + sender +
                                QStringLiteral(" DROPPED — camera not connected (state: ") + stateText(state) +
                                QLatin1Char(')'));
        return;
    }
    // A request during a shot is dropped, not queued.
    if (m_isCapturing) {
        log.error(category, QStringLiteral("grabimage from ") + sender +
                                QStringLiteral(" DROPPED — a capture is already in flight"));
        return;
    }
    // Set before the call: if takePicture finishes without suspending, fireShutter clears the flag
    // before it returns, and setting it afterwards would leave the listener busy for good.
    m_isCapturing = true;
    log.info(category, QStringLiteral("grabimage from ") + sender + QStringLiteral(" — firing shutter on ") +
                           engine->cameraName());
    // The task is not awaited: a QCoro task starts at once and runs on after its handle is
    // dropped, so the bus handler need not wait for the release.
    fireShutter(QPointer<RemoteShutterListener>(this), engine, sender);
}

} // namespace KivoPtpCamera
