// The Nikon command layer over a scripted transport, in virtual time.

#include "KivoPTPKit/Nikon/Protocol/NikonCameraController.h"

#include "PTPWire/PTPCodes.h"
#include "PTPWire/PTPEncoder.h"
#include "NikonTestData.h"
#include "PTPRealData.h"
#include "PTPTestDoubles.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

using namespace KivoPTPKit;
using KivoTest::ScriptedTransport;
using PTPError = PTPSession::PTPError;

namespace {

// Runs the Nikon controller through a PTPSession whose transport replays queued answers and
// records what was sent. A test normally queues its replies first, runs one controller task to its
// end, then compares the recorded sends, the captured log lines and the virtual time that passed.
// The set-up reply comes first in the capture tests, because the operations it lists decide which
// release the controller may send. The fixture shares one clock, transport, session, controller
// and log; tests that need fresh controller state build their own controller beside it.
constexpr quint32 noAF = NikonCapture::noAutofocus;
constexpr quint32 withAF = NikonCapture::autofocus;
// The three release operations differ in what they carry. In the cases below 0x9207 goes out with
// a focus word and a destination, 0x90C0 with the focus word alone and 0x90CB with no parameters.
constexpr quint16 inMedia = 0x9207;
constexpr quint16 inSDRAM = 0x90C0;
constexpr quint16 afSDRAM = 0x90CB;
// Polled after an accepted release, so it closes the expected send list of a successful capture
// and is missing from that of a failed one.
constexpr quint16 ready = 0x90C8;

// The operation list is the part that steers the controller: the capture path, the vendor property
// query (0x90CA) and the host control request (0x90C2) all depend on what is listed here.
QByteArray deviceInfo(const QList<quint16>& operations, const QString& serial = QStringLiteral("3001234"))
{
    return NikonTestData::deviceInfo({operations, {0x4002}, serial});
}

// The result of a finished task (a time-out has already failed the test).
template <typename T>
T done(std::optional<T> result)
{
    // Several controller calls return an optional themselves, so a run gives an optional inside an
    // optional. This check separates "did not finish" from "finished with no value"; without it
    // the T{} below would equal std::nullopt and a time-out would pass as the expected answer.
    EXPECT_TRUE(result.has_value());
    return result ? std::move(*result) : T{};
}

// The middle member holds the response parameters, left empty here. Replies that carry a count
// there, as in the object count test, are written out by hand.
PTPTransportReply withData(QByteArray data, quint16 code = PTPResponse::ok) { return {code, {}, std::move(data)}; }

// What a send is compared by. The data payload is left out, so tests that care about written bytes
// look at transport->sent directly.
struct Sent {
    quint16 opcode;
    QList<quint32> parameters;
    friend bool operator==(const Sent&, const Sent&) = default;
    // GoogleTest finds this function by argument-dependent lookup and uses it to show mismatched
    // sends as hexadecimal codes instead of raw bytes.
    friend void PrintTo(const Sent& s, std::ostream* os)
    {
        *os << std::hex << "0x" << s.opcode << "[";
        for (quint32 p : s.parameters) *os << "0x" << p << " ";
        *os << "]";
    }
};

// A clock whose every other wait ends at once, as the wait of a cancelled caller does.
class EarlyWakingClock final : public Platform::Clock {
public:
    // Keeps a reference, so the inner clock must outlive this one. Time itself is read from the
    // inner clock, which means an early wake leaves the time unchanged.
    explicit EarlyWakingClock(Platform::VirtualClock& inner) : m_inner(inner) {}
    qint64 monotonicMs() const override { return m_inner.monotonicMs(); }
    QDateTime now() const override { return m_inner.now(); }
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, Platform::CancelToken token) override
    {
        // Flipped before it is tested, so the first, third and fifth waits end at once and the
        // second and fourth really last. This function is no coroutine itself, so the flip happens
        // at the call.
        m_early = !m_early;
        if (m_early) return falseAtOnce();
        return m_inner.sleep(duration, std::move(token));
    }
    // Lets a test prove that waits really were cut short; otherwise correct gaps could also come
    // from a clock that never woke anybody early.
    int earlyWakes = 0;

private:
    QCoro::Task<bool> falseAtOnce()
    {
        ++earlyWakes;
        co_return false;
    }
    Platform::VirtualClock& m_inner;
    bool m_early = false;
};

class NikonController : public ::testing::Test {
protected:
    // No test here moves the clock by hand: the long polls rely on a wait carrying virtual time
    // forward by itself.
    void SetUp() override { clock.setAutoAdvance(true); }

    // Set-up over a body that lists `operations`, without host control; forgets what it sent.
    void setUpBody(const QList<quint16>& operations)
    {
        transport->push(withData(deviceInfo(operations)));
        // ASSERT_TRUE needs a function that returns void, and a failure returns from this helper,
        // not from the test that called it.
        ASSERT_TRUE(KivoTest::runTask(controller.initializeSession(false)));
        transport->sent.clear();
        log.clear();
    }

    QList<Sent> sent() const
    {
        QList<Sent> out;
        // Reads through the member transport. The learning test swaps that member for each case,
        // and this helper then follows the new one.
        for (const auto& s : transport->sent) out.append({s.opcode, s.parameters});
        return out;
    }

