// The Nikon engine's raw-command console, without a camera and against the simulated Nikon body.
#if __has_include("tools/ptp-camera-sim/VirtualCamera.h")

#include "NikonEngineTestSupport.h"

#include "KivoPTPKit/Engine/PhotoNaming.h"

#include <QRegularExpression>

using namespace KivoPTPKit;
using NikonEngineTest::Fixture;

namespace {

// Every SDRAM shot in these tests is read under this one handle, 0xFFFF0001, which is why saved
// files begin with RAW_FFFF0001.
constexpr quint32 kSdram = NikonCapture::sdramHandle;

// Each test runs raw commands one at a time and then reads what they left behind: the transcript
// entry with the body's response code, the one-line debugLog(), the handles noted from events and
// the RAW_ files in the save folder.
class NikonRawConsole : public Fixture {
protected:
    // Callers assert the result, because the checks that follow read state the command leaves only
    // once it has ended.
    bool run(QCoro::Task<> task) { return KivoTest::runTask(std::move(task), 15000); }

    // The name filter leaves out whatever else the save folder holds, so a count of these files is
    // a count of bench saves.
    QStringList rawFiles() const { return saveDir().entryList({QStringLiteral("RAW_*")}, QDir::Files, QDir::Name); }
    // Labels in transcript order, oldest first, so labels().last() belongs to the command just
    // run.
    QStringList labels() const
    {
        QStringList out;
        for (const auto& r : engine->rawTranscript()) out << r.label;
        return out;
    }

    // Stops the background poller and waits for a poll already under way to end.
    void stopPoller()
    {
        // Stopping only keeps new polls from starting. A poll already sent could still take queued
        // events, and a later manual GetEvent would then find fewer than the test expects, hence
        // the second wait.
        engine->debugStopPoller();
        ASSERT_FALSE(engine->isPollerRunning());
        ASSERT_TRUE(KivoTest::waitUntil([this] { return !engine->hasPendingWork(); }));
    }

    // Connects a body that is only polled, stops the background poller and shoots once into SDRAM.
    void shootWithPollerStopped()
    {
        options.pushesEvents = false;
        ASSERT_TRUE(plugInAndConnect());
        stopPoller();
        // The poller is already stopped here, so the events of this shot stay on the body until a
        // test reads them by hand.
        ASSERT_TRUE(run(engine->rawCaptureViaMedia(false, true)));
        // A finished task does not mean an accepted command: a refusal is recorded as an entry
        // too, with its own response code.
        ASSERT_EQ(engine->rawTranscript().last().responseCode, 0x2001);
    }
};

} // namespace

