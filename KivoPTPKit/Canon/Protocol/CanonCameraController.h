#pragma once
// The Canon EOS operation layer for one connected body: remote and event mode, capture
// destination and host capacity, shutter release, object download, event polling, card
// listings and property writes, composed over the body's PTPSession.
//
// Thread: GUI thread only. Operations are coroutines; they interleave only at their waits
// (camera I/O, busy retries, pauses), and the transport keeps each transaction whole on the
// wire. Waits go through the injected clock. Errors are PTPSession::PTPError (transport
// failures unchanged, non-OK codes as cameraError) and ControllerError.

#include "KivoPTPKit/Canon/Protocol/CanonEvent.h"
#include "PTPWire/PTPCodes.h"
#include "KivoPTPKit/Camera/CanonImageQuality.h"
#include "KivoPTPKit/Camera/CardSlot.h"
#include "KivoPTPKit/Transport/PTPSession.h"
#include "KivoPTPKit/Camera/RawCommandResult.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <exception>
#include <memory>
#include <optional>

class QIODevice;

namespace Platform {
class Clock;
class DataSink;
}

namespace KivoPTPKit {


class CanonCameraController {
public:
    // A setting label that is not in the Canon vocabulary.
    class ControllerError : public std::exception {
    public:
        enum class Kind { unknownOptionLabel };
        static ControllerError unknownOptionLabel(QString label);
        Kind kind() const { return m_kind; }
        const QString& label() const { return m_label; }
        // "Unknown option label: <label>"
        QString errorDescription() const;
        const char* what() const noexcept override { return m_what.constData(); }

    private:
        ControllerError(Kind kind, QString label);
        Kind m_kind;
        QString m_label;
        QByteArray m_what;
    };

    // Writing a streamed download to its destination failed (disk full, device closed).
    class SinkWriteError : public std::exception {
    public:
        explicit SinkWriteError(QString reason);
        const QString& reason() const { return m_reason; }
        const char* what() const noexcept override { return m_what.constData(); }

    private:
        QString m_reason;
        QByteArray m_what;
    };

    // One entry of a 0x9109 folder listing. The name is camera data, not yet a file name.
    struct EOSFolderEntry {
        quint32 handle = 0;
        quint16 format = 0;
        quint32 size = 0;
        QString name;
        bool isFolder() const { return format == PTPObjectFormat::association; }
        bool isMovie() const { return format == 0xB104 || format == 0xB105 || format == PTPObjectFormat::quickTime; }
        friend bool operator==(const EOSFolderEntry&, const EOSFolderEntry&) = default;
    };

    // One image found on a card. `folder` is the name of the folder that holds it (empty in
    // a storage's root), not a path.
    struct CardImage {
        quint32 handle = 0;
        quint16 format = 0;
        quint32 size = 0;
        QString folder;
        QString filename;
        QString sortKey() const { return folder + QLatin1Char('/') + filename; }
        bool isRaw() const { return format == 0xB101 || format == 0xB103 || format == 0xB108; }
        friend bool operator==(const CardImage&, const CardImage&) = default;
    };

    struct CheckedCardImages {
        QList<CardImage> images;
        bool failed = false; // some folder listing failed or was refused
    };

    // `clock` serves the controller's own pauses; it must outlive the controller.
    explicit CanonCameraController(std::shared_ptr<PTPSession> session, Platform::Clock& clock);
    ~CanonCameraController();
    CanonCameraController(const CanonCameraController&) = delete;
    CanonCameraController& operator=(const CanonCameraController&) = delete;

    const std::shared_ptr<PTPSession>& session() const { return m_session; }

    // --- remote and event mode -----------------------------------------------------------
    QCoro::Task<> setRemoteModeOnly();     // 0x9114 [1]
    QCoro::Task<> setEventModeOnly();      // 0x9115 [1]
    QCoro::Task<> setEventModeInterrupt(); // 0x9115 [2]
    quint32 remoteModeValue() const { return m_remoteModeValue; }
    quint32 eventModeValue() const { return m_eventModeValue; }
    void setRemoteModeValue(quint32 value) { m_remoteModeValue = value; }
    void setEventModeValue(quint32 value) { m_eventModeValue = value; }
    // 0x902F; true only on OK; never fails.
    QCoro::Task<bool> sendAppHello(bool quiet);
    // SetRemoteMode then SetEventMode, once per connection.
    QCoro::Task<> enterRemoteMode();
    // SetRemoteMode 0, busy-retried; never fails, always clears the remote-mode flag.
    QCoro::Task<> leaveRemoteMode();
    bool hasEnteredRemoteMode() const { return m_hasEnteredRemoteMode; }

