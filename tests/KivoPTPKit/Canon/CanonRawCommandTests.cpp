// The controller's bench side: raw commands (one request each, never failing) and the
// read-only probes, over a scripted transport.

#include "CanonFakeCamera.h"
#include "CanonTestData.h"

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace KivoPTPKit;
using CanonTest::hex;
using CanonTest::ScriptedTransport;

namespace {

using Controller = CanonCameraController;
using RawCall = std::function<QCoro::Task<RawCommandResult>(Controller&)>;

// Each test drives the inherited controller and then checks two sides: what reached the scripted
// transport, kept in transport->requests, and what the call returned or logged. The transport and
// its request list last for the whole test, so a test that looks at several exchanges clears the
// list between them.
class CanonRawCommands : public ::testing::Test, public CanonTest::ControllerFixture {
protected:
    // Calls arrive as functions taking the controller, so a table row can hold one before it is
    // run. The star takes the record out of what runTask returns without checking it first.
    RawCommandResult run(const RawCall& call) { return *KivoTest::runTask(call(controller)); }
};

// Builds reply data the way PTP puts it on the wire: four bytes for each value, lowest byte first,
// so 0xC189 becomes 89 C1 00 00.
QByteArray le32s(std::initializer_list<quint32> values)
{
    QByteArray out;
    // Shifting by 0, 8, 16 and 24 keeps the result independent of the host's byte order:
    // 0x00020001 gives 01 00 02 00.
    for (quint32 v : values)
        for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
    return out;
}

// One raw call with the request and label it must produce. Parameters are compared as a whole
// list, so a trailing zero counts: release on expects {3, 0}, release off only {3}.
struct RawCase {
    const char* name;
    RawCall call;
    quint16 opcode;
    QList<quint32> parameters;
    QString label;
};

} // namespace