    // The response code a capture failed with; 0 when it succeeded.
    quint16 captureCode(bool autofocus, NikonRecordingMedia media)
    {
        try {
            EXPECT_TRUE(KivoTest::runTask(controller.capture(autofocus, media)));
            return 0;
        } catch (const PTPError& e) {
            // A code means a camera's answer only for this kind of error; a lost connection or an
            // unreadable reply is reported here and does not pass as a response code.
            EXPECT_EQ(e.kind(), PTPError::Kind::cameraError);
            return e.code();
        }
    }

    // Answers the next transactions with `code`, noting the virtual time of each send.
    void answerTimed(quint16 code, int times)
    {
        for (int i = 0; i < times; ++i)
            transport->steps.push_back([this, code] {
                // Runs when the step is served, not when it is queued, so the time is that of the
                // send. Answers queued with pushCode leave no entry, which matters when indexing
                // sendTimes.
                sendTimes.append(clock.monotonicMs());
                return PTPTransportReply{code, {}, {}};
            });
    }

    // The declaration order matters: the session is built from the transport and the clock, the
    // controller from the session and the clock, and members are destroyed in reverse, so the
    // clock outlives its users.
    Platform::VirtualClock clock;
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::shared_ptr<PTPSession> session = std::make_shared<PTPSession>(transport, clock);
    NikonCameraController controller{session, clock};
    KivoTest::LogCapture log{KivoLog::LogLevel::debug};
    QList<qint64> sendTimes;
};

} // namespace

