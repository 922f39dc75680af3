// The Sony engine's photos end to end against the simulated body: HEIF shots shown and dated,
// short transfers named, the download pass ending with the poll loop, and the connect-time
// preset auto-apply and a body that leaves during the set-up.
#if __has_include("tools/ptp-camera-sim/VirtualCamera.h")

#include "RawShotSteps.h"
#include "SonyEngineTestSupport.h"

#include "KivoPTPKit/Sony/Protocol/SonyClock.h"
#include "KivoPTPKit/Sony/Protocol/SonyCodes.h"
#include "KivoPTPKit/Sony/Protocol/SonyPropertyFormatter.h"
#include "TestSupport/HeifFixture.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <cerrno>
#include <cstdio>
#include <QTimeZone>

using namespace KivoPTPKit;
using namespace SonyEngineTest;
using KivoCameraSim::SonyDialect;

namespace {

class SonyPhotos : public Fixture {};

bool isRed(const QColor& c) { return c.red() > 180 && c.green() < 80 && c.blue() < 80; }

} // namespace

// A body set to RAW + HEIF delivers .HIF files: the new photo is shown (turned as the file
// says) instead of the one before, and its EXIF time, which lies beyond the file's first
// megabyte, gives the camera clock.
TEST_F(SonyPhotos, HeifShotIsShownAndDatesTheCameraClock)
{
    SonyDialect::Options options;
    options.offersClockRead = false; // the clock comes from the photos
    makeBody(options);
    ASSERT_TRUE(plugInAndConnect());
    dialect->setImageBytes(decodableJpeg(20'000));
    KivoTest::runTask(engine->takePicture(), 20000);
    ASSERT_TRUE(waitForSaved(1));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->lastCapturedImage() != nullptr; }));
    EXPECT_EQ(engine->lastCapturedImage()->size(), QSize(64, 48));

    KivoTest::runTask(engine->setImageQuality(QStringLiteral("RAW + HEIF 4:2:0")), 30000);
    KivoTest::HeifPhoto heifSpecimen;
    heifSpecimen.width = 1600;
    heifSpecimen.height = 1200;
    heifSpecimen.noisyRight = true;
    heifSpecimen.orientation = 6; // held upright: the stored left half is shown on top
    heifSpecimen.exif = KivoTest::exifWithCaptureTime("2025:03:14 15:30:00", "+09:00");
    const QByteArray heif = KivoTest::heifPhoto(heifSpecimen);
    ASSERT_FALSE(heif.isEmpty()) << "libheif could not encode";
    ASSERT_GT(heif.indexOf("2025:03:14 15:30:00"), 1 << 20) << "the EXIF block must lie beyond the first megabyte";
    dialect->setImageBytes(heif);
    KivoTest::runTask(engine->takePicture(), 20000);
    ASSERT_TRUE(waitForSaved(2));

    const QStringList heifFiles = saveDir().entryList({QStringLiteral("*.hif")}, QDir::Files);
    ASSERT_EQ(heifFiles.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^IMG_\\d{8}_\\d{6}_\\d{3}_DSC00002\\.hif$")).match(heifFiles.first()).hasMatch())
        << heifFiles.first().toStdString();
    // The HEIF's preview (1200 x 1600 turned, at the preview bound) replaces the JPEG's once it is decoded.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->lastCapturedImage() && engine->lastCapturedImage()->size() == QSize(768, 1024); }));
    EXPECT_FALSE(log.contains(QStringLiteral("could not decode")));
    const auto shown = engine->lastCapturedImage();
    EXPECT_TRUE(isRed(shown->pixelColor(384, 20)));
    EXPECT_EQ(engine->savedPhotoURLs().size(), 2);

    // The shot's ARW, fetched first, dates the clock too: the HEIF's reading is the one awaited.
    EXPECT_TRUE(KivoTest::waitUntil(
        [&] { return log.contains(QStringLiteral("photo DSC00002.HIF: camera time 2025-03-14T06:30:00Z \u2192 camera ")); }, 10000))
        << "no clock from the HEIF photo";
    EXPECT_EQ(engine->cameraClockSource().kind, SonyClockSource::Kind::photo);
}

