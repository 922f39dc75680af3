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
//
// Every field is read and written on the GUI thread. Background tasks are coroutines that
// hold the engine through a QPointer and are stopped through their CancelToken.

#include "KivoPTPKit/Canon/CanonEngineTypes.h"
#include "KivoPTPKit/PTPCameraManaging.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMap>
#include <QTimeZone>
#include <QVariantMap>
#include <QObject>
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
class NotificationCenter;
class UserDefaults;
}

namespace KivoPTPKit {

class CameraPresetLibrary;
class CanonCameraController;
class CanonEvent;
class PTPSession;
class PTPTransport;

class CanonCameraManager : public PTPCameraManaging {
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
    };

    // Errors of the item download through the image-capture service.
    class CameraError : public std::exception {
    public:
        enum class Kind { fileUnavailable, unknownDownloadResult };
        explicit CameraError(Kind kind) : m_kind(kind) {}
        Kind kind() const { return m_kind; }
        const char* what() const noexcept override;
        friend bool operator==(const CameraError&, const CameraError&) = default;
    private:
        Kind m_kind;
    };

    explicit CanonCameraManager(Environment environment, QObject* parent = nullptr);
    ~CanonCameraManager() override;

    // The process-wide engine over the system clock, the default notification center, the
    // standard user defaults and the USB device browser.
    static CanonCameraManager& shared();

    // --- type-level settings (one value for the whole process) --------------------------------
    static QString saveDirectory();
    static void setSaveDirectory(const QString& folder);
    static bool autoApplyPresetsOnConnect;
    static bool autoSyncClockOnConnect;
    static bool treatsRawAsPhoto;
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
    bool isApplyingPreset() const override { return m_isApplyingPreset; }
    QList<CameraItem> items() const override { return m_items; }
    std::optional<PTPTransportKind> transportKind() const { return m_transportKind; }
    CameraImage lastCapturedImage() const override { return m_lastCapturedImage; }
    int savedPhotoCount() const override { return m_savedPhotoCount; }
    QList<QUrl> savedPhotoURLs() const override { return m_savedPhotoURLs; }
    QList<QUrl> savedRawURLs() const { return m_savedRawURLs; }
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
    QList<CanonImageQuality> availableImageQualities() const { return m_availableImageQualities; }
    std::shared_ptr<const PTPSettingCodec> settingCodec() const override { return m_settingCodec; }
    QList<quint32> lastPollHandles() const { return m_lastPollHandles; }
    QList<quint32> collectedHandles() const { return m_collectedHandles; }
    QString debugLog() const { return m_debugLog; }
    bool isPollerRunning() const { return m_isPollerRunning; }
    bool isDownloaderRunning() const { return m_isDownloaderRunning; }
    bool isSessionRunning() const { return m_isPollerRunning && m_isDownloaderRunning; }
    bool isDownloading() const override { return m_isDownloading; }
    quint32 lastAvailableShots() const { return m_lastAvailableShots; }
    bool isExposing() const override { return m_isExposing; }
    bool tracksShutterRelease() const override { return m_tracksShutterRelease; }
    void setTracksShutterRelease(bool on) override;
    QList<CardSlot> cardSlots() const { return m_cardSlots; }
    std::optional<int> cardObjectCount() const { return m_cardObjectCount; }
    std::optional<quint32> currentCaptureDestination() const { return m_currentCaptureDestination; }
    QString cardBackupSlot() const { return m_cardBackupSlot; }
    std::optional<QDateTime> cameraClock() const override { return m_cameraClock; }
    std::optional<quint32> cameraTimeZoneCode() const { return m_cameraTimeZoneCode; }
    std::optional<bool> cameraSummerTime() const { return m_cameraSummerTime; }
    std::optional<int> cameraUTCOffsetSeconds() const { return m_cameraUTCOffsetSeconds; }
    QList<RawCommandResult> rawTranscript() const { return m_rawTranscript; }
    void setRawTranscript(QList<RawCommandResult> transcript);
    QString cameraSerial() const { return m_cameraSerial; }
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