// Each case is a new body, and its shots share one controller. What the first shot learned
// therefore shows as sends missing from the next: after 0x2006 to two parameters, the second shot
// starts with one parameter straight away.
TEST_F(NikonController, ReleasesLearnWhatTheBodyRefuses)
{
    struct Shot {
        bool autofocus;
        NikonRecordingMedia media;
        // One response code per release attempt, in order. The DeviceReady poll that follows has
        // no entry: the tests rely on a send beyond the end of the script being answered as
        // accepted.
        QList<quint16> answers;
        // The second parameter of 0x9207 follows the medium: 0 for card, 1 for SDRAM, 2 for card
        // and SDRAM.
        QList<Sent> sends;
        quint16 failure; // 0: the capture succeeds
    };
    struct Case {
        const char* what;
        QList<quint16> operations;
        QList<Shot> shots;
        QStringList lines; // among the capture lines, in order
        bool cardAndSDRAMRefused;
    };
    using M = NikonRecordingMedia;
    // The third case shows how the fallbacks combine. Destination 2 is refused (0x2006), so 1 is
    // tried; that is busy (0x2019), and the retry goes back to 2, the destination fixed when the
    // call began. The second 0x2006 then drops the destination altogether, and the one-parameter
    // release is accepted. Just the busy answer counts in "after 1 retry"; the two fallbacks do
    // not. Busy here means 0x2019, 0xA004 or 0xA207, while 0xA002 ends the capture at once.
    const Case cases[] = {
        {"two parameters refused: one parameter learned",
         {inMedia},
         {{false, M::card, {0x2006, 0x2001}, {{inMedia, {noAF, 0}}, {inMedia, {noAF}}, {ready, {}}}, 0},
          {true, M::sdram, {0x2001}, {{inMedia, {withAF}}, {ready, {}}}, 0}},
         {QStringLiteral("0x9207 rejected 2 params — retrying with 1 (body cannot pick SDRAM vs card)")},
         false},
        {"card + SDRAM falls back to destination 1, remembered",
         {inMedia},
         {{false, M::cardAndSDRAM, {0x2006, 0x2001}, {{inMedia, {noAF, 2}}, {inMedia, {noAF, 1}}, {ready, {}}}, 0},
          {false, M::cardAndSDRAM, {0x2001}, {{inMedia, {noAF, 1}}, {ready, {}}}, 0}},
         {QStringLiteral("0x9207 rejected destination 2 (card + SDRAM) — BENCH ANSWER: this body wants the SDRAM "
                         "parameter with RecordingMedia = 2; retrying with 1 and remembering")},
         true},
        {"destination fixed for the call; a second refusal falls back to one parameter",
         {inMedia},
         {{false, M::cardAndSDRAM, {0x2006, 0x2019, 0x2006, 0x2001},
           {{inMedia, {noAF, 2}}, {inMedia, {noAF, 1}}, {inMedia, {noAF, 2}}, {inMedia, {noAF}}, {ready, {}}}, 0}},
         {QStringLiteral("0x9207 rejected destination 2 (card + SDRAM) — BENCH ANSWER: this body wants the SDRAM "
                         "parameter with RecordingMedia = 2; retrying with 1 and remembering"),
          QStringLiteral("0x9207 rejected 2 params — retrying with 1 (body cannot pick SDRAM vs card)"),
          QStringLiteral("release accepted after 1 retry")},
         true},
        {"no capture operation", {0x1001}, {{false, M::sdram, {}, {}, 0x2005}}, {}, false},
        {"0x90CB only: with autofocus, else unsupported",
         {afSDRAM},
         {{true, M::sdram, {0x2001}, {{afSDRAM, {}}, {ready, {}}}, 0}, {false, M::sdram, {}, {}, 0x2005}},
         {},
         false},
        {"0x9207 wins over 0x90C0", {inSDRAM, inMedia}, {{false, M::sdram, {0x2001}, {{inMedia, {noAF, 1}}, {ready, {}}}, 0}}, {}, false},
        {"0x90C0 never focuses", {inSDRAM}, {{true, M::card, {0x2001}, {{inSDRAM, {noAF}}, {ready, {}}}, 0}}, {}, false},
        {"out of focus is not retried",
         {inMedia},
         {{true, M::card, {0xA002}, {{inMedia, {withAF, 0}}}, 0xA002}},
         {QStringLiteral("release failed: Autofocus could not lock (0xA002)")},
         false},
        {"a refusal left after the fallback fails the capture",
         {inMedia},
         {{false, M::card, {0x2006, 0x2006}, {{inMedia, {noAF, 0}}, {inMedia, {noAF}}}, 0x2006}},
         {QStringLiteral("0x9207 rejected 2 params — retrying with 1 (body cannot pick SDRAM vs card)"),
          QStringLiteral("release failed: Parameter not supported (0x2006)")},
         false},
        {"busy answers are retried",
         {inMedia},
         {{false, M::sdram, {0x2019, 0x2001}, {{inMedia, {noAF, 1}}, {inMedia, {noAF, 1}}, {ready, {}}}, 0},
          {false, M::sdram, {0xA004, 0xA207, 0x2001}, {{inMedia, {noAF, 1}}, {inMedia, {noAF, 1}}, {inMedia, {noAF, 1}}, {ready, {}}}, 0},
          {false, M::sdram, {0x2001}, {{inMedia, {noAF, 1}}, {ready, {}}}, 0}},
         {QStringLiteral("release accepted after 1 retry"), QStringLiteral("release accepted after 2 retries")},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new transport and session per case keep unused answers of one body from reaching the
        // next. The fixture's own controller holds on to the old session and takes no part in this
        // test.
        transport = std::make_shared<ScriptedTransport>();
        session = std::make_shared<PTPSession>(transport, clock);
        NikonCameraController fresh(session, clock);
        transport->push(withData(deviceInfo(c.operations)));
        ASSERT_TRUE(KivoTest::runTask(fresh.initializeSession(false)));
        log.clear();
        for (const auto& shot : c.shots) {
            // Clears the record but not the controller, so the learned refusals carry over to the
            // next shot of the same case.
            transport->sent.clear();
            for (quint16 code : shot.answers) transport->pushCode(code);
            quint16 failure = 0;
            try {
                EXPECT_TRUE(KivoTest::runTask(fresh.capture(shot.autofocus, shot.media)));
            } catch (const PTPError& e) {
                failure = e.code();
            }
            EXPECT_EQ(failure, shot.failure);
            EXPECT_EQ(sent(), shot.sends);
        }
        // Compared once after all shots, so a fallback that is announced again on a later shot
        // shows up as an extra line.
        EXPECT_EQ(log.messages(QStringLiteral("nikon.capture")), c.lines);
        EXPECT_EQ(fresh.cardAndSDRAMParamRefused(), c.cardAndSDRAMRefused);
        // The body listing 0x1001 alone is the one without a release operation. The 0x90CB body
        // still counts as able to capture, although it refuses a shot without autofocus.
        EXPECT_EQ(fresh.canCapture(), c.operations != QList<quint16>{0x1001});
    }
}

TEST_F(NikonController, ABusyBodyGetsExactlyOneHundredReleasesTwentyMillisecondsApart)
{
    setUpBody({inMedia});
    // More busy answers than the limit of 100: if the limit were lost, the count below would rise,
    // whereas a script that ran out would turn the failure into an accepted release.
    answerTimed(PTPResponse::deviceBusy, 150);
    EXPECT_EQ(captureCode(false, NikonRecordingMedia::sdram), PTPResponse::deviceBusy);
    ASSERT_EQ(sendTimes.size(), 100);
    for (qsizetype i = 1; i < sendTimes.size(); ++i) EXPECT_EQ(sendTimes[i] - sendTimes[i - 1], 20) << i;
    EXPECT_EQ(transport->sent.size(), 100u); // no DeviceReady after a failed release
    EXPECT_EQ(log.messages(QStringLiteral("nikon.capture")),
              QStringList{QStringLiteral("release still refused after 100 tries: Device busy")});
    // The give-up line must also be the last entry of the whole log, so nothing may be logged
    // after it.
    EXPECT_EQ(log.entries().back().level, KivoLog::LogLevel::error);
}

// A wait that returns early must be followed by another for the rest of the pause. If the
// controller took the early return as the end, some sends would come 0 ms apart.
TEST_F(NikonController, PausesCutShortStillLastTheirTime)
{
    EarlyWakingClock early(clock);
    // Only this controller's pauses go through the early clock; the session it shares with the
    // fixture keeps the plain one.
    NikonCameraController impatient(session, early);
    transport->push(withData(deviceInfo({inMedia})));
    ASSERT_TRUE(KivoTest::runTask(impatient.initializeSession(false)));
    answerTimed(PTPResponse::deviceBusy, 3);  // three release retries
    transport->pushCode(PTPResponse::ok);
    answerTimed(PTPResponse::deviceBusy, 2);  // DeviceReady busy twice, then ready
    ASSERT_TRUE(KivoTest::runTask(impatient.capture(false, NikonRecordingMedia::sdram)));
    EXPECT_EQ(sendTimes.size(), 5);
    // Entries 0 to 2 are the busy releases and 3 to 4 the busy DeviceReady polls. The step from 2
    // to 3 is left out because the accepted release between them was queued without a time.
    const QList<qint64> gaps = {sendTimes[1] - sendTimes[0], sendTimes[2] - sendTimes[1], sendTimes[4] - sendTimes[3]};
    EXPECT_EQ(gaps, (QList<qint64>{20, 20, 50}));
    // There are five pauses, three after busy releases and two after busy polls, so four early
    // wakes show that the cut-short path was really taken.
    EXPECT_GE(early.earlyWakes, 4);
}

TEST_F(NikonController, CaptureWaitsForDeviceReadyUpToTwoMinutesOfVirtualTime)
{
    setUpBody({inMedia});
    transport->pushCode(PTPResponse::ok); // the release
    // Again more than can be used, so the deadline ends the polling and not the end of the script.
    answerTimed(NikonResponseCode::bulbReleaseBusy, 3000);
    const qint64 start = clock.monotonicMs();
    EXPECT_EQ(captureCode(false, NikonRecordingMedia::sdram), 0); // a DeviceReady time-out does not fail it
    // 120 s at one poll per 50 ms gives 2400 sends, at 0, 50 and so on up to 2399 × 50 = 119950
    // ms. The last pause then reaches the deadline at 120000 ms, where no further poll goes out.
    EXPECT_EQ(sendTimes.size(), 2400);
    EXPECT_EQ(sendTimes.front(), start);
    EXPECT_EQ(sendTimes.back() - sendTimes.front(), 119950);
    EXPECT_EQ(clock.monotonicMs() - start, 120000);
    EXPECT_EQ(log.messages(QStringLiteral("nikon.ready")), QStringList{QStringLiteral("DeviceReady still busy after 120.0s")});
}

// Outcomes of the poll on its own, without a set-up before it. An unexpected code or a failed send
// ends it with false and one log line, not with an exception, which is why a capture can survive
// it.
TEST_F(NikonController, DeviceReadyAnswers)
{
    struct Case {
        const char* what;
        std::function<void(ScriptedTransport&)> script;
        // In seconds, while the interval below is in milliseconds: two busy answers at interval 50
        // give the expected 100 ms.
        double timeout;
        quint64 interval;
        bool ready;
        int sends;
        qint64 elapsedMs;
        QStringList lines;
    };
    // The last two cases guard the deadline. With timeout 0 it is checked before the first send,
    // so nothing goes out. With the largest 64-bit interval, which would overflow as nanoseconds,
    // the pause is cut to the time left: one send, then an end at exactly 1500 ms.
    const Case cases[] = {
        {"OK", [](ScriptedTransport&) {}, 5.0, 50, true, 1, 0, {}},
        {"0xA201 counts as ready", [](ScriptedTransport& t) { t.pushCode(0xA201); }, 5.0, 50, true, 1, 0, {}},
        {"busy, bulb busy, then ready", [](ScriptedTransport& t) { t.pushCode(0x2019); t.pushCode(0xA200); },
         5.0, 50, true, 3, 100, {}},
        {"another code", [](ScriptedTransport& t) { t.pushCode(0x2002); }, 5.0, 50, false, 1, 0,
         {QStringLiteral("DeviceReady → General error (0x2002)")}},
        {"a Nikon code", [](ScriptedTransport& t) { t.pushCode(0xA001); }, 5.0, 50, false, 1, 0,
         {QStringLiteral("DeviceReady → Camera hardware error (0xA001)")}},
        {"a failed send", [](ScriptedTransport& t) { t.pushError(PTPError::notConnected()); }, 5.0, 50, false, 1, 0,
         {QStringLiteral("DeviceReady error: No active PTP session")}},
        {"timeout 0 sends nothing", [](ScriptedTransport&) {}, 0.0, 50, false, 0, 0,
         {QStringLiteral("DeviceReady still busy after 0.0s")}},
        {"an interval too long for nanoseconds ends at the deadline",
         [](ScriptedTransport& t) { t.pushCode(0x2019, 5); }, 1.5, std::numeric_limits<quint64>::max(), false, 1, 1500,
         {QStringLiteral("DeviceReady still busy after 1.5s")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Answers left over from one case would shift the script of the next, so the queue is
        // emptied along with the records.
        transport->steps.clear();
        transport->sent.clear();
        log.clear();
        c.script(*transport);
        const qint64 start = clock.monotonicMs();
        EXPECT_EQ(KivoTest::runTask(controller.waitForDeviceReady(c.timeout, c.interval)), c.ready);
        EXPECT_EQ(int(transport->sent.size()), c.sends);
        EXPECT_EQ(clock.monotonicMs() - start, c.elapsedMs);
        EXPECT_EQ(log.messages(QStringLiteral("nikon.ready")), c.lines);
    }
}

TEST_F(NikonController, AutofocusWaitsFiveSecondsAtMostForDeviceReady)
{
    setUpBody({0x90C1});
    transport->pushCode(NikonResponseCode::outOfFocus);
    EXPECT_THROW(KivoTest::runTask(controller.autofocus()), PTPError);
    // The failed focus drive is the one send: DeviceReady is not polled after a refusal.
    EXPECT_EQ(sent(), (QList<Sent>{{0x90C1, {}}}));
    transport->pushCode(PTPResponse::ok);
    answerTimed(PTPResponse::deviceBusy, 200);
    const qint64 start = clock.monotonicMs();
    EXPECT_TRUE(KivoTest::runTask(controller.autofocus())); // a DeviceReady time-out does not fail it
    // 5 s at 50 ms per poll makes 100 polls, half of the 200 answers queued.
    EXPECT_EQ(sendTimes.size(), 100);
    EXPECT_EQ(clock.monotonicMs() - start, 5000);
    EXPECT_EQ(log.messages(QStringLiteral("nikon.ready")), QStringList{QStringLiteral("DeviceReady still busy after 5.0s")});
    // AfDrive is traced on the wire; DeviceReady is not.
    EXPECT_EQ(log.messages(QStringLiteral("ptp.wire")).size(), 4);
}

TEST_F(NikonController, SetUpOverTheRealD3XDeviceInfo)
{
    const QByteArray d3x = KivoTest::RealData::dataset(QStringLiteral("nikon-d3x-deviceinfo.hex"));
    // A PTP container over USB begins with a 12-byte header; the file must hold the 329 bytes of
    // the dataset without it, since the transport hands over bare data.
    ASSERT_EQ(d3x.size(), 341 - 12);
    PTPEncoder vendor;
    // The vendor list is a 32-bit count followed by 16-bit property codes.
    vendor.writeUInt32(2);
    vendor.writeUInt16(0xD10B);
    vendor.writeUInt16(0xD148);
    transport->push(withData(d3x));
    transport->push(withData(vendor.data()));
    // Refusing host control is logged and ignored, so set-up must still succeed and leave the
    // device information in place.
    transport->pushCode(NikonResponseCode::changeCameraModeFailed);
    ASSERT_TRUE(KivoTest::runTask(controller.initializeSession(true)));
    EXPECT_EQ(sent(), (QList<Sent>{{0x1001, {}}, {0x90CA, {}}, {0x90C2, {1}}}));
    EXPECT_EQ(log.messages(QStringLiteral("nikon.session")),
              (QStringList{QStringLiteral("DeviceInfo: Nikon Corporation D3X fw=V1.01 serial=5026762 ops=46 props=21 vendorExt=0x6"),
                           QStringLiteral("GetVendorPropCodes added 2 vendor properties"),
                           QStringLiteral("capture path: 0x9207 (SDRAM or card)"),
                           QStringLiteral("ChangeCameraMode(1) → Could not switch camera to host control (ignored)")}));
    ASSERT_TRUE(controller.deviceInfo());
    // The 21 properties of the dataset plus the 2 vendor codes.
    EXPECT_EQ(controller.deviceInfo()->devicePropertiesSupported.size(), 23);
    EXPECT_TRUE(controller.deviceInfo()->devicePropertiesSupported.contains(0xD148));
    EXPECT_TRUE(controller.canCapture());
    // Quiet sends leave no wire lines: only GetDeviceInfo and ChangeCameraMode were traced.
    EXPECT_EQ(log.messages(QStringLiteral("ptp.wire")).size(), 4);
}

// Shows which steps may fail. A refused or unreadable DeviceInfo ends set-up with an error and
// leaves no device information, while trouble with the vendor codes is passed over.
TEST_F(NikonController, SetUpVariants)
{
    struct Case {
        const char* what;
        // One reply per expected send, in the same order, so nothing is left in the shared
        // transport for the next case.
        QList<PTPTransportReply> replies;
        bool hostControl;
        std::optional<PTPError> failure;
        QList<quint16> sends;
        QStringList lines;
    };
    const QString path = QStringLiteral("capture path: 0x90C0 (SDRAM only, older body)");
    // Two cases need their data to be understood. The serial A%2%1 must appear as it stands, which
    // fails if later texts are filled into a string that already holds it. The short vendor list
    // announces two codes but carries one; it is dropped whole, so the property count stays 2.
    const Case cases[] = {
        {"refused", {{0x2002, {}, {}}}, true, PTPError::cameraError(0x2002), {0x1001}, {}},
        {"unreadable", {withData(QByteArray(10, '\0'))}, true, PTPError::invalidResponse(), {0x1001}, {}},
        {"empty serial, no capture operation, no host-control operation",
         {withData(deviceInfo({0x1001}, QString()))}, true, std::nullopt, {0x1001},
         {QStringLiteral("DeviceInfo: Nikon Corporation Z 6 fw=V1.10 serial=— ops=1 props=2 vendorExt=0xA"),
          QStringLiteral("capture path: NONE — body advertises no Nikon capture opcode")}},
        {"a serial that looks like format markers", {withData(deviceInfo({0x1001}, QStringLiteral("A%2%1")))}, false,
         std::nullopt, {0x1001},
         {QStringLiteral("DeviceInfo: Nikon Corporation Z 6 fw=V1.10 serial=A%2%1 ops=1 props=2 vendorExt=0xA"),
          QStringLiteral("capture path: NONE — body advertises no Nikon capture opcode")}},
        {"short vendor codes, host control not asked",
         {withData(deviceInfo({0x90CA, 0x90C2, afSDRAM})), withData(QByteArray("\x02\x00\x00\x00\x0B\xD1", 6))}, false,
         std::nullopt, {0x1001, 0x90CA},
         {QStringLiteral("DeviceInfo: Nikon Corporation Z 6 fw=V1.10 serial=3001234 ops=3 props=2 vendorExt=0xA"), path,
          QStringLiteral("host control NOT requested — body stays operable (physical release + rear display)")}},
        {"vendor codes refused, host control granted",
         {withData(deviceInfo({0x90CA, 0x90C2, inSDRAM})), {0x2005, {}, {}}, {0x2001, {}, {}}}, true, std::nullopt,
         {0x1001, 0x90CA, 0x90C2},
         {QStringLiteral("DeviceInfo: Nikon Corporation Z 6 fw=V1.10 serial=3001234 ops=3 props=2 vendorExt=0xA"), path}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        transport->sent.clear();
        log.clear();
        // The session is shared by the cases, but a new controller is needed for each so that
        // device information from an earlier case cannot satisfy the check below.
        NikonCameraController fresh(session, clock);
        for (const auto& reply : c.replies) transport->push(reply);
        std::optional<PTPError> failure;
        try {
            KivoTest::runTask(fresh.initializeSession(c.hostControl));
        } catch (const PTPError& e) {
            failure = e;
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(fresh.deviceInfo().has_value(), !c.failure);
        QList<quint16> opcodes;
        for (const auto& s : transport->sent) opcodes.append(s.opcode);
        EXPECT_EQ(opcodes, c.sends);
        EXPECT_EQ(log.messages(QStringLiteral("nikon.session")), c.lines);
        if (!c.failure) { EXPECT_EQ(fresh.deviceInfo()->devicePropertiesSupported.size(), 2); }
    }
}

TEST_F(NikonController, AFailedSendEndsCaptureAndEventPolls)
{
    setUpBody({inMedia});
    transport->pushError(PTPError::osError(QStringLiteral("LIBUSB_ERROR_NO_DEVICE")));
    try {
        KivoTest::runTask(controller.capture(false, NikonRecordingMedia::card));
        ADD_FAILURE() << "capture succeeded";
    } catch (const PTPError& e) {
        // The transport's error arrives unchanged, and the empty capture log after it shows that
        // it is neither retried nor reported as a refused release.
        EXPECT_EQ(e, PTPError::osError(QStringLiteral("LIBUSB_ERROR_NO_DEVICE")));
    }
    EXPECT_TRUE(log.messages(QStringLiteral("nikon.capture")).isEmpty());
    // Busy is retried for a release but not for an event poll, which throws at the first such
    // answer.
    transport->pushCode(0x2019);
    EXPECT_THROW(KivoTest::runTask(controller.getEvents()), PTPError);
    PTPEncoder events;
    // An event list is a 16-bit count, then for each event a 16-bit code and a 32-bit parameter.
    events.writeUInt16(1);
    events.writeUInt16(0xC101);
    events.writeUInt32(0);
    transport->push(withData(events.data()));
    EXPECT_EQ(KivoTest::runTask(controller.getEvents()), QList<NikonEvent>{NikonEvent(0xC101, 0)});
    EXPECT_EQ(transport->sent.back().parameters, QList<quint32>{});
    transport->close();
    try {
        KivoTest::runTask(controller.getEvents());
        ADD_FAILURE() << "poll on a closed session succeeded";
    } catch (const PTPError& e) {
        EXPECT_EQ(e.kind(), PTPError::Kind::notConnected);
    }
    // Without DeviceInfo nothing is released.
    NikonCameraController unset(session, clock);
    // Reopened so that the capture below fails for want of DeviceInfo and not because the link is
    // closed.
    transport->open = true;
    transport->sent.clear();
    EXPECT_THROW(KivoTest::runTask(unset.capture(true, true)), PTPError);
    EXPECT_TRUE(transport->sent.empty());
}

// DeleteObject is tried first and DelImageSDRAM second. A general error (0x2002) changes nothing
// for later calls, but 0x2009 is remembered, so the third call sends DelImageSDRAM alone.
TEST_F(NikonController, ObjectReleaseLearnsThatDeleteObjectIsRefused)
{
    setUpBody({inMedia});
    const quint32 sdram = NikonCapture::sdramHandle;
    transport->pushCode(0x2002);
    transport->pushCode(0x2001);
    KivoTest::runTask(controller.releaseObject(sdram));
    transport->pushCode(0x2009);
    transport->pushCode(0x2001);
    KivoTest::runTask(controller.releaseObject(sdram));
    // Answers DelImageSDRAM this time, as DeleteObject is now skipped. The failure is logged as an
    // error and not thrown: the run below would otherwise end the test.
    transport->pushCode(0x2002);
    KivoTest::runTask(controller.releaseObject(sdram));
    EXPECT_EQ(sent(), (QList<Sent>{{0x100B, {sdram, 0}}, {0x90C3, {sdram}}, // 0x2002: flag stays unset
                                   {0x100B, {sdram, 0}}, {0x90C3, {sdram}}, // 0x2009: learned
                                   {0x90C3, {sdram}}}));
    EXPECT_EQ(log.messages(QStringLiteral("nikon.download")),
              (QStringList{QStringLiteral("DeleteObject → General error; trying DelImageSDRAM"),
                           QStringLiteral("DeleteObject unsupported on this body (0x2009) — using DelImageSDRAM"),
                           QStringLiteral("DelImageSDRAM(0xFFFF0001) → General error — SDRAM slot may still be occupied")}));
    EXPECT_EQ(log.entries().back().level, KivoLog::LogLevel::error);
}

TEST_F(NikonController, PropertyWritesAndReads)
{
    setUpBody({inMedia});
    struct Case {
        PTPDataType type;
        QByteArray payload; // nothing sent when empty
    };
    const Case cases[] = {
        {PTPDataType::uint8, QByteArray("\x34", 1)},         {PTPDataType::int8, QByteArray("\x34", 1)},
        {PTPDataType::uint16, QByteArray("\x34\x12", 2)},    {PTPDataType::int16, QByteArray("\x34\x12", 2)},
        {PTPDataType::uint32, QByteArray("\x34\x12\x0A\x00", 4)}, {PTPDataType::int32, QByteArray("\x34\x12\x0A\x00", 4)},
        {PTPDataType::string, {}},                            {PTPDataType::uint64, {}},
        {PTPDataType::arrayUInt16, {}},
    };
    for (const auto& c : cases) {
        transport->sent.clear();
        try {
            // The value has a distinct byte at each place, so the cut to the type's width and the
            // little-endian order both show: 34 for 8 bits, 34 12 for 16, 34 12 0A 00 for 32.
            KivoTest::runTask(controller.setProperty(0x5007, 0x000A1234, c.type));
            EXPECT_FALSE(c.payload.isEmpty()) << int(c.type);
        } catch (const PTPError& e) {
            EXPECT_TRUE(c.payload.isEmpty()) << int(c.type);
            // Strings, 64-bit values and arrays cannot carry this value, and they are refused
            // before anything reaches the transport.
            EXPECT_EQ(e.kind(), PTPError::Kind::invalidResponse);
        }
        if (c.payload.isEmpty()) {
            EXPECT_TRUE(transport->sent.empty()) << int(c.type);
        } else {
            ASSERT_EQ(transport->sent.size(), 1u);
            EXPECT_EQ(transport->sent[0].opcode, 0x1016);
            EXPECT_EQ(transport->sent[0].parameters, QList<quint32>{0x5007});
            EXPECT_EQ(transport->sent[0].payload, c.payload) << int(c.type);
        }
    }

    // Recording media: the write's outcome is the answer and one line.
    transport->pushCode(0x2001);
    // An unfinished run gives an empty optional, which equals neither true nor false, so this
    // comparison catches a time-out without done().
    EXPECT_EQ(KivoTest::runTask(controller.setRecordingMedia(NikonRecordingMedia::sdram)), true);
    EXPECT_EQ(transport->sent.back().payload, QByteArray("\x01", 1));
    transport->pushCode(0xA005);
    EXPECT_EQ(KivoTest::runTask(controller.setRecordingMedia(NikonRecordingMedia::cardAndSDRAM)), false);
    EXPECT_EQ(log.messages(QStringLiteral("nikon.session")),
              (QStringList{QStringLiteral("RecordingMedia → SDRAM"),
                           QStringLiteral("RecordingMedia → card + SDRAM refused: PTP error 0xA005")}));

    // Reads: a value of the asked type, widened; negative and short values give none.
    transport->push(withData(QByteArray("\x30\x02", 2)));
    // The bytes 30 02 are 0x0230, that is 560.
    EXPECT_EQ(KivoTest::runTask(controller.getPropertyUInt32(0x5007, PTPDataType::uint16)), std::optional<quint32>(560));
    transport->push(withData(QByteArray("\xFF\xFF", 2)));
    // FF FF is -1 as a signed 16-bit number and has no unsigned form, so the answer is empty, not
    // 65535.
    EXPECT_EQ(done(KivoTest::runTask(controller.getPropertyUInt32(0x5010, PTPDataType::int16))), std::nullopt);
    transport->push(withData(QByteArray("\x01", 1)));
    EXPECT_EQ(done(KivoTest::runTask(controller.getPropertyUInt32(0x5007, PTPDataType::uint16))), std::nullopt);
    transport->pushCode(0x200A);
    // A refusal by the camera throws, unlike a value that arrives but cannot be used.
    EXPECT_THROW(KivoTest::runTask(controller.getPropertyUInt32(0x5007, PTPDataType::uint16)), PTPError);

    // The clock: written as text in the given zone, read back in the current zone.
    const QTimeZone zone(9 * 3600);
    // Nine hours ahead of UTC, so text written in UTC by mistake would read 18:04:05 of the day
    // before.
    const QDateTime moment(QDate(2024, 1, 2), QTime(3, 4, 5), zone);
    transport->sent.clear();
    KivoTest::runTask(controller.setDateTime(moment, zone));
    PTPEncoder text;
    text.writeString(QStringLiteral("20240102T030405"));
    EXPECT_EQ(transport->sent.back().payload, text.data());
    EXPECT_EQ(transport->sent.back().parameters, QList<quint32>{0x5011});
    PTPEncoder utc;
    utc.writeString(QStringLiteral("20240102T030405Z"));
    transport->push(withData(utc.data()));
    // The trailing Z fixes the text to UTC, which makes the result independent of the zone of the
    // machine running the test.
    EXPECT_EQ(done(KivoTest::runTask(controller.getDateTime())), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), QTimeZone::utc()));
    transport->push(withData(QByteArray()));
    EXPECT_EQ(done(KivoTest::runTask(controller.getDateTime())), std::nullopt);
}

TEST_F(NikonController, ObjectInformation)
{
    setUpBody({inMedia});
    PTPEncoder e;
    e.writeUInt32(0);       // storage
    e.writeUInt16(0x3801);  // format
    e.writeUInt16(0);
    e.writeUInt32(1'500'000);
    e.writeUInt16(0);
    for (int i = 0; i < 6; ++i) e.writeUInt32(0);
    e.writeUInt32(0);       // parent: none
    const QByteArray head = e.data();
    // The fixed part up to and including the parent: 4 + 2 + 2 + 4 + 2 + 6 × 4 + 4 = 42 bytes. One
    // byte less is an error, exactly this much is accepted with an empty file name.
    ASSERT_EQ(head.size(), 42);
    e.writeUInt16(0);
    e.writeUInt32(0);
    e.writeUInt32(0);
    e.writeString(QStringLiteral("DSC_0001.JPG"));

    transport->push(withData(head.left(41)));
    EXPECT_THROW(KivoTest::runTask(controller.getObjectInfo(NikonCapture::sdramHandle)), PTPError);
    transport->push(withData(head));
    const auto bare = KivoTest::runTask(controller.getObjectInfo(NikonCapture::sdramHandle));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->filename, QString());
    transport->push(withData(e.data()));
    const auto full = KivoTest::runTask(controller.getObjectInfo(NikonCapture::sdramHandle));
    ASSERT_TRUE(full);
    // In order: storage, format, size, parent and file name. Storage 0 with parent 0 is what
    // counts as being in SDRAM here; the folder below, with storage 0x00010001 and parent 7, does
    // not.
    EXPECT_EQ(*full, (NikonObjectInfo{0, 0x3801, 1'500'000, 0, QStringLiteral("DSC_0001.JPG")}));
    EXPECT_TRUE(full->isInSDRAM());
    EXPECT_TRUE(full->isJPEG());
    EXPECT_FALSE(full->isFolder());
    EXPECT_TRUE((NikonObjectInfo{0x00010001, 0x3001, 0, 7, {}}.isFolder()));
    EXPECT_FALSE((NikonObjectInfo{0x00010001, 0x3001, 0, 7, {}}.isInSDRAM()));
}

TEST_F(NikonController, CardSlotsAndImageCounts)
{
    setUpBody({inMedia});
    PTPEncoder ids;
    ids.writeUInt32(2);
    // The upper half of a storage ID gives the slot and a lower half of zero means no card:
    // 0x00010001 is slot 1 with media, 0x00020000 is slot 2 without.
    ids.writeUInt32(0x00010001);
    ids.writeUInt32(0x00020000);
    PTPEncoder info;
    for (quint16 v : {4, 2, 0}) info.writeUInt16(v);
    info.writeUInt64(31'914'983'424ull);
    info.writeUInt64(20'000'000'000ull);
    info.writeUInt32(999);
    info.writeString(QStringLiteral("NIKON D3X"));
    transport->push(withData(ids.data()));
    transport->push(withData(info.data()));
    // The trailing underscore is needed because Qt defines slots as a macro.
    const auto slots_ = KivoTest::runTask(controller.cardSlots());
    ASSERT_TRUE(slots_);
    EXPECT_EQ(*slots_, (QList<CardSlot>{{1, true, 31'914'983'424ull, 20'000'000'000ull, QStringLiteral("NIKON D3X")},
                                        {2, false, std::nullopt, std::nullopt, std::nullopt}}));
    // StorageInfo is asked for slot 1 alone; the empty slot is reported from its ID, with its
    // figures unknown.
    EXPECT_EQ(sent(), (QList<Sent>{{0x1004, {}}, {0x1005, {0x00010001}}}));
    EXPECT_EQ(log.messages(QStringLiteral("nikon.session")),
              (QStringList{QStringLiteral("cardSlots: slot 1 media=true id=0x00010001 capacity=31GB label=NIKON D3X"),
                           QStringLiteral("cardSlots: slot 2 media=false id=0x00020000")}));

    // A short ID list keeps what is there; a refused StorageInfo leaves the figures unknown.
    transport->push(withData(ids.data().left(8)));
    // Eight bytes hold the count and the first ID, although the count still says two. This refusal
    // answers the StorageInfo request for that one slot.
    transport->pushCode(0x2008);
    EXPECT_EQ(KivoTest::runTask(controller.cardSlots()), (QList<CardSlot>{{1, true, std::nullopt, std::nullopt, std::nullopt}}));
    transport->pushCode(0x2002);
    log.clear();
    // A refused ID list gives an empty list and a log line, not an exception.
    EXPECT_EQ(KivoTest::runTask(controller.cardSlots()), QList<CardSlot>{});
    EXPECT_EQ(log.messages(QStringLiteral("nikon.session")), QStringList{QStringLiteral("cardSlots: GetStorageIDs failed")});

    // Image counts: the first storage refuses, the second holds 12 objects of which 2 are folders.
    EXPECT_EQ(done(KivoTest::runTask(controller.countCardImages({}))), std::nullopt);
    transport->sent.clear();
    transport->pushCode(0x2008);
    transport->push({0x2001, {12}, {}});
    transport->push({0x2001, {2}, {}});
    // The first storage refuses, so it is skipped and its folders are not asked for. The second
    // gives 12 objects less 2 folders, 10 images.
    EXPECT_EQ(done(KivoTest::runTask(controller.countCardImages({0x00010001, 0x00020001}))), 10);
    EXPECT_EQ(sent(), (QList<Sent>{{0x1006, {0x00010001, 0, 0}}, {0x1006, {0x00020001, 0, 0}}, {0x1006, {0x00020001, 0x3001, 0}}}));
    transport->push({0x2001, {1}, {}});
    transport->push({0x2001, {3}, {}});
    // More folders than objects would give 1 - 3 = -2; the count stops at 0.
    EXPECT_EQ(done(KivoTest::runTask(controller.countCardImages({0x00010001}))), 0);
    transport->push({0x2001, {}, {}}); // OK without a count
    EXPECT_EQ(done(KivoTest::runTask(controller.numObjects(0x00010001, 0))), std::nullopt);
}
