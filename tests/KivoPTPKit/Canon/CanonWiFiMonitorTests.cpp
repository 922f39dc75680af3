// The Canon engine's Wi-Fi monitor on a scripted network, in virtual time: its waits and log
// throttles, joins of the camera's own network, start and stop, and, with the simulated body on
// loopback, the wait after a camera that waits for a different device and the whole road from
// a paired camera found by SSDP to a photo in the save folder and back after a dropped link;
// and a USB body plugged in during a dial (taken) or while a Wi-Fi camera is connected (held).

#include "CanonEngineTestSupport.h"
#include "WiFiTestSupport.h"

#include "KivoPTPKit/Canon/Engine/WiFiPairing.h"
#include "KivoPTPKit/Transport/PTPIPPacket.h"
#include "tools/ptp-camera-sim/PtpIpServer.h"
#include "tools/ptp-camera-sim/SsdpResponder.h"

#include <QHostAddress>
#include <QTcpServer>
#include <algorithm>
#include <QTcpSocket>
#include <QtEndian>

using CanonEngineTest::Fixture;
using namespace KivoPTPKit;
using WiFiTesting::FakeWiFiLink;

namespace {

// Puts the engine on a FakeWiFiLink that a test scripts (network name, gateway, join failure,
// cameras that answer) and then reads back as lists of search and join times. The waits between
// passes are measured on the fixture's clock, so long back-offs cost little real time. A test sets
// up the link and its log capture first, starts the monitor, waits for a number of searches or
// joins, then checks gaps and log lines.
class CanonWiFiMonitor : public Fixture {
protected:
    void SetUp() override
    {
        // The link takes the fixture's clock and goes into `wifi` before the base SetUp runs; set
        // afterwards, it would come too late for anything the base builds from `wifi`.
        link = std::make_shared<FakeWiFiLink>(clock);
        wifi = link;
        Fixture::SetUp();
    }
    void TearDown() override
    {
        // The monitor stops while the engine still exists, and the short run of the event loop
        // lets work already queued finish before the base takes the fixture apart.
        engine->stopWiFiMonitor(true);
        KivoTest::processEventsFor(20);
        Fixture::TearDown();
    }

    // A network that camera and computer share: no access point is given, so there is nothing to
    // join and the monitor goes straight to searching. A dial with this configuration meets a
    // closed port.
    WiFiConfiguration venue(std::optional<QString> host = std::nullopt, std::optional<QString> id = std::nullopt)
    {
        return WiFiConfiguration(std::move(host), nobody, WiFiRemoteMode::computer, std::move(id), std::nullopt);
    }
    // The camera's own network: the access point gives the monitor a name to join. The tests
    // compare logs and joins with this exact name, and look for this pass phrase where it must not
    // appear.
    WiFiConfiguration cameraNetwork(std::optional<QString> host = std::nullopt)
    {
        return WiFiConfiguration(std::move(host), nobody, WiFiRemoteMode::smartphone, std::nullopt,
                                 WiFiAccessPoint(QStringLiteral("EOSR6-1234"), QStringLiteral("secret-pass")));
    }
    // Runs the monitor until `count` searches (or joins) have happened.
    bool runUntil(const QList<qint64>& times, qsizetype count)
    {
        // Compares with >= because the monitor can run further passes between two checks; callers
        // therefore look at the first entries or allow for extra ones. The limit is not virtual
        // time: 14 searches three seconds apart span 39 virtual seconds, well past 15000 ms.
        return KivoTest::waitUntil([&] { return times.size() >= count; }, 15000);
    }
    // Keeps the order of logging, so a test can tell from the list which misses were logged and
    // how many were left out.
    QStringList lines(const KivoTest::LogCapture& log, const QString& prefix) const
    {
        QStringList out;
        for (const QString& m : log.messages(QStringLiteral("ptp")))
            if (m.startsWith(prefix)) out << m;
        return out;
    }

    // The same object as `wifi`, kept under its fake type so that tests can script it and read its
    // records.
    std::shared_ptr<FakeWiFiLink> link;
    // A loopback port with no listener, so a dial that does happen fails without reaching a
    // camera.
    const quint16 nobody = WiFiTesting::closedLoopbackPort();
};

} // namespace

