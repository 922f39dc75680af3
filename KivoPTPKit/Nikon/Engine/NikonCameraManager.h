#pragma once
// The Nikon camera engine: one object that holds at most one Nikon body on USB at a time. It
// finds the body through its device browser, opens and sets up the session in a fixed order,
// polls the body's events with a back-off, releases the shutter, downloads every new photo
// into the shared save folder, and publishes the body's settings, clock, card slots and
// card-backup state on the GUI thread.
//
// The implementation is split by concern:
//   NikonCameraManager.cpp           state, notifications, construction, disconnect
//   NikonCameraManagerSession.cpp    device browser, session set-up, preset auto-apply
//   NikonCameraManagerEvents.cpp     shutter release, poll loop, event handling, pushed events
//   NikonCameraManagerDownloads.cpp  download queue, download-and-save, save folder
//   NikonCameraManagerSettings.cpp   exposure settings, image size, camera clock
//   NikonCameraManagerCardBackup.cpp card slots, card count, card backup, recording media
//   NikonCameraManagerRaw.cpp        the bench's raw-command console and its transcript
//
// It is the shared engine pieces (KivoPTPKit/Engine) plus the Nikon rules.
//
// Every field is read and written on the GUI thread. Background work is coroutines that hold
// the engine through a QPointer and keep the connection they began under; after every
// co_await they go on only while that connection is still the current one, so a body that
// was unplugged or disconnected mid-way is never reported connected or written into.

#include "KivoPTPKit/Engine/ConnectionScope.h"
#include "KivoPTPKit/Engine/EngineSettings.h"
#include "KivoPTPKit/Engine/SameValue.h"
#include "KivoPTPKit/Engine/SaveBacklog.h"
#include "KivoPTPKit/Engine/SaveVolume.h"
#include "KivoPTPKit/Engine/TaskSlot.h"
#include "KivoPTPKit/Engine/TransferQueue.h"
#include "KivoPTPKit/Camera/CardSlot.h"
#include "KivoPTPKit/Nikon/Protocol/NikonCodes.h"
#include "KivoPTPKit/Nikon/Protocol/NikonPropDesc.h"
#include "KivoPTPKit/Camera/RawCommandResult.h"
#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "PTPWire/PTPValue.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>

namespace Platform {
class CameraDevice;
class DeviceBrowser;
class Clock;
class NotificationCenter;
class UserDefaults;
}

namespace KivoPTPKit {

class CameraPresetLibrary;
class EventLineSummary;
class NikonCameraController;
struct NikonEvent;
class PTPSession;
class SaveFolderModel;

// What the engine knows about the held body that ends with the connection: the download
// queue, the drain's flag, the property types and the body's current choices per property.
struct NikonConnection {
    TransferQueue downloads{TransferQueue::Policy::everyAnnouncement()};
    bool isDraining = false;
    QHash<quint16, PTPDataType> propTypes;
    // The wire values the body offered at the last read of each numeric property, in the
    // order of its option labels.
    QHash<quint16, QList<quint32>> choiceValues;
    QList<quint32> imageQualityChoices;
    // The handle of each photo in the save backlog: the object stays on the body until it is
    // saved (an SDRAM image is served again, oldest first, under 0xFFFF0001).
    QHash<QString, quint32> unsavedHandles;
    quint64 unsavedSerial = 0;
    bool isWatchingSaveFolder = false;
};

class NikonCameraManager final : public PTPCameraManaging {
    Q_OBJECT

public:
    // Collaborators, as for the other engines: the clock for every wait, the notification
    // center, the user defaults of the per-model card-backup choice, the device browser (null:
    // no discovery), the preset library and the engine-wide switches. Null means the
    // process-wide one.
    struct Environment {
        Platform::Clock* clock = nullptr;
        Platform::NotificationCenter* notifications = nullptr;
        Platform::UserDefaults* defaults = nullptr;
        std::shared_ptr<Platform::DeviceBrowser> deviceBrowser;
        CameraPresetLibrary* presets = nullptr;
        EngineSettings* settings = nullptr;
        SaveVolume saveVolume;  // the real file system when empty
    };

    // The error of download(item:) for an item whose camera file is gone.
    class ItemError : public std::exception {
    public:
        const char* what() const noexcept override { return "Item has no underlying ICCameraFile"; }
    };

    explicit NikonCameraManager(Environment environment, QObject* parent = nullptr);
    ~NikonCameraManager() override;

    // The process-wide engine over the system clock, the default notification center, the
    // standard user defaults and a USB device browser.
    static NikonCameraManager& shared();

