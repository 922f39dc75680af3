// The Nikon engine against the simulated Nikon body on the virtual USB port.
#if __has_include("tools/ptp-camera-sim/VirtualCamera.h")

#include "NikonEngineTestSupport.h"
#include "PreviewGate.h"
#include "PTPRealData.h"
#include "RawShotSteps.h"
#include "tools/ptp-camera-sim/SimulatedBodies.h"

#include "KivoPTPKit/Engine/CardBackupStore.h"
#include "KivoPTPKit/Engine/PhotoNaming.h"
#include "KivoPTPKit/Engine/SaveBacklog.h"
#include "KivoPTPKit/Nikon/Engine/NikonCamera.h"
#include "KivoPTPKit/Nikon/Protocol/NikonCodes.h"
#include "KivoPTPKit/Nikon/Protocol/NikonPropertyFormatter.h"
#include "KivoPTPKit/Transport/EventLineSummary.h"
#include "PTPWire/PTPCodes.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimeZone>
#include <atomic>
#include <cstdio>
#include <mutex>

using namespace KivoPTPKit;
using NikonEngineTest::Fixture;

namespace {

constexpr quint16 kGetEvent = 0x90C7;
constexpr quint32 kSdram = NikonCapture::sdramHandle;
const QRegularExpression kShotName(QStringLiteral("^IMG_\\d{8}_\\d{6}_\\d{3}_FFFF0001\\.jpg$"));

// The engine's clock, recording the length of every wait it is asked for.
class RecordingClock final : public Platform::Clock {
public:
    explicit RecordingClock(Platform::Clock& inner) : m_inner(inner) {}
    qint64 monotonicMs() const override { return m_inner.monotonicMs(); }
    QDateTime now() const override { return m_inner.now(); }
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, Platform::CancelToken token) override
    {
        waits.append(int(duration.count()));
        return m_inner.sleep(duration, std::move(token));
    }
    QList<int> waits;

private:
    Platform::Clock& m_inner;
};

class NikonEngine : public Fixture {};

} // namespace

TEST_F(NikonEngine, FindsTheBodySetsItUpInOrderAndAnnouncesItOnce)
{
    makeEngine();
    KivoTest::LogCapture log;
    // A body of another make on the same bus is only noted.
    auto canon = KivoCameraSim::makeGenericBody(QStringLiteral("canon"));
    canon->attach(service);
    ASSERT_TRUE(plugInAndConnect());

    EXPECT_EQ(stateTexts, (QStringList{QStringLiteral("searching"), QStringLiteral("connecting"), QStringLiteral("connected")}));
    EXPECT_EQ(connectedNames, QStringList{QStringLiteral("Nikon Z 8")});
    EXPECT_EQ(engine->reportedModel(), QStringLiteral("Z 8"));
    EXPECT_EQ(engine->cameraManufacturer(), QStringLiteral("Nikon"));
    EXPECT_TRUE(log.contains(QStringLiteral("didAdd ignored (not Nikon): ")));
    EXPECT_TRUE(log.contains(QStringLiteral("deviceBrowser started (VID 0x04B0)")));
    EXPECT_TRUE(engine->isPollerRunning());

    // The order of the set-up on the wire: device information, host control, card slots and
    // recording media, the six settings, the clock; then the first poll.
    // (The device's own session open lists the card first; the engine's steps follow.)
    ASSERT_TRUE(KivoTest::waitUntil([&] { return received(kGetEvent) > 0; }));
    const QList<quint16> ops = camera->receivedOperations();
    qsizetype at = ops.indexOf(0x1001);
    for (quint16 step : QList<quint16>{0x90C2, 0x1004, 0x1016, 0x1014, 0x1015, kGetEvent}) {
        const qsizetype next = ops.indexOf(step, at);
        EXPECT_GT(next, at) << "0x" << std::hex << step << " not after the step before it";
        at = std::max(at, next);
    }
    EXPECT_EQ(ops.count(0x1014), 6);
    EXPECT_EQ(dialect->cameraMode(), 1u);

    EXPECT_EQ(engine->aperture(), QStringLiteral("f/5.6"));
    EXPECT_EQ(engine->iso(), QStringLiteral("400"));
    EXPECT_EQ(engine->imageSize(), QStringLiteral("6048x4024"));
    EXPECT_EQ(engine->imageSizeOptions().size(), 3);
    EXPECT_EQ(engine->activeRecordingMedia(), NikonRecordingMedia::sdram);
    EXPECT_EQ(engine->cardObjectCount(), 3);
    ASSERT_TRUE(engine->cameraClock());
    EXPECT_EQ(engine->cameraClock()->date(), QDate(2024, 3, 5));
    EXPECT_TRUE(log.contains(QStringLiteral("connected: Nikon Z 8")));

    // Unplugged: back to searching, one disconnected notice, the lists gone, the labels kept.
    camera->unplug();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->connectionState().kind() == PTPConnectionState::Kind::searching; }));
    EXPECT_EQ(disconnectedPosts, 1);
    EXPECT_EQ(connectedNames.size(), 1);
    EXPECT_TRUE(engine->apertureOptions().isEmpty());
    EXPECT_EQ(engine->aperture(), QStringLiteral("f/5.6"));
    EXPECT_EQ(engine->imageSize(), QStringLiteral("\u2014"));
    EXPECT_FALSE(engine->isPollerRunning());
    canon->unplug();
}

TEST_F(NikonEngine, HostControlIsNotAskedForWhenTheApplicationTurnsItOff)
{
    Engine::entersHostControl = false;
    ASSERT_TRUE(plugInAndConnect());
    EXPECT_EQ(dialect->cameraMode(), 0u);
    EXPECT_FALSE(camera->receivedOperations().contains(0x90C2));
}

TEST_F(NikonEngine, TheSetUpEndsWithThePresetAutoApply)
{
    Engine::autoApplyPresetsOnConnect = true;
    bool applying = false;
    makeEngine();
    QObject receiver; // the connection ends with the test, before the locals it writes
    QObject::connect(engine.get(), &Engine::isApplyingPresetChanged, &receiver, [&] { applying |= engine->isApplyingPreset(); });
    ASSERT_TRUE(plugInAndConnect());
    // No preset is active for a body seen for the first time: one is seeded from its settings.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return presets->activePreset(QStringLiteral("Nikon"), QStringLiteral("Z 8")).has_value(); }))
        << "no preset was seeded";
    EXPECT_TRUE(applying);
    EXPECT_TRUE(KivoTest::waitUntil([&] { return !engine->isApplyingPreset(); }));
    Engine::autoApplyPresetsOnConnect = false;
}

