// The Sony engine against the simulated Sony body on the virtual USB port: connect, poll
// pacing, capture and drain, downloads and their faults, setting writes and stepping.
#if __has_include("tools/ptp-camera-sim/VirtualCamera.h")

#include "SonyEngineTestSupport.h"

#include "KivoPTPKit/Engine/PhotoNaming.h"
#include "KivoPTPKit/Engine/SaveBacklog.h"
#include "KivoPTPKit/Sony/Protocol/SonyCodes.h"
#include "KivoPTPKit/Sony/Engine/SonyCamera.h"
#include "KivoPTPKit/Transport/PTPTransport.h"

#include <cstdio>
#include <QFile>
#include <QFileInfo>
#include <atomic>

using namespace KivoPTPKit;
using namespace SonyEngineTest;
using KivoCameraSim::SonyDialect;

namespace {

// Adds nothing to the shared fixture; it only gives these tests their own suite name. Tests that
// need a particular body call makeBody before plugging in, the others take the fixture's default.
class SonyEngine : public Fixture {};

// The opcodes in `all` that are in `wanted`, in order, each kept once per occurrence.
QList<quint16> subsequence(const std::vector<Seen>& all, const QSet<quint16>& wanted)
{
    QList<quint16> out;
    // Operations outside the wanted set are skipped, so unrelated traffic between two steps
    // doesn't disturb a check of their order.
    for (const Seen& s : all)
        if (wanted.contains(s.opcode)) out << s.opcode;
    return out;
}

} // namespace

TEST_F(SonyEngine, ConnectsInWireOrderAndAnnouncesItOnce)
{
    ASSERT_TRUE(plugInAndConnect());
    // OpenSession, the set-up exchange, the first list read, the clock, then the storage report
    // (the image-capture layer reads the storages for its own catalog right after opening).
    QList<quint16> order = subsequence(seen(), {0x1002, 0x1001, 0x9201, 0x9202, 0x9209, 0x9248});
    // Only runs of the list read 0x9209 are folded into one, since polling may repeat it before
    // the clock is read. Repeats of 0x9201 must survive, because the set-up exchange really sends
    // it twice in a row and once more after 0x9202.
    order.erase(std::unique(order.begin(), order.end(), [](quint16 a, quint16 b) { return a == 0x9209 && b == 0x9209; }), order.end());
    const QList<quint16> expected{0x1002, 0x1001, 0x9201, 0x9201, 0x9202, 0x9201, 0x9209, 0x9248};
    ASSERT_GE(order.size(), expected.size());
    // Later polls append further list reads, so only the first eight entries are compared. The
    // size check before it keeps a short list from passing as a prefix.
    EXPECT_EQ(order.mid(0, expected.size()), expected);
    const std::vector<Seen> all = seen();
    // The search for the storage read 0x1004 starts at the clock read, because an earlier 0x1004
    // from the image-capture layer would satisfy a search from the beginning. If no clock read is
    // found, the range is empty and the next check fails.
    const auto clockRead = std::find_if(all.begin(), all.end(), [](const Seen& s) { return s.opcode == 0x9248; });
    EXPECT_TRUE(std::any_of(clockRead, all.end(), [](const Seen& s) { return s.opcode == 0x1004; })) << "storage report after the clock";
    EXPECT_EQ(connectedNames, QStringList{QStringLiteral("Sony ILCE-7SM3")});
    EXPECT_EQ(engine->reportedModel(), QStringLiteral("ILCE-7SM3"));
    EXPECT_EQ(engine->protocolVersion(), 3);
    EXPECT_EQ(engine->cameraClockSource().kind, SonyClockSource::Kind::camera);
    EXPECT_TRUE(engine->isPolling());
    EXPECT_EQ(engine->aperture(), QStringLiteral("f/4.5"));
    EXPECT_TRUE(log.contains(QStringLiteral("ILCE-7SM3: shutter held for ~3 s after connect (known slow start)")));
}

TEST_F(SonyEngine, BodyInFileTransferModeIsNamedByItsProductAndNotRetried)
{
    // Neither body offers the PC Remote operations. The product ID alone decides which advice the
    // operator gets: switch the USB mode, or update the firmware first.
    struct Case {
        quint16 pid;
        const char* kind;
        const char* message;
    };
    const Case cases[] = {
        {0x0D17, "(file-transfer PID)", "ILCE-7SM3 is in file-transfer mode. On the camera: Menu \u2192 Setup \u2192 USB Connection \u2192 PC Remote, then reconnect."},
        {0x0D18, "(control PID)", "ILCE-7SM3 didn't offer PC Remote control. Update the camera to the latest firmware, set USB Connection to PC Remote, then reconnect."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        // On the second round the first body is still plugged in and must leave the port before
        // another takes its place.
        if (camera && camera->isPlugged()) camera->unplug();
        makeBody({}, QStringLiteral("ILCE-7SM3"), c.pid, /*pcRemote=*/false);
        plugIn();
        ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->connectionState().kind() == PTPConnectionState::Kind::error; }));
        EXPECT_EQ(engine->connectionState().errorMessage(), QString::fromUtf8(c.message));
        EXPECT_TRUE(log.contains(QStringLiteral("no PC Remote opcodes, pid=0x") + QString::number(c.pid, 16).toUpper() + QLatin1Char(' ')
                                 + QString::fromUtf8(c.kind)));
        // Five seconds is well past the two-second delay after which a failed open is tried again,
        // so a single device information request proves that this error isn't treated as a passing
        // one.
        clock.advance(std::chrono::milliseconds(5000));
        KivoTest::processEventsFor(50);
        EXPECT_EQ(count(0x1001), 1) << "no retry";
        EXPECT_EQ(engine->connectRetries(), 0);
        // The count of requests must start from zero for the next body.
        clearSeen();
    }
}