    // --- type-level switches ---------------------------------------------------------------
    static QString saveDirectory() { return EngineSettings::shared().saveDirectory(); }
    static void setSaveDirectory(const QString& folder) { EngineSettings::shared().setSaveDirectory(folder); }
    static inline const EngineSwitch<&EngineSettings::autoApplyPresetsOnConnect, &EngineSettings::setAutoApplyPresetsOnConnect>
        autoApplyPresetsOnConnect{};
    static inline const EngineSwitch<&EngineSettings::autoSyncClockOnConnect, &EngineSettings::setAutoSyncClockOnConnect>
        autoSyncClockOnConnect{};
    // Shots reach the computer through the body's SDRAM while card backup is off.
    static inline bool capturesToSDRAM = true;
    // RecordingMedia written when card backup is on and a card is present.
    static inline NikonRecordingMedia cardBackupMedia = NikonRecordingMedia::card;
    // The set-up asks the body for host control (the application turns it off at start-up).
    static inline bool entersHostControl = true;

    static constexpr quint16 vendorID = 0x04B0;
    static constexpr auto nikonCameraConnected = "NikonCameraConnected";
    static constexpr auto nikonCameraDisconnected = "NikonCameraDisconnected";
    static constexpr auto nikonCameraStateChanged = "NikonCameraStateChanged";

    // --- published state -------------------------------------------------------------------
    PTPConnectionState connectionState() const override { return m_connectionState; }
    QString cameraName() const override { return m_cameraName; }
    QString reportedModel() const override { return m_reportedModel; }
    QString cameraManufacturer() const override { return m_cameraManufacturer; }
    std::optional<QString> lastErrorMessage() const override { return m_lastErrorMessage; }
    int pendingSaveCount() const override { return m_saveBacklog.count(); }
    std::optional<QString> saveFailureReason() const override { return m_saveBacklog.shownReason(); }
    // How often the save folder is looked at while photos wait for it.
    static constexpr int saveRetryIntervalMs = 5000;
    bool isApplyingPreset() const override { return m_isApplyingPreset; }
    QList<CameraItem> items() const override { return {}; }
    CameraImage lastCapturedImage() const override { return m_lastCapturedImage; }
    int savedPhotoCount() const override;
    QList<QUrl> savedPhotoURLs() const override;
    QList<QUrl> savedRawURLs() const;
    bool isDownloading() const override { return m_isDownloading; }
    QString aperture() const override { return m_labels.value(kAperture); }
    QString shutterSpeed() const override { return m_labels.value(kShutter); }
    QString iso() const override { return m_labels.value(kISO); }
    QString whiteBalance() const override { return m_labels.value(kWhiteBalance); }
    QString imageQuality() const override { return m_labels.value(kQuality); }
    QString imageSize() const { return m_labels.value(kImageSize); }
    QStringList apertureOptions() const override { return m_options.value(kAperture); }
    QStringList shutterSpeedOptions() const override { return m_options.value(kShutter); }
    QStringList isoOptions() const override { return m_options.value(kISO); }
    QStringList whiteBalanceOptions() const override { return m_options.value(kWhiteBalance); }
    QStringList imageQualityOptions() const override { return m_options.value(kQuality); }
    QStringList imageSizeOptions() const { return m_options.value(kImageSize); }
    QList<quint32> imageQualityChoices() const { return m_connection->imageQualityChoices; }
    QString cardBackupSlot() const { return m_cardBackupSlot; }
    QList<CardSlot> cardSlots() const { return m_cardSlots; }
    std::optional<NikonRecordingMedia> activeRecordingMedia() const { return m_activeRecordingMedia; }
    std::optional<int> cardObjectCount() const { return m_cardObjectCount; }
    std::optional<quint64> lastCardFreeBytes() const { return m_lastCardFreeBytes; }
    std::optional<QDateTime> cameraClock() const override { return m_cameraClock; }
    std::optional<QDateTime> cameraClockReadAt() const override { return m_cameraClockReadAt; }
    bool isPollerRunning() const { return m_eventPollingTask.isRunning(); }
    QList<quint32> downloadQueue() const { return m_connection->downloads.handles(); }
    QHash<quint16, PTPDataType> propTypes() const { return m_connection->propTypes; }

    bool connectionEnabled = true;
    bool autoStartSessionOnConnect = false;
    bool isAutoMonitoring() const { return m_isAutoMonitoring; }
    void setAutoMonitoring(bool on) { m_isAutoMonitoring = on; }

