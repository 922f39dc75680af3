// The background session (handle collector and handle downloader) and the bench's manual
// download, session and UI-lock operations.

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"

#include "KivoPTPKit/Canon/Engine/CanonEngineInternal.h"
#include "KivoPTPKit/Canon/Engine/CanonWaitingShots.h"
#include "KivoPTPKit/Engine/PollLoop.h"
#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"

#include <QPointer>

#include <algorithm>

namespace KivoPTPKit {

using namespace CanonEngine;

namespace {
const QString kPoll = QStringLiteral("ptp.poll");
const QString kDownload = QStringLiteral("ptp.download");
const QString kSession = QStringLiteral("ptp.session");

QString h8(quint32 handle) { return QStringLiteral("0x") + hex8(handle); }
} // namespace

// TransferComplete lets the camera free the object, so it goes out only for a photo that is
// whole and named in the save folder. A photo the computer could not store stays queued, at
// the front, and waits on the camera; one whose transfers keep failing (the strike rule) leaves
// the queue but stays on the camera, counted, and is asked for again on the next connection.
QCoro::Task<bool> CanonCameraManager::settleDownload(std::shared_ptr<CanonCameraController> controller, Connection connection,
                                                     quint32 handle, SaveOutcome outcome)
{
    // Taken from the connection passed in, not from the current one, so the outcome is booked
    // where the photo came from even if another connection has replaced it. The result tells the
    // caller whether it is finished with the handle, which is not the same as saved.
    TransferQueue& transfers = connection->state.transfers;
    switch (outcome) {
    case SaveOutcome::saved:
        transfers.succeeded(handle);
        co_await controller->notifyTransferComplete(handle);
        co_return true;
    case SaveOutcome::transferFailed: {
        const TransferQueue::Strike strike = transfers.strike(handle);
        if (!strike.givenUp) {
            logError(kDownload, QStringLiteral("download FAILED for %1 — strike %2/3, moving to back of queue").arg(h8(handle)).arg(strike.count));
            // The handle is not finished: it stays with the strike rule for another try on this
            // connection.
            co_return false;
        }
        CanonConnection& conn = connection->state;
        conn.lfnTransferHandles.remove(handle);
        const QString key = CanonConnection::backlogKey(handle);
        conn.saveBacklog.noteGivenUp(key, SaveBacklog::leftOnCamera());
        logError(kDownload, QStringLiteral("download FAILED for %1 — strike %2/3, giving up on this connection — %3: no TransferComplete, asked for again on the next connection")
                                .arg(h8(handle))
                                .arg(strike.count)
                                .arg(SaveBacklog::leftOnCameraReason()));
        // What the body itself says it holds there is what the next connection looks for: its
        // announcement may be wrong about the size, and a handle may name another photo by then.
        const QString body = cardWatermarkKey(cameraSerial(), m_cameraName);
        // The key above is built before the wait because disconnect() clears the camera name.
        // After the wait only the manager's existence is tested, not the connection: the record is
        // filed under the body's key and is meant for a later connection.
        QPointer<CanonCameraManager> self(this);
        const std::optional<WaitingShots::Shot> held = co_await WaitingShots::heldOnBody(controller, handle);
        if (held && self) WaitingShots::remember(defaults(), body, handle, *held);
        // True although nothing was saved, so callers drop the handle from their lists and do not
        // ask for it again in this run.
        co_return true;
    }
    case SaveOutcome::saveFailed:
        // Needed when the caller took the handle out before downloading, as debugDownloadNext
        // does. With B and C queued and A failing to save, the queue becomes A, B, C. A handle
        // still queued keeps its place.
        if (!transfers.contains(handle)) transfers.setHandles(QList<quint32>{handle} + transfers.handles());
        co_return false;
    case SaveOutcome::skipped:
    case SaveOutcome::noCamera:
        co_return false;
    }
    co_return false;
}

// --- background tasks ------------------------------------------------------------------------

// A background task's end clears its running flag unless a newer task of the slot runs.
void CanonCameraManager::taskEnded(TaskSlot& slot, const TaskSlot::Ticket& ticket, void (CanonCameraManager::*changed)())
{
    // Worked out before finished() alters the slot. It is false when a newer task holds the slot,
    // whose flag must stay set, and also when a stop has already cleared and announced the flag,
    // so the change is not signalled twice.
    const bool clears = slot.isCurrent(ticket) && slot.isRunning();
    if (clears) emit willChange();
    slot.finished(ticket);
    if (clears) emit(this->*changed)();
}

void CanonCameraManager::debugStartHandleCollector()
{
    logInfo(kPoll, QStringLiteral("startHandleCollector — launching background task"));
    // Read before start() changes it. The signals mark only the step from stopped to running;
    // starting again while running takes a new ticket without announcing a change.
    const bool was = m_handleCollectorTask.isRunning();
    if (!was) emit willChange();
    const TaskSlot::Ticket ticket = m_handleCollectorTask.start();
    if (!was) emit isPollerRunningChanged();
    setDebugLog(QStringLiteral("Handle collector started"));
    // The loop carries its own copy of the ticket, which is how taskEnded later tells this run
    // from a newer one.
    launch(collectorLoop(ticket));
}

void CanonCameraManager::debugStartHandleDownloader()
{
    logInfo(kDownload, QStringLiteral("startHandleDownloader — launching consumer task"));
    const bool was = m_handleDownloaderTask.isRunning();
    if (!was) emit willChange();
    const TaskSlot::Ticket ticket = m_handleDownloaderTask.start();
    if (!was) emit isDownloaderRunningChanged();
    setDebugLog(QStringLiteral("Handle downloader started — never leaves remote mode"));
    launch(downloaderLoop(ticket));
}

void CanonCameraManager::debugStopHandleCollector()
{
    const bool was = m_handleCollectorTask.isRunning();
    if (was) emit willChange();
    // The flag drops and is announced here at once, while the loop itself ends later, when it
    // notices the cancelled token.
    m_handleCollectorTask.stop();
    if (was) emit isPollerRunningChanged();
    logInfo(kPoll, QStringLiteral("stopped"));
    setDebugLog(QStringLiteral("Handle collector stopped"));
}

void CanonCameraManager::debugStopHandleDownloader()
{
    const bool was = m_handleDownloaderTask.isRunning();
    if (was) emit willChange();
    // The downloader loop looks at its token between photos and during its sleeps, and does not
    // hand it to the save. A photo already under way is therefore seen through, including its
    // TransferComplete, before the loop ends.
    m_handleDownloaderTask.stop();
    if (was) emit isDownloaderRunningChanged();
    logInfo(kDownload, QStringLiteral("stopped"));
    setDebugLog(QStringLiteral("Handle downloader stopped"));
}

// One tick of the collector: a poll burst unless a download runs.
QCoro::Task<bool> CanonCameraManager::collectorTick()
{
    // The skipped tick is not made up for later. It returns false, so the poll loop can tell it
    // from a tick that polled.
    if (m_isDownloading) {
        logDebug(kPoll, QStringLiteral("skipping tick (download in progress)"));
        co_return false;
    }
    co_await collectHandles(BenchLine::whenNew);
    co_return true;
}

QCoro::Task<> CanonCameraManager::collectorLoop(TaskSlot::Ticket ticket)
{
    QPointer<CanonCameraManager> self(this);
    logInfo(kPoll, QStringLiteral("background task started — 1s interval"));
    // Runs collectorTick at a fixed 1000 ms pace until the ticket's token is cancelled.
    co_await PollLoop::run(m_env.clock, ticket.token, std::make_shared<PollPacing>(PollPacing::fixed(1000)),
                           [this] { return collectorTick(); });
    logInfo(kPoll, QStringLiteral("background task cancelled — exiting"));
    // The manager may have been destroyed while the loop was waiting, and taskEnded works on its
    // members.
    if (self) taskEnded(m_handleCollectorTask, ticket, &CanonCameraManager::isPollerRunningChanged);
}

// Works on the handle at the front of the current connection's queue, saves the photo, then tells
// the camera. A failed handle is left to the queue's rules and followed by a pause. Once a save
// has started, a change of connection ends the loop. While idle, the loop simply takes up
// whichever connection is current on its next pass.
QCoro::Task<> CanonCameraManager::downloaderLoop(TaskSlot::Ticket ticket)
{
    QPointer<CanonCameraManager> self(this);
    const Platform::CancelToken token = ticket.token;
    // Token and clock are copied into locals so that the sleeps need nothing from the manager,
    // which may be destroyed during them.
    Platform::Clock* clock = m_env.clock;
    // Pause before the photo at the front, waiting for the save folder, is tried again.
    constexpr int kFirstSaveWaitMs = 1000, kLongestSaveWaitMs = 8000;
    int saveWaitMs = kFirstSaveWaitMs;
    logInfo(kDownload, QStringLiteral("background task started — 100ms idle wait"));
    while (!token.isCancelled()) {
        // Each pass may follow a sleep, so this test has to come before any member is read.
        if (!self) {
            logDebug(kDownload, QStringLiteral("self is nil — exiting"));
            co_return;
        }
        const Connection connection = m_connection.current();
        TransferQueue& transfers = connection->state.transfers;
        auto controller = m_controller;
        // Nothing to do yet: look again in 100 ms. A cancelled token is noticed by the loop
        // condition after the sleep.
        if (!controller || transfers.isEmpty()) {
            co_await sleep(clock, 100, token);
            continue;
        }
        // Only read, not removed, so a photo that cannot be stored is still at the front for the
        // next pass.
        const quint32 handle = transfers.handles().first();
        int waitMs = 0;
        {
            // The mark lasts to the end of this block, which covers both the save and
            // TransferComplete. The pause comes after the block, so the mark is not held through
            // waits of up to 8 seconds.
            DownloadingMark downloading(this);
            // A photo that keeps waiting for the save folder is tried again and again; its later
            // tries do not repeat this line.
            if (!connection->state.waitsForSave(handle)) logInfo(kDownload, QStringLiteral("downloading %1…").arg(h8(handle)));
            transfers.clearFailed(handle);
            const SaveOutcome outcome = co_await saveObject(handle);
            if (!self) co_return;
            // Outside the switch, so this leaves the loop itself. The outcome belongs to a
            // connection that has ended and is not booked.
            if (!m_connection.isCurrent(connection)) break;

            switch (outcome) {
            case SaveOutcome::saved:
                // The next save failure starts again from the shortest pause.
                saveWaitMs = kFirstSaveWaitMs;
                transfers.succeeded(handle);
                logDebug(kDownload, QStringLiteral("TransferComplete for %1").arg(h8(handle)));
                co_await controller->notifyTransferComplete(handle);
                if (!self) co_return;
                // Inside the switch this break leaves only the switch, skipping the release and
                // removal. The same test after the block then ends the loop.
                if (!m_connection.isCurrent(connection)) break;
                transfers.release(handle);
                // The result is tested because the handle may have left the queue during the wait;
                // the line is logged only when it was still there.
                if (transfers.removeOne(handle))
                    logDebug(kDownload, QStringLiteral("removed %1 — %2 remain, freed for reuse").arg(h8(handle)).arg(transfers.handles().size()));
                break;
            case SaveOutcome::saveFailed:
                // Not the camera's fault: no strike. The photo keeps its place at the front,
                // so newer shots wait on the camera behind it, in order.
                waitMs = saveWaitMs;
                // Doubled after the current pause has been taken, so failures in a row wait 1000,
                // 2000, 4000, 8000 and then 8000 ms each time.
                saveWaitMs = std::min(saveWaitMs * 2, kLongestSaveWaitMs);
                break;
            case SaveOutcome::transferFailed:
                // The strike rule decides here whether the handle is tried again or given up. Its
                // answer is not needed, since the next pass reads the front of the queue afresh.
                co_await settleDownload(controller, connection, handle, outcome);
                if (!self) co_return;
                waitMs = 500;
                break;
            case SaveOutcome::skipped:
            case SaveOutcome::noCamera:
                waitMs = 100; // another transfer of the handle runs; it settles the handle
                break;
            }
        }
        if (!m_connection.isCurrent(connection)) break;
        // A saved photo leaves the pause at 0, so the next one starts at once.
        if (waitMs > 0) co_await sleep(clock, waitMs, token);
    }
    logInfo(kDownload, QStringLiteral("background task cancelled — exiting"));
    if (!self) co_return;
    taskEnded(m_handleDownloaderTask, ticket, &CanonCameraManager::isDownloaderRunningChanged);
}

// --- session start and stop ------------------------------------------------------------------

QCoro::Task<bool> CanonCameraManager::debugSetupShooting()
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(QStringLiteral("Setup: no camera"));
        co_return false;
    }
    logInfo(kSession, QStringLiteral("=== Setup Shooting (SetRemoteMode + SetEventMode) ==="));
    try {
        co_await controller->enterRemoteMode();
    } catch (const std::exception& e) {
        // A failure on a connection that has already ended is not reported, so it cannot overwrite
        // the messages of a newer one. The result is false either way.
        if (live(self, connection)) {
            setDebugLog(QStringLiteral("⚠️ Setup FAILED: ") + describeError(e));
            logError(kSession, QStringLiteral("Setup FAILED: ") + describeError(e));
        }
        co_return false;
    }
    if (!live(self, connection)) co_return false;
    // Comes after remote mode has been entered: when that throws, the capture destination is not
    // touched.
    co_await applyConfiguredCaptureDestination();
    if (!live(self, connection)) co_return false;
    setDebugLog(QStringLiteral("Setup OK — camera armed"));
    logInfo(kSession, QStringLiteral("Setup OK"));
    co_return true;
}

