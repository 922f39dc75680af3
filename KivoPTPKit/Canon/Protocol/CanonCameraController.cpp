/*
 * Drives a Canon body's modes, host capacity report, shutter, autofocus and UI lock by sending PTP
 * requests through one shared PTPSession. Requests go out through send, once, or through
 * sendBusyRetried, which repeats them while the body is busy. A step the caller depends on throws
 * when the body refuses it, while best-effort steps swallow or log the failure. The shared state
 * is m_hasEnteredRemoteMode: enterRemoteMode sets it, leaveRemoteMode clears it, and autoFocus
 * passes through enterRemoteMode first. The shutter methods neither check nor set it, so entering
 * remote mode beforehand is up to their caller.
 */
#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Canon/Protocol/CanonProperty.h"
#include "KivoPTPKit/Canon/Protocol/CanonCodes.h"
#include "PTPWire/PTPCodes.h"
#include "PTPWire/PTPDecoder.h"
#include "PTPWire/PTPEncoder.h"
#include "Platform/Clock.h"

#include <sys/statvfs.h>

#include <cstdio>

using namespace std::chrono_literals;

namespace KivoPTPKit {

namespace {

const QString kPtp = QStringLiteral("ptp");

constexpr quint16 kAppHello = 0x902F;
constexpr quint16 kSetUILock = 0x911B;
constexpr quint16 kResetUILock = 0x911C;

// The same value goes into remoteReleaseOn and the matching remoteReleaseOff, so a release names
// the press it ends.
constexpr quint32 kFullPress = 3;
constexpr quint32 kHalfPress = 1;

// Pads to four digits, so 0x1F gives "001F"; callers add the "0x" themselves.
QString hex4(quint16 code) { return QString::asprintf("%04X", unsigned(code)); }

// Writes to stdout rather than the log. The flush makes the line appear at once even when stdout
// is a pipe, which is otherwise buffered in blocks.
void printLine(const QString& line)
{
    const QByteArray utf8 = line.toUtf8() + '\n';
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fflush(stdout);
}

} // namespace

// --- errors ------------------------------------------------------------------------------

CanonCameraController::ControllerError::ControllerError(Kind kind, QString label)
    : m_kind(kind), m_label(std::move(label)), m_what(errorDescription().toUtf8())
{
}

CanonCameraController::ControllerError CanonCameraController::ControllerError::unknownOptionLabel(QString label)
{
    return ControllerError(Kind::unknownOptionLabel, std::move(label));
}

// Also runs inside the constructor's initializer list to fill m_what, so it may read only members
// declared before m_what, as m_label is.
QString CanonCameraController::ControllerError::errorDescription() const
{
    return QStringLiteral("Unknown option label: ") + m_label;
}

// m_what is built from the member, not the parameter, which has already been moved from. This
// relies on m_reason being declared first.
CanonCameraController::SinkWriteError::SinkWriteError(QString reason)
    : m_reason(std::move(reason)), m_what(m_reason.toUtf8())
{
}

// --- the controller ----------------------------------------------------------------------

CanonCameraController::CanonCameraController(std::shared_ptr<PTPSession> session, Platform::Clock& clock)
    : m_session(std::move(session)), m_clock(clock)
{
}

CanonCameraController::~CanonCameraController() = default;

QCoro::Task<PTPSession::Response> CanonCameraController::send(quint16 opcode, QList<quint32> parameters,
                                                              std::optional<QByteArray> payload, bool quiet)
{
    // The local copy keeps the session alive in this coroutine's frame until the reply arrives,
    // even if the controller lets go of it meanwhile.
    auto session = m_session;
    co_return co_await session->send(opcode, std::move(parameters), std::move(payload), quiet);
}

QCoro::Task<PTPSession::Response> CanonCameraController::sendBusyRetried(quint16 opcode, QList<quint32> parameters,
                                                                         std::optional<QByteArray> payload, bool quiet)
{
    auto session = m_session;
    // 50 resends at 0.1 s apart add up to about 5 s of pauses, on top of the exchanges themselves.
    co_return co_await session->sendWithBusyRetry(opcode, std::move(parameters), std::move(payload), quiet, 0.1, 50);
}

// --- remote and event mode ---------------------------------------------------------------

QCoro::Task<> CanonCameraController::setRemoteModeOnly()
{
    (co_await send(CanonEOSOpcode::setRemoteMode, params(1))).throwIfError();
}

// Like setRemoteModeOnly, sends a fixed 1 instead of the configured mode value and leaves
// m_hasEnteredRemoteMode alone, so a later enterRemoteMode still sends both requests.
QCoro::Task<> CanonCameraController::setEventModeOnly()
{
    (co_await send(CanonEOSOpcode::setEventMode, params(1))).throwIfError();
}

QCoro::Task<> CanonCameraController::setEventModeInterrupt()
{
    (co_await send(CanonEOSOpcode::setEventMode, params(2))).throwIfError();
}

QCoro::Task<bool> CanonCameraController::sendAppHello(bool quiet)
{
    try {
        const auto response = co_await send(kAppHello, {}, std::nullopt, quiet);
        co_return response.isOK();
    } catch (const std::exception&) {
        // The caller cannot tell a failed exchange from a refusal: both come back as false.
        co_return false;
    }
}

QCoro::Task<> CanonCameraController::enterRemoteMode()
{
    if (m_hasEnteredRemoteMode) co_return;
    (co_await send(CanonEOSOpcode::setRemoteMode, params(m_remoteModeValue))).throwIfError();
    (co_await send(CanonEOSOpcode::setEventMode, params(m_eventModeValue))).throwIfError();
    // Set only after both requests were accepted. If SetEventMode throws, the flag stays false and
    // the next call starts again from SetRemoteMode.
    m_hasEnteredRemoteMode = true;
}

QCoro::Task<> CanonCameraController::leaveRemoteMode()
{
    if (!m_hasEnteredRemoteMode) co_return;
    try {
        // The response is not examined, so a refusal code is ignored just as an exception is.
        co_await sendBusyRetried(CanonEOSOpcode::setRemoteMode, params(0));
    } catch (const std::exception&) {
        // Leaving is best effort: the body may already be gone.
    }
    // Cleared whatever the outcome, so that the next enterRemoteMode really sends its requests
    // again.
    m_hasEnteredRemoteMode = false;
}

// --- capture destination and host capacity -----------------------------------------------

QString CanonCameraController::captureDestinationLabel(quint32 value)
{
    switch (value) {
    case 4: return QStringLiteral("SDRAM/Host (PTP value)");
    case 5: return QStringLiteral("Card1 + Host");
    case 6: return QStringLiteral("Card2 + Host");
    default: return QStringLiteral("value %1").arg(value);
    }
}

QCoro::Task<> CanonCameraController::setCaptureDestination(quint32 value)
{
    const QString label = captureDestinationLabel(value);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // The text is carried out of the handler because co_await is not allowed inside a catch
        // block, and the pause below needs one.
        QString failure;
        try {
            co_await setPropertyEOS(CanonProperty::captureDestination, value, true);
            KivoLog::Log::shared().debug(kPtp, QStringLiteral("capture destination set to %1 (%2)").arg(value).arg(label));
            co_return;
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        KivoLog::Log::shared().error(
            kPtp, QStringLiteral("capture destination=%1 (%2) attempt %3 failed: %4").arg(value).arg(label).arg(attempt).arg(failure));
        // Also runs after the second failure, so a call that fails twice spends 400 ms in pauses
        // before the final error line.
        co_await Platform::sleepFor(m_clock, 200ms);
    }
    KivoLog::Log::shared().error(
        kPtp, QStringLiteral("capture destination could NOT be set to %1 — camera keeps its current value; captures may go to SD card")
                  .arg(value));
}

QCoro::Task<> CanonCameraController::setHostCapacity()
{
    // A fixed figure, not a measured one: 0x0FFFFFFF clusters of 0x1000 bytes claim just under 1
    // TiB free.
    constexpr quint32 freeClusters = 0x0FFFFFFF;
    KivoLog::Log::shared().debug(kPtp, QString::asprintf("setHostCapacity — freeClusters=0x%08X", freeClusters));
    (co_await sendBusyRetried(CanonEOSOpcode::pcHDDCapacity, params(freeClusters, 0x1000, 1))).throwIfError();
}

QByteArray CanonCameraController::hostCapacityPayload(std::optional<HostDisk> disk)
{
    // Capped before narrowing: 0x100000000 blocks would otherwise wrap to 0 and report a full
    // disk. Without disk figures, 87,000,000 clusters of 4,096 bytes claim about 356 GB.
    const quint32 freeClusters = disk ? quint32(std::min<quint64>(disk->availableBlocks, 0xFFFFFFFFu)) : 87'000'000u;
    const quint32 clusterSize = disk ? quint32(std::min<quint64>(disk->blockSize, 0xFFFFFFFFu)) : 4096u;
    // Three 32-bit values, 12 bytes in all. setHostCapacityViaPayload reads the first two back in
    // this order.
    PTPEncoder encoder;
    encoder.writeUInt32(freeClusters);
    encoder.writeUInt32(clusterSize);
    encoder.writeUInt32(1);
    return encoder.data();
}

QCoro::Task<> CanonCameraController::setHostCapacityViaPayload()
{
    // Stays empty when statvfs fails, which selects the fallback figures in hostCapacityPayload.
    // The figures are those of the root file system.
    std::optional<HostDisk> disk;
    struct statvfs fs {};
    // Available blocks are counted in fragment-size units.
    if (::statvfs("/", &fs) == 0) disk = HostDisk{quint64(fs.f_bavail), quint64(fs.f_frsize ? fs.f_frsize : fs.f_bsize)};
    const QByteArray payload = hostCapacityPayload(disk);
    // Decoding the finished payload makes the log show the numbers actually sent, after capping or
    // fallback.
    PTPDecoder decoder(payload);
    const quint32 freeClusters = decoder.readUInt32().value_or(0);
    const quint32 clusterSize = decoder.readUInt32().value_or(0);
    KivoLog::Log::shared().debug(
        kPtp, QStringLiteral("setHostCapacity via DATA PAYLOAD (freeClusters=%1 sectorSize=%2)").arg(freeClusters).arg(clusterSize));
    (co_await send(CanonEOSOpcode::pcHDDCapacity, {}, payload)).throwIfError();
    KivoLog::Log::shared().debug(kPtp, QStringLiteral("setHostCapacity via payload OK"));
}

// --- release, autofocus, UI lock ---------------------------------------------------------

QCoro::Task<> CanonCameraController::pressShutter(QString startLine, QString failurePrefix)
{
    KivoLog::Log::shared().debug(kPtp, startLine);
    // Sent once, without busy retry: a busy answer is thrown to the caller like any other refusal,
    // and no release follows.
    const auto press = co_await send(CanonEOSOpcode::remoteReleaseOn, params(kFullPress, 0));
    if (!press.isOK()) {
        KivoLog::Log::shared().error(kPtp, failurePrefix + QStringLiteral(" failed: 0x") + hex4(press.code));
        throw PTPSession::PTPError::cameraError(press.code);
    }
    KivoLog::Log::shared().debug(kPtp, QStringLiteral("shutter fired — releasing immediately"));
    try {
        co_await send(CanonEOSOpcode::remoteReleaseOff, params(kFullPress));
    } catch (const std::exception&) {
        // The shot is taken; a refused release changes nothing for the caller.
    }
}

QCoro::Task<> CanonCameraController::takePicture()
{
    co_await pressShutter(QStringLiteral("PressShutterButton(3) — AF+shutter combined…"),
                          QStringLiteral("PressShutterButton(3)"));
}

// Sends the same full press and release as takePicture; only the log texts differ.
QCoro::Task<> CanonCameraController::takeShotOnly()
{
    co_await pressShutter(QStringLiteral("takeShotOnly — RemoteReleaseOn(3)…"), QStringLiteral("takeShotOnly"));
}

QCoro::Task<> CanonCameraController::releaseAllShutterModes()
{
    // Goes from the full press down to the half press. Each mode has its own try block, so one
    // failed release does not keep the others from being sent.
    for (quint32 mode : {3u, 2u, 1u}) {
        try {
            co_await send(CanonEOSOpcode::remoteReleaseOff, params(mode), std::nullopt, true);
        } catch (const std::exception&) {
        }
    }
}

QCoro::Task<> CanonCameraController::takePictureStandardPTP()
{
    KivoLog::Log::shared().debug(kPtp, QStringLiteral("trying standard PTP InitiateCapture (0x100E) — no vendor commands"));
    // In standard PTP, zero for storage and format leaves both choices to the camera.
    const auto response = co_await send(PTPOpcode::initiateCapture, params(0, 0));
    if (response.isOK()) {
        KivoLog::Log::shared().debug(kPtp, QStringLiteral("standard InitiateCapture OK"));
        co_return;
    }
    KivoLog::Log::shared().error(kPtp, QStringLiteral("standard InitiateCapture failed: 0x") + hex4(response.code));
    throw PTPSession::PTPError::cameraError(response.code);
}

QCoro::Task<> CanonCameraController::autoFocus()
{
    co_await enterRemoteMode();
    const auto af = co_await send(CanonEOSOpcode::doAf);
    // Any code other than OK, busy included, falls through to the half press; a transport
    // exception leaves the method instead.
    if (af.isOK()) co_return;
    // Bodies without DoAf focus on a half press.
    (co_await send(CanonEOSOpcode::remoteReleaseOn, params(kHalfPress, 0))).throwIfError();
    // Holds the half press for half a second so the lens has time to focus before the button is
    // let go.
    co_await Platform::sleepFor(m_clock, 500ms);
    try {
        co_await send(CanonEOSOpcode::remoteReleaseOff, params(kHalfPress));
    } catch (const std::exception&) {
    }
}

QCoro::Task<bool> CanonCameraController::sendUILock(quint16 opcode, QString name)
{
    try {
        // A successful lock prints, for example, "[UILOCK] SetUILock (0x911B) → 0x2001 ✅".
        const auto response = co_await sendBusyRetried(opcode);
        printLine(QStringLiteral("[UILOCK] %1 (0x%2) → 0x%3").arg(name, hex4(opcode), hex4(response.code))
                  + (response.isOK() ? QStringLiteral(" ✅") : QStringLiteral(" ⚠️")));
        co_return response.isOK();
    } catch (const std::exception& e) {
        printLine(QStringLiteral("[UILOCK] %1 threw: %2").arg(name, QString::fromUtf8(e.what())));
        co_return false;
    }
}

QCoro::Task<bool> CanonCameraController::setUILock()
{
    co_return co_await sendUILock(kSetUILock, QStringLiteral("SetUILock"));
}

// No lock state is kept here, so this sends its request whether or not setUILock ran or succeeded.
QCoro::Task<bool> CanonCameraController::resetUILock()
{
    co_return co_await sendUILock(kResetUILock, QStringLiteral("ResetUILock"));
}

} // namespace KivoPTPKit
