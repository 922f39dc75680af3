/*
 * Supplies the link services and the path source that work on the real system. The services hold
 * no state and pass each call on to the shared joiner, the local network functions or the camera
 * search. The path source subscribes to NetworkManager's signals, and each signal starts a fresh
 * read of the Wi-Fi device's state, which ends in pathChanged. Reads run as coroutines, so a
 * result can arrive after stop() or after the source is gone.
 */
#include "KivoPTPKit/WiFiLinkServices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QPointer>
#include <QCoro/QCoroDBusPendingCall>

namespace KivoPTPKit {

WiFiLinkServices::~WiFiLinkServices() = default;

// An implementation that does not override this reports no networks.
QCoro::Task<QStringList> WiFiLinkServices::scanCameraNetworks() { co_return QStringList(); }
WiFiPathSource::~WiFiPathSource() = default;

namespace {

class SystemWiFiLink final : public WiFiLinkServices {
public:
    QCoro::Task<std::optional<QString>> currentSSID() override { return WiFiNetworkJoiner::shared().currentSSID(); }
    std::optional<QString> defaultGateway() override { return LocalNetwork::defaultGateway(); }
    std::optional<QString> ipv4Address() override { return LocalNetwork::ipv4Address(); }
    std::optional<QString> subnetFirstHost() override { return LocalNetwork::subnetFirstHost(); }
    QCoro::Task<> join(WiFiAccessPoint accessPoint) override { return WiFiNetworkJoiner::shared().join(std::move(accessPoint)); }
    void leave() override { WiFiNetworkJoiner::shared().leave(); }
    bool leaveIfOn(QString ssid) override { return WiFiNetworkJoiner::shared().leaveIfOn(ssid); }
    QCoro::Task<CanonWiFiDiscovery::Outcome> search(double timeout) override
    {
        return CanonWiFiDiscovery::searchDetailed(timeout);
    }
    QCoro::Task<QStringList> scanCameraNetworks() override { return WiFiNetworkJoiner::shared().scanCameraNetworks(); }
};

// NetworkManager announces every change of its own state and of a device's state with a signal; each one
// leads to one small asynchronous read of the Wi-Fi device's state. Nothing polls.
class NetworkManagerPathSource final : public WiFiPathSource {
    Q_OBJECT
public:
    void start() override
    {
        if (m_started) return;
        m_started = true;
        auto bus = QDBusConnection::systemBus();
        const QString service = QStringLiteral("org.freedesktop.NetworkManager");
        bus.connect(service, QStringLiteral("/org/freedesktop/NetworkManager"), service, QStringLiteral("StateChanged"), this,
                    SLOT(evaluate()));
        // The empty path matches every device object, so a Wi-Fi device plugged in later is
        // covered too. Changes of wired devices also land here and merely cause one more read.
        bus.connect(service, QString(), QStringLiteral("org.freedesktop.NetworkManager.Device"), QStringLiteral("StateChanged"),
                    this, SLOT(evaluate()));
        // Signals tell only of changes, so the state at the start has to be read once.
        evaluate();
    }
    void stop() override
    {
        if (!m_started) return;
        m_started = false;
        QDBusConnection::systemBus().disconnect(QString(), QString(), QString(), QString(), this, SLOT(evaluate()));
    }
    QCoro::Task<std::optional<QString>> readSSID() override { return WiFiNetworkJoiner::shared().currentSSID(); }

public slots:
    void evaluate() { readAndEmit(QPointer<NetworkManagerPathSource>(this)); }

private:
    // Static, with a guarded pointer, because the source may be deleted during either wait; self
    // is tested after each one before it is used.
    static QCoro::Task<> readAndEmit(QPointer<NetworkManagerPathSource> self)
    {
        const QString device = co_await WiFiNetworkJoiner::shared().wifiDevice();
        if (!self) co_return;
        bool onWiFi = false;
        if (!device.isEmpty()) {
            QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.NetworkManager"), device,
                                                              QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << QStringLiteral("org.freedesktop.NetworkManager.Device") << QStringLiteral("State");
            QDBusPendingCall call = QDBusConnection::systemBus().asyncCall(get, 5000);
            co_await call;
            const QDBusMessage reply = call.reply();
            constexpr uint activated = 100;
            // Properties.Get wraps the value in a variant, hence the double unwrapping. An error,
            // a timeout or an empty reply counts as not on Wi-Fi, as does any state but 100: a
            // device at 70 gives false.
            onWiFi = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                     reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt() == activated;
        }
        // Without a Wi-Fi device this still emits, with false. The m_started test drops a read
        // that finishes after stop().
        if (self && self->m_started) emit self->pathChanged(onWiFi);
    }

    bool m_started = false;
};

} // namespace

std::shared_ptr<WiFiLinkServices> WiFiLinkServices::system()
{
    static const auto services = std::make_shared<SystemWiFiLink>();
    return services;
}

// Each call makes a separate source with its own started flag, so stopping one does not stop
// another.
std::shared_ptr<WiFiPathSource> WiFiPathSource::networkManager() { return std::make_shared<NetworkManagerPathSource>(); }

} // namespace KivoPTPKit

#include "WiFiLinkServices.moc"
