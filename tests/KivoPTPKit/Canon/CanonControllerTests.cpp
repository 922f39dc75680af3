/*
 * Runs a camera controller against a scripted transport and checks what it sends: opcodes,
 * parameters and payload bytes, along with its return values, log lines and the virtual time it
 * spends. A test runs a controller coroutine to its end, then reads the requests the transport has
 * recorded. A responder lambda swaps in busy or refused answers, and setting it to null brings
 * back the ordinary ones. The controller keeps its state within a test, so once remote mode has
 * been entered, later calls no longer send the two opening requests 0x9114 and 0x9115.
 */
#include "CanonFakeCamera.h"
#include "CanonTestData.h"

#include "KivoPTPKit/Canon/Protocol/CanonProperty.h"
#include "KivoPTPKit/Canon/Protocol/CanonValueTables.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

using namespace KivoPTPKit;
using CanonTest::hex;
using CanonTest::ScriptedTransport;

namespace {

using Controller = CanonCameraController;

// The camera code of a PTPError a task failed with; nullopt when it did not fail that way.
template <typename T>
std::optional<quint16> cameraErrorOf(QCoro::Task<T> task)
{
    try {
        KivoTest::runTask(std::move(task));
    } catch (const PTPSession::PTPError& e) {
        // A PTPError of another kind, such as one from a closed transport, falls through to
        // nullopt. An exception of any other type is not caught here and fails the test.
        if (e.kind() == PTPSession::PTPError::Kind::cameraError) return e.code();
    }
    // Also reached when the task succeeds, so nullopt alone does not prove success.
    return std::nullopt;
}

// googletest builds a new object of this class for each test, so one test's recorded requests and
// entered remote mode do not reach the next.
class CanonController : public ::testing::Test, public CanonTest::ControllerFixture {};

} // namespace

TEST_F(CanonController, EntersRemoteModeOncePerConnection)
{
    KivoTest::runTask(controller.enterRemoteMode());
    KivoTest::runTask(controller.enterRemoteMode());
    // Two requests for two calls: the second call finds the mode entered and sends nothing. ASSERT
    // is used because the lines below index into the list.
    ASSERT_EQ(transport->requests.size(), 2);
    EXPECT_EQ(transport->requests[0].opcode, 0x9114);
    EXPECT_EQ(transport->requests[0].parameters, QList<quint32>{1});
    EXPECT_EQ(transport->requests[1].opcode, 0x9115);
    EXPECT_EQ(transport->requests[1].parameters, QList<quint32>{1});
    EXPECT_TRUE(controller.hasEnteredRemoteMode());
}

TEST_F(CanonController, BusyRemoteModeFailsAtOnceAndIsRetriedNextTime)
{
    transport->responder = [](const CanonTest::Request&) { return ScriptedTransport::code(PTPResponse::deviceBusy); };
    EXPECT_EQ(cameraErrorOf(controller.enterRemoteMode()), PTPResponse::deviceBusy);
    // One request shows two rules: a busy 0x9114 is not retried, and 0x9115 is not sent once
    // 0x9114 has failed.
    EXPECT_EQ(transport->opcodes(), QList<quint16>{0x9114});
    EXPECT_FALSE(controller.hasEnteredRemoteMode());

    transport->responder = nullptr;
    controller.setRemoteModeValue(21);
    KivoTest::runTask(controller.enterRemoteMode());
    // The list still holds the failed attempt, so requests[1] is the retry's 0x9114, which carries
    // the new value 21.
    EXPECT_EQ(transport->opcodes(), (QList<quint16>{0x9114, 0x9114, 0x9115}));
    EXPECT_EQ(transport->requests[1].parameters, QList<quint32>{21});
}

TEST_F(CanonController, LeaveRemoteModeIsBestEffortAndBusyRetried)
{
    KivoTest::runTask(controller.leaveRemoteMode());
    EXPECT_TRUE(transport->requests.isEmpty()); // never entered: nothing to leave

    KivoTest::runTask(controller.enterRemoteMode());
    transport->requests.clear();
    transport->responder = [](const CanonTest::Request&) { return ScriptedTransport::code(PTPResponse::deviceBusy); };
    const qint64 start = clock.monotonicMs();
    EXPECT_TRUE(KivoTest::runTask(controller.leaveRemoteMode()));
    // The first send plus 50 retries. At 100 ms of virtual time per retry that gives the 5000 ms
    // checked below.
    EXPECT_EQ(transport->requests.size(), 51);
    EXPECT_EQ(transport->requests.last().parameters, QList<quint32>{0});
    EXPECT_TRUE(sink->contains(QStringLiteral("opcode 0x9114 STILL BUSY after 50 retries (5.00s)")));
    EXPECT_EQ(clock.monotonicMs() - start, 5000); // virtual time
    // The flag is cleared even though the camera never accepted the request, so the next
    // enterRemoteMode sends its requests again.
    EXPECT_FALSE(controller.hasEnteredRemoteMode());

    // Closed transport: returns normally and clears the flag.
    transport->responder = nullptr;
    // Entering again is needed: with the flag cleared, leaveRemoteMode would return before it ever
    // met the closed transport.
    KivoTest::runTask(controller.enterRemoteMode());
    transport->close();
    EXPECT_TRUE(KivoTest::runTask(controller.leaveRemoteMode()));
    EXPECT_FALSE(controller.hasEnteredRemoteMode());
}