TEST_F(NikonEngine, ASetUpInterruptedByADisconnectNeverEndsConnected)
{
    makeEngine();
    camera->scriptDelay(0x1014, std::chrono::milliseconds(100));
    engine->startAutoMonitor();
    plugIn();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return camera->receivedOperations().contains(0x1014); }, 15000));
    engine->disconnect();
    KivoTest::processEventsFor(1500);
    EXPECT_FALSE(stateTexts.contains(QStringLiteral("connected")));
    EXPECT_EQ(engine->connectionState(), PTPConnectionState::searching());
    EXPECT_FALSE(engine->isPollerRunning());
    EXPECT_EQ(engine->cameraName(), QString());
}

TEST_F(NikonEngine, AQuietBodyIsPolledLessOftenUntilItSpeaks)
{
    makeEngine();
    RecordingClock recording(clock);
    Engine::Environment env;
    env.clock = &recording;
    env.notifications = &center;
    env.defaults = defaults.get();
    env.deviceBrowser = browser;
    env.presets = presets.get();
    engine = std::make_unique<Engine>(env);
    engine->autoStartSessionOnConnect = true;
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_TRUE(KivoTest::waitUntil([&] { return recording.waits.size() >= 13; }, 15000));
    QList<int> expected{100, 100, 100};
    for (int i = 0; i < 8; ++i) expected << 250;
    expected << 500 << 500;
    EXPECT_EQ(recording.waits.mid(0, 13), expected);

    // A dial turned on the body: the next poll has an event, the wait drops to 100 ms and
    // the one setting is read again.
    const int before = int(recording.waits.size());
    dialect->changeProperty(NikonPropCode::fNumber, PTPValue::fromUInt16(800));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->aperture() == QStringLiteral("f/8"); }, 15000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return recording.waits.size() > before + 1; }));
    EXPECT_TRUE(recording.waits.mid(before).contains(100));
    engine->disconnect();
    engine.reset();
}

TEST_F(NikonEngine, AShotLandsOneByteExactFileWithPreviewAndFreesTheSDRAM)
{
    options.refusesDeleteObject = true; // freed with DelImageSDRAM
    ASSERT_TRUE(plugInAndConnect());
    KivoTest::LogCapture log;
    ASSERT_TRUE(KivoTest::runTask(engine->takePicture(), 30000));
    ASSERT_TRUE(waitForSavedCount(1));

    const QStringList files = saveFolderEntries();
    ASSERT_EQ(files.size(), 1) << files.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(kShotName.match(files.first()).hasMatch()) << files.first().toStdString();
    EXPECT_EQ(fileBytes(files.first()), sdramImage(1));
    EXPECT_EQ(engine->savedPhotoCount(), 1);
    EXPECT_EQ(engine->savedPhotoURLs(), QList<QUrl>{QUrl::fromLocalFile(saveDir().filePath(files.first()))});
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->lastCapturedImage() != nullptr; }));
    EXPECT_EQ(engine->lastCapturedImage()->size(), QSize(64, 48));
    EXPECT_EQ(dialect->sdramImageCount(), 0);
    EXPECT_EQ(received(0x90C3), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("release → SDRAM")));
    EXPECT_FALSE(engine->lastErrorMessage());
}

// The saved line gives the photo's size in binary megabytes (1,048,576 bytes) with one
// decimal: a shot of 6,000,000 bytes is logged as 5.7 MB.
TEST_F(NikonEngine, TheSavedLineGivesTheSizeInBinaryMegabytes)
{
    static constexpr std::pair<quint64, const char*> cases[] = {{800, "0.0"}, {1'048'576, "1.0"}, {6'000'000, "5.7"}};
    // The n-th shot (numbered after the card's three files) holds bytes of the n-th size.
    options.sdramContent = [](quint32 number) {
        return KivoCameraSim::ObjectContent::fromBytes(QByteArray(qsizetype(cases[(number - 4) % 3].first), 'N'));
    };
    ASSERT_TRUE(plugInAndConnect());
    int saved = 0;
    for (const auto& [bytes, megabytes] : cases) {
        SCOPED_TRACE(bytes);
        KivoTest::LogCapture log;
        const QStringList before = saveFolderEntries();
        ASSERT_TRUE(KivoTest::runTask(engine->takePicture(), 30000));
        ASSERT_TRUE(waitForSavedCount(++saved));
        QStringList landed = saveFolderEntries();
        for (const QString& old : before) landed.removeOne(old);
        ASSERT_EQ(landed.size(), 1) << landed.join(QLatin1Char(' ')).toStdString();
        const QString name = landed.first();
        ASSERT_EQ(fileBytes(name).size(), qsizetype(bytes));
        EXPECT_TRUE(log.contains(QStringLiteral("saved %1 (%2 MB, total %3)").arg(name, QLatin1String(megabytes)).arg(saved)))
            << log.messages(QStringLiteral("nikon.download")).join(QLatin1Char('\n')).toStdString();
    }
}

// The remote shutter is free again as soon as the photo is saved: while the first shot's
// preview is still being decoded, a second release runs to its saved photo.
TEST_F(NikonEngine, ASecondReleaseLandsWhileTheFirstShotsPreviewIsStillDecoding)
{
    options.sdramContent = nullptr;
    ASSERT_TRUE(plugInAndConnect());
    KivoTest::PreviewGate gate;
    ASSERT_TRUE(KivoTest::runTask(engine->takePicture(), 30000)) << "the release waited for the preview";
    ASSERT_TRUE(waitForSavedCount(1));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return gate.entered() == 1; }, 5000)) << "the first preview did not start";

    ASSERT_TRUE(KivoTest::runTask(engine->takePicture(), 30000)) << "the second release waited for the first preview";
    ASSERT_TRUE(waitForSavedCount(2));
    EXPECT_FALSE(engine->lastCapturedImage()) << "the first preview was not held";

    gate.open();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return gate.entered() == 2 && engine->lastCapturedImage() != nullptr; }, 10000));
}

// The simulator's own JPEG, not one the test made decodable: it shows and opens as an image.
TEST_F(NikonEngine, TheSimulatedBodysOwnPhotoIsAnImage)
{
    options.sdramContent = nullptr;
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_TRUE(KivoTest::runTask(engine->takePicture(), 30000));
    ASSERT_TRUE(waitForSavedCount(1));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->lastCapturedImage() != nullptr; }));
    EXPECT_FALSE(engine->lastCapturedImage()->isNull());
    EXPECT_FALSE(QImage(saveDir().filePath(saveFolderEntries().value(0))).isNull());
}

