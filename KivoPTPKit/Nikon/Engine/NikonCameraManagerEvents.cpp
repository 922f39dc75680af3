// The shutter release, the event poll loop with its back-off, the handling of each event,
// and the pushed (interrupt) events.

#include "KivoPTPKit/Nikon/Engine/NikonCameraManager.h"

#include "KivoPTPKit/Engine/EngineLog.h"
#include "KivoPTPKit/Engine/PollLoop.h"
#include "KivoPTPKit/Nikon/Protocol/NikonCameraController.h"
#include "KivoPTPKit/Transport/EventLineSummary.h"
#include "PTPWire/PTPDecoder.h"

namespace KivoPTPKit {

using namespace EngineLog;

namespace {
const QString kCapture = QStringLiteral("nikon.capture");
const QString kPoll = QStringLiteral("nikon.poll");
const QString kEvent = QStringLiteral("nikon.event");

// Lower-case hex without padding, so 0xC101 prints as "0xc101" and 0 as "0x0".
QString lowerHex(quint32 v) { return QStringLiteral("0x") + QString::number(v, 16); }

// A code that nikonEventCodeFromRawValue() doesn't know is shown as its number, so log lines for
// it stay readable.
QString eventName(quint16 code)
{
    if (const auto known = nikonEventCodeFromRawValue(code)) return name(*known);
    return lowerHex(code);
}
} // namespace

// --- shutter ---------------------------------------------------------------------------------

QCoro::Task<> NikonCameraManager::takePicture()
{
    // The manager can be destroyed or the body changed while the coroutine is suspended. The
    // QPointer and the connection taken below are what live() checks after the wait, before
    // members are touched again.
    QPointer<NikonCameraManager> self(this);
    const std::shared_ptr<NikonCameraController> controller = m_controller;
    if (!controller) {
        logInfo(kCapture, QStringLiteral("takePicture ignored — no camera session"));
        co_return;
    }
    const Connection connection = m_connection.current();
    // The medium last applied to the body wins; capturesToSDRAM decides only while none is
    // recorded. With no active medium and capturesToSDRAM true, the shot goes to SDRAM.
    const NikonRecordingMedia media =
        m_activeRecordingMedia.value_or(capturesToSDRAM ? NikonRecordingMedia::sdram : NikonRecordingMedia::card);
    logInfo(kCapture, QStringLiteral("release → ") + description(media));
    std::optional<QString> failure;
    try {
        co_await controller->capture(false, media);
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    // Checked before the failure is reported, so an error from an earlier body doesn't land in the
    // state of the present one.
    if (!live(self, connection)) co_return;
    if (failure) {
        logError(kCapture, QStringLiteral("capture failed: ") + *failure);
        setLastErrorMessage(*failure);
        co_return;
    }
    // One pass right after the release picks up events that are already waiting, even when no poll
    // loop is running.
    co_await pollOnce();
}

// --- polling ---------------------------------------------------------------------------------

QCoro::Task<bool> NikonCameraManager::pollOnce()
{
    // One pass: fetch the waiting events and handle them in order. True means that events were
    // received; no controller, a failed request, an empty list or a changed connection after the
    // fetch gives false. Both pollLoop() and the one-off callers use it.
    QPointer<NikonCameraManager> self(this);
    const std::shared_ptr<NikonCameraController> controller = m_controller;
    if (!controller) co_return false;
    const Connection connection = m_connection.current();
    QList<NikonEvent> events;
    try {
        events = co_await controller->getEvents();
    } catch (const std::exception& e) {
        if (self) logError(kPoll, QStringLiteral("GetEvent failed: ") + describeError(e));
        // A failed request counts as a pass without events. It isn't rethrown, so one bad exchange
        // doesn't end the poll loop.
        co_return false;
    }
    if (!live(self, connection) || events.isEmpty()) co_return false;
    for (const NikonEvent& event : events) {
        // Awaited one by one, so an event's download or property refresh is done before the next
        // event is looked at.
        co_await handleEvent(event.code, event.param);
        // The rest of the list belongs to the earlier body and is dropped. The result is still
        // true because events did arrive.
        if (!live(self, connection)) co_return true;
    }
    co_return true;
}

void NikonCameraManager::startSession()
{
    // Set before the early return: when no body is connected yet, setupSession() reads this flag
    // later and starts the loop itself.
    autoStartSessionOnConnect = true;
    if (!m_connectionState.isConnected() || isPollerRunning()) return;
    startPollLoop();
    logInfo(QStringLiteral("nikon.session"), QStringLiteral("startSession — poll loop started for capture flow"));
}

void NikonCameraManager::stopSession()
{
    // Cleared even when no loop is running, so the next connection stays in manual mode. The
    // connection itself is left alone.
    autoStartSessionOnConnect = false;
    if (!isPollerRunning()) return;
    m_eventPollingTask.stop();
    // The argument is the state before the change, known to be true here because of the check
    // above.
    setPollerRunningFlag(true);
    logInfo(QStringLiteral("nikon.session"), QStringLiteral("stopSession — poll loop stopped (still connected)"));
}

void NikonCameraManager::startPollLoop()
{
    // Read before start(), which changes what isPollerRunning() reports; the flag setter needs the
    // earlier state.
    const bool wasRunning = isPollerRunning();
    // The ticket identifies this loop. pollLoop() uses it to stop when its token is cancelled and
    // to tell at its end whether a newer loop has taken over.
    const TaskSlot::Ticket ticket = m_eventPollingTask.start();
    setPollerRunningFlag(wasRunning);
    launch(pollLoop(ticket));
}

QCoro::Task<> NikonCameraManager::pollLoop(TaskSlot::Ticket ticket)
{
    QPointer<NikonCameraManager> self(this);
    // The pass is a plain function that calls a member coroutine; the engine cancels the
    // ticket's token before it goes, so the pass is never called on a dead engine.
    co_await PollLoop::run(m_env.clock, ticket.token, std::make_shared<PollPacing>(PollPacing::nikon()),
                           [this] { return pollOnce(); });
    if (!self) co_return;
    // The flag belongs to the newest loop: an older one ending late leaves it alone.
    if (m_eventPollingTask.isCurrent(ticket) && isPollerRunning()) {
        // The slot is released first, then the change is announced with the earlier state, which
        // was running. After a stop() the condition above fails and nothing is announced twice.
        m_eventPollingTask.finished(ticket);
        setPollerRunningFlag(true);
    }
}

// --- events ----------------------------------------------------------------------------------

QCoro::Task<> NikonCameraManager::handleEvent(quint16 code, quint32 param)
{
    // The text is built once from code and parameter, for example "0x4006 param=0x500f", and
    // shared by several cases below.
    const QString line = lowerHex(code) + QStringLiteral(" param=") + lowerHex(param);
    switch (code) {
    case 0x4002:
        // With both media active one shot is announced twice, so the card copy is only logged. In
        // the other modes this event is what starts the download.
        if (m_activeRecordingMedia == NikonRecordingMedia::cardAndSDRAM)
            co_await logCardAndSDRAMObject(param);
        else
            co_await queueDownload(param, QStringLiteral("card"));
        break;
    case 0x4004:
    case 0x4005:
        logInfo(kEvent, (code == 0x4004 ? QStringLiteral("card inserted (") : QStringLiteral("card removed ("))
                            + line + QStringLiteral(") — re-probing slots and re-applying card backup"));
        // A card change can alter which media are usable, so the configured medium is applied
        // again.
        co_await applyConfiguredRecordingMedia();
        break;
    case 0x4006: {
        // The property code is the low 16 bits of the parameter: 0x0001500F gives 0x500F. Codes
        // without a known type on this connection are skipped.
        const quint16 property = quint16(param & 0xFFFF);
        if (m_controller && m_connection->propTypes.contains(property)) co_await refreshProperty(property);
        break;
    }
    case 0x4003:
    case 0x4008: logDebug(kEvent, line); break;
    case 0x400D:
    case 0xC102: logDebug(kEvent, QStringLiteral("capture complete (") + lowerHex(code) + QLatin1Char(')')); break;
    // A zero parameter names no object, so the fixed SDRAM handle stands in for it. 0xC104 below
    // passes its parameter on unchanged.
    case 0xC101: co_await queueDownload(param == 0 ? NikonCapture::sdramHandle : param, QStringLiteral("SDRAM")); break;
    case 0xC104: co_await queueDownload(param, QStringLiteral("SDRAM")); break;
    default: logDebug(kEvent, QStringLiteral("unhandled event ") + line); break;
    }
}

QCoro::Task<> NikonCameraManager::queueDownload(quint32 handle, QString label)
{
    // The label is used for this log line only; card and SDRAM handles share one queue.
    logInfo(kEvent, QStringLiteral("object added (%1) handle=0x%2").arg(label, hex8(handle)));
    m_connection->downloads.offer(handle); // a handle already queued is queued again
    co_await drainDownloadQueue();
}

QCoro::Task<> NikonCameraManager::logCardAndSDRAMObject(quint32 handle)
{
    // In card + SDRAM mode the card copy of a shot comes as 0x4002 and the SDRAM copy as
    // 0xC101; only the SDRAM copy is fetched.
    QPointer<NikonCameraManager> self(this);
    // The texts are prepared before the wait. The refusal line serves both a missing controller
    // and a failed request.
    const QString prefix = QStringLiteral("0x4002 in card + SDRAM mode: handle=0x") + hex8(handle);
    const QString refused = prefix + QStringLiteral(" — ObjectInfo refused; not downloaded");
    const std::shared_ptr<NikonCameraController> controller = m_controller;
    if (!controller) {
        logInfo(kEvent, refused);
        co_return;
    }
    std::optional<NikonObjectInfo> info;
    try {
        // An exception leaves info empty, which is reported below as a refusal. This lookup is for
        // the log, so it sets no error message.
        info = co_await controller->getObjectInfo(handle);
    } catch (const std::exception&) {
    }
    if (!self) co_return;
    if (!info) {
        logInfo(kEvent, refused);
        co_return;
    }
    logInfo(kEvent, prefix + QStringLiteral(" storage=0x%1 parent=0x%2 size=%3 name=%4 — not downloaded (the 0xC101 copy is)")
                                 .arg(hex8(info->storageID), hex8(info->parentObject), QString::number(info->objectSize),
                                      info->filename));
}

// --- pushed events ---------------------------------------------------------------------------

void NikonCameraManager::handleInterruptEvent(const QByteArray& container)
{
    // Fields are read in wire order: length in bytes 0-3, type in 4-5, code in 6-7, transaction id
    // in 8-11, first parameter in 12-15.
    PTPDecoder decoder(container);
    const auto length = decoder.readUInt32();
    const auto type = decoder.readUInt16();
    // Twelve bytes is a full header without parameters, and type 4 marks an event container.
    // Anything else is logged and dropped.
    if (container.size() < 12 || !length || type != 4) {
        logDebug(kEvent, QStringLiteral("interrupt event (%1 bytes) — not an event container, ignored").arg(container.size()));
        return;
    }
    const quint16 code = decoder.readUInt16().value_or(0);
    // The value is unused, but the read moves the decoder on; without it the transaction id would
    // be taken for the parameter.
    decoder.readUInt32(); // transaction id
    // A 12-byte container has no parameter and gives 0; from 16 bytes on the first one is read.
    const quint32 param = container.size() >= 16 ? decoder.readUInt32().value_or(0) : 0;
    const QString name = eventName(code);
    // Built on the first valid event and then kept, so the summary can carry its state from one
    // event to the next.
    if (!m_interruptLines) {
        EventLineSummary::Wording wording;
        wording.line = [](quint16 c, const QList<quint32>& p) {
            return QStringLiteral("interrupt %1 param=0x%2 — poll path owns events").arg(eventName(c), hex8(p.value(0)));
        };
        wording.name = [](quint16 c) { return QStringLiteral("interrupt ") + eventName(c); };
        m_interruptLines = std::make_unique<EventLineSummary>(kEvent, m_env.clock, std::move(wording));
    }
    // Noted for every valid container, including those that cause no reaction below.
    m_interruptLines->note(code, {param});
    // The poll path owns events; while no loop runs, a shot from the body's own button or a
    // card change still has to reach the computer, so poll once.
    if (code == 0x4002 || code == 0xC101 || code == 0x4004 || code == 0x4005) launch(reactToInterrupt(code, name));
}

QCoro::Task<> NikonCameraManager::reactToInterrupt(quint16 code, QString name)
{
    QPointer<NikonCameraManager> self(this);
    // With a loop running, that loop will fetch the same event, so reacting here too would handle
    // it twice.
    if (!m_controller || isPollerRunning()) co_return;
    const Connection connection = m_connection.current();
    if (code == 0x4004 || code == 0x4005) {
        logInfo(kEvent, (code == 0x4004 ? QStringLiteral("card inserted") : QStringLiteral("card removed"))
                            + QStringLiteral(" while idle — re-probing slots and re-applying card backup"));
        // The medium is settled before the poll, because handleEvent() picks between logging and
        // downloading a card object by the active medium.
        co_await applyConfiguredRecordingMedia();
        if (!live(self, connection)) co_return;
    } else {
        logInfo(kEvent, QStringLiteral("body shutter pressed while no capture session is running (%1) — polling once so the "
                                       "image reaches the scratch folder as an orphan")
                            .arg(name));
    }
    // The pushed event only triggers the poll. The object handle comes from the list that GetEvent
    // returns, not from the interrupt container.
    co_await pollOnce();
}

} // namespace KivoPTPKit