    // --- connect sequence and bench remote mode -----------------------------------------------
    QCoro::Task<> runConnectSequence();
    QCoro::Task<> debugEnterRemoteMode();
    QCoro::Task<> debugLeaveRemoteMode();
    void debugStartPoller();
    void startEventPolling();
    void debugStopPoller();
    void startWiFiKeepalive(std::shared_ptr<PTPTransport> transport);
    void closeFailedPipe(std::shared_ptr<PTPSession> session, std::shared_ptr<PTPTransport> transport);

    // --- events --------------------------------------------------------------------------------
    QList<quint32> handleEOSEvents(const QList<CanonEvent>& events);
    void enqueueTransferRequests(const QList<quint32>& handles, const QString& source);
    QCoro::Task<> debugPollEvents();
    QCoro::Task<> debugCollectHandles();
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

    // --- shutter -------------------------------------------------------------------------------
    QCoro::Task<> takePicture() override;
    QCoro::Task<> debugShootOnly();
    void endExposure(std::optional<QString> reason);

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

    // --- save folder ---------------------------------------------------------------------------
    QList<QUrl> ptpScratchOrphanURLs() override;
    QList<QUrl> ptpScratchRawURLs();
    void refreshScratchFolder() override;
    void removeScratchFile(QUrl url) override;
    void removeRawScratchFile(QUrl url);
    void clearScratchFolder() override;
    void clearRawScratchFiles();
    int savedJPEGCount() const;
    int savedRAWCount() const;
    std::optional<QString> scratchFolderProblem() const;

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
    void setConnectionState(PTPConnectionState state);
    void setLastErrorMessage(std::optional<QString> text) { assign(m_lastErrorMessage, std::move(text), &CanonCameraManager::lastErrorMessageChanged); }
    void setDebugLog(QString text) { assign(m_debugLog, std::move(text), &CanonCameraManager::debugLogChanged); }
    void setIsDownloading(bool on) { assign(m_isDownloading, on, &CanonCameraManager::isDownloadingChanged); }
    void setLastPollHandles(QList<quint32> handles) { assign(m_lastPollHandles, std::move(handles), &CanonCameraManager::lastPollHandlesChanged); }
    void setCollectedHandles(QList<quint32> handles) { assign(m_collectedHandles, std::move(handles), &CanonCameraManager::collectedHandlesChanged); }

    // Starts a coroutine the engine owns; counts it in m_pendingWork while it runs.
    void launch(QCoro::Task<> task);
    QCoro::Task<> track(QCoro::Task<> task);
    Platform::Clock& clock() const { return *m_env.clock; }
    static QCoro::Task<bool> sleep(Platform::Clock* clock, int ms, Platform::CancelToken token);

    // connection-state hooks
    QCoro::Task<> autoApplyPresetWhenReady();
    // discovery
    void deviceAdded(std::shared_ptr<Platform::CameraDevice> device, bool moreComing);
    void deviceRemoved(std::shared_ptr<Platform::CameraDevice> device);
    void connectDevice(std::shared_ptr<Platform::CameraDevice> device);
    void deviceSessionOpened(Platform::CameraDevice* device, std::optional<QString> error);
    void watchDevice(Platform::CameraDevice* device);
    QCoro::Task<> scratchRefreshLoop(Platform::CancelToken token);
    static QCoro::Task<> teardown(std::shared_ptr<CanonCameraController> controller, std::shared_ptr<PTPSession> session,
                                  std::shared_ptr<PTPTransport> transport);
    // session
    QCoro::Task<QList<CanonEvent>> getEvents(std::shared_ptr<PTPSession> session);
    QCoro::Task<> autoPollLoop(Platform::CancelToken token);
    QCoro::Task<> wifiKeepaliveLoop(std::shared_ptr<PTPTransport> transport, Platform::CancelToken token);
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
    QCoro::Task<> collectorLoop(Platform::CancelToken token);
    QCoro::Task<> completeTransfer(std::shared_ptr<CanonCameraController> controller, quint32 handle);
    QCoro::Task<> downloaderLoop(Platform::CancelToken token);
    // shutter
    QCoro::Task<> waitForNewHandle(double timeoutSeconds);
    void shutterStateChanged(quint32 value);
    QCoro::Task<> exposureTimeout(Platform::CancelToken token);
    // settings
    QCoro::Task<> writeTableSetting(int settingIndex, QString label);
    // save folder
    QList<QUrl> listSaveFolder(bool photos);
    void loadSaveFolder();
    // clock, card backup, card recovery, items
    QCoro::Task<> autoSyncCameraClock();
    Platform::UserDefaults& defaults() const;
    static QCoro::Task<bool> writeCaptureDestination(std::shared_ptr<CanonCameraController> controller,
                                                     Platform::Clock* clock, quint32 value);
    void advanceCardWatermark(const QString& value, const QString& key);
    QCoro::Task<std::optional<QString>> writeOrphanPhoto(QByteArray bytes, QString cardName, quint32 handle);
    void watchDeviceItems(Platform::CameraDevice* device);

