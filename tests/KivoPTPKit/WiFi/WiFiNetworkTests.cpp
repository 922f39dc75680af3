// Joining a camera's network through a fake NetworkManager (python3-dbusmock on a private bus),
// the routing-table reading of the Wi-Fi gateway, and the Wi-Fi path watcher on a scripted source.

#include "KivoPTPKit/WiFi/WiFiLinkServices.h"
#include "KivoPTPKit/WiFi/WiFiNetwork.h"
#include "KivoPTPKit/WiFi/WiFiNetworkWatcher.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KivoPTPKit;

namespace {

// NetworkManager as far as the joiner uses it: a wired device listed first, a Wi-Fi device on
// "HomeNet", four access points, and AddAndActivateConnection2 that records what it was given
// and acts by the mode the test sets ("ok", "denied", "noaddress").
const char* const networkManagerTemplate = R"PY(
import dbus
import dbusmock

BUS_NAME = 'org.freedesktop.NetworkManager'
MAIN_OBJ = '/org/freedesktop/NetworkManager'
MAIN_IFACE = 'org.freedesktop.NetworkManager'
SYSTEM_BUS = False
DEV = 'org.freedesktop.NetworkManager.Device'
WDEV = 'org.freedesktop.NetworkManager.Device.Wireless'
AP = 'org.freedesktop.NetworkManager.AccessPoint'
IP4 = 'org.freedesktop.NetworkManager.IP4Config'
ROOT = '/org/freedesktop/NetworkManager/'
NAMES = ['HomeNet', 'EOSR6-1234', 'EOSR6-1234', 'Canon_Z_cam', 'Printer', 'nikon_z8']

def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {'MockJoinMode': 'ok', 'MockJoins': dbus.UInt32(0), 'MockLastSsid': '',
                                    'MockLastPsk': '', 'MockHadSecurity': False, 'MockLastPersist': ''})
    mock.AddMethods(MAIN_IFACE, [('GetDevices', '', 'ao',
                                  'ret = [dbus.ObjectPath("' + ROOT + 'Devices/0"), dbus.ObjectPath("' + ROOT + 'Devices/1")]')])
    mock.AddObject(ROOT + 'Devices/0', DEV, {'DeviceType': dbus.UInt32(1), 'Interface': 'enp3s0', 'State': dbus.UInt32(100),
                                             'Ip4Config': dbus.ObjectPath('/')}, [])
    mock.AddObject(ROOT + 'Devices/1', DEV, {'DeviceType': dbus.UInt32(2), 'Interface': 'wlp2s0', 'State': dbus.UInt32(100),
                                             'Ip4Config': dbus.ObjectPath(ROOT + 'IP4Config/1')},
                   [('Disconnect', '', '', 'self.Set("' + WDEV + '", "ActiveAccessPoint", dbus.ObjectPath("/"))')])
    wifi = dbusmock.get_object(ROOT + 'Devices/1')
    wifi.AddProperties(WDEV, {'ActiveAccessPoint': dbus.ObjectPath(ROOT + 'AccessPoint/0'), 'LastScan': dbus.Int64(1000),
                              'MockScans': dbus.UInt32(0), 'MockListed': dbus.UInt32(6)})
    wifi.AddMethods(WDEV, [('GetAllAccessPoints', '', 'ao',
                            'ret = [dbus.ObjectPath("' + ROOT + 'AccessPoint/%d" % i) for i in range(self.Get("' + WDEV + '", "MockListed"))]'),
                           ('RequestScan', 'a{sv}', '',
                            'self.Set("' + WDEV + '", "MockScans", dbus.UInt32(self.Get("' + WDEV + '", "MockScans") + 1))'),
                           # The scan asked for ends: the camera network switched on meanwhile is listed.
                           ('MockFinishScan', '', '',
                            'self.Set("' + WDEV + '", "MockListed", dbus.UInt32(7)); '
                            'self.Set("' + WDEV + '", "LastScan", dbus.Int64(self.Get("' + WDEV + '", "LastScan") + 5000))')])
    for i, name in enumerate(NAMES + ['EOSR8-NEW']):
        mock.AddObject(ROOT + 'AccessPoint/%d' % i, AP, {'Ssid': dbus.ByteArray(name.encode('utf-8'))}, [])
    mock.AddObject(ROOT + 'IP4Config/1', IP4,
                   {'AddressData': dbus.Array([dbus.Dictionary({'address': '192.168.1.20', 'prefix': dbus.UInt32(24)},
                                                               signature='sv')], signature='a{sv}')}, [])

