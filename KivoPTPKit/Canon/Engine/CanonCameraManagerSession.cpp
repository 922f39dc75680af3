// The connect sequence that takes an opened body to connected, the bench's remote-mode
// buttons, the AutoPoll task, the reader of the Wi-Fi event channel and the two tasks the
// Wi-Fi connect starts (keep-alive, closing a failed pipe).

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"

#include "KivoPTPKit/Canon/Engine/CanonEngineInternal.h"
#include "KivoPTPKit/Canon/Engine/CanonWaitingShots.h"
#include "KivoPTPKit/Engine/CardSlotReader.h"
#include "KivoPTPKit/Engine/PollLoop.h"
#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"
#include "PTPWire/PTPCodes.h"
#include "PTPWire/PTPDeviceInfo.h"
#include "PTPWire/PTPObjectInfo.h"

#include "Platform/Clock.h"

#include <QPointer>

#include <algorithm>

namespace KivoPTPKit {

using namespace CanonEngine;

namespace {
const QString kPtp = QStringLiteral("ptp");
const QString kSession = QStringLiteral("ptp.session");
const QString kPoll = QStringLiteral("ptp.poll");

// What the body holds under each handle, as its ObjectInfo says; a handle it does not know,
// or a failed exchange, is left out.
QCoro::Task<QHash<quint32, CanonEngine::WaitingShots::Shot>> objectsHeld(std::shared_ptr<CanonCameraController> controller,
                                                                       QList<quint32> handles)
{
    // The handles are asked one after another, each exchange finished before the next starts, so
    // the time this takes grows with the length of the list.
    QHash<quint32, CanonEngine::WaitingShots::Shot> held;
    for (quint32 handle : handles)
        if (const auto shot = co_await CanonEngine::WaitingShots::heldOnBody(controller, handle)) held.insert(handle, *shot);
    co_return held;
}
} // namespace

// Sends GetObjectInfo for one handle and turns the answer into a Shot. A refusal, a dataset that
// does not parse, an object format of zero and an exception all give the same nullopt, so the
// caller needs no error handling of its own.
QCoro::Task<std::optional<CanonEngine::WaitingShots::Shot>> CanonEngine::WaitingShots::heldOnBody(
    std::shared_ptr<CanonCameraController> controller, quint32 handle)
{
    try {
        auto parameters = QList<quint32>{handle};
        const PTPSession::Response response = co_await controller->session()->send(PTPOpcode::getObjectInfo, std::move(parameters));
        if (!response.isOK()) co_return std::nullopt;
        const std::optional<PTPObjectInfo> info = PTPObjectInfo::parse(response.data);
        // The format is needed later to tell what kind of file the photo is, so an ObjectInfo
        // without one counts as no answer.
        if (!info || !info->objectFormat) co_return std::nullopt;
        co_return WaitingShots::Shot{info->compressedSize, info->objectFormat, info->filename, true};
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

// One GetEvent exchange on the given session, parsed into a list. It throws on a null session and
// on a response code that is not OK, so callers need a try around it; an empty list means the
// exchange worked and nothing was pending.
QCoro::Task<QList<CanonEvent>> CanonCameraManager::getEvents(std::shared_ptr<PTPSession> session)
{
    if (!session) throw PTPSession::PTPError::notConnected();
    const PTPSession::Response response = co_await session->send(CanonEOSOpcode::getEvent);
    response.throwIfError();
    co_return CanonEvent::parseAll(response.data);
}

// Takes over an opened session and starts the connect sequence in the background, returning before
// the body is connected. A null wifiTransport leaves the transport kind as it was and starts no
// event reader.
void CanonCameraManager::adoptSession(std::shared_ptr<PTPSession> session,
                                      std::shared_ptr<CanonCameraController> controller,
                                      std::shared_ptr<PTPTransport> wifiTransport)
{
    // Both members must be set before the launch below: the connect sequence takes its controller
    // from m_controller and gives up at once if it is null.
    m_ptpSession = std::move(session);
    m_controller = std::move(controller);
    if (wifiTransport) {
        m_wifiTransport = wifiTransport;
        assign(m_transportKind, std::optional<PTPTransportKind>(PTPTransportKind::wifi), &CanonCameraManager::transportKindChanged);
        startWiFiEventTask(wifiTransport);
    }
    launch(runConnectSequence());
}

// Starts the reader of a transport's pushed events; a transport without an event stream gets none.
void CanonCameraManager::startWiFiEventTask(std::shared_ptr<PTPTransport> transport)
{
    auto events = transport->events();
    if (!events) return;
    // The former reader is cancelled before its token is replaced, since the stored token is the
    // only handle this class keeps on it here.
    if (m_wifiEventTask) m_wifiEventTask->cancel();
    Platform::CancelToken token;
    m_wifiEventTask = token;
    // The loop gets a guarded pointer to the manager and its own shared copies of transport and
    // stream, so it can sit waiting on the stream while the manager is destroyed.
    launch(wifiEventLoop(QPointer<CanonCameraManager>(this), transport, events, token));
}

// Reads the PTP/IP event channel: each event goes to the pushed-event handler; the end of
// the stream means the camera went away.
QCoro::Task<> CanonCameraManager::wifiEventLoop(QPointer<CanonCameraManager> engine, std::shared_ptr<PTPTransport> transport,
                                                std::shared_ptr<PTPEventStream> events, Platform::CancelToken token)
{
    for (;;) {
        const std::optional<QByteArray> event = co_await events->next();
        // Tested before the event itself, so a cancelled reader leaves silently: the end of its
        // stream is then not reported as a camera that went away.
        if (token.isCancelled() || !engine) co_return;
        if (!event) break;
        engine->handlePTPEvent(*event);
    }
    // The transport goes along so that the handler can tell which pipe ended.
    wifiTransportClosed(engine, transport);
}

// Over Wi-Fi a body is named by its model and keyed by its serial; a USB body whose plug-in
// request went unanswered would otherwise carry its USB strings and a second set of records
// (preset, card-backup choice, photos held on the camera). Asked before anything is looked up.
QCoro::Task<> CanonCameraManager::identifyUsbBodyInSession(std::shared_ptr<CanonCameraController> controller)
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    // Taking the name also empties it, and runConnectSequence asks for the identity only while it
    // is not empty. The question is therefore put once per connection, whether or not it succeeds.
    const QString usbName = std::exchange(connection->state.usbNameAwaitingIdentity, QString());
    std::optional<PTPDeviceInfo> info;
    // Stays empty on success; otherwise it holds the first reason found, and the name and serial
    // are left untouched.
    QString why;
    try {
        const PTPSession::Response answer = co_await controller->session()->send(PTPOpcode::getDeviceInfo);
        if (!answer.isOK())
            why = QStringLiteral("refused with 0x") + hex4(answer.code);
        else if (!(info = PTPDeviceInfo::parse(answer.data)))
            why = QStringLiteral("unreadable");
        else if (info->model.trimmed().isEmpty())
            why = QStringLiteral("no model");
    } catch (const std::exception& e) {
        why = describeError(e);
    }
    if (!live(self, connection)) co_return;
    if (!why.isEmpty()) {
        logError(kPtp, QStringLiteral("USB: DeviceInfo not read in the session either (%1) — keeping the USB name %2").arg(why, usbName));
        co_return;
    }
    assign(m_cameraName, info->model.trimmed(), &CanonCameraManager::cameraNameChanged);
    connection->state.cameraSerial = info->serialNumber.trimmed();
    logInfo(kPtp, QStringLiteral("USB identity read in the session: %1 (serial %2…)").arg(m_cameraName, connection->state.cameraSerial.left(8)));
    // Runs last, when the new name and serial are in place, and gets the old USB name because the
    // records were kept under it.
    adoptRecordsOfUsbName(usbName);
}

// Brings the body to connected in a fixed order: identity, remote mode, first event dump, photos
// left over, drive mode, card slots, capture destination, host capacity, three more polls. Steps
// with their own try are optional and only logged when they fail; an exception from the others
// ends in the error state.
QCoro::Task<> CanonCameraManager::runConnectSequence()
{
    // Taken before the first await. The manager may be deleted or the body replaced during each
    // await, so live() is tested after it and the sequence stops without touching members if
    // either has happened.
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    auto controller = m_controller;
    if (!controller) co_return;
    // Has to come before the remembered photos are loaded further down, because their key is built
    // from the serial and the name.
    if (!connection->state.usbNameAwaitingIdentity.isEmpty()) {
        co_await identifyUsbBodyInSession(controller);
        if (!live(self, connection)) co_return;
    }
    try {
        logInfo(kPtp, QStringLiteral("entering remote mode…"));
        co_await controller->enterRemoteMode();
        if (!live(self, connection)) co_return;

        const QList<CanonEvent> initial = co_await getEvents(controller->session());
        if (!live(self, connection)) co_return;
        logDebug(kPtp, QStringLiteral("initial event dump: %1 events").arg(initial.size()));
        // Applies the property values in the dump to the members logged below and returns the
        // handles of photos that were already waiting on the body.
        const QList<quint32> stale = handleEOSEvents(initial);
        logInfo(kPtp, QStringLiteral("properties — Av=%1 Tv=%2 ISO=%3 WB=%4").arg(m_aperture, m_shutterSpeed, m_iso, m_whiteBalance));

        if (!stale.isEmpty()) {
            logDebug(kPtp, QStringLiteral("init: found %1 stale handle(s) — downloading and clearing").arg(stale.size()));
            TransferQueue& transfers = connection->state.transfers;
            // Indexed rather than range-based because a failed save needs the rest of the list
            // from this position on.
            for (qsizetype i = 0; i < stale.size(); ++i) {
                const quint32 handle = stale[i];
                const SaveOutcome outcome = co_await saveObject(handle);
                if (!live(self, connection)) co_return;
                if (outcome == SaveOutcome::saved) {
                    // The order matters: the handle is marked as stored, the body is told, and
                    // only then is the handle released. The body must not hear TransferComplete
                    // for a photo that is not yet saved here.
                    transfers.succeeded(handle);
                    co_await controller->notifyTransferComplete(handle);
                    if (!live(self, connection)) co_return;
                    transfers.release(handle);
                    continue;
                }
                // Not stored: it stays on the camera, no TransferComplete, and goes to the
                // downloader (strike rule for a failed transfer). After a failed save the
                // rest are not fetched now: they follow it, in order.
                const bool saveFailed = outcome == SaveOutcome::saveFailed;
                // With stale handles A, B, C and a failed save at B (i = 1), waiting is B, C and
                // the loop ends. If only the transfer of B failed, waiting is just B and the loop
                // goes on with C.
                const QList<quint32> waiting = saveFailed ? stale.mid(i) : QList<quint32>{handle};
                QList<quint32> queue = transfers.handles();
                for (quint32 h : waiting) {
                    // Clears an earlier failure mark so that the downloader takes the handle up,
                    // and adds it only if it is not queued yet, which keeps the queue free of
                    // duplicates.
                    transfers.clearFailed(h);
                    if (!queue.contains(h)) queue << h;
                }
                transfers.setHandles(queue);
                logInfo(kPtp, QStringLiteral("init: %1 stale handle(s) left queued on the camera — %2").arg(waiting.size())
                                  .arg(saveFailed ? QStringLiteral("save folder cannot take files") : QStringLiteral("transfer failed")));
                if (saveFailed) break;
            }
            // Remote mode is left and entered again after the stale handles were dealt with. A
            // failure to leave is ignored, but a failure to enter again goes to the outer catch
            // and ends the connect.
            try {
                co_await controller->leaveRemoteMode();
            } catch (const std::exception&) {
            }
            if (!live(self, connection)) co_return;
            co_await controller->enterRemoteMode();
            if (!live(self, connection)) co_return;
        }

        {
            // Photos announced to an earlier connection (or before a restart) and never
            // saved: those the body still holds, as its ObjectInfo tells (not the size an
            // announcement gave, which can be wrong), are queued; the others are forgotten.
            const QString body = cardWatermarkKey(cameraSerial(), m_cameraName);
            const QHash<quint32, WaitingShots::Shot> remembered = WaitingShots::load(defaults(), body);
            QList<quint32> asked;
            // Handles from the dump above and those already in the transfer queue are skipped,
            // otherwise a photo would be queued twice.
            for (auto it = remembered.cbegin(); it != remembered.cend(); ++it)
                if (!stale.contains(it.key()) && !connection->state.transfers.contains(it.key())) asked << it.key();
            // QHash iterates in no defined order; sorting makes the body be asked, and the photos
            // be queued, by ascending handle.
            std::sort(asked.begin(), asked.end());
            const QHash<quint32, WaitingShots::Shot> held = co_await objectsHeld(controller, asked);
            if (!live(self, connection)) co_return;
            QList<quint32> found;
            for (quint32 handle : asked) {
                const WaitingShots::Shot shot = remembered.value(handle);
                const auto now = held.constFind(handle);
                // A handle that still exists but describes a different photo counts as gone too,
                // because the remembered one can no longer be fetched under it.
                if (now == held.cend() || !WaitingShots::isSamePhoto(shot, *now)) {
                    // Announced, never saved, and gone: the operator has to know.
                    logError(kPtp, QStringLiteral("WARNING: init: handle 0x%1 of an earlier connection is no longer on the camera — photo lost, never saved").arg(hex8(handle)));
                    // Forgetting the record keeps the same loss from being reported at the next
                    // connect, while noteLost enters it in this connection's backlog.
                    WaitingShots::forget(defaults(), body, handle);
                    connection->state.saveBacklog.noteLost(CanonConnection::backlogKey(handle));
                    continue;
                }
                // The size comes from the body's present answer and the format from the remembered
                // record. A zero in either means unknown and is not entered as an expectation.
                if (now->size) connection->state.expectedObjectSizes.insert(handle, now->size);
                if (shot.format) connection->state.expectedObjectFormats.insert(handle, shot.format);
                // Fills in a record that was stored without a file name, now that the body has
                // supplied one.
                if (!now->name.isEmpty() && shot.name.isEmpty()) WaitingShots::remember(defaults(), body, handle, *now);
                found << handle;
            }
            if (!found.isEmpty()) {
                logInfo(kPtp, QStringLiteral("init: %1 photo(s) of an earlier connection still on the camera — queued: %2")
                                  .arg(found.size())
                                  .arg(quotedHandleList(found)));
                // Appended behind what is queued already, so photos of this connection keep their
                // place in front.
                connection->state.transfers.setHandles(connection->state.transfers.handles() + found);
                connection->state.saveBacklog.holdQueued(); // not stored yet: counted until each lands
            }
        }

        try {
            co_await controller->setPropertyEOS(CanonProperty::driveMode, 0, false);
        } catch (const std::exception& e) {
            // Not fatal, but the body then shoots in whatever drive mode it was left in (a burst
            // or the self-timer): the photographer has to be able to see why.
            if (!live(self, connection)) co_return;
            logError(kPtp, QStringLiteral("drive mode write refused (%1) — continuing; the camera keeps its own drive mode")
                               .arg(describeError(e)));
        }
        // Covers both ways out of the try: the write may have succeeded and the connection still
        // have ended while it was awaited.
        if (!live(self, connection)) co_return;

        const QList<CardSlot> cardList = co_await CardSlotReader::read(controller->session(), kPtp);
        if (!live(self, connection)) co_return;
        assign(m_cardSlots, cardList, &CanonCameraManager::cardSlotsChanged);
        co_await refreshCardObjectCount();
        if (!live(self, connection)) co_return;

        const quint32 destination = resolvedCaptureDestination();
        const bool destinationWritten = co_await writeCaptureDestination(controller, m_env.clock, destination);
        if (!live(self, connection)) co_return;
        // Recorded only when the write went through, so the stored value does not run ahead of
        // what the body was given.
        if (destinationWritten) connection->state.currentCaptureDestination = destination;

        try {
            co_await controller->setHostCapacity();
        } catch (const std::exception& e) {
            if (!live(self, connection)) co_return;
            logError(kPtp, QStringLiteral("setHostCapacity failed (%1) — continuing; captures may go to the card").arg(describeError(e)));
        }
        if (!live(self, connection)) co_return;

        // Three polls, each after a pause of 300 ms, so this adds at least 0.9 s to the connect.
        // Photos announced now are only queued, not downloaded here as the stale ones were. A poll
        // that throws fails the whole connect.
        for (int n = 1; n <= 3; ++n) {
            co_await sleep(m_env.clock, 300, connection->token);
            if (!live(self, connection)) co_return;
            const QList<CanonEvent> events = co_await getEvents(controller->session());
            if (!live(self, connection)) co_return;
            if (!events.isEmpty()) {
                const QList<quint32> handles = handleEOSEvents(events);
                enqueueTransferRequests(handles, QStringLiteral("connect post-poll %1").arg(n));
            }
        }
    } catch (const std::exception& e) {
        // Reached by exceptions that no inner try caught, such as one from enterRemoteMode or
        // getEvents. If the connection has ended meanwhile, its failure must not overwrite the
        // state of whatever followed it.
        if (!live(self, connection)) co_return;
        const QString text = describeError(e);
        logError(kPtp, QStringLiteral("enterRemoteMode FAILED: ") + text);
        setConnectionState(PTPConnectionState::error(QStringLiteral("Couldn't enter remote mode: ") + text));
        co_return;
    }

    logInfo(kPtp, QStringLiteral("init complete — AvailableShots=%1").arg(m_lastAvailableShots));
    setConnectionState(PTPConnectionState::connected());
    // Checked again although nothing was awaited: announcing the state can set off other code,
    // which may have ended this connection.
    if (!live(self, connection)) co_return;
    refreshItems();
    // Launched, not awaited, so that the session below starts without waiting for it. It is run
    // for Wi-Fi bodies only.
    if (m_wifiTransport) launch(establishCardBaselineIfNeeded());
    if (autoStartSessionOnConnect) {
        logInfo(kPtp, QStringLiteral("auto-starting session (poller + downloader)…"));
        debugStartHandleCollector();
        debugStartHandleDownloader();
        setDebugLog(QStringLiteral("▶️ Auto session running — poller + downloader active"));
    } else {
        logInfo(kPtp, QStringLiteral("connected (manual mode — click Start Session to begin)"));
    }
}

// Sends only the remote-mode command; unlike the connect sequence it leaves the connection state
// alone, and a failure goes to the bench line and the log.
QCoro::Task<> CanonCameraManager::debugEnterRemoteMode()
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(QStringLiteral("Enter: no camera"));
        co_return;
    }
    logInfo(kSession, QStringLiteral("=== manual Enter Remote Mode button pressed ==="));
    try {
        co_await controller->enterRemoteMode();
        if (!live(self, connection)) co_return;
        setDebugLog(QStringLiteral("Entered remote mode (manual)"));
        logInfo(kSession, QStringLiteral("enterRemoteMode OK"));
    } catch (const std::exception& e) {
        if (!live(self, connection)) co_return;
        setDebugLog(QStringLiteral("Enter remote FAILED: ") + describeError(e));
        logError(kSession, QStringLiteral("enterRemoteMode FAILED: ") + describeError(e));
    }
}

