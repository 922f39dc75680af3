// The background session (handle collector and handle downloader) and the bench's manual
// download, session and UI-lock operations.

#include "KivoPTPKit/Canon/CanonCameraManager.h"

#include "KivoPTPKit/Canon/CanonEngineInternal.h"
#include "KivoPTPKit/PTP/CanonCameraController.h"

#include <QPointer>

namespace KivoPTPKit {

using namespace CanonEngine;

namespace {
const QString kPoll = QStringLiteral("ptp.poll");
const QString kDownload = QStringLiteral("ptp.download");
const QString kSession = QStringLiteral("ptp.session");

QString h8(quint32 handle) { return QStringLiteral("0x") + hex8(handle); }
} // namespace

// TransferComplete lets the camera free the object; a photo that could not be written to
// disk exists nowhere else, so it is left on the camera.
QCoro::Task<> CanonCameraManager::completeTransfer(std::shared_ptr<CanonCameraController> controller, quint32 handle)
{
    // m_unsavedHandles is read at the moment of the call, so this has to run after downloadAndSave
    // for the same handle. The manual download methods use this wrapper because they do not look
    // at the outcome of downloadAndSave themselves. The controller comes in by value, so the
    // coroutine frame holds its own reference while it is suspended.
    if (m_unsavedHandles.contains(handle)) {
        logError(kDownload, QStringLiteral("TransferComplete withheld for %1 — its file could not be saved").arg(h8(handle)));
        co_return;
    }
    co_await controller->notifyTransferComplete(handle);
}

// --- background tasks ------------------------------------------------------------------------

void CanonCameraManager::debugStartHandleCollector()
{
    // A second start replaces the first. The old token is cancelled before the new one overwrites
    // it, because afterwards nothing here could reach the old loop and two collectors would poll
    // side by side.
    if (m_handleCollectorTask) m_handleCollectorTask->cancel();
    logInfo(kPoll, QStringLiteral("startHandleCollector — launching background task"));
    Platform::CancelToken token;
    // The loop and the manager each hold a copy of this token, so a cancel through
    // m_handleCollectorTask has to be visible in the loop's copy. The member is set before launch,
    // since a set member is how an ending loop recognises that a collector is still wanted.
    m_handleCollectorTask = token;
    assign(m_isPollerRunning, true, &CanonCameraManager::isPollerRunningChanged);
    setDebugLog(QStringLiteral("Handle collector started"));
    launch(collectorLoop(token));
}

void CanonCameraManager::debugStartHandleDownloader()
{
    // Same replacement rule as for the collector. The old loop is not awaited: if it is in the
    // middle of a transfer, it finishes that handle before it notices the cancel.
    if (m_handleDownloaderTask) m_handleDownloaderTask->cancel();
    logInfo(kDownload, QStringLiteral("startHandleDownloader — launching consumer task"));
    Platform::CancelToken token;
    m_handleDownloaderTask = token;
    assign(m_isDownloaderRunning, true, &CanonCameraManager::isDownloaderRunningChanged);
    setDebugLog(QStringLiteral("Handle downloader started — never leaves remote mode"));
    launch(downloaderLoop(token));
}

void CanonCameraManager::debugStopHandleCollector()
{
    // Cancelling only marks the token, and the loop leaves at its next check. The member is
    // emptied as well, so that the ending loop finds no successor and may clear the running flag
    // itself.
    if (m_handleCollectorTask) m_handleCollectorTask->cancel();
    m_handleCollectorTask.reset();
    assign(m_isPollerRunning, false, &CanonCameraManager::isPollerRunningChanged);
    logInfo(kPoll, QStringLiteral("stopped"));
    setDebugLog(QStringLiteral("Handle collector stopped"));
}

void CanonCameraManager::debugStopHandleDownloader()
{
    // The flag goes false at once, but a transfer in progress still runs to its end, including its
    // TransferComplete, because downloaderLoop tests the token only between handles and passes it
    // only to its sleeps.
    if (m_handleDownloaderTask) m_handleDownloaderTask->cancel();
    m_handleDownloaderTask.reset();
    assign(m_isDownloaderRunning, false, &CanonCameraManager::isDownloaderRunningChanged);
    logInfo(kDownload, QStringLiteral("stopped"));
    setDebugLog(QStringLiteral("Handle downloader stopped"));
}

QCoro::Task<> CanonCameraManager::collectorLoop(Platform::CancelToken token)
{
    // The manager can be destroyed while this coroutine is suspended, and the QPointer turns null
    // when that happens. Members may be used after a co_await only once self has been checked.
    QPointer<CanonCameraManager> self(this);
    // Copied into the coroutine frame so that the sleep below does not have to go through m_env
    // after a resume.
    Platform::Clock* clock = m_env.clock;
    logInfo(kPoll, QStringLiteral("background task started — 1s interval"));
    while (!token.isCancelled()) {
        if (!self) {
            logDebug(kPoll, QStringLiteral("self is nil — exiting"));
            co_return;
        }
        // Polling pauses while any download holds the flag, whether it comes from the background
        // loop or from a manual operation. The tick is dropped, not queued, and the next try
        // follows after the usual one-second sleep.
        if (m_isDownloading)
            logDebug(kPoll, QStringLiteral("skipping tick (download in progress)"));
        else
            co_await debugCollectHandles();
        // A cancel that arrived during the poll ends the loop here, before another wait is
        // started.
        if (token.isCancelled()) break;
        co_await sleep(clock, 1000, token);
    }
    logInfo(kPoll, QStringLiteral("background task cancelled — exiting"));
    // A newer collector may already run; only the current one's end clears the flag.
    if (self && !m_handleCollectorTask) assign(m_isPollerRunning, false, &CanonCameraManager::isPollerRunningChanged);
}

QCoro::Task<> CanonCameraManager::downloaderLoop(Platform::CancelToken token)
{
    QPointer<CanonCameraManager> self(this);
    Platform::Clock* clock = m_env.clock;
    logInfo(kDownload, QStringLiteral("background task started — 100ms idle wait"));
    while (!token.isCancelled()) {
        if (!self) {
            logDebug(kDownload, QStringLiteral("self is nil — exiting"));
            co_return;
        }
        // The local copy keeps this controller usable across the awaits below, even if
        // m_controller is replaced or cleared meanwhile. It is fetched anew for each handle, so a
        // reconnected camera is picked up on the next round.
        auto controller = m_controller;
        // With no camera or an empty queue the loop only idles and looks again after 100 ms. After
        // a successful transfer there is no wait, and the next handle starts at once.
        if (!controller || m_lastPollHandles.isEmpty()) {
            co_await sleep(clock, 100, token);
            continue;
        }
        // The handle stays at the head of the queue while it is transferred and is removed only
        // once the outcome is known.
        const quint32 handle = m_lastPollHandles.first();
        setIsDownloading(true);
        logInfo(kDownload, QStringLiteral("downloading %1…").arg(h8(handle)));
        // downloadAndSave reports failure through this set, not through a return value. A mark
        // left from an earlier attempt has to go first, or a successful retry would be counted as
        // another strike.
        m_failedTransferHandles.remove(handle);
        co_await downloadAndSave(handle);
        if (!self) co_return;

        if (m_failedTransferHandles.contains(handle)) {
            // Strikes are counted per handle. Strikes 1 and 2 put the handle at the back, so with
            // a queue of A, B, C a failing A gives B, C, A and the others get their turn first.
            // The third strike drops it.
            const int strike = m_transferRetryCounts.value(handle, 0) + 1;
            m_transferRetryCounts[handle] = strike;
            QList<quint32> queue = m_lastPollHandles;
            // The queue is read again after the download, so handles added during the await are
            // kept. Removing before appending leaves the handle in the queue once, not twice.
            queue.removeAll(handle);
            if (strike < 3) {
                logError(kDownload, QStringLiteral("download FAILED for %1 — strike %2/3, moving to back of queue").arg(h8(handle)).arg(strike));
                queue << handle;
                setLastPollHandles(queue);
            } else {
                setLastPollHandles(queue);
                m_expectedObjectSizes.remove(handle);
                m_expectedObjectFormats.remove(handle);
                m_lfnTransferHandles.remove(handle);
                // Giving up has two outcomes. If the data could not be written to disk, the camera
                // keeps the object, because TransferComplete would let it be freed. For other
                // failures TransferComplete is sent, so the camera can let go of the object.
                if (m_unsavedHandles.contains(handle)) {
                    logError(kDownload, QStringLiteral("download FAILED for %1 — strike %2/3, GIVING UP (file could not be saved — "
                                                       "left on the camera, no TransferComplete)")
                                            .arg(h8(handle))
                                            .arg(strike));
                } else {
                    logError(kDownload, QStringLiteral("download FAILED for %1 — strike %2/3, GIVING UP (TransferComplete + drop)")
                                            .arg(h8(handle))
                                            .arg(strike));
                    co_await controller->notifyTransferComplete(handle);
                    if (!self) co_return;
                }
            }
            setIsDownloading(false);
            // A pause after each failed attempt keeps a persistent error from turning into a tight
            // loop. The token is passed along, as in the idle wait.
            co_await sleep(clock, 500, token);
            continue;
        }

        // Reached only when this attempt left no failure mark. Dropping the count means that
        // earlier strikes are not held against a later object that arrives under the same handle.
        m_transferRetryCounts.remove(handle);
        logDebug(kDownload, QStringLiteral("TransferComplete for %1").arg(h8(handle)));
        co_await controller->notifyTransferComplete(handle);
        if (!self) co_return;
        m_downloadedHandles.remove(handle);
        // The queue may have been changed by another operation during the two awaits, so the
        // handle is looked up again instead of assuming that it is still first.
        if (m_lastPollHandles.contains(handle)) {
            QList<quint32> queue = m_lastPollHandles;
            queue.removeOne(handle);
            setLastPollHandles(queue);
            logDebug(kDownload, QStringLiteral("removed %1 — %2 remain, freed for reuse").arg(h8(handle)).arg(queue.size()));
        }
        setIsDownloading(false);
    }
    logInfo(kDownload, QStringLiteral("background task cancelled — exiting"));
    if (self && !m_handleDownloaderTask) assign(m_isDownloaderRunning, false, &CanonCameraManager::isDownloaderRunningChanged);
}

// --- session start and stop ------------------------------------------------------------------

QCoro::Task<bool> CanonCameraManager::debugSetupShooting()
{
    // Setup succeeds only if enterRemoteMode returns without throwing. The capture destination is
    // applied after that, with the camera already in remote mode. The result tells
    // debugStartSession whether the loops may be launched.
    QPointer<CanonCameraManager> self(this);
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(QStringLiteral("Setup: no camera"));
        co_return false;
    }
    logInfo(kSession, QStringLiteral("=== Setup Shooting (SetRemoteMode + SetEventMode) ==="));
    try {
        co_await controller->enterRemoteMode();
    } catch (const std::exception& e) {
        // The exception can surface after the manager is gone, so even the error report needs the
        // check.
        if (self) {
            setDebugLog(QStringLiteral("⚠️ Setup FAILED: ") + describeError(e));
            logError(kSession, QStringLiteral("Setup FAILED: ") + describeError(e));
        }
        co_return false;
    }
    if (!self) co_return false;
    co_await applyConfiguredCaptureDestination();
    if (!self) co_return false;
    setDebugLog(QStringLiteral("Setup OK — camera armed"));
    logInfo(kSession, QStringLiteral("Setup OK"));
    co_return true;
}