TEST_F(SonyEngine, FailedOpenIsRetriedOnceTwoSecondsLater)
{
    makeBody();
    camera->scriptAnswer(0x1002, 0x2002, 1); // the first OpenSession fails
    // The clock has to stand still before the body is plugged in. Otherwise the two-second wait
    // could run out by itself and the second attempt would arrive before the test looks for it.
    clock.setAutoAdvance(false);
    plugIn();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->connectionState().kind() == PTPConnectionState::Kind::error; }));
    EXPECT_TRUE(log.contains(QStringLiteral("retrying connect in 2 s (attempt 2)")));
    // One millisecond short of the delay: the count must still be 1 here, which pins the lower
    // bound of the wait.
    clock.advance(std::chrono::milliseconds(1999));
    KivoTest::processEventsFor(50);
    EXPECT_EQ(count(0x1002), 1) << "nothing before 2 s";
    // Letting the clock run again covers the last millisecond and whatever waits the connection
    // itself needs.
    clock.setAutoAdvance(true);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->connectionState().isConnected(); }, 15000));
    EXPECT_EQ(count(0x1002), 2);
    // A successful connection clears the retry counter, so a later failure starts with a full
    // allowance again.
    EXPECT_EQ(engine->connectRetries(), 0);
}

TEST_F(SonyEngine, SecondFailedOpenStaysInError)
{
    makeBody();
    // Exactly two opens are scripted to fail. A third would be answered normally and connect, so
    // staying in error with a count of 2 shows that no third attempt was made.
    camera->scriptAnswer(0x1002, 0x2002, 2);
    plugIn();
    // The error state alone isn't enough to wait for, because it is already reached after the
    // first failure. The count of two opens ties it to the second one.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return count(0x1002) == 2 && engine->connectionState().kind() == PTPConnectionState::Kind::error; }));
    clock.advance(std::chrono::milliseconds(10000));
    KivoTest::processEventsFor(100);
    EXPECT_EQ(count(0x1002), 2);
    EXPECT_EQ(log.messages(QStringLiteral("sony.session")).filter(QStringLiteral("retrying connect")).size(), 1);
}

TEST_F(SonyEngine, PollWaitsAreShortAfterConnectThenLongUnlessAnEventCame)
{
    makeBody();
    clock.setAutoAdvance(false);
    ASSERT_TRUE(plugInAndConnect());
    // The loop's first pass runs at once; then it sleeps.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return clock.sleeperCount() == 1; }));
    // Steps the clock by `ms` and tells whether a list read followed.
    auto readAfter = [&](int ms) {
        // The count is taken before the step, and the wait for a sleeper afterwards makes
        // consecutive calls line up with the loop. Without that wait, the next step could fall
        // while a pass is still running and be lost.
        const int before = count(0x9209);
        clock.advance(std::chrono::milliseconds(ms));
        const bool read = KivoTest::waitUntil([&] { return count(0x9209) > before; }, 300);
        EXPECT_TRUE(KivoTest::waitUntil([&] { return clock.sleeperCount() == 1; }));
        return read;
    };
    // The short wait is 250 ms and the long one 500 ms. Seven steps of 250 each bring a read; the
    // eighth brings none, and the ninth completes the long wait.
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(readAfter(250)) << "short wait " << i;
    EXPECT_FALSE(readAfter(250)) << "the eighth wait is long";
    EXPECT_TRUE(readAfter(250));
    // An event during a long wait makes the wait after the next pass short.
    camera->postEvent(SonyEventCode::objectAdded, {SonyObject::inMemory});
    // Gives the event time to reach the engine while the clock stands still, so that it counts as
    // having arrived during the wait.
    KivoTest::processEventsFor(100);
    EXPECT_FALSE(readAfter(250));
    EXPECT_TRUE(readAfter(250));
    EXPECT_TRUE(readAfter(250)) << "hurried";
    EXPECT_FALSE(readAfter(250));
}