// A failed exchange is ignored here, so the bench line depends only on whether the connection is
// still the same one.
QCoro::Task<> CanonCameraManager::debugLeaveRemoteMode()
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(QStringLiteral("Leave: no camera"));
        co_return;
    }
    logInfo(kSession, QStringLiteral("=== manual Leave Remote Mode button pressed ==="));
    try {
        co_await controller->leaveRemoteMode();
    } catch (const std::exception&) {
    }
    if (!live(self, connection)) co_return;
    setDebugLog(QStringLiteral("Left remote mode (manual)"));
    logInfo(kSession, QStringLiteral("leaveRemoteMode acked"));
}

void CanonCameraManager::debugStartPoller()
{
    startEventPolling();
    setDebugLog(QStringLiteral("Auto-poller started"));
}

void CanonCameraManager::startEventPolling()
{
    logInfo(kPoll, QStringLiteral("startEventPolling() invoked — cancelling any prior task & launching new one"));
    // start() supplies the token of the new run; the loop gets it by value and is ended through it
    // by debugStopPoller.
    launch(autoPollLoop(m_eventPollingTask.start().token));
}

void CanonCameraManager::debugStopPoller()
{
    m_eventPollingTask.stop();
    setDebugLog(QStringLiteral("Auto-poller stopped"));
}

