// The engine's connect over PTP/IP against the simulated body's PTP/IP server on loopback: the
// two doors, the smartphone door's hello and keep-alive, a wrong camera, a body that refuses
// its device information, OpenSession answers, and the teardown of a failed connect sequence.

#include "CanonEngineTestSupport.h"

#include "PTPIPFloodingPeer.h"
#include "PTPWire/PTPCodes.h"
#include "tools/ptp-camera-sim/PtpIpServer.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using CanonEngineTest::Fixture;
using namespace KivoPTPKit;

namespace {

// One operation as the simulated body handled it. The answer is 0 when the body gave no reply.
struct Seen {
    quint16 opcode;
    QList<quint32> parameters;
    qint64 at;   // virtual milliseconds
    quint16 answer;
};

// Puts a PTP/IP server in front of the simulated camera and records each operation the camera
// handles. The record is not cleared by a new connect, so a test that connects several times must
// clear it or look at the last entry.
class CanonWiFiConnect : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // Keeps the engine's own polling and downloading out of the record, so that it shows the
        // connect sequence. The flood test turns this back on.
        engine->autoStartSessionOnConnect = false;
        camera->setTransactionObserver([this](const KivoCameraSim::OperationRequest& request, const auto& reply) {
            seen.append({request.opcode, QList<quint32>(request.parameters.begin(), request.parameters.end()), clock.monotonicMs(),
                         reply ? reply->code : quint16(0)});
        });
        server = std::make_unique<KivoCameraSim::PtpIpServer>(camera);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to use a
        // server that has no port.
        ASSERT_TRUE(server->listen());
    }
    void TearDown() override
    {
        // The observer goes first, so the operations of the closing disconnect are no longer
        // recorded. The engine then lets go while the server still runs, and the event loop gets a
        // moment to carry that out before the server is destroyed.
        camera->setTransactionObserver({});
        engine->disconnect();
        KivoTest::processEventsFor(50);
        server.reset();
        Fixture::TearDown();
    }

    // Gives back the result of the engine's task, which is not the same as being connected: it is
    // also true for a wrong camera, a refused session and an ignored call. Tests must look at the
    // connection state as well. The port can be replaced so that a peer may stand between engine
    // and server. The name hides QObject's connect, hence the qualified calls below.
    bool connect(WiFiRemoteMode door, std::optional<QString> expectedID = std::nullopt, bool onCameraNetwork = false,
                 std::optional<quint16> port = std::nullopt)
    {
        return KivoTest::runTask(engine->connectWiFi(QStringLiteral("127.0.0.1"), port.value_or(server->port()), 180, door,
                                                     std::move(expectedID), onCameraNetwork),
                                 30000);
    }
    QList<Seen> ofCode(quint16 opcode) const
    {
        QList<Seen> out;
        for (const Seen& s : seen)
            if (s.opcode == opcode) out << s;
        return out;
    }
    // The position of the first such operation, or -1 when there was none, which tests also use to
    // show that something was not sent.
    qsizetype indexOf(quint16 opcode) const
    {
        for (qsizetype i = 0; i < seen.size(); ++i)
            if (seen[i].opcode == opcode) return i;
        return -1;
    }

    std::unique_ptr<KivoCameraSim::PtpIpServer> server;
    QList<Seen> seen;
    // The camera ID as the engine reports it, in lower case. Log lines show just its last twelve
    // digits.
    const QString bodyID = QStringLiteral("0000000000000000000158d50a13a80b");
};

} // namespace