QCoro::Task<> CanonCameraManager::debugStartSession()
{
    QPointer<CanonCameraManager> self(this);
    logInfo(kSession, QStringLiteral("=== Start Session (Setup + Poller + Downloader) ==="));
    // Setup has to come first: the loops start only on a camera that accepted remote mode. If it
    // fails, neither loop is launched and neither running flag changes.
    const bool ok = co_await debugSetupShooting();
    if (!self) co_return;
    if (!ok) {
        setDebugLog(QStringLiteral("Start Session: setup failed — aborted"));
        co_return;
    }
    debugStartHandleCollector();
    debugStartHandleDownloader();
    // Set last, because both start methods write their own debug text and the final message should
    // describe the whole session.
    setDebugLog(QStringLiteral("▶️ Session running — poller + downloader active"));
    logInfo(kSession, QStringLiteral("=== Session started ==="));
}

void CanonCameraManager::debugStopSession()
{
    logInfo(kSession, QStringLiteral("=== Stop Session ==="));
    // Both stops only request the end, so this returns while a transfer may still be finishing. No
    // command is sent to the camera here, which is why it remains in remote mode.
    debugStopHandleDownloader();
    debugStopHandleCollector();
    setDebugLog(QStringLiteral("⏹ Session stopped — still in remote mode"));
    logInfo(kSession, QStringLiteral("=== Session stopped ==="));
}

