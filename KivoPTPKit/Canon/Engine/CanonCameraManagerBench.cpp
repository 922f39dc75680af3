// The diagnose bench's operations of the engine: read-only probes, the connect sequence one
// request at a time, hand-written capture destinations, and the raw-command console with its
// transcript. None of them changes what the engine believes about the body (remote mode,
// capture destination), so the engine's own next set-up still sends everything it needs.

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"

#include "KivoPTPKit/Canon/Engine/CanonEngineInternal.h"
#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"
#include "KivoPTPKit/Canon/Protocol/CanonProperty.h"

#include <QPointer>
#include <QStringList>

namespace KivoPTPKit {

using namespace CanonEngine;

namespace {

// Sends individual diagnostic requests to the connected camera and reports each outcome as a short
// status through setDebugLog, with log lines for detail. Set-up steps go through runStep, which
// turns an exception into a failure status, while console commands go through runRawCommand, which
// files a RawCommandResult in the transcript. The coroutines share one pattern: hold a QPointer to
// the manager and a copy of the controller pointer, stop early without a controller, await, and
// touch members again only if the manager still exists. The transcript is kept in m_rawTranscript
// and rendered by rawTranscriptText.
const QString kProbe = QStringLiteral("ptp.probe");
const QString kStep = QStringLiteral("ptp.step");
const QString kRaw = QStringLiteral("ptp.raw");

// An empty list gives an empty string, so callers that want no dangling separator must test the
// list themselves.
QString handleListText(const QList<quint32>& handles)
{
    QStringList parts;
    for (quint32 h : handles) parts << QStringLiteral("0x") + hex8(h);
    return parts.join(QStringLiteral(", "));
}

} // namespace

// --- probes ------------------------------------------------------------------------------

QCoro::Task<> CanonCameraManager::debugProbeDeviceInfo()
{
    // QPointer becomes null when the manager is destroyed, which can happen while the coroutine is
    // suspended. The plain this pointer would give no sign of that.
    QPointer<CanonCameraManager> self(this);
    // The local copy shares ownership, so the controller outlives the await even if m_controller
    // is reset or replaced meanwhile.
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(QStringLiteral("Probe DeviceInfo: no camera"));
        co_return;
    }
    const auto data = co_await controller->probeDeviceInfo();
    // This test has to come before setDebugLog, which is a call on the manager. A reply that
    // arrives after its destruction is dropped.
    if (!self) co_return;
    if (data) {
        setDebugLog(QStringLiteral("DeviceInfo OK (%1 bytes) — see Logs").arg(data->size()));
        // left(32) returns the whole reply when it is shorter, so no length check is needed. The
        // bytes print as spaced upper-case hex: 0x64 0x00 0x2c becomes "64 00 2C".
        logInfo(kProbe, QStringLiteral("GetDeviceInfo OK len=%1 first32=%2")
                            .arg(data->size())
                            .arg(QString::fromLatin1(data->left(32).toHex(' ').toUpper())));
    } else {
        setDebugLog(QStringLiteral("DeviceInfo FAILED"));
        logError(kProbe, QStringLiteral("GetDeviceInfo failed"));
    }
}

QCoro::Task<> CanonCameraManager::debugProbeStorageIDs()
{
    QPointer<CanonCameraManager> self(this);
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(QStringLiteral("Probe Storage: no camera"));
        co_return;
    }
    // The controller does its own logging and hands nothing back, so the status below can only
    // point to the log and cannot say what was found.
    co_await controller->dumpStorageInfo();
    if (!self) co_return;
    setDebugLog(QStringLiteral("Storage dump logged — open Logs to inspect"));
}

QCoro::Task<> CanonCameraManager::debugProbeObjectHandles()
{
    QPointer<CanonCameraManager> self(this);
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(QStringLiteral("Probe Handles: no camera"));
        co_return;
    }
    const QList<quint32> handles = co_await controller->probeObjectHandlesAll();
    if (!self) co_return;
    const QString list = handleListText(handles);
    QString status = QStringLiteral("GetObjectHandles → %1 handle(s)").arg(handles.size());
    // The list is added only when there is something to show: no handles reads "GetObjectHandles →
    // 0 handle(s)" with no colon after it. The log line keeps its brackets in either case.
    if (!handles.isEmpty()) status += QStringLiteral(": ") + list;
    setDebugLog(status);
    logInfo(kProbe, QStringLiteral("GetObjectHandles count=%1 [%2]").arg(handles.size()).arg(list));
}

// --- set-up, one request at a time -------------------------------------------------------