@dbus.service.method(MAIN_IFACE, in_signature='a{sa{sv}}ooa{sv}', out_signature='ooa{sv}')
def AddAndActivateConnection2(self, settings, device, specific, options):
    ssid = bytes(settings['802-11-wireless']['ssid']).decode('utf-8')
    security = settings.get('802-11-wireless-security', {})
    self.Set(MAIN_IFACE, 'MockJoins', dbus.UInt32(self.Get(MAIN_IFACE, 'MockJoins') + 1))
    self.Set(MAIN_IFACE, 'MockLastSsid', ssid)
    self.Set(MAIN_IFACE, 'MockLastPsk', str(security.get('psk', '')))
    self.Set(MAIN_IFACE, 'MockHadSecurity', dbus.Boolean('802-11-wireless-security' in settings))
    self.Set(MAIN_IFACE, 'MockLastPersist', str(options.get('persist', '')))
    mode = self.Get(MAIN_IFACE, 'MockJoinMode')
    if mode == 'denied':
        raise dbus.exceptions.DBusException('Not authorized to control networking.',
                                            name='org.freedesktop.NetworkManager.PermissionDenied')
    wifi = dbusmock.get_object(device)
    wifi.Set(WDEV, 'ActiveAccessPoint', dbus.ObjectPath(specific))
    if mode == 'noaddress':
        wifi.Set(DEV, 'Ip4Config', dbus.ObjectPath('/'))
    return (dbus.ObjectPath(ROOT + 'Settings/9'), dbus.ObjectPath(ROOT + 'ActiveConnection/9'), dbus.Dictionary({}, signature='sv'))
)PY";