// A body set to NEF: the simulated body's own NEF is a NEF whose embedded preview the
// engine's RAW preview path shows (with "RAW counts as photo" on).
TEST_F(NikonEngine, TheSimulatedBodysOwnNefShowsItsEmbeddedPreview)
{
    EngineSettings::shared().setTreatsRawAsPhoto(true);
    options.sdramContent = nullptr;
    options.quality = 4; // NEF
    ASSERT_TRUE(plugInAndConnect());
    KivoTest::LogCapture log;
    ASSERT_TRUE(KivoTest::runTask(engine->takePicture(), 30000));
    ASSERT_TRUE(waitForSavedCount(1));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->lastCapturedImage() != nullptr; }));
    EXPECT_EQ(engine->lastCapturedImage()->size(), QSize(1024, 683)); // the 1200 x 800 preview, at the bound
    EXPECT_FALSE(log.contains(QStringLiteral("could not decode")));
    const QString saved = saveFolderEntries().value(0);
    EXPECT_TRUE(saved.endsWith(QLatin1String(".nef"), Qt::CaseInsensitive)) << saved.toStdString();
    EXPECT_TRUE(fileBytes(saved).startsWith(QByteArray("MM\0*", 4))) << "a NEF is a big-endian TIFF file, not a JPEG";
}

// RAW on, end to end: the body's own NEF + Fine shot lands the NEF and the JPEG; with "Keep RAW
// files" off the NEF is a side file beside the JPEG photo, with it on both are photos; a NEF alone
// is a photo shown from its embedded preview, or a side file.
TEST_F(NikonEngine, RawShotsLandTheNefAndTheJpegWithKeepRawOffAndOn)
{
    options.sdramContent = nullptr;
    ASSERT_TRUE(plugInAndConnect());
    const RawShotSteps::Shot shots[] = {
        {QStringLiteral("RAW + Fine"), false, {"jpg", "nef"}, 1, 1},
        {QStringLiteral("RAW + Fine"), true, {"jpg", "nef"}, 2, 0},
        {QStringLiteral("RAW"), true, {"nef"}, 1, 0},
        {QStringLiteral("RAW"), false, {"nef"}, 0, 1},
    };
    for (const auto& shot : shots) ASSERT_NO_FATAL_FAILURE(RawShotSteps::takeAndCheck(*engine, saveDir(), shot));
    EXPECT_EQ(dialect->property(NikonPropCode::compressionSetting)->current, PTPValue::fromUInt8(4));
    EXPECT_EQ(dialect->sdramImageCount(), 0) << "every SDRAM image fetched and freed";
}

TEST_F(NikonEngine, ABurstOfTenShotsLandsTenFiles)
{
    ASSERT_TRUE(plugInAndConnect());
    for (int i = 0; i < 10; ++i) dialect->pressShutterButton();
    ASSERT_TRUE(waitForSavedCount(10, 30000));
    const QStringList files = saveFolderEntries();
    ASSERT_EQ(files.size(), 10);
    QSet<QByteArray> landed, shot;
    for (const QString& f : files) landed.insert(fileBytes(f));
    for (quint32 n = 1; n <= 10; ++n) shot.insert(sdramImage(n));
    EXPECT_EQ(landed, shot);
    EXPECT_EQ(dialect->sdramImageCount(), 0);
    EXPECT_EQ(engine->savedPhotoCount(), 10);
}

TEST_F(NikonEngine, CardBackupWritesToTheCardAndKeepsItsObject)
{
    ASSERT_TRUE(plugInAndConnect());
    KivoTest::LogCapture log;
    engine->setCardBackupSlot(QStringLiteral("card1"));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return log.contains(QStringLiteral("card backup: card1 → RecordingMedia")); }));
    EXPECT_EQ(dialect->property(NikonPropCode::recordingMedia)->current, PTPValue::fromUInt8(0));
    EXPECT_EQ(CardBackupStore(*defaults).cardBackupSlot(QStringLiteral("Nikon"), QStringLiteral("Z 8")), QStringLiteral("card1"));
    EXPECT_TRUE(log.contains(QStringLiteral("card backup: card1 → RecordingMedia card (slots: 1:media, 2:empty)")));
    const int cardImages = engine->cardObjectCount().value_or(-1);

    ASSERT_TRUE(KivoTest::runTask(engine->takePicture(), 30000));
    ASSERT_TRUE(waitForSavedCount(1));
    const QStringList files = saveFolderEntries();
    ASSERT_EQ(files.size(), 1);
    const quint32 handle = files.first().section(QLatin1Char('_'), 4, 4).section(QLatin1Char('.'), 0, 0).toUInt(nullptr, 16);
    ASSERT_TRUE(camera->object(handle)) << "the card object was deleted";
    EXPECT_EQ(fileBytes(files.first()), camera->object(handle)->content->readAll());
    EXPECT_EQ(engine->cardObjectCount(), cardImages + 1);
    EXPECT_EQ(received(0x100B), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("stays on the card (card objects are never deleted)")));
}

TEST_F(NikonEngine, CardBackupWithoutACardFallsBackToSDRAM)
{
    makeEngine();
    camera->removeStorage(0x00010001);
    CardBackupStore(*defaults).setCardBackupSlot(QStringLiteral("card1"), QStringLiteral("Nikon"), QStringLiteral("Z 8"));
    KivoTest::LogCapture log;
    ASSERT_TRUE(plugInAndConnect());
    EXPECT_EQ(engine->cardBackupSlot(), QStringLiteral("card1"));
    EXPECT_EQ(engine->activeRecordingMedia(), NikonRecordingMedia::sdram);
    EXPECT_EQ(dialect->property(NikonPropCode::recordingMedia)->current, PTPValue::fromUInt8(1));
    EXPECT_FALSE(engine->cardObjectCount());
    EXPECT_TRUE(log.contains(QStringLiteral("card backup: card1 selected but no card is present — falling back to SDRAM (host only)")));
}

