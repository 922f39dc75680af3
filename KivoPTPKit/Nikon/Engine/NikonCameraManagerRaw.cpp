// The Nikon bench's raw-command console: one PTP operation per call through the current
// controller, its result appended to the transcript, plus the poller switch, the handles worth
// trying, the bench save of one object and the return to a safe state. Nothing here changes
// what the engine believes about the body; what a command changes on the camera itself
// (recording medium, live view, SDRAM contents) is put back by rawRestoreSafeState().

#include "KivoPTPKit/Nikon/Engine/NikonCameraManager.h"

#include "KivoPTPKit/Engine/EngineLog.h"
#include "KivoPTPKit/Engine/PhotoNaming.h"
#include "KivoPTPKit/Engine/PhotoWriter.h"
#include "KivoPTPKit/Engine/PreviewDecoder.h"
#include "KivoPTPKit/Nikon/Protocol/NikonCameraController.h"
#include "PTPWire/PTPCodes.h"
#include "Platform/Clock.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace KivoPTPKit {

using namespace EngineLog;

namespace {

const QString kRaw = QStringLiteral("nikon.raw");

using Controller = std::shared_ptr<NikonCameraController>;
using Args = QList<quint32>;

// "2026-12-16 13:08:12 +0000": the moment in UTC, ASCII digits whatever the locale.
QString utcStamp(const QDateTime& moment)
{
    // Converted before it is split into date and time, since the date can change too: 01:30 on the
    // 2nd at UTC+2 becomes 23:30 on the 1st.
    const QDateTime utc = moment.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d +0000", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                             t.second());
}

} // namespace

// --- common steps ------------------------------------------------------------------------

void NikonCameraManager::setDebugLog(QString text)
{
    // The debug log is a single text, not a list: each call replaces the one before, so the last
    // step of a command decides what is shown.
    assign(m_debugLog, std::move(text), &NikonCameraManager::debugLogChanged);
}

void NikonCameraManager::reportNoCamera(const QString& label)
{
    // A command without a camera leaves the transcript untouched, as no exchange took place; the
    // debug text and the log are the only traces.
    setDebugLog(label + QStringLiteral(": no camera"));
    logError(kRaw, label + QStringLiteral(" skipped — no camera session"));
}

void NikonCameraManager::appendRawResult(RawCommandResult result)
{
    // Both texts are taken before the result is moved into the transcript below; afterwards it may
    // no longer hold them.
    const QString status = result.statusLine();
    const QString line = result.transcriptLine();
    assign(m_rawTranscript, appendedTranscript(m_rawTranscript, std::move(result), rawTranscriptLimit),
           &NikonCameraManager::rawTranscriptChanged);
    setDebugLog(status);
    logInfo(kRaw, line);
}

void NikonCameraManager::noteSeenHandles(const QList<NikonEvent>& events)
{
    // New handles go to the front, and a handle seen before keeps its place. With 5 in the list,
    // events for 6, 5 and 7 leave 7, 6, 5. Events without an object handle are skipped.
    for (const NikonEvent& event : events) {
        const auto handle = event.objectHandle();
        if (handle && !m_rawSeenHandles.contains(*handle)) m_rawSeenHandles.prepend(*handle);
    }
}

QList<quint32> NikonCameraManager::rawKnownHandles() const
{
    // The fixed SDRAM handle comes first, then the seen handles, newest first, then the download
    // queue, with duplicates left out. Seen 5, 7 and queued 7, 9 give the SDRAM handle, 5, 7, 9.
    QList<quint32> out{NikonCapture::sdramHandle};
    for (const QList<quint32>& list : {m_rawSeenHandles, downloadQueue()})
        for (quint32 handle : list)
            if (!out.contains(handle)) out.append(handle);
    return out;
}

