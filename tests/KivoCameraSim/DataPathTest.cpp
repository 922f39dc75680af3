// The simulator's in-data bytes: generated objects read the same in any pieces, and an object
// streamed through a loopback TCP connection arrives whole and in order.

#include "KivoPTPKit/Transport/PTPIPChannel.h"
#include "Platform/Clock.h"
#include "TestSupport/TestSupport.h"
#include "tools/ptp-camera-sim/PtpIpServer.h"
#include "tools/ptp-camera-sim/VirtualCamera.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using KivoPTPKit::PTPIPChannel;

namespace {

QCoro::Task<> serve(std::shared_ptr<PTPIPChannel> channel, std::shared_ptr<KivoCameraSim::ObjectContent> content) {
    try {
        // Named values: g++ 12 destroys a temporary inside a co_await expression twice.
        const auto reply = KivoCameraSim::OperationReply::withStream(content, 0, content->size());
        const qint64 pieceSize = KivoCameraSim::PtpIpServer::Options{}.dataPieceSize;
        co_await KivoCameraSim::PtpIpServer::sendDataBytes(channel, reply, qint64(content->size()), pieceSize);
        co_await channel->receiveExactly(1, std::nullopt);   // until the reader hangs up
    } catch (const std::exception&) {
    }
}

QCoro::Task<QByteArray> drain(quint16 port, qint64 size) {
    auto channel = co_await PTPIPChannel::connect(QStringLiteral("127.0.0.1"), port, 10, &Platform::Clock::system());
    const QByteArray bytes = co_await channel->receiveExactly(size, 10.0);
    channel->cancel();
    co_return bytes;
}

} // namespace

TEST(SimulatorDataPath, StreamsAnObjectWholeAndInOrder) {
    const auto content = KivoCameraSim::ObjectContent::raw(23'456'789, 7);
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, content] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            socket->setParent(nullptr);
            serve(PTPIPChannel::adopt(socket, &Platform::Clock::system()), content);
        }
    });
    const auto received = KivoTest::runTask(drain(server.serverPort(), qint64(content->size())), 30000);
    ASSERT_TRUE(received);
    EXPECT_TRUE(*received == content->readAll());
    KivoTest::processEventsFor(100);   // the server side sees the hang-up
}

TEST(SimulatorObjects, GeneratedBytesAreTheSameInAnyPiecesAndNoBlockRepeats) {
    const auto content = KivoCameraSim::ObjectContent::jpeg(5'000'000, 3);
    const QByteArray all = content->readAll();
    EXPECT_TRUE(all.startsWith(QByteArray::fromHex("FFD8FFE1")));
    EXPECT_TRUE(all.endsWith(QByteArray::fromHex("FFD9")));
    for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(4096), qsizetype(65537), qsizetype(1) << 20,
                                  qsizetype(3'000'001)}) {
        QByteArray assembled(all.size(), Qt::Uninitialized);
        for (qsizetype offset = 0; offset < all.size(); offset += piece) {
            const qsizetype n = std::min(piece, all.size() - offset);
            content->read(quint64(offset), reinterpret_cast<std::uint8_t*>(assembled.data() + offset), std::size_t(n));
        }
        EXPECT_TRUE(assembled == all) << "pieces of " << piece;
    }
    // A block a host puts at the wrong offset never matches the bytes expected there.
    constexpr qsizetype block = 1 << 20;
    for (qsizetype k = 2; k < 4; ++k) EXPECT_NE(all.mid(block, block), all.mid(k * block, block)) << k;
    EXPECT_NE(KivoCameraSim::ObjectContent::jpeg(5'000'000, 4)->readAll(), all);
}
