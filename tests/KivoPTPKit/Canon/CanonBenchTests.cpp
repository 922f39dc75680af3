// The engine's diagnose-bench operations against a simulated Canon body: probes, set-up
// steps, destination buttons and the raw-command console with its transcript.

#include "CanonEngineTestSupport.h"

#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"

#include <QMutex>
#include <functional>

using namespace KivoPTPKit;

namespace {

// One request as the simulated body received it. The values are copied out, so an entry stays
// valid after the request itself is gone.
struct Sent {
    quint16 opcode;
    QList<quint32> parameters;
    std::optional<QByteArray> data;
};

// Records the traffic that reaches the simulated body, so tests can check what was really sent and
// not only what the engine reports. The observer and the readers share the list, and each access
// takes the mutex.
class CanonBench : public CanonEngineTest::Fixture {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, since the engine and camera used on the next lines
        // belong to it.
        CanonEngineTest::Fixture::SetUp();
        engine->autoStartSessionOnConnect = false;
        camera->setTransactionObserver([this](const KivoCameraSim::OperationRequest& r, const auto&) {
            QMutexLocker lock(&mutex);
            sent.append({r.opcode, QList<quint32>(r.parameters.begin(), r.parameters.end()), r.data});
        });
    }

    // Connects, then lets the connect sequence's own traffic end before recording starts.
    void connectQuietly()
    {
        // A failed assertion leaves only this helper, not the test that called it.
        ASSERT_TRUE(plugInAndConnect());
        KivoTest::processEventsFor(100);
        QMutexLocker lock(&mutex);
        sent.clear();
    }

    // Returns a copy in sending order, so callers can use it without holding the lock, and last()
    // is the newest matching request.
    QList<Sent> sentWith(quint16 opcode)
    {
        QMutexLocker lock(&mutex);
        QList<Sent> out;
        for (const auto& s : sent)
            if (s.opcode == opcode) out.append(s);
        return out;
    }

    void run(QCoro::Task<> task) { ASSERT_TRUE(KivoTest::runTask(std::move(task), 20000)); }

    QMutex mutex;
    QList<Sent> sent;
};

using Op = std::function<QCoro::Task<>(CanonCameraManager&)>;

} // namespace

