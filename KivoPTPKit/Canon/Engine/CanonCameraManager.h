#pragma once
// The Canon camera engine: one object that owns everything the application knows about one
// Canon body at a time, on USB (image-capture pass-through) or Wi-Fi (PTP/IP). It finds the
// body, puts it under remote control, reads its EOS event records, downloads every new
// photo into the save folder and publishes its state on the GUI thread.
//
// The implementation is split by concern over several .cpp files:
//   CanonCameraManager.cpp          state, notifications, construction, camera contract
//   CanonCameraManagerDiscovery.cpp device browser, USB session, disconnect
//   CanonCameraManagerSession.cpp   connect sequence, bench remote mode, AutoPoll, Wi-Fi tasks
//   CanonCameraManagerEvents.cpp    EOS event dispatch, transfer queue, poll burst, pushed events
//   CanonCameraManagerDownloads.cpp collector and downloader tasks, bench download operations
//   CanonCameraManagerSave.cpp      download-and-save of one object, save-folder lists
//   CanonCameraManagerShutter.cpp   shutter release, handle wait, exposure tracking
//   CanonCameraManagerSettings.cpp  exposure settings
//   CanonCameraManagerClock.cpp     camera clock: offset, zone, daylight flag, sync
//   CanonCameraManagerCardBackup.cpp card slots, per-model card backup, capture destination
//   CanonCameraManagerRecovery.cpp  photos taken on the card while the link was down
//   CanonCameraManagerItems.cpp     the image-capture service's item list and downloads
//   CanonCameraManagerWiFi.cpp      Wi-Fi state, the camera-network wish, the connect over PTP/IP
//   CanonCameraManagerWiFiMonitor.cpp the Wi-Fi monitor (dialler) and its dial lists
//   CanonCameraManagerBench.cpp     diagnose bench: probes, set-up steps, raw-command console
//
// It is the shared engine pieces (KivoPTPKit/Engine: save-folder model, transfer queue, poll
// loop, task slots, connection scope, card-slot reader, engine settings) plus the Canon rules.
//
// Every field is read and written on the GUI thread. Background tasks are coroutines that
// hold the engine through a QPointer and are stopped through their CancelToken; those bound to
// a connection also keep its scope and stop once it is no longer the current one.

#include "KivoCore/UnifiedPhotoInfo.h"
#include "KivoPTPKit/Canon/Engine/CanonEngineTypes.h"
#include "KivoPTPKit/Canon/Engine/CanonWiFiTypes.h"
#include "KivoPTPKit/WiFi/CanonWiFiDiscovery.h"
#include "KivoPTPKit/Engine/ConnectionScope.h"
#include "KivoPTPKit/Engine/EngineSettings.h"
#include "KivoPTPKit/Engine/SaveBacklog.h"
#include "KivoPTPKit/Engine/SaveVolume.h"
#include "KivoPTPKit/Engine/TaskSlot.h"
#include "KivoPTPKit/Engine/TransferQueue.h"
#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "KivoPTPKit/Presets/PresetExactImageQualities.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QTimeZone>
#include <QVariantMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

namespace Platform {
class CameraDevice;
class DeviceBrowser;
class Clock;
class DataSink;
class NotificationCenter;
class UserDefaults;
}

namespace KivoPTPKit {

class CameraPresetLibrary;
class CanonCameraController;
struct CanonEvent;
class PhotoWriter;
class PTPSession;
class PTPTransport;
class SaveFolderModel;
class PassphraseStore;
class WiFiLinkServices;
class WiFiNetworkWatcher;
class WiFiPathSource;

// What the engine knows about the connected body that ends with the connection (see
// ConnectionScope): the transfer queue and its marks, what the event records announced about
// each object, the card objects counted, the capture destination written, the clock words.
struct CanonConnection {
    TransferQueue transfers{TransferQueue::Policy::oneObjectPerHandle()};
    QHash<quint32, quint64> expectedObjectSizes;
    QHash<quint32, quint32> expectedObjectFormats;
    QSet<quint32> lfnTransferHandles;
    // Photos fetched but not stored because saving failed, under backlogKey(handle), with the
    // reason the operator sees: they stay on the camera (no TransferComplete) and are saved
    // again first. Photos given up on by the strike rule stay here too, left on the camera.
    SaveBacklog saveBacklog;
    static QString backlogKey(quint32 handle) { return QString::asprintf("0x%08X", handle); }
    bool waitsForSave(quint32 handle) const { return saveBacklog.contains(backlogKey(handle)); }
    QSet<quint32> countedCardHandles;
    std::optional<quint32> currentCaptureDestination;
    std::optional<quint32> cameraLocalEpoch, cameraUTCEpoch;
    QSet<QString> knownItemIDs;
    QSet<QString> receivedThumbnailIDs; // names whose first thumbnail was taken in
    QString cameraSerial;
    // A USB body whose DeviceInfo the plug-in request did not get: its USB strings name, whose
    // records it adopts once the connect sequence has read its DeviceInfo in the session.
    QString usbNameAwaitingIdentity;
    // Set when this connection's body has reported its aperture and ISO lists.
    bool apertureReported = false, isoReported = false;
    bool optionsReported() const { return apertureReported && isoReported; }
    // Set once any event poll of this connection carried a property value or a list of
    // choices: its property dump arrived (some bodies send it on a later poll, not the first).
    bool propertyDumpArrived = false;
};

// The presets take and write the exact image-quality datasets through
// PresetExactImageQualities; the observable model over this engine offers labels only.
class CanonCameraManager : public PTPCameraManaging, public PresetExactImageQualities {
    Q_OBJECT

public:
    // Collaborators: the clock for every wait, the notification center for the state
    // notifications, the user defaults for the per-model card-backup choice, and the
    // device browser of the image-capture layer (null: no USB discovery, Wi-Fi only).
    // Null clock and notification center mean the system clock and the default center.
    struct Environment {
        Platform::Clock* clock = nullptr;
        Platform::NotificationCenter* notifications = nullptr;
        Platform::UserDefaults* defaults = nullptr;
        std::shared_ptr<Platform::DeviceBrowser> deviceBrowser;
        // The preset library of the connect-time auto-apply (null: the shared library).
        CameraPresetLibrary* presets = nullptr;
        // The engine-wide switches (null: the shared settings the type-level members forward to).
        EngineSettings* settings = nullptr;
        // The network the Wi-Fi monitor works with (null: WiFiLinkServices::system(), taken
        // when the monitor first starts) and the path source of the Wi-Fi watcher (null: the
        // watcher watches nothing).
        std::shared_ptr<WiFiLinkServices> wifi;
        std::shared_ptr<WiFiPathSource> wifiPath;
        // Stands between each download and its file in the save folder (null: nothing does);
        // tests put a failing disk there.
        std::function<std::shared_ptr<Platform::DataSink>(std::shared_ptr<Platform::DataSink>)> saveSinkFilter;
        // How the save folder's room is read (empty: the real file system).
        SaveVolume saveVolume;
    };

