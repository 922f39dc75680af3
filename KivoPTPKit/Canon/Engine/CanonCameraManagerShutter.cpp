// Shutter release from the application, the wait for the new object's handle, and exposure
// tracking from the camera's release-state property.

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"

#include "KivoPTPKit/Canon/Engine/CanonEngineInternal.h"
#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"

#include "Platform/Clock.h"

#include <QPointer>

namespace KivoPTPKit {

using namespace CanonEngine;

namespace {
const QString kPtp = QStringLiteral("ptp");
const QString kPoll = QStringLiteral("ptp.poll");
const QString kShutter = QStringLiteral("ptp.shutter");
const QString kSession = QStringLiteral("ptp.session");

QString ms0(double ms) { return QString::number(ms, 'f', 0); }

// Shortest decimal form that keeps one digit after the point: 3.0, 2.5, 0.125.
QString secondsText(double seconds)
{
    QString text = QString::number(seconds, 'g', 17);
    // 3.0 is first written as "3" and then gets ".0", while 2.5 already has its point. A number in
    // exponent form, such as 1e+20, is left as it is.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
    return text;
}
} // namespace

// Fires the shutter and then waits up to three seconds for the photo's handle; the download is not
// part of it. m_isCapturing is held for the whole time, so a second call in between is ignored.
QCoro::Task<> CanonCameraManager::takePicture()
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    auto controller = m_controller;
    if (!controller) {
        setLastErrorMessage(QStringLiteral("No camera connected"));
        logError(kPtp, QStringLiteral("takePicture — no camera connected"));
        co_return;
    }
    if (m_isCapturing) {
        logInfo(kPtp, QStringLiteral("takePicture IGNORED — a capture is already in progress (double-tap?)"));
        co_return;
    }
    // Set before the first await, so a second call made while this one is suspended sees it. The
    // exits below clear it again as long as the manager exists.
    m_isCapturing = true;
    Platform::Clock* clock = m_env.clock;
    const qint64 start = clock->monotonicMs();
    logInfo(kPtp, QStringLiteral("takePicture — firing shutter…"));
    try {
        co_await controller->takePicture();
    } catch (const std::exception& e) {
        // Only self is tested here, not live(): the flag has to be cleared even when the
        // connection has ended, or later captures would be ignored.
        if (!self) co_return;
        m_isCapturing = false;
        // Logged also when the body went away meanwhile: that is often why it failed.
        const QString text = describeError(e);
        logError(kPtp, QStringLiteral("takePicture FAILED after %1ms: %2").arg(ms0(double(clock->monotonicMs() - start)), text));
        // The message is shown only if the failed body is still the current one.
        if (m_connection.isCurrent(connection)) setLastErrorMessage(QStringLiteral("Capture failed: ") + text);
        co_return;
    }
    // The two halves of the check are kept apart for the same reason: a deleted manager allows no
    // access, a lost connection still needs the flag cleared.
    if (!self) co_return;
    if (!m_connection.isCurrent(connection)) { // the body went away during the release
        m_isCapturing = false;
        co_return;
    }
    const double shutterMs = double(clock->monotonicMs() - start);
    logInfo(kPtp, QStringLiteral("shutter command completed in %1ms (includes AF hunt) — polling until handle appears…").arg(ms0(shutterMs)));
    co_await waitForNewHandle(3.0);
    // waitForNewHandle also returns early when the connection ends, so again only the manager's
    // existence is tested before the flag is cleared.
    if (!self) co_return;
    const double totalMs = double(clock->monotonicMs() - start);
    // The handle wait is the difference of the two times: 1300 ms in total with 850 ms for the
    // shutter gives 450 ms.
    logInfo(kPtp, QStringLiteral("takePicture done in %1ms (shutter %2ms + handle wait %3ms) — download happens next in background")
                      .arg(ms0(totalMs), ms0(shutterMs), ms0(totalMs - shutterMs)));
    m_isCapturing = false;
}