// The shared path of the commands whose reply is just a transcript entry: check for a controller,
// run the given function on it, append the result. Commands that also need the reply's data do
// these steps themselves.
QCoro::Task<> NikonCameraManager::runRawCommand(QString guardLabel, RawCommand command, QList<quint32> arguments)
{
    QPointer<NikonCameraManager> self(this);
    Controller controller = m_controller;
    if (!controller) {
        // The guard label appears only in this report. After a real exchange the texts come from
        // the result.
        reportNoCamera(guardLabel);
        co_return;
    }
    // The arguments travel as a list of 32-bit numbers, so one function type fits every command.
    // The caller and its lambda have to agree on count and order, as the lambdas index the list
    // without checking.
    RawCommandResult result = co_await command(std::move(controller), std::move(arguments));
    // Appended even when the body went meanwhile: the exchange happened.
    if (!self) co_return;
    appendRawResult(std::move(result));
}

// --- commands ----------------------------------------------------------------------------

QCoro::Task<> NikonCameraManager::rawGetDeviceInfo()
{
    // Not a coroutine itself: it hands back the task of runRawCommand(), which the caller can
    // await. The same holds for the other one-line commands below.
    return runRawCommand(QStringLiteral("GetDeviceInfo"), [](Controller c, Args) { return c->rawGetDeviceInfo(); }, {});
}

QCoro::Task<> NikonCameraManager::rawGetVendorPropCodes()
{
    return runRawCommand(QStringLiteral("GetVendorPropCodes"), [](Controller c, Args) { return c->rawGetVendorPropCodes(); }, {});
}

QCoro::Task<> NikonCameraManager::rawGetStorageIDs()
{
    return runRawCommand(QStringLiteral("GetStorageIDs"), [](Controller c, Args) { return c->rawGetStorageIDs(); }, {});
}

QCoro::Task<> NikonCameraManager::rawGetObjectHandles()
{
    return runRawCommand(QStringLiteral("GetObjectHandles"), [](Controller c, Args) { return c->rawGetObjectHandles(); }, {});
}

QCoro::Task<> NikonCameraManager::rawChangeCameraMode(quint32 mode)
{
    // The mode goes to the controller as given; no range is checked here.
    return runRawCommand(QStringLiteral("ChangeCameraMode"), [](Controller c, Args a) { return c->rawChangeCameraMode(a[0]); },
                         {mode});
}

QCoro::Task<> NikonCameraManager::rawSetRecordingMedia(bool toSDRAM)
{
    // The property is written as one byte. This goes straight to the controller and leaves
    // m_activeRecordingMedia alone, so after this command the body and the engine can differ until
    // the medium is applied again.
    return runRawCommand(QStringLiteral("RecordingMedia"),
                         [](Controller c, Args a) { return c->rawSetPropValue(NikonPropCode::recordingMedia, a[0], PTPDataType::uint8); },
                         {toSDRAM ? NikonCapture::toSDRAM : NikonCapture::toCard});
}

QCoro::Task<> NikonCameraManager::rawSetRecordingMediaBoth()
{
    // A method of its own because the bool of rawSetRecordingMedia() can express only two of the
    // three values.
    return runRawCommand(QStringLiteral("RecordingMedia"),
                         [](Controller c, Args a) { return c->rawSetPropValue(NikonPropCode::recordingMedia, a[0], PTPDataType::uint8); },
                         {NikonCapture::toCardAndSDRAM});
}

QCoro::Task<> NikonCameraManager::rawGetRecordingMedia()
{
    // Reads with the same one-byte type that the two setters write, so the values in the
    // transcript can be compared directly.
    return runRawCommand(QStringLiteral("RecordingMedia"),
                         [](Controller c, Args) { return c->rawGetPropValue(NikonPropCode::recordingMedia, PTPDataType::uint8); }, {});
}

QCoro::Task<> NikonCameraManager::rawGetLiveViewProhibit()
{
    // Read as 32 bits, unlike the one-byte recording medium; the type given here decides how the
    // reply is decoded.
    return runRawCommand(QStringLiteral("LiveViewProhibit"),
                         [](Controller c, Args) { return c->rawGetPropValue(NikonPropCode::liveViewProhibit, PTPDataType::uint32); },
                         {});
}

QCoro::Task<> NikonCameraManager::rawDeviceReady()
{
    return runRawCommand(QStringLiteral("DeviceReady"), [](Controller c, Args) { return c->rawDeviceReady(); }, {});
}