TEST_F(CanonBench, WithoutACameraOnlyTheStatusLineChanges)
{
    struct Case {
        Op op;
        QString status;
        // True for the raw console commands, which also log an error. The probe, step and
        // destination buttons change the status line and log nothing.
        bool logsError;
    };
    // Each entry is a function and not a ready task, so the operation is created only when its
    // turn comes in the loop.
    const QList<Case> cases = {
        {[](CanonCameraManager& e) { return e.debugProbeDeviceInfo(); }, "Probe DeviceInfo: no camera", false},
        {[](CanonCameraManager& e) { return e.debugProbeStorageIDs(); }, "Probe Storage: no camera", false},
        {[](CanonCameraManager& e) { return e.debugProbeObjectHandles(); }, "Probe Handles: no camera", false},
        {[](CanonCameraManager& e) { return e.debugStepSetRemoteMode(); }, "Step: no camera", false},
        {[](CanonCameraManager& e) { return e.debugStepSetHostCapacity(); }, "Step: no camera", false},
        {[](CanonCameraManager& e) { return e.debugSetCaptureDestBoth(); }, "CaptureDest: no camera", false},
        {[](CanonCameraManager& e) { return e.rawGetEvent(); }, "GetEvent: no camera", true},
        {[](CanonCameraManager& e) { return e.rawSetCaptureDestination(4); }, "CaptureDest: no camera", true},
        {[](CanonCameraManager& e) { return e.rawGetObjectInfo(1, true); }, "GetObjectInfo: no camera", true},
        {[](CanonCameraManager& e) { return e.rawRestoreSafeState(); }, "Restore safe state: no camera", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        KivoTest::LogCapture log;
        run(c.op(*engine));
        EXPECT_EQ(engine->debugLog(), c.status);
        // A command that was never sent leaves no transcript entry, not even a failed one.
        EXPECT_TRUE(engine->rawTranscript().isEmpty());
        if (c.logsError) {
            // The log text starts with the status line's label: "GetEvent: no camera" is cut to
            // "GetEvent" and gives "GetEvent skipped — no camera connected".
            const QString label = c.status.chopped(QStringLiteral(": no camera").size());
            EXPECT_EQ(log.messages(QStringLiteral("ptp.raw")), QStringList{label + QStringLiteral(" skipped — no camera connected")});
            EXPECT_EQ(log.entries().size(), 1u);
        } else {
            EXPECT_TRUE(log.entries().empty());
        }
    }
}

TEST_F(CanonBench, ProbesReportInTheStatusLine)
{
    connectQuietly();
    KivoTest::LogCapture log;
    run(engine->debugProbeDeviceInfo());
    EXPECT_TRUE(engine->debugLog().startsWith(QStringLiteral("DeviceInfo OK (")));
    EXPECT_TRUE(engine->debugLog().endsWith(QStringLiteral(" bytes) — see Logs")));
    ASSERT_EQ(log.messages(QStringLiteral("ptp.probe")).size(), 1);
    EXPECT_TRUE(log.messages(QStringLiteral("ptp.probe"))[0].startsWith(QStringLiteral("GetDeviceInfo OK len=")));

    // The scripted refusal applies to one request, so just this probe fails and the following ones
    // are answered normally.
    camera->scriptAnswer(0x1001, 0x2005, 1);
    run(engine->debugProbeDeviceInfo());
    EXPECT_EQ(engine->debugLog(), QStringLiteral("DeviceInfo FAILED"));

    run(engine->debugProbeStorageIDs());
    EXPECT_EQ(engine->debugLog(), QStringLiteral("Storage dump logged — open Logs to inspect"));
    EXPECT_EQ(sentWith(0x9101).size(), 1);  // the simulated body answers the EOS storage request
    EXPECT_EQ(sentWith(0x9103).size(), 5);
    EXPECT_TRUE(log.messages(QStringLiteral("ptp")).contains(QStringLiteral("Canon GetStorageIDs (0x9101): code=0x2001 data=01 00 00 00 01 00 01 00")));

    run(engine->debugProbeObjectHandles());
    const QList<quint32> onCard = camera->objectHandles();
    QStringList hexes;
    // The expected text is built from the simulated card's own handles, so the engine must list
    // them in the same order, as eight hex digits each.
    for (quint32 h : onCard) hexes << QString::asprintf("0x%08X", h);
    EXPECT_EQ(engine->debugLog(),
              QStringLiteral("GetObjectHandles → %1 handle(s): %2").arg(onCard.size()).arg(hexes.join(QStringLiteral(", "))));
}

TEST_F(CanonBench, StepsAndDestinationsLeaveTheEngineBeliefsAlone)
{
    connectQuietly();
    // Both values are taken before any step is sent. The bench commands talk to the camera without
    // updating what the engine remembers, so they must be unchanged at the end although some of
    // the writes succeed.
    const auto destinationBefore = engine->currentCaptureDestination();
    const bool remoteBefore = engine->controller()->hasEnteredRemoteMode();

    camera->scriptBusy(0x9114, 1);
    run(engine->debugStepSetRemoteMode());
    EXPECT_EQ(engine->debugLog(), QStringLiteral("✗ Step 1 failed: Device busy"));
    EXPECT_EQ(sentWith(0x9114).size(), 1); // no retry
    run(engine->debugStepSetRemoteMode());
    EXPECT_EQ(engine->debugLog(), QStringLiteral("✓ Step 1: SetRemoteMode(1)"));
    run(engine->debugStepSetEventModeInterrupt());
    EXPECT_EQ(engine->debugLog(), QStringLiteral("✓ SetEventMode(2) Interrupt"));
    EXPECT_EQ(sentWith(0x9115).last().parameters, QList<quint32>{2});

    // Step 3 is expected to end with its check mark even while 0x9110 is answered with 0x2005. The
    // destination buttons below differ: they report a refused write as a failure.
    camera->scriptAnswer(0x9110, 0x2005, 10);
    run(engine->debugStepSetCaptureDest());
    EXPECT_EQ(engine->debugLog(), QStringLiteral("✓ Step 3: SetCaptureDestination"));
    run(engine->debugStepSetHostCapacity());
    EXPECT_EQ(engine->debugLog(), QStringLiteral("✓ Step 4: pcHDDCapacity"));

    // Up to ten refusals were scripted for 0x9110; any still pending would hit the destination
    // button that follows.
    camera->clearFaults();
    run(engine->debugSetCaptureDestCard());
    EXPECT_EQ(engine->debugLog(), QStringLiteral("✓ CaptureDest = 2 (SD card (Card2))"));
    // The destination travels in the data payload together with its property code, not in the
    // request parameters.
    EXPECT_EQ(sentWith(0x9110).last().data, CanonCameraController::propertyWritePayload(0xD11C, 2));
    camera->scriptAnswer(0x9110, 0x2019, 1);
    run(engine->debugSetCaptureDestBoth());
    EXPECT_EQ(engine->debugLog(), QStringLiteral("✗ CaptureDest=6 (SD + SDRAM (Card2 + Host)) failed: Device busy"));

    EXPECT_EQ(engine->currentCaptureDestination(), destinationBefore);
    EXPECT_EQ(engine->controller()->hasEnteredRemoteMode(), remoteBefore);
}

TEST_F(CanonBench, ExpertCommandsSendOneRequestAndRecordIt)
{
    connectQuietly();
    // Ends up as the last handle that is not a folder; 0 means that none was found.
    quint32 handle = 0;
    for (quint32 h : camera->objectHandles())
        if (!camera->object(h)->isFolder()) handle = h;
    ASSERT_NE(handle, 0u);
    struct Case {
        Op op;
        quint16 opcode;
        QList<quint32> parameters;
    };
    // The order matters: the check after the loop finds the GetObject entry by its index 9, so a
    // case inserted before it moves that index. SetCaptureDestination expects no parameters
    // because its value is sent as data.
    const QList<Case> cases = {
        {[](CanonCameraManager& e) { return e.rawSetRemoteMode(true); }, 0x9114, {1}},
        {[](CanonCameraManager& e) { return e.rawSetEventMode(1); }, 0x9115, {1}},
        {[](CanonCameraManager& e) { return e.rawSetCaptureDestination(5); }, 0x9110, {}},
        {[](CanonCameraManager& e) { return e.rawPcHDDCapacity(); }, 0x911A, {0x0FFFFFFF, 0x1000, 1}},
        {[](CanonCameraManager& e) { return e.rawGetEvent(); }, 0x9116, {}},
        {[](CanonCameraManager& e) { return e.rawGetDeviceInfo(); }, 0x1001, {}},
        {[](CanonCameraManager& e) { return e.rawRemoteReleaseOn(1); }, 0x9128, {1, 0}},
        {[](CanonCameraManager& e) { return e.rawRemoteReleaseOff(1); }, 0x9129, {1}},
        {[handle](CanonCameraManager& e) { return e.rawGetObjectInfo(handle, false); }, 0x9103, {handle}},
        {[handle](CanonCameraManager& e) { return e.rawGetObject(handle); }, 0x9104, {handle}},
        {[handle](CanonCameraManager& e) { return e.rawGetPartialObject(handle); }, 0x101B, {handle, 0, 0x100000}},
        {[](CanonCameraManager& e) { return e.rawSetRemoteMode(false); }, 0x9114, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::asprintf("0x%04X", c.opcode).toStdString());
        {
            // The lock is confined to this block. Holding it while the command runs would block
            // the observer, which takes the same mutex for each request.
            QMutexLocker lock(&mutex);
            sent.clear();
        }
        const qsizetype before = engine->rawTranscript().size();
        run(c.op(*engine));
        ASSERT_EQ(engine->rawTranscript().size(), before + 1);
        const RawCommandResult last = engine->rawTranscript().last();
        EXPECT_EQ(sentWith(c.opcode).size(), 1);
        // If nothing was sent, value(0) gives an empty entry, so the comparison fails cleanly
        // where an index access would be out of range.
        EXPECT_EQ(sentWith(c.opcode).value(0).parameters, c.parameters);
        EXPECT_EQ(last.opcode, c.opcode);
        EXPECT_TRUE(last.isOK()) << last.responseText().toStdString();
        // The status line must agree with the newest transcript entry, so it is rebuilt here from
        // that entry's fields.
        EXPECT_EQ(engine->debugLog(), last.opcodeHex() + u' ' + last.label + QStringLiteral(" → ") + last.responseText());
    }
    EXPECT_EQ(engine->rawTranscript()[9].dataLength, qint64(camera->object(handle)->size()));

    // Device busy is the camera's answer: recorded once, not resent.
    {
        QMutexLocker lock(&mutex);
        sent.clear();
    }
    camera->scriptBusy(0x9116, 1);
    run(engine->rawGetEvent());
    EXPECT_EQ(sentWith(0x9116).size(), 1);
    EXPECT_EQ(engine->rawTranscript().last().responseCode, 0x2019);
    EXPECT_TRUE(engine->debugLog().endsWith(QStringLiteral(" → 0x2019 Device busy")));
}

TEST_F(CanonBench, TranscriptKeepsTheNewest200)
{
    connectQuietly();
    QList<RawCommandResult> full;
    // Labels 0 to 199 fill the transcript to its limit. The next command pushes out entry 0, which
    // leaves 1 in front, GetDeviceInfo at the end and the size at 200.
    for (int i = 0; i < 200; ++i) {
        RawCommandResult r;
        r.label = QString::number(i);
        full.append(r);
    }
    engine->setRawTranscript(full);
    run(engine->rawGetDeviceInfo());
    ASSERT_EQ(engine->rawTranscript().size(), 200);
    EXPECT_EQ(engine->rawTranscript().first().label, QStringLiteral("1"));
    EXPECT_EQ(engine->rawTranscript().last().label, QStringLiteral("GetDeviceInfo"));

    engine->clearRawTranscript();
    // The count is the number of entries before clearing, so a second clear reports 0.
    EXPECT_EQ(engine->debugLog(), QStringLiteral("Cleared 200 transcript line(s)"));
    EXPECT_EQ(engine->rawTranscriptText(), QStringLiteral("(no commands sent)"));
    engine->clearRawTranscript();
    EXPECT_EQ(engine->debugLog(), QStringLiteral("Cleared 0 transcript line(s)"));
}

TEST_F(CanonBench, TranscriptTextWithAndWithoutDetail)
{
    RawCommandResult first;
    first.label = QStringLiteral("GetDeviceInfo");
    first.opcode = 0x1001;
    first.responseCode = 0x2001;
    first.dataLength = 403;
    first.elapsedMs = 12.4;
    RawCommandResult second;
    second.label = QStringLiteral("GetEvent");
    second.opcode = 0x9116;
    second.responseCode = 0x2019;
    second.elapsedMs = 3;
    // No camera is connected in this test, so the header names an unknown camera.
    engine->setRawTranscript({first});
    const QString rule(60, QChar(0x2500));
    EXPECT_EQ(engine->rawTranscriptText(),
              QStringLiteral("PTP raw transcript — unknown camera\n") + rule + QStringLiteral(
                  "\n0x1001  GetDeviceInfo             params=[—]  → 0x2001 OK  data=403B  12ms"));
    second.detail = QStringLiteral("0 events");
    engine->setRawTranscript({first, second});
    EXPECT_EQ(engine->rawTranscriptText().split(u'\n').mid(3),
              (QStringList{"0x9116  GetEvent                  params=[—]  → 0x2019 Device busy  3ms", "        0 events"}));
}

TEST_F(CanonBench, RestoreAddsTwoEntriesAndRewritesTheDestination)
{
    connectQuietly();
    // The restore writes back the destination the engine remembers, so the test needs one to be
    // known first.
    ASSERT_TRUE(engine->currentCaptureDestination().has_value());
    KivoTest::LogCapture log;
    camera->scriptAnswer(0, 0x2002, 1000); // every request refused
    run(engine->rawRestoreSafeState());
    // Only the two mode commands become transcript entries; the rewritten destination is visible
    // in the recorded traffic alone.
    ASSERT_EQ(engine->rawTranscript().size(), 2);
    EXPECT_EQ(engine->rawTranscript()[0].label, QStringLiteral("SetRemoteMode(1)"));
    EXPECT_EQ(engine->rawTranscript()[1].label, QStringLiteral("SetEventMode(1)"));
    EXPECT_EQ(engine->rawTranscript()[1].responseCode, 0x2002);
    EXPECT_FALSE(sentWith(0x9110).isEmpty()); // the destination is written again
    // The property code fills bytes 4 to 7 with the low byte first, so 0xD11C reads 1C D1 00 00.
    // The explicit length 4 keeps the zero bytes, where a plain C string would end.
    EXPECT_EQ(sentWith(0x9110).first().data->mid(4, 4), QByteArray("\x1C\xD1\x00\x00", 4));
    // The closing message appears even though every request was refused, so it says that the
    // sequence ran to its end, not that the camera accepted it.
    EXPECT_EQ(engine->debugLog(), QStringLiteral("Restored — remote mode + configured destination + capacity"));
    EXPECT_EQ(log.messages(QStringLiteral("ptp.raw")).last(), QStringLiteral("=== Restore complete ==="));
}

TEST_F(CanonBench, KnownHandlesFollowThePoll)
{
    connectQuietly();
    EXPECT_TRUE(engine->rawKnownHandles().isEmpty());
    // The press has to come before the poll, because the poll is what picks up the new handles;
    // until then none are known.
    pressShutterButton();
    run(engine->debugPollEvents());
    ASSERT_FALSE(engine->lastPollHandles().isEmpty());
    EXPECT_EQ(engine->rawKnownHandles(), engine->lastPollHandles());
    run(engine->debugCollectHandles());
    EXPECT_EQ(engine->rawKnownHandles(), engine->collectedHandles()); // each handle once
}
