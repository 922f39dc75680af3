/*
 * The tests send real bytes over loopback sockets, but the channel's timeouts run on a virtual
 * clock. Bytes therefore arrive in real time and have to be waited for, while a timeout passes
 * only when a test advances the clock. Before advancing it, a test waits until the clock has one
 * sleeper, because a timer started after the jump would not have elapsed. Most tests use the
 * fixture's connected pair, and the last two make their own listener to see a connection attempt
 * fail.
 */
#include "KivoPTPKit/Transport/PTPIPChannel.h"
#include "KivoPTPKit/Transport/PTPIPError.h"
#include "KivoPTPKit/Transport/PTPIPPacket.h"
#include "PTPIPTestSupport.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/TestSupport.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
// The AddressSanitizer runtime's own count (GCC installs no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace KivoPTPKit;
using namespace std::chrono_literals;
using PTPIPTest::errorOf;
using PTPIPTest::hex;

namespace {

// A host channel connected to a raw server socket that the test writes bytes into.
class PTPIPChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, which connectPair then reads back from the
        // server.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        connectPair();
    }

    // Can be called again within a test: `host` and `camera` then refer to a fresh connection on
    // the same server. The server stays the owner of the sockets it hands out, so `camera` is not
    // deleted here.
    void connectPair() {
        auto connected = KivoTest::runTask(
            PTPIPChannel::connect(QStringLiteral("127.0.0.1"), server.serverPort(), 10, &clock));
        ASSERT_TRUE(connected);
        host = *connected;
        ASSERT_TRUE(KivoTest::waitUntil([&] { return server.hasPendingConnections(); }))
            << "the channel did not connect";
        camera = server.nextPendingConnection();
    }

    Platform::VirtualClock clock;
    QTcpServer server;
    std::shared_ptr<PTPIPChannel> host;
    QTcpSocket* camera = nullptr;
};

// Bytes the heap hands out right now (the sanitizer's allocator replaces malloc's when present).
qint64 heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    // glibc counts blocks it maps separately in hblkhd, not in uordblks. A very large buffer would
    // go unnoticed without the second term.
    return qint64(info.uordblks + info.hblkhd);
#endif
}

// Turns a packet into one comparable text, the type in decimal and the body in hex, such as
// "14:0506". The channel is taken by value so that the coroutine holds a reference to it while it
// is suspended.
QCoro::Task<QByteArray> bodyOf(std::shared_ptr<PTPIPChannel> channel, std::optional<double> idle) {
    auto packet = co_await channel->readPacket(idle);
    co_return QByteArray::number(packet.type) + ":" + packet.body.toHex();
}

} // namespace

TEST_F(PTPIPChannelTest, FramesPacketsBothWays) {
    ASSERT_TRUE(KivoTest::runTask(host->send(PTPIPPacket::probeRequest, hex("01020304"))));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return camera->bytesAvailable() >= 12; }))
        << "the packet did not reach the camera";
    // The length is little-endian and includes the 8-byte header: 8 + 4 body bytes = 12, or 0x0c.
    EXPECT_EQ(camera->readAll(), hex("0c000000 0d000000 01020304"));

    // A length of 8 is a packet without a body: the next packet is read from the right place.
    camera->write(hex("08000000 04000000  0a000000 0e000000 0506"));
    EXPECT_EQ(KivoTest::runTask(bodyOf(host, 10.0)), QByteArray("4:"));
    EXPECT_EQ(KivoTest::runTask(bodyOf(host, 10.0)), QByteArray("14:0506"));
}

TEST_F(PTPIPChannelTest, RejectsABadHeader) {
    // Lengths 0 and 7 are shorter than the header itself. The third is 0x80000008, which would be
    // negative as a signed 32-bit number.
    const char* headers[] = {"00000000 07000000", "07000000 07000000", "08000080 0c000000"};
    for (const char* h : headers) {
        // A new connection for each case makes the bad header the first bytes its channel reads,
        // with nothing left over from the previous case.
        connectPair();
        camera->write(hex(h));
        const auto e = errorOf(bodyOf(host, 10.0));
        EXPECT_EQ(e.kind(), PTPIPError::Case::malformed) << h;
        EXPECT_STREQ(e.what(), "Unexpected data from the camera: bad packet header") << h;
    }
}

TEST_F(PTPIPChannelTest, IdleTimeoutRestartsWithEveryByteAndEndsTheChannel) {
    auto receive = host->receiveExactly(4, 10.0);
    for (int i = 0; i < 3; ++i) {
        // The timer of the next wait must be running before the clock moves, or the 9 s would not
        // count against it.
        ASSERT_TRUE(KivoTest::waitUntil([&] { return clock.sleeperCount() == 1; }))
            << "the receive is not waiting on its idle timer";
        clock.advance(9s);  // a gap shorter than the idle timeout
        camera->write("x", 1);
        ASSERT_TRUE(KivoTest::waitUntil([&] { return host->bytesReceived() == i + 1; })) << "the byte did not arrive";
    }
    camera->write("y", 1);
    EXPECT_EQ(KivoTest::runTask(std::move(receive)), QByteArray("xxxy"));
    // The three gaps add up to 27 s, well past the 10 s limit, so the receive can only have
    // succeeded because each byte restarted the timer.
    EXPECT_EQ(clock.monotonicMs(), 27000);

    auto silent = host->receiveExactly(4, 10.0);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return clock.sleeperCount() == 1; }))
        << "the receive is not waiting on its idle timer";
    // No byte came, so exactly the idle limit is enough to end the wait.
    clock.advance(10s);
    const auto timedOut = errorOf(std::move(silent));
    EXPECT_EQ(timedOut.kind(), PTPIPError::Case::transactionTimedOut);
    EXPECT_EQ(timedOut.opcode(), 0);
    EXPECT_TRUE(host->isCancelled());
    EXPECT_TRUE(KivoTest::waitUntil([&] { return camera->state() != QAbstractSocket::ConnectedState; }))
        << "the channel was not closed";
    // The timeout is reported once, to the receive that ran into it. A later receive finds the
    // channel closed.
    EXPECT_EQ(errorOf(host->receiveExactly(1, 10.0)).kind(), PTPIPError::Case::connectionClosed);
}