QCoro::Task<> NikonCameraManager::rawCaptureViaMedia(bool autofocus, bool toSDRAM)
{
    // The two bools are stored as 0 or 1 and turned back with a test against 0. Autofocus on and
    // toSDRAM off travel as 1, 0 and come out as an autofocus release to the card.
    return runRawCommand(QStringLiteral("InitiateCaptureRecInMedia"),
                         [](Controller c, Args a) {
                             return c->rawInitiateCaptureRecInMedia(a[0] != 0, a[1] != 0 ? NikonRecordingMedia::sdram
                                                                                         : NikonRecordingMedia::card);
                         },
                         {autofocus, toSDRAM});
}

QCoro::Task<> NikonCameraManager::rawCaptureViaMediaBoth(bool autofocus)
{
    // Same operation as rawCaptureViaMedia() with the medium fixed, so autofocus is the only
    // argument. The label differs so that a skipped call can be told apart.
    return runRawCommand(QStringLiteral("InitiateCaptureRecInMedia(both)"),
                         [](Controller c, Args a) {
                             return c->rawInitiateCaptureRecInMedia(a[0] != 0, NikonRecordingMedia::cardAndSDRAM);
                         },
                         {autofocus});
}

QCoro::Task<> NikonCameraManager::rawCaptureViaMedia1(bool autofocus)
{
    // Calls a separate controller method that takes autofocus alone; no medium is passed.
    return runRawCommand(QStringLiteral("InitiateCaptureRecInMedia(1)"),
                         [](Controller c, Args a) { return c->rawInitiateCaptureRecInMedia1(a[0] != 0); }, {autofocus});
}

QCoro::Task<> NikonCameraManager::rawAfCaptureSDRAM()
{
    // The release commands here don't poll afterwards, unlike takePicture(). The object they
    // produce shows up when the poller or a manual GetEvent reads the events.
    return runRawCommand(QStringLiteral("AfCaptureSDRAM"), [](Controller c, Args) { return c->rawAfCaptureSDRAM(); }, {});
}

QCoro::Task<> NikonCameraManager::rawInitiateCaptureRecInSdram()
{
    return runRawCommand(QStringLiteral("InitiateCaptureRecInSdram"),
                         [](Controller c, Args) { return c->rawInitiateCaptureRecInSdram(); }, {});
}

QCoro::Task<> NikonCameraManager::rawInitiateCapture()
{
    return runRawCommand(QStringLiteral("InitiateCapture"), [](Controller c, Args) { return c->rawInitiateCapture(); }, {});
}

QCoro::Task<> NikonCameraManager::rawAfDrive()
{
    return runRawCommand(QStringLiteral("AfDrive"), [](Controller c, Args) { return c->rawAfDrive(); }, {});
}

QCoro::Task<> NikonCameraManager::rawTerminateCapture()
{
    return runRawCommand(QStringLiteral("TerminateCapture"), [](Controller c, Args) { return c->rawTerminateCapture(); }, {});
}

QCoro::Task<> NikonCameraManager::rawGetObjectInfo(quint32 handle)
{
    // The handle is tried as given and need not be in rawKnownHandles(), so any value can be
    // probed.
    return runRawCommand(QStringLiteral("GetObjectInfo"), [](Controller c, Args a) { return c->rawGetObjectInfo(a[0]); },
                         {handle});
}

QCoro::Task<> NikonCameraManager::rawGetObject(quint32 handle)
{
    // The lambda is itself a coroutine because it has to wait for the reply and take it apart. Its
    // by-value parameters live in the coroutine frame across that wait.
    return runRawCommand(QStringLiteral("GetObject"),
                         [](Controller c, Args a) -> QCoro::Task<RawCommandResult> {
                             RawReply reply = co_await c->rawGetObject(a[0]);
                             // Only the result goes on to the transcript. The object's bytes are
                             // dropped here; rawGetObjectAndSave() is the variant that keeps them.
                             co_return std::move(reply.result);
                         },
                         {handle});
}