    // --- capture destination, card slots, host capacity ----------------------------------
    // Writes 0xD11C (two attempts, 200 ms apart); never fails, the outcome is logged.
    QCoro::Task<> setCaptureDestination(quint32 value);
    QCoro::Task<> setHostCapacity();
    QCoro::Task<> setHostCapacityViaPayload();
    static QString captureDestinationLabel(quint32 value);
    // The host's free space as the camera takes it: free clusters (capped at 0xFFFFFFFF),
    // cluster size, 1; without disk figures 87,000,000 clusters of 4,096 bytes.
    struct HostDisk {
        quint64 availableBlocks = 0;
        quint64 blockSize = 0;
    };
    static QByteArray hostCapacityPayload(std::optional<HostDisk> disk);

    // --- release, autofocus, UI lock -----------------------------------------------------
    QCoro::Task<> takePicture();
    QCoro::Task<bool> setUILock();
    QCoro::Task<bool> resetUILock();
    QCoro::Task<> takeShotOnly();
    QCoro::Task<> releaseAllShutterModes();
    QCoro::Task<> takePictureStandardPTP();
    QCoro::Task<> autoFocus();

    // --- object download -----------------------------------------------------------------
    // The object's bytes: Canon GetObject (0x9104), or GetPartialObject (0x101B) in 1 MiB
    // blocks when `chunked` or when GetObject stays busy. When the body refuses 0x9104, the
    // standard GetObject (0x1009), then GetPartialObject, where its DeviceInfo lists them.
    QCoro::Task<QByteArray> downloadObject(quint32 handle, std::optional<quint64> expectedSize, bool chunked);
    QCoro::Task<QByteArray> downloadObjectChunked(quint32 handle, std::optional<quint64> size);
    // The same reads, streamed: every block is written to `sink` as it arrives and dropped,
    // so a photo never sits in memory twice. Returns the number of bytes written. `sink`
    // must stay open until the task ends. Throws SinkWriteError when a write fails.
    QCoro::Task<quint64> downloadObjectTo(quint32 handle, std::optional<quint64> expectedSize, bool chunked,
                                          QIODevice* sink);
    // The same into a data sink (a photo file writer): the transport hands every byte
    // straight to it as it arrives, so the object is never held in memory.
    QCoro::Task<quint64> downloadObjectTo(quint32 handle, std::optional<quint64> expectedSize, bool chunked,
                                          std::shared_ptr<Platform::DataSink> sink);
    // 0x9117, busy-retried; never fails.
    QCoro::Task<> notifyTransferComplete(quint32 handle);

    // --- card listings -------------------------------------------------------------------
    QCoro::Task<QList<quint32>> getObjectHandles();
    QCoro::Task<std::optional<int>> getNumObjects(quint32 storageID, quint32 format);
    QCoro::Task<std::optional<QList<EOSFolderEntry>>> listFolderEOS(quint32 storageID, std::optional<quint32> parent);
    QCoro::Task<std::optional<int>> countCardImages(QList<quint32> storageIDs);
    QCoro::Task<QList<CardImage>> listCardImages(QList<quint32> storageIDs);
    QCoro::Task<CheckedCardImages> listCardImagesChecked(QList<quint32> storageIDs);
    // Entries of a 0x9109 reply; malformed data ends the list early.
    static QList<EOSFolderEntry> parseFolderListing(const QByteArray& data);

    // --- property writes -----------------------------------------------------------------
    QCoro::Task<> setPropertyEOS(quint16 code, quint32 rawValue, bool busyRetry);
    QCoro::Task<> setAperture(QString label);
    QCoro::Task<> setShutterSpeed(QString label);
    QCoro::Task<> setISO(QString label);
    QCoro::Task<> setWhiteBalance(QString label);
    QCoro::Task<> setImageQuality(CanonImageQuality quality);
    // Data phases of SetDevicePropValueEx (0x9110).
    static QByteArray propertyWritePayload(quint16 code, quint32 value);
    static QByteArray imageQualityWritePayload(const CanonImageQuality& quality);

    // --- events --------------------------------------------------------------------------
    QCoro::Task<QList<CanonEvent>> pollEvents(bool quiet);
    QCoro::Task<QList<CanonEvent>> pollEventsWithRawDump();
    // One-line summaries of a raw reply's data: "<n> event(s): 0xC189, …" for a GetEvent
    // reply, "<n> handle(s): 0x…" for an object-handle list.
    static QString eventsReplySummary(const QByteArray& data);
    static QString objectHandlesReplySummary(const QByteArray& data);
    // The summary a raw command's reply gets: absent for RawDecode::none.
    static std::optional<QString> rawReplySummary(RawDecode decode, const QByteArray& data);

    // --- probes (bench) --------------------------------------------------------------------
    // Each request is sent once, without busy retry; none of these fails.
    // The DeviceInfo dataset on OK; absent on another code or a failed exchange.
    QCoro::Task<std::optional<QByteArray>> probeDeviceInfo();
    // GetObjectHandles of all storages; empty on another code or a failed exchange.
    QCoro::Task<QList<quint32>> probeObjectHandlesAll();
    // Writes the storage report (standard and Canon storage requests, first handles probed
    // with both object-information requests) to the log, category "ptp". Reads only.
    QCoro::Task<> dumpStorageInfo();
    struct LiveViewFrame {
        QByteArray data;
        quint32 allocationResult = 0;
        quint32 totalSize = 0;
    };
    // One viewfinder frame (0x9153); throws the transport error or cameraError.
    QCoro::Task<LiveViewFrame> getLiveViewData(quint32 bufferHint);