// --- manual downloads ------------------------------------------------------------------------

QCoro::Task<> CanonCameraManager::debugDownloadAll()
{
    QPointer<CanonCameraManager> self(this);
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(QStringLiteral("Download: no camera connected"));
        logInfo(kDownload, QStringLiteral("no camera connected"));
        co_return;
    }
    if (m_lastPollHandles.isEmpty()) {
        setDebugLog(QStringLiteral("Download: no handles — poll first"));
        logInfo(kDownload, QStringLiteral("no handles available — need to poll first"));
        co_return;
    }
    // Besides informing the UI, the flag makes collectorLoop skip its ticks for the whole run.
    setIsDownloading(true);
    // The run works on a fixed copy, so changes to m_lastPollHandles during the awaits affect
    // neither the indices nor the count n.
    const QList<quint32> snapshot = m_lastPollHandles;
    const auto n = snapshot.size();
    logInfo(kDownload, QStringLiteral("starting %1 handle(s): %2").arg(n).arg(quotedHandleList(snapshot)));
    for (qsizetype i = 0; i < n; ++i) {
        const quint32 handle = snapshot[i];
        logDebug(kDownload, QStringLiteral("[%1/%2] fetching handle=%3…").arg(i + 1).arg(n).arg(h8(handle)));
        co_await downloadAndSave(handle);
        if (!self) co_return;
        logDebug(kDownload, QStringLiteral("[%1/%2] sending TransferComplete for handle=%3").arg(i + 1).arg(n).arg(h8(handle)));
        co_await completeTransfer(controller, handle);
        if (!self) co_return;
    }
    setDebugLog(QStringLiteral("Downloaded %1 image(s)").arg(n));
    logInfo(kDownload, QStringLiteral("done — %1 image(s) (staying in remote mode)").arg(n));
    setLastPollHandles({});
    setIsDownloading(false);
}

