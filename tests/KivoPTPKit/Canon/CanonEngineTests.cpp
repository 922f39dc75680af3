// The Canon engine end to end against the simulated body on a virtual USB port.

#include "CanonEngineTestSupport.h"
#include "PreviewGate.h"
#include "RawShotSteps.h"

#include "KivoPTPKit/Canon/Protocol/CanonValueTables.h"
#include "KivoPTPKit/Presets/CameraPresetLibrary.h"
#include "KivoPTPKit/Presets/PresetApplyReport.h"
#include "KivoPTPKit/Canon/Protocol/CanonCodes.h"
#include "PTPWire/PTPCodes.h"

#include <QScopeGuard>
#include <QTimer>
#include <functional>

using CanonEngineTest::Fixture;
using KivoPTPKit::CanonCameraManager;

namespace {
class CanonEngine : public Fixture {};
} // namespace

TEST_F(CanonEngine, FindsTheBodySetsItUpAndReportsConnected)
{
    ASSERT_TRUE(plugInAndConnect());
    EXPECT_EQ(engine->cameraName(), QStringLiteral("Canon EOS R6"));
    EXPECT_EQ(engine->cameraManufacturer(), QStringLiteral("Canon"));
    EXPECT_EQ(engine->transportKind(), KivoPTPKit::PTPTransportKind::usb);
    EXPECT_EQ(stateTexts, (QStringList{QStringLiteral("searching"), QStringLiteral("connecting"), QStringLiteral("connected")}));
    EXPECT_EQ(connectedNames, QStringList{QStringLiteral("Canon EOS R6")});

    // Remote mode, host-only capture destination and the host's capacity reached the body.
    EXPECT_EQ(dialect->remoteMode(), 1u);
    EXPECT_EQ(dialect->propertyValue(0xD11C), 4u);
    EXPECT_TRUE(dialect->hostCapacityKnown());
    EXPECT_GT(engine->lastAvailableShots(), 0u);
    EXPECT_TRUE(engine->isPollerRunning());
    EXPECT_TRUE(engine->isDownloaderRunning());
    EXPECT_FALSE(engine->cardSlots().isEmpty());
}

// A body's name holding placeholder-like "%2%1" reaches the log and the screens as the body
// gives it.
TEST_F(CanonEngine, TheBodysNameReachesTheLogUnchanged)
{
    KivoCameraSim::VirtualCamera::Identity identity = camera->identity();
    identity.model = QStringLiteral("Canon EOS %2%1");
    camera = KivoCameraSim::VirtualCamera::create(identity);
    KivoCameraSim::CanonEOSDialect::Options options;
    options.jpegSize = kJpegSize;
    dialect = KivoCameraSim::CanonEOSDialect::install(*camera, options);
    KivoTest::LogCapture log;
    ASSERT_TRUE(plugInAndConnect());
    EXPECT_EQ(engine->cameraName(), QStringLiteral("Canon EOS %2%1"));
    EXPECT_TRUE(log.contains(QStringLiteral("deviceBrowser didAdd: name=Canon EOS %2%1 vendorID=0x4a9 productID=0x32b4 type=")))
        << log.lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(CanonEngine, TheFiveSettingsShowTheBodysValuesAndOptions)
{
    ASSERT_TRUE(plugInAndConnect());
    EXPECT_EQ(engine->aperture(), KivoPTPKit::CanonApertureValues::label(quint16(*dialect->propertyValue(0xD101))));
    EXPECT_EQ(engine->shutterSpeed(), KivoPTPKit::CanonShutterValues::label(quint16(*dialect->propertyValue(0xD102))));
    EXPECT_EQ(engine->iso(), KivoPTPKit::CanonISOValues::label(quint16(*dialect->propertyValue(0xD103))));
    EXPECT_EQ(engine->whiteBalance(), KivoPTPKit::CanonWhiteBalanceValues::label(quint16(*dialect->propertyValue(0xD109))));
    EXPECT_NE(engine->imageQuality(), QStringLiteral("\u2014"));
    for (const QStringList& options : {engine->apertureOptions(), engine->shutterSpeedOptions(), engine->isoOptions(),
                                       engine->whiteBalanceOptions(), engine->imageQualityOptions()})
        EXPECT_FALSE(options.isEmpty());
    EXPECT_TRUE(engine->apertureOptions().contains(engine->aperture()));
    EXPECT_TRUE(engine->imageQualityOptions().contains(engine->imageQuality()));
}

TEST_F(CanonEngine, SettingEachByLabelReachesTheBody)
{
    ASSERT_TRUE(plugInAndConnect());
    struct Case {
        QString label;
        quint16 property;
        std::function<QCoro::Task<>(CanonCameraManager*, QString)> set;
        std::function<QString(CanonCameraManager*)> get;
        std::function<std::optional<quint16>(QString)> raw;
    };
    auto pick = [](const QStringList& options, const QString& current) {
        for (const QString& o : options)
            if (o != current) return o;
        return QString();
    };
    const std::vector<Case> cases{
        {pick(engine->apertureOptions(), engine->aperture()), 0xD101, &CanonCameraManager::setAperture,
         &CanonCameraManager::aperture, [](QString l) { return KivoPTPKit::CanonApertureValues::raw(l); }},
        {pick(engine->shutterSpeedOptions(), engine->shutterSpeed()), 0xD102, &CanonCameraManager::setShutterSpeed,
         &CanonCameraManager::shutterSpeed, [](QString l) { return KivoPTPKit::CanonShutterValues::raw(l); }},
        {pick(engine->isoOptions(), engine->iso()), 0xD103, &CanonCameraManager::setISO, &CanonCameraManager::iso,
         [](QString l) { return KivoPTPKit::CanonISOValues::raw(l); }},
        {pick(engine->whiteBalanceOptions(), engine->whiteBalance()), 0xD109, &CanonCameraManager::setWhiteBalance,
         &CanonCameraManager::whiteBalance, [](QString l) { return KivoPTPKit::CanonWhiteBalanceValues::raw(l); }},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.label.isEmpty());
        ASSERT_TRUE(KivoTest::runTask(c.set(engine.get(), c.label)));
        EXPECT_EQ(c.get(engine.get()), c.label);
        EXPECT_EQ(dialect->propertyValue(c.property), quint32(*c.raw(c.label))) << c.label.toStdString();
    }
    const QString quality = pick(engine->imageQualityOptions(), engine->imageQuality());
    ASSERT_FALSE(quality.isEmpty());
    const QByteArray before = dialect->imageQualityBytes();
    ASSERT_TRUE(KivoTest::runTask(engine->setImageQuality(quality)));
    EXPECT_EQ(engine->imageQuality(), quality);
    EXPECT_NE(dialect->imageQualityBytes(), before);
    EXPECT_FALSE(engine->lastErrorMessage().has_value());
}

