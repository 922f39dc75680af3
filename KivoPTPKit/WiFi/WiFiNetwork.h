#pragma once
// A camera's own Wi-Fi network and how this computer gets on and off it (NetworkManager over
// D-Bus), and where this computer stands on its IPv4 network (the Wi-Fi device's address and
// gateway).

#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QDBusConnection;
class QJsonObject;
class QJsonValue;

namespace Platform { class Clock; }

namespace KivoPTPKit {

// One camera network. The pass phrase is a credential: it goes only to the join call, is
// never logged and is kept in the keyring wherever it is stored (WiFiPairedCamera).
struct WiFiAccessPoint {
    WiFiAccessPoint() = default;
    // Trims white space and line breaks around the SSID; the pass phrase is kept as typed.
    WiFiAccessPoint(QString ssid, QString passphrase);
    QString ssid;
    QString passphrase;   // empty: an open network

    // {"ssid", "passphrase"}, both required on reading and taken as stored.
    QJsonObject toJson() const;
    static std::optional<WiFiAccessPoint> fromJson(const QJsonValue& value);
    friend bool operator==(const WiFiAccessPoint&, const WiFiAccessPoint&) = default;
};

// Every failed join. what() is the text the screens show.
class WiFiJoinError : public std::exception {
public:
    enum class Kind { unavailable, failed, notJoined };
    static WiFiJoinError unavailable(QString message) { return {Kind::unavailable, std::move(message)}; }
    static WiFiJoinError failed(QString message) { return {Kind::failed, std::move(message)}; }
    // "Could not join <name>. Check the camera's Wi-Fi is on and the password matches its screen."
    static WiFiJoinError notJoined(QString name);
    Kind kind() const { return m_kind; }
    QString errorDescription() const { return QString::fromUtf8(m_what); }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    WiFiJoinError(Kind kind, QString text) : m_kind(kind), m_what(text.toUtf8()) {}
    Kind m_kind;
    QByteArray m_what;
};

// Where this computer stands on its IPv4 network. Everything is about the Wi-Fi interface (the
// camera is reached over Wi-Fi; a wired default route may lead elsewhere). Any thread; no state.
namespace LocalNetwork {
// The first wireless network interface (one with /sys/class/net/<name>/wireless), or none.
std::optional<QString> wifiInterface();
// The Wi-Fi interface's IPv4 address, not a self-assigned 169.254 one; none without it.
std::optional<QString> ipv4Address();
// The gateway of the Wi-Fi interface's default route (/proc/net/route); none without it.
std::optional<QString> defaultGateway();
// The own address with its last part replaced by 1, whatever the network mask.
std::optional<QString> subnetFirstHost();
// Polls defaultGateway() every 0.5 s until it answers or `seconds` have passed (GUI thread).
QCoro::Task<std::optional<QString>> waitForGateway(double seconds, Platform::Clock* clock = nullptr);
// The same poll over another source of the gateway (a test's network, say).
QCoro::Task<std::optional<QString>> waitForGateway(std::function<std::optional<QString>()> gateway, double seconds,
                                                   Platform::Clock* clock = nullptr);

// The pieces, for tests: the gateway of `interface`'s default route in a /proc/net/route
// text, and a.b.c.1 for a.b.c.d.
std::optional<QString> gatewayFromRouteTable(const QByteArray& table, const QString& interface);
std::optional<QString> firstHostOf(const std::optional<QString>& address);
} // namespace LocalNetwork

// Gets this computer on and off a camera's network through NetworkManager, over the bus it is
// given (the system bus in production; a private bus in tests). GUI thread; the waits are
// coroutine sleeps, never a blocked thread.
class WiFiNetworkJoiner {
public:
    // Location access is a macOS notion: here names are always readable.
    enum class LocationAccess { notDetermined, allowed, denied };

    explicit WiFiNetworkJoiner(const QDBusConnection& bus, Platform::Clock* clock = nullptr);
    ~WiFiNetworkJoiner();

    // Over the system bus.
    static WiFiNetworkJoiner& shared();

    // The SSID of the Wi-Fi device's current access point; none without a Wi-Fi device or network.
    QCoro::Task<std::optional<QString>> currentSSID() const;
    // Returns once this computer is on `accessPoint`'s network with an IPv4 address (or was
    // already on it). The connection is volatile: NetworkManager forgets it, and with it the
    // pass phrase, when it goes down. Throws WiFiJoinError.
    QCoro::Task<> join(WiFiAccessPoint accessPoint) const;
    // Disconnects the Wi-Fi device, whatever network it is on.
    void leave() const;
    QCoro::Task<bool> isOn(WiFiAccessPoint accessPoint) const;
    // Disconnects only when the device is on exactly `ssid`; true when it did.
    bool leaveIfOn(const QString& ssid) const;
    // Sorted, distinct names of nearby networks that look like camera networks. Asks for a scan
    // and waits for it to finish (the device's LastScan changes; polled every scanWaitRoundMs, at
    // most scanWaitRounds times) before it reads the access points.
    QCoro::Task<QStringList> scanCameraNetworks() const;

    static bool looksLikeCamera(const QString& ssid);
    static LocationAccess locationAccess() { return LocationAccess::allowed; }
    static void requestLocationAccess() {}

    // The object path of the first device of DeviceType Wi-Fi (2); empty without one. The
    // coroutine form never waits on the bus; the plain form does (a short blocking call).
    QCoro::Task<QString> wifiDevice() const;
    QString wifiDevicePath() const;

    // Address polls after the activation: 30 rounds of 0.5 s.
    static constexpr int addressRounds = 30;
    static constexpr int addressRoundMs = 500;
    // The wait for a requested scan: at most 5 s.
    static constexpr int scanWaitRounds = 20;
    static constexpr int scanWaitRoundMs = 250;

private:
    std::optional<QString> ssidOfDevice(const QString& devicePath) const;
    QCoro::Task<std::optional<QString>> ssidOf(QString devicePath) const;
    // The device's IPv4 address from its Ip4Config; none without one.
    QCoro::Task<std::optional<QString>> addressOf(QString devicePath) const;

    std::unique_ptr<QDBusConnection> m_bus;
    Platform::Clock* m_clock;
};

} // namespace KivoPTPKit