QCoro::Task<> NikonCameraManager::rawDeleteObject(quint32 handle)
{
    // Goes to the body without touching the download queue or the seen handles, so the deleted
    // handle can still be offered by rawKnownHandles().
    return runRawCommand(QStringLiteral("DeleteObject"), [](Controller c, Args a) { return c->rawDeleteObject(a[0]); }, {handle});
}

QCoro::Task<> NikonCameraManager::rawDelImageSDRAM(quint32 handle)
{
    return runRawCommand(QStringLiteral("DelImageSDRAM"), [](Controller c, Args a) { return c->rawDelImageSDRAM(a[0]); },
                         {handle});
}

QCoro::Task<> NikonCameraManager::rawGetPropValue(quint16 code, PTPDataType type)
{
    // Code and type are widened to 32 bits for the list and cast back in the lambda. Nothing is
    // lost, as both started from narrower values.
    return runRawCommand(QStringLiteral("GetDevicePropValue"),
                         [](Controller c, Args a) { return c->rawGetPropValue(quint16(a[0]), PTPDataType(a[1])); },
                         {code, rawValue(type)});
}

QCoro::Task<> NikonCameraManager::rawSetPropValue(quint16 code, quint32 value, PTPDataType type)
{
    // The order in the list is code, value, type, matching a[0], a[1] and a[2]. The value is
    // passed on at full width together with its type.
    return runRawCommand(QStringLiteral("SetDevicePropValue"),
                         [](Controller c, Args a) { return c->rawSetPropValue(quint16(a[0]), a[1], PTPDataType(a[2])); },
                         {code, value, rawValue(type)});
}

QCoro::Task<> NikonCameraManager::rawStartLiveView()
{
    // Sends the bare operation. A matching rawEndLiveView() is left to the caller.
    return runRawCommand(QStringLiteral("StartLiveView"), [](Controller c, Args) { return c->rawStartLiveView(); }, {});
}

QCoro::Task<> NikonCameraManager::rawEndLiveView()
{
    return runRawCommand(QStringLiteral("EndLiveView"), [](Controller c, Args) { return c->rawEndLiveView(); }, {});
}

// --- commands with an extra step ---------------------------------------------------------

QCoro::Task<> NikonCameraManager::rawGetEvent()
{
    // The flag has to match the opcode, because runRawEvents() uses it to pick both the transcript
    // decoding and the event parser. GetEvent goes with false and GetEventEx with true.
    return runRawEvents(QStringLiteral("GetEvent"), rawValue(NikonOpCode::getEvent), false);
}

QCoro::Task<> NikonCameraManager::rawGetEventEx()
{
    return runRawEvents(QStringLiteral("GetEventEx"), rawValue(NikonOpCode::getEventEx), true);
}

QCoro::Task<> NikonCameraManager::runRawEvents(QString label, quint16 opcode, bool extended)
{
    // These events are not passed to handleEvent(), so a shot among them starts no download. Its
    // handle is remembered instead and can be fetched by hand.
    QPointer<NikonCameraManager> self(this);
    Controller controller = m_controller;
    if (!controller) {
        reportNoCamera(label);
        co_return;
    }
    // The decode set here shapes the transcript text; the events themselves are parsed again from
    // the raw data below.
    const NikonRawDecode decode = extended ? NikonRawDecode::eventsEx() : NikonRawDecode::events();
    RawReply reply = co_await controller->rawSend(label, opcode, {}, std::nullopt, decode);
    if (!self) co_return;
    // Done before the result is appended, so that whoever reacts to the transcript change already
    // finds the new handles in rawKnownHandles().
    noteSeenHandles(extended ? NikonEvent::parseAllEx(reply.data) : NikonEvent::parseAll(reply.data));
    appendRawResult(std::move(reply.result));
}

