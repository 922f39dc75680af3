// One Canon body over USB and then over Wi-Fi is one camera: the simulated body gives the USB
// strings a real Canon body gives ("Canon Inc.", "Canon Digital Camera") and serves PTP/IP on
// loopback. Its name, held photos, card-backup choice and preset follow it from one link to
// the other, and what an earlier version kept under its USB name is still found.

#include "CanonEngineTestSupport.h"

#include "KivoPTPKit/Canon/Engine/CanonWaitingShots.h"
#include "KivoPTPKit/Engine/CardBackupStore.h"
#include "KivoPTPKit/Presets/CameraPreset.h"
#include "PTPWire/PTPCodes.h"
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

    // A shot of the body's own button whose every transfer fails: given up on after three
    // strikes and left on the camera, then the body is let go. Its handle; none when the
    // photo was saved after all or its transfers were not given up on.
    std::optional<quint32> shotLeftOnTheCamera(const KivoTest::LogCapture& log)
    {
        camera->setObjectTransfersFail(true);
        const QList<quint32> shot = pressShutterButton();
        const bool givenUp = shot.size() == 1
                             && KivoTest::waitUntil([&] { return log.contains(QStringLiteral("strike 3/3")); }, 30000)
                             && KivoTest::waitUntil([&] { return !engine->isDownloading(); }, 5000);
        KivoTest::processEventsFor(200);
        const bool unsaved = engine->savedPhotoCount() == 0;
        engine->disconnect();
        if (camera->isPlugged()) camera->unplug();
        camera->setObjectTransfersFail(false);
        KivoTest::processEventsFor(100);
        if (!givenUp || !unsaved) return std::nullopt;
        return shot.first();
    }

    // Over the first link: the default preset seeded, card 2 chosen for card backup, and a
    // shot left on the camera, whose handle goes to `handle`.
    ::testing::AssertionResult recordedOverTheFirstLink(const KivoTest::LogCapture& log, quint32& handle)
    {
        const auto seeded = presetDone(log, QStringLiteral("Seeded 'default Canon EOS R6' preset for Canon EOS R6 from current body state"));
        if (!seeded) return seeded;
        engine->setCardBackupSlot(QStringLiteral("card2"));
        const std::optional<quint32> held = shotLeftOnTheCamera(log);
        if (!held) return ::testing::AssertionFailure() << "no shot was left on the camera";
        handle = *held;
        return ::testing::AssertionSuccess();
    }

    // Over its second link the body is the one of the first: one name, the card-backup choice
    // and preset made over the first, and the photo left on the camera fetched whole.
    void expectTheBodyOfTheFirstLink(const KivoTest::LogCapture& log, quint32 handle, const QByteArray& photo)
    {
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
            << "seeded once, over the first link";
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

namespace {

using Outside = KivoCameraSim::VirtualCamera::OutsideSession;

// How the body meets the DeviceInfo request sent when it is plugged in (outside a session);
// the same request inside the session is answered.
struct PlugInAnswer {
    const char* name;
    Outside answer;
    bool named;   // the plug-in request names the body
};

const PlugInAnswer kPlugInAnswers[] = {
    {"transactionIdZero", Outside::transactionZero, true},
    {"echo", Outside::echo, true},
    {"refused", Outside::refuse, false},
    {"silent", Outside::silent, false},
    {"garbage", Outside::garbage, false},
};

void PrintTo(const PlugInAnswer& answer, std::ostream* os) { *os << answer.name; }

class CanonOneBodyAtPlugIn : public CanonOneBody, public ::testing::WithParamInterface<std::tuple<PlugInAnswer, bool>> {
protected:
    ::testing::AssertionResult plugInAs(const PlugInAnswer& answer)
    {
        camera->setOutsideSession(answer.answer);
        const auto connected = plugInAndConnect();
        if (!connected) return connected;
        const QString name = camera->device()->name();
        if (name != (answer.named ? kModel : kUsbName))
            return ::testing::AssertionFailure() << "the device was named " << name.toStdString() << " at plug-in";
        return ::testing::AssertionSuccess();
    }
};

} // namespace

// However the body met the DeviceInfo request at plug-in, it has one name and one set of
// records on both links, in either order: a photo held on the camera after failed transfers
// over the first link is fetched over the second, and the preset and card-backup choice made
// over the first are the ones used.
TEST_P(CanonOneBodyAtPlugIn, OneNameAndOneSetOfRecordsOnBothLinks)
{
    const auto& [answer, usbFirst] = GetParam();
    KivoTest::LogCapture log;
    if (usbFirst)
        ASSERT_TRUE(plugInAs(answer));
    else
        ASSERT_TRUE(connectOverWiFi());
    EXPECT_EQ(engine->cameraName(), kModel);
    EXPECT_EQ(engine->cameraManufacturer(), QStringLiteral("Canon"));
    quint32 handle = 0;
    ASSERT_TRUE(recordedOverTheFirstLink(log, handle));
    const QByteArray photo = contentOf(handle);

    if (usbFirst)
        ASSERT_TRUE(connectOverWiFi());
    else
        ASSERT_TRUE(plugInAs(answer));
    expectTheBodyOfTheFirstLink(log, handle, photo);
}

INSTANTIATE_TEST_SUITE_P(PlugInRequest, CanonOneBodyAtPlugIn, ::testing::Combine(::testing::ValuesIn(kPlugInAnswers), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<PlugInAnswer, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_UsbFirst" : "_WiFiFirst");
                         });

// A body that gives no DeviceInfo inside its session either keeps its USB name, and says why.
TEST_F(CanonOneBody, KeepsItsUsbNameWhenNoDeviceInfoIsGivenAtAll)
{
    KivoTest::LogCapture log;
    camera->scriptAnswer(PTPOpcode::getDeviceInfo, PTPResponse::sessionNotOpen, 2);
    ASSERT_TRUE(plugInAndConnect());
    EXPECT_EQ(engine->cameraName(), kUsbName);
    EXPECT_TRUE(log.contains(QStringLiteral("USB: DeviceInfo not read in the session either (refused with 0x2003) — keeping the USB name ") + kUsbName))
        << log.messages(QStringLiteral("ptp")).join(QLatin1Char('\n')).toStdString();
}