TEST_F(CanonController, AppHelloReportsOnlyOK)
{
    EXPECT_EQ(KivoTest::runTask(controller.sendAppHello(false)), true);
    EXPECT_EQ(transport->requests.last().opcode, 0x902F);
    transport->responder = [](const CanonTest::Request&) { return ScriptedTransport::code(0x2005); };
    // A refusal comes back as false and not as an exception; the closed transport below gives the
    // same result.
    EXPECT_EQ(KivoTest::runTask(controller.sendAppHello(true)), false);
    transport->close();
    EXPECT_EQ(KivoTest::runTask(controller.sendAppHello(false)), false);
}

TEST_F(CanonController, PropertyWritePayloads)
{
    KivoTest::runTask(controller.setAperture(QStringLiteral("f/5.6")));
    // The first write enters remote mode by itself, so 0x9110 comes third. The writes after it go
    // out alone.
    ASSERT_EQ(transport->opcodes(), (QList<quint16>{0x9114, 0x9115, 0x9110}));
    EXPECT_TRUE(transport->requests[2].parameters.isEmpty());
    // Three little-endian 32-bit words: the total length 12, the property 0xD101 and the value
    // 0x30. The write has no parameters; everything travels in the payload.
    EXPECT_EQ(transport->requests[2].payload, hex("0C 00 00 00 01 D1 00 00 30 00 00 00"));

    KivoTest::runTask(controller.setShutterSpeed(CanonShutterValues::label(0x0015)));
    // The label of 0x15 is written back as 0x14, so turning a code into a label and back does not
    // always return the same code.
    EXPECT_EQ(transport->requests.last().payload, hex("0C000000 02D10000 14000000"));
    KivoTest::runTask(controller.setWhiteBalance(QStringLiteral("Daylight")));
    EXPECT_EQ(transport->requests.last().payload, hex("0C000000 09D10000 01000000"));
    KivoTest::runTask(controller.setISO(QStringLiteral("100")));
    EXPECT_EQ(transport->requests.last().payload, hex("0C000000 03D10000 48000000"));

    KivoTest::runTask(controller.setImageQuality(CanonImageQuality{{{1, 0, 3}}}));
    // Seven words, 0x1C = 28 bytes: length, property 0xD120, entry count 1, then one entry. The
    // entry starts with its own length, 0x10 = 16 bytes including that word, followed by 1, 0, 3.
    EXPECT_EQ(transport->requests.last().payload,
              hex("1C 00 00 00 20 D1 00 00 01 00 00 00 10 00 00 00 01 00 00 00 00 00 00 00 03 00 00 00"));
    // Two entries take a 12-byte head plus 2 * 16 bytes, which makes 44.
    EXPECT_EQ(Controller::imageQualityWritePayload(CanonImageQuality{{{6, 0, 4}, {1, 0, 3}}}).size(), 44);
}

TEST_F(CanonController, UnknownLabelSendsNothing)
{
    try {
        KivoTest::runTask(controller.setISO(QStringLiteral("auto")));
        // Reached only when setISO does not throw; without it the test could pass with no error
        // raised.
        ADD_FAILURE() << "no error";
    } catch (const Controller::ControllerError& e) {
        EXPECT_EQ(e.label(), QStringLiteral("auto"));
        EXPECT_STREQ(e.what(), "Unknown option label: auto");
    }
    // The label is looked up before remote mode is entered, so not even 0x9114 goes out.
    EXPECT_TRUE(transport->requests.isEmpty());
    EXPECT_EQ(Controller::ControllerError::unknownOptionLabel({}).errorDescription(), QStringLiteral("Unknown option label: "));
}