// Starts the two loops only after the setup has succeeded, so neither runs against a body that
// refused remote mode.
QCoro::Task<> CanonCameraManager::debugStartSession()
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    logInfo(kSession, QStringLiteral("=== Start Session (Setup + Poller + Downloader) ==="));
    const bool ok = co_await debugSetupShooting();
    // Tested before the result is looked at: if the connection has changed, the failed setup is no
    // longer news and no loop may be started for it.
    if (!live(self, connection)) co_return;
    if (!ok) {
        setDebugLog(QStringLiteral("Start Session: setup failed — aborted"));
        co_return;
    }
    debugStartHandleCollector();
    debugStartHandleDownloader();
    setDebugLog(QStringLiteral("▶️ Session running — poller + downloader active"));
    logInfo(kSession, QStringLiteral("=== Session started ==="));
}

// Only asks both loops to stop and does not wait for them. Queued handles are left in place, so a
// later start can carry on with them.
void CanonCameraManager::debugStopSession()
{
    logInfo(kSession, QStringLiteral("=== Stop Session ==="));
    debugStopHandleDownloader();
    debugStopHandleCollector();
    setDebugLog(QStringLiteral("⏹ Session stopped — still in remote mode"));
    logInfo(kSession, QStringLiteral("=== Session stopped ==="));
}