    // Errors of the item download through the image-capture service.
    class CameraError : public std::exception {
    public:
        enum class Kind { fileUnavailable, unknownDownloadResult };
        explicit CameraError(Kind kind) : m_kind(kind) {}
        Kind kind() const { return m_kind; }
        const char* what() const noexcept override;
        friend bool operator==(const CameraError& a, const CameraError& b) { return a.m_kind == b.m_kind; }
    private:
        Kind m_kind;
    };

    explicit CanonCameraManager(Environment environment, QObject* parent = nullptr);
    ~CanonCameraManager() override;

    // The process-wide engine over the system clock, the default notification center, the
    // standard user defaults and the USB device browser.
    static CanonCameraManager& shared();

    // --- type-level settings (one value for the whole process) --------------------------------
    // Forwards to the shared EngineSettings, which every engine reads.
    static QString saveDirectory() { return EngineSettings::shared().saveDirectory(); }
    static void setSaveDirectory(const QString& folder) { EngineSettings::shared().setSaveDirectory(folder); }
    static inline const EngineSwitch<&EngineSettings::autoApplyPresetsOnConnect, &EngineSettings::setAutoApplyPresetsOnConnect>
        autoApplyPresetsOnConnect{};
    static inline const EngineSwitch<&EngineSettings::autoSyncClockOnConnect, &EngineSettings::setAutoSyncClockOnConnect>
        autoSyncClockOnConnect{};
    static inline const EngineSwitch<&EngineSettings::treatsRawAsPhoto, &EngineSettings::setTreatsRawAsPhoto> treatsRawAsPhoto{};
    static std::function<bool()> suppressDeviceBrowser;
    static QString manufacturerName(qint32 vendorID);
    static std::optional<QString> fileExtension(std::optional<quint32> objectFormat);
    static const QSet<QString>& rawFileExtensions();
    static const QSet<QString>& sideFileExtensions();
    static QSet<QString> photoFileExtensions();

    static constexpr auto canonCameraConnected = "CanonCameraConnected";
    static constexpr auto canonCameraDisconnected = "CanonCameraDisconnected";
    static constexpr auto canonCameraStateChanged = "CanonCameraStateChanged";