    std::shared_ptr<NikonCameraController> controller() const { return m_controller; }
    std::shared_ptr<PTPSession> ptpSession() const { return m_ptpSession; }

    // --- discovery and lifecycle (NikonCameraManagerSession.cpp) ------------------------------
    void startAutoMonitor() override;
    void startSearching() override;
    void stopSearching() override;
    void connectDiscoveredDevice();
    void disconnect() override;

    // --- capture and polling (NikonCameraManagerEvents.cpp) -----------------------------------
    QCoro::Task<> takePicture() override;
    // One GetEvent and the handling of its events; true when there were events.
    QCoro::Task<bool> pollOnce();
    void startSession();
    void stopSession();
    void startPollLoop();
    QCoro::Task<> handleEvent(quint16 code, quint32 param);
    // The bytes of one pushed event container (any thread is fine for the parse and the log;
    // the reaction runs on the GUI thread).
    void handleInterruptEvent(const QByteArray& container);

    // --- downloads and save folder (NikonCameraManagerDownloads.cpp) --------------------------
    QCoro::Task<> drainDownloadQueue();
    static QString cardFreeDeltaText(qint64 delta);
    QList<QUrl> ptpScratchOrphanURLs() override;
    void refreshScratchFolder() override;
    void removeScratchFile(QUrl url) override;
    void clearScratchFolder() override;
    QCoro::Task<QUrl> download(CameraItem item) override;

    // --- settings and clock (NikonCameraManagerSettings.cpp) ----------------------------------
    QCoro::Task<> refreshAllSettings() override;
    QCoro::Task<> refreshProperty(quint16 code);
    QCoro::Task<> setAperture(QString label) override;
    QCoro::Task<> setShutterSpeed(QString label) override;
    QCoro::Task<> setISO(QString label) override;
    QCoro::Task<> setWhiteBalance(QString label) override;
    QCoro::Task<> setImageQuality(QString label) override;
    QCoro::Task<> setImageSize(QString label);
    // The published label of 0x5004, 0x5005, 0x5007, 0x500D or 0x500F; "?" for another code.
    QString currentLabel(quint16 code) const;
    bool supportsClockSync() const override { return m_controller != nullptr; }
    QCoro::Task<bool> syncCameraClock() override;
    QCoro::Task<bool> syncCameraClock(QDateTime date, QTimeZone zone) override;
    QCoro::Task<> refreshCameraClock() override;

    // --- card backup (NikonCameraManagerCardBackup.cpp) ---------------------------------------
    struct MediaDecision {
        NikonRecordingMedia media = NikonRecordingMedia::sdram;
        std::optional<QString> fallbackReason;
        friend bool operator==(const MediaDecision&, const MediaDecision&) = default;
    };
    static MediaDecision resolveRecordingMedia(const QString& slotPref, const QList<CardSlot>& slots,
                                               bool capturesToSDRAM, NikonRecordingMedia backupMedia);
    QCoro::Task<> applyConfiguredRecordingMedia();
    QCoro::Task<> refreshCardSlots();
    QCoro::Task<> refreshCardObjectCount();
    void setCardBackupSlot(QString slot);
    // The name trimmed, with "Nikon " in front unless it begins with "nikon" (any case).
    static QString nikonDisplayName(const QString& name);

    // --- raw-command console of the bench (NikonCameraManagerRaw.cpp) -------------------------
    // Every command operation takes the controller once; without one it sets debugLog to
    // "<guard>: no camera", logs an error and sends nothing. Otherwise it sends one PTP
    // operation exactly as built and appends the result to rawTranscript (oldest dropped past
    // rawTranscriptLimit), whatever the body answered and even when the body went meanwhile.
    // They never fail towards the caller. GUI thread.
    static constexpr int rawTranscriptLimit = 200;
    QString debugLog() const { return m_debugLog; }
    QList<RawCommandResult> rawTranscript() const { return m_rawTranscript; }
    std::optional<NikonPropDesc> lastRawPropDesc() const { return m_lastRawPropDesc; }
    // Handles that the console's GetEvent/GetEventEx announced, newest first, each once.
    QList<quint32> rawSeenHandles() const { return m_rawSeenHandles; }
    // 0xFFFF0001, then rawSeenHandles, then downloadQueue, each handle once.
    QList<quint32> rawKnownHandles() const;