TEST_F(CanonEngine, ARefusedWriteShowsTheErrorAndKeepsTheValue)
{
    ASSERT_TRUE(plugInAndConnect());
    KivoTest::LogCapture log;
    const QString before = engine->aperture();
    // A label of the table that the body does not offer now: sent, and refused.
    QString refused;
    for (const auto& entry : KivoPTPKit::CanonApertureValues::table()) {
        const QString label = QString::fromLatin1(entry.label);
        if (!engine->apertureOptions().contains(label)) {
            refused = label;
            break;
        }
    }
    ASSERT_FALSE(refused.isEmpty());
    ASSERT_TRUE(KivoTest::runTask(engine->setAperture(refused)));
    const QString text = KivoPTPKit::PTPResponse::description(KivoPTPKit::PTPResponse::invalidParameter);
    EXPECT_EQ(engine->lastErrorMessage().value_or(QString()), QStringLiteral("Failed to set aperture: ") + text);
    EXPECT_EQ(engine->aperture(), before);
    EXPECT_TRUE(log.contains(QStringLiteral("aperture: %1 → %2 FAILED: %3").arg(before, refused, text)));

    // A label no table holds sends nothing.
    ASSERT_TRUE(KivoTest::runTask(engine->setISO(QStringLiteral("ISO banana"))));
    EXPECT_EQ(engine->lastErrorMessage().value_or(QString()), QStringLiteral("Failed to set ISO: Unknown option label: ISO banana"));
    ASSERT_TRUE(KivoTest::runTask(engine->setImageQuality(QStringLiteral("Jpeg Gigantic"))));
    EXPECT_EQ(engine->lastErrorMessage().value_or(QString()), QStringLiteral("Unknown image quality: Jpeg Gigantic"));
}

TEST_F(CanonEngine, TheBodysShutterButtonLandsOnePhotoWithPreview)
{
    ASSERT_TRUE(plugInAndConnect());
    const QList<quint32> handles = pressShutterButton();
    ASSERT_EQ(handles.size(), 1);
    const QByteArray expected = contentOf(handles[0]);
    ASSERT_EQ(quint64(expected.size()), kJpegSize);

    ASSERT_TRUE(waitForSavedCount(1));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return dialect->completedTransfers().contains(handles[0]); }, 5000))
        << "no TransferComplete for the saved photo";
    const QStringList files = saveFolderEntries();
    ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(files[0].startsWith(QStringLiteral("IMG_")));
    EXPECT_TRUE(files[0].endsWith(QString::asprintf("_%08X.jpg", handles[0])));
    QFile f(saveDir().filePath(files[0]));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == expected);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->lastCapturedImage() != nullptr; }));
    EXPECT_EQ(engine->lastCapturedImage()->size(), QSize(64, 48));
    EXPECT_EQ(engine->savedPhotoURLs(), QList<QUrl>{QUrl::fromLocalFile(saveDir().filePath(files[0]))});
    EXPECT_EQ(dialect->completedTransfers(), handles);
}