QCoro::Task<> CanonCameraManager::runStep(StepWork work, QString okStatus, QString okLine, QString failStatus,
                                          QString failLine)
{
    QPointer<CanonCameraManager> self(this);
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(QStringLiteral("Step: no camera"));
        co_return;
    }
    // The error is carried out of the catch block so that a single liveness check covers both
    // outcomes before any member is touched.
    std::optional<QString> error;
    try {
        co_await work(controller);
    } catch (const std::exception& e) {
        error = describeError(e);
    }
    if (!self) co_return;
    if (!error) {
        setDebugLog(okStatus);
        logInfo(kStep, okLine);
    } else {
        setDebugLog(failStatus + QStringLiteral(": ") + *error);
        logError(kStep, failLine + QStringLiteral(": ") + *error);
    }
}

// The numbered steps send one request each and do not check that an earlier step has run, so the
// order is up to the person pressing the buttons.
QCoro::Task<> CanonCameraManager::debugStepSetRemoteMode()
{
    // The lambda captures nothing and gets the controller as its argument, so it depends neither
    // on this nor on m_controller staying unchanged.
    return runStep([](std::shared_ptr<CanonCameraController> c) { return c->setRemoteModeOnly(); },
                   QStringLiteral("✓ Step 1: SetRemoteMode(1)"), QStringLiteral("SetRemoteMode(1) OK"),
                   QStringLiteral("✗ Step 1 failed"), QStringLiteral("SetRemoteMode failed"));
}

QCoro::Task<> CanonCameraManager::debugStepSetEventMode()
{
    return runStep([](std::shared_ptr<CanonCameraController> c) { return c->setEventModeOnly(); },
                   QStringLiteral("✓ Step 2: SetEventMode(1)"), QStringLiteral("SetEventMode(1) OK"),
                   QStringLiteral("✗ Step 2 failed"), QStringLiteral("SetEventMode failed"));
}

// Sends event mode 2 where step 2 sends 1. It carries no step number because it is an alternative
// to that step, not a further one in the sequence.
QCoro::Task<> CanonCameraManager::debugStepSetEventModeInterrupt()
{
    return runStep([](std::shared_ptr<CanonCameraController> c) { return c->setEventModeInterrupt(); },
                   QStringLiteral("✓ SetEventMode(2) Interrupt"),
                   QStringLiteral("SetEventMode(2) Interrupt OK — watch logs for pushed events"),
                   QStringLiteral("✗ SetEventMode(2) failed"), QStringLiteral("SetEventMode(2) Interrupt failed"));
}

QCoro::Task<> CanonCameraManager::debugStepSetCaptureDest()
{
    // The controller's destination write reports its own trouble in the log and never fails.
    return runStep([](std::shared_ptr<CanonCameraController> c) { return c->setCaptureDestination(4); },
                   QStringLiteral("✓ Step 3: SetCaptureDestination"), QStringLiteral("SetCaptureDestination ran"),
                   QStringLiteral("✗ Step 3 failed"), QStringLiteral("SetCaptureDestination failed"));
}

// applyConfiguredCaptureDestination makes this same controller call straight after its destination
// write, which is the order steps 3 and 4 reproduce by hand.
QCoro::Task<> CanonCameraManager::debugStepSetHostCapacity()
{
    return runStep([](std::shared_ptr<CanonCameraController> c) { return c->setHostCapacity(); },
                   QStringLiteral("✓ Step 4: pcHDDCapacity"), QStringLiteral("pcHDDCapacity OK"),
                   QStringLiteral("✗ Step 4 failed"), QStringLiteral("pcHDDCapacity failed"));
}

// --- capture destination buttons -----------------------------------------------------------

QCoro::Task<> CanonCameraManager::debugSetCaptureDestCard()
{
    return setDebugCaptureDestination(QStringLiteral("SD card (Card2)"), 2);
}

QCoro::Task<> CanonCameraManager::debugSetCaptureDestSDRAM()
{
    return setDebugCaptureDestination(QStringLiteral("SDRAM/Host"), 4);
}

QCoro::Task<> CanonCameraManager::debugSetCaptureDestBothCard1()
{
    // The combined values are sums of the single ones: 5 is 4 for the host plus 1 for Card1, and 6
    // is 4 plus 2 for Card2.
    return setDebugCaptureDestination(QStringLiteral("SD + SDRAM (Card1 + Host)"), 5);
}

QCoro::Task<> CanonCameraManager::debugSetCaptureDestBoth()
{
    return setDebugCaptureDestination(QStringLiteral("SD + SDRAM (Card2 + Host)"), 6);
}