TEST_F(CanonWiFiConnect, EachDoorOpensItsSessionAndRemoteMode)
{
    // What each door must send: the OpenSession parameter, the values for 0x9114 and 0x9115, and
    // the ending of the host name with which the engine greets the server.
    const struct {
        WiFiRemoteMode door;
        bool onCameraNetwork;
        quint32 session, remote, event;
        const char* clientSuffix;
    } doors[] = {
        {WiFiRemoteMode::computer, false, 1, 1, 1, " (Linux)"},
        {WiFiRemoteMode::smartphone, true, 0x41, 0x15, 2, " (Linux-AP)"},
    };
    for (const auto& d : doors) {
        // The checks below take the first operation of a code, which would otherwise be the
        // previous door's.
        seen.clear();
        KivoTest::LogCapture log;
        ASSERT_TRUE(connect(d.door, bodyID, d.onCameraNetwork));
        ASSERT_TRUE(engine->connectionState().isConnected()) << engine->connectionState().errorMessage().toStdString();
        EXPECT_EQ(engine->transportKind(), PTPTransportKind::wifi);
        EXPECT_EQ(engine->wifiPeerID(), bodyID);
        EXPECT_EQ(engine->wifiPeerName(), QStringLiteral("EOSR.A"));
        EXPECT_EQ(engine->cameraName(), QStringLiteral("Canon EOS R6"));
        EXPECT_EQ(engine->cameraManufacturer(), QStringLiteral("Canon"));
        EXPECT_TRUE(server->clientName().endsWith(QLatin1String(d.clientSuffix))) << server->clientName().toStdString();
        ASSERT_FALSE(ofCode(PTPOpcode::openSession).isEmpty());
        EXPECT_EQ(ofCode(PTPOpcode::openSession).first().parameters, QList<quint32>{d.session});
        EXPECT_EQ(ofCode(0x9114).first().parameters, QList<quint32>{d.remote});
        EXPECT_EQ(ofCode(0x9115).first().parameters, QList<quint32>{d.event});
        // PTP allows GetDeviceInfo outside a session, so the engine can read the camera's name
        // before it opens one.
        EXPECT_LT(indexOf(PTPOpcode::getDeviceInfo), indexOf(PTPOpcode::openSession));
        if (d.door == WiFiRemoteMode::smartphone) {
            // The hello comes before remote mode; the keep-alive follows every 5 s.
            EXPECT_LT(indexOf(0x902F), indexOf(0x9114));
            EXPECT_TRUE(log.contains(QStringLiteral("Wi-Fi smartphone door: 0x902F hello OK; settling 1 s before remote mode")));
            EXPECT_TRUE(log.contains(QStringLiteral("Wi-Fi remote mode value 0x15 (smartphone door)")));
            // Four operations are the hello and three keep-alives, which gives two full intervals
            // to measure.
            ASSERT_TRUE(KivoTest::waitUntil([&] { return ofCode(0x902F).size() >= 4; }, 10000)) << "no keep-alive";
            const QList<Seen> hellos = ofCode(0x902F);
            // Starts at 2 because the hello itself is not part of the 5 s rhythm: the settling
            // second and the rest of the connect sequence follow it. The gaps compared are the
            // second and third keep-alive against the one before.
            for (qsizetype i = 2; i < hellos.size(); ++i) EXPECT_EQ(hellos[i].at - hellos[i - 1].at, 5000);
        } else {
            EXPECT_TRUE(log.contains(QStringLiteral("Wi-Fi remote mode value 0x1 (EOS Utility door)")));
            // Gives a stray hello the chance to go out before its absence is checked.
            KivoTest::processEventsFor(50);
            EXPECT_TRUE(ofCode(0x902F).isEmpty());
        }
        engine->disconnect();
        KivoTest::processEventsFor(100);
        // Once the transport changed, no keep-alive goes out any more.
        const qsizetype hellos = ofCode(0x902F).size();
        // Twenty virtual seconds would hold four keep-alives, so an unchanged count shows that the
        // timer stopped.
        clock.advance(std::chrono::seconds(20));
        KivoTest::processEventsFor(50);
        EXPECT_EQ(ofCode(0x902F).size(), hellos);
    }
}

TEST_F(CanonWiFiConnect, AWrongCameraIsDropped)
{
    KivoTest::LogCapture log;
    // The task itself succeeds; the rejection shows in the connection state and the error message.
    ASSERT_TRUE(connect(WiFiRemoteMode::computer, QStringLiteral("ffffffffffffffffffffffffffffffff")));
    const QString text = QStringLiteral("EOSR.A answered — not the paired camera. Pair with it in Settings if that is the body you want.");
    EXPECT_EQ(engine->connectionState(), PTPConnectionState::error(text));
    EXPECT_EQ(engine->lastErrorMessage(), text);
    EXPECT_TRUE(engine->wifiPeerName().isEmpty());
    EXPECT_TRUE(engine->wifiPeerID().isEmpty());
    EXPECT_EQ(engine->wifiTransport(), nullptr);
    EXPECT_FALSE(engine->transportKind());
    EXPECT_TRUE(log.contains(QStringLiteral("Wi-Fi: 127.0.0.1 answered as \"EOSR.A\" (id 58d50a13a80b) — not the paired camera "
                                            "(id ffffffffffff); dropping it")));
    // The camera's ID and name come with the PTP/IP handshake, so the comparison is made before
    // any session exists and none has to be closed.
    EXPECT_EQ(indexOf(PTPOpcode::openSession), -1);
    // An expected ID in capitals never matches the lower-case camera ID.
    ASSERT_TRUE(connect(WiFiRemoteMode::computer, bodyID.toUpper()));
    // The comparison is case-sensitive, so a stored ID must keep the form the engine reported.
    // This second connect also shows that an error state does not block a new attempt.
    EXPECT_EQ(engine->connectionState().kind(), PTPConnectionState::Kind::error);
}