// The simulated body's own HEIF shot (no test bytes) is a photo the engine shows, and its EXIF
// time is the body's clock: the demo with the body set to HEIF shows each new shot.
TEST_F(SonyPhotos, SimulatedBodysHeifShotIsShownAndDated)
{
    SonyDialect::Options options;
    options.offersClockRead = false;
    options.jpegSize = 3'000'000;
    makeBody(options);
    ASSERT_TRUE(plugInAndConnect());
    KivoTest::runTask(engine->setImageQuality(QStringLiteral("RAW + HEIF 4:2:0")), 30000);
    // The body's clock around the release (the shot's ARW and HEIF take a while to arrive after).
    const QDateTime beforeRelease = dialect->cameraClock();
    KivoTest::runTask(engine->takePicture(), 20000);
    const QDateTime afterRelease = dialect->cameraClock();
    ASSERT_TRUE(waitForSaved(1));
    const QStringList heifFiles = saveDir().entryList({QStringLiteral("*.hif")}, QDir::Files);
    ASSERT_EQ(heifFiles.size(), 1);
    EXPECT_EQ(QFileInfo(saveDir().filePath(heifFiles.first())).size(), 3'000'000);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->lastCapturedImage() != nullptr; }));
    EXPECT_FALSE(log.contains(QStringLiteral("could not decode")));
    const auto shown = engine->lastCapturedImage();
    EXPECT_EQ(shown->size(), QSize(960, 640));
    // The body writes its clock's wall time (its zone is UTC).
    const auto taken = SonyClock::exifCaptureDateOfFile(saveDir().filePath(heifFiles.first()), QTimeZone::utc());
    ASSERT_TRUE(taken) << "no EXIF time in the HEIF photo";
    // EXIF times are whole seconds.
    EXPECT_LE(beforeRelease.addSecs(-1), taken->date) << "the photo's date is not the body's clock";
    EXPECT_LE(taken->date, afterRelease) << "the photo's date is not the body's clock";
    EXPECT_TRUE(KivoTest::waitUntil([&] { return engine->cameraClockSource().kind == SonyClockSource::Kind::photo; }, 10000))
        << "no clock from the HEIF photo";
}

// RAW on, end to end: the body set to RAW + JPEG delivers the ARW and the JPEG, to RAW + HEIF
// the ARW and the HEIF; with "Keep RAW files" off the ARW is a side file beside the photo, with
// it on both are photos; an ARW alone is a photo shown from its embedded preview, or a side file.
TEST_F(SonyPhotos, RawShotsLandTheArwAndThePictureWithKeepRawOffAndOn)
{
    SonyDialect::Options options;
    options.offersClockRead = false;
    makeBody(options);
    ASSERT_TRUE(plugInAndConnect());
    const RawShotSteps::Shot shots[] = {
        {QStringLiteral("RAW + JPEG"), false, {"arw", "jpg"}, 1, 1},
        {QStringLiteral("RAW + JPEG"), true, {"arw", "jpg"}, 2, 0},
        {QStringLiteral("RAW"), true, {"arw"}, 1, 0},
        {QStringLiteral("RAW"), false, {"arw"}, 0, 1},
        {QStringLiteral("RAW + HEIF 4:2:0"), false, {"arw", "hif"}, 1, 1},
        {QStringLiteral("RAW + HEIF 4:2:0"), true, {"arw", "hif"}, 2, 0},
    };
    for (const auto& shot : shots) ASSERT_NO_FATAL_FAILURE(RawShotSteps::takeAndCheck(*engine, saveDir(), shot));
    EXPECT_FALSE(log.contains(QStringLiteral("could not decode")));
}