TEST_F(SonyEngine, ShotPressesHalfThenFullWaitsForFocusAndSavesOneByteExactFile)
{
    // This model is chosen because it is one of the slow starters, so the shot has to wait for the
    // shutter hold to end before the first press.
    makeBody({}, QStringLiteral("DSC-RX100M7"));
    const QByteArray photo = decodableJpeg(200'000);
    ASSERT_TRUE(plugInAndConnect());
    dialect->setImageBytes(photo);
    // Drops the traffic of the connection, so that controls() below lists the presses of this shot
    // and nothing else.
    clearSeen();
    KivoTest::runTask(engine->takePicture(), 20000);
    // D2C1 is the half press and D2C2 the full press; 2 presses and 1 releases. The stages are
    // released in reverse order, the full press before the half press.
    EXPECT_EQ(controls(), (QStringList{QStringLiteral("D2C1=2"), QStringLiteral("D2C2=2"), QStringLiteral("D2C2=1"),
                                       QStringLiteral("D2C1=1")}));
    EXPECT_TRUE(log.contains(QStringLiteral("DSC-RX100M7 needs ~3 s after connect \u2014 waiting ")));
    EXPECT_TRUE(log.contains(QStringLiteral("release sent (AF, focus 0x2)")));
    ASSERT_TRUE(waitForSaved(1));
    const QStringList files = saveDir().entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    // The name is built from eight, six and three digits followed by the camera's own file name
    // without its extension, and the extension is written in lower case.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^IMG_\\d{8}_\\d{6}_\\d{3}_DSC00001\\.jpg$")).match(files.first()).hasMatch())
        << files.first().toStdString();
    QFile file(saveDir().filePath(files.first()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), photo);
    // The decoded picture may be published after the file is counted as saved, so it is waited for
    // and not read straight away.
    EXPECT_TRUE(KivoTest::waitUntil([&] { return engine->lastCapturedImage() != nullptr; }));
    EXPECT_EQ(engine->savedPhotoURLs().size(), 1);
}

// Bodies answer SDIO_Connect with an 8-byte data phase (the simulated one does); a body that
// answers with the response alone is taken as well.
TEST_F(SonyEngine, SdioConnectWithoutADataPhaseIsAcceptedToo)
{
    makeBody();
    // Replaces the body's own handler with one that returns only an OK response. An engine that
    // insisted on the data phase would fail at the first of its three SDIO_Connect calls.
    camera->registerOperation(SonyOpCode::sdioConnect,
                              [](KivoCameraSim::VirtualCamera&, const KivoCameraSim::OperationRequest&) {
                                  return KivoCameraSim::OperationReply::ok();
                              });
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_TRUE(KivoTest::waitUntil([&] { return camera->receivedOperations().contains(SonyOpCode::sdioGetAllExtDevicePropInfo); }));
    // The full exchange still takes place: two calls, then a third before the first property list
    // is read.
    EXPECT_EQ(camera->receivedOperations().count(SonyOpCode::sdioConnect), 3);
}

// The simulator's own JPEG, not one the test made decodable: it shows and opens as an image.
TEST_F(SonyEngine, TheSimulatedBodysOwnPhotoIsAnImage)
{
    ASSERT_TRUE(plugInAndConnect());
    KivoTest::runTask(engine->takePicture(), 20000);
    ASSERT_TRUE(waitForSaved(1));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->lastCapturedImage() != nullptr; }));
    EXPECT_FALSE(engine->lastCapturedImage()->isNull());
    // The picture in memory and the file on disk are checked separately, since a preview that
    // decodes says nothing about the bytes that were written.
    EXPECT_FALSE(QImage(saveDir().filePath(saveDir().entryList(QDir::Files).value(0))).isNull());
}

TEST_F(SonyEngine, ThreeWaitingImagesAreDrainedInOnePass)
{
    // With automatic start off, connecting doesn't begin polling. The three shots can pile up in
    // the body and are all there when the first poll looks.
    engine->autoStartSessionOnConnect = false;
    ASSERT_TRUE(plugInAndConnect());
    for (int i = 0; i < 3; ++i) dialect->pressShutterButton(*camera);
    engine->startSession();
    ASSERT_TRUE(waitForSaved(3));
    // The property carries a flag in its top bit and the number of images below it: 0x8000 plus 3
    // is 0x8003. An empty buffer reads 0x8000.
    EXPECT_TRUE(log.contains(QStringLiteral("image waiting (0xD215 = 0x8003, 3 in memory)")));
    EXPECT_EQ(saveDir().entryList(QDir::Files).size(), 3);
    // One object request for each image, with none asked for twice.
    EXPECT_EQ(count(0x1009), 3);
}

TEST_F(SonyEngine, StuckBufferSavesOneFilePerDrainAndStopsAfterFiftyPasses)
{
    engine->autoStartSessionOnConnect = false;
    ASSERT_TRUE(plugInAndConnect());
    // A stuck body goes on reporting an image after it has been fetched. The drain therefore never
    // sees an empty buffer, and its limit on passes is what ends it.
    dialect->setBufferStuck(true);
    dialect->pressShutterButton(*camera);
    // The poll loop's waits are the test's: its first pass (the drain) runs at once, the next
    // one only when the clock is stepped. The drain's end is the engine's own report, so the
    // session stops before any next pass however slowly the machine runs.
    clock.setAutoAdvance(false);
    int drainsEnded = 0;
    QObject receiver; // the connection ends with the test, before the count it writes
    QObject::connect(engine.get(), &Engine::isDownloadingChanged, &receiver, [&] {
        // The signal also fires when a download begins, so only the change back to idle is
        // counted.
        if (!engine->isDownloading()) ++drainsEnded;
    });
    engine->startSession();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return drainsEnded == 1; }, 30000)) << "the drain did not end";
    engine->stopSession();
    EXPECT_EQ(count(0x1009), 50) << "one drain: 50 passes";
    EXPECT_EQ(saveDir().entryList(QDir::Files).size(), 1);
    // All 50 passes fetch the same image. The first is saved and the other 49 are recognised as
    // the same one, which keeps the folder at a single file.
    EXPECT_EQ(log.messages(QStringLiteral("sony.download")).filter(QStringLiteral("not saved twice")).size(), 49);
}

TEST_F(SonyEngine, FailedHalfPressReleasesBothStages)
{
    ASSERT_TRUE(plugInAndConnect());
    clearSeen();
    // Only the first control command, the half press, is refused. The releases that follow are
    // answered normally.
    camera->scriptAnswer(0x9207, 0x2002, 1);
    KivoTest::runTask(engine->takePicture(), 20000);
    // The full press D2C2=2 is absent because the shot is given up at once. Both releases are sent
    // all the same, so that no stage can remain held down in the body.
    EXPECT_EQ(controls(), (QStringList{QStringLiteral("D2C1=2"), QStringLiteral("D2C2=1"), QStringLiteral("D2C1=1")}))
        << "the refused half press, then both releases";
    EXPECT_TRUE(log.contains(QStringLiteral("capture failed: ")));
    ASSERT_TRUE(engine->lastErrorMessage());
    // The prefix belongs to the log alone; the message shown to the operator carries just the
    // cause.
    EXPECT_FALSE(engine->lastErrorMessage()->startsWith(QStringLiteral("capture failed")));
    EXPECT_FALSE(engine->isCapturing());
}