TEST_F(CanonWiFiMonitor, NoCameraAnsweringWaitsThreeSecondsAndLogsEveryTwelfthMiss)
{
    KivoTest::LogCapture log;
    // Another camera answers: not the paired one, so nobody is dialled.
    link->outcome.cameras = {{QStringLiteral("127.0.0.7"), QStringLiteral("ffff"), QStringLiteral("WFT"), std::nullopt,
                              QStringLiteral("EOS R5")}};
    engine->startWiFiMonitor(venue(QStringLiteral("127.0.0.5"), QStringLiteral("abcd")));
    EXPECT_EQ(engine->connectionState(), PTPConnectionState::searching());
    // The start of search 14 means pass 13 is over, so the second throttled line is already in the
    // log.
    ASSERT_TRUE(runUntil(link->searchTimes, 14));
    for (qint64 gap : FakeWiFiLink::gapsSeconds(link->searchTimes)) EXPECT_EQ(gap, 3);
    // One line for each twelve misses, rounded up, whatever number of searches has run by now.
    // With 14 searches two lines pass (24 <= 25) and three would not (36 > 25); a third becomes
    // due at search 25 (36 <= 36).
    EXPECT_LE(lines(log, QStringLiteral("Wi-Fi monitor: no camera")).size() * 12, link->searchTimes.size() + 11);
    const QString line = QStringLiteral("Wi-Fi monitor: no camera answering (want 127.0.0.5) — paired camera not on the network; "
                                        "found EOS R5@127.0.0.7 instead");
    EXPECT_EQ(lines(log, QStringLiteral("Wi-Fi monitor: no camera")).mid(0, 2), (QStringList{line, line}));   // misses 1 and 13
    // The list holds whatever answered, including a camera that is not the paired one.
    EXPECT_EQ(engine->wifiCamerasSeen(), link->outcome.cameras);
    EXPECT_TRUE(log.contains(QStringLiteral("Wi-Fi monitor started — host=127.0.0.5 door=EOS Utility")));
}

TEST_F(CanonWiFiMonitor, JoinFailuresBackOffTwoFourEightThenFifteenSeconds)
{
    link->ssid = QStringLiteral("HomeNet");
    link->joinFailure = QStringLiteral("Could not join EOSR6-1234: Not authorized");
    KivoTest::LogCapture log;
    engine->startWiFiMonitor(cameraNetwork());   // joinWanted is true from the start
    // Nine joins give the eight gaps compared below, and the ninth proves that attempt 8 has
    // already failed and been logged.
    ASSERT_TRUE(runUntil(link->joinTimes, 9));
    EXPECT_EQ(FakeWiFiLink::gapsSeconds(link->joinTimes).mid(0, 8), (QList<qint64>{2, 4, 8, 15, 15, 15, 15, 15}));
    QStringList attempts;
    // Field 6 of the line split at spaces is the attempt number with its bracket: "Wi-Fi",
    // "monitor:", "not", "on", "EOSR6-1234", "(attempt", "1)". A network name with a space in it
    // would shift the fields.
    for (const QString& l : lines(log, QStringLiteral("Wi-Fi monitor: not on EOSR6-1234 (attempt ")))
        attempts << l.section(QLatin1Char(' '), 6, 6);
    // The first four failures are each logged, then attempts 5 to 7 stay silent and 8 is logged
    // again.
    EXPECT_EQ(attempts.mid(0, 5), (QStringList{QStringLiteral("1)"), QStringLiteral("2)"), QStringLiteral("3)"), QStringLiteral("4)"),
                                     QStringLiteral("8)")}));
    EXPECT_TRUE(log.contains(QStringLiteral("Wi-Fi monitor: not on EOSR6-1234 (attempt 1) — Could not join EOSR6-1234: Not "
                                            "authorized; next try in 2 s")));
    // The start time of the join stays set while attempts keep failing; a successful join clears
    // it, as the next test checks.
    EXPECT_TRUE(engine->cameraNetworkJoinStartedAt().has_value());
    EXPECT_FALSE(engine->isOnCameraNetwork());
    // Searching waits until the device is on the camera's network, so failed joins lead to no
    // search at all.
    EXPECT_TRUE(link->searchTimes.isEmpty());
    // The pass phrase goes to the join only.
    for (const QString& l : log.lines()) EXPECT_FALSE(l.contains(QStringLiteral("secret-pass"))) << l.toStdString();
}