// An engine without a body runs each raw command once. The guard has to stop it before the
// transcript, the handle list or the save folder is touched, and has to name the command in both
// the debug line and the log.
TEST_F(NikonRawConsole, WithoutACameraNothingIsSentAndNothingRecorded)
{
    makeEngine();
    // At info level, messages milder than an error are captured as well, so the exact list
    // comparisons below would also catch an extra line.
    KivoTest::LogCapture log(KivoLog::LogLevel::info);
    using Op = std::function<QCoro::Task<>(Engine&)>;
    // The text is the name the guard reports, not the method's name: three RecordingMedia methods
    // share one, while the capture variants each have their own.
    const std::pair<const char*, Op> cases[] = {
        {"GetDeviceInfo", [](Engine& e) { return e.rawGetDeviceInfo(); }},
        {"GetVendorPropCodes", [](Engine& e) { return e.rawGetVendorPropCodes(); }},
        {"GetStorageIDs", [](Engine& e) { return e.rawGetStorageIDs(); }},
        {"GetObjectHandles", [](Engine& e) { return e.rawGetObjectHandles(); }},
        {"ChangeCameraMode", [](Engine& e) { return e.rawChangeCameraMode(1); }},
        {"RecordingMedia", [](Engine& e) { return e.rawSetRecordingMedia(true); }},
        {"RecordingMedia", [](Engine& e) { return e.rawSetRecordingMediaBoth(); }},
        {"RecordingMedia", [](Engine& e) { return e.rawGetRecordingMedia(); }},
        {"LiveViewProhibit", [](Engine& e) { return e.rawGetLiveViewProhibit(); }},
        {"DeviceReady", [](Engine& e) { return e.rawDeviceReady(); }},
        {"InitiateCaptureRecInMedia", [](Engine& e) { return e.rawCaptureViaMedia(true, false); }},
        {"InitiateCaptureRecInMedia(both)", [](Engine& e) { return e.rawCaptureViaMediaBoth(true); }},
        {"InitiateCaptureRecInMedia(1)", [](Engine& e) { return e.rawCaptureViaMedia1(false); }},
        {"AfCaptureSDRAM", [](Engine& e) { return e.rawAfCaptureSDRAM(); }},
        {"InitiateCaptureRecInSdram", [](Engine& e) { return e.rawInitiateCaptureRecInSdram(); }},
        {"InitiateCapture", [](Engine& e) { return e.rawInitiateCapture(); }},
        {"AfDrive", [](Engine& e) { return e.rawAfDrive(); }},
        {"TerminateCapture", [](Engine& e) { return e.rawTerminateCapture(); }},
        {"GetEvent", [](Engine& e) { return e.rawGetEvent(); }},
        {"GetEventEx", [](Engine& e) { return e.rawGetEventEx(); }},
        {"GetObjectInfo", [](Engine& e) { return e.rawGetObjectInfo(kSdram); }},
        {"GetObject", [](Engine& e) { return e.rawGetObject(kSdram); }},
        {"GetObject→save", [](Engine& e) { return e.rawGetObjectAndSave(kSdram); }},
        {"DeleteObject", [](Engine& e) { return e.rawDeleteObject(kSdram); }},
        {"DelImageSDRAM", [](Engine& e) { return e.rawDelImageSDRAM(0); }},
        {"GetDevicePropDesc", [](Engine& e) { return e.rawGetPropDesc(0x5007); }},
        {"GetDevicePropValue", [](Engine& e) { return e.rawGetPropValue(0x5007, PTPDataType::uint16); }},
        {"SetDevicePropValue", [](Engine& e) { return e.rawSetPropValue(0x5007, 560, PTPDataType::uint16); }},
        {"StartLiveView", [](Engine& e) { return e.rawStartLiveView(); }},
        {"EndLiveView", [](Engine& e) { return e.rawEndLiveView(); }},
    };
    for (const auto& [guard, op] : cases) {
        SCOPED_TRACE(guard);
        // Cleared for each case, so the comparison below sees the messages of this command alone.
        log.clear();
        ASSERT_TRUE(run(op(*engine)));
        // fromUtf8 is needed because one guard name contains an arrow, which is not Latin-1.
        EXPECT_EQ(engine->debugLog(), QString::fromUtf8(guard) + QStringLiteral(": no camera"));
        EXPECT_EQ(log.messages(QStringLiteral("nikon.raw")), QStringList{QString::fromUtf8(guard) + QStringLiteral(" skipped — no camera session")});
        EXPECT_TRUE(log.entries().front().level == KivoLog::LogLevel::error);
    }
    EXPECT_TRUE(engine->rawTranscript().isEmpty());
    EXPECT_FALSE(engine->lastRawPropDesc());
    // The SDRAM handle is offered before anything has been seen, unlike rawSeenHandles(), which
    // fills only from events.
    EXPECT_EQ(engine->rawKnownHandles(), QList<quint32>{kSdram});
    EXPECT_TRUE(rawFiles().isEmpty());

    // Restore restores nothing without a body and says so, under its own name.
    log.clear();
    ASSERT_TRUE(run(engine->rawRestoreSafeState()));
    EXPECT_EQ(log.messages(QStringLiteral("nikon.raw")), QStringList{QStringLiteral("Restore safe state skipped — no camera session")});
    EXPECT_EQ(engine->debugLog(), QStringLiteral("Restore safe state: no camera"));
    // With a body connected, restore starts a stopped poller again; without one it must leave it
    // stopped.
    EXPECT_FALSE(engine->isPollerRunning());

    // Stopping the poller needs no camera and may be repeated.
    log.clear();
    engine->debugStopPoller();
    engine->debugStopPoller();
    // Both calls log the line, although no poller was running for either of them.
    EXPECT_EQ(log.messages(QStringLiteral("nikon.raw")), QStringList(2, QStringLiteral("background poller stopped by diagnose screen")));
    EXPECT_EQ(engine->debugLog(), QStringLiteral("Background 0x90C7 poller stopped — manual GetEvent is the only reader"));

    engine->clearRawTranscript();
    EXPECT_EQ(engine->debugLog(), QStringLiteral("Cleared 0 transcript line(s)"));
    // The pattern is anchored at both ends, so an empty transcript must give the header and its
    // line break and nothing more. "no camera" stands where the camera's name goes otherwise.
    const QRegularExpression header(QStringLiteral("^Nikon raw transcript — no camera — \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000\\n$"));
    EXPECT_TRUE(header.match(engine->rawTranscriptText()).hasMatch()) << engine->rawTranscriptText().toStdString();
}