TEST_F(SonyEngine, DownloadFaultsLeaveNothingBrokenInTheFolder)
{
    engine->autoStartSessionOnConnect = false;
    ASSERT_TRUE(plugInAndConnect());

    // A name the camera made up cannot leave the save folder.
    camera->setNextShotName(QStringLiteral("../x.JPG"));
    dialect->pressShutterButton(*camera);
    engine->startSession();
    ASSERT_TRUE(waitForSaved(1));
    engine->stopSession();
    const QStringList first = saveDir().entryList(QDir::Files);
    ASSERT_EQ(first.size(), 1);
    EXPECT_TRUE(first.first().endsWith(QStringLiteral("_x.jpg"))) << first.first().toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(home.path()).filePath(QStringLiteral("Pictures/x.jpg"))));

    // A taken name gets "_2".
    clock.setAutoAdvance(false);
    dialect->pressShutterButton(*camera);
    // This is the body's second shot, hence DSC00002, although the first one was given another
    // name.
    const QString taken = PhotoNaming::sony().fileName(clock.now(), 0, QStringLiteral("DSC00002"), QStringLiteral("jpg"));
    QFile planted(saveDir().filePath(taken));
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.write("someone else's file");
    planted.close();
    engine->startSession();
    ASSERT_TRUE(waitForSaved(2));
    engine->stopSession();
    EXPECT_TRUE(QFileInfo::exists(saveDir().filePath(QString(taken).replace(QStringLiteral(".jpg"), QStringLiteral("_2.jpg")))));
    // The other half of the rule: the file that was there first must keep its content as well as
    // its name.
    QFile kept(saveDir().filePath(taken));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("someone else's file"));
    clock.setAutoAdvance(true);
}

TEST_F(SonyEngine, UnwritableFolderKeepsTheImageInTheBodyAndSaysSo)
{
    engine->autoStartSessionOnConnect = false;
    ASSERT_TRUE(plugInAndConnect());
    // A file where the folder should be: nothing can be created there (also for root).
    QFile blocker(saveDir().path());
    // Only the parent folder is created, because the path of the save folder itself has to be
    // taken by a plain file.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(saveDir().path()).path()));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    dialect->pressShutterButton(*camera);
    engine->startSession();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->lastErrorMessage().has_value(); }, 15000));
    // The failure has to be met repeatedly before the log is counted. A line written at every poll
    // would then show up many times instead of once.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return count(0x9209) > 12; }, 15000)) << "several polls meet the same problem";
    engine->stopSession();
    EXPECT_EQ(log.messages(QStringLiteral("sony.download")).filter(QStringLiteral("write failed")).size(), 1);
    EXPECT_TRUE(engine->lastErrorMessage()->startsWith(QStringLiteral("Save failed: ")));
    // The engine finds out that it cannot save before it requests the image. The body hands an
    // image out once, so fetching first would lose it; 0x8001 below shows the one image still
    // waiting.
    EXPECT_EQ(count(0x1009), 0) << "nothing fetched that could not be kept";
    EXPECT_EQ(dialect->propertyValue(SonyPropCode::objectInMemory)->asUInt32(), 0x8001u);
    // Removing the blocking file is enough: the engine creates the folder itself, and the same
    // shot is saved without being taken again.
    ASSERT_TRUE(QFile::remove(saveDir().path()));
    engine->startSession();
    ASSERT_TRUE(waitForSaved(1));
}

TEST_F(SonyEngine, UnplugDuringTheTransferLeavesNoFile)
{
    SonyDialect::Options options;
    options.jpegSize = 3'000'000;
    makeBody(options);
    engine->autoStartSessionOnConnect = false;
    ASSERT_TRUE(plugInAndConnect());
    dialect->pressShutterButton(*camera);
    // The limit is a total since the body was created, so the bytes already sent are added. The
    // cable is then pulled about a million bytes further on, well inside the three-million-byte
    // image.
    camera->unplugAfterBytes(camera->bytesSentToHost() + 1'000'000);
    engine->startSession();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->connectionState().isConnected(); }, 15000));
    // Leaves time for the interrupted download to clean up, and for a late write to show itself,
    // before the folder is inspected.
    KivoTest::processEventsFor(200);
    EXPECT_TRUE(saveFolderEntries().isEmpty()) << saveFolderEntries().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(engine->savedPhotoCount(), 0);
}