TEST_F(CanonWiFiMonitor, AnotherNetworkIsLeftAloneUntilTheCameraIsWantedAgain)
{
    link->ssid = QStringLiteral("HomeNet");
    // Time now moves only through advance(), which lets the test count the misses in a fixed span.
    clock.setAutoAdvance(false);
    KivoTest::LogCapture log;
    // Released before the start too, since a join is wanted by default and the first pass could
    // otherwise take the device off HomeNet.
    KivoTest::runTask(engine->releaseCameraNetwork());
    EXPECT_FALSE(engine->wifiJoinWanted());
    engine->startWiFiMonitor(cameraNetwork());
    KivoTest::runTask(engine->releaseCameraNetwork());
    EXPECT_EQ(link->leaves, 0) << "not on the camera's network: nothing to leave";
    // Ten waits of five seconds. Miss 1 comes at once and miss 9 at 40 s; miss 17, the next one to
    // be logged, would need 80 s.
    clock.advance(std::chrono::seconds(5 * 10));
    KivoTest::processEventsFor(20);
    EXPECT_TRUE(link->joinTimes.isEmpty());
    EXPECT_EQ(lines(log, QStringLiteral("Wi-Fi monitor: this device is on HomeNet")).size(), 2);   // misses 1 and 9

    // The request logs at once, with the clock still stopped; the join itself needs the monitor's
    // next pass, hence the return to automatic time below.
    engine->requestCameraNetworkJoin();
    EXPECT_TRUE(log.contains(QStringLiteral("Wi-Fi monitor: camera wanted — will join its network")));
    clock.setAutoAdvance(true);
    // A search follows a successful join, so waiting for the first search also waits for the join
    // to be complete.
    ASSERT_TRUE(runUntil(link->searchTimes, 1));
    EXPECT_EQ(link->joined, QStringList{QStringLiteral("EOSR6-1234")});
    EXPECT_TRUE(engine->isOnCameraNetwork());
    EXPECT_FALSE(engine->cameraNetworkJoinStartedAt().has_value());
    EXPECT_TRUE(log.contains(QStringLiteral("Wi-Fi monitor: joined the camera's network EOSR6-1234 — this device is 127.0.0.20, gateway none")));

    // Released while on it: this computer leaves the camera's network.
    KivoTest::runTask(engine->releaseCameraNetwork());
    EXPECT_EQ(link->leaves, 1);
    EXPECT_FALSE(engine->isOnCameraNetwork());
}

TEST_F(CanonWiFiMonitor, AnUnreadableNameWithTheCameraAsGatewayCountsAsOnItsNetwork)
{
    // The scripted network name is left unset here. The gateway equals the configured host, and
    // that match alone makes the monitor skip the join and search.
    link->gateway = QStringLiteral("127.0.0.2");
    engine->startWiFiMonitor(cameraNetwork(QStringLiteral("127.0.0.2")));
    ASSERT_TRUE(runUntil(link->searchTimes, 1));
    EXPECT_TRUE(link->joinTimes.isEmpty());
    EXPECT_TRUE(engine->isOnCameraNetwork());
}

TEST_F(CanonWiFiMonitor, StartStopAndAClearedConfiguration)
{
    KivoTest::LogCapture log;
    engine->stopWiFiMonitor(false);
    EXPECT_TRUE(log.lines().isEmpty()) << "a stop without a configuration says nothing";

    engine->startWiFiMonitor(venue());
    ASSERT_TRUE(runUntil(link->searchTimes, 2));
    // Cleared so that what follows shows the second start alone; no event loop runs before the
    // check, so the running monitor cannot add a line of its own.
    log.clear();
    engine->startWiFiMonitor(venue());
    EXPECT_TRUE(log.lines().isEmpty()) << "an equal configuration changes nothing";

    engine->stopWiFiMonitor(false);
    // The log was empty before the stop, so this also proves that the stop writes exactly one
    // line.
    EXPECT_EQ(log.messages(QStringLiteral("ptp")), QStringList{QStringLiteral("Wi-Fi monitor stopped")});
    EXPECT_FALSE(engine->wifiConfiguration());
    const qsizetype searches = link->searchTimes.size();
    // Thirty seconds would hold about ten of the three-second waits, enough for a monitor that
    // survived the stop to show itself.
    clock.advance(std::chrono::seconds(30));
    KivoTest::processEventsFor(20);
    EXPECT_EQ(link->searchTimes.size(), searches) << "the stopped monitor searched again";

    engine->startWiFiMonitor(venue());
    ASSERT_TRUE(runUntil(link->searchTimes, searches + 1));
    // Clearing the configuration does not stop the monitor directly: its next pass finds none,
    // logs that and ends. The pass number in that line varies, so the check stops before it.
    engine->setWiFiConfiguration(std::nullopt);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return log.contains(QStringLiteral("Wi-Fi monitor: stopping — no Wi-Fi configuration (pass ")); }));
    EXPECT_TRUE(engine->hasWiFiMonitorTask()) << "only stop clears the handle";
}

