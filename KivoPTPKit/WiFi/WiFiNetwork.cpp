/*
 * Finds, joins, leaves and scans Wi-Fi networks through NetworkManager on D-Bus, and reads the
 * Wi-Fi interface's address and gateway from the kernel. The bus work starts from the Wi-Fi
 * device's object path and follows its properties to an access point or an IPv4 configuration.
 * Failed reads turn into empty values on the way, so callers see "nothing there" instead of an
 * error; join is the one operation here that throws. The queries, join and scan are coroutines,
 * while leave and leaveIfOn block on the bus.
 */
#include "KivoPTPKit/WiFi/WiFiNetwork.h"

#include "KivoLog/Log.h"
#include "Platform/Clock.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QJsonObject>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QCoro/QCoroDBusPendingCall>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace KivoPTPKit {

namespace {
const QString kPtp = QStringLiteral("ptp");
const QString nmService = QStringLiteral("org.freedesktop.NetworkManager");
const QString nmPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString nmManager = QStringLiteral("org.freedesktop.NetworkManager");
const QString nmDevice = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString nmWireless = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString nmAccessPoint = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString nmIp4Config = QStringLiteral("org.freedesktop.NetworkManager.IP4Config");
const QString dbusProperties = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr uint deviceTypeWiFi = 2;
// Limits one bus call, not a whole operation: join and scan make several calls in a row, each with
// its own limit.
constexpr int callTimeoutMs = 5000;

using NMConnectionSettings = QMap<QString, QVariantMap>;

QString trimmedSSID(QString text) { return text.trimmed(); }

QDBusMessage propertyCall(const QString& path, const QString& interface, const QString& name)
{
    QDBusMessage message = QDBusMessage::createMethodCall(nmService, path, dbusProperties, QStringLiteral("Get"));
    message << interface << name;
    return message;
}

// An error reply, a timeout and an empty reply all become an invalid QVariant. Callers convert
// that without a check and get 0, an empty path or empty bytes, which they treat as absent.
QVariant unwrap(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

// D-Bus has no null object path, so "/" stands for "none" and is turned into an empty string here.
// A value of another type gives an empty string too.
QString pathOf(const QVariant& value)
{
    const QString path = value.value<QDBusObjectPath>().path();
    return path == QLatin1String("/") ? QString() : path;
}

// The list may arrive already converted or still as a raw QDBusArgument, depending on how Qt
// demarshalled it, so both forms are accepted.
QList<QDBusObjectPath> pathList(const QVariant& value)
{
    if (value.canConvert<QDBusArgument>()) return qdbus_cast<QList<QDBusObjectPath>>(value.value<QDBusArgument>());
    return value.value<QList<QDBusObjectPath>>();
}

// The parameters are taken by value so that they live in the coroutine's own frame while it is
// suspended; references to a caller's temporaries could dangle.
QCoro::Task<QVariant> nmProperty(QDBusConnection bus, QString path, QString interface, QString name)
{
    QDBusPendingCall call = bus.asyncCall(propertyCall(path, interface, name), callTimeoutMs);
    co_await call;
    co_return unwrap(call.reply());
}

QCoro::Task<QDBusMessage> nmCall(QDBusConnection bus, QDBusMessage message)
{
    QDBusPendingCall call = bus.asyncCall(message, callTimeoutMs);
    co_await call;
    co_return call.reply();
}

// The gateway column of /proc/net/route is a little-endian hexadecimal IPv4 address.
std::optional<QString> hexRouteAddress(const QByteArray& hex)
{
    bool ok = false;
    // On a little-endian machine "0101A8C0" parses to 0x0101A8C0, which lies in memory as C0 A8 01
    // 01 and so reads 192.168.1.1. Swapping the bytes here would reverse the address.
    const quint32 raw = hex.toUInt(&ok, 16);
    if (!ok || hex.size() != 8) return std::nullopt;
    in_addr address{};
    address.s_addr = raw;   // already in network order as the kernel prints it
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &address, text, sizeof text)) return std::nullopt;
    return QString::fromLatin1(text);
}
} // namespace

// --- access point ----------------------------------------------------------------------------

WiFiAccessPoint::WiFiAccessPoint(QString ssid_, QString passphrase_)
    : ssid(trimmedSSID(std::move(ssid_))), passphrase(std::move(passphrase_))
{
}