TEST_F(NikonEngine, ATakenNameGetsASuffixAndTheOtherFileStays)
{
    ASSERT_TRUE(plugInAndConnect());
    engine->stopSession();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->hasPendingWork(); }));
    // The download names its file at this very instant: nothing sleeps meanwhile.
    const QString taken = PhotoNaming::nikon().fileName(clock.now(), kSdram, QString(), QStringLiteral("jpg"));
    QDir().mkpath(saveDir().path());
    QFile planted(saveDir().filePath(taken));
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.write("earlier photo");
    planted.close();

    dialect->pressShutterButton();
    ASSERT_TRUE(KivoTest::runTask(engine->pollOnce()));
    const QStringList files = saveFolderEntries();
    ASSERT_EQ(files.size(), 2) << files.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(fileBytes(taken), QByteArray("earlier photo"));
    const QString suffixed = QString(taken).replace(QStringLiteral(".jpg"), QStringLiteral("_1.jpg"));
    EXPECT_EQ(fileBytes(suffixed), sdramImage(1));
}

// Shots taken while the save folder fails stay on the body and wait, in order; once the folder
// takes files again they are saved before any newer shot, each once, and nothing partial is left.
TEST_F(NikonEngine, ShotsTakenWhileSavingFailsAllLandInOrderOnceTheFolderRecovers)
{
    const QString blocked = QDir(home.path()).filePath(QStringLiteral("blocker/Pictures"));
    const struct {
        const char* fault;
        QString reason;
    } cases[] = {
        {"disk full", QStringLiteral("Not saving — disk full")},
        // A folder beneath a plain file cannot be made or written, also for root.
        {"folder not writable", QStringLiteral("Save folder not writable")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        KivoTest::LogCapture log;
        const bool full = QByteArray(c.fault) == "disk full";
        ASSERT_TRUE(plugInAndConnect());
        const QString good = Engine::saveDirectory();
        QFile blocker(QDir(home.path()).filePath(QStringLiteral("blocker")));
        if (full) {
            *volume.full = true;
        } else {
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            Engine::setSaveDirectory(blocked);
        }
        int backlogSignals = 0;
        QObject receiver; // the connection ends with this round, before the locals it writes
        QObject::connect(engine.get(), &Engine::saveBacklogChanged, &receiver, [&] { ++backlogSignals; });

        constexpr int failedShots = 3;
        const int fetchesBefore = camera->objectTransferRequests();
        for (int shot = 1; shot <= failedShots; ++shot) {
            ASSERT_TRUE(KivoTest::runTask(engine->takePicture(), 30000));
            ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->pendingSaveCount() == shot && !engine->isDownloading(); }))
                << engine->pendingSaveCount() << " waiting after shot " << shot;
        }
        // A volume without room for the photo: nothing is fetched only to be thrown away.
        if (full) {
            EXPECT_EQ(camera->objectTransferRequests() - fetchesBefore, 0);
        }
        std::printf("[ figures ] Nikon, %s: count shown after %d shots %d, whole-photo downloads before the folder recovered %d\n",
                    c.fault, failedShots, engine->pendingSaveCount(), camera->objectTransferRequests() - fetchesBefore);
        for (int n = 1; n <= failedShots; ++n)
            EXPECT_EQ(log.messages(QStringLiteral("nikon.download")).count(QStringLiteral("%1 photo(s) waiting to be saved — ").arg(n) + c.reason), 1)
                << n;
        EXPECT_EQ(engine->saveFailureReason(), c.reason);
        EXPECT_GE(backlogSignals, failedShots);
        EXPECT_EQ(dialect->sdramImageCount(), failedShots) << "no image is freed on the body before it is saved";
        EXPECT_EQ(engine->savedPhotoCount(), 0);
        EXPECT_EQ(saveFolderEntriesBetweenLooks(), QStringList());
        EXPECT_FALSE(log.messages(QStringLiteral("nikon.download")).filter(QStringLiteral("waiting to be saved — ") + c.reason).isEmpty());
        if (!full) {
            // The folder's own error names it once.
            EXPECT_TRUE(log.messages(QStringLiteral("nikon.download"))
                            .contains(QStringLiteral("createDirectory failed for ") + blocked + QStringLiteral(": POSIX#20 — Not a directory")))
                << log.messages(QStringLiteral("nikon.download")).join(QLatin1Char('\n')).toStdString();
        }

        // The folder recovers on its own (space comes back, the blocking file goes): the engine
        // notices without a new shot and saves what waits, the count going down one by one.
        QList<int> counts{engine->pendingSaveCount()};
        QObject counting; // goes before `counts`, and its connection with it
        QObject::connect(engine.get(), &Engine::saveBacklogChanged, &counting, [&] {
            if (counts.constLast() != engine->pendingSaveCount()) counts << engine->pendingSaveCount();
        });
        if (full) {
            *volume.full = false;
        } else {
            ASSERT_TRUE(QFile::remove(blocker.fileName()));
        }
        ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->pendingSaveCount() == 0 && !engine->isDownloading(); }, 30000))
            << engine->pendingSaveCount() << " still waiting";
        EXPECT_EQ(counts, (QList<int>{3, 2, 1, 0}));
        EXPECT_EQ(engine->saveFailureReason(), std::nullopt);
        ASSERT_TRUE(KivoTest::runTask(engine->takePicture(), 30000));
        ASSERT_TRUE(waitForSavedCount(failedShots + 1));

        QStringList files = saveFolderEntries();
        files.sort();
        ASSERT_EQ(files.size(), failedShots + 1) << files.join(QStringLiteral(", ")).toStdString();
        for (int i = 0; i < files.size(); ++i) {
            EXPECT_FALSE(files[i].startsWith(QLatin1Char('.'))) << files[i].toStdString();
            EXPECT_EQ(fileBytes(files[i]), sdramImage(quint32(i + 1))) << "file " << i << " is shot " << i + 1;
        }
        EXPECT_EQ(dialect->sdramImageCount(), 0);
        std::printf("[ figures ] Nikon, %s: %d shots fired, %d files, %d lost\n", c.fault, failedShots + 1,
                    int(files.size()), failedShots + 1 - int(files.size()));

        // Next case from a clean slate.
        TearDown();
        QDir(Engine::saveDirectory()).removeRecursively();
        QDir(good).removeRecursively();
        Engine::setSaveDirectory(good);
        stateTexts.clear();
        connectedNames.clear();
    }
}