// A dbus-daemon of the test's own with the fake NetworkManager on it.
class FakeNetworkManager {
public:
    // Starts the parts in the order they depend on each other: the daemon prints the bus address,
    // the mock needs that address, and the connection is useful once the mock owns its name. A
    // step that fails returns early with m_bus still null, which isUp reports and the tests turn
    // into a skip.
    FakeNetworkManager()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty() || !QFile::exists(QStringLiteral("/usr/bin/python3"))) return;
        // With --nofork the daemon stays the process that m_daemon started, so the destructor can
        // end it. With --print-address it writes the bus address to its output, where it is read
        // as the first line below.
        m_daemon.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!m_daemon.waitForStarted(5000) || !m_daemon.waitForReadyRead(5000)) return;
        const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QFile file(m_dir.filePath(QStringLiteral("nm_template.py")));
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(networkManagerTemplate);
        // The file is closed before Python starts, so the whole template is on disk when the mock
        // loads it.
        file.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The template asks for the session bus, and this variable makes that the private one. The
        // real bus of the machine is left alone.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        m_mock.setProcessEnvironment(env);
        m_mock.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                                                          file.fileName()});
        if (!m_mock.waitForStarted(5000)) return;
        // A connection under its own name, separate from the session bus connection that Qt shares
        // within the process.
        m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("kivo-nm-test")));
        // A started process has not yet loaded the template. The service name on the bus is the
        // sign that the mock can be called.
        const bool up = KivoTest::waitUntil(
            [&] { return m_bus->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.NetworkManager")).value(); }, 10000);
        if (!up) m_bus.reset();
    }
    ~FakeNetworkManager()
    {
        // The handle is given up before the named connection is closed, so no member still refers
        // to it.
        m_bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("kivo-nm-test"));
        // The mock goes first and the daemon second, so the bus is still there while its client
        // shuts down.
        for (QProcess* p : {&m_mock, &m_daemon}) {
            p->terminate();
            p->waitForFinished(3000);
        }
    }
    bool isUp() const { return m_bus != nullptr; }
    // Valid only after isUp returned true; otherwise there is no connection to refer to.
    const QDBusConnection& bus() const { return *m_bus; }

    // Reads one property of the manager object through the standard D-Bus Properties interface.
    // The value arrives wrapped in a variant and is unwrapped here; a reply without arguments
    // gives an invalid QVariant.
    QVariant property(const QString& name) const
    {
        QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.NetworkManager"),
                                                          QStringLiteral("/org/freedesktop/NetworkManager"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.NetworkManager") << name;
        const QDBusMessage reply = m_bus->call(get);
        return reply.arguments().isEmpty() ? QVariant() : reply.arguments().first().value<QDBusVariant>().variant();
    }
    // Does the same for the wireless interface of the Wi-Fi device, where the mock keeps its scan
    // counter.
    QVariant wifiProperty(const QString& name) const
    {
        QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.NetworkManager"), wifiDevice,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless") << name;
        const QDBusMessage reply = m_bus->call(get);
        return reply.arguments().isEmpty() ? QVariant() : reply.arguments().first().value<QDBusVariant>().variant();
    }
    // NetworkManager's own StateChanged signal, as on every change of its state.
    void emitStateChanged() const
    {
        QDBusMessage emitIt = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.NetworkManager"),
                                                             QStringLiteral("/org/freedesktop/NetworkManager"),
                                                             QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
        // EmitSignal takes the interface, the signal name, the signature and a list of arguments.
        // The signature "u" calls for an unsigned 32-bit number, so the value is written as 70u; a
        // plain 70 would go out as a signed one.
        emitIt << QStringLiteral("org.freedesktop.NetworkManager") << QStringLiteral("StateChanged") << QStringLiteral("u")
               << QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(QVariant::fromValue(70u)))});
        m_bus->call(emitIt);
    }
    // Ends the scan in the mock: the number of listed access points goes to 7, which adds
    // EOSR8-NEW, and LastScan rises by 5000. The longer list stays for the rest of the fake's
    // life.
    void finishScan() const
    {
        m_bus->call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.NetworkManager"), wifiDevice,
                                                   QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless"),
                                                   QStringLiteral("MockFinishScan")));
    }
    // Sets how the next joins are answered. The mode holds until it is set again.
    void setJoinMode(const QString& mode) const
    {
        QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.NetworkManager"),
                                                          QStringLiteral("/org/freedesktop/NetworkManager"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        set << QStringLiteral("org.freedesktop.NetworkManager") << QStringLiteral("MockJoinMode")
            << QVariant::fromValue(QDBusVariant(mode));
        m_bus->call(set);
    }

private:
    // Devices/1 is the one the template gives the Wi-Fi type; Devices/0 is the wired one.
    const QString wifiDevice = QStringLiteral("/org/freedesktop/NetworkManager/Devices/1");
    QTemporaryDir m_dir;
    QProcess m_daemon, m_mock;
    // Null until the mock's service name was seen on the bus, so it also serves as the flag that
    // the fake is up.
    std::unique_ptr<QDBusConnection> m_bus;
};

// What a join throws, or none.
std::optional<QString> joinFailure(const WiFiNetworkJoiner& joiner, WiFiAccessPoint accessPoint)
{
    try {
        // A join that hangs gets a text of its own, because an empty result would read as success.
        if (!KivoTest::runTask(joiner.join(std::move(accessPoint)), 20000)) return QStringLiteral("timed out");
    } catch (const WiFiJoinError& e) {
        // Other exception types are not caught here and fail the test that called.
        return e.errorDescription();
    }
    return std::nullopt;
}

} // namespace

