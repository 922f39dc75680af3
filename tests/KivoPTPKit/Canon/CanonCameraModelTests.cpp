// The observable Canon camera model over an engine driving the simulated body: the mirror,
// its change signals, and the commands it passes to the engine.

#include "CanonEngineTestSupport.h"

#include "KivoPTPKit/Canon/Engine/CanonCamera.h"
#include "KivoPTPKit/Canon/Protocol/CanonValueTables.h"

using CanonEngineTest::Fixture;
using KivoPTPKit::CanonCamera;
using KivoPTPKit::CanonCameraManager;

namespace {

// Counts the emissions of one change signal.
struct Counter {
    // Grows by one per emission and is never reset, so each test compares running totals.
    int count = 0;
    template <typename Signal>
    Counter(CanonCamera& model, Signal signal)
    {
        // The connection lives as long as the model, while the lambda holds this Counter's
        // address. A Counter must therefore stay where it was built, and the model must not emit
        // once the Counter has gone out of scope.
        QObject::connect(&model, signal, &model, [this] { ++count; });
    }
};

// Runs the event loop for 30 ms. The model copies the engine's state in a queued call, so without
// this a check would still see the values from before the change.
void settle() { KivoTest::processEventsFor(30); }

class CanonCameraModel : public Fixture {};

} // namespace

TEST_F(CanonCameraModel, MirrorsTheEnginesStateFromTheStartAndAfterEveryChange)
{
    ASSERT_TRUE(plugInAndConnect());
    // The model is built after the camera connected, and no events run before the checks below.
    // The constructor itself must therefore have copied the engine's state.
    CanonCamera model(CanonCamera::SessionPolicy::hostManaged, *engine);
    EXPECT_TRUE(model.connectionState().isConnected());
    EXPECT_EQ(model.cameraName(), engine->cameraName());
    EXPECT_EQ(model.aperture(), engine->aperture());
    EXPECT_EQ(model.apertureOptions(), engine->apertureOptions());
    EXPECT_EQ(model.cardSlots(), engine->cardSlots());
    EXPECT_EQ(model.cardObjectCount(), engine->cardObjectCount());
    EXPECT_EQ(model.isPollerRunning(), engine->isPollerRunning());
    EXPECT_EQ(model.isSessionRunning(), engine->isSessionRunning());
    EXPECT_EQ(model.savedPhotoCount(), engine->savedPhotoCount());

    // Attached after the first copy, so the totals hold later changes only.
    Counter aperture(model, &CanonCamera::apertureChanged);
    Counter name(model, &CanonCamera::cameraNameChanged);
    QString other;
    // Ends with the last option that differs from the current aperture. Setting the current one
    // again would change nothing, and the signal count below would stay at 0.
    for (const QString& o : engine->apertureOptions())
        if (o != engine->aperture()) other = o;
    ASSERT_TRUE(KivoTest::runTask(model.setAperture(other))); // passed to the engine, which writes the body
    // The body holds a raw code and the model a text, so the text goes through the value table
    // before the two are compared.
    EXPECT_EQ(dialect->propertyValue(0xD101), quint32(*KivoPTPKit::CanonApertureValues::raw(other)));
    settle();
    EXPECT_EQ(model.aperture(), other);
    EXPECT_EQ(aperture.count, 1);
    EXPECT_EQ(name.count, 0);

    // A shot reaches the model's photo list and count.
    pressShutterButton();
    ASSERT_TRUE(waitForSavedCount(1));
    // The image is awaited on its own, so the test does not rely on it arriving together with the
    // saved count.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->lastCapturedImage() != nullptr; }));
    settle();
    EXPECT_EQ(model.savedPhotoCount(), engine->savedPhotoCount());
    EXPECT_EQ(model.savedPhotoURLs(), engine->savedPhotoURLs());
    EXPECT_EQ(model.lastCapturedImage(), engine->lastCapturedImage());
    EXPECT_TRUE(model.lastCapturedImage());

    engine->disconnect();
    settle();
    EXPECT_FALSE(model.connectionState().isConnected());
    EXPECT_EQ(model.cameraName(), QString());
    // The first emission for the name: it was still 0 after the aperture change, and losing the
    // camera empties the name.
    EXPECT_EQ(name.count, 1);
    EXPECT_FALSE(model.supportsClockSync());
}

