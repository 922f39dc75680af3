// Card recovery over a Wi-Fi-style connection to the simulated body: the first connection
// records the card's newest file, photos taken while the link was down are brought in on a
// later connection, once, in card order, and never again.

#include "CanonEngineTestSupport.h"

#include "Platform/PhotoFileWriter.h"
#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"
#include "KivoPTPKit/Transport/PTPIPTransport.h"
#include "tools/ptp-camera-sim/CanonCardSlots.h"
#include "tools/ptp-camera-sim/PtpIpServer.h"

#include <atomic>

using CanonEngineTest::Fixture;
using KivoPTPKit::CanonCameraManager;
namespace CardSlots = KivoCameraSim::CanonCardSlots;

namespace {

class CanonRecovery : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        engine->autoStartSessionOnConnect = false;
        CardSlots::install(*camera, *dialect, {true, 500}, {false, 0});
        CardSlots::shootWhileDisconnected(*camera, 3, 1, true);
        // The network side runs on real time (loopback answers at once); the engine's own
        // waits stay virtual.
        server = std::make_unique<KivoCameraSim::PtpIpServer>(camera);
        ASSERT_TRUE(server->listen());
    }

    void TearDown() override
    {
        engine->disconnect();
        KivoTest::processEventsFor(50);
        server.reset();
        Fixture::TearDown();
    }

    // Opens PTP/IP to the body and hands the session to the engine, as the Wi-Fi link does;
    // waits until connected and, with `withBaseline`, until the card's baseline is recorded
    // (at once when the body already has one).
    ::testing::AssertionResult connectOverWiFi(bool withBaseline = true)
    {
        using namespace KivoPTPKit;
        auto transport = std::make_shared<PTPIPTransport>(
            PTPIPTransport::Configuration(QStringLiteral("127.0.0.1"), server->port(),
                                          PTPIPClientIdentity(QByteArray(16, '\x42'), QStringLiteral("Test (Linux)"))));
        if (!KivoTest::runTask(transport->open())) return ::testing::AssertionFailure() << "PTP/IP did not open";
        auto session = std::make_shared<PTPSession>(transport, clock);
        const auto opened = KivoTest::runTask(session->send(0x1002, {1}));
        if (!opened || !opened->isOK()) return ::testing::AssertionFailure() << "OpenSession was refused";
        auto controller = std::make_shared<CanonCameraController>(session, clock);
        engine->adoptWiFiSession(session, controller, transport,
                                 {QStringLiteral("Canon EOS R6"), QStringLiteral("Canon Inc."), QStringLiteral("peer"), serial});
        const QString key = CanonCameraManager::cardWatermarkKey(serial, {});
        if (KivoTest::waitUntil(
                [&] { return engine->connectionState().isConnected() && (!withBaseline || engine->cardWatermarks().contains(key)); },
                15000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << (engine->connectionState().isConnected() ? "connected without a card baseline"
                                                                                          : "the engine did not connect");
    }

    void disconnectWiFi()
    {
        engine->disconnect();
        KivoTest::processEventsFor(50);
    }

    int recover() { return KivoTest::runTask(engine->recoverCardOrphans(), 30000).value_or(-1); }
    QString watermark() const { return engine->cardWatermarks().value(CanonCameraManager::cardWatermarkKey(serial, {})).toString(); }
    QByteArray savedBytes(const QString& name) const
    {
        QFile f(saveDir().filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString serial = QStringLiteral("  SIMCANON0001\t");
    std::unique_ptr<KivoCameraSim::PtpIpServer> server;
};

} // namespace

TEST_F(CanonRecovery, PhotosTakenWhileAwayAreSavedOnceInCardOrder)
{
    ASSERT_TRUE(connectOverWiFi());
    EXPECT_TRUE(engine->isWiFiConnection());
    // The first Wi-Fi connection records what is already on the card, keyed by the trimmed serial.
    EXPECT_EQ(engine->cardWatermarks(), (QVariantMap{{QStringLiteral("serial:SIMCANON0001"), QStringLiteral("100CANON/IMG_0003.JPG")}}));
    EXPECT_EQ(recover(), 0);
    EXPECT_TRUE(saveFolderEntries().isEmpty());
    disconnectWiFi();

    const QList<quint32> away = CardSlots::shootWhileDisconnected(*camera, 2, 1, true);
    ASSERT_TRUE(connectOverWiFi());
    KivoTest::LogCapture log;
    EXPECT_EQ(recover(), 2);
    EXPECT_EQ(saveFolderEntries(), (QStringList{QStringLiteral("IMG_0004.JPG"), QStringLiteral("IMG_0005.JPG")}));
    EXPECT_EQ(savedBytes(QStringLiteral("IMG_0004.JPG")), contentOf(away[0]));
    EXPECT_EQ(savedBytes(QStringLiteral("IMG_0005.JPG")), contentOf(away[1]));
    const QStringList lines = log.messages(QStringLiteral("ptp"));
    const auto at = [&](const QString& prefix) {
        return std::find_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); }) - lines.begin();
    };
    EXPECT_LT(at(QStringLiteral("card recovery: IMG_0004.JPG → IMG_0004.JPG")), at(QStringLiteral("card recovery: IMG_0005.JPG → IMG_0005.JPG")));
    EXPECT_TRUE(log.contains(QStringLiteral("card recovery: 2 RAW file(s) since disconnect are left on the card (orphan recovery is JPEG-only)")));
    EXPECT_EQ(watermark(), QStringLiteral("100CANON/IMG_0005.JPG")); // above IMG_0005.CR3
    EXPECT_TRUE(dialect->completedTransfers().contains(away[0]));
    EXPECT_EQ(engine->savedPhotoURLs().size(), 2); // the save-folder list was refreshed

    // Never again: neither in this session nor after the next reconnect.
    EXPECT_EQ(recover(), 0);
    disconnectWiFi();
    ASSERT_TRUE(connectOverWiFi());
    EXPECT_EQ(recover(), 0);
    EXPECT_EQ(saveFolderEntries().size(), 2);
}