TEST_F(SonyEngine, DirectWritesReportWhatTheBodyShows)
{
    ASSERT_TRUE(plugInAndConnect());
    // The f-number, listed as 16-bit, goes to a 3.00 body as 32 bits, and the body takes it.
    ASSERT_EQ(engine->protocolVersion(), 3);
    clearSeen();
    KivoTest::runTask(engine->setAperture(QStringLiteral("f/5.6")), 20000);
    EXPECT_EQ(engine->aperture(), QStringLiteral("f/5.6"));
    EXPECT_TRUE(log.contains(QStringLiteral("aperture: f/4.5 \u2192 f/5.6 (sent OK)")));
    EXPECT_EQ(engine->lastErrorMessage(), std::nullopt);
    QList<QByteArray> sent;
    for (const Seen& s : seen())
        if (s.opcode == 0x9205 && s.parameters == std::vector<quint32>{SonyPropCode::fNumber}) sent << s.data.toHex();
    // f/5.6 is 560 in hundredths, or 0x0230. As a 32-bit little-endian number that is 30 02 00 00;
    // a 16-bit write would have been 3002 alone.
    EXPECT_EQ(sent, QList<QByteArray>{"30020000"});
    KivoTest::runTask(engine->setISO(QStringLiteral("800")), 20000);
    EXPECT_EQ(engine->iso(), QStringLiteral("800"));
    EXPECT_TRUE(log.contains(QStringLiteral("ISO: Auto \u2192 800 (sent OK)")));

    // The body accepts the write but keeps its old value. Success is judged by what the body
    // reports afterwards, so the engine must tell the operator that Auto was kept.
    dialect->setIgnoresWrites(SonyPropCode::whiteBalance, true);
    KivoTest::runTask(engine->setWhiteBalance(QStringLiteral("Shade")), 20000);
    EXPECT_EQ(engine->lastErrorMessage(), QStringLiteral("The camera kept white balance at Auto"));
    EXPECT_TRUE(log.contains(QStringLiteral("white balance: Auto \u2192 Shade did not take \u2014 body reports Auto")));

    dialect->setEnabled(SonyPropCode::iso, 0);
    // The engine decides from its last snapshot whether a setting can be changed, so the new state
    // must be read before the write is tried.
    KivoTest::runTask(engine->refreshAllSettings());
    KivoTest::runTask(engine->setISO(QStringLiteral("1600")), 20000);
    EXPECT_EQ(engine->lastErrorMessage(), QStringLiteral("Iso can't be changed from the computer in the camera's current mode"));
}

TEST_F(SonyEngine, CombinedQualitySwitchesTheFamilyBeforeTheFileType)
{
    ASSERT_TRUE(plugInAndConnect());
    // Here one label stands for two properties, the file type and the JPEG/HEIF family. Going from
    // JPEG to RAW + HEIF 4:2:0 changes both, which is why two writes are expected.
    ASSERT_TRUE(engine->combinesStillFormatFamily());
    clearSeen();
    KivoTest::runTask(engine->setImageQuality(QStringLiteral("RAW + HEIF 4:2:0")), 30000);
    EXPECT_EQ(writes(), (QList<quint32>{SonyPropCode::jpegHeifSwitch, SonyPropCode::fileType}));
    EXPECT_EQ(engine->imageQuality(), QStringLiteral("RAW + HEIF 4:2:0"));
    EXPECT_TRUE(log.contains(QStringLiteral("image quality: JPEG \u2192 RAW + HEIF 4:2:0 (done)")));
}

// Puts a body with protocol 2.00 in place of the default one; the version is given in hundredths,
// so 200. On such a body settings are changed by steps up or down a list, not by writing the
// value.
class SonyProtocol2 : public Fixture {
protected:
    void SetUp() override
    {
        // The base has to run first, since the new body is made with what it sets up.
        Fixture::SetUp();
        SonyDialect::Options options;
        options.protocolVersion = 200;
        makeBody(options);
    }
};

TEST_F(SonyProtocol2, ShutterIsSteppedByTheTableDistance)
{
    ASSERT_TRUE(plugInAndConnect());
    dialect->setValue(SonyPropCode::shutterSpeed, PTPValue::fromUInt32(0x1003C)); // 1/60
    // The value was changed in the body without the engine's knowledge. The distance is counted
    // from the engine's own idea of the current speed, so it must be read again first.
    KivoTest::runTask(engine->refreshAllSettings());
    clearSeen();
    KivoTest::runTask(engine->setShutterSpeed(QStringLiteral("1/250")), 30000);
    // From 1/60 the table goes through 1/80, 1/100, 1/125, 1/160 and 1/200 to 1/250, which is six
    // places. They are sent as one command with the distance 6, not as six commands.
    EXPECT_EQ(controls(), QStringList{QStringLiteral("D20D:6")});
    EXPECT_EQ(writes(), QList<quint32>{}) << "a 2.00 body's shutter is never written directly";
    EXPECT_EQ(engine->shutterSpeed(), QStringLiteral("1/250"));
}

TEST_F(SonyProtocol2, WalksStopAtOvershootAndAtTheEndOfTheList)
{
    ASSERT_TRUE(plugInAndConnect());
    dialect->setStepStride(SonyPropCode::fNumber, 2);
    // Each step now moves two places, so the wanted value is never shown. The walk must notice
    // that it has passed f/5 and stop, otherwise it would go on to the end of the list; the
    // aperture stays at f/5.6 and the operator is told so.
    KivoTest::runTask(engine->setAperture(QStringLiteral("f/5")), 30000); // f/4.5 → f/5.6 skips f/5
    EXPECT_TRUE(log.contains(QStringLiteral("0x5007 overshot \u2014 exact value not available")));
    EXPECT_EQ(engine->lastErrorMessage(), QStringLiteral("The camera kept aperture at f/5.6"));

    dialect->setValue(SonyPropCode::iso, PTPValue::fromUInt32(800));
    dialect->setStepStride(SonyPropCode::iso, 2);
    KivoTest::runTask(engine->refreshAllSettings());
    // The walk towards 100 also moves two places at a time and never shows that value. It ends
    // when the list does, which guards against stepping for ever.
    KivoTest::runTask(engine->setISO(QStringLiteral("100")), 30000);
    EXPECT_TRUE(log.contains(QStringLiteral("0xd21e hit the end of its list \u2014 value not accepted")));
}