QCoro::Task<> NikonCameraManager::rawGetPropDesc(quint16 code)
{
    QPointer<NikonCameraManager> self(this);
    Controller controller = m_controller;
    if (!controller) {
        reportNoCamera(QStringLiteral("GetDevicePropDesc"));
        co_return;
    }
    NikonCameraController::RawPropDescReply reply = co_await controller->rawGetPropDesc(code);
    if (!self) co_return;
    // The description is replaced whatever the response code was, so it belongs to the latest
    // request and not to the last successful one.
    assign(m_lastRawPropDesc, std::move(reply.desc), &NikonCameraManager::lastRawPropDescChanged);
    appendRawResult(std::move(reply.result));
}

QCoro::Task<> NikonCameraManager::rawGetObjectAndSave(quint32 handle)
{
    QPointer<NikonCameraManager> self(this);
    Controller controller = m_controller;
    if (!controller) {
        reportNoCamera(QStringLiteral("GetObject→save"));
        co_return;
    }
    RawReply reply = co_await controller->rawGetObject(handle);
    if (!self) co_return;
    // Worked out before the result is moved away. All three must hold: no failure text, an OK
    // response and at least one byte. An OK reply without data is therefore logged but not saved.
    const bool saves = !reply.result.failureText && reply.result.responseCode == PTPResponse::ok && !reply.data.isEmpty();
    // The exchange is recorded before the save starts, so a later write failure doesn't hide that
    // the camera answered.
    appendRawResult(std::move(reply.result));
    if (saves) co_await saveBenchObject(handle, std::move(reply.data));
}

// The bench's own file, beside the downloads but not one of them: the saved-photo list and
// count stay as they are. It goes through the photo writer like every other file of the save
// folder, so a file already there is never replaced (a taken name gets "_1", "_2" …), a
// planted link is never followed and a failed write leaves no partial file.
QCoro::Task<> NikonCameraManager::saveBenchObject(quint32 handle, QByteArray bytes)
{
    QPointer<NikonCameraManager> self(this);
    // Taken now because the bytes are moved into the writer below; the size is still needed for
    // finishing the file and for the messages.
    const qsizetype size = bytes.size();
    // Tells the format by the first two bytes, FF D8, the JPEG start marker. The size is tested
    // first, so short data is never indexed; such data gets .nef like everything else that isn't
    // JPEG.
    const bool isJPEG = size >= 3 && quint8(bytes[0]) == 0xFF && quint8(bytes[1]) == 0xD8;
    const QString folder = saveDirectory();
    // Handle plus a time stamp in milliseconds keeps repeated saves of the same handle apart, for
    // instance the fixed SDRAM handle used shot after shot.
    const QString name = QStringLiteral("RAW_") + hex8(handle) + u'_'
        + PhotoNaming::timeStamp(m_env.clock->now(), PhotoNaming::Stamp::milliseconds)
        + (isJPEG ? QStringLiteral(".jpg") : QStringLiteral(".nef"));
    // Used only in the failure message. On success the path comes from the writer, as a taken name
    // gets a suffix.
    const QString intendedPath = QDir(folder).filePath(name);

    std::optional<QString> failure;
    PhotoWriter::Result written;
    const std::shared_ptr<PhotoWriter> writer = co_await PhotoWriter::open(folder);
    if (!writer->isOpen()) {
        // A folder error is preferred over the general writer failure. The empty text as last
        // resort still sets failure, so the code below can't mistake this for success.
        failure = writer->folderError().value_or(writer->failure().value_or(QString()));
        co_await writer->discard();
    } else if (!co_await Platform::feedWhole(writer->sink(), std::move(bytes))) {
        failure = writer->failure().value_or(QString());
        // A write that stops midway is discarded at once, so finish() is reached only with all
        // bytes fed in.
        co_await writer->discard();
    } else {
        written = co_await writer->finish(name, quint64(size));
        if (!written.ok()) failure = written.error.value_or(QString());
    }
    // Checked only now, so a file already under way is finished or discarded even when the manager
    // is gone; just the reporting is skipped.
    if (!self) co_return;
    if (failure) {
        setDebugLog(QStringLiteral("save failed: ") + *failure);
        logError(kRaw, QStringLiteral("GetObject save failed ") + intendedPath + QStringLiteral(": ") + *failure);
        co_return;
    }

    if (isJPEG) {
        PreviewDecoder::of(this)->decode(written.path, [this](std::optional<QImage> image) {
            // The decoded image arrives through a callback. When decoding fails the previous
            // preview stays, and the saved file is not affected.
            if (image)
                assign(m_lastCapturedImage, CameraImage(std::make_shared<const QImage>(std::move(*image))),
                       &NikonCameraManager::lastCapturedImageChanged);
        });
    }
    setDebugLog(QStringLiteral("saved %1 (%2 B)").arg(QFileInfo(written.path).fileName(), QString::number(size)));
    logInfo(kRaw, QStringLiteral("GetObject bytes saved: %1 (%2 B, %3)")
                      .arg(written.path, QString::number(size),
                           isJPEG ? QStringLiteral("JPEG") : QStringLiteral("not JPEG — filed .nef")));
}