// A body whose record of a photo is wrong: it announces 1,000 bytes more than it sends, with
// a complete data phase and an OK response. The bytes are what the body holds: they are saved
// as sent, with both sizes in a warning, and the image is freed on the body only once its file
// is named.
TEST_F(NikonEngine, AShortButCompleteTransferIsSavedAsSentBeforeItIsFreed)
{
    makeEngine();
    camera->setObjectBytesWithheld(1000);
    std::atomic<int> namedAtRelease{-1};
    const QString folder = Engine::saveDirectory();
    camera->setTransactionObserver([&](const KivoCameraSim::OperationRequest& request, const std::optional<KivoCameraSim::OperationReply>&) {
        if (request.opcode == PTPOpcode::deleteObject || request.opcode == quint16(NikonOpCode::delImageSDRAM))
            namedAtRelease = int(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot).size());
    });
    const auto unwatch = qScopeGuard([this] { camera->setTransactionObserver({}); }); // also when an assertion ends the test
    ASSERT_TRUE(plugInAndConnect());
    KivoTest::LogCapture log;
    ASSERT_TRUE(KivoTest::runTask(engine->takePicture(), 30000));
    ASSERT_TRUE(waitForSavedCount(1));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return dialect->sdramImageCount() == 0; }));
    camera->setTransactionObserver({});
    EXPECT_EQ(namedAtRelease.load(), 1) << "the image was freed before its file was named";
    const QStringList files = saveFolderEntries();
    ASSERT_EQ(files.size(), 1) << files.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(fileBytes(files[0]), sdramImage(1).chopped(1000));
    EXPECT_EQ(log.messages(QStringLiteral("nikon.download"))
                  .count(QStringLiteral("WARNING: 0xFFFF0001 size mismatch: camera announced %1 bytes, received %2 — the transfer completed, saving as sent")
                             .arg(kJpegSize)
                             .arg(kJpegSize - 1000)),
              1)
        << log.messages(QStringLiteral("nikon.download")).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(engine->pendingSaveCount(), 0);
    EXPECT_EQ(engine->saveFailureReason(), std::nullopt);
}

// A body whose transfers fail every time: the image is not freed on the body, the operator
// reads it as left on the camera, and it is fetched on the next connection, before any newer
// shot.
TEST_F(NikonEngine, APhotoThatCannotBeDownloadedIsLeftOnTheCameraAndFetchedNextTime)
{
    makeEngine();
    camera->setObjectTransfersFail(true);
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_TRUE(KivoTest::runTask(engine->takePicture(), 30000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->pendingSaveCount() == 1 && !engine->isDownloading(); }));
    KivoTest::processEventsFor(1000); // the poll loop goes on meanwhile
    EXPECT_EQ(dialect->sdramImageCount(), 1) << "a photo not saved was freed on the body";
    EXPECT_EQ(received(PTPOpcode::deleteObject) + received(quint16(NikonOpCode::delImageSDRAM)), 0);
    EXPECT_EQ(engine->pendingSaveCount(), 1);
    EXPECT_EQ(engine->saveFailureReason(), SaveBacklog::leftOnCameraReason());
    EXPECT_EQ(SaveBacklog::operatorText(engine->pendingSaveCount(), engine->saveFailureReason()),
              QStringLiteral("could not be downloaded — left on the camera · 1 photo waiting"));
    EXPECT_EQ(engine->savedPhotoCount(), 0);
    EXPECT_TRUE(saveFolderEntries().isEmpty()) << saveFolderEntries().join(QStringLiteral(", ")).toStdString();

    camera->unplug();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->connectionState().kind() == PTPConnectionState::Kind::searching; }));
    camera->setObjectTransfersFail(false);
    plugIn();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->connectionState().isConnected(); }, 15000));
    ASSERT_TRUE(waitForSavedCount(1, 30000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return dialect->sdramImageCount() == 0; }));
    EXPECT_EQ(engine->pendingSaveCount(), 0);
    // The next shot is not held behind the one left over.
    ASSERT_TRUE(KivoTest::runTask(engine->takePicture(), 30000));
    ASSERT_TRUE(waitForSavedCount(2, 30000));
    QStringList files = saveFolderEntries();
    files.sort();
    ASSERT_EQ(files.size(), 2) << files.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(fileBytes(files[0]), sdramImage(1));
    EXPECT_EQ(fileBytes(files[1]), sdramImage(2));
    EXPECT_EQ(dialect->sdramImageCount(), 0);
}

// A photo waiting for room that is gone from the body when the engine asks for it again is not
// forgotten quietly: a warning, and the operator reads it as lost until the next photo lands.
TEST_F(NikonEngine, AWaitingPhotoGoneFromTheBodyIsCountedAsLostUntilTheNextSave)
{
    ASSERT_TRUE(plugInAndConnect());
    KivoTest::LogCapture log;
    *volume.full = true;
    ASSERT_TRUE(KivoTest::runTask(engine->takePicture(), 30000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->pendingSaveCount() == 1 && !engine->isDownloading(); }));
    // The body lets go of the image meanwhile (freed from its own menu, say).
    KivoCameraSim::OperationRequest free;
    free.opcode = quint16(NikonOpCode::delImageSDRAM);
    free.transactionID = 0x7FFF0000;
    free.parameters = {kSdram};
    ASSERT_TRUE(camera->execute(free));
    ASSERT_EQ(dialect->sdramImageCount(), 0);

    *volume.full = false;
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->pendingSaveCount() == 0; }, 30000)) << engine->pendingSaveCount();
    EXPECT_FALSE(log.messages(QStringLiteral("nikon.download")).filter(QStringLiteral("WARNING: 0xFFFF0001 #")).filter(QStringLiteral("is no longer on the camera — photo lost, never saved")).isEmpty())
        << log.messages(QStringLiteral("nikon.download")).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(engine->saveFailureReason(), QStringLiteral("1 photo lost — gone from the camera"));
    EXPECT_EQ(SaveBacklog::operatorText(engine->pendingSaveCount(), engine->saveFailureReason()),
              QStringLiteral("1 photo lost — gone from the camera"));
    EXPECT_EQ(engine->savedPhotoCount(), 0);

    ASSERT_TRUE(KivoTest::runTask(engine->takePicture(), 30000));
    ASSERT_TRUE(waitForSavedCount(1));
    EXPECT_EQ(engine->saveFailureReason(), std::nullopt);
}

TEST_F(NikonEngine, UnpluggedMidDownloadLeavesNoFileAndSearchesAgain)
{
    ASSERT_TRUE(plugInAndConnect());
    camera->unplugAfterBytes(kJpegSize / 3);
    KivoTest::runTask(engine->takePicture(), 30000);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->connectionState() == PTPConnectionState::searching(); }, 15000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->hasPendingWork(); }));
    EXPECT_TRUE(saveFolderEntries().isEmpty()) << saveFolderEntries().join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(engine->savedPhotoCount(), 0);
}