    // --- published state -----------------------------------------------------------------------
    PTPConnectionState connectionState() const override { return m_connectionState; }
    QString cameraName() const override { return m_cameraName; }
    QString cameraManufacturer() const override { return m_cameraManufacturer; }
    std::optional<QString> lastErrorMessage() const override { return m_lastErrorMessage; }
    int pendingSaveCount() const override;
    std::optional<QString> saveFailureReason() const override;
    bool isApplyingPreset() const override { return m_isApplyingPreset; }
    QList<CameraItem> items() const override { return m_items; }
    std::optional<PTPTransportKind> transportKind() const { return m_transportKind; }
    CameraImage lastCapturedImage() const override { return m_lastCapturedImage; }
    // The saved file whose preview `lastCapturedImage` is (empty before the first one); set
    // before that image is published.
    QUrl lastCapturedImageURL() const { return m_lastCapturedImageURL; }
    int savedPhotoCount() const override;
    QList<QUrl> savedPhotoURLs() const override;
    QList<QUrl> savedRawURLs() const;
    QString aperture() const override { return m_aperture; }
    QString shutterSpeed() const override { return m_shutterSpeed; }
    QString iso() const override { return m_iso; }
    QString whiteBalance() const override { return m_whiteBalance; }
    QString imageQuality() const override { return m_imageQuality; }
    QStringList apertureOptions() const override { return m_apertureOptions; }
    QStringList shutterSpeedOptions() const override { return m_shutterSpeedOptions; }
    QStringList isoOptions() const override { return m_isoOptions; }
    QStringList whiteBalanceOptions() const override { return m_whiteBalanceOptions; }
    QStringList imageQualityOptions() const override { return m_imageQualityOptions; }
    QList<CanonImageQuality> availableImageQualities() const override { return m_availableImageQualities; }
    std::shared_ptr<const PTPSettingCodec> settingCodec() const override { return m_settingCodec; }
    QList<quint32> lastPollHandles() const { return m_connection->transfers.handles(); }
    QList<quint32> collectedHandles() const { return m_collectedHandles; }
    QString debugLog() const { return m_debugLog; }
    // The bench's shutter clears the shown error before it fires.
    void clearLastErrorMessage() { setLastErrorMessage(std::nullopt); }
    bool isPollerRunning() const { return m_handleCollectorTask.isRunning(); }
    bool isDownloaderRunning() const { return m_handleDownloaderTask.isRunning(); }
    bool isSessionRunning() const { return isPollerRunning() && isDownloaderRunning(); }
    bool isDownloading() const override { return m_isDownloading; }
    quint32 lastAvailableShots() const { return m_lastAvailableShots; }
    bool isExposing() const override { return m_isExposing; }
    bool tracksShutterRelease() const override { return m_tracksShutterRelease; }
    void setTracksShutterRelease(bool on) override;
    QList<CardSlot> cardSlots() const { return m_cardSlots; }
    std::optional<int> cardObjectCount() const { return m_cardObjectCount; }
    std::optional<quint32> currentCaptureDestination() const { return m_connection->currentCaptureDestination; }
    QString cardBackupSlot() const { return m_cardBackupSlot; }
    std::optional<QDateTime> cameraClock() const override { return m_cameraClock; }
    std::optional<QDateTime> cameraClockReadAt() const override { return m_cameraClockReadAt; }
    std::optional<quint32> cameraTimeZoneCode() const { return m_cameraTimeZoneCode; }
    std::optional<bool> cameraSummerTime() const { return m_cameraSummerTime; }
    std::optional<int> cameraUTCOffsetSeconds() const { return m_cameraUTCOffsetSeconds; }
    QList<RawCommandResult> rawTranscript() const { return m_rawTranscript; }
    void setRawTranscript(QList<RawCommandResult> transcript);
    QString cameraSerial() const { return m_connection->cameraSerial; }
    // The number of connections begun since the engine was made (each connect and disconnect
    // starts a new one).
    quint64 connectionGeneration() const { return m_connection.generation(); }
    QString wifiPeerName() const { return m_wifiPeerName; }
    QString wifiPeerID() const { return m_wifiPeerID; }

    bool connectionEnabled = true;
    bool autoStartSessionOnConnect = false;

    CanonCameraController* currentController() const { return m_controller.get(); }
    std::shared_ptr<CanonCameraController> controller() const { return m_controller; }
    std::shared_ptr<PTPSession> ptpSession() const { return m_ptpSession; }
    std::shared_ptr<PTPTransport> wifiTransport() const { return m_wifiTransport; }

    // --- discovery and connection -------------------------------------------------------------
    void startAutoMonitor() override;
    void startSearching() override;
    void stopSearching() override;
    void connectDiscoveredDevice();
    void disconnect() override;

    // Takes a PTP session that another part of the program opened (the Wi-Fi connect, tests)
    // and runs the connect sequence over it. The state must already be connecting.
    void adoptSession(std::shared_ptr<PTPSession> session, std::shared_ptr<CanonCameraController> controller,
                      std::shared_ptr<PTPTransport> wifiTransport = nullptr);
    // The engine's side of a Wi-Fi connect: what the body said about itself, then the connect
    // sequence over the opened PTP/IP session. Opening the transport, reading the body's
    // device information and the event and keep-alive tasks belong to the Wi-Fi link.
    struct WiFiPeer {
        QString name;          // the body's model name
        QString manufacturer;
        QString peerID;
        QString serial;        // from the device information; empty when unreadable
    };
    void adoptWiFiSession(std::shared_ptr<PTPSession> session, std::shared_ptr<CanonCameraController> controller,
                          std::shared_ptr<PTPTransport> transport, WiFiPeer peer);

