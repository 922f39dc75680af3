#pragma once
// The Nikon command layer of one connected body: session set-up with the choice of capture
// path, releases with their parameter fallbacks and busy retries, the DeviceReady wait,
// autofocus, event polls, object information, download and release, properties, the
// camera clock, the recording media and the card slots, over the body's PTPSession.
//
// While it runs it learns three facts about the body (a release takes only the autofocus
// parameter; DeleteObject is refused; destination 2 of 0x9207 is refused) so a form the body
// refused is not sent again during this connection. The flags only go from false to true
// and are read anew at every send.
//
// Thread: GUI thread only. Operations are coroutines that interleave at their waits (a
// command in flight, a pause): an engine poll may run between two release retries or
// during the DeviceReady wait. No lock is held across them; the transport keeps each
// transaction whole. Every pause goes through the injected clock and always lasts its full
// time. An operation keeps the controller's state alive while it runs, so dropping the
// controller mid-operation is safe; `clock` must outlive every operation.
//
// Errors: PTPSession::PTPError (a refused command as cameraError with its code,
// notConnected, invalidResponse) or the transport's own error, passed on unchanged. The
// operations that only inform (DeviceReady wait, object release, recording-media write,
// counts, card slots) never throw: they answer false, nullopt or less, with one log line.

#include "KivoPTPKit/Camera/CardSlot.h"
#include "KivoPTPKit/Nikon/Protocol/NikonCodes.h"
#include "KivoPTPKit/Nikon/Protocol/NikonEvent.h"
#include "KivoPTPKit/Nikon/Protocol/NikonObjectInfo.h"
#include "KivoPTPKit/Nikon/Protocol/NikonPropDesc.h"
#include "KivoPTPKit/Nikon/Protocol/NikonRawCommands.h"
#include "KivoPTPKit/Transport/RawTransaction.h"
#include "PTPWire/PTPDeviceInfo.h"
#include "KivoPTPKit/Transport/PTPSession.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

namespace Platform {
class Clock;
class DataSink;
}

namespace KivoPTPKit {

class NikonCameraController {
public:
    NikonCameraController(std::shared_ptr<PTPSession> session, Platform::Clock& clock);
    ~NikonCameraController();
    NikonCameraController(const NikonCameraController&) = delete;
    NikonCameraController& operator=(const NikonCameraController&) = delete;

    const std::shared_ptr<PTPSession>& session() const { return m_state->session; }
    // The body's DeviceInfo with its vendor property codes; absent until set-up read it.
    const std::optional<PTPDeviceInfo>& deviceInfo() const { return m_state->deviceInfo; }
    // The body refused destination 2 (card + SDRAM): such releases now ask for SDRAM.
    bool cardAndSDRAMParamRefused() const { return m_state->cardAndSDRAMParamRefused; }

    // --- set-up, capture, device ready, events ---------------------------------------------
    // Reads DeviceInfo (only this step can fail), adds the vendor property codes, logs the
    // capture path and asks for host control when told to.
    QCoro::Task<> initializeSession(bool hostControl);
    // The body lists a release this layer can use (0x9207, 0x90C0 or 0x90CB).
    bool canCapture() const;
    // Polls DeviceReady until ready (OK or 0xA201), another answer, a failure, or
    // `timeoutSeconds` have passed; busy answers (0x2019, 0xA200) wait `pollIntervalMs`.
    // Never throws: the reason for false is in the log.
    QCoro::Task<bool> waitForDeviceReady(double timeoutSeconds, quint64 pollIntervalMs);
    QCoro::Task<> capture(bool autofocus, bool toSDRAM);
    // One shutter release (retried 20 ms apart while the body answers busy, at most 100
    // sends), then up to 120 s for DeviceReady, whose outcome does not fail the capture.
    QCoro::Task<> capture(bool autofocus, NikonRecordingMedia media);
    // AfDrive, then up to 5 s for DeviceReady.
    QCoro::Task<> autofocus();
    // One GetEvent poll; an empty list is a normal answer.
    QCoro::Task<QList<NikonEvent>> getEvents();

    // --- objects ---------------------------------------------------------------------------
    QCoro::Task<NikonObjectInfo> getObjectInfo(quint32 handle);
    // The object's bytes, whole.
    QCoro::Task<QByteArray> downloadObject(quint32 handle);
    // The object's bytes streamed into `sink` as they arrive (never held whole); the number
    // received. Fails like downloadObject(); a sink that stopped taking bytes fails with an
    // osError carrying the sink's reason.
    QCoro::Task<quint64> downloadObjectInto(quint32 handle, std::shared_ptr<Platform::DataSink> sink);
    // Frees the object on the camera: DeleteObject, or DelImageSDRAM where that is refused.
    QCoro::Task<> releaseObject(quint32 handle);