// One GetStorageIDs and 200 DeviceReady commands make 201 entries, one more than the transcript
// holds, so the oldest has to go.
TEST_F(NikonRawConsole, TranscriptKeepsTheNewest200)
{
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_TRUE(run(engine->rawGetStorageIDs()));
    // The entry is at the front right after connecting, which shows that the connection's own
    // commands are not recorded. Its id identifies it later, whatever its label.
    const QUuid first = engine->rawTranscript().front().id;
    EXPECT_EQ(engine->rawTranscript().front().detail, QStringLiteral("2 entries: 0x00010001 0x00020000"));
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(run(engine->rawDeviceReady()));
    const auto transcript = engine->rawTranscript();
    ASSERT_EQ(transcript.size(), 200);
    EXPECT_NE(transcript.front().id, first);
    EXPECT_EQ(labels(), QStringList(200, QStringLiteral("DeviceReady")));
    EXPECT_EQ(engine->debugLog(), QStringLiteral("0x90C8 DeviceReady → 0x2001 OK"));

    const QStringList text = engine->rawTranscriptText().split(u'\n');
    // One header line and 200 entries. A line break after the last entry would make split() return
    // 202 parts.
    ASSERT_EQ(text.size(), 201);
    EXPECT_TRUE(text[0].startsWith(QStringLiteral("Nikon raw transcript — ") + engine->cameraName() + QStringLiteral(" — ")));
    EXPECT_EQ(text[1], transcript.front().transcriptLine());

    engine->clearRawTranscript();
    EXPECT_TRUE(engine->rawTranscript().isEmpty());
    // The count is of entries still held, not of the 201 commands that were run.
    EXPECT_EQ(engine->debugLog(), QStringLiteral("Cleared 200 transcript line(s)"));
}