// The preview never holds up the camera: while the first shot's preview is still being
// decoded, a second shot is found by the event polling, downloaded and saved. The latest
// shot's preview is the one shown once both are ready.
TEST_F(CanonEngine, ASecondShotLandsWhileTheFirstOnesPreviewIsStillDecoding)
{
    ASSERT_TRUE(plugInAndConnect());
    KivoTest::PreviewGate gate;
    ASSERT_EQ(pressShutterButton().size(), 1);
    ASSERT_TRUE(waitForSavedCount(1));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return gate.entered() == 1; }, 5000)) << "the first preview did not start";
    const QUrl first = engine->savedPhotoURLs().value(0);

    ASSERT_EQ(pressShutterButton().size(), 1);
    ASSERT_TRUE(waitForSavedCount(2)) << "the second shot waited for the first one's preview";
    EXPECT_FALSE(engine->lastCapturedImage()) << "the first preview was not held";

    gate.open();
    // By name, not by place: a rescan of the folder lists it newest first.
    QList<QUrl> urls = engine->savedPhotoURLs();
    ASSERT_TRUE(urls.removeOne(first));
    ASSERT_EQ(urls.size(), 1);
    const QUrl second = urls[0];
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->lastCapturedImageURL() == second; }, 10000));
    EXPECT_TRUE(engine->lastCapturedImage());
    EXPECT_EQ(gate.entered(), 2);
}

// The simulator's own JPEG, not one the test made decodable: it shows and opens as an image.
TEST_F(CanonEngine, TheSimulatedBodysOwnPhotoIsAnImage)
{
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_EQ(dialect->pressShutterButton().size(), 1);
    ASSERT_TRUE(waitForSavedCount(1));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->lastCapturedImage() != nullptr; }));
    EXPECT_FALSE(engine->lastCapturedImage()->isNull());
    EXPECT_FALSE(QImage(saveDir().filePath(saveFolderEntries().value(0))).isNull());
}

// The download lines give a file's size in binary megabytes (1,048,576 bytes) with one
// decimal: a shot of 6,000,000 bytes is logged as 5.7 MB, and so is a CR3 of that size kept
// beside the photos.
TEST_F(CanonEngine, TheDownloadLinesGiveTheSizeInBinaryMegabytes)
{
    ASSERT_TRUE(plugInAndConnect());
    const std::pair<quint64, const char*> cases[] = {{800, "0.0"}, {1'048'576, "1.0"}, {6'000'000, "5.7"}};
    int saved = 0;
    for (const auto& [bytes, megabytes] : cases) {
        SCOPED_TRACE(bytes);
        KivoCameraSim::CanonEOSDialect::Options options;
        options.jpegSize = bytes;
        options.undecodableShots = true; // bytes of exactly that size; no picture is needed here
        dialect->setOptions(options);
        KivoTest::LogCapture log;
        ASSERT_EQ(dialect->pressShutterButton().size(), 1);
        ASSERT_TRUE(waitForSavedCount(++saved));
        const QStringList lines = log.messages(QStringLiteral("ptp.download")).filter(QStringLiteral("PTP download complete: "));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("PTP download complete: %1 MB in ").arg(QLatin1String(megabytes))))
            << lines[0].toStdString();
    }

    ASSERT_TRUE(KivoTest::runTask(engine->setImageQuality(QStringLiteral("RAW"))));
    KivoCameraSim::CanonEOSDialect::Options options;
    options.rawSize = 6'000'000;
    dialect->setOptions(options);
    KivoTest::LogCapture log;
    ASSERT_EQ(dialect->pressShutterButton().size(), 1);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->savedRawURLs().size() == 1; }, 15000));
    const QFileInfo raw(engine->savedRawURLs().value(0).toLocalFile());
    ASSERT_EQ(raw.size(), 6'000'000);
    EXPECT_TRUE(log.contains(QStringLiteral("non-JPEG object saved: %1 (format=0xB108, 5.7 MB) — kept out of the photo flow")
                                 .arg(raw.fileName())))
        << log.messages(QStringLiteral("ptp.download")).join(QLatin1Char('\n')).toStdString();
}

// RAW on, end to end: the body set to RAW + JPEG lands the CR3 and the JPEG; with "Keep RAW
// files" off the CR3 is a side file beside the JPEG photo, with it on both are photos; a CR3
// alone is a photo shown from its embedded preview, or a side file.
TEST_F(CanonEngine, RawShotsLandTheCr3AndTheJpegWithKeepRawOffAndOn)
{
    ASSERT_TRUE(plugInAndConnect());
    QString rawPlusJpeg;
    for (const QString& label : engine->imageQualityOptions())
        if (label.startsWith(QLatin1String("RAW+"))) rawPlusJpeg = label;
    ASSERT_FALSE(rawPlusJpeg.isEmpty()) << engine->imageQualityOptions().join(QLatin1String(" | ")).toStdString();
    const RawShotSteps::Shot shots[] = {
        {rawPlusJpeg, false, {"cr3", "jpg"}, 1, 1},
        {rawPlusJpeg, true, {"cr3", "jpg"}, 2, 0},
        {QStringLiteral("RAW"), true, {"cr3"}, 1, 0},
        {QStringLiteral("RAW"), false, {"cr3"}, 0, 1},
    };
    for (const auto& shot : shots) ASSERT_NO_FATAL_FAILURE(RawShotSteps::takeAndCheck(*engine, saveDir(), shot));
    CanonCameraManager::treatsRawAsPhoto = false;
}