// Writes the property directly, so unlike step 3 a refusal arrives here as an exception and is
// shown. The connection's currentCaptureDestination is left as it was: after writing 2 here it may
// still hold 4. rawRestoreSafeState clears that record before it applies the configured value.
QCoro::Task<> CanonCameraManager::setDebugCaptureDestination(QString label, quint32 value)
{
    QPointer<CanonCameraManager> self(this);
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(QStringLiteral("CaptureDest: no camera"));
        co_return;
    }
    std::optional<QString> error;
    try {
        co_await controller->setPropertyEOS(CanonProperty::captureDestination, value, false);
    } catch (const std::exception& e) {
        error = describeError(e);
    }
    if (!self) co_return;
    if (!error) {
        setDebugLog(QStringLiteral("✓ CaptureDest = %1 (%2)").arg(value).arg(label));
        logInfo(kStep, QStringLiteral("CaptureDestination set to %1 (%2)").arg(value).arg(label));
    } else {
        setDebugLog(QStringLiteral("✗ CaptureDest=") + QString::number(value) + QStringLiteral(" (") + label + QStringLiteral(") failed: ")
                    + *error);
        // Passing label and error in one arg call substitutes both in a single pass, so a percent
        // sequence inside the label cannot be taken for the error's placeholder.
        logError(kStep, QStringLiteral("CaptureDestination=%1 (%2) failed: %3").arg(value).arg(label, *error));
    }
}

// --- raw-command console -------------------------------------------------------------------

QCoro::Task<> CanonCameraManager::runRawCommand(QString refusalLabel, RawCommand command, QList<quint32> arguments)
{
    QPointer<CanonCameraManager> self(this);
    auto controller = m_controller;
    if (!controller) {
        setDebugLog(refusalLabel + QStringLiteral(": no camera"));
        logError(kRaw, refusalLabel + QStringLiteral(" skipped — no camera connected"));
        co_return;
    }
    // The arguments travel as a list of quint32, which lets one RawCommand signature serve them
    // all. Each lambda may index only as many entries as its caller put in the list.
    RawCommandResult result = co_await command(controller, std::move(arguments));
    // Kept even when the body went away meanwhile: the exchange happened.
    if (!self) co_return;
    appendRawResult(std::move(result));
}

// Records one result in three places: the transcript, the status and the log. The result is passed
// to appendedTranscript without being moved, because the two lines after it still read from it.
// rawTranscriptLimit is handed over there, so the limit is applied on every append.
void CanonCameraManager::appendRawResult(RawCommandResult result)
{
    setRawTranscript(appendedTranscript(m_rawTranscript, result, rawTranscriptLimit));
    setDebugLog(result.statusLine());
    logInfo(kRaw, result.transcriptLine());
}

// The flag is sent through the argument list as 1 or 0 and turned back into a bool by the
// comparison with zero.
QCoro::Task<> CanonCameraManager::rawSetRemoteMode(bool on)
{
    return runRawCommand(QStringLiteral("SetRemoteMode"),
                         [](std::shared_ptr<CanonCameraController> c, QList<quint32> a) { return c->rawSetRemoteMode(a[0] != 0); },
                         {on ? 1u : 0u});
}

QCoro::Task<> CanonCameraManager::rawSetEventMode(quint32 value)
{
    return runRawCommand(QStringLiteral("SetEventMode"),
                         [](std::shared_ptr<CanonCameraController> c, QList<quint32> a) { return c->rawSetEventMode(a[0]); },
                         {value});
}

QCoro::Task<> CanonCameraManager::rawSetCaptureDestination(quint32 value)
{
    return runRawCommand(QStringLiteral("CaptureDest"),
                         [](std::shared_ptr<CanonCameraController> c, QList<quint32> a) {
                             return c->rawSetCaptureDestination(a[0]);
                         },
                         {value});
}

QCoro::Task<> CanonCameraManager::rawPcHDDCapacity()
{
    return runRawCommand(QStringLiteral("pcHDDCapacity"),
                         [](std::shared_ptr<CanonCameraController> c, QList<quint32>) { return c->rawPcHDDCapacity(); }, {});
}

QCoro::Task<> CanonCameraManager::rawGetEvent()
{
    return runRawCommand(QStringLiteral("GetEvent"),
                         [](std::shared_ptr<CanonCameraController> c, QList<quint32>) { return c->rawGetEvent(); }, {});
}

QCoro::Task<> CanonCameraManager::rawRemoteReleaseOn(quint32 mode)
{
    return runRawCommand(QStringLiteral("RemoteReleaseOn"),
                         [](std::shared_ptr<CanonCameraController> c, QList<quint32> a) { return c->rawRemoteReleaseOn(a[0]); },
                         {mode});
}

QCoro::Task<> CanonCameraManager::rawRemoteReleaseOff(quint32 mode)
{
    return runRawCommand(QStringLiteral("RemoteReleaseOff"),
                         [](std::shared_ptr<CanonCameraController> c, QList<quint32> a) { return c->rawRemoteReleaseOff(a[0]); },
                         {mode});
}