    // --- properties and clock --------------------------------------------------------------
    QCoro::Task<NikonPropDesc> getPropDesc(quint16 code);
    QCoro::Task<> setStringProperty(quint16 code, QString value);
    // The value in the width of `type` (higher bits dropped); a type that is not an 8-, 16-
    // or 32-bit integer throws invalidResponse and sends nothing.
    QCoro::Task<> setProperty(quint16 code, quint32 value, PTPDataType type);
    QCoro::Task<std::optional<QString>> getStringProperty(quint16 code);
    // nullopt when the value cannot be read, is a string or is negative.
    QCoro::Task<std::optional<quint32>> getPropertyUInt32(quint16 code, PTPDataType type);
    QCoro::Task<std::optional<QDateTime>> getDateTime();
    QCoro::Task<> setDateTime(QDateTime moment, QTimeZone zone);

    // --- recording media, counts, card slots ------------------------------------------------
    // True when the camera took the value.
    QCoro::Task<bool> setRecordingMedia(NikonRecordingMedia media);
    QCoro::Task<> setRecordingMedia(bool toSDRAM);
    QCoro::Task<std::optional<qint64>> numObjects(quint32 storageID, quint32 format);
    // Images (objects that are not folders) on the given storages; nullopt when none could
    // be counted.
    QCoro::Task<std::optional<qint64>> countCardImages(QList<quint32> storageIDs);
    QCoro::Task<QList<CardSlot>> cardSlots();

    // --- raw commands of the bench (NikonRawCommands.cpp) ------------------------------------
    // Each sends exactly what it builds, once: no busy retry, no fallback, no look at the
    // DeviceInfo, and the learned flags stay as they are. None throws: a failed send comes
    // back as a result with response code 0 and the error's text.
    // The result with its detail, and the reply's data (empty after a failed send).
    using RawReply = KivoPTPKit::RawReply;
    QCoro::Task<RawReply> rawSend(QString label, quint16 opcode, QList<quint32> parameters,
                                  std::optional<QByteArray> payload, NikonRawDecode decode);
    QCoro::Task<RawCommandResult> rawGetDeviceInfo();
    QCoro::Task<RawCommandResult> rawGetVendorPropCodes();
    QCoro::Task<RawCommandResult> rawGetStorageIDs();
    QCoro::Task<RawCommandResult> rawGetObjectHandles();
    QCoro::Task<RawCommandResult> rawChangeCameraMode(quint32 mode);
    // The value goes in the width of `type`: 1 byte for (u)int8, 2 for (u)int16, 4 for every
    // other type, string included; higher bits are dropped.
    QCoro::Task<RawCommandResult> rawSetPropValue(quint16 code, quint32 value, PTPDataType type);
    QCoro::Task<RawCommandResult> rawGetPropValue(quint16 code, PTPDataType type);
    QCoro::Task<RawCommandResult> rawDeviceReady();
    QCoro::Task<RawCommandResult> rawInitiateCaptureRecInMedia(bool autofocus, bool toSDRAM);
    QCoro::Task<RawCommandResult> rawInitiateCaptureRecInMedia(bool autofocus, NikonRecordingMedia media);
    QCoro::Task<RawCommandResult> rawInitiateCaptureRecInMedia1(bool autofocus);
    QCoro::Task<RawCommandResult> rawAfCaptureSDRAM();
    QCoro::Task<RawCommandResult> rawInitiateCaptureRecInSdram();
    QCoro::Task<RawCommandResult> rawInitiateCapture();
    QCoro::Task<RawCommandResult> rawAfDrive();
    QCoro::Task<RawCommandResult> rawTerminateCapture();
    QCoro::Task<RawCommandResult> rawGetObjectInfo(quint32 handle);
    // `data` is the object's bytes as received (empty after a failed send).
    QCoro::Task<RawReply> rawGetObject(quint32 handle);
    QCoro::Task<RawCommandResult> rawDeleteObject(quint32 handle);
    // Handle 0 stands for every image in the camera's SDRAM.
    QCoro::Task<RawCommandResult> rawDelImageSDRAM(quint32 handle);
    struct RawPropDescReply {
        RawCommandResult result;
        std::optional<NikonPropDesc> desc; // only for an OK reply that parses
    };
    QCoro::Task<RawPropDescReply> rawGetPropDesc(quint16 code);
    QCoro::Task<RawCommandResult> rawStartLiveView();
    QCoro::Task<RawCommandResult> rawEndLiveView();
    QCoro::Task<RawCommandResult> rawGetEvent();
    QCoro::Task<RawCommandResult> rawGetEventEx();

    // What an operation holds on to while it runs (the controller may go meanwhile).
    struct State {
        std::shared_ptr<PTPSession> session;
        Platform::Clock* clock = nullptr;
        std::optional<PTPDeviceInfo> deviceInfo;
        bool captureTakesOneParam = false;
        bool deleteObjectUnsupported = false;
        bool cardAndSDRAMParamRefused = false;
    };

private:
    std::shared_ptr<State> m_state;
};

} // namespace KivoPTPKit