TEST_F(CanonWiFiMonitor, AUsbBodyParksTheMonitor)
{
    ASSERT_TRUE(plugInAndConnect());
    engine->stopSearching();   // the collector's ticks would let virtual time run on its own
    clock.setAutoAdvance(false);
    KivoTest::LogCapture log;
    engine->startWiFiMonitor(venue(QStringLiteral("127.0.0.1")));
    // Long enough to reach pass 16 and too short for pass 31: the parked line comes once in 15
    // passes, and a third one would break the exact list below.
    clock.advance(std::chrono::seconds(59));
    KivoTest::processEventsFor(20);
    EXPECT_TRUE(link->searchTimes.isEmpty());
    EXPECT_EQ(lines(log, QStringLiteral("Wi-Fi monitor: parked")),
              (QStringList{QStringLiteral("Wi-Fi monitor: parked — a USB body is connected (pass 1)"),
                           QStringLiteral("Wi-Fi monitor: parked — a USB body is connected (pass 16)")}));
    engine->stopWiFiMonitor(true);
    EXPECT_TRUE(engine->connectionState().isConnected()) << "stop never lets a USB body go";
}

namespace {

// A Wi-Fi camera that takes the connection and never answers its Init: the dial to it waits.
class SilentPeer {
public:
    SilentPeer()
    {
        // Port 0 lets the system choose a free port, which the test reads back through port().
        m_server.listen(QHostAddress::LocalHost, 0);
        // One newConnection signal may stand for several waiting connections, so the loop takes
        // them until none is left.
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) m_accepted << socket;
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    // Closed sockets stay in the list, so this is the total number of dials, and a second dial
    // shows as 2 even after the first was dropped.
    qsizetype accepted() const { return m_accepted.size(); }
    // Connections the dialler has not closed.
    qsizetype stillOpen() const
    {
        return std::count_if(m_accepted.cbegin(), m_accepted.cend(), [](QTcpSocket* socket) {
            return socket->state() == QAbstractSocket::ConnectedState;
        });
    }

private:
    QTcpServer m_server;   // owns the accepted sockets
    QList<QTcpSocket*> m_accepted;
};

// How a USB body reaches the engine while a dial waits: reported by the device browser, or
// plugged in while the engine may not connect and taken when the router lets it.
struct UsbArrival {
    // Becomes the test's name suffix through PrintTo, so it may hold only characters that
    // GoogleTest accepts in a name: no spaces or dashes.
    const char* what;
    // True: the body is plugged in with connections disabled and then taken through
    // connectDiscoveredDevice(). False: attaching it is enough.
    bool viaConnectDiscovered;
};

void PrintTo(const UsbArrival& arrival, std::ostream* os) { *os << arrival.what; }

class CanonWiFiDialInFlight : public CanonWiFiMonitor, public ::testing::WithParamInterface<UsbArrival> {};

} // namespace