TEST(WiFiNetworkJoiner, JoinsVolatileWithThePassPhraseOnlyInTheCallAndLeaves)
{
    FakeNetworkManager nm;
    if (!nm.isUp()) GTEST_SKIP() << "dbus-daemon or python3-dbusmock is missing";
    Platform::VirtualClock clock;
    // The joiner's waits run on this clock, so they end without real time passing.
    clock.setAutoAdvance(true);
    const WiFiNetworkJoiner joiner(nm.bus(), &clock);
    KivoTest::LogCapture log;

    // The outer optional is for the task, the inner one for the network name. HomeNet is the
    // access point the template marks as active.
    EXPECT_EQ(KivoTest::runTask(joiner.currentSSID()).value_or(std::nullopt), QStringLiteral("HomeNet"));
    // The wired device comes first in the device list, so taking the first entry would give
    // Devices/0.
    EXPECT_EQ(joiner.wifiDevicePath(), QStringLiteral("/org/freedesktop/NetworkManager/Devices/1")) << "found by type, not name";

    EXPECT_EQ(joinFailure(joiner, WiFiAccessPoint(QStringLiteral("EOSR6-1234"), QStringLiteral("cam-pass-42"))), std::nullopt);
    // A volatile connection lives in NetworkManager's memory and is not written to disk as a saved
    // profile.
    EXPECT_EQ(nm.property(QStringLiteral("MockLastPersist")).toString(), QStringLiteral("volatile"));
    EXPECT_EQ(nm.property(QStringLiteral("MockLastSsid")).toString(), QStringLiteral("EOSR6-1234"));
    EXPECT_EQ(nm.property(QStringLiteral("MockLastPsk")).toString(), QStringLiteral("cam-pass-42"));
    // The mock makes the access point it was handed the active one, so the name read here also
    // shows that the joiner passed an access point of the right network.
    EXPECT_EQ(KivoTest::runTask(joiner.currentSSID()).value_or(std::nullopt), QStringLiteral("EOSR6-1234"));

    // Already on it: nothing to do, whatever the pass phrase.
    EXPECT_EQ(joinFailure(joiner, WiFiAccessPoint(QStringLiteral("EOSR6-1234"), QStringLiteral("other"))), std::nullopt);
    // The second join reached no AddAndActivateConnection2 call, so the counter is still at the
    // first.
    EXPECT_EQ(nm.property(QStringLiteral("MockJoins")).toUInt(), 1u);
    // The text is matched up to the gateway and no further, because the fake offers an address but
    // no gateway.
    EXPECT_TRUE(log.contains(QStringLiteral("join: already on EOSR6-1234 (address 192.168.1.20, gateway ")));
    // Looking for the front part of the pass phrase also finds a line that has it cut short.
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(QStringLiteral("cam-pass"))) << line.toStdString();

    // Network names are compared with their case, so a differently written name must not drop the
    // connection.
    EXPECT_FALSE(joiner.leaveIfOn(QStringLiteral("eosr6-1234")));
    EXPECT_TRUE(joiner.leaveIfOn(QStringLiteral("EOSR6-1234")));
    // The "?" stands in for a task that did not finish, so a timeout cannot pass for "on no
    // network".
    EXPECT_EQ(KivoTest::runTask(joiner.currentSSID()).value_or(QStringLiteral("?")), std::nullopt);

    // An open network: no security settings at all.
    EXPECT_EQ(joinFailure(joiner, WiFiAccessPoint(QStringLiteral("Canon_Z_cam"), QString())), std::nullopt);
    EXPECT_FALSE(nm.property(QStringLiteral("MockHadSecurity")).toBool());

    // The mock lists six access points here. HomeNet and Printer do not look like cameras, the two
    // EOSR6-1234 entries become one name, and the result is sorted.
    EXPECT_EQ(KivoTest::runTask(joiner.scanCameraNetworks()).value_or(QStringList()),
              (QStringList{QStringLiteral("Canon_Z_cam"), QStringLiteral("EOSR6-1234"), QStringLiteral("nikon_z8")}));
}