// The connect sequence sets the drive mode to single shooting: the body takes it, as the EOS
// bodies list 0 among their drive modes. A body that refuses it leaves a line in the log and
// still connects.
TEST_F(CanonEngine, TheDriveModeWriteIsTakenOrItsRefusalLogged)
{
    dialect->turnDial(0xD106, 0x11);
    QList<std::pair<quint16, quint32>> written;
    dialect->setPropertyWriteObserver([&written](quint16 code, quint32 value) { written.append({code, value}); });
    const auto unwatch = qScopeGuard([this] { dialect->setPropertyWriteObserver({}); }); // the body outlives `written`
    {
        KivoTest::LogCapture log;
        ASSERT_TRUE(plugInAndConnect());
        EXPECT_EQ(dialect->propertyValue(0xD106), 0u);
        EXPECT_TRUE(written.contains(std::pair<quint16, quint32>{0xD106, 0}));
        EXPECT_FALSE(log.contains(QStringLiteral("drive mode write refused")));
    }
    camera->unplug();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->connectionState().isConnected(); }, 5000));

    // The same body, refusing the drive mode as a body without that setting does.
    const auto takes = camera->operation(KivoPTPKit::CanonEOSOpcode::setDevicePropValueEx);
    camera->registerOperation(
        KivoPTPKit::CanonEOSOpcode::setDevicePropValueEx,
        [takes](KivoCameraSim::VirtualCamera& cam, const KivoCameraSim::OperationRequest& r) {
            const QByteArray data = r.data.value_or(QByteArray());
            if (data.size() >= 8 && quint8(data.at(4)) == 0x06 && quint8(data.at(5)) == 0xD1)
                return KivoCameraSim::OperationReply::error(KivoPTPKit::PTPResponse::devicePropNotSupported);
            return takes(cam, r);
        },
        KivoCameraSim::VirtualCamera::DataOut::expected);
    KivoTest::LogCapture log;
    ASSERT_TRUE(plugInAndConnect());
    const QString line = QStringLiteral("drive mode write refused (%1) — continuing; the camera keeps its own drive mode")
                             .arg(KivoPTPKit::PTPResponse::description(KivoPTPKit::PTPResponse::devicePropNotSupported));
    const auto entries = log.entries();
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const KivoLog::LogEntry& e) { return e.message == line; });
    ASSERT_NE(entry, entries.end()) << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(entry->level, KivoLog::LogLevel::error);
}

TEST_F(CanonEngine, TakePictureLandsOnePhoto)
{
    ASSERT_TRUE(plugInAndConnect());
    releasesMakeDecodablePhotos();
    ASSERT_TRUE(KivoTest::runTask(engine->takePicture()));
    ASSERT_TRUE(waitForSavedCount(1));
    ASSERT_EQ(released.size(), 1);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return dialect->completedTransfers().size() == 1; }, 5000))
        << "no TransferComplete for the released photo";
    const QStringList files = saveFolderEntries();
    ASSERT_EQ(files.size(), 1);
    QFile f(saveDir().filePath(files[0]));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.size(), qint64(kJpegSize));
    EXPECT_TRUE(f.readAll() == CanonEngineTest::decodableJpeg(kJpegSize));
    EXPECT_TRUE(KivoTest::waitUntil([&] { return engine->lastCapturedImage() != nullptr; }));
    EXPECT_EQ(engine->savedPhotoCount(), 1);
    EXPECT_EQ(dialect->completedTransfers(), released);
    EXPECT_FALSE(engine->lastErrorMessage().has_value());
}

// A release cut short because the body went away still leaves its failure in the log; the
// bench's shoot-only release as well.
TEST_F(CanonEngine, AReleaseThatFailsAsTheBodyGoesLogsItsError)
{
    const struct {
        const char* line;
        std::function<QCoro::Task<>(Engine&)> release;
    } cases[] = {{"takePicture FAILED after ", [](Engine& e) { return e.takePicture(); }},
                 {"Shoot failed: ", [](Engine& e) { return e.debugShootOnly(); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        if (camera->isPlugged()) camera->unplug();
        ASSERT_TRUE(plugInAndConnect());
        camera->scriptDelay(KivoPTPKit::CanonEOSOpcode::remoteReleaseOn, std::chrono::milliseconds(200));
        const qsizetype releases = camera->receivedOperations().count(KivoPTPKit::CanonEOSOpcode::remoteReleaseOn);
        KivoTest::LogCapture log;
        QTimer cut;
        cut.setInterval(5);
        QObject::connect(&cut, &QTimer::timeout, &context, [&] {
            if (camera->receivedOperations().count(KivoPTPKit::CanonEOSOpcode::remoteReleaseOn) == releases) return;
            cut.stop();
            engine->disconnect();
            camera->unplug();
        });
        cut.start();
        ASSERT_TRUE(KivoTest::runTask(c.release(*engine), 15000));
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.line))) << log.lines().join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(CanonEngine, ABurstOfTwentyLandsTwentyFiles)
{
    ASSERT_TRUE(plugInAndConnect());
    QList<quint32> handles;
    for (int i = 0; i < 20; ++i) handles << pressShutterButton();
    ASSERT_EQ(handles.size(), 20);
    ASSERT_TRUE(waitForSavedCount(20, 30000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return dialect->completedTransfers().size() == 20; }, 5000))
        << dialect->completedTransfers().size() << " of 20 transfers completed";
    EXPECT_EQ(saveFolderEntries().size(), 20);
    EXPECT_EQ(engine->savedPhotoCount(), 20);
    QList<quint32> completed = dialect->completedTransfers();
    std::sort(completed.begin(), completed.end());
    EXPECT_EQ(completed, handles);
}