// A transfer cut short is still saved, marked in its name; an object without a name takes the
// fallback stem before the mark.
TEST_F(SonyPhotos, ShortTransferIsSavedWithTheMarkAfterItsStem)
{
    struct Case {
        QString cameraName;
        QString stem;
    };
    const Case cases[] = {{QStringLiteral(".JPG"), QStringLiteral("SONY_SHORT")},
                          {QStringLiteral("DSC09999.JPG"), QStringLiteral("DSC09999_SHORT")}};
    engine->autoStartSessionOnConnect = false;
    ASSERT_TRUE(plugInAndConnect());
    int saved = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cameraName.toStdString());
        camera->setNextShotName(c.cameraName);
        dialect->setNextImageShortBy(1000);
        dialect->pressShutterButton(*camera);
        engine->startSession();
        ASSERT_TRUE(waitForSaved(++saved));
        engine->stopSession();
        const QRegularExpression name(QStringLiteral("^IMG_\\d{8}_\\d{6}_\\d{3}_") + c.stem + QStringLiteral("\\.jpg$"));
        EXPECT_EQ(saveDir().entryList(QDir::Files).filter(name).size(), 1) << saveDir().entryList(QDir::Files).join(' ').toStdString();
    }
    EXPECT_EQ(log.messages(QStringLiteral("sony.download"))
                  .filter(QStringLiteral("SHORT read: got 1199000 of 1200000 bytes \u2014 saved with _SHORT"))
                  .size(),
              2);
}

// A camera file name holding placeholder-like "%3%1" reaches the folder and the download's log
// line as the body wrote it.
TEST_F(SonyPhotos, CameraFileNameReachesTheLogUnchanged)
{
    ASSERT_TRUE(plugInAndConnect());
    dialect->setImageBytes(decodableJpeg(20'000));
    camera->setNextShotName(QStringLiteral("DSC%3%1.JPG"));
    KivoTest::runTask(engine->takePicture(), 20000);
    ASSERT_TRUE(waitForSaved(1));
    const QStringList files = saveDir().entryList({QStringLiteral("*.jpg")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files.first().endsWith(QStringLiteral("_DSC%3%1.jpg"))) << files.first().toStdString();
    const QStringList saved = log.messages(QStringLiteral("sony.download")).filter(QStringLiteral("saved ") + files.first() + QStringLiteral(" ("));
    ASSERT_EQ(saved.size(), 1) << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(saved.first().endsWith(QStringLiteral(" MB, total 1) from DSC%3%1.JPG"))) << saved.first().toStdString();
}

// Names a body may give its files that cannot be file names as they are: each photo lands
// under the file-name pattern with what of the camera's stem fits (nothing invisible, nothing
// that turns the name around, at most 255 bytes), or the body's word when nothing is left; and
// the ordinary shots after them all land.
TEST_F(SonyPhotos, CameraNamesThatCannotBeFileNamesAsTheyAreLandUnderThePattern)
{
    const QString cjk(1, QChar(0x5199));
    const struct {
        const char* what;
        QString cameraName;
        QString stem; // of the saved name
    } cases[] = {
        {"250 CJK characters", cjk.repeated(250) + QStringLiteral(".JPG"), cjk.repeated(74)},
        {"bidi override", QStringLiteral("DSC\u202Egpj.exe.JPG"), QStringLiteral("DSCgpj.exe")},
        {"C1 controls", QStringLiteral("DSC\u0085\u009B0001.JPG"), QStringLiteral("DSC0001")},
        {"only dots", QStringLiteral("...."), QStringLiteral("SONY")},
        {"empty", QString(), QStringLiteral("SONY")},
    };
    ASSERT_TRUE(plugInAndConnect());
    dialect->setImageBytes(decodableJpeg(20'000));
    int saved = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        camera->setNextShotName(c.cameraName);
        KivoTest::runTask(engine->takePicture(), 20000);
        ASSERT_TRUE(waitForSaved(++saved));
        const QString name = QFileInfo(engine->savedPhotoURLs().constLast().toLocalFile()).fileName();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^IMG_\\d{8}_\\d{6}_\\d{3}_") + QRegularExpression::escape(c.stem)
                                       + QStringLiteral("\\.jpg$"))
                        .match(name)
                        .hasMatch())
            << name.toStdString();
        EXPECT_LE(name.toUtf8().size(), 255);
        std::printf("[ figures ] Sony, camera name %s -> %s (%d bytes)\n", c.what, qPrintable(name), int(name.toUtf8().size()));
    }
    for (int i = 0; i < 3; ++i) KivoTest::runTask(engine->takePicture(), 20000);
    ASSERT_TRUE(waitForSaved(saved + 3));
    EXPECT_EQ(engine->pendingSaveCount(), 0);
    const QStringList files = saveFolderEntries();
    EXPECT_EQ(files.size(), saved + 3) << "nothing hidden or partial: " << files.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("write failed")));
}