QJsonObject WiFiAccessPoint::toJson() const
{
    return QJsonObject{{QStringLiteral("ssid"), ssid}, {QStringLiteral("passphrase"), passphrase}};
}

// Both keys must be present and hold strings, otherwise nothing is returned. Empty strings are
// accepted; join refuses an empty name later.
std::optional<WiFiAccessPoint> WiFiAccessPoint::fromJson(const QJsonValue& value)
{
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue ssid = object.value(QStringLiteral("ssid"));
    const QJsonValue passphrase = object.value(QStringLiteral("passphrase"));
    if (!ssid.isString() || !passphrase.isString()) return std::nullopt;
    WiFiAccessPoint point;
    point.ssid = ssid.toString();   // as stored, not trimmed
    point.passphrase = passphrase.toString();
    return point;
}

WiFiJoinError WiFiJoinError::notJoined(QString name)
{
    return {Kind::notJoined,
            QStringLiteral("Could not join %1. Check the camera's Wi-Fi is on and the password matches its screen.").arg(name)};
}

// --- local network ---------------------------------------------------------------------------

namespace LocalNetwork {

std::optional<QString> wifiInterface()
{
    const QDir net(QStringLiteral("/sys/class/net"));
    QStringList names = net.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    // Sorting makes the choice repeatable when there are several Wi-Fi interfaces: wlan0 is taken
    // before wlan1.
    names.sort();
    for (const QString& name : names)
        if (QFileInfo::exists(net.filePath(name + QStringLiteral("/wireless"))) ||
            QFileInfo::exists(net.filePath(name + QStringLiteral("/phy80211"))))
            return name;
    return std::nullopt;
}

std::optional<QString> ipv4Address()
{
    const auto interface = wifiInterface();
    if (!interface) return std::nullopt;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0 || !list) return std::nullopt;
    std::optional<QString> found;
    // The loop ends through `found` instead of returning, so the list is released on every way out
    // of it.
    for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        // getifaddrs may list an interface without an address, so the pointer is tested before its
        // family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
        if (QString::fromLocal8Bit(entry->ifa_name) != *interface) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (!::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) continue;
        const QString value = QString::fromLatin1(text);
        // A 169.254 address is one the computer gave itself when no DHCP server answered, so it
        // does not count as an address on the network.
        if (!value.startsWith(QLatin1String("169.254."))) found = value;
    }
    ::freeifaddrs(list);
    return found;
}

// Returns the gateway of the first default route on `interface`, in table order. It takes the
// table as text, so it can be run without the real /proc file.
std::optional<QString> gatewayFromRouteTable(const QByteArray& table, const QString& interface)
{
    constexpr uint routeUp = 0x1, routeGateway = 0x2, routeHost = 0x4;
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {   // line 0 is the column header
        // simplified() reduces tabs and padding to single spaces, which makes the columns
        // interface, destination, gateway and flags. The empty piece after the last newline has
        // one column and is skipped by the size check.
        const QList<QByteArray> columns = lines[i].simplified().split(' ');
        if (columns.size() < 4 || QString::fromLatin1(columns[0]) != interface) continue;
        bool ok = false;
        const uint flags = columns[3].toUInt(&ok, 16);
        // A default route has destination 0 and must be up and lead through a gateway, but not be
        // a host route. Flags 0003 pass; 0001 (no gateway) and 0007 (a host route) do not.
        if (!ok || columns[1] != "00000000" || (flags & (routeUp | routeGateway | routeHost)) != (routeUp | routeGateway)) continue;
        if (auto gateway = hexRouteAddress(columns[2])) return gateway;
    }
    return std::nullopt;
}