    QCoro::Task<> rawGetDeviceInfo();
    QCoro::Task<> rawGetVendorPropCodes();
    QCoro::Task<> rawGetStorageIDs();
    QCoro::Task<> rawGetObjectHandles();
    QCoro::Task<> rawChangeCameraMode(quint32 mode);
    QCoro::Task<> rawSetRecordingMedia(bool toSDRAM);
    QCoro::Task<> rawSetRecordingMediaBoth();
    QCoro::Task<> rawGetRecordingMedia();
    QCoro::Task<> rawGetLiveViewProhibit();
    QCoro::Task<> rawDeviceReady();
    QCoro::Task<> rawCaptureViaMedia(bool autofocus, bool toSDRAM);
    QCoro::Task<> rawCaptureViaMediaBoth(bool autofocus);
    QCoro::Task<> rawCaptureViaMedia1(bool autofocus);
    QCoro::Task<> rawAfCaptureSDRAM();
    QCoro::Task<> rawInitiateCaptureRecInSdram();
    QCoro::Task<> rawInitiateCapture();
    QCoro::Task<> rawAfDrive();
    QCoro::Task<> rawTerminateCapture();
    // GetEvent does not look at isPollerRunning: stop the poller first to be the only reader.
    QCoro::Task<> rawGetEvent();
    QCoro::Task<> rawGetEventEx();
    QCoro::Task<> rawGetObjectInfo(quint32 handle);
    QCoro::Task<> rawGetObject(quint32 handle);
    // GetObject, then an OK reply with bytes is saved in the save folder as
    // "RAW_%08X_yyyyMMdd_HHmmss_SSS.jpg|nef" (never over an existing file); a JPEG becomes
    // lastCapturedImage.
    QCoro::Task<> rawGetObjectAndSave(quint32 handle);
    QCoro::Task<> rawDeleteObject(quint32 handle);
    QCoro::Task<> rawDelImageSDRAM(quint32 handle);
    // lastRawPropDesc becomes the description read, or none.
    QCoro::Task<> rawGetPropDesc(quint16 code);
    QCoro::Task<> rawGetPropValue(quint16 code, PTPDataType type);
    QCoro::Task<> rawSetPropValue(quint16 code, quint32 value, PTPDataType type);
    QCoro::Task<> rawStartLiveView();
    QCoro::Task<> rawEndLiveView();
    // Stops the background poller so the console's GetEvent reads the events alone; works
    // without a camera and may be repeated.
    void debugStopPoller();
    void debugStartPoller();
    // RecordingMedia back to capturesToSDRAM, the poller running again, then the status.
    QCoro::Task<> rawRestoreSafeState();
    // The transcript for the clipboard, with a header line naming the camera and the time.
    QString rawTranscriptText() const;
    void clearRawTranscript();

    // True while a coroutine the engine started is still running (tests).
    bool hasPendingWork() const { return m_pendingWork > 0; }

signals:
    // Announced before any published value changes.
    void willChange();
    void savedRawURLsChanged();
    void imageSizeChanged();
    void imageSizeOptionsChanged();
    void cardBackupSlotChanged();
    void cardSlotsChanged();
    void activeRecordingMediaChanged();
    void cardObjectCountChanged();
    void isPollerRunningChanged();
    void debugLogChanged();
    void rawTranscriptChanged();
    void lastRawPropDescChanged();

private:
    // Keys of the six settings in m_labels and m_options.
    static constexpr quint16 kAperture = NikonPropCode::fNumber;
    static constexpr quint16 kShutter = NikonPropCode::exposureTime;
    static constexpr quint16 kISO = NikonPropCode::exposureIndex;
    static constexpr quint16 kWhiteBalance = NikonPropCode::whiteBalance;
    static constexpr quint16 kQuality = NikonPropCode::compressionSetting;
    static constexpr quint16 kImageSize = NikonPropCode::imageSize;

    template <typename T>
    void assign(T& field, T value, void (NikonCameraManager::*changed)())
    {
        if (sameValue(field, value)) return;
        emit willChange();
        field = std::move(value);
        emit(this->*changed)();
    }
    // Publishes the body's clock as read now (or just written), stamped with this computer's
    // time; none clears both.
    void setCameraClock(std::optional<QDateTime> value);
    void setConnectionState(PTPConnectionState state);
    void setLastErrorMessage(std::optional<QString> text);
    void setLabel(quint16 code, QString label);
    void setOptions(quint16 code, QStringList options);
    void setPollerRunningFlag(bool wasRunning);

    using Connection = ConnectionScope<NikonConnection>::Handle;
    static bool live(const QPointer<NikonCameraManager>& self, const Connection& connection)
    {
        return self && self->m_connection.isCurrent(connection);
    }
    void renewConnection();
    void launch(QCoro::Task<> task);
    QCoro::Task<> track(QCoro::Task<> task);
    EngineSettings& settings() const { return *m_env.settings; }
    Platform::UserDefaults& defaults() const;