    // --- Wi-Fi link (CanonCameraManagerWiFi.cpp, CanonCameraManagerWiFiMonitor.cpp) -----------
    // Published state; each has a NOTIFY signal below. GUI thread.
    std::optional<WiFiConfiguration> wifiConfiguration() const { return m_wifiConfiguration; }
    // The published setter. Clearing it without stopWiFiMonitor() ends the monitor at its next pass.
    void setWiFiConfiguration(std::optional<WiFiConfiguration> configuration);
    bool isWiFiMonitorActive() const { return m_wifiConfiguration.has_value(); }
    // True while the monitor's task runs (its handle is kept until the next start or stop).
    bool hasWiFiMonitorTask() const { return m_wifiMonitorTask.has_value(); }
    QList<DiscoveredWiFiCamera> wifiCamerasSeen() const { return m_wifiCamerasSeen; }
    bool wifiJoinWanted() const { return m_wifiJoinWanted; }
    bool isOnCameraNetwork() const { return m_isOnCameraNetwork; }
    std::optional<QDateTime> cameraNetworkJoinStartedAt() const { return m_cameraNetworkJoinStartedAt; }
    std::optional<QString> currentSSID() const { return m_currentSSID; }
    bool isOnWiFi() const { return m_isOnWiFi; }
    WiFiNetworkWatcher& networkWatcher() const { return *m_networkWatcher; }

    // The user wants this computer on the camera's own network again (the monitor joins it).
    void requestCameraNetworkJoin();
    // The user no longer wants the camera's network; leaves it when this computer is on it now.
    QCoro::Task<> releaseCameraNetwork();
    // The client name a Wi-Fi connect presents: "<app> (Linux)" or, on the camera's own
    // network, "<app> (Linux-AP)". Stores a client GUID when none is stored yet.
    static QString wifiClientName(bool onCameraNetwork);
    QString wifiClientName(bool onCameraNetwork, Platform::UserDefaults& defaults) const;

    // Brings one body under remote control over PTP/IP through `remoteMode`'s door and returns
    // when the attempt is over; the outcome is the connection state (connected, or error with
    // the failure's text). Ignored while a camera is connected or being connected.
    // `expectedCameraID` (normalised) refuses a camera of another identity.
    QCoro::Task<> connectWiFi(QString host, quint16 port, double pairingTimeout, WiFiRemoteMode remoteMode,
                              std::optional<QString> expectedCameraID, bool onCameraNetwork);
    // "Canon", "Nikon", "Sony", else the first word of the manufacturer text.
    static QString vendorName(const QString& manufacturer);

    // The dialler: passes every few seconds that join the camera's network when configured,
    // search by SSDP and dial the configured camera; parks while a body is connected.
    void startWiFiMonitor(WiFiConfiguration configuration);
    void stopWiFiMonitor(bool disconnect);
    // The addresses to dial, first first. Pure.
    static QStringList cameraNetworkDialList(const QList<DiscoveredWiFiCamera>& cameras,
                                             const WiFiConfiguration& configuration, const std::optional<QString>& gateway,
                                             const std::optional<QString>& firstHost);
    static QStringList venueDialList(const QList<DiscoveredWiFiCamera>& cameras, const WiFiConfiguration& configuration,
                                     bool searchFailed);
    // The network services the monitor uses (the Environment's, or the system's).
    WiFiLinkServices& wifiServices();
    // Where the monitor reads the pass phrase of the camera's network when its configuration
    // carries none (the pairing controller hands over its keyring); null: the join goes without.
    void setWiFiPassphrases(std::shared_ptr<PassphraseStore> passphrases) { m_wifiPassphrases = std::move(passphrases); }

    // --- connect sequence and bench remote mode -----------------------------------------------
    QCoro::Task<> runConnectSequence();
    QCoro::Task<> debugEnterRemoteMode();
    QCoro::Task<> debugLeaveRemoteMode();
    void debugStartPoller();
    void startEventPolling();
    void debugStopPoller();
    // Started by the Wi-Fi connect for a smartphone-mode body: 0x902F every 5 s while
    // `transport` stays the engine's Wi-Fi transport and a controller exists.
    void startWiFiKeepalive(std::shared_ptr<PTPTransport> transport);
    // Started by the Wi-Fi connect when its connect sequence failed: CloseSession, then the
    // transport (when given) is closed.
    void closeFailedPipe(std::shared_ptr<PTPSession> session, std::shared_ptr<PTPTransport> transport);

    // --- events --------------------------------------------------------------------------------
    QList<quint32> handleEOSEvents(const QList<CanonEvent>& events);
    void enqueueTransferRequests(const QList<quint32>& handles, const QString& source);
    // The bench's "Poll Event" and "Collect": each writes its outcome into debugLog.
    QCoro::Task<> debugPollEvents() { return pollEvents(BenchLine::always); }
    QCoro::Task<> debugCollectHandles() { return collectHandles(BenchLine::always); }
    // Thread-safe: may be called on the thread that delivers the event.
    void handlePTPEvent(const QByteArray& container);
    void noteInterruptHandle(quint32 handle);
    static void wifiTransportClosed(QPointer<CanonCameraManager> engine, std::shared_ptr<PTPTransport> transport);