// Polls until a new photo shows up or the time is over. The outcome is only logged; the caller
// gets no result and cannot tell the cases apart.
QCoro::Task<> CanonCameraManager::waitForNewHandle(double timeoutSeconds)
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    Platform::Clock* clock = m_env.clock;
    // Counts from before the first poll. Success is judged by growth against them, because older
    // photos may still be listed, in transfer or saved.
    const auto queueBaseline = lastPollHandles().size();
    const auto downloadedBaseline = connection->state.transfers.inFlightCount();
    const int savedBaseline = savedPhotoCount();
    // 3.0 s becomes a deadline 3000 ms from now on the monotonic clock, which changes of the wall
    // clock do not affect.
    const qint64 deadline = clock->monotonicMs() + qint64(timeoutSeconds * 1000.0);
    if (clock->monotonicMs() < deadline) {
        for (int counter = 1;; ++counter) {
            co_await debugPollEvents();
            if (!live(self, connection)) co_return;
            if (lastPollHandles().size() > queueBaseline) {
                // The time in the log is an estimate from the pauses alone: 4 polls give 0.60 s,
                // without the duration of the polls themselves.
                logInfo(kPoll, QStringLiteral("handle appeared after %1 poll(s) (~%2s)").arg(counter).arg(QString::number(counter * 0.15, 'f', 2)));
                co_return;
            }
            // The background poller may have taken the handle first, so it never shows in the list
            // checked above. A growing number of transfers or saved photos then proves that the
            // shot arrived.
            if (connection->state.transfers.inFlightCount() > downloadedBaseline || savedPhotoCount() > savedBaseline) {
                logInfo(kPoll, QStringLiteral("shot landed via the background poller after %1 poll(s) — ending the wait").arg(counter));
                co_return;
            }
            // This pause has no cancel token, so an ended connection is noticed only after the
            // full 150 ms.
            co_await sleep(clock, 150, Platform::CancelToken::none());
            if (!live(self, connection)) co_return;
            // Tested after the pause and not during a poll, so the wait can run somewhat past the
            // timeout.
            if (clock->monotonicMs() >= deadline) break;
        }
    }
    // Reached when the time is over, and at once without a poll if the timeout is zero or
    // negative.
    logError(kPoll, QStringLiteral("no new handle within %1s of shutter").arg(secondsText(timeoutSeconds)));
}

QCoro::Task<> CanonCameraManager::debugShootOnly()
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(QStringLiteral("Shoot: no camera"));
        co_return;
    }
    logInfo(kSession, QStringLiteral("=== Shoot Only button pressed (RemoteReleaseOn/Off only) ==="));
    try {
        co_await controller->takeShotOnly();
    } catch (const std::exception& e) {
        if (!self) co_return;
        // The bench line is written only while the connection is live, but the log entry below
        // also when it has ended, as that may explain the failure.
        if (live(self, connection)) setDebugLog(QStringLiteral("Shoot failed: ") + debugDescription(e));
        logError(kSession, QStringLiteral("Shoot failed: ") + describeError(e));
        co_return;
    }
    if (!live(self, connection)) co_return;
    logInfo(kSession, QStringLiteral("Shoot OK — polling until handle appears…"));
    co_await waitForNewHandle(3.0);
    if (!live(self, connection)) co_return;
    setDebugLog(QStringLiteral("Shoot OK — handle added to lists"));
}

void CanonCameraManager::setTracksShutterRelease(bool on)
{
    if (on == m_tracksShutterRelease) return;
    m_tracksShutterRelease = on;
    logInfo(kShutter, QStringLiteral("shutter tracking ") + (on ? QStringLiteral("ON") : QStringLiteral("OFF")));
    // An exposure in progress is closed along with the tracking, because later state changes are
    // ignored and could not end it. Without a reason no duration is logged.
    if (!on) endExposure(std::nullopt);
}

// Zero starts an exposure and a non-zero value ends it. Repeats are harmless: a second zero
// neither restarts the clock nor the timeout, and a non-zero value without an exposure does
// nothing.
void CanonCameraManager::shutterStateChanged(quint32 value)
{
    if (!m_tracksShutterRelease) return;
    if (value != 0) {
        if (m_isExposing) endExposure(QStringLiteral("photo ready"));
        return;
    }
    if (m_isExposing) return;
    assign(m_isExposing, true, &CanonCameraManager::isExposingChanged);
    m_exposingSince = m_env.clock->monotonicMs();
    logInfo(kShutter, QStringLiteral("shutter fired"));
    // The former timeout is cancelled before a new token is stored, so it cannot end the exposure
    // that begins here.
    if (m_exposingTimeout) m_exposingTimeout->cancel();
    Platform::CancelToken token;
    m_exposingTimeout = token;
    launch(exposureTimeout(token));
}

// Ends an exposure for which no non-zero state arrives within 5 seconds, so that isExposing does
// not stay set.
QCoro::Task<> CanonCameraManager::exposureTimeout(Platform::CancelToken token)
{
    QPointer<CanonCameraManager> self(this);
    co_await sleep(m_env.clock, 5000, token);
    // endExposure cancels the token, so a timer whose exposure has already ended stops here.
    if (token.isCancelled() || !self) co_return;
    endExposure(QStringLiteral("no photo-ready within 5 s"));
}

void CanonCameraManager::endExposure(std::optional<QString> reason)
{
    // Done before the check below, so the timer is dropped even when no exposure is in progress.
    // Called from exposureTimeout, it cancels a timer that has already run out.
    if (m_exposingTimeout) m_exposingTimeout->cancel();
    m_exposingTimeout.reset();
    if (!m_isExposing) return;
    assign(m_isExposing, false, &CanonCameraManager::isExposingChanged);
    // Reads the start time before it is reset below.
    if (reason && m_exposingSince) {
        const qint64 ms = m_env.clock->monotonicMs() - *m_exposingSince;
        logInfo(kShutter, QStringLiteral("exposure ended after %1 ms — %2").arg(ms).arg(*reason));
    }
    m_exposingSince.reset();
}

} // namespace KivoPTPKit