QCoro::Task<> CanonCameraManager::debugDownloadCollected()
{
    QPointer<CanonCameraManager> self(this);
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(QStringLiteral("DL Collected: no camera"));
        co_return;
    }
    if (m_collectedHandles.isEmpty()) {
        setDebugLog(QStringLiteral("DL Collected: list empty"));
        co_return;
    }
    setIsDownloading(true);
    int pass = 1;
    int total = 0;
    // Example: collected handles 1 and 2 are fetched in pass 1, and the re-poll then finds 3.
    // Drained is {1, 2}, so fresh is {3} and pass 2 fetches it. If the next re-poll brings nothing
    // new, the run ends with total 3 after 2 passes.
    QSet<quint32> drained; // handles of this run are not collected again by the re-poll
    for (;;) {
        const QList<quint32> batch = m_collectedHandles;
        // Emptied before the first download, so that whatever is in the list after the re-poll
        // arrived during this pass.
        setCollectedHandles({});
        printLine(QStringLiteral("[COLLECT-DL] drain pass %1: downloading %2 handle(s): %3").arg(pass).arg(batch.size()).arg(quotedHandleList(batch)));
        for (quint32 handle : batch) {
            printLine(QStringLiteral("[COLLECT-DL] fetching %1…").arg(h8(handle)));
            co_await downloadAndSave(handle);
            if (!self) co_return;
            printLine(QStringLiteral("[COLLECT-DL] sending TransferComplete for %1").arg(h8(handle)));
            co_await completeTransfer(controller, handle);
            if (!self) co_return;
            m_downloadedHandles.remove(handle);
            drained.insert(handle);
            ++total;
        }
        // Drained handles leave the transfer queue so the re-poll cannot bring them back.
        QList<quint32> queue = m_lastPollHandles;
        queue.removeIf([&](quint32 h) { return drained.contains(h); });
        setLastPollHandles(queue);
        printLine(QStringLiteral("[COLLECT-DL] drain pass %1: re-polling for handles queued during download…").arg(pass));
        // Called directly, because collectorLoop skips its own polls as long as m_isDownloading is
        // set.
        co_await debugCollectHandles();
        if (!self) co_return;
        QList<quint32> fresh = m_collectedHandles;
        // A handle whose TransferComplete was withheld is still on the camera and may be reported
        // again. Filtering by drained makes sure each pass has only handles new to this run, so
        // such a photo cannot keep the loop going forever.
        fresh.removeIf([&](quint32 h) { return drained.contains(h); });
        setCollectedHandles(fresh);
        if (fresh.isEmpty()) {
            printLine(QStringLiteral("[COLLECT-DL] drain pass %1: queue empty, drain complete").arg(pass));
            break;
        }
        printLine(QStringLiteral("[COLLECT-DL] drain pass %1: %2 new handle(s) caught during download — looping").arg(pass).arg(fresh.size()));
        ++pass;
    }
    printLine(QStringLiteral("[COLLECT-DL] drain complete, staying in remote mode. Total downloaded %1").arg(total));
    setDebugLog(QStringLiteral("Downloaded %1 collected (in %2 drain pass%3)").arg(total).arg(pass).arg(pass == 1 ? QString() : QStringLiteral("es")));
    setIsDownloading(false);
}