TEST_F(CanonController, PropertyWriteBusyRules)
{
    KivoTest::runTask(controller.enterRemoteMode());
    // Three busy answers, then OK: four sends on top of the two that entered remote mode. The
    // lambda holds this local by reference and is replaced further down, while the local is still
    // alive.
    int busyLeft = 3;
    transport->responder = [&](const CanonTest::Request&) {
        return busyLeft-- > 0 ? ScriptedTransport::code(PTPResponse::deviceBusy) : ScriptedTransport::ok();
    };
    KivoTest::runTask(controller.setPropertyEOS(CanonProperty::captureDestination, 4, true));
    EXPECT_EQ(transport->requests.size(), 2 + 4);
    EXPECT_TRUE(sink->contains(QStringLiteral("opcode 0x9110 ready after 3 retries (0.30s)")));

    transport->responder = [](const CanonTest::Request&) { return ScriptedTransport::code(PTPResponse::deviceBusy); };
    // The last argument chooses whether busy is retried: false sends once and fails, true sends 1
    // + 50 times before it fails with the same code.
    EXPECT_EQ(cameraErrorOf(controller.setPropertyEOS(CanonProperty::aperture, 0x30, false)), PTPResponse::deviceBusy);
    EXPECT_EQ(transport->requests.size(), 2 + 4 + 1);
    EXPECT_EQ(cameraErrorOf(controller.setPropertyEOS(CanonProperty::aperture, 0x30, true)), PTPResponse::deviceBusy);
    EXPECT_EQ(transport->requests.size(), 2 + 4 + 1 + 51);
}

TEST_F(CanonController, WriteNotSentWhenRemoteModeFails)
{
    transport->responder = [](const CanonTest::Request& r) {
        return r.opcode == 0x9115 ? ScriptedTransport::code(0x2002) : ScriptedTransport::ok();
    };
    // The write fails with the code of the step that was refused, 0x9115, and 0x9110 is never
    // sent.
    EXPECT_EQ(cameraErrorOf(controller.setAperture(QStringLiteral("f/8.0"))), 0x2002);
    EXPECT_FALSE(transport->opcodes().contains(0x9110));
}

TEST_F(CanonController, CaptureDestination)
{
    KivoTest::runTask(controller.setCaptureDestination(5));
    EXPECT_TRUE(sink->contains(QStringLiteral("capture destination set to 5 (Card1 + Host)")));
    EXPECT_EQ(transport->requests.last().payload, hex("0C000000 1CD10000 05000000"));
    EXPECT_EQ(Controller::captureDestinationLabel(2), QStringLiteral("value 2"));
    EXPECT_EQ(Controller::captureDestinationLabel(4), QStringLiteral("SDRAM/Host (PTP value)"));

    transport->requests.clear();
    transport->responder = [](const CanonTest::Request& r) {
        return r.opcode == 0x9110 ? ScriptedTransport::code(0x2005) : ScriptedTransport::ok();
    };
    const qint64 start = clock.monotonicMs();
    // Both attempts are refused, yet the task ends without throwing; the failure shows only in the
    // log. Remote mode was entered by the first call, so the two 0x9110 are the whole traffic.
    EXPECT_TRUE(KivoTest::runTask(controller.setCaptureDestination(6)));
    EXPECT_EQ(transport->opcodes(), (QList<quint16>{0x9110, 0x9110}));
    EXPECT_EQ(clock.monotonicMs() - start, 400);
    const QStringList errors = sink->messages(QStringLiteral("ptp"));
    EXPECT_TRUE(errors.contains(QStringLiteral("capture destination=6 (Card2 + Host) attempt 1 failed: Operation not supported")));
    EXPECT_TRUE(errors.contains(QStringLiteral("capture destination=6 (Card2 + Host) attempt 2 failed: Operation not supported")));
    EXPECT_TRUE(errors.contains(QStringLiteral(
        "capture destination could NOT be set to 6 — camera keeps its current value; captures may go to SD card")));
}

TEST_F(CanonController, HostCapacity)
{
    KivoTest::runTask(controller.setHostCapacity());
    EXPECT_EQ(transport->requests.last().opcode, 0x911A);
    EXPECT_EQ(transport->requests.last().parameters, (QList<quint32>{0x0FFFFFFF, 0x1000, 1}));
    EXPECT_TRUE(sink->contains(QStringLiteral("setHostCapacity — freeClusters=0x0FFFFFFF")));

    KivoTest::runTask(controller.setHostCapacityViaPayload());
    EXPECT_TRUE(transport->requests.last().parameters.isEmpty());
    EXPECT_EQ(transport->requests.last().payload->size(), 12);
    // A cluster count beyond 32 bits is clamped: 0x100000005 becomes FFFFFFFF, where plain
    // truncation would leave 5. The next word is the cluster size, 4096 = 0x1000.
    EXPECT_EQ(Controller::hostCapacityPayload(Controller::HostDisk{0x1'0000'0005ull, 4096}),
              hex("FFFFFFFF 00100000 01000000"));
    // With no disk information the payload falls back to 87,000,000 clusters of the same size.
    EXPECT_EQ(Controller::hostCapacityPayload(std::nullopt), CanonTest::le32(87'000'000) + hex("00100000 01000000"));

    transport->responder = [](const CanonTest::Request&) { return ScriptedTransport::code(PTPResponse::deviceBusy); };
    EXPECT_EQ(cameraErrorOf(controller.setHostCapacity()), PTPResponse::deviceBusy);
}