    Environment m_env;
    std::shared_ptr<const PTPSettingCodec> m_settingCodec;
    std::unique_ptr<ScratchFolderListing> m_scratchListing;
    int m_pendingWork = 0;

    // connection and identity
    PTPConnectionState m_connectionState;
    QString m_cameraName;
    QString m_cameraManufacturer;
    std::optional<QString> m_lastErrorMessage;
    bool m_isApplyingPreset = false;
    std::optional<PTPTransportKind> m_transportKind;
    QString m_cameraSerial;

    // discovery, device and transport
    bool m_isAutoMonitoring = false;
    std::optional<Platform::CancelToken> m_scratchRefreshTask;
    std::shared_ptr<Platform::CameraDevice> m_connectedCamera;
    QList<QMetaObject::Connection> m_deviceConnections;
    std::shared_ptr<PTPSession> m_ptpSession;
    std::shared_ptr<CanonCameraController> m_controller;
    std::shared_ptr<PTPTransport> m_wifiTransport;
    std::optional<Platform::CancelToken> m_wifiEventTask;
    std::optional<Platform::CancelToken> m_wifiKeepaliveTask;
    QString m_wifiPeerName;
    QString m_wifiPeerID;

    // saved photos
    CameraImage m_lastCapturedImage;
    QList<CameraItem> m_items;
    int m_savedPhotoCount = 0;
    QList<QUrl> m_savedPhotoURLs;
    QList<QUrl> m_savedRawURLs;

    // exposure settings
    QString m_aperture = kNoValue, m_shutterSpeed = kNoValue, m_iso = kNoValue, m_whiteBalance = kNoValue,
            m_imageQuality = kNoValue;
    QStringList m_apertureOptions, m_shutterSpeedOptions, m_isoOptions, m_whiteBalanceOptions, m_imageQualityOptions;
    QList<CanonImageQuality> m_availableImageQualities;
    // Set when this connection's body has reported its aperture and ISO lists.
    bool m_optionsReportedThisConnection = false;
    bool m_apertureReportedThisConnection = false;
    bool m_isoReportedThisConnection = false;

    // event polling and download queue
    std::optional<Platform::CancelToken> m_eventPollingTask;
    std::optional<Platform::CancelToken> m_handleCollectorTask;
    std::optional<Platform::CancelToken> m_handleDownloaderTask;
    QSet<quint32> m_failedTransferHandles, m_downloadedHandles, m_lfnTransferHandles;
    // Handles whose last attempt failed while writing the file: the camera keeps them.
    QSet<quint32> m_unsavedHandles;
    QHash<quint32, int> m_transferRetryCounts;
    QHash<quint32, quint64> m_expectedObjectSizes;
    QHash<quint32, quint32> m_expectedObjectFormats;
    QList<quint32> m_lastPollHandles, m_collectedHandles;
    QString m_debugLog;
    bool m_isPollerRunning = false, m_isDownloaderRunning = false, m_isDownloading = false;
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
    QSet<quint32> m_countedCardHandles;
    std::optional<quint32> m_currentCaptureDestination;
    QString m_cardBackupSlot = QStringLiteral("off");

    // camera clock
    std::optional<QDateTime> m_cameraClock;
    std::optional<quint32> m_cameraTimeZoneCode;
    std::optional<bool> m_cameraSummerTime;
    std::optional<int> m_cameraUTCOffsetSeconds;
    std::optional<quint32> m_cameraLocalEpoch, m_cameraUTCEpoch;

    // items of the image-capture service
    QSet<QString> m_knownItemIDs;
};

} // namespace KivoPTPKit