// A name the file system refuses for that name alone (here the camera's long name no longer
// fits the path limit under a very deep save folder, where the application's shorter name still
// does) is saved at once under the application's own name, with a warning naming both, and
// keeps none of the shots behind it waiting.
TEST_F(SonyPhotos, ANameRefusedForItselfIsSavedUnderTheOwnNameAndHoldsNothing)
{
    QString deep = home.path();
    while (deep.toUtf8().size() < 3700) deep += QLatin1Char('/') + QString(200, QLatin1Char('d'));
    deep += QLatin1Char('/') + QString(3950 - int(deep.toUtf8().size()) - 1, QLatin1Char('e'));
    ASSERT_EQ(deep.toUtf8().size(), 3950);
    Engine::setSaveDirectory(deep);
    ASSERT_TRUE(plugInAndConnect());
    dialect->setImageBytes(decodableJpeg(20'000));
    const QString cameraName = QString(1, QChar(0x5199)).repeated(250) + QStringLiteral(".JPG");
    camera->setNextShotName(cameraName);
    for (int i = 0; i < 4; ++i) KivoTest::runTask(engine->takePicture(), 20000);
    ASSERT_TRUE(waitForSaved(4, 30000));
    EXPECT_EQ(engine->pendingSaveCount(), 0);
    const QStringList files = saveFolderEntries();
    ASSERT_EQ(files.size(), 4) << "nothing kept hidden: " << files.join(QLatin1Char(' ')).toStdString();
    const QStringList own = files.filter(QRegularExpression(QStringLiteral("^IMG_\\d{8}_\\d{6}_\\d{3}_SONY\\.jpg$")));
    ASSERT_EQ(own.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
    const QStringList warnings = log.messages(QStringLiteral("sony.download")).filter(QStringLiteral("WARNING: "));
    ASSERT_EQ(warnings.size(), 1) << log.messages(QStringLiteral("sony.download")).join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("WARNING: ") + cameraName + QStringLiteral(": the file system refused the name IMG_")))
        << warnings.first().toStdString();
    EXPECT_TRUE(warnings.first().contains(QStringLiteral("(POSIX#%1 ").arg(ENAMETOOLONG))) << warnings.first().toStdString();
    EXPECT_TRUE(warnings.first().endsWith(QStringLiteral(" — saved as ") + own.first())) << warnings.first().toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("write failed")));
    Engine::setSaveDirectory(QDir(home.path()).filePath(QStringLiteral("Pictures/KivoPtpCamera")));
}

// Stopping the poll loop (as entering transfer mode does) ends a long download pass after the
// download under way, not after fifty.
TEST_F(SonyPhotos, StoppingThePollLoopEndsTheDownloadPass)
{
    engine->autoStartSessionOnConnect = false;
    ASSERT_TRUE(plugInAndConnect());
    dialect->setBufferStuck(true);
    dialect->pressShutterButton(*camera);
    engine->startSession();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return count(0x1009) >= 3; }, 15000));
    engine->stopSession();
    const int atStop = count(0x1009);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->isDownloading(); }, 15000));
    KivoTest::processEventsFor(100);
    EXPECT_LE(count(0x1009), atStop + 1) << "only the download under way ends";
    EXPECT_FALSE(engine->isPolling());
}

// --- connect-time preset auto-apply, and a body that leaves during the set-up ---------------

TEST_F(SonyPhotos, AutoApplyIsSkippedForABodyWithoutApertureOrIso)
{
    Engine::autoApplyPresetsOnConnect = true;
    QList<bool> applying;
    QObject receiver; // the connection ends with the test, before the locals it writes
    QObject::connect(engine.get(), &Engine::isApplyingPresetChanged, &receiver, [&] { applying << engine->isApplyingPreset(); });
    makeBody();
    dialect->removeProperty(SonyPropCode::fNumber);
    dialect->removeProperty(SonyPropCode::iso);
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_TRUE(KivoTest::waitUntil([&] { return log.contains(QStringLiteral("Sony auto-apply skipped \u2014 no settable options reported")); }))
        << "no skip line";
    EXPECT_FALSE(presets->activePreset(engine->cameraManufacturer(), engine->reportedModel()).has_value());
    EXPECT_TRUE(applying.isEmpty()) << "the apply flag was raised";
    EXPECT_FALSE(engine->isApplyingPreset());
    Engine::autoApplyPresetsOnConnect = false;
}