// --- manual downloads ------------------------------------------------------------------------

QCoro::Task<> CanonCameraManager::debugDownloadAll()
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(QStringLiteral("Download: no camera connected"));
        logInfo(kDownload, QStringLiteral("no camera connected"));
        co_return;
    }
    if (lastPollHandles().isEmpty()) {
        setDebugLog(QStringLiteral("Download: no handles — poll first"));
        logInfo(kDownload, QStringLiteral("no handles available — need to poll first"));
        co_return;
    }
    DownloadingMark downloading(this);
    // A copy, because the queue can change during each await and the index must keep pointing into
    // the same list.
    const QList<quint32> snapshot = lastPollHandles();
    const auto n = snapshot.size();
    logInfo(kDownload, QStringLiteral("starting %1 handle(s): %2").arg(n).arg(quotedHandleList(snapshot)));
    // Separate from the saved count, because a handle given up is also finished. With three
    // handles, one saved, one given up and one on its first strike, one counts as saved, two leave
    // the queue and the third stays.
    QSet<quint32> done;
    int saved = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const quint32 handle = snapshot[i];
        logDebug(kDownload, QStringLiteral("[%1/%2] fetching handle=%3…").arg(i + 1).arg(n).arg(h8(handle)));
        const SaveOutcome outcome = co_await saveObject(handle);
        if (!live(self, connection)) co_return;
        if (outcome == SaveOutcome::saved) {
            logDebug(kDownload, QStringLiteral("[%1/%2] sending TransferComplete for handle=%3").arg(i + 1).arg(n).arg(h8(handle)));
            ++saved;
        }
        if (co_await settleDownload(controller, connection, handle, outcome)) done.insert(handle);
        if (!live(self, connection)) co_return;
        // The remaining photos would meet the same folder, so the pass ends here. Failing at the
        // second of five handles reports three after it.
        if (outcome == SaveOutcome::saveFailed) {
            logError(kDownload, QStringLiteral("[%1/%2] %3 not saved — it and the %4 after it wait on the camera")
                                    .arg(i + 1)
                                    .arg(n)
                                    .arg(h8(handle))
                                    .arg(n - i - 1));
            break;
        }
    }
    setDebugLog(QStringLiteral("Downloaded %1 image(s)").arg(saved));
    logInfo(kDownload, QStringLiteral("done — %1 image(s) (staying in remote mode)").arg(saved));
    // Only this pass's finished handles leave the queue: handles queued meanwhile, and those
    // still waiting, stay.
    QList<quint32> queue = lastPollHandles();
    queue.removeIf([&](quint32 h) { return done.contains(h); });
    setLastPollHandles(queue);
}