TEST_P(CanonWiFiDialInFlight, AUsbBodyIsTakenAndTheMonitorParksUntilItLeaves)
{
    SilentPeer peer;
    const QString id = QStringLiteral("0000000000000000000158d50a13a80b");
    // The answering camera carries the id of the configuration below, so the monitor takes it for
    // the paired one and dials it.
    link->outcome.cameras = {{QStringLiteral("127.0.0.1"), id, QStringLiteral("WFT"), std::nullopt, QStringLiteral("EOS R6")}};
    KivoTest::LogCapture log;
    engine->startAutoMonitor();
    engine->startWiFiMonitor(WiFiConfiguration(QStringLiteral("127.0.0.1"), peer.port(), WiFiRemoteMode::computer, id, std::nullopt));
    // From this line on the dial is waiting for an answer that SilentPeer does not give, which is
    // the state the USB body has to interrupt.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return log.contains(QStringLiteral("hello sent — waiting up to 180 s")); }, 10000))
        << "the dial did not reach the camera";
    ASSERT_EQ(peer.accepted(), 1);
    // Taken during the dial, to prove later that no search ran between giving up the dial and
    // parking.
    const qsizetype searches = link->searchTimes.size();

    KivoCameraSim::VirtualCamera::AttachOptions attach;
    attach.transferTimeoutMs = 1500;
    attach.eventPollMs = 20;
    if (GetParam().viaConnectDiscovered) {
        engine->connectionEnabled = false;
        camera->attach(service, attach);
        // Waits until the engine has seen the body and declined it; enabling connections earlier
        // would test the browser's path a second time.
        ASSERT_TRUE(KivoTest::waitUntil([&] { return log.contains(QStringLiteral("but holding (connection disabled")); }));
        EXPECT_EQ(peer.stillOpen(), 1) << "a body the engine may not take must not end the dial";
        engine->connectionEnabled = true;
        engine->connectDiscoveredDevice();
    } else {
        camera->attach(service, attach);
    }
    // Far less than the dial's own wait for the camera.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->connectionState().isConnected(); }, 10000))
        << "the USB body was not connected; states: " << stateTexts.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(engine->transportKind(), PTPTransportKind::usb);
    // Holding is for a Wi-Fi camera that is connected; a dial still waiting must not count as one.
    EXPECT_FALSE(log.contains(QStringLiteral("holding USB")));
    EXPECT_TRUE(log.contains(QStringLiteral("  — taking USB "))) << "the give-up went unlogged";
    EXPECT_TRUE(KivoTest::waitUntil([&] { return peer.stillOpen() == 0; }, 5000)) << "the given-up dial kept its connection";
    // Given up by the engine's own choice: no failure for the photographer to see.
    EXPECT_FALSE(engine->lastErrorMessage().has_value());
    for (const QString& state : stateTexts) EXPECT_FALSE(state.startsWith(QStringLiteral("error"))) << state.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("connectWiFi failed")));
    EXPECT_FALSE(log.contains(QStringLiteral("Wi-Fi monitor: connect to")));

    releasesMakeDecodablePhotos();
    // A whole shot shows that the USB session works after the takeover, beyond the connection
    // state alone.
    ASSERT_TRUE(KivoTest::runTask(engine->takePicture()));
    ASSERT_TRUE(waitForSavedCount(1));
    EXPECT_EQ(saveFolderEntries().size(), 1);

    // The monitor parks while the body is attached: no search, no dial that takes it back.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return log.contains(QStringLiteral("Wi-Fi monitor: parked — a USB body is connected")); }, 15000));
    EXPECT_EQ(link->searchTimes.size(), searches);
    EXPECT_EQ(peer.accepted(), 1);
    EXPECT_EQ(engine->transportKind(), PTPTransportKind::usb);

    // The body leaves: the monitor dials the Wi-Fi camera again.
    camera->unplug();
    EXPECT_TRUE(KivoTest::waitUntil([&] { return peer.accepted() == 2; }, 15000)) << "the monitor did not dial again";
}

INSTANTIATE_TEST_SUITE_P(Ways, CanonWiFiDialInFlight,
                         ::testing::Values(UsbArrival{"reportedByTheBrowser", false}, UsbArrival{"connectedWhenAllowed", true}),
                         ::testing::PrintToStringParamName());