TEST(WiFiNetworkJoiner, FailedJoins)
{
    FakeNetworkManager nm;
    if (!nm.isUp()) GTEST_SKIP() << "dbus-daemon or python3-dbusmock is missing";
    Platform::VirtualClock clock;
    clock.setAutoAdvance(true);
    const WiFiNetworkJoiner joiner(nm.bus(), &clock);

    // A name made of blanks counts as no name.
    EXPECT_EQ(joinFailure(joiner, WiFiAccessPoint(QStringLiteral("  "), QStringLiteral("x"))), QStringLiteral("No camera network name."));
    nm.setJoinMode(QStringLiteral("denied"));
    // The text after the colon is the message of the D-Bus error the mock raised.
    EXPECT_EQ(joinFailure(joiner, WiFiAccessPoint(QStringLiteral("EOSR6-1234"), QStringLiteral("x"))),
              QStringLiteral("Could not join EOSR6-1234: Not authorized to control networking."));
    // The mock raises "denied" before it changes the active access point, so the device is still
    // on HomeNet and this join is not cut short as already done. In this mode the access point
    // becomes active but the IPv4 configuration is taken away.
    nm.setJoinMode(QStringLiteral("noaddress"));
    const qint64 start = clock.monotonicMs();
    EXPECT_EQ(joinFailure(joiner, WiFiAccessPoint(QStringLiteral("EOSR6-1234"), QStringLiteral("x"))),
              QStringLiteral("Joined EOSR6-1234 but got no address from the camera (DHCP). Turn the camera's Wi-Fi off and on, then try again."));
    // The joiner waits 15 seconds of virtual time for an address before it gives up.
    EXPECT_EQ(clock.monotonicMs() - start, 15000);
}