TEST_F(CanonController, ShutterRelease)
{
    KivoTest::runTask(controller.takePicture());
    // Just press and release: unlike the property writes, takePicture does not enter remote mode
    // first.
    ASSERT_EQ(transport->requests.size(), 2);
    EXPECT_EQ(transport->requests[0].opcode, 0x9128);
    EXPECT_EQ(transport->requests[0].parameters, (QList<quint32>{3, 0}));
    EXPECT_EQ(transport->requests[1].opcode, 0x9129);
    EXPECT_EQ(transport->requests[1].parameters, QList<quint32>{3});

    // A refused release after a good press is not a failure.
    transport->requests.clear();
    transport->responder = [](const CanonTest::Request& r) {
        return r.opcode == 0x9129 ? ScriptedTransport::code(0x2002) : ScriptedTransport::ok();
    };
    EXPECT_TRUE(KivoTest::runTask(controller.takeShotOnly()));

    // A busy press fails at once and is not released.
    transport->requests.clear();
    transport->responder = [](const CanonTest::Request&) { return ScriptedTransport::code(PTPResponse::deviceBusy); };
    EXPECT_EQ(cameraErrorOf(controller.takePicture()), PTPResponse::deviceBusy);
    EXPECT_EQ(transport->opcodes(), QList<quint16>{0x9128});
    EXPECT_TRUE(sink->contains(QStringLiteral("PressShutterButton(3) failed: 0x2019")));

    EXPECT_EQ(cameraErrorOf(controller.takePictureStandardPTP()), PTPResponse::deviceBusy);
    EXPECT_EQ(transport->requests.last().parameters, (QList<quint32>{0, 0}));

    transport->close();
    transport->requests.clear();
    EXPECT_TRUE(KivoTest::runTask(controller.releaseAllShutterModes()));
    EXPECT_TRUE(transport->requests.isEmpty());
}

TEST_F(CanonController, AutoFocus)
{
    KivoTest::runTask(controller.autoFocus());
    EXPECT_EQ(transport->opcodes(), (QList<quint16>{0x9114, 0x9115, 0x9154}));
    transport->requests.clear();
    KivoTest::runTask(controller.autoFocus());
    // The second call finds remote mode entered and sends the focus request alone.
    EXPECT_EQ(transport->opcodes(), QList<quint16>{0x9154});

    // A body without DoAf gets a half press held for 500 ms.
    transport->requests.clear();
    transport->responder = [](const CanonTest::Request& r) {
        return r.opcode == 0x9154 ? ScriptedTransport::code(0x2005) : ScriptedTransport::ok();
    };
    const qint64 start = clock.monotonicMs();
    KivoTest::runTask(controller.autoFocus());
    EXPECT_EQ(transport->opcodes(), (QList<quint16>{0x9154, 0x9128, 0x9129}));
    // The half press uses 1 in both press and release, where takePicture uses 3.
    EXPECT_EQ(transport->requests[1].parameters, (QList<quint32>{1, 0}));
    EXPECT_EQ(transport->requests[2].parameters, QList<quint32>{1});
    EXPECT_EQ(clock.monotonicMs() - start, 500);
}

TEST_F(CanonController, UILock)
{
    EXPECT_EQ(KivoTest::runTask(controller.setUILock()), true);
    EXPECT_EQ(transport->requests.last().opcode, 0x911B);
    transport->responder = [](const CanonTest::Request&) { return ScriptedTransport::code(PTPResponse::deviceBusy); };
    // This message goes to standard output, not to the log sink. A capture has to be read back
    // before the next one starts, because googletest allows one at a time.
    testing::internal::CaptureStdout();
    EXPECT_EQ(KivoTest::runTask(controller.resetUILock()), false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[UILOCK] ResetUILock (0x911C) → 0x2019 ⚠️"), std::string::npos) << out;
    transport->close();
    testing::internal::CaptureStdout();
    // The closed transport raises an error inside the call, which prints it and returns false
    // instead of passing it on.
    EXPECT_EQ(KivoTest::runTask(controller.setUILock()), false);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[UILOCK] SetUILock threw: No active PTP session"),
              std::string::npos);
}