    // --- downloads -----------------------------------------------------------------------------
    void debugStartHandleCollector();
    void debugStartHandleDownloader();
    void debugStopHandleCollector();
    void debugStopHandleDownloader();
    QCoro::Task<bool> debugSetupShooting();
    QCoro::Task<> debugStartSession();
    void debugStopSession();
    QCoro::Task<> debugDownloadAll();
    QCoro::Task<> debugDownloadCollected();
    QCoro::Task<> debugDownloadNext();
    void debugClearCollected();
    QCoro::Task<> debugLockDownloadUnlock();
    QCoro::Task<> debugTryUILock();
    QCoro::Task<> debugTryUIUnlock();
    QCoro::Task<> downloadAndSave(quint32 handle);
    // How one download-and-save ended.
    enum class SaveOutcome {
        saved,          // the file is whole and named: the camera may free the object
        transferFailed, // the camera did not deliver it whole (the strike rule applies)
        saveFailed,     // fetched or fetchable, but the save folder could not store it
        skipped,        // another download of the handle runs, or it was saved already
        noCamera,
    };
    QCoro::Task<SaveOutcome> saveObject(quint32 handle);

    // --- shutter -------------------------------------------------------------------------------
    QCoro::Task<> takePicture() override;
    QCoro::Task<> debugShootOnly();
    void endExposure(std::optional<QString> reason);

    // --- diagnose bench (CanonCameraManagerBench.cpp) -------------------------------------------
    // Probes, set-up steps and destination writes report in debugLog and the log only; none
    // changes the remote-mode flag or currentCaptureDestination. Without a controller each
    // only sets its refusal text.
    QCoro::Task<> debugProbeDeviceInfo();
    QCoro::Task<> debugProbeStorageIDs();
    QCoro::Task<> debugProbeObjectHandles();
    QCoro::Task<> debugStepSetRemoteMode();
    QCoro::Task<> debugStepSetEventMode();
    QCoro::Task<> debugStepSetEventModeInterrupt();
    QCoro::Task<> debugStepSetCaptureDest();
    QCoro::Task<> debugStepSetHostCapacity();
    QCoro::Task<> debugSetCaptureDestCard();
    QCoro::Task<> debugSetCaptureDestSDRAM();
    QCoro::Task<> debugSetCaptureDestBothCard1();
    QCoro::Task<> debugSetCaptureDestBoth();
    QCoro::Task<> setDebugCaptureDestination(QString label, quint32 value);
    // The raw-command console: one request per call on the current controller, its result
    // appended to rawTranscript (at most 200, oldest dropped), debugLog set to the outcome.
    static constexpr int rawTranscriptLimit = 200;
    QCoro::Task<> rawSetRemoteMode(bool on);
    QCoro::Task<> rawSetEventMode(quint32 value);
    QCoro::Task<> rawSetCaptureDestination(quint32 value);
    QCoro::Task<> rawPcHDDCapacity();
    QCoro::Task<> rawGetEvent();
    QCoro::Task<> rawRemoteReleaseOn(quint32 mode);
    QCoro::Task<> rawRemoteReleaseOff(quint32 mode);
    QCoro::Task<> rawGetObjectInfo(quint32 handle, bool standard);
    QCoro::Task<> rawGetObject(quint32 handle);
    QCoro::Task<> rawGetPartialObject(quint32 handle);
    QCoro::Task<> rawTransferComplete(quint32 handle);
    QCoro::Task<> rawGetDeviceInfo();
    // Remote mode and event mode through the console, then the configured capture
    // destination and capacity written anew.
    QCoro::Task<> rawRestoreSafeState();
    // Collected handles, then those of the last polls, each once.
    QList<quint32> rawKnownHandles() const;
    void clearRawTranscript();
    QString rawTranscriptText() const;

    // --- settings ------------------------------------------------------------------------------
    QCoro::Task<> setAperture(QString label) override;
    QCoro::Task<> setShutterSpeed(QString label) override;
    QCoro::Task<> setISO(QString label) override;
    QCoro::Task<> setWhiteBalance(QString label) override;
    QCoro::Task<> setImageQuality(QString label) override;
    QCoro::Task<> refreshAllSettings() override;
    static QStringList optionLabels(const QList<quint32>& rawValues, quint16 property);

    // --- camera clock (CanonCameraManagerClock.cpp) --------------------------------------------
    bool supportsClockSync() const override { return m_controller != nullptr; }
    // The body's offset without its daylight-saving hour; absent while the offset is unknown.
    std::optional<int> cameraStandardOffsetSeconds() const;
    // Whether body and zone agree on the standard offset at `at`; absent while unknown.
    std::optional<bool> cameraZoneMatches(const QTimeZone& zone, const QDateTime& at) const;
    // Writes zone code, daylight flag and UTC time; true when the UTC time was written.
    QCoro::Task<bool> syncCameraClock() override;
    QCoro::Task<bool> syncCameraClock(QDateTime date, QTimeZone zone) override;
    QCoro::Task<> refreshCameraClock() override;

    // --- card slots, card backup, capture destination (CanonCameraManagerCardBackup.cpp) -------
    static constexpr auto cardBackupPrefKey = "prefCardBackupSlot";
    static constexpr auto cardBackupByModelKey = "prefCardBackupSlotByModel";
    // The per-model store in the standard user defaults, for hosts.
    static QString storedCardBackupSlot(QString manufacturer, QString model);
    static void setStoredCardBackupSlot(QString slot, QString manufacturer, QString model);
    static QMap<QString, QString> cardBackupMapSnapshot();
    static void restoreCardBackupMap(QMap<QString, QString> map);
    // The user's choice ("off", "card1", "card2") for the connected model; written to the
    // body by the next applyConfiguredCaptureDestination().
    void setCardBackupSlot(QString slot);
    void reloadCardBackupSlot();
    quint32 resolvedCaptureDestination();
    QCoro::Task<> refreshCardSlots();
    QCoro::Task<> refreshCardObjectCount();
    QCoro::Task<> applyConfiguredCaptureDestination();
    // Slot number in the upper 16 bits, 1 in the lower.
    static quint32 cardStorageID(int slot);
    QList<quint32> cardStorageIDs() const;