    // session
    void deviceAdded(std::shared_ptr<Platform::CameraDevice> device);
    void deviceRemoved(std::shared_ptr<Platform::CameraDevice> device);
    void adoptCamera(std::shared_ptr<Platform::CameraDevice> device);
    void sessionOpened(Platform::CameraDevice* device, std::optional<QString> error);
    QCoro::Task<> setupSession(Connection connection);
    QCoro::Task<> autoApplyPresetWhenReady(Connection connection);
    // events
    QCoro::Task<> pollLoop(TaskSlot::Ticket ticket);
    QCoro::Task<> queueDownload(quint32 handle, QString label);
    QCoro::Task<> logCardAndSDRAMObject(quint32 handle);
    QCoro::Task<> reactToInterrupt(quint16 code, QString name);
    // downloads
    // What became of one download: saved, not stored because saving failed (`error` says why),
    // or not fetched whole (the object stays on the body; nothing to save).
    struct SaveOutcome {
        // notFetched: the body did not deliver it (GetObject failed); gone: the body no longer
        // describes it (GetObjectInfo failed); skipped: nothing to fetch (a folder, the engine went).
        enum Kind { saved, saveFailed, notFetched, gone, skipped } kind = skipped;
        QString error;
        quint64 size = 0;
    };
    QCoro::Task<SaveOutcome> downloadAndSave(quint32 handle, std::shared_ptr<NikonCameraController> controller,
                                             Connection connection);
    QString noteUnsaved(NikonConnection& conn, quint32 handle, const QString& error);
    QCoro::Task<> watchSaveFolder(Connection connection, quint64 bytes);
    QCoro::Task<> fetchImagesLeftInSDRAM(Connection connection);
    QCoro::Task<> probeCardAfterDownload(std::shared_ptr<NikonCameraController> controller, Connection connection);
    // raw console
    using RawCommand = QCoro::Task<RawCommandResult> (*)(std::shared_ptr<NikonCameraController>, QList<quint32>);
    QCoro::Task<> runRawCommand(QString guardLabel, RawCommand command, QList<quint32> arguments);
    QCoro::Task<> runRawEvents(QString label, quint16 opcode, bool extended);
    void appendRawResult(RawCommandResult result);
    void reportNoCamera(const QString& label);
    void noteSeenHandles(const QList<NikonEvent>& events);
    void setDebugLog(QString text);
    QCoro::Task<> saveBenchObject(quint32 handle, QByteArray bytes);
    // settings
    QCoro::Task<> applyLabel(quint16 code, QString logName, QString label);

    Environment m_env;
    std::unique_ptr<SaveFolderModel> m_saveFolder;
    // The interrupt pipe's event lines: a flood of them is summarised, not written line by line.
    std::unique_ptr<EventLineSummary> m_interruptLines;
    SaveBacklog m_saveBacklog;
    ConnectionScope<NikonConnection> m_connection;
    int m_pendingWork = 0;

    PTPConnectionState m_connectionState;
    QString m_cameraName, m_reportedModel, m_cameraManufacturer;
    std::optional<QString> m_lastErrorMessage;
    bool m_isApplyingPreset = false;
    CameraImage m_lastCapturedImage;
    bool m_isDownloading = false;
    QHash<quint16, QString> m_labels;
    QHash<quint16, QStringList> m_options;

    QString m_cardBackupSlot = QStringLiteral("off");
    QList<CardSlot> m_cardSlots;
    std::optional<NikonRecordingMedia> m_activeRecordingMedia;
    std::optional<int> m_cardObjectCount;
    std::optional<quint64> m_lastCardFreeBytes;
    std::optional<QDateTime> m_cameraClock;
    std::optional<QDateTime> m_cameraClockReadAt;   // this computer's time then

    bool m_isAutoMonitoring = false;
    std::shared_ptr<Platform::CameraDevice> m_connectedCamera;
    QList<QMetaObject::Connection> m_deviceConnections;
    std::shared_ptr<PTPSession> m_ptpSession;
    std::shared_ptr<NikonCameraController> m_controller;
    TaskSlot m_eventPollingTask;

    QString m_debugLog;
    QList<RawCommandResult> m_rawTranscript;
    std::optional<NikonPropDesc> m_lastRawPropDesc;
    QList<quint32> m_rawSeenHandles;
};

} // namespace KivoPTPKit