TEST_F(NikonEngine, BusyReleasesAndALongDeviceReadyWait)
{
    ASSERT_TRUE(plugInAndConnect());
    engine->stopSession();
    dialect->scriptReleaseAnswers(QList<quint16>(100, 0x2019));
    ASSERT_TRUE(KivoTest::runTask(engine->takePicture(), 30000));
    EXPECT_EQ(engine->lastErrorMessage(), QStringLiteral("Device busy"));
    EXPECT_EQ(dialect->releases().size(), 100);
    EXPECT_EQ(engine->savedPhotoCount(), 0);

    // A body that stays busy after the release: the engine waits its 120 s, then polls.
    dialect->scriptDeviceReadyAnswers(QList<quint16>(3000, 0x2019));
    const qint64 start = clock.monotonicMs();
    ASSERT_TRUE(KivoTest::runTask(engine->takePicture(), 60000));
    EXPECT_GE(clock.monotonicMs() - start, 120'000);
    ASSERT_TRUE(waitForSavedCount(1));
}

TEST_F(NikonEngine, PushedEventsOnlyLogWhileTheLoopRunsAndPollOnceWhenIdle)
{
    ASSERT_TRUE(plugInAndConnect());
    KivoTest::LogCapture log;
    engine->stopSession();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->hasPendingWork(); }));

    // The D5600's own interrupt container: a property change, which the poll path owns.
    const int polls = received(kGetEvent);
    engine->handleInterruptEvent(KivoTest::RealData::bytes(QStringLiteral("nikon-d5600-interrupt-event.hex")));
    KivoTest::processEventsFor(100);
    EXPECT_TRUE(log.contains(QStringLiteral("interrupt devicePropChanged param=0x0000500E — poll path owns events")));
    EXPECT_EQ(received(kGetEvent), polls);
    engine->handleInterruptEvent(QByteArray::fromHex("0c000000020006400000"));
    EXPECT_TRUE(log.contains(QStringLiteral("interrupt event (10 bytes) — not an event container, ignored")));

    // The body's own shutter button while no loop runs: its pushed event brings the photo in.
    dialect->pressShutterButton();
    ASSERT_TRUE(waitForSavedCount(1));
    EXPECT_TRUE(log.contains(QStringLiteral("body shutter pressed while no capture session is running (objectAddedInSDRAM)")));
}

// A body that floods its interrupt pipe, each event with another parameter, gets a few lines
// and a summary in the log rather than a line per event.
TEST_F(NikonEngine, AFloodOfPushedEventsIsSummarisedInTheLog)
{
    ASSERT_TRUE(plugInAndConnect());
    engine->stopSession();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->hasPendingWork(); }));
    KivoTest::LogCapture log;
    constexpr int flood = 10'000;
    for (quint32 i = 0; i < flood; ++i) engine->handleInterruptEvent(KivoPTPKit::PTPContainer::event(0x4006, 0, {0x5000 + i}));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return log.contains(QStringLiteral("interrupt devicePropChanged ×")); }, 20000));
    const QStringList lines = log.messages(QStringLiteral("nikon.event"));
    const qsizetype written = lines.filter(QStringLiteral("interrupt devicePropChanged param=")).size();
    EXPECT_LE(written, KivoPTPKit::EventLineSummary::maxLinesPerSecond);
    qint64 summarised = 0;
    const QRegularExpression summary(
        QStringLiteral("^interrupt devicePropChanged ×([0-9,]+) in [0-9.]+ s, about [0-9,]+ different parameters$"));
    for (const QString& line : lines)
        if (const auto m = summary.match(line); m.hasMatch()) summarised += m.captured(1).remove(QLatin1Char(',')).toLongLong();
    EXPECT_EQ(summarised + written, flood) << lines.join(QLatin1Char('\n')).toStdString();
}

// Shots into the body's memory all come under one handle: a second shot a second after the
// first pushes the same event again, and it is a new shot with its own line.
TEST_F(NikonEngine, TwoShotsASecondApartGetAnEventLineEach)
{
    ASSERT_TRUE(plugInAndConnect());
    engine->stopSession();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->hasPendingWork(); }));
    KivoTest::LogCapture log;
    const QString line = QStringLiteral("interrupt objectAddedInSDRAM param=0xFFFF0001 — poll path owns events");
    const auto written = [&] { return log.messages(QStringLiteral("nikon.event")).count(line); };
    const QByteArray shot = KivoPTPKit::PTPContainer::event(0xC101, 0, {kSdram});
    engine->handleInterruptEvent(shot);
    const qint64 first = clock.monotonicMs();
    EXPECT_EQ(written(), 1);
    KivoTest::processEventsFor(100);
    clock.advance(std::chrono::milliseconds(std::max<qint64>(0, first + 1000 - clock.monotonicMs())));
    engine->handleInterruptEvent(shot);
    const qint64 gap = clock.monotonicMs() - first;
    ASSERT_GE(gap, 1000);
    ASSERT_LT(gap, KivoPTPKit::EventLineSummary::summaryIntervalMs) << "the shots were meant to be close";
    EXPECT_EQ(written(), 2) << log.messages(QStringLiteral("nikon.event")).join(QLatin1Char('\n')).toStdString();
}