TEST_F(PTPIPChannelTest, PeerCloseEndsTheStreamAfterItsBytes) {
    camera->write("ab", 2);
    camera->disconnectFromHost();
    // Without an idle limit only bytes or the end of the connection can finish the receive. The
    // two bytes sent before the close must still be delivered, and the close shows up on the next
    // receive.
    EXPECT_EQ(KivoTest::runTask(host->receiveExactly(2, std::nullopt)), QByteArray("ab"));
    const auto e = errorOf(host->receiveExactly(1, std::nullopt));
    EXPECT_EQ(e.kind(), PTPIPError::Case::connectionClosed);
    EXPECT_STREQ(e.what(), "The camera closed the connection");
}

TEST_F(PTPIPChannelTest, AnnouncedLengthReservesNoMoreThanTheBytesThatCame) {
    // A peer announces a 256 MB body and trickles a byte at a time: beyond what a receive
    // reserves up front, the buffer grows with the bytes held, not by doubling at every piece.
    const qint64 before = heapInUse();
    auto receive = host->receiveExactly(256 << 20, std::nullopt);
    for (int i = 0; i < 24; ++i) {
        camera->write("x", 1);
        camera->flush();
        // Waiting for each byte keeps the pieces apart. Written together, they could arrive as one
        // and the buffer would grow only once.
        ASSERT_TRUE(KivoTest::waitUntil([&] { return host->bytesReceived() == i + 1; })) << "byte " << i << " did not arrive";
    }
    // The 8 MiB on top of the cap leaves room for other allocations made meanwhile, yet the sum
    // must stay far below the announced 256 MiB for the check to mean anything.
    EXPECT_LT(heapInUse() - before, PTPIPChannel::initialReserveCap + (qint64(8) << 20));
    // The rest of the body never comes and there is no idle timer, so the receive has to be ended
    // by hand.
    host->cancel();
    EXPECT_EQ(errorOf(std::move(receive)).kind(), PTPIPError::Case::connectionClosed);
}

// A send on a connection the camera dropped fails with the text the dialler's retry line
// quotes: it names the camera's address.
TEST_F(PTPIPChannelTest, AFailedSendNamesTheCamerasAddress) {
    camera->abort();
    // This receive makes sure the host has noticed the drop. A send before that could still be
    // accepted by the local socket.
    EXPECT_EQ(errorOf(host->receiveExactly(1, std::nullopt)).kind(), PTPIPError::Case::connectionClosed);
    const auto e = errorOf(host->send(PTPIPPacket::probeRequest, QByteArray()));
    EXPECT_EQ(e.kind(), PTPIPError::Case::connectFailed);
    EXPECT_EQ(e.host(), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Could not reach the camera at 127.0.0.1 ("))) << e.what();
}

TEST_F(PTPIPChannelTest, CancelEndsAPendingReceive) {
    // Nothing is written and no timer is set, so cancel is the only thing that can end this
    // receive.
    auto pending = host->receiveExactly(4, std::nullopt);
    host->cancel();
    EXPECT_EQ(errorOf(std::move(pending)).kind(), PTPIPError::Case::connectionClosed);
}

TEST(PTPIPChannelConnect, RefusedConnectionNamesTheHost) {
    Platform::VirtualClock clock;
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    // The port has to be read while the server is listening, since closing it gives the number up.
    const quint16 port = probe.serverPort();
    probe.close();  // nothing listens there any more
    try {
        KivoTest::runTask(PTPIPChannel::connect(QStringLiteral("127.0.0.1"), port, 10, &clock));
        ADD_FAILURE() << "connected";
    } catch (const PTPIPError& e) {
        EXPECT_EQ(e.kind(), PTPIPError::Case::connectFailed);
        EXPECT_EQ(e.host(), QStringLiteral("127.0.0.1"));
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Could not reach the camera at 127.0.0.1 (")));
    }
}

TEST(PTPIPChannelConnect, ConnectionThatNeverCompletesTimesOut) {
    // A listener with a backlog of 0 whose queue is already full drops further SYNs, so the
    // next connection attempt stays pending.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const quint16 port = ntohs(address.sin_port);
    // The fillers live until the test ends and so keep holding their places in the queue during
    // the attempt.
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    // Real time, not the virtual clock: the kernel needs a moment to put the fillers' connections
    // in the queue before the attempt starts.
    KivoTest::processEventsFor(300);

    Platform::VirtualClock clock;
    auto attempt = PTPIPChannel::connect(QStringLiteral("127.0.0.1"), port, 10, &clock);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return clock.sleeperCount() == 1; }))
        << "the receive is not waiting on its idle timer";
    // Gives the attempt real time in which it could connect. The virtual clock stands still
    // meanwhile, so the timeout can't come from this wait.
    KivoTest::processEventsFor(200);
    clock.advance(10s);
    try {
        KivoTest::runTask(std::move(attempt));
        ADD_FAILURE() << "connected";
    } catch (const PTPIPError& e) {
        EXPECT_STREQ(e.what(), "Could not reach the camera at 127.0.0.1 (connect timed out)");
    }
    ::close(fd);
}