std::optional<QString> defaultGateway()
{
    const auto interface = wifiInterface();
    if (!interface) return std::nullopt;
    QFile file(QStringLiteral("/proc/net/route"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return gatewayFromRouteTable(file.readAll(), *interface);
}

std::optional<QString> firstHostOf(const std::optional<QString>& address)
{
    if (!address) return std::nullopt;
    QStringList parts = address->split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.size() != 4) return std::nullopt;
    parts[3] = QStringLiteral("1");
    return parts.join(QLatin1Char('.'));
}

std::optional<QString> subnetFirstHost() { return firstHostOf(ipv4Address()); }

QCoro::Task<std::optional<QString>> waitForGateway(double seconds, Platform::Clock* clock)
{
    return waitForGateway([] { return defaultGateway(); }, seconds, clock);
}

// Reads at once and then every 500 ms until a gateway appears or the time is up. A null clock
// means the system clock; a clock that is passed in must outlive the wait.
QCoro::Task<std::optional<QString>> waitForGateway(std::function<std::optional<QString>()> read, double seconds,
                                                   Platform::Clock* clock)
{
    Platform::Clock& c = clock ? *clock : Platform::Clock::system();
    const qint64 deadline = c.monotonicMs() + qint64(seconds * 1000);
    for (;;) {
        // The time is taken before the read, so one more read always follows the deadline. With 1
        // second the reads fall at about 0, 500 and 1000 ms, and with 0 seconds there is exactly
        // one.
        const bool before = c.monotonicMs() < deadline;
        if (auto gateway = read()) co_return gateway;
        if (!before) co_return std::nullopt;
        co_await Platform::sleepFor(c, std::chrono::milliseconds(500));
    }
}

} // namespace LocalNetwork

// --- joiner ----------------------------------------------------------------------------------

WiFiNetworkJoiner::WiFiNetworkJoiner(const QDBusConnection& bus, Platform::Clock* clock)
    : m_bus(std::make_unique<QDBusConnection>(bus)), m_clock(clock ? clock : &Platform::Clock::system())
{
    // QtDBus can only marshal the nested settings map once its type is registered; without this,
    // the activation call in join could not be sent.
    qDBusRegisterMetaType<NMConnectionSettings>();
}

WiFiNetworkJoiner::~WiFiNetworkJoiner() = default;

WiFiNetworkJoiner& WiFiNetworkJoiner::shared()
{
    // Created on first use and never deleted, so references to it and coroutines suspended in it
    // stay valid until the process ends.
    static WiFiNetworkJoiner* joiner = new WiFiNetworkJoiner(QDBusConnection::systemBus());
    return *joiner;
}

// A guess from the name alone, ignoring case. "eos" and "nikon" must start the name while the
// other marks may stand anywhere, so "EOSR6_123" matches and "MyEOS" does not.
bool WiFiNetworkJoiner::looksLikeCamera(const QString& ssid)
{
    const QString name = ssid.toLower();
    return name.startsWith(QLatin1String("eos")) || name.contains(QLatin1String("canon")) ||
           name.startsWith(QLatin1String("nikon")) || name.contains(QLatin1String("_d5")) || name.contains(QLatin1String("_z"));
}