TEST_F(CanonEngine, ADownloadThatFailsTwiceThenSucceedsLandsOnce)
{
    ASSERT_TRUE(plugInAndConnect());
    KivoTest::LogCapture log;
    camera->scriptStall(KivoPTPKit::CanonEOSOpcode::getObject, 2);
    const QList<quint32> handles = pressShutterButton();
    ASSERT_TRUE(waitForSavedCount(1, 30000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return dialect->completedTransfers().size() == 1; }, 5000))
        << "no TransferComplete after the third attempt";
    EXPECT_EQ(saveFolderEntries().size(), 1);
    EXPECT_EQ(dialect->completedTransfers(), handles);
    const QString h = QString::asprintf("0x%08X", handles[0]);
    EXPECT_TRUE(log.contains(QStringLiteral("download FAILED for %1 — strike 1/3").arg(h)));
    EXPECT_TRUE(log.contains(QStringLiteral("download FAILED for %1 — strike 2/3").arg(h)));
    EXPECT_FALSE(log.contains(QStringLiteral("strike 3/3")));
}

// A photo whose transfer fails three times is given up on for this connection but not freed:
// no TransferComplete, it stays on the body and is counted as left on the camera.
TEST_F(CanonEngine, ADownloadThatFailsThreeTimesIsGivenUp)
{
    ASSERT_TRUE(plugInAndConnect());
    KivoTest::LogCapture log;
    camera->scriptStall(KivoPTPKit::CanonEOSOpcode::getObject, 3);
    const QList<quint32> handles = pressShutterButton();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return log.contains(QStringLiteral("strike 3/3, giving up on this connection")); }, 30000))
        << "the download was never given up";
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->pendingSaveCount() == 1 && !engine->isDownloading(); }, 5000))
        << "the given-up download did not end";
    KivoTest::processEventsFor(500);
    EXPECT_TRUE(dialect->completedTransfers().isEmpty()) << "a photo not saved was freed on the body";
    EXPECT_TRUE(camera->object(handles[0]).has_value());
    EXPECT_EQ(engine->saveFailureReason(), QStringLiteral("could not be downloaded — left on the camera"));
    EXPECT_TRUE(saveFolderEntries().isEmpty());
    EXPECT_EQ(engine->savedPhotoCount(), 0);
    EXPECT_TRUE(engine->lastPollHandles().isEmpty());
    EXPECT_TRUE(engine->lastErrorMessage().value_or(QString()).startsWith(QStringLiteral("Download failed: ")));
}

// A body that announces the whole photo but sends only its first 1000 bytes, with a complete
// data phase and an OK response: the bytes are saved as sent, with a warning naming both
// sizes, and the photo is freed once saved.
TEST_F(CanonEngine, AShortButCompleteObjectIsSavedAsSentWithAWarning)
{
    ASSERT_TRUE(plugInAndConnect());
    KivoTest::LogCapture log;
    camera->registerOperation(KivoPTPKit::CanonEOSOpcode::getObject,
                              [](KivoCameraSim::VirtualCamera& c, const KivoCameraSim::OperationRequest& r) {
                                  const auto object = c.object(r.param(0));
                                  if (!object) return KivoCameraSim::OperationReply::error(0x2009);
                                  return KivoCameraSim::OperationReply::withStream(object->content, 0, 1000);
                              });
    const QList<quint32> handles = pressShutterButton();
    ASSERT_EQ(handles.size(), 1);
    ASSERT_TRUE(waitForSavedCount(1, 30000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return dialect->completedTransfers() == handles; }, 5000));
    EXPECT_TRUE(log.contains(QStringLiteral("camera announced %1 bytes, received 1000 (shorter)").arg(kJpegSize)));
    EXPECT_FALSE(log.contains(QStringLiteral("strike 1/3")));
    EXPECT_EQ(QFileInfo(engine->savedPhotoURLs().constLast().toLocalFile()).size(), 1000);
}