TEST_F(SonyPhotos, AutoApplySeedsAPresetThenAppliesItOnTheNextConnect)
{
    Engine::autoApplyPresetsOnConnect = true;
    QList<bool> applying;
    QObject receiver; // the connection ends with the test, before the locals it writes
    QObject::connect(engine.get(), &Engine::isApplyingPresetChanged, &receiver, [&] { applying << engine->isApplyingPreset(); });
    ASSERT_TRUE(plugInAndConnect());
    const QString manufacturer = engine->cameraManufacturer();
    const QString model = engine->reportedModel();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return presets->activePreset(manufacturer, model).has_value(); }, 10000))
        << "no preset was seeded for the body";
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->isApplyingPreset(); }, 5000)) << "the preset apply did not end";
    EXPECT_EQ(applying, (QList<bool>{true, false}));

    // The photographer picks another ISO for the preset; the next connect writes it.
    auto preset = *presets->activePreset(manufacturer, model);
    QString otherIso;
    for (const QString& label : engine->isoOptions())
        if (label != engine->iso() && otherIso.isEmpty()) otherIso = label;
    ASSERT_FALSE(otherIso.isEmpty());
    preset.iso = CameraPresetStore::PresetValue{otherIso, std::nullopt};
    ASSERT_TRUE(presets->save(preset));
    engine->disconnect();
    camera->unplug();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->connectionState().isConnected(); }, 5000));
    clearSeen();
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->iso() == otherIso; }, 10000)) << engine->iso().toStdString();
    const auto raw = dialect->propertyValue(SonyPropCode::iso)->asUInt32();
    ASSERT_TRUE(raw);
    EXPECT_EQ(SonyPropertyFormatter::label(SonyPropCode::iso, *raw), otherIso) << "the body holds the preset's ISO";
    EXPECT_TRUE(writes().contains(SonyPropCode::iso));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->isApplyingPreset(); }, 5000));
    Engine::autoApplyPresetsOnConnect = false;
}

// A body pulled out while the engine reads its settings never shows as connected, leaves no
// poll loop behind, and connects normally when it comes back.
TEST_F(SonyPhotos, BodyRemovedDuringTheSetUpNeverEndsConnected)
{
    Engine::autoApplyPresetsOnConnect = true;
    makeBody();
    camera->scriptDelay(SonyOpCode::sdioGetAllExtDevicePropInfo, std::chrono::milliseconds(100));
    plugIn();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return camera->receivedOperations().contains(SonyOpCode::sdioGetAllExtDevicePropInfo); }, 15000));
    camera->unplug();
    KivoTest::processEventsFor(1500);
    EXPECT_TRUE(connectedNames.isEmpty());
    EXPECT_FALSE(engine->connectionState().isConnected());
    EXPECT_FALSE(engine->isPolling());
    EXPECT_FALSE(engine->isApplyingPreset());
    EXPECT_FALSE(log.contains(QStringLiteral("connected: ")));

    ASSERT_TRUE(plugInAndConnect());
    EXPECT_EQ(connectedNames.size(), 1);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->isApplyingPreset(); }, 5000));
    Engine::autoApplyPresetsOnConnect = false;
}