TEST_F(CanonWiFiConnect, ARefusedDeviceInfoConnectsUnderThePTPIPName)
{
    // Response 0x2005 is Operation Not Supported. The engine treats the device information as
    // optional and carries on with the name from the handshake.
    camera->scriptAnswer(PTPOpcode::getDeviceInfo, 0x2005, 1);
    KivoTest::LogCapture log;
    ASSERT_TRUE(connect(WiFiRemoteMode::computer));
    EXPECT_TRUE(engine->connectionState().isConnected());
    EXPECT_EQ(engine->cameraName(), QStringLiteral("EOSR.A"));
    // No DeviceInfo was read, so the manufacturer cannot have come from the camera here.
    EXPECT_EQ(engine->cameraManufacturer(), QStringLiteral("Canon"));
    EXPECT_TRUE(log.contains(QStringLiteral("Wi-Fi: DeviceInfo unreadable — using the PTP/IP name EOSR.A")));
}

TEST_F(CanonWiFiConnect, OpenSessionAnswers)
{
    // A body whose session is still open from before answers Session Already Open.
    QObject::connect(server.get(), &KivoCameraSim::PtpIpServer::hostGreeted, &context, [this] {
        // Opens session 1 on the body directly, one event loop turn after the greeting, so that
        // the engine's own OpenSession finds it already open.
        QTimer::singleShot(0, &context, [this] { camera->execute({PTPOpcode::openSession, 1, {1}, std::nullopt}); });
    });
    ASSERT_TRUE(connect(WiFiRemoteMode::computer));
    ASSERT_FALSE(ofCode(PTPOpcode::openSession).isEmpty());
    // The last entry is taken because the session opened by the timer can stand in the record too.
    // The engine accepts 0x201E as an open session and goes on.
    EXPECT_EQ(ofCode(PTPOpcode::openSession).last().answer, 0x201E);
    // Without this the next connect would also find its session opened in advance.
    QObject::disconnect(server.get(), nullptr, &context, nullptr);
    EXPECT_TRUE(engine->connectionState().isConnected()) << engine->connectionState().errorMessage().toStdString();
    engine->disconnect();
    KivoTest::processEventsFor(100);

    // Any body may refuse with 0x2002, General Error. Unlike 0x201E it ends the connect, and the
    // transport is dropped.
    camera->scriptAnswer(PTPOpcode::openSession, 0x2002, 1);
    ASSERT_TRUE(connect(WiFiRemoteMode::computer));
    EXPECT_EQ(engine->connectionState(), PTPConnectionState::error(QStringLiteral("General error")));
    EXPECT_EQ(engine->wifiTransport(), nullptr);
}

TEST_F(CanonWiFiConnect, AFailedConnectSequenceClosesTheSessionBeforeThePipe)
{
    // Refuses remote mode, which comes after OpenSession, so the failed sequence leaves an open
    // session to be cleaned up.
    camera->scriptAnswer(0x9114, 0x2002, 1);
    KivoTest::LogCapture log;
    ASSERT_TRUE(connect(WiFiRemoteMode::smartphone));
    EXPECT_EQ(engine->connectionState().kind(), PTPConnectionState::Kind::error);
    EXPECT_TRUE(log.contains(QStringLiteral("connectWiFi: connect sequence failed (Couldn't enter remote mode: General error) — closing the Wi-Fi pipe")));
    // The connect task can return before CloseSession has reached the body, so its arrival is
    // waited for.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return indexOf(PTPOpcode::closeSession) >= 0; }, 5000)) << "no CloseSession";
    KivoTest::processEventsFor(200);
    // After a further 200 ms CloseSession must still be the last operation: nothing may follow it
    // on the closing pipe.
    EXPECT_EQ(seen.last().opcode, PTPOpcode::closeSession);
    EXPECT_EQ(engine->wifiTransport(), nullptr);
    // The engine closes the pipe itself here. Taking that for a lost camera would replace the
    // error the user should see with a plain disconnect.
    EXPECT_FALSE(log.contains(QStringLiteral("Wi-Fi camera went away")));
    EXPECT_EQ(engine->connectionState().kind(), PTPConnectionState::Kind::error) << "the event channel's end did not disconnect";
    // No keep-alive after a failed sequence: only the hello went out.
    clock.advance(std::chrono::seconds(20));
    KivoTest::processEventsFor(50);
    EXPECT_EQ(ofCode(0x902F).size(), 1);
}