TEST_F(NikonRawConsole, ManualGetEventNotesTheShotAndTheBenchSavesIt)
{
    shootWithPollerStopped();
    // Taken before the bench saves anything, to show later that such a save does not count as a
    // photo.
    const int savedBefore = engine->savedPhotoCount();

    ASSERT_TRUE(run(engine->rawGetEvent()));
    EXPECT_TRUE(engine->rawTranscript().last().detail.value_or(QString()).startsWith(
        QStringLiteral("2 events: 0xC101 objectAddedInSDRAM(0x00000000); 0xC102")));
    // The event carried handle 0, but it is noted as 0xFFFF0001, the handle the image can be read
    // under.
    EXPECT_EQ(engine->rawSeenHandles(), QList<quint32>{kSdram});
    // The seen handle is the one that is offered anyway, so it is listed once and not twice.
    EXPECT_EQ(engine->rawKnownHandles(), QList<quint32>{kSdram});

    ASSERT_TRUE(run(engine->rawGetObjectAndSave(kSdram)));
    // The entry carries the name of the PTP command that was sent, not the "GetObject→save" the
    // guard uses.
    EXPECT_EQ(labels().last(), QStringLiteral("GetObject"));
    const QStringList files = rawFiles();
    ASSERT_EQ(files.size(), 1);
    // The name is made of the handle in eight hex digits, then date, time and milliseconds.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^RAW_FFFF0001_\\d{8}_\\d{6}_\\d{3}\\.jpg$")).match(files[0]).hasMatch()) << files[0].toStdString();
    EXPECT_EQ(fileBytes(files[0]), sdramImage(1));
    EXPECT_EQ(engine->debugLog(), QStringLiteral("saved %1 (%2 B)").arg(files[0]).arg(sdramImage(1).size()));
    // The image may be set only after the command has ended, so the test waits for it rather than
    // reading it once.
    EXPECT_TRUE(KivoTest::waitUntil([&] { return engine->lastCapturedImage() != nullptr; }));
    EXPECT_EQ(engine->savedPhotoCount(), savedBefore);

    // A name already taken keeps its file; the bench's copy goes beside it.
    clock.setAutoAdvance(false);
    // With the clock standing still, the stamp computed here is the one the engine will use, which
    // makes the name clash certain.
    const QString stem = QStringLiteral("RAW_FFFF0001_") + PhotoNaming::timeStamp(clock.now(), PhotoNaming::Stamp::milliseconds);
    {
        QFile taken(saveDir().filePath(stem + QStringLiteral(".jpg")));
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
        taken.write("kept");
    }
    ASSERT_TRUE(run(engine->rawGetObjectAndSave(kSdram)));
    EXPECT_EQ(fileBytes(stem + QStringLiteral(".jpg")), QByteArray("kept"));
    // The same first image comes back on a second read, so GetObject does not free it on the body.
    EXPECT_EQ(fileBytes(stem + QStringLiteral("_1.jpg")), sdramImage(1));

    // A refused GetObject is recorded and writes nothing.
    const QStringList before = saveFolderEntries();
    // Only the next GetObject is answered with 0x2009; the image itself is still there.
    camera->scriptAnswer(0x1009, 0x2009, 1);
    ASSERT_TRUE(run(engine->rawGetObjectAndSave(kSdram)));
    EXPECT_EQ(engine->rawTranscript().last().responseCode, 0x2009);
    EXPECT_EQ(saveFolderEntries(), before);
    EXPECT_EQ(engine->debugLog(), QStringLiteral("0x1009 GetObject → 0x2009 PTP error 0x2009"));
}

TEST_F(NikonRawConsole, AnObjectTooShortForAJPEGIsFiledAsNef)
{
    // These two bytes are the JPEG start marker with nothing behind it.
    options.sdramContent = [](quint32) { return KivoCameraSim::ObjectContent::fromBytes(QByteArray::fromHex("FFD8")); };
    shootWithPollerStopped();
    const CameraImage imageBefore = engine->lastCapturedImage();
    ASSERT_TRUE(run(engine->rawGetObjectAndSave(kSdram)));
    const QStringList files = rawFiles();
    ASSERT_EQ(files.size(), 1);
    // The extension follows from the content, and the start marker alone is not enough for .jpg.
    EXPECT_TRUE(files[0].endsWith(QStringLiteral(".nef"))) << files[0].toStdString();
    EXPECT_EQ(fileBytes(files[0]), QByteArray::fromHex("FFD8"));
    // The file is written all the same, but the last captured image stays the one from before.
    EXPECT_EQ(engine->lastCapturedImage(), imageBefore);
}