TEST_F(SonyEngine, ContractAnswersWithTheEngineAndItsNeutralDefaults)
{
    ASSERT_TRUE(plugInAndConnect());
    // The calls go through the interface, as a host that knows no camera brand would make them.
    PTPCameraManaging& contract = *engine;
    // The setter is accepted without effect: the answer stays false, because this engine doesn't
    // follow the shutter release.
    contract.setTracksShutterRelease(true);
    EXPECT_FALSE(contract.tracksShutterRelease());
    EXPECT_FALSE(contract.isExposing());
    EXPECT_EQ(contract.settingCodec(), nullptr);
    EXPECT_TRUE(contract.items().isEmpty());
    EXPECT_EQ(contract.reportedModel(), QStringLiteral("ILCE-7SM3"));
    EXPECT_EQ(contract.cameraName(), QStringLiteral("Sony ILCE-7SM3"));
    EXPECT_TRUE(contract.supportsClockSync());
    bool threw = false;
    try {
        KivoTest::runTask(contract.download(CameraItem{}));
    } catch (const std::exception& e) {
        // The text is compared as well, so an unrelated exception leaves the flag false and fails
        // the test. A download that simply returned would do the same.
        threw = QString::fromUtf8(e.what()) == QStringLiteral("Card browsing is not supported on Sony");
    }
    EXPECT_TRUE(threw);
}

TEST_F(SonyEngine, DisconnectResetsTheBodyButKeepsWhatWasSaved)
{
    ASSERT_TRUE(plugInAndConnect());
    // Polling began with the connection, so this shot is fetched without a call to startSession.
    dialect->pressShutterButton(*camera);
    ASSERT_TRUE(waitForSaved(1));
    camera->unplug();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->connectionState().kind() == PTPConnectionState::Kind::searching; }));
    EXPECT_EQ(disconnects, 1);
    // A dash stands for an unknown value. Everything that described the body is cleared, since the
    // next one plugged in may be a different model, while the count of saved photos belongs to the
    // host and stays.
    EXPECT_EQ(engine->aperture(), QStringLiteral("\u2014"));
    EXPECT_TRUE(engine->apertureOptions().isEmpty());
    EXPECT_EQ(engine->protocolVersion(), std::nullopt);
    EXPECT_EQ(engine->savedPhotoCount(), 1);
    EXPECT_FALSE(engine->isPolling());
}

TEST_F(SonyEngine, ModelMirrorsTheEngineAndTellsOnlyRealChanges)
{
    engine->autoStartSessionOnConnect = false;
    // The flag is switched off before the model is created, so the check that follows shows that
    // the host-managed policy doesn't turn it on again.
    SonyCamera model(SonyCamera::SessionPolicy::hostManaged, *engine);
    EXPECT_FALSE(engine->autoStartSessionOnConnect) << "a host-managed model leaves the flag alone";
    EXPECT_EQ(model.aperture(), QStringLiteral("\u2014")) << "equal to the engine right after creation";
    EXPECT_EQ(model.cardBackupSlot(), QStringLiteral("off"));
    EXPECT_FALSE(model.backupIsSlotSpecific());
    int apertureChanges = 0;
    QObject::connect(&model, &PTPCameraManaging::apertureChanged, [&] { ++apertureChanges; });
    ASSERT_TRUE(plugInAndConnect());
    EXPECT_TRUE(log.contains(QStringLiteral("connected (manual mode \u2014 host starts the poll loop on entering capture)")));
    EXPECT_FALSE(engine->isPolling());
    // The model follows the engine's changes and may lag a little behind it, hence the wait.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model.aperture() == QStringLiteral("f/4.5"); }));
    EXPECT_EQ(model.slotStates(), engine->slotStates());
    EXPECT_EQ(model.protocolVersion(), 3);
    // The refresh below reads the same f/4.5 again. Comparing with this count catches a model that
    // passes on every snapshot rather than every new value.
    const int afterConnect = apertureChanges;
    KivoTest::runTask(engine->refreshAllSettings());
    KivoTest::processEventsFor(50);
    EXPECT_EQ(apertureChanges, afterConnect) << "an unchanged value tells nobody";
    // Starting through the model must start the engine's own loop, which was idle until now
    // because of the manual mode.
    model.startSession();
    EXPECT_TRUE(engine->isPolling());
}

TEST(SonyEngineNames, DisplayNameAndSlowStartModels)
{
    // The maker's name is put in front unless the model already begins with it in any letter case.
    // Outer white space is trimmed, and a blank name stays empty instead of becoming the maker's
    // name alone.
    EXPECT_EQ(SonyCameraManager::cameraDisplayName(QStringLiteral("ILCE-7M4")), QStringLiteral("Sony ILCE-7M4"));
    EXPECT_EQ(SonyCameraManager::cameraDisplayName(QStringLiteral("  sony zv-1\t")), QStringLiteral("sony zv-1"));
    EXPECT_EQ(SonyCameraManager::cameraDisplayName(QStringLiteral("   ")), QString());
    // The list is matched exactly: another letter case or one extra character makes it a different
    // model without the slow start.
    EXPECT_TRUE(SonyCameraManager::slowStartModels().contains(QStringLiteral("ILCE-7M4")));
    EXPECT_FALSE(SonyCameraManager::slowStartModels().contains(QStringLiteral("ilce-7m4")));
    EXPECT_FALSE(SonyCameraManager::slowStartModels().contains(QStringLiteral("ILCE-7M4X")));
}

