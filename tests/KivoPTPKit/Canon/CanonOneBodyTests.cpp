// One Canon body over USB and then over Wi-Fi is one camera: the simulated body gives the USB
// strings a real Canon body gives ("Canon Inc.", "Canon Digital Camera") and serves PTP/IP on
// loopback. Its name, held photos, card-backup choice and preset follow it from one link to
// the other, and what an earlier version kept under its USB name is still found.

#include "CanonEngineTestSupport.h"

#include "KivoPTPKit/Canon/Engine/CanonWaitingShots.h"
#include "KivoPTPKit/Engine/CardBackupStore.h"
#include "KivoPTPKit/Presets/CameraPreset.h"
#include "tools/ptp-camera-sim/PtpIpServer.h"

#include <QFile>

using CanonEngineTest::Fixture;
using namespace KivoPTPKit;
namespace WaitingShots = KivoPTPKit::CanonEngine::WaitingShots;

namespace {

const QString kModel = QStringLiteral("Canon EOS R6");
const QString kUsbName = QStringLiteral("Canon Inc. Canon Digital Camera");

class CanonOneBody : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        Engine::autoApplyPresetsOnConnect = true;
        server = std::make_unique<KivoCameraSim::PtpIpServer>(camera);
        ASSERT_TRUE(server->listen());
    }
    void TearDown() override
    {
        engine->disconnect();
        KivoTest::processEventsFor(50);
        server.reset();
        Engine::autoApplyPresetsOnConnect = false;
        Fixture::TearDown();
    }

    ::testing::AssertionResult connectOverWiFi()
    {
        if (!KivoTest::runTask(engine->connectWiFi(QStringLiteral("127.0.0.1"), server->port(), 180, WiFiRemoteMode::computer,
                                                   std::nullopt, false),
                               30000))
            return ::testing::AssertionFailure() << "the Wi-Fi connect did not return";
        if (!engine->connectionState().isConnected())
            return ::testing::AssertionFailure() << engine->connectionState().errorMessage().toStdString();
        return ::testing::AssertionSuccess();
    }

    // The body's preset work of this connection is done.
    ::testing::AssertionResult presetDone(const KivoTest::LogCapture& log, const QString& line)
    {
        if (KivoTest::waitUntil([&] { return log.messages(QStringLiteral("preset")).contains(line); }, 15000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no \"" << line.toStdString() << "\" in:\n"
                                             << log.messages(QStringLiteral("preset")).join(QLatin1Char('\n')).toStdString();
    }

    QByteArray savedBytes() const
    {
        const QStringList files = saveDir().entryList(QDir::Files, QDir::Name);
        if (files.size() != 1) return {};
        QFile file(saveDir().filePath(files.first()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::unique_ptr<KivoCameraSim::PtpIpServer> server;
};

} // namespace

// Over USB the body is named by its DeviceInfo, as over Wi-Fi. A photo whose transfers kept
// failing over USB is looked up, counted and fetched when the body comes back over Wi-Fi; the
// preset seeded over USB is the one applied over Wi-Fi, and so is the card-backup choice.
TEST_F(CanonOneBody, OneNameAndOneSetOfRecordsOverUsbAndWiFi)
{
    KivoTest::LogCapture log;
    ASSERT_TRUE(plugInAndConnect());
    EXPECT_EQ(engine->cameraName(), kModel);
    EXPECT_EQ(engine->cameraManufacturer(), QStringLiteral("Canon"));
    ASSERT_TRUE(presetDone(log, QStringLiteral("Seeded 'default Canon EOS R6' preset for Canon EOS R6 from current body state")));
    engine->setCardBackupSlot(QStringLiteral("card2"));

    camera->setObjectTransfersFail(true);
    const QList<quint32> shot = pressShutterButton();
    ASSERT_EQ(shot.size(), 1);
    const quint32 handle = shot.first();
    const QByteArray photo = contentOf(handle);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return log.contains(QStringLiteral("strike 3/3")); }, 30000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->isDownloading(); }, 5000));
    KivoTest::processEventsFor(200);
    EXPECT_EQ(engine->savedPhotoCount(), 0);
    engine->disconnect();
    camera->unplug();
    camera->setObjectTransfersFail(false);
    KivoTest::processEventsFor(100);

    ASSERT_TRUE(connectOverWiFi());
    EXPECT_EQ(engine->cameraName(), kModel);
    EXPECT_EQ(connectedNames, (QStringList{kModel, kModel}));
    EXPECT_EQ(engine->cardBackupSlot(), QStringLiteral("card2"));
    EXPECT_TRUE(presetDone(log, QStringLiteral("Auto-applying 'default Canon EOS R6' to Canon EOS R6 (manufacturer Canon)")));
    ASSERT_TRUE(waitForSavedCount(1, 30000)) << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("init: 1 photo(s) of an earlier connection still on the camera — queued: [\"0x%1\"]")
                                 .arg(QString::asprintf("%08X", handle))))
        << log.messages(QStringLiteral("ptp")).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(savedBytes(), photo);
    EXPECT_EQ(engine->pendingSaveCount(), 0);
    EXPECT_EQ(log.messages(QStringLiteral("preset"))
                  .count(QStringLiteral("Seeded 'default Canon EOS R6' preset for Canon EOS R6 from current body state")),
              1)
        << "seeded once, over USB";
}

// What an earlier version kept under the name the body's USB strings gave (a photo not yet
// saved, the card-backup choice, the active preset) is found when the body connects under
// its model, and is kept under the body's own keys from then on.
TEST_F(CanonOneBody, RecordsKeptUnderTheUsbNameAreStillFound)
{
    const quint32 handle = camera->fillCard(1, 200'000).first();
    makeDecodable({handle});
    const auto object = camera->object(handle);
    ASSERT_TRUE(object);
    WaitingShots::store(*defaults, QStringLiteral("model:") + kUsbName.toLower(),
                        {{handle, WaitingShots::Shot{object->size(), object->format, object->filename, true}}});
    CardBackupStore(*defaults).setCardBackupSlot(QStringLiteral("card2"), QStringLiteral("Canon"), kUsbName);
    CameraPreset studio;
    studio.id = QUuid::createUuid();
    studio.name = QStringLiteral("studio");
    studio.createdAt = studio.modifiedAt = QDateTime::fromSecsSinceEpoch(clock.now().toSecsSinceEpoch(), Qt::UTC);
    studio.sourceCameraManufacturer = QStringLiteral("Canon");
    studio.sourceCameraModel = kUsbName;
    ASSERT_TRUE(presets->save(studio));
    presets->setActive(studio, QStringLiteral("Canon"), kUsbName);

    KivoTest::LogCapture log;
    ASSERT_TRUE(plugInAndConnect());
    EXPECT_EQ(engine->cameraName(), kModel);
    EXPECT_TRUE(presetDone(log, QStringLiteral("Auto-applying 'studio' to Canon EOS R6 (manufacturer Canon)")));
    EXPECT_EQ(engine->cardBackupSlot(), QStringLiteral("card2"));
    ASSERT_TRUE(waitForSavedCount(1, 30000)) << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(savedBytes(), contentOf(handle));

    // Written under the body's own keys; nothing waits under the old one any more.
    EXPECT_EQ(CardBackupStore(*defaults).map().value(QStringLiteral("canon|canon eos r6")), QStringLiteral("card2"));
    EXPECT_EQ(presets->activePresetMap().value(CameraPresetLibrary::mapKey(QStringLiteral("Canon"), kModel)), studio.id);
    EXPECT_TRUE(defaults->dictionary(WaitingShots::kKey).isEmpty());
}