QCoro::Task<> CanonCameraManager::debugDownloadNext()
{
    QPointer<CanonCameraManager> self(this);
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(QStringLiteral("DL Next: no camera"));
        co_return;
    }
    // The collected list takes precedence, and the transfer queue is used only when that list is
    // empty.
    const bool fromCollected = !m_collectedHandles.isEmpty();
    if (!fromCollected && m_lastPollHandles.isEmpty()) {
        setDebugLog(QStringLiteral("DL Next: no handles — poll first"));
        printLine(QStringLiteral("[DL-NEXT] no handles in either list"));
        co_return;
    }
    const quint32 handle = fromCollected ? m_collectedHandles.first() : m_lastPollHandles.first();
    QList<quint32> collected = m_collectedHandles, queue = m_lastPollHandles;
    // The handle leaves both lists before the first await, so no other operation can pick it from
    // them during the download. With collected A, B and queue A, C, handle A is fetched, B and C
    // stay, and remaining is 2.
    collected.removeAll(handle);
    queue.removeAll(handle);
    setCollectedHandles(collected);
    setLastPollHandles(queue);
    setIsDownloading(true);
    const auto remaining = collected.size() + queue.size();
    printLine(QStringLiteral("[DL-NEXT] downloading single handle %1 from %2 — %3 more remaining after this")
                  .arg(h8(handle), fromCollected ? QStringLiteral("collectedHandles") : QStringLiteral("lastPollHandles"))
                  .arg(remaining));
    co_await downloadAndSave(handle);
    if (!self) co_return;
    co_await completeTransfer(controller, handle);
    if (!self) co_return;
    m_downloadedHandles.remove(handle);
    setDebugLog(QStringLiteral("Downloaded %1 — %2 handle(s) remain").arg(h8(handle)).arg(remaining));
    setIsDownloading(false);
}

void CanonCameraManager::debugClearCollected()
{
    // The count is taken before the list is emptied, for the message. The transfer queue in
    // m_lastPollHandles is not touched.
    const auto n = m_collectedHandles.size();
    setCollectedHandles({});
    setDebugLog(QStringLiteral("Cleared %1 collected handle(s)").arg(n));
    logInfo(kPoll, QStringLiteral("cleared %1 handle(s)").arg(n));
}

// --- UI lock ---------------------------------------------------------------------------------

QCoro::Task<> CanonCameraManager::debugLockDownloadUnlock()
{
    QPointer<CanonCameraManager> self(this);
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(QStringLiteral("Lock+DL: no camera"));
        co_return;
    }
    // debugDownloadAll makes the same checks, but they are needed here too, before the lock, so
    // that the camera is not locked and unlocked when there is nothing to fetch.
    if (m_lastPollHandles.isEmpty()) {
        setDebugLog(QStringLiteral("Lock+DL: no handles — poll first"));
        co_return;
    }
    logInfo(kSession, QStringLiteral("=== Lock+Download+Unlock sequence ==="));
    // A failed lock does not stop the sequence. The download still runs, only with the warning
    // that the shutter may fire meanwhile.
    const bool locked = co_await controller->setUILock();
    if (!self) co_return;
    setDebugLog(locked ? QStringLiteral("🔒 Locked UI — downloading…") : QStringLiteral("⚠️ UILock failed — physical shutter may still fire"));
    co_await debugDownloadAll();
    if (!self) co_return;
    // The unlock is attempted whatever setUILock returned. Its message is written last and
    // replaces the download summary left by debugDownloadAll.
    const bool unlocked = co_await controller->resetUILock();
    if (!self) co_return;
    setDebugLog(QStringLiteral("Lock+DL: done — UI ") + (unlocked ? QStringLiteral("🔓 unlocked") : QStringLiteral("⚠️ unlock FAILED — click Unlock UI")));
}

QCoro::Task<> CanonCameraManager::debugTryUILock()
{
    QPointer<CanonCameraManager> self(this);
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(QStringLiteral("UILock: no camera"));
        co_return;
    }
    // Only locks: nothing in this method releases the camera again, so debugTryUIUnlock is its
    // counterpart.
    const bool ok = co_await controller->setUILock();
    if (!self) co_return;
    setDebugLog(ok ? QStringLiteral("🔒 Physical shutter disabled (UILock 0x911B)") : QStringLiteral("⚠️ UILock FAILED"));
}

QCoro::Task<> CanonCameraManager::debugTryUIUnlock()
{
    QPointer<CanonCameraManager> self(this);
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(QStringLiteral("UIUnlock: no camera"));
        co_return;
    }
    // Sent without regard to whether a lock was set before, so it can also be used after
    // debugLockDownloadUnlock reports a failed unlock.
    const bool ok = co_await controller->resetUILock();
    if (!self) co_return;
    setDebugLog(ok ? QStringLiteral("🔓 Physical shutter re-enabled (ResetUILock 0x911C)") : QStringLiteral("⚠️ UIUnlock FAILED"));
}

} // namespace KivoPTPKit