TEST_F(NikonEngine, LabelWritesUseTheBodysOwnValues)
{
    ASSERT_TRUE(plugInAndConnect());
    engine->stopSession();
    struct Case {
        const char* label;
        quint16 code;
        PTPValue sent;
    };
    const QList<Case> cases{
        {"1/60", NikonPropCode::exposureTime, PTPValue::fromUInt32(166)},      // the formatter alone says 167
        {"", NikonPropCode::whiteBalance, PTPValue::fromUInt16(0x801A)}, // a value without a name
        {"f/8", NikonPropCode::fNumber, PTPValue::fromUInt16(800)},
        {"JPEG Basic", NikonPropCode::compressionSetting, PTPValue::fromUInt8(0)},
    };
    for (const Case& c : cases) {
        // The white balance without a name is offered under the formatter's hexadecimal label.
        const QString label = *c.label ? QString::fromUtf8(c.label) : NikonPropertyFormatter::label(c.code, 0x801A, {});
        switch (c.code) {
        case NikonPropCode::exposureTime: ASSERT_TRUE(KivoTest::runTask(engine->setShutterSpeed(label))); break;
        case NikonPropCode::whiteBalance: ASSERT_TRUE(KivoTest::runTask(engine->setWhiteBalance(label))); break;
        case NikonPropCode::fNumber: ASSERT_TRUE(KivoTest::runTask(engine->setAperture(label))); break;
        default: ASSERT_TRUE(KivoTest::runTask(engine->setImageQuality(label))); break;
        }
        EXPECT_EQ(dialect->property(c.code)->current, c.sent) << c.label;
        EXPECT_EQ(engine->currentLabel(c.code), label) << c.label;
    }
    EXPECT_FALSE(engine->lastErrorMessage());

    // A label the body does not know: nothing is sent.
    KivoTest::LogCapture log;
    const int writes = received(0x1016);
    ASSERT_TRUE(KivoTest::runTask(engine->setISO(QStringLiteral("ISO lots"))));
    EXPECT_EQ(received(0x1016), writes);
    EXPECT_TRUE(log.contains(QStringLiteral("ISO: no wire value for label 'ISO lots'")));

    // A refusal names the setting and the body's reason.
    camera->scriptAnswer(0x1016, NikonResponseCode::setPropertyNotSupported, 1);
    ASSERT_TRUE(KivoTest::runTask(engine->setISO(QStringLiteral("800"))));
    EXPECT_EQ(engine->iso(), QStringLiteral("400"));
    ASSERT_TRUE(engine->lastErrorMessage());
    EXPECT_TRUE(engine->lastErrorMessage()->startsWith(QStringLiteral("Iso: ")));

    ASSERT_TRUE(KivoTest::runTask(engine->setImageSize(QStringLiteral("3024x2016"))));
    EXPECT_EQ(engine->imageSize(), QStringLiteral("3024x2016"));
}

TEST_F(NikonEngine, TheClockIsWrittenAsWallTimeOfTheGivenZone)
{
    ASSERT_TRUE(plugInAndConnect());
    engine->stopSession();
    KivoTest::LogCapture log;
    const QDateTime moment(QDate(2025, 3, 14), QTime(9, 15, 2), Qt::UTC);
    struct Case {
        const char* zone;
        const char* sent;
    };
    for (const Case& c : {Case{"Europe/Berlin", "20250314T101502"}, Case{"UTC", "20250314T091502"}}) {
        const auto ok = KivoTest::runTask(engine->syncCameraClock(moment, QTimeZone(c.zone)));
        ASSERT_TRUE(ok);
        EXPECT_TRUE(*ok) << c.zone;
        EXPECT_EQ(dialect->property(NikonPropCode::dateTime)->current, PTPValue::fromString(QString::fromLatin1(c.sent)));
        EXPECT_TRUE(log.contains(QStringLiteral("→ 2025-03-14 09:15:02 +0000 (sent OK, as %1 in %2)")
                                     .arg(QString::fromLatin1(c.sent), QString::fromLatin1(c.zone))));
    }
    EXPECT_TRUE(engine->supportsClockSync());
    engine->disconnect();
    EXPECT_FALSE(engine->supportsClockSync());
    EXPECT_FALSE(engine->cameraClock());
}

// The body's own names for its files never make the saved names: whatever a shot is called on
// the body (too long, turned around, with control characters, only dots, nothing), it lands
// under the engine's pattern, and the shots after it land too.
TEST_F(NikonEngine, CameraNamesNeverMakeTheSavedNames)
{
    const QString cjk(1, QChar(0x5199));
    const struct {
        const char* what;
        QString cameraName;
    } cases[] = {
        {"250 CJK characters", cjk.repeated(250) + QStringLiteral(".JPG")},
        {"bidi override", QStringLiteral("DSC\u202Egpj.exe.JPG")},
        {"C1 controls", QStringLiteral("DSC\u0085\u009B0001.JPG")},
        {"only dots", QStringLiteral("....")},
        {"empty", QString()},
    };
    ASSERT_TRUE(plugInAndConnect());
    KivoTest::LogCapture log;
    int saved = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        camera->setNextShotName(c.cameraName);
        ASSERT_TRUE(KivoTest::runTask(engine->takePicture(), 30000));
        ASSERT_TRUE(waitForSavedCount(++saved));
        const QString name = QFileInfo(engine->savedPhotoURLs().constLast().toLocalFile()).fileName();
        EXPECT_TRUE(kShotName.match(name).hasMatch()) << name.toStdString();
        EXPECT_EQ(fileBytes(name), sdramImage(quint32(saved)));
        std::printf("[ figures ] Nikon, camera name %s -> %s\n", c.what, qPrintable(name));
    }
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(KivoTest::runTask(engine->takePicture(), 30000));
    ASSERT_TRUE(waitForSavedCount(saved + 3));
    EXPECT_EQ(saveFolderEntries().size(), saved + 3) << saveFolderEntries().join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(engine->pendingSaveCount(), 0);
    EXPECT_FALSE(log.contains(QStringLiteral("write failed")));
}

// A camera's text reaches the log as the camera wrote it, even with a placeholder-like "%3".
TEST_F(NikonEngine, CameraTextsReachTheLogUnchanged)
{
    ASSERT_TRUE(plugInAndConnect());
    dialect->changeProperty(NikonPropCode::imageSize, PTPValue::fromString(QStringLiteral("6048x4024 %3")));
    KivoTest::LogCapture log;
    ASSERT_TRUE(KivoTest::runTask(engine->refreshAllSettings(), 15000));
    EXPECT_TRUE(log.contains(QStringLiteral(" Size=6048x4024 %3 (3)"))) << log.lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(NikonEngine, TheModelMirrorsTheEngineAndTellsOnlyWhatChanged)
{
    ASSERT_TRUE(plugInAndConnect());
    NikonCamera model(NikonCamera::SessionPolicy::hostManaged, *engine);
    // Filled before the constructor returns.
    EXPECT_TRUE(model.connectionState().isConnected());
    EXPECT_EQ(model.cameraName(), QStringLiteral("Nikon Z 8"));
    EXPECT_EQ(model.aperture(), QStringLiteral("f/5.6"));
    EXPECT_EQ(model.imageSizeOptions(), engine->imageSizeOptions());
    EXPECT_FALSE(model.backupIsSlotSpecific());
    EXPECT_FALSE(model.settingCodec());
    EXPECT_TRUE(engine->autoStartSessionOnConnect); // hostManaged keeps an earlier choice

    int aperture = 0, iso = 0, shutter = 0, options = 0, slot = 0;
    QObject::connect(&model, &NikonCamera::apertureChanged, [&] { ++aperture; });
    QObject::connect(&model, &NikonCamera::isoChanged, [&] { ++iso; });
    QObject::connect(&model, &NikonCamera::shutterSpeedChanged, [&] { ++shutter; });
    QObject::connect(&model, &NikonCamera::apertureOptionsChanged, [&] { ++options; });
    QObject::connect(&model, &NikonCamera::cardBackupSlotChanged, [&] { ++slot; });
    dialect->changeProperty(NikonPropCode::fNumber, PTPValue::fromUInt16(1100));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model.aperture() == QStringLiteral("f/11"); }));
    KivoTest::processEventsFor(50);
    EXPECT_EQ(aperture, 1);
    EXPECT_EQ(iso, 0);
    EXPECT_EQ(shutter, 0);
    EXPECT_EQ(options, 0);

    model.setCardBackupSlot(QStringLiteral("card2"));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model.activeRecordingMedia() == NikonRecordingMedia::card; }));
    EXPECT_EQ(model.cardBackupSlot(), QStringLiteral("card2"));
    EXPECT_EQ(slot, 1);
}

