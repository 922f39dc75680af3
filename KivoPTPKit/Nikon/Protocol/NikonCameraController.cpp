// Session set-up, releases, the DeviceReady wait, autofocus and event polls.

#include "KivoPTPKit/Nikon/Protocol/NikonCameraController.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Nikon/Protocol/NikonControllerSupport.h"
#include "PTPWire/PTPCodes.h"
#include "PTPWire/PTPDecoder.h"
#include "Platform/Clock.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace KivoPTPKit {

using namespace NikonControllerSupport;

namespace {

// Counts sends, not retries: 100 sends have 99 pauses of 20 ms between them, so a busy body is
// given about two seconds plus the time of the sends.
constexpr int maxReleaseSends = 100;
constexpr std::chrono::milliseconds releaseRetryPause{20};
constexpr double releaseReadySeconds = 120.0;
constexpr double autofocusReadySeconds = 5.0;
constexpr quint64 readyPollMs = 50;
// The longest pause whose length in nanoseconds still fits 64 bits.
constexpr quint64 longestPauseMs = quint64(std::numeric_limits<qint64>::max() / 1'000'000);

// False as long as no DeviceInfo is stored, so before set-up no opcode counts as listed.
bool lists(const StatePtr& state, NikonOpCode opcode) { return state->deviceInfo && state->deviceInfo->supports(opcode); }

// The answers that captureOn meets with another send. Any other code except OK ends the capture at
// once.
bool isReleaseBusy(quint16 code)
{
    return code == PTPResponse::deviceBusy || code == NikonResponseCode::invalidStatus
        || code == NikonResponseCode::waiting2ndRelease;
}

// "120.0", "0.25": at least one fractional digit.
QString secondsText(double seconds)
{
    QString text = QString::number(seconds);
    // 120 prints as "120" and becomes "120.0". Exponent forms, infinity and NaN are left alone, as
    // the suffix would garble them.
    if (!text.contains(u'.') && !text.contains(u'e') && std::isfinite(seconds)) text += QStringLiteral(".0");
    return text;
}

// Sleeps until `durationMs` have passed on the clock. A wait that the clock ends early
// (a cancelled caller) is slept again: a cancelled capture must not turn its retries or
// its DeviceReady polls into back-to-back sends.
QCoro::Task<> pause(StatePtr state, qint64 durationMs)
{
    Platform::Clock& clock = *state->clock;
    // The end is fixed once and the rest is worked out anew each round: a 20 ms pause woken after
    // 5 ms sleeps another 15. A duration of zero or less returns without sleeping.
    const qint64 until = clock.monotonicMs() + durationMs;
    for (qint64 left = durationMs; left > 0; left = until - clock.monotonicMs())
        co_await Platform::sleepFor(clock, std::chrono::milliseconds(left));
}

// Polls DeviceReady until the body is ready, gives another answer, a send throws or time runs out.
// Only the first gives true. Send errors are logged and turned into false, so callers need no
// handler for them.
QCoro::Task<bool> waitForDeviceReadyOn(StatePtr state, double timeoutSeconds, quint64 pollIntervalMs)
{
    auto& log = KivoLog::Log::shared();
    Platform::Clock& clock = *state->clock;
    // A time-out that is not a positive number sends nothing; an absurdly long one is capped
    // where the arithmetic stays exact.
    const double spanMs = timeoutSeconds > 0 ? std::min(timeoutSeconds * 1000.0, 1e15) : 0.0;
    // Rounded up, so a positive time-out below one millisecond still leaves time for a poll:
    // 0.0005 s becomes 1 ms. NaN, zero and negatives give a deadline of now, and the loop is not
    // entered.
    const qint64 deadline = clock.monotonicMs() + qint64(std::ceil(spanMs));
    // Capped while still unsigned, so that a huge interval cannot turn negative in the cast.
    const qint64 interval = qint64(std::min(pollIntervalMs, longestPauseMs));
    while (clock.monotonicMs() < deadline) {
        quint16 code = 0;
        try {
            const auto response = co_await state->session->send(rawValue(NikonOpCode::deviceReady), {}, std::nullopt, true);
            code = response.code;
        } catch (const std::exception& e) {
            log.error(readyCategory, QStringLiteral("DeviceReady error: ") + errorText(e));
            co_return false;
        }
        // A body busy with a silent release counts as ready here, while deviceBusy and
        // bulbReleaseBusy below keep the polling going.
        if (code == PTPResponse::ok || code == NikonResponseCode::silentReleaseBusy) co_return true;
        if (code != PTPResponse::deviceBusy && code != NikonResponseCode::bulbReleaseBusy) {
            log.info(readyCategory, QStringLiteral("DeviceReady → %1 (0x%2)").arg(NikonResponseCode::description(code), codeHex(code)));
            co_return false;
        }
        // The last pause ends at the deadline: the loop would send nothing after it anyway.
        co_await pause(state, std::min(interval, deadline - clock.monotonicMs()));
    }
    log.error(readyCategory, QStringLiteral("DeviceReady still busy after %1s").arg(secondsText(timeoutSeconds)));
    co_return false;
}

// One run of the InitiateCaptureRecInMedia (0x9207) release: at most one fallback send when
// the body answers Parameter not supported. Returns the answer to hand to the retry loop.
QCoro::Task<quint16> releaseInMedia(StatePtr state, quint32 afParameter, quint32 destination, bool wantsCardAndSDRAM)
{
    auto& log = KivoLog::Log::shared();
    const quint16 opcode = rawValue(NikonOpCode::initiateCaptureRecInMedia);
    // Once a body is known to take one parameter, the destination is left out from the first send
    // on.
    const QList<quint32> first = state->captureTakesOneParam ? params(afParameter) : params(afParameter, destination);
    const auto answer = co_await state->session->send(opcode, first);
    // Busy answers leave here too: repeating them is the work of the loop in captureOn, not of
    // this function.
    if (answer.code != PTPResponse::parameterNotSupported) co_return answer.code;
    // The flags as they stand now: another operation may have learned one meanwhile.
    if (state->captureTakesOneParam) co_return answer.code;
    // First fallback: keep two parameters but name SDRAM alone. If that is refused as well, the
    // answer is returned, and the next capture starts with SDRAM and can go on to the
    // one-parameter form below.
    if (wantsCardAndSDRAM && !state->cardAndSDRAMParamRefused) {
        // Set before the await, so a release running alongside already sees it. captureOn reads it
        // to choose the destination of later captures.
        state->cardAndSDRAMParamRefused = true;
        log.info(captureCategory, QStringLiteral("0x9207 rejected destination 2 (card + SDRAM) — BENCH ANSWER: this body "
                                                 "wants the SDRAM parameter with RecordingMedia = 2; retrying with 1 and "
                                                 "remembering"));
        const QList<quint32> sdram = params(afParameter, NikonCapture::toSDRAM);
        co_return (co_await state->session->send(opcode, sdram)).code;
    }
    // Last fallback, for a body that refuses any destination. The flag lives in the shared state,
    // so later releases begin with the single parameter.
    state->captureTakesOneParam = true;
    log.info(captureCategory, QStringLiteral("0x9207 rejected 2 params — retrying with 1 (body cannot pick SDRAM vs card)"));
    const QList<quint32> single = params(afParameter);
    co_return (co_await state->session->send(opcode, single)).code;
}

// The three release commands. captureOn picks one per call and keeps it through all retries.
enum class Release { inMedia, afCaptureSDRAM, inSDRAM };

QCoro::Task<quint16> releaseOnce(StatePtr state, Release release, quint32 afParameter, quint32 destination,
                                 bool wantsCardAndSDRAM)
{
    // Only the inMedia command uses afParameter and destination. afCaptureSDRAM is sent without
    // parameters, and inSDRAM sends noAutofocus whatever was asked for.
    switch (release) {
    case Release::inMedia: co_return co_await releaseInMedia(state, afParameter, destination, wantsCardAndSDRAM);
    case Release::afCaptureSDRAM:
        co_return (co_await state->session->send(rawValue(NikonOpCode::afCaptureSDRAM))).code;
    case Release::inSDRAM: {
        const QList<quint32> noAutofocus = params(NikonCapture::noAutofocus);
        co_return (co_await state->session->send(rawValue(NikonOpCode::initiateCaptureRecInSdram), noAutofocus)).code;
    }
    }
    // Each enumerator returns above; this line gives the function a result for a value outside the
    // enum.
    co_return PTPResponse::operationNotSupported;
}

// Chooses a release command from the body's listed opcodes, repeats it while the body is busy,
// then waits for DeviceReady. Throws notConnected before set-up, and cameraError when no command
// fits or the release is refused.
QCoro::Task<> captureOn(StatePtr state, bool autofocus, NikonRecordingMedia media)
{
    auto& log = KivoLog::Log::shared();
    if (!state->deviceInfo) throw PTPSession::PTPError::notConnected();
    const quint32 afParameter = autofocus ? NikonCapture::autofocus : NikonCapture::noAutofocus;
    const bool wantsCardAndSDRAM = media == NikonRecordingMedia::cardAndSDRAM;
    // Fixed for the whole call, also when a flag is learned on the way.
    const quint32 destination =
        wantsCardAndSDRAM && state->cardAndSDRAMParamRefused ? NikonCapture::toSDRAM : rawValue(media);
    Release release;
    // The order is a preference: the first command is the only one that can name a destination. A
    // body that lists just the two SDRAM commands gets afCaptureSDRAM for an autofocus release and
    // initiateCaptureRecInSdram for one without.
    if (lists(state, NikonOpCode::initiateCaptureRecInMedia)) release = Release::inMedia;
    else if (autofocus && lists(state, NikonOpCode::afCaptureSDRAM)) release = Release::afCaptureSDRAM;
    else if (lists(state, NikonOpCode::initiateCaptureRecInSdram)) release = Release::inSDRAM;
    else throw PTPSession::PTPError::cameraError(PTPResponse::operationNotSupported);

    // `retries` is the number of sends already refused as busy, so it is 0 during the first send.
    for (int retries = 0;; ++retries) {
        const quint16 code = co_await releaseOnce(state, release, afParameter, destination, wantsCardAndSDRAM);
        if (code == PTPResponse::ok) {
            if (retries > 0)
                log.info(captureCategory, QStringLiteral("release accepted after %1 %2")
                                              .arg(retries)
                                              .arg(retries == 1 ? QStringLiteral("retry") : QStringLiteral("retries")));
            break;
        }
        if (!isReleaseBusy(code)) {
            log.error(captureCategory, QStringLiteral("release failed: %1 (0x%2)").arg(NikonResponseCode::description(code), codeHex(code)));
            throw PTPSession::PTPError::cameraError(code);
        }
        // At retries = 99 the 100th send has just been refused. The check stands before the pause,
        // so giving up costs no further wait.
        if (retries + 1 == maxReleaseSends) {
            log.error(captureCategory, QStringLiteral("release still refused after %1 tries: %2")
                                           .arg(maxReleaseSends)
                                           .arg(NikonResponseCode::description(code)));
            throw PTPSession::PTPError::cameraError(code);
        }
        co_await pause(state, releaseRetryPause.count());
    }
    // The result is dropped on purpose of the call's contract: the body has accepted the release,
    // so a time-out or error here is logged by the wait and the capture still returns normally.
    co_await waitForDeviceReadyOn(state, releaseReadySeconds, readyPollMs);
}

// Reads the DeviceInfo, adds the vendor property codes, stores the result and, if asked, requests
// host control. Only the DeviceInfo step can fail the set-up; the later requests are optional and
// their failures are swallowed.
QCoro::Task<> initializeSessionOn(StatePtr state, bool hostControl)
{
    auto& log = KivoLog::Log::shared();
    const auto reply = co_await state->session->send(PTPOpcode::getDeviceInfo);
    // A refusal or an unreadable reply throws before state->deviceInfo is written, so a failed
    // set-up leaves the previous value untouched.
    reply.throwIfError();
    auto info = PTPDeviceInfo::parse(reply.data);
    if (!info) throw PTPSession::PTPError::invalidResponse();
    // Joined piece by piece: the body's texts may hold "%" and must not be read as markers.
    log.info(sessionCategory, QStringLiteral("DeviceInfo: ") + info->manufacturer + QLatin1Char(' ') + info->model
                                  + QStringLiteral(" fw=") + info->deviceVersion + QStringLiteral(" serial=")
                                  + (info->serialNumber.isEmpty() ? QStringLiteral("—") : info->serialNumber)
                                  + QStringLiteral(" ops=") + QString::number(info->operationsSupported.size())
                                  + QStringLiteral(" props=") + QString::number(info->devicePropertiesSupported.size())
                                  + QStringLiteral(" vendorExt=0x") + QString::number(info->vendorExtensionID, 16).toUpper());

    if (info->supports(NikonOpCode::getVendorPropCodes)) {
        try {
            const auto vendor = co_await state->session->send(rawValue(NikonOpCode::getVendorPropCodes), {}, std::nullopt, true);
            PTPDecoder decoder(vendor.data);
            // A refusal or an unreadable list yields no codes, and the properties from DeviceInfo
            // stand alone.
            const auto codes = vendor.isOK() ? PTPDeviceInfo::readCodeSet(decoder) : std::nullopt;
            if (codes) {
                for (quint16 code : *codes) info->devicePropertiesSupported.insert(code);
                // The number is how many codes the body reported, including those DeviceInfo
                // already had.
                log.debug(sessionCategory, QStringLiteral("GetVendorPropCodes added %1 vendor properties").arg(codes->size()));
            }
        } catch (const std::exception&) {
            // Set-up goes on with the DeviceInfo as it was read.
        }
    }
    // Stored only after the vendor codes are merged in, so other operations never see the
    // half-filled property list.
    state->deviceInfo = *info;

    // Text for the log only; captureOn makes its own choice from the stored opcodes.
    QString path;
    if (info->supports(NikonOpCode::initiateCaptureRecInMedia)) path = QStringLiteral("0x9207 (SDRAM or card)");
    else if (info->supports(NikonOpCode::initiateCaptureRecInSdram) || info->supports(NikonOpCode::afCaptureSDRAM))
        path = QStringLiteral("0x90C0 (SDRAM only, older body)");
    else path = QStringLiteral("NONE — body advertises no Nikon capture opcode");
    log.info(sessionCategory, QStringLiteral("capture path: ") + path);

    // A body without this opcode has no mode to switch, so set-up is complete here, whatever
    // hostControl says.
    if (!info->supports(NikonOpCode::changeCameraMode)) co_return;
    if (!hostControl) {
        log.info(sessionCategory,
                 QStringLiteral("host control NOT requested — body stays operable (physical release + rear display)"));
        co_return;
    }
    try {
        const QList<quint32> hostMode = params(1);
        // A refusal is logged and otherwise ignored, as is a send that throws.
        const auto mode = co_await state->session->send(rawValue(NikonOpCode::changeCameraMode), hostMode);
        if (!mode.isOK())
            log.info(sessionCategory,
                     QStringLiteral("ChangeCameraMode(1) → %1 (ignored)").arg(NikonResponseCode::description(mode.code)));
    } catch (const std::exception&) {
        // The body stays in its own mode; set-up does not fail for it.
    }
}

QCoro::Task<> autofocusOn(StatePtr state)
{
    (co_await state->session->send(rawValue(NikonOpCode::afDrive))).throwIfError();
    // Waits at most five seconds and drops the result, so a normal return does not tell whether
    // focus was reached. A refused AfDrive has already thrown by then.
    co_await waitForDeviceReadyOn(state, autofocusReadySeconds, readyPollMs);
}

QCoro::Task<QList<NikonEvent>> getEventsOn(StatePtr state)
{
    const auto reply = co_await state->session->send(rawValue(NikonOpCode::getEvent), {}, std::nullopt, true);
    // A refusal throws rather than passing for an empty event list.
    reply.throwIfError();
    co_return NikonEvent::parseAll(reply.data);
}

} // namespace