// Empties the collected list in passes: download everything in it, poll again, and repeat while
// the poll brings handles this run has not finished. A save failure ends the run early. The whole
// run holds one downloading mark, re-polls included.
QCoro::Task<> CanonCameraManager::debugDownloadCollected()
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(QStringLiteral("DL Collected: no camera"));
        co_return;
    }
    if (m_collectedHandles.isEmpty()) {
        setDebugLog(QStringLiteral("DL Collected: list empty"));
        co_return;
    }
    DownloadingMark downloading(this);
    int pass = 1;
    int total = 0;
    bool saveFailed = false;
    QSet<quint32> drained; // handles of this run are not collected again by the re-poll
    for (;;) {
        const QList<quint32> batch = m_collectedHandles;
        // Cleared before the first download, so handles collected meanwhile gather in an empty
        // list and are not mixed with this batch.
        setCollectedHandles({});
        printLine(QStringLiteral("[COLLECT-DL] drain pass %1: downloading %2 handle(s): %3").arg(pass).arg(batch.size()).arg(quotedHandleList(batch)));
        for (qsizetype i = 0; i < batch.size(); ++i) {
            const quint32 handle = batch[i];
            printLine(QStringLiteral("[COLLECT-DL] fetching %1…").arg(h8(handle)));
            const SaveOutcome outcome = co_await saveObject(handle);
            if (!live(self, connection)) co_return;
            if (outcome == SaveOutcome::saved) printLine(QStringLiteral("[COLLECT-DL] sending TransferComplete for %1").arg(h8(handle)));
            const bool done = co_await settleDownload(controller, connection, handle, outcome);
            if (!live(self, connection)) co_return;
            // A transfer that failed but was not given up is left out, so the re-poll can bring it
            // back for its next try.
            if (done) drained.insert(handle);
            if (outcome == SaveOutcome::saved) {
                connection->state.transfers.release(handle);
                ++total;
            }
            if (outcome == SaveOutcome::saveFailed) {
                // The save folder takes nothing now: this handle and the rest stay collected.
                printLine(QStringLiteral("[COLLECT-DL] %1 not saved — stopping, %2 handle(s) wait on the camera").arg(h8(handle)).arg(batch.size() - i));
                // Puts the failed handle and those behind it in front of what was collected
                // meanwhile. With A, B, C, D in the batch and B failing, the list starts with B,
                // C, D, and the line above reports three waiting.
                setCollectedHandles(batch.mid(i) + m_collectedHandles);
                saveFailed = true;
                break;
            }
        }
        if (saveFailed) break;
        // Drained handles leave the transfer queue so the re-poll cannot bring them back.
        QList<quint32> queue = lastPollHandles();
        queue.removeIf([&](quint32 h) { return drained.contains(h); });
        setLastPollHandles(queue);
        printLine(QStringLiteral("[COLLECT-DL] drain pass %1: re-polling for handles queued during download…").arg(pass));
        co_await debugCollectHandles();
        if (!live(self, connection)) co_return;
        QList<quint32> fresh = m_collectedHandles;
        // The poll may name handles this run has already finished. Without this filter they would
        // be downloaded again and the passes might not end.
        fresh.removeIf([&](quint32 h) { return drained.contains(h); });
        setCollectedHandles(fresh);
        if (fresh.isEmpty()) {
            printLine(QStringLiteral("[COLLECT-DL] drain pass %1: queue empty, drain complete").arg(pass));
            break;
        }
        printLine(QStringLiteral("[COLLECT-DL] drain pass %1: %2 new handle(s) caught during download — looping").arg(pass).arg(fresh.size()));
        ++pass;
    }
    {
        // Drained handles leave the transfer queue (also after a stop).
        QList<quint32> queue = lastPollHandles();
        queue.removeIf([&](quint32 h) { return drained.contains(h); });
        setLastPollHandles(queue);
    }
    printLine(QStringLiteral("[COLLECT-DL] drain complete, staying in remote mode. Total downloaded %1").arg(total));
    setDebugLog(QStringLiteral("Downloaded %1 collected (in %2 drain pass%3)").arg(total).arg(pass).arg(pass == 1 ? QString() : QStringLiteral("es")));
}