// Shots taken while the save folder fails stay in the body's buffer (it hands each image out
// once, so nothing is fetched that could not be kept) and wait, in order; once the folder takes
// files again every one is saved once, before the newer shot, and nothing partial is left.
class SonySavingFails : public Fixture {
protected:
    // The two ways in which saving can fail: the simulated volume reports itself full, or a plain
    // file sits where the folder belongs.
    enum class Fault { diskFull, notWritable };
    // Runs the same course for both faults: shots pile up, several polls fail, the folder
    // recovers, and one more shot follows. A failed ASSERT leaves only this helper and not the
    // calling test, so callers shouldn't add steps that rely on its success.
    void shotsLandOnceTheFolderRecovers(Fault fault, const QString& reason)
    {
        engine->autoStartSessionOnConnect = false;
        ASSERT_TRUE(plugInAndConnect());
        QFile blocker(saveDir().path());
        if (fault == Fault::diskFull) {
            *volume.full = true;
        } else {
            // A file where the folder should be: nothing can be created there, also for root.
            ASSERT_TRUE(QDir().mkpath(QFileInfo(saveDir().path()).path()));
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
            blocker.close();
        }
        constexpr int failedShots = 3;
        // All three are taken before polling starts. The first poll then sees 0x8003 at once, and
        // the log check can expect a single line instead of one for each growing count.
        for (int i = 0; i < failedShots; ++i) dialect->pressShutterButton(*camera);
        engine->startSession();
        ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->pendingSaveCount() == failedShots; }, 15000))
            << engine->pendingSaveCount() << " waiting";
        // Repeated failures are needed to show that neither the log lines nor the object requests
        // grow with the number of polls.
        ASSERT_TRUE(KivoTest::waitUntil([&] { return count(0x9209) > 8; }, 15000)) << "several polls meet the same problem";
        EXPECT_EQ(engine->saveFailureReason(), reason);
        EXPECT_EQ(count(0x1009), 0) << "nothing fetched that could not be kept";
        // Every poll sees the waiting image again; the log says so when something changes.
        EXPECT_EQ(log.messages(QStringLiteral("sony.event")).filter(QStringLiteral("image waiting (0xD215 = 0x8003, 3 in memory)")).size(), 1)
            << log.messages(QStringLiteral("sony.event")).join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(log.messages(QStringLiteral("sony.download")).count(QStringLiteral("3 photo(s) waiting to be saved — ") + reason), 1)
            << log.messages(QStringLiteral("sony.download")).join(QLatin1Char('\n')).toStdString();
        std::printf("[ figures ] Sony, %s: count shown after %d shots %d, whole-photo downloads before the folder recovered %d\n",
                    fault == Fault::diskFull ? "disk full" : "not writable", failedShots, engine->pendingSaveCount(), int(count(0x1009)));
        EXPECT_EQ(dialect->propertyValue(SonyPropCode::objectInMemory)->asUInt32(), 0x8000u + failedShots);
        EXPECT_EQ(engine->savedPhotoCount(), 0);

        // Each photo that waited counts until it lands: the count goes down one by one.
        QList<int> counts{engine->pendingSaveCount()};
        QObject counting; // goes before `counts`, and its connection with it
        QObject::connect(engine.get(), &KivoPTPKit::PTPCameraManaging::saveBacklogChanged, &counting, [&] {
            // The signal may come without a new count, so repeats are left out. What remains must
            // be 3, 2, 1, 0; a jump from 3 to 0 would mean the waiting photos were dropped from
            // the count together.
            if (counts.constLast() != engine->pendingSaveCount()) counts << engine->pendingSaveCount();
        });
        if (fault == Fault::diskFull)
            *volume.full = false;
        else
            ASSERT_TRUE(QFile::remove(saveDir().path()));
        ASSERT_TRUE(waitForSaved(failedShots));
        ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->pendingSaveCount() == 0; }, 15000));
        EXPECT_EQ(counts, (QList<int>{3, 2, 1, 0}));
        EXPECT_EQ(engine->saveFailureReason(), std::nullopt);
        // A fresh shot after the recovery checks that the backlog left the engine working normally
        // and that the newer photo sorts behind the older ones.
        dialect->pressShutterButton(*camera);
        ASSERT_TRUE(waitForSaved(failedShots + 1));
        engine->stopSession();

        const QStringList files = saveFolderEntries();
        ASSERT_EQ(files.size(), failedShots + 1) << files.join(QLatin1Char(' ')).toStdString();
        QStringList stems;
        for (const QString& f : files) {
            EXPECT_FALSE(f.startsWith(QLatin1Char('.'))) << f.toStdString();
            // Takes what follows the last underscore, so a name ending in _DSC00001.jpg gives
            // DSC00001. A photo saved twice under a name with _2 would give just 2 and fail the
            // comparison.
            stems << QFileInfo(f).completeBaseName().section(QLatin1Char('_'), -1);
        }
        // Named oldest first: the time stamps sort the shots in the order they were taken.
        EXPECT_EQ(stems, (QStringList{QStringLiteral("DSC00001"), QStringLiteral("DSC00002"), QStringLiteral("DSC00003"),
                                      QStringLiteral("DSC00004")}));
        EXPECT_EQ(count(0x1009), failedShots + 1) << "each image fetched once";
        std::printf("[ figures ] Sony, %s: %d shots fired, %d files, %d lost\n",
                    fault == Fault::diskFull ? "disk full" : "folder not writable", failedShots + 1, int(files.size()),
                    failedShots + 1 - int(files.size()));
    }
};