// With the simulated body on loopback.
class CanonWiFiDialler : public CanonWiFiMonitor {
protected:
    void SetUp() override
    {
        CanonWiFiMonitor::SetUp();
        // A connection then goes on to open a session without a further call, which the photo
        // tests here rely on.
        engine->autoStartSessionOnConnect = true;
        // Serves the fixture's own camera over TCP, so the shutter helpers and photo contents of
        // the base fixture apply to the Wi-Fi body as well.
        server = std::make_unique<KivoCameraSim::PtpIpServer>(camera);
        ASSERT_TRUE(server->listen());
        ASSERT_TRUE(responder.listen());
        // Directs the link's searches to the responder on loopback, so the camera is found by a
        // real exchange and not from a scripted list.
        link->responderPort = responder.port();
    }
    void TearDown() override
    {
        // The engine stops before its server goes away; the other way round, the dropped link
        // would set a monitor still running to dial again.
        CanonWiFiMonitor::TearDown();
        server.reset();
    }
    // A second Canon body, for the USB side while the fixture's body is on Wi-Fi.
    static std::shared_ptr<KivoCameraSim::VirtualCamera> secondCanonBody()
    {
        KivoCameraSim::VirtualCamera::Identity identity;
        identity.usbVendorID = 0x04A9;
        identity.model = QStringLiteral("Canon EOS R8");
        auto body = KivoCameraSim::VirtualCamera::create(identity);
        KivoCameraSim::CanonEOSDialect::install(*body);
        return body;
    }
    // Contains the model name given in secondCanonBody(), so the two have to change together.
    static inline const QString heldSecondBody = QStringLiteral("  — holding USB Canon EOS R8 — a Wi-Fi camera is connected");

    std::unique_ptr<KivoCameraSim::PtpIpServer> server;
    KivoCameraSim::SsdpResponder responder;
};

TEST_F(CanonWiFiDialler, ACameraWaitingForADifferentDeviceIsTriedAgainAfterFifteenSeconds)
{
    // The body answers the dial with a refusal, which sets the longer wait of 15 s in place of the
    // 3 s after a search that finds nobody.
    server->options().refuseWith = 1;
    KivoTest::LogCapture log;
    engine->startWiFiMonitor(WiFiConfiguration(std::nullopt, server->port(), WiFiRemoteMode::computer, std::nullopt, std::nullopt));
    ASSERT_TRUE(runUntil(link->searchTimes, 3));
    EXPECT_EQ(FakeWiFiLink::gapsSeconds(link->searchTimes), (QList<qint64>{15, 15}));
    EXPECT_TRUE(log.contains(QStringLiteral("Wi-Fi monitor: connect to 127.0.0.1 failed (The camera is waiting for a different device.")));
    EXPECT_TRUE(log.contains(QStringLiteral(") — retrying in 15 s")));
}

TEST_F(CanonWiFiDialler, ThePairedBodyIsFoundShotAndFoundAgainAfterADroppedLink)
{
    // Paired through the controller, as the pairing screens do.
    auto passphrases = std::make_shared<MemoryPassphraseStore>();
    WiFiPairingController controller(*defaults, engine.get(), passphrases);
    // Set before pair(), which starts the dialling without another call from the test.
    controller.dialPort = server->port();
    // The stored address is not the simulated body's. The connection therefore has to come from
    // matching the id in the search answer and using the address found there.
    WiFiPairedCamera paired(QStringLiteral("0000000000000000000158d50a13a80b"), QStringLiteral("EOSR.A"),
                            QStringLiteral("Canon EOS R6"), QStringLiteral("10.9.9.9"), QStringLiteral("computer"));
    controller.pair(paired);

    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->connectionState().isConnected(); }, 20000)) << "the dialler did not connect";
    EXPECT_TRUE(controller.isConnectedOverWiFi());
    EXPECT_TRUE(controller.pairedIsOnNetwork());
    EXPECT_FALSE(controller.strangerSeen());
    EXPECT_EQ(engine->wifiPeerID(), paired.id);

    const QList<quint32> shot = pressShutterButton();
    ASSERT_TRUE(waitForSavedCount(1)) << "the body's own shutter landed no photo";

    server->disconnectAll();
    // The drop has to be seen first: the state still reads connected right after disconnectAll(),
    // and the wait for the reconnect would pass on the old link.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->connectionState().isConnected(); }, 10000)) << "the drop went unseen";
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->connectionState().isConnected(); }, 20000)) << "no reconnect";
    EXPECT_EQ(engine->transportKind(), PTPTransportKind::wifi);

    // A USB body plugged in meanwhile is held, not opened; when the Wi-Fi link drops again the
    // dialler brings the Wi-Fi body back rather than opening the USB one.
    KivoTest::LogCapture log;
    auto usbBody = secondCanonBody();
    engine->startAutoMonitor();
    usbBody->attach(service);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return log.contains(heldSecondBody); }))
        << "the USB body was not held";
    server->disconnectAll();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->connectionState().isConnected(); }, 10000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->connectionState().isConnected(); }, 20000)) << "no second reconnect";
    EXPECT_EQ(engine->transportKind(), PTPTransportKind::wifi);
    EXPECT_FALSE(usbBody->isSessionOpen());
    usbBody->unplug();
    KivoTest::processEventsFor(50);
}