QCoro::Task<> CanonCameraManager::debugDownloadNext()
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(QStringLiteral("DL Next: no camera"));
        co_return;
    }
    // The collected list comes first; the transfer queue is used only when that list is empty.
    const bool fromCollected = !m_collectedHandles.isEmpty();
    if (!fromCollected && lastPollHandles().isEmpty()) {
        setDebugLog(QStringLiteral("DL Next: no handles — poll first"));
        printLine(QStringLiteral("[DL-NEXT] no handles in either list"));
        co_return;
    }
    const quint32 handle = fromCollected ? m_collectedHandles.first() : lastPollHandles().first();
    QList<quint32> collected = m_collectedHandles, queue = lastPollHandles();
    // The handle is taken out of both lists before the download begins, since it may stand in
    // both. With A, B collected and A, C queued, A is fetched and two remain. If the save fails,
    // settleDownload puts it back at the front of the transfer queue.
    collected.removeAll(handle);
    queue.removeAll(handle);
    setCollectedHandles(collected);
    setLastPollHandles(queue);
    DownloadingMark downloading(this);
    const auto remaining = collected.size() + queue.size();
    printLine(QStringLiteral("[DL-NEXT] downloading single handle %1 from %2 — %3 more remaining after this")
                  .arg(h8(handle), fromCollected ? QStringLiteral("collectedHandles") : QStringLiteral("lastPollHandles"))
                  .arg(remaining));
    const SaveOutcome outcome = co_await saveObject(handle);
    if (!live(self, connection)) co_return;
    co_await settleDownload(controller, connection, handle, outcome);
    if (!live(self, connection)) co_return;
    if (outcome != SaveOutcome::saved) {
        // Not downloaded: a failed one stays queued (strike rule, or waiting for the save
        // folder); a handle another transfer holds is left to it.
        setDebugLog(QStringLiteral("DL Next: %1 not downloaded — %2 handle(s) queued").arg(h8(handle)).arg(lastPollHandles().size() + m_collectedHandles.size()));
        co_return;
    }
    // Reached only for a saved photo, after settleDownload has sent its TransferComplete.
    connection->state.transfers.release(handle);
    setDebugLog(QStringLiteral("Downloaded %1 — %2 handle(s) remain").arg(h8(handle)).arg(remaining));
}