TEST_F(CanonRecovery, APhotoThatFailedIsOfferedAgainNextTime)
{
    ASSERT_TRUE(connectOverWiFi());
    disconnectWiFi();
    const QList<quint32> away = CardSlots::shootWhileDisconnected(*camera, 3);
    // The middle photo cannot be read this time.
    KivoCameraSim::SimObject broken = *camera->object(away[1]);
    const auto content = broken.content;
    broken.content.reset();
    camera->removeObject(away[1]);
    camera->addObject(broken);

    ASSERT_TRUE(connectOverWiFi());
    EXPECT_EQ(recover(), 2);
    EXPECT_EQ(saveFolderEntries(), (QStringList{QStringLiteral("IMG_0004.JPG"), QStringLiteral("IMG_0006.JPG")}));
    EXPECT_EQ(watermark(), QStringLiteral("100CANON/IMG_0004.JPG"));

    broken.content = content;
    camera->removeObject(away[1]);
    camera->addObject(broken);
    EXPECT_EQ(recover(), 2); // the failed one, and the one after it once more
    EXPECT_EQ(savedBytes(QStringLiteral("IMG_0005.JPG")), contentOf(away[1]));
    EXPECT_EQ(watermark(), QStringLiteral("100CANON/IMG_0006.JPG"));
    // The photo saved twice never replaced its first copy.
    EXPECT_EQ(saveFolderEntries().size(), 4);
    EXPECT_EQ(savedBytes(QStringLiteral("IMG_0006.JPG")), contentOf(away[2]));
}

TEST_F(CanonRecovery, APhotoThatArrivesShortLeavesNoFileAndIsOfferedAgain)
{
    ASSERT_TRUE(connectOverWiFi());
    disconnectWiFi();
    const QList<quint32> away = CardSlots::shootWhileDisconnected(*camera, 3);
    // The body lists the middle photo whole but sends only its first 1000 bytes.
    auto shortOne = std::make_shared<std::atomic<quint32>>(away[1]);
    camera->registerOperation(KivoPTPKit::CanonEOSOpcode::getObject,
                              [shortOne](KivoCameraSim::VirtualCamera& c, const KivoCameraSim::OperationRequest& r) {
                                  const auto object = c.object(r.param(0));
                                  if (!object || !object->content) return KivoCameraSim::OperationReply::error(0x2009);
                                  const quint64 length = r.param(0) == shortOne->load() ? 1000 : object->content->size();
                                  return KivoCameraSim::OperationReply::withStream(object->content, 0, length);
                              });

    ASSERT_TRUE(connectOverWiFi());
    KivoTest::LogCapture log;
    EXPECT_EQ(recover(), 2);
    // The streamed part went with its hidden temporary file: nothing under any name.
    EXPECT_EQ(saveFolderEntries(), (QStringList{QStringLiteral("IMG_0004.JPG"), QStringLiteral("IMG_0006.JPG")}));
    EXPECT_TRUE(log.contains(QStringLiteral("card recovery: IMG_0005.JPG size 1000 != announced %1 — skipping this one")
                                 .arg(contentOf(away[1]).size())));
    EXPECT_TRUE(dialect->completedTransfers().contains(away[1]));
    EXPECT_EQ(watermark(), QStringLiteral("100CANON/IMG_0004.JPG"));

    shortOne->store(0);
    EXPECT_EQ(recover(), 2);
    EXPECT_EQ(savedBytes(QStringLiteral("IMG_0005.JPG")), contentOf(away[1]));
    EXPECT_EQ(watermark(), QStringLiteral("100CANON/IMG_0006.JPG"));
    EXPECT_EQ(saveFolderEntries().size(), 4); // IMG_0006.JPG again, under a stamped name
}

