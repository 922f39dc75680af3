// One PTP/IP session with the simulator, captured by tshark on the loopback interface
// (port filter), must decode as PTP/IP with no malformed packet. Skipped without tshark.

#if __has_include("tools/ptp-camera-sim/VirtualCamera.h")

#include "KivoPTPKit/Transport/PTPIPTransport.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/TestSupport.h"
#include "tools/ptp-camera-sim/PtpIpServer.h"
#include "tools/ptp-camera-sim/VirtualCamera.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KivoPTPKit;
using KivoCameraSim::PtpIpServer;
using KivoCameraSim::VirtualCamera;

namespace {

// Runs tshark to completion and returns its standard output as lines with the empty ones dropped,
// so a run that prints nothing gives an empty list. Standard error is not included.
QStringList tsharkLines(const QString& tshark, const QStringList& arguments) {
    QProcess process;
    process.start(tshark, arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Transport and server are raw pointers to the test's locals, which must outlive the task; the
// camera is held by a shared pointer copied into the coroutine frame.
QCoro::Task<int> session(PTPIPTransport* transport, PtpIpServer* server, std::shared_ptr<VirtualCamera> camera) {
    // (Parameter lists are named: a braced list inside co_await trips GCC 12.)
    const QList<quint32> none, one{1}, property{0xD101};
    co_await transport->open();
    // PTP OpenSession with session ID 1.
    co_await transport->transact(0x1002, one, std::nullopt);
    co_await transport->transact(0x1001, none, std::nullopt);
    const auto handles = camera->fillCard(2, 150 * 1000);
    const QList<quint32> first{handles[0]}, second{handles[1]};
    co_await transport->transact(0x1009, first, std::nullopt);
    // Changed between the two GetObject calls, so one capture holds a download under the initial
    // options and one with data packets and probes inside the data phase.
    server->options().dataStyle = PtpIpServer::DataStyle::dataPackets;
    server->options().probesInDataPhase = true;
    server->options().dataPieceSize = 40 * 1000;
    co_await transport->transact(0x1009, second, std::nullopt);
    // The one transaction here that passes data to send: four bytes, the little-endian value 0x30.
    co_await transport->transact(0x1016, property, QByteArray::fromHex("30000000"));
    // ObjectAdded has to be forwarded before the wait on events() below, and before CloseSession
    // (0x1003) ends the session.
    camera->postEvent(0x4002, {handles[1]});
    server->forwardEvents();
    const auto event = co_await transport->events()->next();
    co_await transport->transact(0x1003, none, std::nullopt);
    transport->close();
    co_return event ? 1 : 0;
}

} // namespace

TEST(PTPIPTshark, CapturedSessionDecodesAsPTPIP) {
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty()) GTEST_SKIP() << "tshark is not installed";
    // Declared before the capture process, so it is destroyed after it and the directory outlasts
    // the writer.
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("session.pcapng"));

    Platform::VirtualClock clock;
    auto camera = VirtualCamera::create();
    PtpIpServer server(camera, &clock);
    ASSERT_TRUE(server.listen());
    // Read after listen(), since the capture filter, the transport and the decode rule must all
    // name the port in use.
    const QString port = QString::number(server.port());

    QProcess capturing;
    capturing.start(tshark, {QStringLiteral("-i"), QStringLiteral("lo"), QStringLiteral("-f"),
                             QStringLiteral("tcp port ") + port, QStringLiteral("-w"), capture});
    ASSERT_TRUE(capturing.waitForStarted(10000));
    QByteArray status;
    // Standard error is accumulated because the message may arrive in pieces. An early exit of
    // tshark also ends the wait.
    const bool capturingStarted = KivoTest::waitUntil(
        [&] {
            status += capturing.readAllStandardError();
            return status.contains("Capturing on") || capturing.state() == QProcess::NotRunning;
        },
        20000);
    // The lambda reads before it tests the state, so the last output of an exiting tshark can
    // still be unread.
    status += capturing.readAllStandardError();
    // Capturing needs root or the capture group; without either there is nothing to check here.
    if (status.contains("ermission")) GTEST_SKIP() << "capturing on loopback is not permitted: " << status.constData();
    // The wait also succeeds when tshark has exited, hence the second test on the text.
    ASSERT_TRUE(capturingStarted && status.contains("Capturing on")) << status.constData();
    KivoTest::processEventsFor(1500);  // "Capturing on" comes a little before the capture does

    PTPIPTransport transport(PTPIPTransport::Configuration(QStringLiteral("127.0.0.1"), server.port(),
                                                           PTPIPClientIdentity(QByteArray(16, '\x5a'),
                                                                               QStringLiteral("Bench (Linux)"))),
                             &clock);
    // Both 0, meaning no event, and an empty optional fail this comparison.
    EXPECT_EQ(KivoTest::runTask(session(&transport, &server, camera)), std::optional(1));

    KivoTest::processEventsFor(1000);  // let the capture take the last segments
    capturing.terminate();
    // The file is read back only once tshark has exited and finished writing it.
    ASSERT_TRUE(capturing.waitForFinished(20000));

    // Ties the PTP/IP dissector to the server's port: port 40123 would give
    // "tcp.port==40123,ptpip".
    const QStringList decodeAs = {QStringLiteral("-r"), capture, QStringLiteral("-d"),
                                  QStringLiteral("tcp.port==") + port + QStringLiteral(",ptpip")};
    const QStringList types = tsharkLines(tshark, decodeAs + QStringList{QStringLiteral("-Y"), QStringLiteral("ptpip"),
                                                                         QStringLiteral("-T"), QStringLiteral("fields"),
                                                                         QStringLiteral("-e"), QStringLiteral("ptpip.pktType")});
    // A frame with several values lists them with commas, so "6,9" adds both 6 and 9. Base 0
    // accepts decimal and 0x forms; unreadable text becomes 0, which is not among the expected
    // types.
    QSet<int> seen;
    for (const QString& line : types)
        for (const QString& t : line.split(QLatin1Char(','))) seen.insert(t.toInt(nullptr, 0));
    // This dissector decodes the first packet of each TCP segment, so only the packets that
    // begin a segment of their own are certain to be listed.
    for (int type : {1, 2, 3, 4, 6, 7, 8, 9, 14}) EXPECT_TRUE(seen.contains(type)) << "packet type " << type;
    // An empty list means something here because the type check above needs the same capture to
    // decode.
    const QStringList malformed = tsharkLines(tshark, decodeAs + QStringList{QStringLiteral("-Y"), QStringLiteral("_ws.malformed")});
    EXPECT_TRUE(malformed.isEmpty()) << malformed.join(QLatin1Char('\n')).toStdString();
}

#endif