TEST_F(CanonEngine, UnpluggingMidDownloadLeavesNoPhotoAndSearchesAgain)
{
    dialect->setOptions([] {
        KivoCameraSim::CanonEOSDialect::Options o;
        o.jpegSize = 8'000'000;
        return o;
    }());
    ASSERT_TRUE(plugInAndConnect());
    dialect->pressShutterButton();
    camera->unplugAfterBytes(3'000'000);
    ASSERT_TRUE(KivoTest::waitUntil(
        [&] { return engine->connectionState().kind() == KivoPTPKit::PTPConnectionState::Kind::searching; }, 20000))
        << "the engine did not go back to searching when the body went";
    EXPECT_TRUE(KivoTest::waitUntil([&] { return !engine->hasPendingWork() || !engine->isDownloading(); }, 5000))
        << "the engine kept downloading after the body went";
    EXPECT_EQ(engine->savedPhotoCount(), 0);
    EXPECT_TRUE(saveFolderEntries().isEmpty()) << saveFolderEntries().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(engine->cameraName().isEmpty());
    EXPECT_EQ(stateTexts.last(), QStringLiteral("searching"));
}

TEST_F(CanonEngine, ConnectingRunsThePresetAutoApplyOnce)
{
    Engine::autoApplyPresetsOnConnect = true;
    QList<bool> applying;
    QObject receiver; // the connection ends with the test, before the locals it writes
    QObject::connect(engine.get(), &Engine::isApplyingPresetChanged, &receiver, [&] { applying << engine->isApplyingPreset(); });
    ASSERT_TRUE(plugInAndConnect());
    // No preset yet for this model: one is taken from the body and made active.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return presets->activePreset(QStringLiteral("Canon"), QStringLiteral("Canon EOS R6")).has_value(); }, 10000))
        << "no preset was seeded for the body";
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->isApplyingPreset(); }, 5000))
        << "the preset apply did not end";
    EXPECT_EQ(applying, (QList<bool>{true, false}));
    const auto preset = presets->activePreset(QStringLiteral("Canon"), QStringLiteral("Canon EOS R6"));
    EXPECT_EQ(preset->name, QStringLiteral("default Canon EOS R6"));
    Engine::autoApplyPresetsOnConnect = false;
}

TEST_F(CanonEngine, AReconnectAppliesTheActivePresetAndReportsWhatTheBodyLacks)
{
    Engine::autoApplyPresetsOnConnect = true;
    ASSERT_TRUE(plugInAndConnect());
    const QString manufacturer = QStringLiteral("Canon");
    const QString model = QStringLiteral("Canon EOS R6");
    ASSERT_TRUE(KivoTest::waitUntil([&] { return presets->activePreset(manufacturer, model).has_value(); }, 10000))
        << "no preset was seeded for the body";
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->isApplyingPreset(); }, 5000))
        << "the preset apply did not end";

    // The photographer edits the seeded preset: another ISO the body offers, and an aperture
    // this body has no such value for.
    auto preset = *presets->activePreset(manufacturer, model);
    QString otherIso;
    for (const QString& label : engine->isoOptions())
        if (label != engine->iso()) otherIso = label;
    ASSERT_FALSE(otherIso.isEmpty());
    preset.iso = KivoPTPKit::CameraPresetStore::PresetValue{otherIso, std::nullopt};
    preset.aperture = KivoPTPKit::CameraPresetStore::PresetValue{QStringLiteral("f/99"), std::nullopt};
    ASSERT_TRUE(presets->save(preset));

    engine->disconnect();
    camera->unplug();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->connectionState().isConnected(); }, 5000))
        << "the engine stayed connected after the unplug";
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->iso() == otherIso; }, 10000)) << engine->iso().toStdString();
    EXPECT_EQ(KivoPTPKit::CanonISOValues::label(quint16(*dialect->propertyValue(0xD103))), otherIso);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->isApplyingPreset(); }, 5000))
        << "the preset apply did not end";

    // Applied by hand, the same preset reports the value the body did not offer.
    const auto report = KivoTest::runTask(presets->apply(preset, QPointer<KivoPTPKit::PTPCameraManaging>(engine.get())), 10000);
    ASSERT_TRUE(report.has_value());
    ASSERT_EQ(report->skipped.size(), 1);
    EXPECT_EQ(report->skippedSummary(), KivoPTPKit::displayName(KivoPTPKit::PTPSetting::aperture) + QStringLiteral(" f/99"));
    Engine::autoApplyPresetsOnConnect = false;
}