TEST_F(CanonRecovery, APhotoIsOnDiskBeforeItsLastBytesAreSent)
{
    // Notes, each time the body reads a piece of the photo to send, how many of its bytes
    // already sit in the save folder's hidden temporary file.
    class WatchedContent final : public KivoCameraSim::ObjectContent {
    public:
        WatchedContent(std::shared_ptr<ObjectContent> inner, QString folder) : m_inner(std::move(inner)), m_folder(std::move(folder)) {}
        quint64 size() const override { return m_inner->size(); }
        void read(quint64 offset, std::uint8_t* destination, std::size_t length) const override
        {
            qint64 onDisk = 0;
            for (const QFileInfo& f : QDir(m_folder).entryInfoList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden)) onDisk += f.size();
            mostOnDisk = std::max(mostOnDisk, onDisk);
            m_inner->read(offset, destination, length);
        }
        mutable qint64 mostOnDisk = 0;

    private:
        std::shared_ptr<ObjectContent> m_inner;
        QString m_folder;
    };

    ASSERT_TRUE(connectOverWiFi());
    disconnectWiFi();
    const quint32 handle = CardSlots::shootWhileDisconnected(*camera, 1, 1, false, 16'000'000).value(0);
    KivoCameraSim::SimObject photo = *camera->object(handle);
    const QByteArray bytes = photo.content->readAll();
    auto watched = std::make_shared<WatchedContent>(photo.content, saveDir().path());
    photo.content = watched;
    camera->removeObject(handle);
    camera->addObject(photo);

    ASSERT_TRUE(connectOverWiFi());
    EXPECT_EQ(recover(), 1);
    EXPECT_EQ(savedBytes(QStringLiteral("IMG_0004.JPG")), bytes);
    EXPECT_GT(watched->mostOnDisk, 0) << "the photo was held in memory until its last byte came";
}

TEST_F(CanonRecovery, AFailedFirstListingIsNoBaselineAndTheNextConnectionTakesIt)
{
    camera->scriptBusy(0x9109, 100000); // the body answers every folder listing with Device busy
    KivoTest::LogCapture log;
    ASSERT_TRUE(connectOverWiFi(false));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return log.contains(QStringLiteral("card baseline: card listing FAILED")); }, 15000));
    EXPECT_TRUE(engine->cardWatermarks().isEmpty());
    EXPECT_FALSE(log.contains(QStringLiteral("card baseline: 0 file(s)")));
    disconnectWiFi();

    camera->scriptBusy(0x9109, 0);
    ASSERT_TRUE(connectOverWiFi());
    EXPECT_EQ(watermark(), QStringLiteral("100CANON/IMG_0003.JPG"));
    // The photos that were on the card before any connection are not "recovered".
    EXPECT_EQ(recover(), 0);
    EXPECT_TRUE(saveFolderEntries().isEmpty());
}

TEST_F(CanonRecovery, ABusyBodyStillGivesTheBaseline)
{
    camera->scriptBusy(0x9109, 3);
    ASSERT_TRUE(connectOverWiFi());
    EXPECT_EQ(watermark(), QStringLiteral("100CANON/IMG_0003.JPG"));
}

TEST_F(CanonRecovery, NothingHappensOverUSB)
{
    ASSERT_TRUE(plugInAndConnect());
    EXPECT_FALSE(engine->isWiFiConnection());
    EXPECT_EQ(recover(), 0);
    EXPECT_TRUE(engine->cardWatermarks().isEmpty());
}

TEST(CanonRecoveryRules, WatermarkKeysAndCardFileNames)
{
    EXPECT_EQ(CanonCameraManager::cardWatermarkKey(QStringLiteral(" \tAB12 "), QStringLiteral("EOS R6")), QStringLiteral("serial:AB12"));
    EXPECT_EQ(CanonCameraManager::cardWatermarkKey(QStringLiteral(" \t"), QStringLiteral("Canon EOS R6")), QStringLiteral("model:canon eos r6"));
    EXPECT_EQ(Platform::PhotoFileName::sanitizedBaseName(QStringLiteral("../../.bashrc")), QStringLiteral("bashrc"));
    EXPECT_EQ(Platform::PhotoFileName::sanitizedBaseName(QStringLiteral("..")), QString());
    EXPECT_EQ(Platform::PhotoFileName::sanitizedBaseName(QStringLiteral("IMG\n_0001.JPG")), QStringLiteral("IMG_0001.JPG"));
}
