// The Nikon bench's command rows: which raw-console operation of the Nikon engine each row
// calls, with its opcode text and caption, in the order the sections walk a capture by hand.

#include "KivoPTPKit/Nikon/Engine/NikonCameraManager.h"
#include "KivoPTPUIKit/NikonDiagnosePresenter.h"

namespace KivoPTPUIKit {

using Engine = KivoPTPKit::NikonCameraManager;
using Command = NikonDiagnosePresenter::Command;
using Lead = NikonDiagnosePresenter::Lead;

namespace {

// Builds one command row. The caption is decoded as UTF-8 because captions contain characters such
// as — and →, which Latin-1 decoding would split into several wrong ones; the opcode text is plain
// ASCII. That text does not steer the call: `run` alone picks the engine operation, so the two
// have to be changed together. takesHandle defaults to false, so a row that works on the entered
// object handle must pass true explicitly.
Command row(const char* opcode, const char* caption, std::function<QCoro::Task<>(Engine&, quint32)> run,
            bool takesHandle = false)
{
    // The values are positional, and the handle flag comes before the callable here, the reverse
    // of this function's parameter order.
    return {QString::fromLatin1(opcode), QString::fromUtf8(caption), takesHandle, std::move(run)};
}

} // namespace

// Builds the whole list anew on each call, each section being a title, a lead and its rows. The
// lambdas capture nothing and get the engine only when they are run, so the list can be built with
// no camera present and holds no reference to an engine. Each lambda returns the engine's task to
// its caller instead of awaiting it, so finishing and pacing the commands is the caller's part.
QList<NikonDiagnosePresenter::Section> NikonDiagnosePresenter::sections()
{
    // An opcode does not identify a row: 0x9207 appears on several, told apart by caption and
    // arguments. In rawCaptureViaMedia the first flag is autofocus and the second chooses SDRAM
    // over card, so (true, false) is the "AF → card" row. Every lambda accepts a handle, but only
    // those marked true in section 6 use it; DelImageSDRAM(0) passes a fixed 0 and so stays
    // unmarked. Section 7 has no rows, so its lead alone tells what belongs there.
    return {
        {QStringLiteral("1 · Session — what does this body advertise?"), Lead::none,
         {row("0x1001", "GetDeviceInfo — model, fw, vendor ext, capture + event opcodes",
              [](Engine& e, quint32) { return e.rawGetDeviceInfo(); }),
          row("0x90CA", "GetVendorPropCodes — hidden 0xD0xx properties", [](Engine& e, quint32) { return e.rawGetVendorPropCodes(); }),
          row("0x1004", "GetStorageIDs", [](Engine& e, quint32) { return e.rawGetStorageIDs(); }),
          row("0x1007", "GetObjectHandles(all) — card objects; SDRAM never appears here",
              [](Engine& e, quint32) { return e.rawGetObjectHandles(); }),
          row("0x90C2", "ChangeCameraMode(1) — host control (0xA003 = already)",
              [](Engine& e, quint32) { return e.rawChangeCameraMode(1); }),
          row("0x90C2", "ChangeCameraMode(0) — release host control", [](Engine& e, quint32) { return e.rawChangeCameraMode(0); })}},
        {QStringLiteral("2 · Destination — SDRAM (host) vs card"), Lead::none,
         {row("0x1015", "Read RecordingMedia (0xD10B): 1 = SDRAM, 0 = card", [](Engine& e, quint32) { return e.rawGetRecordingMedia(); }),
          row("0x1016", "Set RecordingMedia = SDRAM", [](Engine& e, quint32) { return e.rawSetRecordingMedia(true); }),
          row("0x1016", "Set RecordingMedia = card", [](Engine& e, quint32) { return e.rawSetRecordingMedia(false); }),
          row("0x1016", "Set RecordingMedia = card + SDRAM (2) — SD Card Backup; bench Q1",
              [](Engine& e, quint32) { return e.rawSetRecordingMediaBoth(); }),
          row("0x1015", "Read LiveViewProhibit (0xD1A4) — bit 12 = unretrieved SDRAM image",
              [](Engine& e, quint32) { return e.rawGetLiveViewProhibit(); })}},
        {QStringLiteral("3 · Ready"), Lead::none,
         {row("0x90C8", "DeviceReady — one poll (OK/0xA201 ready · 0x2019/0xA200 busy)",
              [](Engine& e, quint32) { return e.rawDeviceReady(); })}},
        {QStringLiteral("4 · Fire — each is ONE release; press DeviceReady after"), Lead::none,
         {row("0x9207", "InitiateCaptureRecInMedia(noAF → SDRAM)", [](Engine& e, quint32) { return e.rawCaptureViaMedia(false, true); }),
          row("0x9207", "InitiateCaptureRecInMedia(AF → SDRAM)", [](Engine& e, quint32) { return e.rawCaptureViaMedia(true, true); }),
          row("0x9207", "InitiateCaptureRecInMedia(noAF → card)", [](Engine& e, quint32) { return e.rawCaptureViaMedia(false, false); }),
          row("0x9207", "InitiateCaptureRecInMedia(AF → card)", [](Engine& e, quint32) { return e.rawCaptureViaMedia(true, false); }),
          row("0x9207",
              "InitiateCaptureRecInMedia(noAF → card + SDRAM, param 2) — 0x2006 here means: keep param 1, property 2",
              [](Engine& e, quint32) { return e.rawCaptureViaMediaBoth(false); }),
          row("0x9207", "InitiateCaptureRecInMedia 1-param (D3X idiom)", [](Engine& e, quint32) { return e.rawCaptureViaMedia1(false); }),
          row("0x90CB", "AfCaptureSDRAM — AF then release, SDRAM only (no 0x9207 bodies)",
              [](Engine& e, quint32) { return e.rawAfCaptureSDRAM(); }),
          row("0x90C0", "InitiateCaptureRecInSdram — no AF, SDRAM only (oldest)",
              [](Engine& e, quint32) { return e.rawInitiateCaptureRecInSdram(); }),
          row("0x100E", "InitiateCapture — standard PTP release (libgphoto2 fallback)",
              [](Engine& e, quint32) { return e.rawInitiateCapture(); }),
          row("0x90C1", "AfDrive — focus only", [](Engine& e, quint32) { return e.rawAfDrive(); }),
          row("0x920C", "TerminateCapture — end a bulb release", [](Engine& e, quint32) { return e.rawTerminateCapture(); })}},
        {QStringLiteral("5 · Events — who announced the shot?"), Lead::pollerSwitch,
         {row("0x90C7", "GetEvent — classic 6-byte records (all DSLR / Z)", [](Engine& e, quint32) { return e.rawGetEvent(); }),
          row("0x941C", "GetEventEx — multi-param records (D780 / Z); UNVERIFIED parser",
              [](Engine& e, quint32) { return e.rawGetEventEx(); })}},
        {QStringLiteral("6 · Object — on the handle below"), Lead::handleRow,
         {row("0x1008", "GetObjectInfo — name, format, size; advances a burst frame",
              [](Engine& e, quint32 h) { return e.rawGetObjectInfo(h); }, true),
          row("0x1009", "GetObject — transfer, bytes discarded", [](Engine& e, quint32 h) { return e.rawGetObject(h); }, true),
          row("0x1009", "GetObject → save to the images folder as RAW_<handle>_<time>",
              [](Engine& e, quint32 h) { return e.rawGetObjectAndSave(h); }, true),
          row("0x100B", "DeleteObject — free it (0x2009 = body wants DelImageSDRAM instead)",
              [](Engine& e, quint32 h) { return e.rawDeleteObject(h); }, true),
          row("0x90C3", "DelImageSDRAM(handle)", [](Engine& e, quint32 h) { return e.rawDelImageSDRAM(h); }, true),
          row("0x90C3", "DelImageSDRAM(0) — free EVERY SDRAM image", [](Engine& e, quint32) { return e.rawDelImageSDRAM(0); })}},
        {QStringLiteral("7 · Properties — read the desc, then set from its own choices"), Lead::properties, {}},
        {QStringLiteral("8 · Live view — Nikon 1 needs it ON before a release"), Lead::none,
         {row("0x9201", "StartLiveView", [](Engine& e, quint32) { return e.rawStartLiveView(); }),
          row("0x9202", "EndLiveView", [](Engine& e, quint32) { return e.rawEndLiveView(); })}},
    };
}

// Asks the engine for its present state and keeps no flag here, so a press acts on what the poller
// is doing at that moment, even if it was started or stopped elsewhere. While it runs it competes
// with the event rows of section 5 for the same events, which is why the bench offers the switch
// there.
void NikonDiagnosePresenter::togglePoller(Engine& engine)
{
    if (engine.isPollerRunning()) engine.debugStopPoller();
    else engine.debugStartPoller();
}

} // namespace KivoPTPUIKit