// --- rules -----------------------------------------------------------------------------------

// The save folder as the engine lists and clears it: JPEG files (".jpg" and ".jpeg") are the
// photos, NEF files side files whatever the RAW switch says; clearing takes the JPEG files only
// and never a folder, even one named like a photo.
TEST_F(NikonEngine, TheSaveFolderListsJpegPhotosAndClearsOnlyThem)
{
    for (const bool rawIsPhoto : {false, true}) {
        SCOPED_TRACE(rawIsPhoto ? "RAW counts as photo" : "RAW is a side file");
        EngineSettings::shared().setTreatsRawAsPhoto(rawIsPhoto);
        ASSERT_TRUE(QDir().mkpath(saveDir().filePath(QStringLiteral("x.jpg"))));
        const auto put = [&](const QString& path) {
            QFile file(saveDir().filePath(path));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("bytes");
        };
        for (const QString& name : {QStringLiteral("a.jpg"), QStringLiteral("b.JPEG"), QStringLiteral("c.nef"),
                                    QStringLiteral("d.NEF"), QStringLiteral("e.txt"), QStringLiteral("x.jpg/inner.jpg")})
            put(name);
        makeEngine();
        const auto names = [](const QList<QUrl>& urls) {
            QStringList out;
            for (const QUrl& url : urls) out << QFileInfo(url.toLocalFile()).fileName();
            out.sort();
            return out;
        };
        engine->refreshScratchFolder();
        ASSERT_TRUE(KivoTest::waitUntil([&] { return names(engine->savedRawURLs()).size() == 2; }));
        EXPECT_EQ(names(engine->savedRawURLs()), (QStringList{QStringLiteral("c.nef"), QStringLiteral("d.NEF")}));
        const QStringList photos = names(engine->savedPhotoURLs());
        EXPECT_TRUE(photos.contains(QStringLiteral("a.jpg")) && photos.contains(QStringLiteral("b.JPEG"))) << photos.join(u' ').toStdString();
        EXPECT_FALSE(photos.contains(QStringLiteral("c.nef")) || photos.contains(QStringLiteral("d.NEF")) || photos.contains(QStringLiteral("e.txt")))
            << photos.join(u' ').toStdString();

        engine->clearScratchFolder();
        EXPECT_EQ(saveDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
                  (QStringList{QStringLiteral("c.nef"), QStringLiteral("d.NEF"), QStringLiteral("e.txt"), QStringLiteral("x.jpg")}));
        EXPECT_TRUE(QFile::exists(saveDir().filePath(QStringLiteral("x.jpg/inner.jpg"))));
        engine.reset();
        ASSERT_TRUE(QDir(saveDir()).removeRecursively());
    }
}

TEST(NikonEngineRules, RecordingMediaFollowsTheChoiceAndTheCards)
{
    const CardSlot card1{1, true, 64'000'000'000ull, 32'000'000'000ull, std::nullopt};
    const CardSlot empty2{2, false, std::nullopt, std::nullopt, std::nullopt};
    using M = NikonRecordingMedia;
    struct Case {
        QString choice;
        QList<CardSlot> cards;
        bool toSDRAM;
        M backup;
        M media;
        bool fallback;
    };
    const QList<Case> cases{
        {QStringLiteral("card1"), {card1, empty2}, true, M::card, M::card, false},
        {QStringLiteral("card2"), {card1, empty2}, true, M::card, M::card, false},   // any card counts
        {QStringLiteral("card1"), {card1}, true, M::cardAndSDRAM, M::cardAndSDRAM, false},
        {QStringLiteral("card1"), {empty2}, true, M::card, M::sdram, true},
        {QStringLiteral("card2"), {}, false, M::card, M::sdram, true},
        {QStringLiteral("CARD1"), {card1}, true, M::card, M::sdram, false},          // exact text only
        {QStringLiteral("off"), {card1}, true, M::card, M::sdram, false},
        {QStringLiteral("off"), {card1}, false, M::card, M::card, false},
    };
    for (const Case& c : cases) {
        const auto d = NikonCameraManager::resolveRecordingMedia(c.choice, c.cards, c.toSDRAM, c.backup);
        EXPECT_EQ(d.media, c.media) << c.choice.toStdString();
        EXPECT_EQ(d.fallbackReason.has_value(), c.fallback) << c.choice.toStdString();
    }
}

TEST(NikonEngineRules, DisplayNamesAndCardSpaceTexts)
{
    const QList<std::pair<QString, QString>> names{{QStringLiteral("  D850\t"), QStringLiteral("Nikon D850")},
                                                   {QStringLiteral("NIKON Z 6"), QStringLiteral("NIKON Z 6")},
                                                   {QStringLiteral("   "), QString()},
                                                   {QStringLiteral(" Z 8 "), QStringLiteral("Nikon Z 8")}};
    for (const auto& [in, out] : names) EXPECT_EQ(NikonCameraManager::nikonDisplayName(in), out) << in.toStdString();
    EXPECT_EQ(NikonCameraManager::cardFreeDeltaText(25'000'000), QStringLiteral(" (Δ \u221225000 KB since last probe)"));
    EXPECT_EQ(NikonCameraManager::cardFreeDeltaText(0), QStringLiteral(" (Δ \u22120 KB since last probe)"));
    EXPECT_EQ(NikonCameraManager::cardFreeDeltaText(-3'000), QStringLiteral(" (Δ +3 KB since last probe)"));
}

#endif