// The bench reads and writes properties on a live body, then restore has to undo what it changed:
// RecordingMedia back to SDRAM and the poller running.
TEST_F(NikonRawConsole, PropertyBenchAndRestore)
{
    ASSERT_TRUE(plugInAndConnect());
    ASSERT_TRUE(engine->isPollerRunning());

    ASSERT_TRUE(run(engine->rawGetPropDesc(0x5007)));
    ASSERT_TRUE(engine->lastRawPropDesc());
    EXPECT_EQ(engine->lastRawPropDesc()->code, 0x5007);
    EXPECT_EQ(labels().last(), QStringLiteral("GetDevicePropDesc(FNumber)"));
    // A property the body does not have clears the description read before.
    ASSERT_TRUE(run(engine->rawGetPropDesc(0xD0FF)));
    // Keeping the old description would show FNumber's values under a different property code.
    EXPECT_FALSE(engine->lastRawPropDesc());
    EXPECT_EQ(engine->rawTranscript().last().responseCode, 0x200A);

    ASSERT_TRUE(run(engine->rawGetLiveViewProhibit()));
    EXPECT_EQ(engine->rawTranscript().last().detail, QStringLiteral("value=0 (0x0)"));
    ASSERT_TRUE(run(engine->rawStartLiveView()));
    // The simulated body is asked rather than the engine, so this proves that the command took
    // effect there.
    EXPECT_TRUE(dialect->isInLiveView());
    ASSERT_TRUE(run(engine->rawEndLiveView()));
    EXPECT_FALSE(dialect->isInLiveView());

    ASSERT_TRUE(run(engine->rawSetRecordingMedia(false)));
    // false is written as 0; the restore below has to bring it back to 1.
    EXPECT_EQ(dialect->property(0xD10B)->current, PTPValue::fromUInt8(0));

    // With the poller running, restore only writes RecordingMedia back.
    const qsizetype entries = engine->rawTranscript().size();
    ASSERT_TRUE(run(engine->rawRestoreSafeState()));
    // Exactly one new entry: restore sends no further recorded command when the poller needs no
    // restart.
    ASSERT_EQ(engine->rawTranscript().size(), entries + 1);
    EXPECT_EQ(labels().last(), QStringLiteral("SetDevicePropValue(RecordingMedia = 0x1)"));
    EXPECT_EQ(dialect->property(0xD10B)->current, PTPValue::fromUInt8(1));
    EXPECT_TRUE(engine->isPollerRunning());
    EXPECT_EQ(engine->debugLog(), QStringLiteral("Restored: RecordingMedia=SDRAM, poller running"));

    // Stopped, it is started again.
    engine->debugStopPoller();
    ASSERT_TRUE(run(engine->rawRestoreSafeState()));
    EXPECT_TRUE(engine->isPollerRunning());

    // A description read from this body goes with it: the next body starts with none.
    ASSERT_TRUE(run(engine->rawGetPropDesc(0x5007)));
    ASSERT_TRUE(engine->lastRawPropDesc());
    int told = 0;
    QObject receiver; // the connection ends with the test, before the locals it writes
    // Connected only after the description has been read, so the signal counted is the one from
    // the disconnect.
    QObject::connect(engine.get(), &Engine::lastRawPropDescChanged, &receiver, [&] { ++told; });
    engine->disconnect();
    EXPECT_FALSE(engine->lastRawPropDesc());
    EXPECT_EQ(told, 1);
}

// GetEventEx records can hold several parameters. All of them appear in the detail text, but only
// the object handle is noted as seen.
TEST_F(NikonRawConsole, GetEventExReadsRecordsWithSeveralParameters)
{
    options.pushesEvents = false;
    ASSERT_TRUE(plugInAndConnect());
    stopPoller();
    dialect->queueEvent(0x4002, {0x42, 7});
    dialect->queueEvent(0xC101, {0});
    ASSERT_TRUE(run(engine->rawGetEventEx()));
    EXPECT_EQ(engine->rawTranscript().last().detail,
              QStringLiteral("2 events: 0x4002 objectAdded(0x00000042,0x00000007); 0xC101 objectAddedInSDRAM(0x00000000)"));
    // 0x42 was noted first and the SDRAM handle then went in front of it. The second parameter, 7,
    // is not taken for a handle.
    EXPECT_EQ(engine->rawSeenHandles(), (QList<quint32>{kSdram, 0x42}));
    // Noted once; the newest first.
    dialect->queueEvent(0x4002, {0x42});
    // The repeated 0x42 is neither added again nor moved to the front.
    ASSERT_TRUE(run(engine->rawGetEvent()));
    EXPECT_EQ(engine->rawSeenHandles(), (QList<quint32>{kSdram, 0x42}));

    // A disconnect forgets them; the transcript stays.
    engine->disconnect();
    EXPECT_TRUE(engine->rawSeenHandles().isEmpty());
    EXPECT_EQ(engine->rawKnownHandles(), QList<quint32>{kSdram});
    // One entry for GetEventEx and one for GetEvent; the disconnect adds none and removes none.
    EXPECT_EQ(engine->rawTranscript().size(), 2);
}

#endif