// The saved line gives the photo's size in binary megabytes (1,048,576 bytes) with one
// decimal: a shot of 6,000,000 bytes is logged as 5.7 MB.
TEST_F(SonyPhotos, TheSavedLineGivesTheSizeInBinaryMegabytes)
{
    ASSERT_TRUE(plugInAndConnect());
    const std::pair<qsizetype, const char*> cases[] = {{800, "0.0"}, {1'048'576, "1.0"}, {6'000'000, "5.7"}};
    int saved = 0;
    for (const auto& [bytes, megabytes] : cases) {
        SCOPED_TRACE(bytes);
        dialect->setImageBytes(QByteArray(bytes, 'S'));
        const QStringList before = saveFolderEntries();
        log.clear();
        KivoTest::runTask(engine->takePicture(), 20000);
        ASSERT_TRUE(waitForSaved(++saved));
        QStringList landed = saveFolderEntries();
        for (const QString& old : before) landed.removeOne(old);
        ASSERT_EQ(landed.size(), 1) << landed.join(QLatin1Char(' ')).toStdString();
        ASSERT_EQ(QFileInfo(saveDir().filePath(landed.first())).size(), bytes);
        const QStringList lines = log.messages(QStringLiteral("sony.download")).filter(QStringLiteral("saved ") + landed.first());
        ASSERT_EQ(lines.size(), 1) << log.messages(QStringLiteral("sony.download")).join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines.first().startsWith(QStringLiteral("saved %1 (%2 MB, total %3) from ")
                                                 .arg(landed.first(), QLatin1String(megabytes))
                                                 .arg(saved)))
            << lines.first().toStdString();
    }
}

// With "RAW counts as photo" on, the ARW files of the save folder stay RAW side files: the
// refresh at connect lists them apart from the photos, the orphan listing leaves them out, and
// clearing the folder takes the photo files only, never an ARW. An ARW shot just taken counts
// as a photo until the next refresh lists it by its extension.
TEST_F(SonyPhotos, ArwFilesStaySideFilesOfTheFolderWhileRawCountsAsPhoto)
{
    EngineSettings::shared().setTreatsRawAsPhoto(true);
    const auto switchOff = qScopeGuard([] { EngineSettings::shared().setTreatsRawAsPhoto(false); });
    ASSERT_TRUE(saveDir().mkpath(QStringLiteral(".")));
    for (const char* name : {"A.jpg", "B.JPEG", "C.hif", "D.heic", "E.arw", "F.ARW", "notes.txt"}) {
        QFile file(saveDir().filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("bytes");
    }
    const auto names = [](const QList<QUrl>& urls) {
        QStringList out;
        for (const QUrl& url : urls) out << url.fileName();
        out.sort();
        return out;
    };
    const QStringList photos{QStringLiteral("A.jpg"), QStringLiteral("B.JPEG"), QStringLiteral("C.hif"), QStringLiteral("D.heic")};
    makeBody();
    ASSERT_TRUE(plugInAndConnect()); // the connect refreshes the folder
    ASSERT_TRUE(KivoTest::waitUntil([&] { return names(engine->savedRawURLs()).size() == 2; }, 5000))
        << names(engine->savedPhotoURLs()).join(u' ').toStdString();
    EXPECT_EQ(names(engine->savedRawURLs()), (QStringList{QStringLiteral("E.arw"), QStringLiteral("F.ARW")}));
    EXPECT_EQ(names(engine->savedPhotoURLs()), photos);
    EXPECT_EQ(names(engine->ptpScratchOrphanURLs()), photos);

    // A RAW shot counts as a photo when it lands; the next refresh lists it by its extension.
    ASSERT_NO_FATAL_FAILURE(RawShotSteps::takeAndCheck(*engine, saveDir(), {QStringLiteral("RAW"), true, {"arw"}, 1, 0}));
    const QStringList landed = names(engine->savedPhotoURLs()).filter(QRegularExpression(QStringLiteral("\\.arw$")));
    ASSERT_EQ(landed.size(), 1) << names(engine->savedPhotoURLs()).join(u' ').toStdString();
    engine->refreshScratchFolder();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return names(engine->savedRawURLs()).size() == 3; }, 5000));
    EXPECT_EQ(names(engine->savedPhotoURLs()), photos);
    EXPECT_EQ(names(engine->ptpScratchOrphanURLs()), photos);
    const QList<QUrl> rawBefore = engine->savedRawURLs();

    engine->clearScratchFolder();
    EXPECT_EQ(saveDir().entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("E.arw"), QStringLiteral("F.ARW"), landed.first(), QStringLiteral("notes.txt")}));
    KivoTest::processEventsFor(200); // the refresh after the clear
    EXPECT_TRUE(engine->savedPhotoURLs().isEmpty()) << names(engine->savedPhotoURLs()).join(u' ').toStdString();
    EXPECT_EQ(engine->savedRawURLs(), rawBefore);
}

#endif
