#pragma once
// What the Canon engine's Wi-Fi monitor asks of the computer's network: the current Wi-Fi
// network, the Wi-Fi device's address and gateway, joining and leaving a camera's network,
// and the SSDP search. The engine takes them through its Environment so that tests run the
// monitor against a fake network; system() is the real one (NetworkManager on the system bus).

#include "KivoPTPKit/WiFi/CanonWiFiDiscovery.h"
#include "KivoPTPKit/WiFi/WiFiNetwork.h"

#include <QObject>

class QDBusConnection;
#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

namespace KivoPTPKit {

class WiFiLinkServices {
public:
    virtual ~WiFiLinkServices();

    // GUI thread, each of them.
    virtual QCoro::Task<std::optional<QString>> currentSSID() = 0;
    virtual std::optional<QString> defaultGateway() = 0;
    virtual std::optional<QString> ipv4Address() = 0;
    virtual std::optional<QString> subnetFirstHost() = 0;
    // Throws WiFiJoinError.
    virtual QCoro::Task<> join(WiFiAccessPoint accessPoint) = 0;
    virtual void leave() = 0;
    virtual bool leaveIfOn(QString ssid) = 0;
    virtual QCoro::Task<CanonWiFiDiscovery::Outcome> search(double timeout) = 0;
    // Names of camera networks in range (WiFiNetworkJoiner::scanCameraNetworks); none by default.
    virtual QCoro::Task<QStringList> scanCameraNetworks();

    // The computer's own: WiFiNetworkJoiner::shared(), LocalNetwork, and the SSDP search at
    // CanonWiFiDiscovery::defaultDestination().
    static std::shared_ptr<WiFiLinkServices> system();
};

// Where the Wi-Fi path watcher learns that the network path changed, and reads the SSID.
class WiFiPathSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~WiFiPathSource() override;
    // Starts watching; pathChanged follows once at the first evaluation and after each change.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual QCoro::Task<std::optional<QString>> readSSID() = 0;

    // NetworkManager on the system bus: the path is on Wi-Fi while the Wi-Fi device is activated.
    static std::shared_ptr<WiFiPathSource> networkManager();
    // The same over another bus (a test's private one).
    static std::shared_ptr<WiFiPathSource> networkManager(const QDBusConnection& bus);

signals:
    // `onWiFi`: the path uses the Wi-Fi device and it is up.
    void pathChanged(bool onWiFi);
};

} // namespace KivoPTPKit