// After a reconnect the previous body's option lists are still shown; the auto-apply waits for
// the new connection's own dump instead of applying against them. Nothing is applied when the
// dump lists no aperture choices (an empty list, or none at all), or when the first poll brings
// no dump at all; the line says which.
TEST_F(CanonEngine, AReconnectAutoApplyWaitsForTheNewDumpNotTheStaleLists)
{
    using Dialect = KivoCameraSim::CanonEOSDialect;
    const QString noApertures = QStringLiteral("Auto-apply skipped — the property dump listed no aperture choices");
    const QString noDump = QStringLiteral("Auto-apply skipped — property dump never arrived (camera unplugged early?)");
    const struct {
        const char* name;
        std::function<void(Dialect&)> body;
        QString line, notLine;
    } cases[] = {
        {"an empty aperture list", [](Dialect& d) { d.setAllowedValues(Dialect::aperture, {}); }, noApertures, noDump},
        {"no aperture list", [](Dialect& d) { d.removeAllowedValues(Dialect::aperture); }, noApertures, noDump},
        {"a first poll without any record", [](Dialect& d) {
             Dialect::Options options;
             options.jpegSize = kJpegSize;
             options.withholdsPropertyDump = true;
             d.setOptions(options);
         }, noDump, noApertures},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(plugInAndConnect());
        ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->apertureOptions().isEmpty() && !engine->isoOptions().isEmpty(); }, 10000));
        engine->disconnect();
        camera->unplug();
        ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->connectionState().isConnected(); }, 5000));
        ASSERT_FALSE(engine->apertureOptions().isEmpty()) << "the lists of the first body are expected to stay";

        const QList<quint32> apertures = dialect->allowedValues(Dialect::aperture);
        c.body(*dialect);
        Engine::autoApplyPresetsOnConnect = true;
        KivoTest::LogCapture log;
        bool applied = false;
        QObject receiver; // the connection ends with this round, before the locals it writes
        const auto watch = QObject::connect(engine.get(), &Engine::isApplyingPresetChanged, &receiver, [&] { applied |= engine->isApplyingPreset(); });
        ASSERT_TRUE(plugInAndConnect());
        EXPECT_TRUE(KivoTest::waitUntil([&] { return log.messages(QStringLiteral("preset")).contains(c.line); }, 10000))
            << log.messages(QStringLiteral("preset")).join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(log.messages(QStringLiteral("preset")).contains(c.notLine));
        EXPECT_FALSE(applied);
        EXPECT_FALSE(presets->activePreset(QStringLiteral("Canon"), QStringLiteral("Canon EOS R6")).has_value());
        Engine::autoApplyPresetsOnConnect = false;
        QObject::disconnect(watch);
        Dialect::Options options;
        options.jpegSize = kJpegSize;
        dialect->setOptions(options);
        dialect->setAllowedValues(Dialect::aperture, apertures);
        engine->disconnect();
        camera->unplug();
        ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->connectionState().isConnected(); }, 5000));
    }
}

// Some bodies answer the first GetEvent with no record and send their property dump with the
// next poll: the auto-apply waits for the lists, and its skip line tells a dump without aperture
// choices from a dump that never came (which it gives only after the whole 5-s wait).
TEST_F(CanonEngine, TheAutoApplyWaitsForADumpThatComesOnALaterPoll)
{
    using Dialect = KivoCameraSim::CanonEOSDialect;
    const QString noApertures = QStringLiteral("Auto-apply skipped — the property dump listed no aperture choices");
    const QString noDump = QStringLiteral("Auto-apply skipped — property dump never arrived (camera unplugged early?)");
    const QString manufacturer = QStringLiteral("Canon");
    const QString model = QStringLiteral("Canon EOS R6");
    const QList<quint32> apertures = dialect->allowedValues(Dialect::aperture);
    const struct {
        const char* name;
        bool withholds;
        bool apertureList;
        std::optional<QString> line; // none: the preset is seeded
    } cases[] = {
        {"dump on the second poll without an aperture list", false, false, noApertures},
        {"no dump at all", true, true, noDump},
        {"dump on the second poll with its lists", false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dialect::Options options;
        options.jpegSize = kJpegSize;
        options.dumpsOnSecondPoll = true;
        options.withholdsPropertyDump = c.withholds;
        dialect->setOptions(options);
        if (c.apertureList) dialect->setAllowedValues(Dialect::aperture, apertures);
        else dialect->removeAllowedValues(Dialect::aperture);
        Engine::autoApplyPresetsOnConnect = true;
        KivoTest::LogCapture log;
        std::optional<qint64> connectedAt;
        QObject receiver; // the observation ends with this round, before the locals it writes
        center.observe(QString::fromLatin1(Engine::canonCameraConnected), &receiver,
                       [&](const QVariantMap&) { connectedAt = clock.monotonicMs(); });
        ASSERT_TRUE(plugInAndConnect());
        const auto presetLines = [&] { return log.messages(QStringLiteral("preset")); };
        if (c.line) {
            ASSERT_TRUE(KivoTest::waitUntil([&] { return presetLines().contains(*c.line); }, 20000))
                << presetLines().join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(presetLines().filter(QStringLiteral("Auto-apply skipped")), QStringList{*c.line});
            EXPECT_FALSE(presets->activePreset(manufacturer, model).has_value());
            if (c.withholds) {
                ASSERT_TRUE(connectedAt.has_value());
                EXPECT_GE(clock.monotonicMs() - *connectedAt, 5000) << "the skip came before the whole wait";
            }
        } else {
            ASSERT_TRUE(KivoTest::waitUntil([&] { return presets->activePreset(manufacturer, model).has_value(); }, 20000))
                << presetLines().join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(presets->activePreset(manufacturer, model)->name, QStringLiteral("default Canon EOS R6"));
            EXPECT_TRUE(presetLines().filter(QStringLiteral("Auto-apply skipped")).isEmpty())
                << presetLines().join(QLatin1Char('\n')).toStdString();
            ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->isApplyingPreset(); }, 5000));
        }
        Engine::autoApplyPresetsOnConnect = false;
        engine->disconnect();
        camera->unplug();
        ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->connectionState().isConnected(); }, 5000));
    }
}