// One AutoPoll tick: a poll burst, and a download of whatever it queued.
QCoro::Task<bool> CanonCameraManager::autoPollTick()
{
    QPointer<CanonCameraManager> self(this);
    // Held in a local because the closing log line reads it after the awaits, when the manager,
    // and m_env with it, may be gone.
    Platform::Clock* clock = m_env.clock;
    const qint64 start = clock->monotonicMs();
    bool polled = false;
    if (m_controller && !m_isDownloading) {
        polled = true;
        logDebug(kPoll, QStringLiteral("AutoPoll tick → calling debugPollEvents()"));
        co_await pollEvents(BenchLine::whenNew);
        // self is tested first, since lastPollHandles() must not be called on a deleted manager.
        // The download is awaited, so this tick ends only after it.
        if (self && !lastPollHandles().isEmpty()) {
            logDebug(kPoll, QStringLiteral("AutoPoll handles present (%1) → calling debugDownloadAll()").arg(lastPollHandles().size()));
            co_await debugDownloadAll();
        }
    }
    logDebug(kPoll, QStringLiteral("AutoPoll took %1s — sleeping 1s before next poll")
                        .arg(double(clock->monotonicMs() - start) / 1000.0, 0, 'f', 3));
    co_return polled;
}

QCoro::Task<> CanonCameraManager::autoPollLoop(Platform::CancelToken token)
{
    QPointer<CanonCameraManager> self(this);
    logInfo(kPoll, QStringLiteral("AutoPoll background task started — wait 1s AFTER each poll completes"));
    // Fixed pacing of 1000 ms. The tick handed over includes its download, so a long download
    // delays the next poll.
    co_await PollLoop::run(m_env.clock, token, std::make_shared<PollPacing>(PollPacing::fixed(1000)), [this] { return autoPollTick(); });
    if (self) logInfo(kPoll, QStringLiteral("AutoPoll background task cancelled — exiting loop"));
}

