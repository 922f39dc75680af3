/*
 * Formats camera facts as display text and hands out tables that bind each button to one engine
 * call. Nothing is kept between calls: the texts depend on their arguments, and the tables are
 * built afresh on each request with the engine passed in when a button runs. The exception is the
 * verbose switch, which reads and writes the level of the shared logger. PTPDiagnoseView builds
 * its buttons from one copy of a table and later finds the operation in a new copy by position, so
 * the shape of a table must be the same from call to call. Parsing of numbers, handle titles and
 * transcript rows are delegated to BenchRules.
 */
#include "KivoPTPUIKit/PTPDiagnosePresenter.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPUIKit/BenchRules.h"

#include <QImage>
#include <QStringList>


namespace KivoPTPUIKit {

using Engine = KivoPTPKit::CanonCameraManager;

// --- frame -----------------------------------------------------------------------------------

QString PTPDiagnosePresenter::sizeText(const KivoPTPKit::CameraImage& image, std::optional<QSize> photoPixelSize)
{
    // The presence tests come before the dereferences they protect. QSize::isEmpty is true when
    // either side is zero or less, so a size such as 0×4000 gives the dash too.
    if (!image || image->isNull() || !photoPixelSize || photoPixelSize->isEmpty()) return QStringLiteral("—");
    return QStringLiteral("%1×%2").arg(photoPixelSize->width()).arg(photoPixelSize->height());
}

QString PTPDiagnosePresenter::cardTitle(const KivoPTPKit::CardSlot& slot)
{
    QString title = QStringLiteral("Card %1").arg(slot.slot);
    if (slot.label) title += QStringLiteral(" · ") + *slot.label;
    return title;
}

QString PTPDiagnosePresenter::cardStatusText(const KivoPTPKit::CardSlot& slot)
{
    if (!slot.hasMedia) return QStringLiteral("no card");
    QStringList parts;
    if (const auto capacity = slot.capacityFullText()) parts << *capacity;
    // Both byte counts are unsigned, so the comparison has to come before the subtraction: with
    // free space above capacity the difference would wrap to a huge number. In that case, or when
    // one count is missing, nothing is said about use.
    if (slot.capacityBytes && slot.freeBytes && *slot.capacityBytes >= *slot.freeBytes) {
        const quint64 used = *slot.capacityBytes - *slot.freeBytes;
        // A small remainder still counts as an empty card. With 64,000,000,000 bytes of capacity
        // and 63,950,000,000 free, 50,000,000 are used and the card reads "empty"; with
        // 63,000,000,000 free, 1,000,000,000 are used and usedText is asked instead.
        if (used <= 64'000'000) parts << QStringLiteral("empty");
        else parts << slot.usedText().value_or(QStringLiteral("has content"));
    }
    // The list stays empty when a card is in the slot but neither its capacity text nor a usable
    // pair of byte counts is known.
    return parts.isEmpty() ? QStringLiteral("present") : parts.join(QStringLiteral(" · "));
}

PTPDiagnosePresenter::LiveStatus PTPDiagnosePresenter::liveStatus(const LiveFacts& f)
{
    // The order of the tests sets the priority. Downloading counts only inside a running session;
    // without one, the flag is ignored and the poller and downloader flags decide between partial
    // and idle.
    if (f.sessionRunning && f.downloading)
        return {LiveState::downloading, QStringLiteral("Downloading… (%1 queued)").arg(f.queueCount), {}};
    // The queue goes into a separate text here, so the view can draw it in a plainer style than
    // the state. While downloading, the count is part of the main text and queueText stays empty.
    if (f.sessionRunning)
        return {LiveState::live, QStringLiteral("Live — polling every 1s"),
                f.queueCount > 0 ? QStringLiteral("(%1 queued)").arg(f.queueCount) : QString()};
    if (f.pollerRunning || f.downloaderRunning) {
        auto onOff = [](bool on) { return on ? QStringLiteral("ON") : QStringLiteral("OFF"); };
        return {LiveState::partial,
                QStringLiteral("Partial — poller=%1 %2").arg(onOff(f.pollerRunning), onOff(f.downloaderRunning)), {}};
    }
    return {LiveState::idle, QStringLiteral("Idle — tap ▶ to start"), {}};
}

// --- advanced debug controls -----------------------------------------------------------------

namespace {

using DebugButton = PTPDiagnosePresenter::DebugButton;

// The set-up's success flag means nothing to a button.
QCoro::Task<> dropResult(QCoro::Task<bool> task)
{
    // The task is moved because QCoro tasks can't be copied. Awaiting it here means that the
    // returned task ends only after the set-up has ended.
    co_await std::move(task);
}

// The engine method is a template argument, so the lambda captures nothing and a wrong signature
// fails at compile time. The engine arrives as a parameter when the button is tapped, and no
// pointer to it is stored in the table.
template <QCoro::Task<> (Engine::*op)()>
DebugButton async(const char* title)
{
    return {QString::fromUtf8(title), [](Engine& e) { return (e.*op)(); }, {}};
}

// The counterpart for methods that return at once. It leaves the asynchronous slot empty, so a
// caller has to test which slot is filled before calling: an empty std::function throws when
// called.
template <void (Engine::*op)()>
DebugButton now(const char* title)
{
    return {QString::fromUtf8(title), {}, [](Engine& e) { (e.*op)(); }};
}

} // namespace

// The count may change a title but must not change the number or order of sections, rows or
// buttons. The view builds its widgets with a count of 0 and looks the operation up again with the
// real count at each tap.
QList<PTPDiagnosePresenter::DebugSection> PTPDiagnosePresenter::debugSections(int collectedCount)
{
    // Written out by hand because debugSetupShooting returns a task with a bool, which the async
    // template doesn't accept.
    DebugButton setup{QStringLiteral("All (Setup Shooting)"), [](Engine& e) { return dropResult(e.debugSetupShooting()); }, {}};
    DebugButton collect = async<&Engine::debugCollectHandles>("Collect");
    // Replaces the plain title given one line above; with three collected handles the button reads
    // "Collect (3)".
    collect.title = QStringLiteral("Collect (%1)").arg(collectedCount);
    // The view also knows one place by number: section 4, row 0, button 0 has to stay the Collect
    // button, since its title is updated on each refresh. A section inserted before "Handle
    // Inspection" would shift that place.
    return {
        {QStringLiteral("Reconnect Probe (read-only)"),
         {{async<&Engine::debugProbeDeviceInfo>("Device Info"), async<&Engine::debugProbeStorageIDs>("Storage IDs + Info"),
           async<&Engine::debugProbeObjectHandles>("Object Handles"), async<&Engine::debugPollEvents>("Poll Event")}},
         {}},
        {QStringLiteral("Setup Steps (run individually)"),
         {{async<&Engine::debugStepSetRemoteMode>("1: SetRemoteMode"), async<&Engine::debugStepSetEventMode>("2: SetEventMode"),
           async<&Engine::debugStepSetEventModeInterrupt>("2: SetEventMode(2) Int")},
          {async<&Engine::debugStepSetCaptureDest>("3: CaptureDest"),
           async<&Engine::debugStepSetHostCapacity>("4: pcHDDCapacity")},
          {setup}},
         {}},
        {QStringLiteral("Capture Destination (0xD11C)"),
         {{async<&Engine::debugSetCaptureDestCard>("SD (=2)"), async<&Engine::debugSetCaptureDestSDRAM>("SDRAM (=4)")},
          {async<&Engine::debugSetCaptureDestBothCard1>("SD + SDRAM (=5)"),
           async<&Engine::debugSetCaptureDestBoth>("SD + SDRAM (=6)")}},
         QStringLiteral("Bare card modes route shots away from this app. Prefer the SD Card Backup picker for normal use.")},
        {QStringLiteral("Capture"),
         {{async<&Engine::takePicture>("Shoot"), async<&Engine::debugShootOnly>("Shoot Only"),
           async<&Engine::debugDownloadAll>("Download All")}},
         {}},
        {QStringLiteral("Handle Inspection"),
         {{collect, async<&Engine::debugDownloadCollected>("DL Collected"), async<&Engine::debugDownloadNext>("DL Next"),
           now<&Engine::debugClearCollected>("Clear")}},
         {}},
        {QStringLiteral("Background Tasks"),
         {{now<&Engine::debugStartHandleCollector>("Handle Poller \u25B6\uFE0E"),
           now<&Engine::debugStopHandleCollector>("Handle Poller \u25FC\uFE0E")},
          {now<&Engine::debugStartHandleDownloader>("Downloader \u25B6\uFE0E"),
           now<&Engine::debugStopHandleDownloader>("Downloader \u25FC\uFE0E")},
          {now<&Engine::debugStartPoller>("Auto-Poller \u25B6\uFE0E"), now<&Engine::debugStopPoller>("Auto-Poller \u25FC\uFE0E")}},
         {}},
        {QStringLiteral("Remote Mode"),
         {{async<&Engine::debugEnterRemoteMode>("Enter Remote"), async<&Engine::debugLeaveRemoteMode>("Exit Remote")}},
         {}},
        {QStringLiteral("UI Lock (Physical Shutter)"),
         {{async<&Engine::debugTryUILock>("Lock"), async<&Engine::debugTryUIUnlock>("Unlock"),
           async<&Engine::debugLockDownloadUnlock>("Lock+DL+Unlock")}},
         {}},
    };
}

// --- expert raw commands ---------------------------------------------------------------------

namespace {

using Element = PTPDiagnosePresenter::ExpertElement;

// The operations share one signature with a handle, so the view can run them in the same way.
// Commands that need no handle ignore the argument; takesHandle tells the view to parse the field
// first and to disable the button while the text is not a number.
Element command(const char* opcode, const char* caption, std::function<QCoro::Task<>(Engine&, quint32)> run,
                bool takesHandle = false)
{
    return {Element::Kind::command, QString::fromUtf8(caption), QString::fromLatin1(opcode), takesHandle, std::move(run)};
}

// A note has no operation: its run member is empty and must not be called.
Element note(const char* text) { return {Element::Kind::note, QString::fromUtf8(text), {}, false, {}}; }

} // namespace

std::optional<quint32> PTPDiagnosePresenter::expertHandle(const QString& text)
{
    // An empty result means that the text names no handle. The view uses it both to disable the
    // handle commands and to stop a tap from sending one.
    return BenchRules::parseNumber(text, BenchRules::Trim::blanksAndLineBreaks);
}

// The handle menu writes this title into the handle field, so expertHandle has to be able to read
// it back.
QString PTPDiagnosePresenter::handleMenuTitle(quint32 handle) { return BenchRules::handleTitle(handle); }

QString PTPDiagnosePresenter::warningText()
{
    return QStringLiteral("One PTP command per tap. No retries, no automatic remote mode, no polling. Order matters — a "
                          "destination write with no capacity step leaves the shutter dead until you restore.");
}

// Notes and the handle field take up positions just as commands do. In "5 · Fire" the note is
// element 2, so RemoteReleaseOn(1) is element 3 of section 4, and the view finds it under those
// two numbers.
QList<PTPDiagnosePresenter::ExpertSection> PTPDiagnosePresenter::expertSections()
{
    return {
        {QStringLiteral("1 · Session"),
         {command("0x9114", "SetRemoteMode(1)", [](Engine& e, quint32) { return e.rawSetRemoteMode(true); }),
          command("0x9115", "SetEventMode(1) — polled", [](Engine& e, quint32) { return e.rawSetEventMode(1); }),
          command("0x9115", "SetEventMode(2) — interrupt, unproven", [](Engine& e, quint32) { return e.rawSetEventMode(2); })}},
        {QStringLiteral("2 · Destination"),
         {command("0x9110", "CaptureDest = 4 (Host only)", [](Engine& e, quint32) { return e.rawSetCaptureDestination(4); }),
          command("0x9110", "CaptureDest = 5 (Card1 + Host)", [](Engine& e, quint32) { return e.rawSetCaptureDestination(5); }),
          command("0x9110", "CaptureDest = 6 (Card2 + Host)", [](Engine& e, quint32) { return e.rawSetCaptureDestination(6); })}},
        {QStringLiteral("3 · Arm"),
         {command("0x911A", "pcHDDCapacity — re-arms AvailableShots", [](Engine& e, quint32) { return e.rawPcHDDCapacity(); })}},
        {QStringLiteral("4 · Observe"),
         {command("0x9116", "GetEvent — single, no loop", [](Engine& e, quint32) { return e.rawGetEvent(); }),
          command("0x1001", "GetDeviceInfo — passive liveness", [](Engine& e, quint32) { return e.rawGetDeviceInfo(); })}},
        {QStringLiteral("5 · Fire"),
         {command("0x9128", "RemoteReleaseOn(3) — AF + shutter", [](Engine& e, quint32) { return e.rawRemoteReleaseOn(3); }),
          command("0x9129", "RemoteReleaseOff(3)", [](Engine& e, quint32) { return e.rawRemoteReleaseOff(3); }),
          note("DSLR sequence: On(1) → On(2) → Off(2) → Off(1), then GetEvent."),
          command("0x9128", "RemoteReleaseOn(1) — half-press / AF", [](Engine& e, quint32) { return e.rawRemoteReleaseOn(1); }),
          command("0x9128", "RemoteReleaseOn(2) — full-press", [](Engine& e, quint32) { return e.rawRemoteReleaseOn(2); }),
          command("0x9129", "RemoteReleaseOff(2)", [](Engine& e, quint32) { return e.rawRemoteReleaseOff(2); }),
          command("0x9129", "RemoteReleaseOff(1)", [](Engine& e, quint32) { return e.rawRemoteReleaseOff(1); })}},
        {QStringLiteral("6 · Object"),
         {{Element::Kind::handleField, {}, {}, false, {}},
          command("0x1008", "GetObjectInfo — standard", [](Engine& e, quint32 h) { return e.rawGetObjectInfo(h, true); }, true),
          command("0x9103", "GetObjectInfo — Canon", [](Engine& e, quint32 h) { return e.rawGetObjectInfo(h, false); }, true)}},
        {QStringLiteral("7 · Transfer"),
         {command("0x9104", "GetObject — no TransferComplete", [](Engine& e, quint32 h) { return e.rawGetObject(h); }, true),
          command("0x101B", "GetPartialObject — chunked, untested",
                  [](Engine& e, quint32 h) { return e.rawGetPartialObject(h); }, true),
          command("0x9117", "TransferComplete", [](Engine& e, quint32 h) { return e.rawTransferComplete(h); }, true)}},
        {QStringLiteral("8 · Teardown"),
         {command("0x9114", "SetRemoteMode(0)", [](Engine& e, quint32) { return e.rawSetRemoteMode(false); })}},
    };
}

void PTPDiagnosePresenter::setVerboseLogging(bool on)
{
    auto& log = KivoLog::Log::shared();
    // The level is changed before the message is written. The message has info level, which both
    // settings let through, so switching on and switching off are both recorded.
    log.setMinimumLevel(on ? KivoLog::LogLevel::debug : KivoLog::LogLevel::info);
    log.info(QStringLiteral("diagnose"),
             QStringLiteral("verbose logging %1 (runtime only)").arg(on ? QStringLiteral("ON") : QStringLiteral("OFF")));
}

bool PTPDiagnosePresenter::verboseLoggingIsOn()
{
    // The comparison relies on the level values growing with the amount of detail: a level more
    // detailed than debug would also show the switch as on.
    return int(KivoLog::Log::shared().minimumLevel()) >= int(KivoLog::LogLevel::debug);
}

// --- transcript ------------------------------------------------------------------------------

QList<PTPDiagnosePresenter::TranscriptRow>
PTPDiagnosePresenter::transcriptRows(const QList<KivoPTPKit::RawCommandResult>& transcript)
{
    return BenchRules::transcriptRows(transcript, transcriptRowsShown, false);
}

} // namespace KivoPTPUIKit