    // --- card recovery (CanonCameraManagerRecovery.cpp) ----------------------------------------
    static constexpr auto cardWatermarkDefaultsKey = "KivoPTPKit.card.watermark";
    QCoro::Task<> establishCardBaselineIfNeeded();
    // The number of photos brought into the save folder.
    QCoro::Task<int> recoverCardOrphans();
    bool isWiFiConnection() const { return m_wifiTransport != nullptr; }
    static QString cardWatermarkKey(QString serial, QString model);
    QVariantMap cardWatermarks() const;

    // --- items of the image-capture service (CanonCameraManagerItems.cpp) ----------------------
    void refreshItems();
    // Fetches the item's file into the temporary folder; throws CameraError or the
    // image-capture layer's error.
    QCoro::Task<QUrl> download(CameraItem item) override;
    QCoro::Task<> downloadAllItems();
    // The item described for the photo views, from its file while the file still exists.
    std::optional<KivoCore::UnifiedPhotoInfo> unifiedInfo(const CameraItem& item) const;

    // --- save folder ---------------------------------------------------------------------------
    QList<QUrl> ptpScratchOrphanURLs() override;
    QList<QUrl> ptpScratchRawURLs();
    // The save folder's unreadable-folder text from its last listing; nullopt while it reads.
    std::optional<QString> ptpScratchProblem() const;
    // Starts a rescan of the save folder on the thread pool (rescanSaveFolder()).
    void refreshScratchFolder() override;
    // Reads the save folder off the GUI thread and publishes both lists when they changed.
    QCoro::Task<> rescanSaveFolder();
    // Delete the file at the URL and take it out of savedPhotoURLs, or savedRawURLs, if listed.
    void removeScratchFile(QUrl url) override;
    void removeRawScratchFile(QUrl url);
    void clearScratchFolder() override;
    void clearRawScratchFiles();
    int savedJPEGCount() const;
    int savedRAWCount() const;

    // Ends when every background task and write of this engine has finished (tests).
    bool hasPendingWork() const { return m_pendingWork > 0; }

signals:
    // Announced before any observable property changes.
    void willChange();
    // Each item of the image-capture service seen for the first time since the body connected.
    void newImage(KivoPTPKit::CameraItem item);
    void transportKindChanged();
    void savedRawURLsChanged();
    void availableImageQualitiesChanged();
    void lastPollHandlesChanged();
    void collectedHandlesChanged();
    void debugLogChanged();
    void isPollerRunningChanged();
    void isDownloaderRunningChanged();
    void cardSlotsChanged();
    void cardObjectCountChanged();
    void cardBackupSlotChanged();
    void cameraTimeZoneCodeChanged();
    void cameraSummerTimeChanged();
    void cameraUTCOffsetSecondsChanged();
    void rawTranscriptChanged();
    void wifiPeerNameChanged();
    void wifiPeerIDChanged();
    void wifiConfigurationChanged();
    void wifiCamerasSeenChanged();
    void wifiJoinWantedChanged();
    void isOnCameraNetworkChanged();
    void cameraNetworkJoinStartedAtChanged();
    void currentSSIDChanged();
    void isOnWiFiChanged();

private:
    friend class CanonEngineTestAccess;

    template <typename T>
    static bool sameValue(const T& a, const T& b) { return a == b; }
    // Two empty lists are equal without comparing their (possibly null) storage.
    template <typename T>
    static bool sameValue(const QList<T>& a, const QList<T>& b) { return a.size() == b.size() && (a.isEmpty() || a == b); }

    template <typename T>
    void assign(T& field, T value, void (CanonCameraManager::*changed)())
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
    void setLastErrorMessage(std::optional<QString> text) { assign(m_lastErrorMessage, std::move(text), &CanonCameraManager::lastErrorMessageChanged); }
    void setDebugLog(QString text) { assign(m_debugLog, std::move(text), &CanonCameraManager::debugLogChanged); }
    void setIsDownloading(bool on) { assign(m_isDownloading, on, &CanonCameraManager::isDownloadingChanged); }
    void setLastPollHandles(QList<quint32> handles) { m_connection->transfers.setHandles(std::move(handles)); }
    void setCollectedHandles(QList<quint32> handles) { assign(m_collectedHandles, std::move(handles), &CanonCameraManager::collectedHandlesChanged); }

    // Starts a coroutine the engine owns; counts it in m_pendingWork while it runs.
    void launch(QCoro::Task<> task);
    QCoro::Task<> track(QCoro::Task<> task);
    Platform::Clock& clock() const { return *m_env.clock; }
    static QCoro::Task<bool> sleep(Platform::Clock* clock, int ms, Platform::CancelToken token);