TEST_F(CanonWiFiDialler, AUsbBodyPluggedInWhileAWiFiCameraIsConnectedIsHeld)
{
    engine->startAutoMonitor();
    engine->startWiFiMonitor(WiFiConfiguration(std::nullopt, server->port(), WiFiRemoteMode::computer, std::nullopt, std::nullopt));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->connectionState().isConnected(); }, 20000)) << "the dialler did not connect";
    ASSERT_EQ(engine->transportKind(), PTPTransportKind::wifi);
    // Compared at the end: a short drop and reconnect would add entries even if the final state
    // looked the same.
    const QStringList statesBefore = stateTexts;

    KivoTest::LogCapture log;
    auto usbBody = secondCanonBody();
    usbBody->attach(service);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return log.contains(heldSecondBody); }))
        << "the USB body was not held";
    // Gives a late attempt to open the USB body time to show before the checks that nothing
    // happened.
    KivoTest::processEventsFor(200);
    EXPECT_FALSE(usbBody->isSessionOpen());
    EXPECT_FALSE(log.contains(QStringLiteral("taking USB")));
    EXPECT_TRUE(engine->connectionState().isConnected());
    EXPECT_EQ(engine->transportKind(), PTPTransportKind::wifi);
    EXPECT_EQ(stateTexts, statesBefore) << "the Wi-Fi connection was disturbed";
    usbBody->unplug();
    KivoTest::processEventsFor(50);
}

namespace {

// A loopback peer between the engine and the simulated body that forwards every byte, except
// that it lengthens the next photo-sized data phase the body sends: after its End_Data it adds
// one more Data packet, as a camera whose firmware miscounts would.
class LengtheningPeer : public QObject {
public:
    // Each accepted connection gets its own relay to the camera port, since the engine may open
    // more than one; the two counters are shared by them all.
    explicit LengtheningPeer(quint16 cameraPort) : m_cameraPort(cameraPort)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* host = m_server.nextPendingConnection()) relay(host);
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    // Counted down as a large phase starts. A test sets it after connecting, and with 1 the
    // repeated fetch passes unchanged.
    int lengthenNext = 0;  // phases still to lengthen
    int lengthened = 0;

private:
    void relay(QTcpSocket* host)
    {
        // A child of the host socket, so deleting that one frees both ends of the relay.
        auto* camera = new QTcpSocket(host);
        // Shared pointers because the lambdas outlive this call. Each relay has its own buffer and
        // flag, so packets of two connections cannot mix.
        auto fromCamera = std::make_shared<QByteArray>();
        auto lengthening = std::make_shared<bool>(false);
        camera->connectToHost(QHostAddress::LocalHost, m_cameraPort);
        QObject::connect(host, &QTcpSocket::readyRead, camera, [host, camera] { camera->write(host->readAll()); });
        // The socket is deleted later, not here, because this runs inside its own signal.
        QObject::connect(host, &QTcpSocket::disconnected, host, [host, camera] {
            camera->abort();
            host->deleteLater();
        });
        // disconnectFromHost() sends what is still waiting to be written before it closes, so the
        // body's last bytes reach the engine.
        QObject::connect(camera, &QTcpSocket::disconnected, host, [host] { host->disconnectFromHost(); });
        QObject::connect(camera, &QTcpSocket::readyRead, host, [this, host, camera, fromCamera, lengthening] {
            fromCamera->append(camera->readAll());
            // Whole packets only: each is passed on as it stands, with one added where wanted.
            while (fromCamera->size() >= 8) {
                // A packet opens with two little-endian 32-bit numbers, its length including these
                // 8 bytes and then its type.
                const quint32 length = qFromLittleEndian<quint32>(fromCamera->constData());
                const quint32 type = qFromLittleEndian<quint32>(fromCamera->constData() + 4);
                // An incomplete packet stays in the buffer until more bytes arrive: with length 20
                // and 12 bytes here, the loop ends and resumes on the next readyRead. A length
                // below 8 ends it too, since a length of 0 would remove nothing and loop forever.
                if (length < 8 || fromCamera->size() < qsizetype(length)) break;
                const QByteArray packet = fromCamera->left(length);
                fromCamera->remove(0, length);
                host->write(packet);
                // In Start_Data the transaction id is at offset 8 and the 64-bit total at 12, so
                // 20 bytes must be present before the total is read. Phases announcing 100000
                // bytes or fewer, such as small replies, pass unmarked.
                if (type == PTPIPPacket::startData && length >= 20 && lengthenNext > 0
                    && qFromLittleEndian<quint64>(packet.constData() + 12) > 100000) {
                    --lengthenNext;
                    *lengthening = true;
                } else if (type == PTPIPPacket::endData && *lengthening) {
                    *lengthening = false;
                    ++lengthened;
                    // The added packet reuses the transaction id of the End_Data just sent, so it
                    // belongs to the same phase. It is written before the loop takes up the next
                    // packet, which puts it ahead of the body's response.
                    const quint32 tid = qFromLittleEndian<quint32>(packet.constData() + 8);
                    host->write(PTPIPPacket::frame(PTPIPPacket::data, PTPIPPacket::dataBody(tid, QByteArray(65536, 'z'))));
                }
            }
        });
    }