// Starts the keep-alive for one transport, with a token from m_wifiKeepaliveTask through which
// that run can be cancelled.
void CanonCameraManager::startWiFiKeepalive(std::shared_ptr<PTPTransport> transport)
{
    launch(wifiKeepaliveLoop(std::move(transport), m_wifiKeepaliveTask.start().token));
}

QCoro::Task<> CanonCameraManager::wifiKeepaliveLoop(std::shared_ptr<PTPTransport> transport, Platform::CancelToken token)
{
    QPointer<CanonCameraManager> self(this);
    Platform::Clock* clock = m_env.clock;
    constexpr quint16 appHello = 0x902F;
    while (!token.isCancelled()) {
        co_await sleep(clock, 5000, token);
        // After each pause the loop ends if it was cancelled, the manager is gone, another
        // transport has taken over or there is no controller. self stands before the members
        // because they can be read only while the manager exists.
        if (token.isCancelled() || !self || m_wifiTransport != transport || !m_controller) co_return;
        // Straight to the transport: the reply does not matter, only that the body hears the host.
        auto sessionTransport = m_controller->session()->transport();
        // A transport that is not open is skipped this time, and a failed exchange is swallowed;
        // in both cases the loop goes on and tries again five seconds later.
        if (sessionTransport && sessionTransport->isOpen()) {
            try {
                co_await sessionTransport->transact(appHello, {}, std::nullopt);
            } catch (const std::exception&) {
            }
        }
    }
}

// Closes a pipe whose connect did not succeed. The session and transport come as arguments and the
// controller is null, so the members of a current connection are not involved; the caller does not
// wait for the teardown.
void CanonCameraManager::closeFailedPipe(std::shared_ptr<PTPSession> session, std::shared_ptr<PTPTransport> transport)
{
    launch(teardown(nullptr, std::move(session), std::move(transport)));
}

} // namespace KivoPTPKit
