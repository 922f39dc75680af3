#pragma once
// Lets another program of the same user release the shutter of the active camera once.
// The request is a D-Bus signal on the session bus (a per-user bus, so another user's request
// cannot arrive):
//   path /com/quenfold/Kivo, interface com.quenfold.Kivo.DistributedNotifications,
//   member KivoNikonAppNotification, one argument a{ss} (or a{sv}) of user info:
//   "action" → "grabimage" (trimmed, case-insensitive), optional "senderApp" for the log
//   (there, like an unknown action, cut after 300 characters).
// A request without a connected camera, or while a release started here is still in flight,
// is dropped, never queued. GUI thread only.

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QCoro/QCoroTask>
#include <QVariantMap>

class QDBusMessage;

namespace KivoPTPKit { class CameraVendorRouter; class PTPCameraManaging; }

namespace KivoPtpCamera {

class RemoteShutterListener : public QObject {
    Q_OBJECT
public:
    static inline const QString notificationName = QStringLiteral("KivoNikonAppNotification");
    static inline const QString objectPath = QStringLiteral("/com/quenfold/Kivo");
    static inline const QString interfaceName = QStringLiteral("com.quenfold.Kivo.DistributedNotifications");

    RemoteShutterListener(KivoPTPKit::CameraVendorRouter& router, QDBusConnection bus, QObject* parent = nullptr);
    ~RemoteShutterListener() override;

    // The application's listener: the hub's router on the session bus.
    static RemoteShutterListener& shared();

    // Subscribes to the request once; a second call only logs at debug level.
    void start();
    bool isListening() const { return m_listening; }
    bool isCapturing() const { return m_isCapturing; }

    // Validates one request's user info and fires the active camera.
    void handle(const QVariantMap& userInfo);

private slots:
    void onSignal(const QDBusMessage& message);

private:
    static QCoro::Task<> fireShutter(QPointer<RemoteShutterListener> listener,
                                     KivoPTPKit::PTPCameraManaging* engine, QString sender);

    KivoPTPKit::CameraVendorRouter& m_router;
    QDBusConnection m_bus;
    bool m_listening = false;
    bool m_isCapturing = false;
};

} // namespace KivoPtpCamera