    QTcpServer m_server;
    quint16 m_cameraPort;
};

} // namespace

TEST_F(CanonWiFiDialler, APhotoWhoseDataRunsPastItsLengthIsFetchedAgainAfterTheRedial)
{
    LengtheningPeer peer(server->port());
    auto passphrases = std::make_shared<MemoryPassphraseStore>();
    WiFiPairingController controller(*defaults, engine.get(), passphrases);
    // The engine dials the peer and not the server, so all its traffic, including the redial, runs
    // through the relay.
    controller.dialPort = peer.port();
    controller.pair(WiFiPairedCamera(QStringLiteral("0000000000000000000158d50a13a80b"), QStringLiteral("EOSR.A"),
                                     QStringLiteral("Canon EOS R6"), QStringLiteral("10.9.9.9"), QStringLiteral("computer")));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->connectionState().isConnected(); }, 20000)) << "the dialler did not connect";

    KivoTest::LogCapture log;
    // Set once the link is up, so that the connection's own exchanges cannot use up the one
    // lengthened phase.
    peer.lengthenNext = 1;
    const QList<quint32> first = pressShutterButton();
    ASSERT_FALSE(first.isEmpty());
    // The body lets go of a photo once the host has it: its bytes are taken while it holds them.
    QList<QByteArray> expected{contentOf(first[0])};
    ASSERT_TRUE(KivoTest::waitUntil([&] { return peer.lengthened == 1; }, 15000)) << "no photo went through the peer";
    // The engine must give up the link after the surplus data; the photo is then fetched over the
    // new connection.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->connectionState().isConnected(); }, 10000)) << "the link was kept";
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->connectionState().isConnected(); }, 20000)) << "no reconnect";
    ASSERT_TRUE(waitForSavedCount(1, 20000)) << "the photo was not fetched again";
    const QList<quint32> second = pressShutterButton();
    ASSERT_FALSE(second.isEmpty());
    expected << contentOf(second[0]);
    ASSERT_TRUE(waitForSavedCount(2, 20000)) << "the next photo was not saved";

    // Each once, and nothing of the lengthened attempt (no hidden temporary file) in the folder.
    const QStringList saved = saveFolderEntries();
    // Exactly two files: a copy kept from the lengthened attempt beside the good one would make
    // three.
    ASSERT_EQ(saved.size(), 2) << saved.join(QLatin1Char(' ')).toStdString();
    for (const QString& name : saved) EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
    // Whole, as the body holds them (in either order of the names).
    ASSERT_FALSE(expected[0].isEmpty());
    QList<QByteArray> landed;
    for (const QString& name : saved) {
        QFile file(saveDir().filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        landed << file.readAll();
    }
    // Both lists are sorted by content, so the comparison does not depend on how the files were
    // named or listed.
    std::sort(expected.begin(), expected.end());
    std::sort(landed.begin(), landed.end());
    // Compared first because a failure here prints both sizes, while the whole comparison below
    // reports only that something differs.
    EXPECT_EQ(landed[0].size(), expected[0].size());
    EXPECT_TRUE(landed == expected) << "a saved photo differs from what the body holds";
    EXPECT_TRUE(log.contains(QStringLiteral("opcode 0x9104: data phase ran past its announced")));
}