TEST_F(CanonWiFiConnect, ABusyEngineIgnoresTheConnect)
{
    ASSERT_TRUE(connect(WiFiRemoteMode::computer));
    KivoTest::LogCapture log;
    // The second call also returns true, so the log line is what shows that it was ignored.
    ASSERT_TRUE(connect(WiFiRemoteMode::computer));
    EXPECT_TRUE(log.contains(QStringLiteral("connectWiFi ignored — a camera is already connected (Canon EOS R6)")));
    // A second attempt that reached the server would raise this number.
    EXPECT_EQ(server->connectionCount(), 2);   // the command and event channels of one link
}

// Something on the camera's address floods the event channel from the moment it is up, with one
// event over and over or each one different: the connect sequence still finishes, a shot still
// lands in the save folder, and letting the camera go (as a quit does) takes no time.
TEST_F(CanonWiFiConnect, AnEventFloodLeavesTheConnectTheShotAndTheQuitWorking)
{
    using Flood = PTPIPTest::FloodingPeer::Flood;
    engine->autoStartSessionOnConnect = true;   // the engine polls and downloads, as in the application
    // The engine prints every pushed event on standard output: not into the test's output.
    std::fflush(stdout);
    // Keeps a copy of the real standard output. The flush before it matters: text still buffered
    // would otherwise end up in /dev/null.
    const int savedStdout = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
    // Runs on every way out of the test, including a failed ASSERT. It flushes first, so that the
    // engine's buffered output is dropped before the real descriptor returns.
    const auto restoreStdout = qScopeGuard([savedStdout] {
        std::fflush(stdout);
        ::dup2(savedStdout, STDOUT_FILENO);
        ::close(savedStdout);
    });
    releasesMakeDecodablePhotos();
    // A flood the host cannot step aside from holds the GUI thread: no time-out of the event
    // loop fires then, and the guard's thread ends the test instead.
    KivoTest::HangGuard guard;
    // Names the stage under way and its time limit. The limits are longer than those of the waits
    // themselves, 60 s against 20 or 30 s and 30 s against 5 s, so an ordinary time-out fails
    // first and the guard acts only when the event loop is stuck.
    const auto step = [&guard](const char* what, int seconds, const char* flood) {
        guard.expect(std::string(what) + " (" + flood + " flood)", std::chrono::seconds(seconds));
    };
    // Counts over both rounds, because the save folder is not emptied between them: the first
    // waits for one photo, the second for two.
    int photos = 0;
    for (const Flood flood : {Flood::identical, Flood::distinct}) {
        const char* const name = flood == Flood::identical ? "identical" : "distinct";
        SCOPED_TRACE(name);
        KivoTest::LogCapture log;
        // Stands between engine and server: it is given the server's port, and the engine connects
        // to the peer's port instead. The expected camera ID still has to match through it.
        PTPIPTest::FloodingPeer peer(server->port());
        peer.setFlood(flood);
        KivoTest::EventLoopWatch watch;
        step("the connect sequence's end", 60, name);
        ASSERT_TRUE(connect(WiFiRemoteMode::computer, bodyID, false, peer.port()));
        ASSERT_TRUE(engine->connectionState().isConnected()) << engine->connectionState().errorMessage().toStdString();
        EXPECT_GT(peer.eventsSent(), 0u) << "the flood did not run during the connect sequence";
        step("the flood's first 100,000 events", 60, name);
        // Makes sure the release below happens under a long-running flood and not at its start.
        ASSERT_TRUE(KivoTest::waitUntil([&] { return peer.eventsSent() > 100'000; }, 20000)) << peer.eventsSent();

        step("the release's return", 60, name);
        ASSERT_TRUE(KivoTest::runTask(engine->takePicture(), 20000)) << "the release did not return";
        ++photos;
        step("the shot's landing in the save folder", 60, name);
        ASSERT_TRUE(waitForSavedCount(photos, 20000));

        QElapsedTimer quitting;
        quitting.start();
        step("letting the camera go", 30, name);
        bool quitTaken = false;
        // Disconnects from inside the event loop, as a user's action would. The time measured
        // therefore includes any wait behind queued flood events.
        QTimer::singleShot(0, &context, [&] {
            quitTaken = true;
            engine->disconnect();
        });
        ASSERT_TRUE(KivoTest::waitUntil([&] { return quitTaken && !engine->wifiTransport(); }, 5000));
        EXPECT_LT(quitting.elapsed(), 2000);
        // The watch was started before the connect, so the limit covers the whole round: connect,
        // shot, download and disconnect.
        EXPECT_LT(watch.longestStallMs(), 250);
        KivoTest::processEventsFor(100);
        guard.done();
    }
    EXPECT_EQ(saveFolderEntries().size(), 2);
}