// The blocking counterpart of wifiDevice(), for leave and leaveIfOn, which are not coroutines. The
// caller's thread waits for the device list and then for one type read per device until a Wi-Fi
// device is found.
QString WiFiNetworkJoiner::wifiDevicePath() const
{
    // The Wi-Fi device is the one NetworkManager types as Wi-Fi, whatever its interface name.
    const QDBusMessage reply =
        m_bus->call(QDBusMessage::createMethodCall(nmService, nmPath, nmManager, QStringLiteral("GetDevices")), QDBus::Block,
                   callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    for (const QDBusObjectPath& device : pathList(reply.arguments().constFirst())) {
        const QVariant type = unwrap(m_bus->call(propertyCall(device.path(), nmDevice, QStringLiteral("DeviceType")),
                                                QDBus::Block, callTimeoutMs));
        if (type.toUInt() == deviceTypeWiFi) return device.path();
    }
    return {};
}

// The blocking counterpart of ssidOf. A device without an active access point, a failed read and
// an empty name all give nothing.
std::optional<QString> WiFiNetworkJoiner::ssidOfDevice(const QString& devicePath) const
{
    if (devicePath.isEmpty()) return std::nullopt;
    const QString accessPoint = pathOf(
        unwrap(m_bus->call(propertyCall(devicePath, nmWireless, QStringLiteral("ActiveAccessPoint")), QDBus::Block, callTimeoutMs)));
    if (accessPoint.isEmpty()) return std::nullopt;
    const QByteArray ssid =
        unwrap(m_bus->call(propertyCall(accessPoint, nmAccessPoint, QStringLiteral("Ssid")), QDBus::Block, callTimeoutMs)).toByteArray();
    if (ssid.isEmpty()) return std::nullopt;
    return QString::fromUtf8(ssid);
}

QCoro::Task<QString> WiFiNetworkJoiner::wifiDevice() const
{
    // The copied connection is a handle to the same bus. With it in the coroutine's frame, the
    // rest of the function does not touch this object after a suspension, so the joiner may go
    // away in the meantime.
    QDBusConnection bus = *m_bus;
    const QDBusMessage devices =
        co_await nmCall(bus, QDBusMessage::createMethodCall(nmService, nmPath, nmManager, QStringLiteral("GetDevices")));
    if (devices.type() != QDBusMessage::ReplyMessage || devices.arguments().isEmpty()) co_return QString();
    for (const QDBusObjectPath& device : pathList(devices.arguments().constFirst())) {
        const QVariant type = co_await nmProperty(bus, device.path(), nmDevice, QStringLiteral("DeviceType"));
        // The first Wi-Fi device in NetworkManager's order wins. A failed type read converts to 0
        // and does not match.
        if (type.toUInt() == deviceTypeWiFi) co_return device.path();
    }
    co_return QString();
}

QCoro::Task<std::optional<QString>> WiFiNetworkJoiner::ssidOf(QString devicePath) const
{
    if (devicePath.isEmpty()) co_return std::nullopt;
    QDBusConnection bus = *m_bus;
    const QString accessPoint = pathOf(co_await nmProperty(bus, devicePath, nmWireless, QStringLiteral("ActiveAccessPoint")));
    if (accessPoint.isEmpty()) co_return std::nullopt;
    // D-Bus carries the name as raw bytes; it is decoded as UTF-8 to be compared with names held
    // as text.
    const QByteArray ssid = (co_await nmProperty(bus, accessPoint, nmAccessPoint, QStringLiteral("Ssid"))).toByteArray();
    if (ssid.isEmpty()) co_return std::nullopt;
    co_return QString::fromUtf8(ssid);
}

// The device's IPv4 address as NetworkManager reports it. Nothing is returned while the device has
// no configuration or only a link-local address, and join relies on that to keep waiting.
QCoro::Task<std::optional<QString>> WiFiNetworkJoiner::addressOf(QString devicePath) const
{
    QDBusConnection bus = *m_bus;
    const QString config = pathOf(co_await nmProperty(bus, devicePath, nmDevice, QStringLiteral("Ip4Config")));
    if (config.isEmpty()) co_return std::nullopt;
    const QVariant data = co_await nmProperty(bus, config, nmIp4Config, QStringLiteral("AddressData"));
    // AddressData is a list of maps that arrives undecoded. A failed read is not a QDBusArgument,
    // so it ends here before the extraction below.
    if (!data.canConvert<QDBusArgument>()) co_return std::nullopt;
    const QDBusArgument argument = data.value<QDBusArgument>();
    QList<QVariantMap> addresses;
    argument >> addresses;
    for (const QVariantMap& entry : addresses) {
        const QString address = entry.value(QStringLiteral("address")).toString();
        if (!address.isEmpty() && !address.startsWith(QLatin1String("169.254."))) co_return address;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> WiFiNetworkJoiner::currentSSID() const
{
    // A few small property reads, all asynchronous: the GUI thread never waits on the bus.
    const QString device = co_await wifiDevice();
    const std::optional<QString> ssid = co_await ssidOf(device);
    co_return ssid;
}

// Returns once the computer is on the network and has an address, or at once if it is already on
// it. Otherwise it throws a WiFiJoinError, which reaches the caller where the task is awaited. The
// steps are: find the access point, activate a temporary profile, then poll for name and address.
QCoro::Task<> WiFiNetworkJoiner::join(WiFiAccessPoint accessPoint) const
{
    const QString ssid = accessPoint.ssid;
    if (ssid.isEmpty()) throw WiFiJoinError::failed(QStringLiteral("No camera network name."));
    const QString device = co_await wifiDevice();
    const std::optional<QString> current = co_await ssidOf(device);
    // With no device or no network, `current` is empty and never equals a name, so the missing
    // device is reported further down. When the name matches, a missing address is only logged and
    // the passphrase is not compared.
    if (current == ssid) {
        const std::optional<QString> address = co_await addressOf(device);
        KivoLog::Log::shared().info(kPtp, QStringLiteral("join: already on %1 (address %2, gateway %3) — nothing to do")
                                              .arg(ssid, address.value_or(QStringLiteral("none")),
                                                   LocalNetwork::defaultGateway().value_or(QStringLiteral("none"))));
        co_return;
    }
    if (device.isEmpty()) throw WiFiJoinError::unavailable(QStringLiteral("This computer has no Wi-Fi interface."));

    // The access point by its name, when NetworkManager has seen it; otherwise it looks itself.
    QDBusConnection bus = *m_bus;
    QString specific = QStringLiteral("/");
    const QDBusMessage all = co_await nmCall(
        bus, QDBusMessage::createMethodCall(nmService, device, nmWireless, QStringLiteral("GetAllAccessPoints")));
    if (all.type() == QDBusMessage::ReplyMessage && !all.arguments().isEmpty()) {
        for (const QDBusObjectPath& point : pathList(all.arguments().constFirst())) {
            // The comparison is on bytes, so names that are not valid UTF-8 cannot match by
            // accident of decoding. The first match is taken, whatever its signal strength.
            if ((co_await nmProperty(bus, point.path(), nmAccessPoint, QStringLiteral("Ssid"))).toByteArray() == ssid.toUtf8()) {
                specific = point.path();
                break;
            }
        }
    }

    NMConnectionSettings settings;
    // Without autoconnect, NetworkManager does not rejoin the camera's network on its own.
    settings[QStringLiteral("connection")] = {{QStringLiteral("id"), ssid},
                                              {QStringLiteral("type"), QStringLiteral("802-11-wireless")},
                                              {QStringLiteral("autoconnect"), false}};
    // The name has to go out as a byte array; a QString would be sent as a D-Bus string, which is
    // the wrong type for this setting.
    settings[QStringLiteral("802-11-wireless")] = {{QStringLiteral("ssid"), ssid.toUtf8()},
                                                   {QStringLiteral("mode"), QStringLiteral("infrastructure")}};
    // With an empty passphrase the security group is left out altogether, which describes an open
    // network.
    if (!accessPoint.passphrase.isEmpty())
        settings[QStringLiteral("802-11-wireless-security")] = {{QStringLiteral("key-mgmt"), QStringLiteral("wpa-psk")},
                                                                {QStringLiteral("psk"), accessPoint.passphrase}};
    settings[QStringLiteral("ipv4")] = {{QStringLiteral("method"), QStringLiteral("auto")}};
    // The arguments are wrapped explicitly because D-Bus checks their types: a settings map, two
    // object paths and an options map. A path passed as a plain QString would be sent as a string
    // and not fit the method's signature.
    QDBusMessage activate =
        QDBusMessage::createMethodCall(nmService, nmPath, nmManager, QStringLiteral("AddAndActivateConnection2"));
    // "volatile": NetworkManager keeps no profile (and no pass phrase) once the connection ends.
    activate << QVariant::fromValue(settings) << QVariant::fromValue(QDBusObjectPath(device))
             << QVariant::fromValue(QDBusObjectPath(specific))
             << QVariantMap{{QStringLiteral("persist"), QStringLiteral("volatile")}};
    // A normal reply means that the activation has begun, not that the network is joined, hence
    // the polling below.
    const QDBusMessage answer = co_await nmCall(bus, activate);
    if (answer.type() != QDBusMessage::ReplyMessage)
        throw WiFiJoinError::failed(QStringLiteral("Could not join %1: %2").arg(ssid, answer.errorMessage()));

    // Success needs both the right name and an address. The name is checked first because the
    // device may still be on its former network, whose address must not count. The total wait is
    // addressRounds pauses of addressRoundMs, plus the time the reads take.
    for (int round = 0; round < addressRounds; ++round) {
        const std::optional<QString> now = co_await ssidOf(device);
        if (now == ssid) {
            const std::optional<QString> address = co_await addressOf(device);
            if (address) co_return;
        }
        co_await Platform::sleepFor(*m_clock, std::chrono::milliseconds(addressRoundMs));
    }
    // This last read only selects the message: still on the network means the address is what was
    // missing, anything else means the join itself did not happen.
    const std::optional<QString> landed = co_await ssidOf(device);
    if (landed == ssid)
        throw WiFiJoinError::failed(
            QStringLiteral("Joined %1 but got no address from the camera (DHCP). Turn the camera's Wi-Fi off and on, then try again.")
                .arg(ssid));
    throw WiFiJoinError::notJoined(ssid);
}

// Disconnects the Wi-Fi device from whatever network it is on; leaveIfOn is the variant that
// checks the name first. The call blocks and its reply is ignored, so a failure goes unnoticed by
// the caller.
void WiFiNetworkJoiner::leave() const
{
    const QString device = wifiDevicePath();
    if (device.isEmpty()) return;
    m_bus->call(QDBusMessage::createMethodCall(nmService, device, nmDevice, QStringLiteral("Disconnect")), QDBus::Block,
               callTimeoutMs);
}

QCoro::Task<bool> WiFiNetworkJoiner::isOn(WiFiAccessPoint accessPoint) const
{
    const auto current = co_await currentSSID();
    // When the computer is on no network, `current` is empty and compares unequal to any name,
    // including an empty one.
    co_return current == accessPoint.ssid;
}

bool WiFiNetworkJoiner::leaveIfOn(const QString& ssid) const
{
    const QString device = wifiDevicePath();
    // An absent name also differs from `ssid`, so a device without a network returns false and is
    // left alone.
    if (device.isEmpty() || ssidOfDevice(device) != ssid) return false;
    leave();
    // True says that the disconnect was asked for, not that it succeeded.
    return true;
}

// Asks for a fresh scan, waits a limited time for it to finish, and returns the names that look
// like cameras, sorted. Without a Wi-Fi device, or when the list cannot be read, the result is
// empty and nothing is thrown.
QCoro::Task<QStringList> WiFiNetworkJoiner::scanCameraNetworks() const
{
    const QString device = co_await wifiDevice();
    if (device.isEmpty()) co_return QStringList();
    QDBusConnection bus = *m_bus;
    // NetworkManager answers RequestScan at once and scans afterwards; until the device's LastScan
    // moves, GetAllAccessPoints still lists what the previous scan saw (without a camera network
    // switched on moments ago).
    const QVariant before = co_await nmProperty(bus, device, nmWireless, QStringLiteral("LastScan"));
    QDBusMessage scan = QDBusMessage::createMethodCall(nmService, device, nmWireless, QStringLiteral("RequestScan"));
    // The method takes a map of options, so an empty one has to be sent even though none are used.
    scan << QVariantMap();
    const QDBusMessage requested = co_await nmCall(bus, scan);
    // Refused when a scan ran just now: the list is recent anyway.
    if (requested.type() == QDBusMessage::ReplyMessage) {
        // If the rounds run out before the scan finishes, the list is read all the same and may
        // still be the older one.
        for (int round = 0; round < scanWaitRounds; ++round) {
            co_await Platform::sleepFor(*m_clock, std::chrono::milliseconds(scanWaitRoundMs));
            const QVariant now = co_await nmProperty(bus, device, nmWireless, QStringLiteral("LastScan"));
            // If LastScan was 1000 before and then reads 1000, 1000, 7400, the loop ends in the
            // third round. An unreadable value ends it as well, since further rounds would have
            // nothing to compare.
            if (!now.isValid() || now != before) break;
        }
    }
    const QDBusMessage all = co_await nmCall(
        bus, QDBusMessage::createMethodCall(nmService, device, nmWireless, QStringLiteral("GetAllAccessPoints")));
    QStringList names;
    if (all.type() == QDBusMessage::ReplyMessage && !all.arguments().isEmpty()) {
        for (const QDBusObjectPath& point : pathList(all.arguments().constFirst())) {
            const QString name =
                QString::fromUtf8((co_await nmProperty(bus, point.path(), nmAccessPoint, QStringLiteral("Ssid"))).toByteArray());
            // Several access points can carry the same network name, so each name is added once. A
            // name that could not be read is empty and is dropped.
            if (!name.isEmpty() && looksLikeCamera(name) && !names.contains(name)) names << name;
        }
    }
    names.sort();
    co_return names;
}

} // namespace KivoPTPKit