// --- poller switch, restore, transcript --------------------------------------------------

void NikonCameraManager::debugStopPoller()
{
    // Unlike stopSession() this leaves autoStartSessionOnConnect as it is, so the next connection
    // follows the earlier setting. It also reports when no loop was running, and the flag setter
    // then gets false.
    const bool wasRunning = isPollerRunning();
    m_eventPollingTask.stop();
    setPollerRunningFlag(wasRunning);
    setDebugLog(QStringLiteral("Background 0x90C7 poller stopped — manual GetEvent is the only reader"));
    logInfo(kRaw, QStringLiteral("background poller stopped by diagnose screen"));
}

void NikonCameraManager::debugStartPoller()
{
    // Asks for a controller rather than the connected state. A loop already running is not an
    // obstacle: startPollLoop() issues a new ticket, and the older loop is then no longer current.
    if (!m_controller) {
        reportNoCamera(QStringLiteral("StartPoller"));
        return;
    }
    startPollLoop();
    setDebugLog(QStringLiteral("Background 0x90C7 poller running"));
    logInfo(kRaw, QStringLiteral("background poller restarted by diagnose screen"));
}

QCoro::Task<> NikonCameraManager::rawRestoreSafeState()
{
    // Without a body nothing is restored, and saying so is the whole answer.
    if (!m_controller) {
        reportNoCamera(QStringLiteral("Restore safe state"));
        co_return;
    }
    QPointer<NikonCameraManager> self(this);
    // Copied before the wait, so the closing message names the medium that was sent even if the
    // setting changes meanwhile.
    const bool toSDRAM = capturesToSDRAM;
    co_await rawSetRecordingMedia(toSDRAM);
    if (!self) co_return;
    // An existing loop is left undisturbed. The check is needed because debugStartPoller() would
    // start another one in its place.
    if (!isPollerRunning()) debugStartPoller();
    // Set last, because both the raw command and debugStartPoller() write their own text to the
    // debug log.
    setDebugLog(QStringLiteral("Restored: RecordingMedia=") + (toSDRAM ? QStringLiteral("SDRAM") : QStringLiteral("card"))
                + QStringLiteral(", poller running"));
}

QString NikonCameraManager::rawTranscriptText() const
{
    // One header line, then one line per result. An empty transcript gives just the header with
    // its line break, and the last result has no break after it.
    QString text = QStringLiteral("Nikon raw transcript — ")
        + (m_cameraName.isEmpty() ? QStringLiteral("no camera") : m_cameraName) + QStringLiteral(" — ")
        + utcStamp(m_env.clock->now()) + u'\n';
    QStringList lines;
    lines.reserve(m_rawTranscript.size());
    for (const RawCommandResult& result : m_rawTranscript) lines << result.transcriptLine();
    return text + lines.join(u'\n');
}

void NikonCameraManager::clearRawTranscript()
{
    // Counted before the list is emptied, for the message below. The seen handles and the last
    // property description are kept.
    const qsizetype n = m_rawTranscript.size();
    assign(m_rawTranscript, QList<RawCommandResult>(), &NikonCameraManager::rawTranscriptChanged);
    setDebugLog(QStringLiteral("Cleared %1 transcript line(s)").arg(n));
}

} // namespace KivoPTPKit