TEST_F(CanonCameraModel, NotifiesOnlyFieldsThatReallyChanged)
{
    // No camera is connected in this test. The backup choice can be set and read without one.
    CanonCamera model(CanonCamera::SessionPolicy::hostManaged, *engine);
    Counter backup(model, &CanonCamera::cardBackupSlotChanged);
    Counter state(model, &CanonCamera::connectionStateChanged);
    Counter log(model, &CanonCamera::debugLogChanged);

    // A change the model does not mirror: copied, nobody notified.
    engine->setRawTranscript({KivoPTPKit::RawCommandResult{}});
    settle();
    // The counts only grow, so a sum of 0 means that each of the three is 0.
    EXPECT_EQ(backup.count + state.count + log.count, 0);

    // A value that changes and changes back before the copy runs: nobody notified.
    model.setCardBackupSlot(QStringLiteral("card1"));
    model.setCardBackupSlot(QStringLiteral("off"));
    settle();
    EXPECT_EQ(backup.count, 0);

    // Many changes in one turn: one notification per field that ends up different.
    for (int i = 0; i < 10; ++i) model.setCardBackupSlot(i % 2 ? QStringLiteral("card2") : QStringLiteral("card1"));
    settle();
    // The loop ends at i = 9, an odd number, so card2 is the final value. The nine values before
    // it are overwritten before the queued copy runs, which leaves a single difference to report.
    EXPECT_EQ(backup.count, 1);
    EXPECT_EQ(model.cardBackupSlot(), QStringLiteral("card2"));
}

TEST_F(CanonCameraModel, ReleasingTheModelWithACopyQueuedIsHarmless)
{
    auto model = std::make_unique<CanonCamera>(CanonCamera::SessionPolicy::hostManaged, *engine);
    engine->setCardBackupSlot(QStringLiteral("card1")); // queues a copy
    // No events have run since the setter, so the copy is still pending when its model is
    // destroyed. The next settle() gives it the chance to run.
    model.reset();
    settle();
    EXPECT_EQ(engine->cardBackupSlot(), QStringLiteral("card1"));
}

TEST_F(CanonCameraModel, SessionPolicyAndTheContractsNeutralAnswers)
{
    // Cleared first, so that the true seen below can only come from the autoStart model.
    engine->autoStartSessionOnConnect = false;
    CanonCamera autoStart(CanonCamera::SessionPolicy::autoStart, *engine);
    EXPECT_TRUE(engine->autoStartSessionOnConnect);
    // A host-managed model leaves the shared engine's flag as it finds it. It does not switch it
    // off.
    CanonCamera hostManaged(CanonCamera::SessionPolicy::hostManaged, *engine);
    EXPECT_TRUE(engine->autoStartSessionOnConnect);

    KivoPTPKit::PTPCameraManaging& contract = hostManaged;
    EXPECT_TRUE(contract.settingCodec() != nullptr);
    EXPECT_EQ(contract.reportedModel(), contract.cameraName());
    EXPECT_EQ(contract.stillFormatFamily(), std::nullopt);
    EXPECT_EQ(contract.jpegQuality(), std::nullopt);
    EXPECT_EQ(contract.stillImageSize(), std::nullopt);
    EXPECT_EQ(contract.lensName(), std::nullopt);
    EXPECT_TRUE(contract.stillFormatFamilyOptions().isEmpty());
    EXPECT_TRUE(contract.jpegQualityOptions().isEmpty());
    EXPECT_TRUE(contract.stillImageSizeOptions().isEmpty());
    EXPECT_FALSE(contract.isDisplayOnly(KivoPTPKit::PTPExposureSetting::aperture));
    EXPECT_TRUE(hostManaged.backupIsSlotSpecific());
    EXPECT_EQ(hostManaged.cameraStandardOffsetSeconds(), std::nullopt);
    // Without a known body offset the answer is empty, meaning unknown, and not false, which would
    // mean a mismatch.
    EXPECT_EQ(hostManaged.cameraZoneMatches(QTimeZone("Asia/Tokyo"), QDateTime::currentDateTimeUtc()), std::nullopt);

    hostManaged.setConnectionEnabled(false);
    EXPECT_FALSE(engine->connectionEnabled);
    hostManaged.setTracksShutterRelease(true);
    EXPECT_TRUE(engine->tracksShutterRelease());

    const QString folder = QDir(home.path()).filePath(QStringLiteral("elsewhere"));
    // A static call, so the folder is shared by all models and is read back from the manager
    // class.
    CanonCamera::setSaveDirectory(folder);
    EXPECT_EQ(CanonCameraManager::saveDirectory(), folder);

    // No camera: the clock sync gives the engine's false, a download the engine's error.
    EXPECT_EQ(KivoTest::runTask(hostManaged.syncCameraClock()), false);
    // Caught by hand so that the error's kind can be checked. ADD_FAILURE covers the case where
    // the download returns without throwing.
    try {
        KivoTest::runTask(hostManaged.download(KivoPTPKit::CameraItem{}));
        ADD_FAILURE() << "no error";
    } catch (const CanonCameraManager::CameraError& e) {
        EXPECT_EQ(e.kind(), CanonCameraManager::CameraError::Kind::fileUnavailable);
    }
}