// The operations are free coroutines that take the shared state by value, so the state and its
// session last until the last one ends. The clock is held by plain pointer and must outlive them
// all.
NikonCameraController::NikonCameraController(std::shared_ptr<PTPSession> session, Platform::Clock& clock)
    : m_state(std::make_shared<State>())
{
    m_state->session = std::move(session);
    m_state->clock = &clock;
}

// Destroying the controller stops no operation: those still running hold their own reference to
// the state.
NikonCameraController::~NikonCameraController() = default;

// Not a coroutine itself: it passes on the task, whose frame holds m_state and not `this`. The
// other public operations work the same way.
QCoro::Task<> NikonCameraController::initializeSession(bool hostControl)
{
    return initializeSessionOn(m_state, hostControl);
}

// False until initializeSession has stored the DeviceInfo. It asks for the same three opcodes that
// captureOn chooses from.
bool NikonCameraController::canCapture() const
{
    return lists(m_state, NikonOpCode::initiateCaptureRecInMedia) || lists(m_state, NikonOpCode::initiateCaptureRecInSdram)
        || lists(m_state, NikonOpCode::afCaptureSDRAM);
}

QCoro::Task<bool> NikonCameraController::waitForDeviceReady(double timeoutSeconds, quint64 pollIntervalMs)
{
    return waitForDeviceReadyOn(m_state, timeoutSeconds, pollIntervalMs);
}

// This form can name only SDRAM or card; saving to both needs the overload that takes a
// NikonRecordingMedia.
QCoro::Task<> NikonCameraController::capture(bool autofocus, bool toSDRAM)
{
    return captureOn(m_state, autofocus, toSDRAM ? NikonRecordingMedia::sdram : NikonRecordingMedia::card);
}

QCoro::Task<> NikonCameraController::capture(bool autofocus, NikonRecordingMedia media)
{
    return captureOn(m_state, autofocus, media);
}

QCoro::Task<> NikonCameraController::autofocus() { return autofocusOn(m_state); }

QCoro::Task<QList<NikonEvent>> NikonCameraController::getEvents() { return getEventsOn(m_state); }

} // namespace KivoPTPKit