TEST_F(CanonRawCommands, EachCommandSendsExactlyItsRequest)
{
    // Where two rows share a method, its argument decides the difference: remote on and off keep
    // opcode 0x9114 and change the parameter, while the flag of rawGetObjectInfo selects another
    // opcode, 0x1008 or 0x9103.
    const QList<RawCase> cases = {
        {"remote on", [](Controller& c) { return c.rawSetRemoteMode(true); }, 0x9114, {1}, "SetRemoteMode(1)"},
        {"remote off", [](Controller& c) { return c.rawSetRemoteMode(false); }, 0x9114, {0}, "SetRemoteMode(0)"},
        {"event mode", [](Controller& c) { return c.rawSetEventMode(2); }, 0x9115, {2}, "SetEventMode(2)"},
        {"capacity", [](Controller& c) { return c.rawPcHDDCapacity(); }, 0x911A, {0x0FFFFFFF, 0x1000, 1}, "pcHDDCapacity"},
        {"get event", [](Controller& c) { return c.rawGetEvent(); }, 0x9116, {}, "GetEvent"},
        {"release on", [](Controller& c) { return c.rawRemoteReleaseOn(3); }, 0x9128, {3, 0}, "RemoteReleaseOn(3)"},
        {"release off", [](Controller& c) { return c.rawRemoteReleaseOff(3); }, 0x9129, {3}, "RemoteReleaseOff(3)"},
        {"info std", [](Controller& c) { return c.rawGetObjectInfo(7, true); }, 0x1008, {7}, "GetObjectInfo std"},
        {"info canon", [](Controller& c) { return c.rawGetObjectInfo(7, false); }, 0x9103, {7}, "GetObjectInfo Canon"},
        {"object", [](Controller& c) { return c.rawGetObject(7); }, 0x9104, {7}, "GetObject"},
        {"partial", [](Controller& c) { return c.rawGetPartialObject(7, 0, 0x100000); }, 0x101B, {7, 0, 0x100000},
         "GetPartialObject"},
        {"transfer complete", [](Controller& c) { return c.rawTransferComplete(7); }, 0x9117, {7}, "TransferComplete"},
        {"device info", [](Controller& c) { return c.rawGetDeviceInfo(); }, 0x1001, {}, "GetDeviceInfo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the second row would find two requests, and index 0 would still be the
        // first row's.
        transport->requests.clear();
        const RawCommandResult result = run(c.call);
        ASSERT_EQ(transport->requests.size(), 1);
        EXPECT_EQ(transport->requests[0].opcode, c.opcode);
        EXPECT_EQ(transport->requests[0].parameters, c.parameters);
        // No payload at all, which is not the same as an empty one: these commands carry
        // everything in their parameters.
        EXPECT_FALSE(transport->requests[0].payload.has_value());
        EXPECT_EQ(result.label, c.label);
        EXPECT_EQ(result.opcode, c.opcode);
        EXPECT_EQ(result.parameters, c.parameters);
        EXPECT_EQ(result.responseCode, PTPResponse::ok);
        EXPECT_FALSE(result.failureText.has_value());
        // Checks both directions: GetEvent must bring a decoded detail, and every other row must
        // leave it unset.
        EXPECT_EQ(result.detail.has_value(), c.opcode == 0x9116);
    }
}

TEST_F(CanonRawCommands, CaptureDestinationSendsTheTwelveByteRecord)
{
    const RawCommandResult result = run([](Controller& c) { return c.rawSetCaptureDestination(4); });
    ASSERT_EQ(transport->requests.size(), 1);
    EXPECT_EQ(transport->requests[0].opcode, 0x9110);
    EXPECT_TRUE(transport->requests[0].parameters.isEmpty());
    // Three little-endian words: 0x0C, the record's own length of 12 bytes, then the property
    // 0xD11C, then the value 4 given to the call. The value travels only here, which is why the
    // parameter list is empty.
    EXPECT_EQ(transport->requests[0].payload, hex("0C000000 1CD10000 04000000"));
    EXPECT_EQ(result.label, QStringLiteral("CaptureDest = 4"));
    EXPECT_FALSE(controller.hasEnteredRemoteMode()); // sent bare, without remote mode first
}

TEST_F(CanonRawCommands, ClosedTransportGivesAFailureRecordAndSendsNothing)
{
    transport->close();
    const RawCommandResult result = run([](Controller& c) { return c.rawGetEvent(); });
    EXPECT_TRUE(transport->requests.isEmpty());
    // Zero is no PTP response code (OK is 0x2001), so it marks a command that got no answer; the
    // reason is in failureText, which responseText() puts after "send failed: ".
    EXPECT_EQ(result.responseCode, 0);
    EXPECT_TRUE(result.responseParameters.isEmpty());
    EXPECT_EQ(result.dataLength, 0);
    EXPECT_FALSE(result.detail.has_value());
    EXPECT_EQ(result.failureText, QStringLiteral("No active PTP session"));
    EXPECT_GE(result.elapsedMs, 0.0);
    EXPECT_EQ(result.responseText(), QStringLiteral("send failed: No active PTP session"));
}

TEST_F(CanonRawCommands, BusyIsRecordedOnceWithItsEventSummary)
{
    // The first record is 16 bytes, four words including its own length; the second, {8, 0}, ends
    // the list. Together they make the 24 bytes expected as dataLength.
    const QByteArray events = le32s({16, 0xC189, 0xD101, 0x58}) + le32s({8, 0});
    transport->responder = [&](const CanonTest::Request&) {
        return KivoPTPKit::PTPTransportReply{PTPResponse::deviceBusy, {5}, events};
    };
    const RawCommandResult result = run([](Controller& c) { return c.rawGetEvent(); });
    // A busy answer is a result to record, not a reason to send the command again.
    EXPECT_EQ(transport->requests.size(), 1);
    EXPECT_EQ(result.responseCode, PTPResponse::deviceBusy);
    EXPECT_EQ(result.responseParameters, QList<quint32>{5});
    EXPECT_EQ(result.dataLength, events.size());
    EXPECT_FALSE(result.failureText.has_value());
    // The summary is made although the response is not OK. As this compares the function with
    // itself, the next check looks for real text in it.
    EXPECT_EQ(result.detail, Controller::rawReplySummary(RawDecode::events, events));
    EXPECT_TRUE(result.detail->contains(QStringLiteral("event(s): 0xC189"))) << result.detail->toStdString();
}

TEST_F(CanonRawCommands, OnlyAnOKRemoteModeAnswerMovesTheFlag)
{
    KivoTest::runTask(controller.enterRemoteMode());
    // A refused switch-off must leave the flag set, since the body has not left remote mode.
    transport->responder = [](const CanonTest::Request&) { return ScriptedTransport::code(PTPResponse::deviceBusy); };
    run([](Controller& c) { return c.rawSetRemoteMode(false); });
    EXPECT_TRUE(controller.hasEnteredRemoteMode());

    // With no responder the transport goes back to its default answer, which is OK, so the same
    // command now clears the flag.
    transport->responder = nullptr;
    run([](Controller& c) { return c.rawSetRemoteMode(false); });
    EXPECT_FALSE(controller.hasEnteredRemoteMode());
    transport->requests.clear();
    KivoTest::runTask(controller.enterRemoteMode());
    EXPECT_EQ(transport->opcodes(), (QList<quint16>{0x9114, 0x9115})); // the pair goes out again

    // Switching off first makes sure that the flag seen afterwards was set by the raw command and
    // not left over from enterRemoteMode().
    run([](Controller& c) { return c.rawSetRemoteMode(false); });
    run([](Controller& c) { return c.rawSetRemoteMode(true); });
    EXPECT_TRUE(controller.hasEnteredRemoteMode());
    transport->requests.clear();
    KivoTest::runTask(controller.enterRemoteMode());
    // The raw command alone is enough for enterRemoteMode() to take the mode as entered and send
    // nothing.
    EXPECT_TRUE(transport->requests.isEmpty());

    // Neither the event mode nor a failed exchange change controller state.
    const quint32 eventMode = controller.eventModeValue();
    run([](Controller& c) { return c.rawSetEventMode(2); });
    EXPECT_EQ(controller.eventModeValue(), eventMode);
    // The flag is set at this point, so a switch-off that gets no answer would show if it cleared
    // it. Closing comes last because nothing can be exchanged after it.
    transport->close();
    run([](Controller& c) { return c.rawSetRemoteMode(false); });
    EXPECT_TRUE(controller.hasEnteredRemoteMode());
}

TEST_F(CanonRawCommands, DataIsCountedNotSummarizedWithoutADecode)
{
    // 3 MiB, or 3,145,728 bytes: rawGetObject asks for no decode, so only this length is reported.
    const QByteArray object(3 << 20, 'x');
    transport->responder = [&](const CanonTest::Request&) { return ScriptedTransport::ok(object); };
    const RawCommandResult whole = run([](Controller& c) { return c.rawGetObject(9); });
    EXPECT_EQ(whole.dataLength, object.size());
    EXPECT_FALSE(whole.detail.has_value());

    const RawCommandResult handles = run([](Controller& c) {
        QList<quint32> all{0xFFFFFFFF, 0, 0};
        return c.rawSend(QStringLiteral("Handles"), 0x1007, all, std::nullopt, RawDecode::objectHandles);
    });
    // The same bytes do get a summary once the caller names a decode, so the choice lies with the
    // call and not with the data.
    EXPECT_EQ(handles.detail, Controller::rawReplySummary(RawDecode::objectHandles, object));
}

TEST_F(CanonRawCommands, ProbeObjectHandlesReadsWhatIsPresent)
{
    // The count promises ten handles but only three follow; the probe returns those three and
    // stops where the data ends.
    transport->responder = [](const CanonTest::Request&) { return ScriptedTransport::ok(le32s({10, 1, 2, 3})); };
    EXPECT_EQ(*KivoTest::runTask(controller.probeObjectHandlesAll()), (QList<quint32>{1, 2, 3}));
    EXPECT_EQ(transport->requests[0].parameters, (QList<quint32>{0xFFFFFFFF, 0, 0}));

    // Two bytes are too short even for the four-byte count, which gives an empty list, as does the
    // error code below.
    transport->responder = [](const CanonTest::Request&) { return ScriptedTransport::ok(QByteArray(2, '\0')); };
    EXPECT_TRUE(KivoTest::runTask(controller.probeObjectHandlesAll())->isEmpty());
    transport->responder = [](const CanonTest::Request&) { return ScriptedTransport::code(PTPResponse::generalError); };
    EXPECT_TRUE(KivoTest::runTask(controller.probeObjectHandlesAll())->isEmpty());
}

TEST_F(CanonRawCommands, ProbeDeviceInfoOnlyOnOK)
{
    // Data that comes with a refusal is dropped: the response code decides, not whether bytes
    // arrived.
    transport->responder = [](const CanonTest::Request&) {
        return KivoPTPKit::PTPTransportReply{PTPResponse::operationNotSupported, {}, QByteArray("data")};
    };
    // The star removes runTask's wrapper, so the comparison is with the probe's own optional.
    EXPECT_EQ(*KivoTest::runTask(controller.probeDeviceInfo()), std::nullopt);
    transport->responder = [](const CanonTest::Request&) { return ScriptedTransport::ok(QByteArray(10, '\x01')); };
    EXPECT_EQ(*KivoTest::runTask(controller.probeDeviceInfo()), QByteArray(10, '\x01'));
    transport->close();
    EXPECT_EQ(*KivoTest::runTask(controller.probeDeviceInfo()), std::nullopt);
}

TEST_F(CanonRawCommands, LiveViewFrameTakesItsResponseParameters)
{
    // Only one response parameter is given: it becomes allocationResult, and totalSize, having
    // none, reads as 0.
    transport->responder = [](const CanonTest::Request&) {
        return KivoPTPKit::PTPTransportReply{PTPResponse::ok, {7}, QByteArray("frame")};
    };
    const auto frame = *KivoTest::runTask(controller.getLiveViewData(0x100000));
    EXPECT_EQ(transport->requests[0].opcode, 0x9153);
    EXPECT_EQ(transport->requests[0].parameters, (QList<quint32>{0x100000, 0, 0}));
    EXPECT_EQ(frame.data, QByteArray("frame"));
    EXPECT_EQ(frame.allocationResult, 7u);
    EXPECT_EQ(frame.totalSize, 0u);

    // Unlike the raw commands, a frame request throws on a refusal, and the error carries the
    // camera's code.
    transport->responder = [](const CanonTest::Request&) { return ScriptedTransport::code(0xA102); };
    try {
        KivoTest::runTask(controller.getLiveViewData(0));
        ADD_FAILURE() << "a refused frame must fail";
    } catch (const PTPSession::PTPError& e) {
        EXPECT_EQ(e.code(), 0xA102);
    }
}

TEST_F(CanonRawCommands, StorageReportForTwoStorages)
{
    // Both storages get the same single handle, 42. Storage information and the handle probes fall
    // through to the three AB bytes, hence dataLen=3 in their lines.
    transport->responder = [](const CanonTest::Request& r) {
        if (r.opcode == 0x1004) return ScriptedTransport::ok(le32s({2, 0x00010001, 0x00020001}));
        if (r.opcode == 0x1007) return ScriptedTransport::ok(le32s({1, 42}));
        if (r.opcode == 0x9101) return ScriptedTransport::ok();
        return ScriptedTransport::ok(QByteArray(3, '\xAB'));
    };
    KivoTest::runTask(controller.dumpStorageInfo());
    const QStringList lines = sink->messages(QStringLiteral("ptp"));
    // Three opening lines, three for each of the two storages, the Canon IDs, the probe heading,
    // two for each of handles 1 to 5 and the closing line: 3 + 6 + 1 + 1 + 10 + 1 = 22.
    ASSERT_EQ(lines.size(), 22) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("=== Storage Diagnostics ==="));
    EXPECT_EQ(lines[1], QStringLiteral("GetStorageIDs (0x1004): code=0x2001 data=02 00 00 00 01 00 01 00 01 00 02 00"));
    EXPECT_EQ(lines[2], QStringLiteral("  2 storage(s)"));
    EXPECT_EQ(lines[3], QStringLiteral("  storage[0] = 0x00010001"));
    EXPECT_EQ(lines[4], QStringLiteral("  StorageInfo: code=0x2001 data=AB AB AB"));
    // Data is logged in wire order: a count of 1, then 2A, which is handle 42.
    EXPECT_EQ(lines[5], QStringLiteral("  ObjectHandles: code=0x2001 data=01 00 00 00 2A 00 00 00"));
    EXPECT_EQ(lines[6], QStringLiteral("  storage[1] = 0x00020001"));
    EXPECT_EQ(lines[9], QStringLiteral("Canon GetStorageIDs (0x9101): code=0x2001 data="));
    EXPECT_EQ(lines[10], QStringLiteral("Brute-force handle probe:"));
    EXPECT_EQ(lines[11], QStringLiteral("  handle 1: Canon GetObjectInfo=0x2001 dataLen=3"));
    EXPECT_EQ(lines[12], QStringLiteral("  handle 1: Std GetObjectInfo=0x2001 dataLen=3"));
    // The standard line of handle h stands at index 10 + 2h, so handle 5 is at 20, just before the
    // closing line.
    EXPECT_EQ(lines[20], QStringLiteral("  handle 5: Std GetObjectInfo=0x2001 dataLen=3"));
    EXPECT_EQ(lines[21], QStringLiteral("=== End Storage Diagnostics ==="));
    for (const auto& e : sink->entries) EXPECT_EQ(e.level, KivoLog::LogLevel::debug) << e.message.toStdString();

    sink->entries.clear();
    // The responder is still set, so the shorter report comes from the closed transport alone: the
    // walk goes on to its closing line, and handles without an answer add no lines.
    transport->close();
    KivoTest::runTask(controller.dumpStorageInfo());
    EXPECT_EQ(sink->messages(QStringLiteral("ptp")),
              (QStringList{"=== Storage Diagnostics ===", "GetStorageIDs failed", "Brute-force handle probe:",
                           "=== End Storage Diagnostics ==="}));
}