TEST(WiFiNetworkJoiner, TheScanWaitsForTheScanItAskedFor)
{
    FakeNetworkManager nm;
    if (!nm.isUp()) GTEST_SKIP() << "dbus-daemon or python3-dbusmock is missing";
    const QStringList before{QStringLiteral("Canon_Z_cam"), QStringLiteral("EOSR6-1234"), QStringLiteral("nikon_z8")};
    const QStringList after{QStringLiteral("Canon_Z_cam"), QStringLiteral("EOSR6-1234"), QStringLiteral("EOSR8-NEW"),
                            QStringLiteral("nikon_z8")};
    // The order matters, because both cases share one fake: finishing a scan lengthens its list
    // for good, so the case that expects the old list has to run first.
    const struct {
        const char* what;
        bool finishes;
        QStringList names;
        qint64 waitedMs;
    } cases[] = {
        {"a scan that never ends gives the previous list after the wait", false, before, 5000},
        {"a scan that ends lists the network switched on meanwhile", true, after, 250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Platform::VirtualClock clock;   // still until the scan was asked for
        const WiFiNetworkJoiner joiner(nm.bus(), &clock);
        // The counter carries over from the case before, so the new request is recognised by an
        // increase of one.
        const uint scans = nm.wifiProperty(QStringLiteral("MockScans")).toUInt();
        std::optional<QStringList> names;
        // The joiner and the result pointer are passed as parameters because a coroutine copies
        // its parameters, here a reference and a pointer, into its own frame. Captures would stay
        // in the lambda object, and the coroutine would depend on that object living on. The
        // objects referred to must still outlive the task.
        auto scanning = [](const WiFiNetworkJoiner& joiner, std::optional<QStringList>* out) -> QCoro::Task<> {
            *out = co_await joiner.scanCameraNetworks();
        };
        QCoro::Task<> task = scanning(joiner, &names);
        // Waits until the request has reached the mock. Finishing the scan earlier would change
        // LastScan before the joiner had asked for one.
        ASSERT_TRUE(KivoTest::waitUntil([&] { return nm.wifiProperty(QStringLiteral("MockScans")).toUInt() == scans + 1; }));
        // Gives the task real time to go wrong. The clock is still standing, so a joiner that
        // waits properly cannot have a result yet.
        KivoTest::processEventsFor(50);
        EXPECT_FALSE(names.has_value()) << "read the access points before the scan was done";
        if (c.finishes) nm.finishScan();
        // From here virtual time runs. A finished scan is noticed after 250 ms, while one that
        // does not end is given up after 5000 ms.
        clock.setAutoAdvance(true);
        ASSERT_TRUE(KivoTest::waitUntil([&] { return names.has_value(); }, 10000));
        EXPECT_EQ(*names, c.names);
        // The clock is new in each case and stood still until the wait, so its reading is the time
        // waited.
        EXPECT_EQ(clock.monotonicMs(), c.waitedMs);
    }
}

TEST(WiFiPathSource, AStopLeavesNoSubscriptionAndARestartHearsEachChangeOnce)
{
    FakeNetworkManager nm;
    if (!nm.isUp()) GTEST_SKIP() << "dbus-daemon or python3-dbusmock is missing";
    const std::shared_ptr<WiFiPathSource> source = WiFiPathSource::networkManager(nm.bus());
    int heard = 0;
    QObject::connect(source.get(), &WiFiPathSource::pathChanged, source.get(), [&](bool onWiFi) {
        // The template leaves the Wi-Fi device active on HomeNet, so an evaluation finds it on
        // Wi-Fi.
        EXPECT_TRUE(onWiFi);
        ++heard;
    });
    source->start();
    // Starting reports the present state once without a signal from NetworkManager.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return heard == 1; })) << "the first evaluation";
    source->stop();
    // The restart evaluates again, which makes the second delivery. A subscription that survived
    // the stop would show up at the next signal.
    source->start();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return heard == 2; }));
    nm.emitStateChanged();
    // The condition is "at least 3" so that a doubled delivery does not make the wait time out;
    // the exact count is checked below.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return heard >= 3; }));
    // A second delivery of the same signal would come in during this time and raise the count to
    // 4.
    KivoTest::processEventsFor(200);
    EXPECT_EQ(heard, 3) << "one change, one delivery";
    source->stop();
    // Nothing is left to unsubscribe: stop took both subscriptions away.
    QDBusConnection bus = nm.bus();
    // disconnect returns true when it removed a matching subscription, so false shows that there
    // was none. The arguments must match the ones used to subscribe, or the check would say
    // nothing.
    EXPECT_FALSE(bus.disconnect(QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("/org/freedesktop/NetworkManager"),
                                QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("StateChanged"), source.get(),
                                SLOT(evaluate())));
    // The empty path stands for any object, since the state signals of devices come from the
    // device objects and not from the manager.
    EXPECT_FALSE(bus.disconnect(QStringLiteral("org.freedesktop.NetworkManager"), QString(),
                                QStringLiteral("org.freedesktop.NetworkManager.Device"), QStringLiteral("StateChanged"),
                                source.get(), SLOT(evaluate())));
}