// The presets reach the engine's exact image qualities: a seeded preset keeps the body's
// datasets, an apply writes the quality whose datasets match whatever the label says, and
// datasets the body does not offer are reported once.
TEST_F(CanonEngine, PresetsTakeAndWriteTheExactImageQuality)
{
    using KivoPTPKit::CanonImageQuality;
    using KivoPTPKit::CanonImageQualityDataset;
    Engine::autoApplyPresetsOnConnect = true;
    ASSERT_TRUE(plugInAndConnect());
    const QString manufacturer = QStringLiteral("Canon");
    const QString model = QStringLiteral("Canon EOS R6");
    ASSERT_TRUE(KivoTest::waitUntil([&] { return presets->activePreset(manufacturer, model).has_value(); }, 10000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->isApplyingPreset(); }, 5000));
    Engine::autoApplyPresetsOnConnect = false;

    const auto current = CanonImageQuality::decode(dialect->imageQualityBytes());
    ASSERT_TRUE(current.has_value());
    auto preset = *presets->activePreset(manufacturer, model);
    ASSERT_TRUE(preset.imageQuality.has_value());
    ASSERT_TRUE(preset.imageQuality->datasets.has_value());
    EXPECT_EQ(*preset.imageQuality->datasets, current->datasets);

    // Another offered quality by its datasets, under a label the body has never shown.
    std::optional<CanonImageQuality> other;
    for (const CanonImageQuality& q : engine->availableImageQualities())
        if (q.datasets != current->datasets) other = q;
    ASSERT_TRUE(other.has_value());
    preset.imageQuality->datasets = other->datasets;
    preset.imageQuality->label = QStringLiteral("not a label of this body");
    KivoTest::LogCapture log;
    auto report = KivoTest::runTask(presets->apply(preset, QPointer<KivoPTPKit::PTPCameraManaging>(engine.get())), 10000);
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->skipped.isEmpty()) << report->skippedSummary().toStdString();
    EXPECT_EQ(CanonImageQuality::decode(dialect->imageQualityBytes())->datasets, other->datasets);
    EXPECT_EQ(engine->imageQuality(), other->label());

    // Datasets no entry of the body's list has.
    const QList<CanonImageQualityDataset> unknown{{0x99, 0x99, 0x99}};
    preset.imageQuality->datasets = unknown;
    report = KivoTest::runTask(presets->apply(preset, QPointer<KivoPTPKit::PTPCameraManaging>(engine.get())), 10000);
    ASSERT_TRUE(report.has_value());
    const QString unknownLabel = CanonImageQuality{unknown}.label();
    EXPECT_TRUE(log.contains(QStringLiteral("imageQuality not available on this camera: ") + unknownLabel));
    ASSERT_EQ(report->skipped.size(), 1);
    EXPECT_EQ(report->skipped.first().setting, KivoPTPKit::PTPSetting::imageQuality);
    EXPECT_EQ(CanonImageQuality::decode(dialect->imageQualityBytes())->datasets, other->datasets);
}

// A download that ends after its connection has gone marks nothing in the next one: when the
// same body comes back, its handle numbers repeat, and a handle whose old download failed late
// is new work in the new connection.
TEST_F(CanonEngine, ADownloadEndingAfterAReconnectMarksNothingInTheNewConnection)
{
    engine->autoStartSessionOnConnect = false;
    ASSERT_TRUE(plugInAndConnect());
    const quint64 generation = engine->connectionGeneration();
    const QList<quint32> shot = dialect->pressShutterButton();
    ASSERT_FALSE(shot.isEmpty());
    const quint32 handle = shot.first();
    ASSERT_TRUE(KivoTest::runTask(engine->debugPollEvents())); // the announcement is read in this connection
    ASSERT_EQ(engine->lastPollHandles(), QList<quint32>{handle});
    // The object cannot be read: its download fails, and the failure arrives after the
    // disconnect below.
    KivoCameraSim::SimObject broken = *camera->object(handle);
    broken.content.reset();
    camera->removeObject(handle);
    camera->addObject(broken);

    auto download = engine->downloadAndSave(handle);
    engine->disconnect();
    ASSERT_TRUE(KivoTest::runTask(std::move(download)));
    camera->unplug();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->connectionState().isConnected(); }, 5000));
    ASSERT_TRUE(plugInAndConnect());
    EXPECT_GT(engine->connectionGeneration(), generation + 1);

    // The body announces the same handle number again.
    KivoTest::LogCapture log;
    engine->enqueueTransferRequests({handle}, QStringLiteral("poll"));
    EXPECT_EQ(engine->lastPollHandles(), QList<quint32>{handle});
    EXPECT_FALSE(log.contains(QStringLiteral("SKIPPED"))) << log.messages(QStringLiteral("ptp.poll")).join(QLatin1Char('\n')).toStdString();
}