// The order of the list matters: entry 0 is the handle and entry 1 the standard flag, encoded as 1
// or 0.
QCoro::Task<> CanonCameraManager::rawGetObjectInfo(quint32 handle, bool standard)
{
    return runRawCommand(QStringLiteral("GetObjectInfo"),
                         [](std::shared_ptr<CanonCameraController> c, QList<quint32> a) {
                             return c->rawGetObjectInfo(a[0], a[1] != 0);
                         },
                         {handle, standard ? 1u : 0u});
}

QCoro::Task<> CanonCameraManager::rawGetObject(quint32 handle)
{
    return runRawCommand(QStringLiteral("GetObject"),
                         [](std::shared_ptr<CanonCameraController> c, QList<quint32> a) { return c->rawGetObject(a[0]); },
                         {handle});
}

QCoro::Task<> CanonCameraManager::rawGetPartialObject(quint32 handle)
{
    // The console always asks for the object's first MiB.
    return runRawCommand(QStringLiteral("GetPartialObject"),
                         [](std::shared_ptr<CanonCameraController> c, QList<quint32> a) {
                             // Offset 0 and length 0x00100000, which is 1,048,576 bytes. Both are
                             // constants here, so only the handle comes from the caller.
                             return c->rawGetPartialObject(a[0], 0, 0x00100000);
                         },
                         {handle});
}

QCoro::Task<> CanonCameraManager::rawTransferComplete(quint32 handle)
{
    return runRawCommand(QStringLiteral("TransferComplete"),
                         [](std::shared_ptr<CanonCameraController> c, QList<quint32> a) { return c->rawTransferComplete(a[0]); },
                         {handle});
}

QCoro::Task<> CanonCameraManager::rawGetDeviceInfo()
{
    return runRawCommand(QStringLiteral("GetDeviceInfo"),
                         [](std::shared_ptr<CanonCameraController> c, QList<quint32>) { return c->rawGetDeviceInfo(); }, {});
}

// Puts the body back to the engine's configuration after console experiments: remote mode on,
// event mode 1, then the configured destination, host capacity and event polling through
// applyConfiguredCaptureDestination. The first two results are appended to the transcript as they
// arrive, so the first is kept even if the manager is gone before the second.
QCoro::Task<> CanonCameraManager::rawRestoreSafeState()
{
    QPointer<CanonCameraManager> self(this);
    auto controller = m_controller;
    const QString label = QStringLiteral("Restore safe state");
    if (!controller) {
        setDebugLog(label + QStringLiteral(": no camera"));
        logError(kRaw, label + QStringLiteral(" skipped — no camera connected"));
        co_return;
    }
    logInfo(kRaw, QStringLiteral("=== Restore safe state ==="));
    RawCommandResult remote = co_await controller->rawSetRemoteMode(true);
    if (!self) co_return;
    appendRawResult(std::move(remote));
    RawCommandResult events = co_await controller->rawSetEventMode(1);
    if (!self) co_return;
    appendRawResult(std::move(events));
    // Forget the destination so the configured one is written even when it looks current.
    m_connection->currentCaptureDestination.reset();
    // With the record empty, the comparison inside cannot match, so its early return for an
    // unchanged value is not taken.
    co_await applyConfiguredCaptureDestination();
    if (!self) co_return;
    setDebugLog(QStringLiteral("Restored — remote mode + configured destination + capacity"));
    logInfo(kRaw, QStringLiteral("=== Restore complete ==="));
}

// Merges two handle lists and keeps first-seen order, collected handles before polled ones. With
// 10, 11 collected and 11, 12 polled the result is 10, 11, 12. The contains test scans the output
// for each handle, so the cost grows quadratically with the number of handles.
QList<quint32> CanonCameraManager::rawKnownHandles() const
{
    QList<quint32> out;
    for (const QList<quint32>& list : {m_collectedHandles, lastPollHandles()})
        for (quint32 h : list)
            if (!out.contains(h)) out.append(h);
    return out;
}

void CanonCameraManager::clearRawTranscript()
{
    // The size must be read before the transcript is emptied, or the status would report 0.
    const qsizetype n = m_rawTranscript.size();
    setRawTranscript({});
    setDebugLog(QStringLiteral("Cleared %1 transcript line(s)").arg(n));
}

// Renders a heading with the camera name, a rule of 60 box-drawing characters, then one line per
// result in stored order, with no newline at the end. The name is read at the time of the call, so
// it reflects the current camera, not necessarily the one that answered.
QString CanonCameraManager::rawTranscriptText() const
{
    if (m_rawTranscript.isEmpty()) return QStringLiteral("(no commands sent)");
    QStringList lines;
    lines << QStringLiteral("PTP raw transcript — ")
                 + (m_cameraName.isEmpty() ? QStringLiteral("unknown camera") : m_cameraName);
    lines << QString(60, QChar(0x2500));
    for (const RawCommandResult& result : m_rawTranscript) lines << result.transcriptLine();
    return lines.join(u'\n');
}

} // namespace KivoPTPKit
