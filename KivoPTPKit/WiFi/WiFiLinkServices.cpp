/*
 * Answers the Wi-Fi monitor's questions from the real network and tells a path watcher when the
 * Wi-Fi link may have changed. The system link keeps no state and forwards each call to the shared
 * joiner, the LocalNetwork functions or the SSDP search. The path source treats a D-Bus signal
 * only as a prompt: it reads the device state afresh and emits the result. That read is
 * asynchronous, so the source may be stopped or destroyed before it ends, and the code checks for
 * both.
 */
#include "KivoPTPKit/WiFi/WiFiLinkServices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QPointer>
#include <QCoro/QCoroDBusPendingCall>

namespace KivoPTPKit {

WiFiLinkServices::~WiFiLinkServices() = default;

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
    // The source has a joiner of its own on the given bus rather than the shared one, so a source
    // built over a private bus reads everything from that bus.
    explicit NetworkManagerPathSource(const QDBusConnection& bus) : m_bus(bus), m_joiner(bus) {}

    void start() override
    {
        if (m_started) return;
        m_started = true;
        // Subscribing comes before the first read, so a change that happens during that read still
        // triggers another one.
        subscribe(true);
        evaluate();
    }
    void stop() override
    {
        if (!m_started) return;
        m_started = false;
        subscribe(false);
    }
    QCoro::Task<std::optional<QString>> readSSID() override { return m_joiner.currentSSID(); }

public slots:
    void evaluate() { readAndEmit(QPointer<NetworkManagerPathSource>(this)); }

private:
    // The same two subscriptions on and off: a stop leaves none behind, a restart makes no second.
    void subscribe(bool on)
    {
        const QString service = QStringLiteral("org.freedesktop.NetworkManager");
        const QString stateChanged = QStringLiteral("StateChanged");
        // The empty path in the second entry matches the signal from any object, so devices that
        // appear later are covered without subscribing again.
        const struct {
            QString path, interface;
        } signalsOf[] = {{QStringLiteral("/org/freedesktop/NetworkManager"), service},
                         {QString(), QStringLiteral("org.freedesktop.NetworkManager.Device")}};
        for (const auto& s : signalsOf) {
            // The slot takes no arguments, so one slot serves both signals although they carry
            // different ones. The name is matched as text at run time: renaming evaluate() without
            // changing this string would still compile.
            if (on) m_bus.connect(service, s.path, s.interface, stateChanged, this, SLOT(evaluate()));
            else m_bus.disconnect(service, s.path, s.interface, stateChanged, this, SLOT(evaluate()));
        }
    }

    static QCoro::Task<> readAndEmit(QPointer<NetworkManagerPathSource> self)
    {
        // The path stays empty when there is no Wi-Fi device or the device list could not be read;
        // pathChanged(false) then follows.
        const QString device = co_await self->m_joiner.wifiDevice();
        if (!self) co_return;
        bool onWiFi = false;
        if (!device.isEmpty()) {
            QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.NetworkManager"), device,
                                                              QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << QStringLiteral("org.freedesktop.NetworkManager.Device") << QStringLiteral("State");
            QDBusPendingCall call = self->m_bus.asyncCall(get, 5000);
            co_await call;
            // An error reply or a timeout leaves onWiFi false, the same as a device that is not
            // activated.
            const QDBusMessage reply = call.reply();
            constexpr uint activated = 100;
            onWiFi = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                     reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt() == activated;
        }
        // Both conditions are checked again because the source may have been destroyed or stopped
        // during the second wait.
        if (self && self->m_started) emit self->pathChanged(onWiFi);
    }

    QDBusConnection m_bus;
    WiFiNetworkJoiner m_joiner;
    bool m_started = false;
};

} // namespace

std::shared_ptr<WiFiLinkServices> WiFiLinkServices::system()
{
    static const auto services = std::make_shared<SystemWiFiLink>();
    return services;
}

std::shared_ptr<WiFiPathSource> WiFiPathSource::networkManager() { return networkManager(QDBusConnection::systemBus()); }
std::shared_ptr<WiFiPathSource> WiFiPathSource::networkManager(const QDBusConnection& bus)
{
    return std::make_shared<NetworkManagerPathSource>(bus);
}

} // namespace KivoPTPKit

#include "WiFiLinkServices.moc"