    // The connection scope: renewed on connect and disconnect. A coroutine keeps the
    // connection it began under and goes on after an await only while `live`.
    using Connection = ConnectionScope<CanonConnection>::Handle;
    Connection connection() const { return m_connection.current(); }
    static bool live(const QPointer<CanonCameraManager>& self, const Connection& connection)
    {
        return self && self->m_connection.isCurrent(connection);
    }
    void renewConnection();
    void watchConnection();
    EngineSettings& settings() const { return *m_env.settings; }

    // connection-state hooks
    QCoro::Task<> autoApplyPresetWhenReady();
    // discovery
    void deviceAdded(std::shared_ptr<Platform::CameraDevice> device, bool moreComing);
    void deviceRemoved(std::shared_ptr<Platform::CameraDevice> device);
    void connectDevice(std::shared_ptr<Platform::CameraDevice> device);
    bool wifiCameraConnected() const;
    void giveUpWiFiDial(const QString& usbName);
    // Records an earlier version kept under the name the body's USB strings gave: found
    // under its own name and serial from now on.
    void adoptRecordsOfUsbName(const QString& usbName);
    void deviceSessionOpened(Platform::CameraDevice* device, std::optional<QString> error);
    void watchDevice(Platform::CameraDevice* device);
    static QCoro::Task<> teardown(std::shared_ptr<CanonCameraController> controller, std::shared_ptr<PTPSession> session,
                                  std::shared_ptr<PTPTransport> transport);
    // session
    QCoro::Task<QList<CanonEvent>> getEvents(std::shared_ptr<PTPSession> session);
    // Names a USB body by the DeviceInfo it gives inside its session, where the plug-in
    // request got none, and moves its records under that name.
    QCoro::Task<> identifyUsbBodyInSession(std::shared_ptr<CanonCameraController> controller);
    QCoro::Task<> autoPollLoop(Platform::CancelToken token);
    QCoro::Task<> wifiKeepaliveLoop(std::shared_ptr<PTPTransport> transport, Platform::CancelToken token);
    void startWiFiEventTask(std::shared_ptr<PTPTransport> transport);
    // Wi-Fi connect teardowns: before the hand-over (the attempt) and after a failed sequence (the pipe).
    void wifiAttemptTeardown(std::shared_ptr<PTPTransport> transport, QString failure);
    void wifiPipeTeardown();
    void setWiFiPeer(QString name, QString id);
    void watchNetwork();
    static QCoro::Task<> wifiMonitorLoop(QPointer<CanonCameraManager> engine, Platform::CancelToken token);
    struct WiFiMonitorPass;
    QCoro::Task<bool> wifiMonitorPass(WiFiMonitorPass* pass, Platform::CancelToken token);
    static QCoro::Task<> wifiEventLoop(QPointer<CanonCameraManager> engine, std::shared_ptr<PTPTransport> transport,
                                       std::shared_ptr<PTPEventStream> events, Platform::CancelToken token);
    // events
    void applyPropertyValue(quint16 property, quint32 value, const QByteArray& payload);
    void applyAllowedValues(const CanonEvent& event);
    void transferRequest(const CanonEvent& event);
    void countCardObject(const CanonEvent& event);
    QCoro::Task<> refreshStorageAfterEvent();
    void updateCameraUTCOffset();
    // downloads
    void taskEnded(TaskSlot& slot, const TaskSlot::Ticket& ticket, void (CanonCameraManager::*changed)());
    QCoro::Task<> collectorLoop(TaskSlot::Ticket ticket);
    QCoro::Task<bool> collectorTick();
    // debugLog is the bench's one answer line: a poll or collect run by a background task
    // writes it only when it found a new handle (or failed), so the answer to the button the
    // technician pressed last is not wiped a second later by a tick that found nothing.
    enum class BenchLine { always, whenNew };
    QCoro::Task<> pollEvents(BenchLine line);
    QCoro::Task<> collectHandles(BenchLine line);
    // After a bench download: TransferComplete for a saved photo, the strike rule for a
    // failed transfer; true when the handle is done with (saved, or given up).
    QCoro::Task<bool> settleDownload(std::shared_ptr<CanonCameraController> controller, Connection connection, quint32 handle,
                                     SaveOutcome outcome);
    void noteSaveFailure(CanonConnection& conn, quint32 handle, const QString& error);
    void noteSaved(CanonConnection& conn, quint32 handle);
    // isDownloading holds while any of these guards lives: a download operation's guard ends
    // with it on every road out, an unplug included.
    struct DownloadingMark {
        QPointer<CanonCameraManager> engine;
        DownloadingMark(CanonCameraManager* e);
        ~DownloadingMark();
        DownloadingMark(const DownloadingMark&) = delete;
        DownloadingMark& operator=(const DownloadingMark&) = delete;
    };
    QCoro::Task<> downloaderLoop(TaskSlot::Ticket ticket);
    QCoro::Task<bool> autoPollTick();
    // shutter
    QCoro::Task<> waitForNewHandle(double timeoutSeconds);
    void shutterStateChanged(quint32 value);
    QCoro::Task<> exposureTimeout(Platform::CancelToken token);
    // bench
    using RawCommand = QCoro::Task<RawCommandResult> (*)(std::shared_ptr<CanonCameraController>, QList<quint32>);
    QCoro::Task<> runRawCommand(QString refusalLabel, RawCommand command, QList<quint32> arguments);
    void appendRawResult(RawCommandResult result);
    using StepWork = QCoro::Task<> (*)(std::shared_ptr<CanonCameraController>);
    // One set-up request; the failure texts get ": <error>" appended.
    QCoro::Task<> runStep(StepWork work, QString okStatus, QString okLine, QString failStatus, QString failLine);
    // settings
    QCoro::Task<> writeTableSetting(int settingIndex, QString label);
    // clock, card backup, card recovery, items
    QCoro::Task<> autoSyncCameraClock();
    Platform::UserDefaults& defaults() const;
    static QCoro::Task<bool> writeCaptureDestination(std::shared_ptr<CanonCameraController> controller,
                                                     Platform::Clock* clock, quint32 value);
    void advanceCardWatermark(const QString& value, const QString& key);
    // Gives a recovered photo streamed into `writer` its name in the save folder (the card's
    // file name, made safe and free); the path, or nullopt after logging why it failed.
    QCoro::Task<std::optional<QString>> writeOrphanPhoto(std::shared_ptr<PhotoWriter> writer, QString cardName, quint32 handle,
                                                         quint64 size);
    void watchDeviceItems(Platform::CameraDevice* device);