TEST(WiFiLocalNetwork, GatewayOfTheWiFiInterfaceAndFirstHost)
{
    // The table has the form of /proc/net/route on a little-endian machine, with the bytes of an
    // address in reverse: 0101A8C0 reads backwards as C0 A8 01 01, which is 192.168.1.1. The first
    // wlp2s0 row is the local subnet with a zero gateway and has to be passed over for the default
    // route in the row after it.
    const QByteArray table = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                             "enp3s0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                             "wlp2s0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
                             "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
    EXPECT_EQ(LocalNetwork::gatewayFromRouteTable(table, QStringLiteral("wlp2s0")), QStringLiteral("192.168.1.1"));
    // The same table gives a different gateway for the wired interface, so the interface name
    // really decides: 0100000A is 10.0.0.1.
    EXPECT_EQ(LocalNetwork::gatewayFromRouteTable(table, QStringLiteral("enp3s0")), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(LocalNetwork::gatewayFromRouteTable(table, QStringLiteral("wlan9")), std::nullopt);
    EXPECT_EQ(LocalNetwork::firstHostOf(QStringLiteral("192.168.7.42")), QStringLiteral("192.168.7.1"));
    EXPECT_EQ(LocalNetwork::firstHostOf(QStringLiteral("10.1")), std::nullopt);
    EXPECT_EQ(LocalNetwork::firstHostOf(std::nullopt), std::nullopt);
    EXPECT_TRUE(WiFiNetworkJoiner::looksLikeCamera(QStringLiteral("EOS_R5")));
    EXPECT_TRUE(WiFiNetworkJoiner::looksLikeCamera(QStringLiteral("my_D500")));
    // The letters "eos" inside a word do not make a camera name; in the names accepted above the
    // mark begins the name or follows an underscore.
    EXPECT_FALSE(WiFiNetworkJoiner::looksLikeCamera(QStringLiteral("PeosR")));
}

namespace {
// A path source under the test's control: change sends the signal, ssid is the name the watcher
// will read, and starts counts the calls to start.
class ScriptedPath final : public WiFiPathSource {
public:
    void start() override { ++starts; }
    void stop() override {}
    QCoro::Task<std::optional<QString>> readSSID() override
    {
        // The name is copied when the call is made and the coroutine does not suspend, so a later
        // change of ssid in the test cannot alter an answer already given.
        std::optional<QString> name = ssid;
        co_return name;
    }
    void change(bool onWiFi) { emit pathChanged(onWiFi); }
    std::optional<QString> ssid;
    int starts = 0;
};
} // namespace

TEST(WiFiNetworkWatcher, DeliversChangesAndLogsNameChanges)
{
    auto source = std::make_shared<ScriptedPath>();
    WiFiNetworkWatcher watcher(source);
    QList<std::pair<std::optional<QString>, bool>> delivered;
    // Every delivery is recorded with both values, so repeated and missing ones show up in the
    // comparison below.
    watcher.onChange = [&](std::optional<QString> ssid, bool onWiFi) { delivered.append({ssid, onWiFi}); };
    watcher.start();
    // A second start on a running watcher must not start the source again, hence the count of one.
    watcher.start();
    EXPECT_EQ(source->starts, 1);
    KivoTest::LogCapture log;

    source->change(false);   // same as the starting state: nothing
    source->change(true);    // on Wi-Fi, name unreadable: delivered, no line
    source->ssid = QStringLiteral("HomeNet");
    source->change(true);
    source->ssid = QStringLiteral("EOSR6-1234");
    source->change(true);
    source->ssid.reset();
    source->change(false);
    // A refresh delivers the state even when nothing changed, which is why the expected list ends
    // with two equal entries.
    watcher.refresh();
    KivoTest::processEventsFor(20);

    using D = std::pair<std::optional<QString>, bool>;
    // Six calls give five deliveries: the first change repeats the starting state and is dropped,
    // and the refresh adds the last entry.
    EXPECT_EQ(delivered, (QList<D>{{std::nullopt, true}, {QStringLiteral("HomeNet"), true}, {QStringLiteral("EOSR6-1234"), true},
                                   {std::nullopt, false}, {std::nullopt, false}}));
    // Lines are written when the name changes, not at each delivery. The unreadable name gives no
    // line and is called "unknown" in the next one, and the refresh adds nothing because the
    // watcher was already on no Wi-Fi.
    EXPECT_EQ(log.messages(QStringLiteral("ptp")),
              (QStringList{QStringLiteral("network: now on HomeNet (was unknown)"), QStringLiteral("network: now on EOSR6-1234 (was HomeNet)"),
                           QStringLiteral("network: now on no Wi-Fi (was EOSR6-1234)")}));
}