// A body whose transfers fail every time: its image stays in the buffer, the operator reads
// it as left on the camera (not as saved, not as lost), and it is fetched on the next
// connection.
TEST_F(SonySavingFails, APhotoThatCannotBeDownloadedIsLeftOnTheCameraAndFetchedNextTime)
{
    engine->autoStartSessionOnConnect = false;
    ASSERT_TRUE(plugInAndConnect());
    dialect->setImageBytes(decodableJpeg(300'000));
    // The fault lies in the transfer this time and not in the folder, so the engine does ask for
    // the object and the request count rises.
    camera->setObjectTransfersFail(true);
    dialect->pressShutterButton(*camera);
    engine->startSession();
    // The second request shows that one failed transfer doesn't make the engine give the image up.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return count(0x1009) >= 2; }, 15000)) << "the image was not asked for again";
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->pendingSaveCount() == 1; }, 5000)) << engine->pendingSaveCount();
    EXPECT_EQ(engine->saveFailureReason(), SaveBacklog::leftOnCameraReason());
    EXPECT_EQ(SaveBacklog::operatorText(engine->pendingSaveCount(), engine->saveFailureReason()),
              QStringLiteral("could not be downloaded — left on the camera · 1 photo waiting"));
    EXPECT_EQ(dialect->propertyValue(SonyPropCode::objectInMemory)->asUInt32(), 0x8001u) << "the body let go of an image not saved";
    EXPECT_EQ(engine->savedPhotoCount(), 0);
    engine->stopSession();
    // Stopping the session doesn't by itself mean that a running download has ended, so the folder
    // is examined only after that.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->isDownloading(); }, 5000));
    EXPECT_TRUE(saveFolderEntries().isEmpty()) << saveFolderEntries().join(QLatin1Char(' ')).toStdString();

    camera->unplug();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->connectionState().isConnected(); }, 15000));
    // The fault is cleared while the body is unplugged. No new shot is taken, so the photo saved
    // below can only be the one that stayed in the buffer.
    camera->setObjectTransfersFail(false);
    ASSERT_TRUE(plugInAndConnect());
    engine->startSession();
    ASSERT_TRUE(waitForSaved(1, 30000));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->pendingSaveCount() == 0; }, 5000)) << engine->pendingSaveCount();
    EXPECT_EQ(engine->saveFailureReason(), std::nullopt);
    EXPECT_EQ(dialect->propertyValue(SonyPropCode::objectInMemory)->asUInt32(), 0x8000u);
    const QStringList files = saveFolderEntries();
    ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
    QFile file(saveDir().filePath(files[0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The test picture is made again from the same size, which relies on decodableJpeg giving
    // identical bytes each time.
    EXPECT_EQ(file.readAll(), decodableJpeg(300'000));
    engine->stopSession();
}

// The folder comes back, takes one photo and fills up: the reason shown is the full disk at
// once, not the catching up that the first save began.
TEST_F(SonySavingFails, AFolderThatRecoversAndFillsUpSaysSoWhileTheRestWait)
{
    engine->autoStartSessionOnConnect = false;
    ASSERT_TRUE(plugInAndConnect());
    QFile blocker(saveDir().path());  // a file where the folder should be
    ASSERT_TRUE(QDir().mkpath(QFileInfo(saveDir().path()).path()));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    dialect->pressShutterButton(*camera);
    dialect->pressShutterButton(*camera);
    engine->startSession();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->pendingSaveCount() == 2; }, 15000)) << engine->pendingSaveCount();
    EXPECT_EQ(engine->saveFailureReason(), SaveBacklog::notWritableReason());

    QObject filling; // goes before its connection's captures
    QObject::connect(engine.get(), &KivoPTPKit::PTPCameraManaging::saveBacklogChanged, &filling, [&] {
        // Runs at the moment the count falls from 2 to 1, so the disk fills between the two saves.
        // Filling it earlier would stop the first photo too; filling it later could let the second
        // one through.
        if (engine->pendingSaveCount() == 1) *volume.full = true;  // the first has landed
    });
    ASSERT_TRUE(QFile::remove(saveDir().path()));
    ASSERT_TRUE(waitForSaved(1));
    // The engine has to replace its reason while one photo is still waiting, so both the new text
    // and the count of 1 are checked.
    EXPECT_TRUE(KivoTest::waitUntil([&] { return engine->saveFailureReason() == SaveBacklog::diskFullReason(); }, 5000))
        << engine->saveFailureReason().value_or(QStringLiteral("none")).toStdString();
    EXPECT_EQ(engine->pendingSaveCount(), 1);

    *volume.full = false;
    // The number is the total for the test: the photo saved before the disk filled and the one
    // that had to wait.
    ASSERT_TRUE(waitForSaved(2));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->pendingSaveCount() == 0; }, 15000)) << engine->pendingSaveCount();
    EXPECT_EQ(engine->saveFailureReason(), std::nullopt);
    engine->stopSession();
    EXPECT_EQ(saveFolderEntries().size(), 2) << saveFolderEntries().join(QLatin1Char(' ')).toStdString();
}

// The expected text is spelled out here rather than taken from SaveBacklog, so a change in what
// the operator reads makes the test fail.
TEST_F(SonySavingFails, OnAFullDisk) { shotsLandOnceTheFolderRecovers(Fault::diskFull, QStringLiteral("Not saving — disk full")); }

TEST_F(SonySavingFails, InAFolderThatCannotBeWritten)
{
    shotsLandOnceTheFolderRecovers(Fault::notWritable, QStringLiteral("Save folder not writable"));
}

#endif