    // --- raw commands (bench console) ------------------------------------------------------
    // Exactly one request each, sent once (a busy answer is recorded, not resent); never
    // fail: a failed exchange is a result with code 0 and its failure text. The returned data
    // is only counted (and summarized for the events and handle-list decodes), never kept.
    QCoro::Task<RawCommandResult> rawSend(QString label, quint16 opcode, QList<quint32> parameters,
                                          std::optional<QByteArray> payload, RawDecode decode);
    // Only an OK answer changes hasEnteredRemoteMode (to `on`).
    QCoro::Task<RawCommandResult> rawSetRemoteMode(bool on);
    QCoro::Task<RawCommandResult> rawSetEventMode(quint32 value);
    QCoro::Task<RawCommandResult> rawSetCaptureDestination(quint32 value);
    QCoro::Task<RawCommandResult> rawPcHDDCapacity();
    QCoro::Task<RawCommandResult> rawGetEvent();
    QCoro::Task<RawCommandResult> rawRemoteReleaseOn(quint32 mode);
    QCoro::Task<RawCommandResult> rawRemoteReleaseOff(quint32 mode);
    QCoro::Task<RawCommandResult> rawGetObjectInfo(quint32 handle, bool standard);
    QCoro::Task<RawCommandResult> rawGetObject(quint32 handle);
    QCoro::Task<RawCommandResult> rawGetPartialObject(quint32 handle, quint32 offset, quint32 size);
    QCoro::Task<RawCommandResult> rawTransferComplete(quint32 handle);
    QCoro::Task<RawCommandResult> rawGetDeviceInfo();

private:
    using Response = PTPSession::Response;

    // Operation parameters. Built outside the awaiting expression: g++ 12 cannot keep an
    // initializer list's array alive across a co_await.
    template <typename... Args>
    static QList<quint32> params(Args... args)
    {
        return QList<quint32>{quint32(args)...};
    }

    // One request, sent once.
    QCoro::Task<Response> send(quint16 opcode, QList<quint32> parameters = {},
                               std::optional<QByteArray> payload = std::nullopt, bool quiet = false);
    // One request, resent every 100 ms while the body answers busy, at most 50 times.
    // One request sent once; nullopt when the exchange itself failed (the probes' rule).
    QCoro::Task<std::optional<Response>> sendOnceOrNothing(quint16 opcode, QList<quint32> parameters = {});
    QCoro::Task<Response> sendBusyRetried(quint16 opcode, QList<quint32> parameters = {},
                                          std::optional<QByteArray> payload = std::nullopt, bool quiet = false);

    QCoro::Task<Response> sendBusyRetriedInto(quint16 opcode, QList<quint32> parameters,
                                              std::shared_ptr<Platform::DataSink> sink);
    QCoro::Task<quint64> downloadInto(quint32 handle, std::optional<quint64> expectedSize, bool chunked,
                                      std::shared_ptr<Platform::DataSink> sink);
    QCoro::Task<quint64> downloadChunkedInto(quint32 handle, std::optional<quint64> size,
                                             std::shared_ptr<Platform::DataSink> sink);
    // Whether the body's DeviceInfo lists GetObject (0x1009) or GetPartialObject (0x101B);
    // DeviceInfo is read once per connection.
    QCoro::Task<bool> listsStandardReads();
    QCoro::Task<quint64> downloadStandardInto(quint32 handle, std::optional<quint64> expectedSize,
                                              std::shared_ptr<Platform::DataSink> sink);
    QCoro::Task<std::optional<int>> countFolderImages(quint32 storageID, std::optional<quint32> parent, int depth);
    QCoro::Task<CheckedCardImages> collectCardImages(quint32 storageID, std::optional<quint32> parent,
                                                     QString folder, int depth);
    QCoro::Task<> setLabelledProperty(quint16 code, std::optional<quint16> raw, QString label);
    QCoro::Task<bool> sendUILock(quint16 opcode, QString name);
    QCoro::Task<> pressShutter(QString startLine, QString failurePrefix);

    std::shared_ptr<PTPSession> m_session;
    Platform::Clock& m_clock;
    bool m_hasEnteredRemoteMode = false;
    quint32 m_remoteModeValue = 1;
    quint32 m_eventModeValue = 1;
    // The operations the body's DeviceInfo lists, once read; and whether it refused the EOS
    // whole-object read (0x9104) that a standard read then delivered (kept for the session).
    std::optional<QSet<quint16>> m_deviceOperations;
    bool m_eosGetObjectRefused = false;
};

} // namespace KivoPTPKit