    Environment m_env;
    std::shared_ptr<const PTPSettingCodec> m_settingCodec;
    std::unique_ptr<SaveFolderModel> m_saveFolder;
    ConnectionScope<CanonConnection> m_connection;
    int m_pendingWork = 0;

    // connection and identity
    PTPConnectionState m_connectionState;
    QString m_cameraName;
    QString m_cameraManufacturer;
    std::optional<QString> m_lastErrorMessage;
    bool m_isApplyingPreset = false;
    std::optional<PTPTransportKind> m_transportKind;

    // discovery, device and transport
    bool m_isAutoMonitoring = false;
    std::shared_ptr<Platform::CameraDevice> m_connectedCamera;
    QList<QMetaObject::Connection> m_deviceConnections;
    std::shared_ptr<PTPSession> m_ptpSession;
    std::shared_ptr<CanonCameraController> m_controller;
    std::shared_ptr<PTPTransport> m_wifiTransport;
    std::optional<Platform::CancelToken> m_wifiEventTask;
    QString m_wifiPeerName;
    QString m_wifiPeerID;

    // Wi-Fi link
    std::optional<WiFiConfiguration> m_wifiConfiguration;
    std::shared_ptr<PassphraseStore> m_wifiPassphrases;
    std::optional<Platform::CancelToken> m_wifiMonitorTask;
    QList<DiscoveredWiFiCamera> m_wifiCamerasSeen;
    bool m_wifiJoinWanted = true;
    bool m_isOnCameraNetwork = false;
    std::optional<QDateTime> m_cameraNetworkJoinStartedAt;
    std::optional<QString> m_currentSSID;
    bool m_isOnWiFi = false;
    std::unique_ptr<WiFiNetworkWatcher> m_networkWatcher;

    // saved photos
    CameraImage m_lastCapturedImage;
    QUrl m_lastCapturedImageURL;
    QList<CameraItem> m_items;

    // exposure settings
    QString m_aperture = kNoValue, m_shutterSpeed = kNoValue, m_iso = kNoValue, m_whiteBalance = kNoValue,
            m_imageQuality = kNoValue;
    QStringList m_apertureOptions, m_shutterSpeedOptions, m_isoOptions, m_whiteBalanceOptions, m_imageQualityOptions;
    QList<CanonImageQuality> m_availableImageQualities;

    // event polling and download queue
    TaskSlot m_eventPollingTask;
    TaskSlot m_handleCollectorTask;
    TaskSlot m_handleDownloaderTask;
    TaskSlot m_scratchRefreshTask;
    TaskSlot m_wifiKeepaliveTask;
    QList<quint32> m_collectedHandles;
    QString m_debugLog;
    bool m_isDownloading = false;
    int m_downloadsRunning = 0;
    quint32 m_lastAvailableShots = 0;
    QList<RawCommandResult> m_rawTranscript;

    // shutter
    bool m_isCapturing = false;
    bool m_tracksShutterRelease = false;
    bool m_isExposing = false;
    std::optional<qint64> m_exposingSince;
    std::optional<Platform::CancelToken> m_exposingTimeout;

    // memory card
    QList<CardSlot> m_cardSlots;
    std::optional<int> m_cardObjectCount;
    QString m_cardBackupSlot = QStringLiteral("off");

    // camera clock
    std::optional<QDateTime> m_cameraClock;
    std::optional<QDateTime> m_cameraClockReadAt;   // this computer's time then
    std::optional<quint32> m_cameraTimeZoneCode;
    std::optional<bool> m_cameraSummerTime;
    std::optional<int> m_cameraUTCOffsetSeconds;
};

} // namespace KivoPTPKit