// Empties only this list. The transfer queue is untouched and nothing is sent to the camera, so
// the photos are not reported as transferred.
void CanonCameraManager::debugClearCollected()
{
    const auto n = m_collectedHandles.size();
    setCollectedHandles({});
    setDebugLog(QStringLiteral("Cleared %1 collected handle(s)").arg(n));
    logInfo(kPoll, QStringLiteral("cleared %1 handle(s)").arg(n));
}

// --- UI lock ---------------------------------------------------------------------------------

QCoro::Task<> CanonCameraManager::debugLockDownloadUnlock()
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(QStringLiteral("Lock+DL: no camera"));
        co_return;
    }
    if (lastPollHandles().isEmpty()) {
        setDebugLog(QStringLiteral("Lock+DL: no handles — poll first"));
        co_return;
    }
    logInfo(kSession, QStringLiteral("=== Lock+Download+Unlock sequence ==="));
    // A failed lock is shown but does not stop the sequence; the download goes ahead with the
    // shutter still live.
    const bool locked = co_await controller->setUILock();
    if (!live(self, connection)) co_return;
    setDebugLog(locked ? QStringLiteral("🔒 Locked UI — downloading…") : QStringLiteral("⚠️ UILock failed — physical shutter may still fire"));
    co_await debugDownloadAll();
    if (!live(self, connection)) co_return;
    // Sent whether or not the lock succeeded, and also after a download that stopped early. Only a
    // connection that ended meanwhile skips it. The closing message replaces the image count that
    // debugDownloadAll has just shown.
    const bool unlocked = co_await controller->resetUILock();
    if (!live(self, connection)) co_return;
    setDebugLog(QStringLiteral("Lock+DL: done — UI ") + (unlocked ? QStringLiteral("🔓 unlocked") : QStringLiteral("⚠️ unlock FAILED — click Unlock UI")));
}

QCoro::Task<> CanonCameraManager::debugTryUILock()
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(QStringLiteral("UILock: no camera"));
        co_return;
    }
    const bool ok = co_await controller->setUILock();
    if (!live(self, connection)) co_return;
    setDebugLog(ok ? QStringLiteral("🔒 Physical shutter disabled (UILock 0x911B)") : QStringLiteral("⚠️ UILock FAILED"));
}

// Sends the unlock without checking whether a lock was set, so it can also be used after the
// combined sequence failed to unlock.
QCoro::Task<> CanonCameraManager::debugTryUIUnlock()
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(QStringLiteral("UIUnlock: no camera"));
        co_return;
    }
    const bool ok = co_await controller->resetUILock();
    if (!live(self, connection)) co_return;
    setDebugLog(ok ? QStringLiteral("🔓 Physical shutter re-enabled (ResetUILock 0x911C)") : QStringLiteral("⚠️ UIUnlock FAILED"));
}

} // namespace KivoPTPKit
