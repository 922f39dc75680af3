#pragma once
// The Sony camera engine: one object that holds one Sony body on USB at a time in PC Remote
// mode. It takes the body from the device browser, drives the PC Remote set-up through the
// Sony command layer, polls the body's whole property list and publishes its settings, card
// slots, save destination and clock, writes settings (directly on protocol 3.00 bodies, by
// turning the body's dials on 2.00 bodies), releases the shutter, and drains every image
// waiting in the body's buffer into the save folder.
//
// The implementation is split by concern:
//   SonyCameraManager.cpp            state, notifications, construction, lifecycle, contract
//   SonyCameraManagerDiscovery.cpp   device browser, session set-up, retry, preset auto-apply
//   SonyCameraManagerProperties.cpp  property snapshot, published settings, still extras
//   SonyCameraManagerCapture.cpp     events, poll loop, drain, download, save folder, shutter
//   SonyCameraManagerSettings.cpp    setting writes, stepping, combined image quality
//   SonyCameraManagerClock.cpp       camera clock
//   SonyCameraManagerCard.cpp        card slots, card backup, save destination, re-checks
//
// It is the shared engine pieces (KivoPTPKit/Engine: save-folder model, photo writer and
// naming, poll loop, task slots, connection scope, card-backup store, engine settings) plus
// the Sony rules. Every field is read and written on the GUI thread; background tasks hold
// the engine through a QPointer and the connection they began under, and stop once either
// is gone.

#include "KivoPTPKit/Engine/ConnectionScope.h"
#include "KivoPTPKit/Engine/EngineSettings.h"
#include "KivoPTPKit/Engine/SaveBacklog.h"
#include "KivoPTPKit/Engine/SaveVolume.h"
#include "KivoPTPKit/Engine/TaskSlot.h"
#include "KivoPTPKit/Sony/Protocol/SonyClock.h"
#include "KivoPTPKit/Sony/Protocol/SonyContentsTransfer.h"
#include "KivoPTPKit/Sony/Protocol/SonyPropDesc.h"
#include "KivoPTPKit/Sony/Protocol/SonySlotState.h"
#include "KivoPTPKit/Camera/CardSlot.h"
#include "KivoPTPKit/Camera/PTPCameraManaging.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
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
class PollPacing;
class PTPSession;
class SaveFolderModel;
class SonyCameraController;
struct PTPStorageInfo;

// Nothing outlives a connection but its generation: what the body said lives in the engine's
// fields, which the disconnect resets. Coroutines keep the connection they began under and
// stop after an await once it has ended.
struct SonyConnection {};

class SonyCameraManager : public PTPCameraManaging {
    Q_OBJECT

public:
    struct Environment {
        Platform::Clock* clock = nullptr;                 // null: the system clock
        Platform::NotificationCenter* notifications = nullptr; // null: the default center
        Platform::UserDefaults* defaults = nullptr;       // null: the standard defaults
        std::shared_ptr<Platform::DeviceBrowser> deviceBrowser; // null: no discovery
        CameraPresetLibrary* presets = nullptr;           // null: the shared library
        EngineSettings* settings = nullptr;               // null: the shared settings
        SaveVolume saveVolume;                            // empty: the real file system
    };

    // The only error the engine throws: the card-item download, which Sony does not offer.
    class SonyEngineError : public std::exception {
    public:
        const char* what() const noexcept override { return "Card browsing is not supported on Sony"; }
        QString domain() const { return QStringLiteral("Sony"); }
        int code() const { return -1; }
    };

    explicit SonyCameraManager(Environment environment, QObject* parent = nullptr);
    ~SonyCameraManager() override;

    static SonyCameraManager& shared();

    // --- type-level switches and constants ----------------------------------------------------
    static QString saveDirectory() { return EngineSettings::shared().saveDirectory(); }
    static void setSaveDirectory(const QString& folder) { EngineSettings::shared().setSaveDirectory(folder); }
    static inline const EngineSwitch<&EngineSettings::autoApplyPresetsOnConnect, &EngineSettings::setAutoApplyPresetsOnConnect>
        autoApplyPresetsOnConnect{};
    static inline const EngineSwitch<&EngineSettings::autoSyncClockOnConnect, &EngineSettings::setAutoSyncClockOnConnect>
        autoSyncClockOnConnect{};
    // Application priority freezes the body's mode dial while connected; off by default.
    static inline bool entersHostPriority = false;

    static constexpr quint32 destinationPC = 0x01;
    static constexpr quint32 destinationCard = 0x10;
    static constexpr quint32 destinationPCAndCard = 0x11;
    static const QSet<QString>& slowStartModels();
    static const QSet<int>& fileTransferProductIDs();
    static const QSet<int>& controlProductIDs();

    static constexpr auto sonyCameraConnected = "SonyCameraConnected";
    static constexpr auto sonyCameraDisconnected = "SonyCameraDisconnected";

    // "Sony " before a model that does not already start with "sony"; trimmed.
    static QString cameraDisplayName(const QString& model);

    // --- published state ----------------------------------------------------------------------
    PTPConnectionState connectionState() const override { return m_connectionState; }
    QString cameraName() const override { return m_cameraName; }
    QString reportedModel() const override { return m_reportedModel; }
    QString cameraManufacturer() const override { return m_cameraManufacturer; }
    std::optional<QString> lastErrorMessage() const override { return m_lastErrorMessage; }
    int pendingSaveCount() const override { return m_saveBacklog.count(); }
    std::optional<QString> saveFailureReason() const override { return m_saveBacklog.shownReason(); }
    std::optional<QString> shootingRefusal() const override;
    // Room left beside a photo before it is fetched: the body hands each image out once.
    static constexpr quint64 saveRoomMargin = quint64(1) << 20;
    bool isApplyingPreset() const override { return m_isApplyingPreset; }
    QList<CameraItem> items() const override { return {}; }
    CameraImage lastCapturedImage() const override { return m_lastCapturedImage; }
    int savedPhotoCount() const override;
    QList<QUrl> savedPhotoURLs() const override;
    QList<QUrl> savedRawURLs() const;
    bool isDownloading() const override { return m_isDownloading; }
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
    std::optional<int> protocolVersion() const { return m_protocolVersion; }
    QString cardBackupSlot() const { return m_cardBackupSlot; }
    QList<CardSlot> cardSlots() const { return m_cardSlots; }
    QList<SonySlotState> slotStates() const { return m_slotStates; }
    std::optional<QString> recordingMedia() const { return m_recordingMedia; }
    QList<int> recordingMediaSlots() const { return m_recordingMediaSlots; }
    int savedToCardThisSession() const { return m_savedToCardThisSession; }
    std::optional<QString> exposureModeLabel() const override { return m_exposureModeLabel; }
    QMap<PTPExposureSetting, QString> lockReasons() const { return m_lockReasons; }
    QSet<PTPExposureSetting> displayOnly() const { return m_displayOnly; }
    std::optional<QString> lockReason(PTPExposureSetting setting) const override;
    bool isDisplayOnly(PTPExposureSetting setting) const override { return m_displayOnly.contains(setting); }
    std::optional<QString> lensName() const override { return m_lensName; }
    std::optional<QString> stillFormatFamily() const override { return m_stillFormatFamily; }
    QStringList stillFormatFamilyOptions() const override { return m_stillFormatFamilyOptions; }
    bool isStillFormatFamilyDisplayOnly() const override { return m_isStillFormatFamilyDisplayOnly; }
    bool combinesStillFormatFamily() const override { return m_combinesStillFormatFamily; }
    std::optional<QString> jpegQuality() const override { return m_jpegQuality; }
    QStringList jpegQualityOptions() const override { return m_jpegQualityOptions; }
    bool isJpegQualityDisplayOnly() const override { return m_isJpegQualityDisplayOnly; }
    std::optional<QString> stillImageSize() const override { return m_stillImageSize; }
    QStringList stillImageSizeOptions() const override { return m_stillImageSizeOptions; }
    bool isStillImageSizeDisplayOnly() const override { return m_isStillImageSizeDisplayOnly; }
    std::optional<QDateTime> cameraClock() const override { return m_cameraClock; }
    std::optional<QDateTime> cameraClockReadAt() const override { return m_cameraClockReadAt; }
    SonyClockSource cameraClockSource() const { return m_cameraClockSource; }
    std::optional<quint32> activeStoreDestination() const { return m_activeStoreDestination; }
    // True from the start of the switch into contents-transfer mode until the body is back in
    // a shooting session or the engine resets.
    bool isInContentsTransfer() const { return m_isInContentsTransfer; }

    bool autoStartSessionOnConnect = false;
    bool connectionEnabled = true;

    // --- internal state some callers read ----------------------------------------------------
    std::shared_ptr<SonyCameraController> controller() const { return m_controller; }
    const QMap<quint16, SonyPropDesc>& props() const { return m_props; }
    const QMap<quint16, QMap<QString, PTPValue>>& labelValues() const { return m_labelValues; }
    QString fileTypeLabel() const { return m_fileTypeLabel; }
    QStringList fileTypeOptions() const { return m_fileTypeOptions; }
    quint16 qualityPropertyCode() const;
    bool isPolling() const { return m_isPolling; }
    bool isAutoMonitoring() const { return m_isAutoMonitoring; }
    bool isCapturing() const { return m_isCapturing; }
    bool noCardConfirmed() const { return m_noCardConfirmed; }
    std::optional<QDateTime> noCardSince() const { return m_noCardSince; }
    bool hasCardRecheckSchedule() const { return m_cardReprobeTask.hasTask(); }
    int connectRetries() const { return m_connectRetries; }
    quint64 connectionGeneration() const { return m_connection.generation(); }
    std::optional<double> clockOffset() const { return m_clockOffset; }
    // Background work of this engine still running (tests).
    bool hasPendingWork() const { return m_pendingWork > 0; }

    // --- lifecycle ----------------------------------------------------------------------------
    void startAutoMonitor() override;
    void startSearching() override;
    void stopSearching() override;
    void startSession();
    void stopSession();
    void startPollLoop();
    void disconnect() override;
    void connectDiscoveredDevice();

    // --- properties ---------------------------------------------------------------------------
    void applyPropertySnapshot(const QMap<quint16, SonyPropDesc>& list);
    QCoro::Task<> refreshAllSettings() override;
    static std::optional<QString> lensName(const QMap<quint16, SonyPropDesc>& list);
    QList<PTPValue> offeredChoices(const SonyPropDesc& desc) const;

    // --- capture and save folder --------------------------------------------------------------
    QCoro::Task<> takePicture() override;
    // Thread-safe: may be called on the thread that delivers the event.
    void handlePTPEvent(const QByteArray& container);
    QList<QUrl> ptpScratchOrphanURLs() override;
    void refreshScratchFolder() override;
    void removeScratchFile(QUrl url) override;
    void clearScratchFolder() override;
    QCoro::Task<QUrl> download(CameraItem item) override;

    // --- contents-transfer mode ---------------------------------------------------------------
    // Switches the body into contents-transfer mode and takes a census of its card. Never
    // throws: every refusal and failure ends as a line of the result, and a switch that does
    // not complete goes back to shooting before it returns (the census then is empty, with
    // only its lines). Each line also goes to the transfer log as it is written.
    QCoro::Task<SonyCardContents> reconnectInContentsTransfer();
    // Back to shooting: transfer mode off, then the camera session is closed and reopened and
    // the normal connect runs; waits at most 20 s for it. Returns the lines written (none when
    // there was nothing to leave).
    QCoro::Task<QStringList> reconnectForShooting();
    QCoro::Task<QStringList> exitContentsTransfer();
    bool isSwitchingContentsTransfer() const { return m_isSwitchingContentsTransfer; }
    bool transferSessionOpen() const { return m_transferSessionOpen; }
    bool isReopeningForShooting() const { return m_isReopeningForShooting; }

    // What else happens on the camera while the census waits for a card, for one census.
    struct TransferWait {
        QStringList lines;
        std::optional<int> icc; // media files the image-capture layer listed when last looked at
        QSet<int> propsReadAt;  // read marks (whole seconds) already used
    };
    // "0xD222=0x11(e1) 0xD1D4=– …": the values of the enter-log codes.
    static QString transferSnapshot(const QMap<quint16, SonyPropDesc>& list);
    static QString transferSnapshotItem(quint16 code, const QMap<quint16, SonyPropDesc>& list);
    // The census tick: drains the events and added items recorded meanwhile into `wait`'s
    // lines, notes a changed media-file count, reads the properties at 1 s and 5 s. True when
    // a StoreAdded event was among the events.
    QCoro::Task<bool> logTransferActivity(std::shared_ptr<TransferWait> wait, double elapsed);

    // --- settings -----------------------------------------------------------------------------
    QCoro::Task<> setAperture(QString label) override;
    QCoro::Task<> setShutterSpeed(QString label) override;
    QCoro::Task<> setISO(QString label) override;
    QCoro::Task<> setWhiteBalance(QString label) override;
    QCoro::Task<> setImageQuality(QString label) override;
    QCoro::Task<> setStillFormatFamily(QString label) override;
    QCoro::Task<> setJpegQuality(QString label) override;
    QCoro::Task<> setStillImageSize(QString label) override;
    QCoro::Task<> writeSetting(quint16 code, QString label, QString name);

    // --- clock --------------------------------------------------------------------------------
    bool supportsClockSync() const override;
    std::optional<QString> cameraClockNote() const override;
    QCoro::Task<> refreshCameraClock() override;
    QCoro::Task<bool> syncCameraClock() override;
    QCoro::Task<bool> syncCameraClock(QDateTime date, QTimeZone zone) override;
    static QString clockOffsetText(double offset);

    // --- card slots and card backup ------------------------------------------------------------
    static QList<SonySlotState> slotStates(const QMap<quint16, SonyPropDesc>& list);
    static QList<SonySlotState> slotStates(const QMap<quint16, SonyPropDesc>& list, const QMap<int, PTPStorageInfo>& storage);
    static QList<CardSlot> cardSlots(const QList<SonySlotState>& states);
    // From the raw slot status values alone (0xD248 for slot 1, 0xD256 for slot 2): a slot
    // has media when its status is OK; no capacity, free space or label.
    static QList<CardSlot> cardSlots(const QMap<quint16, quint32>& statuses);
    struct Decision {
        std::optional<quint32> value;
        std::optional<QString> reason;
        friend bool operator==(const Decision&, const Decision&) = default;
    };
    static Decision resolveStoreDestination(const QString& slotPref, const QList<SonySlotState>& states, bool noCardConfirmed,
                                            const QList<quint32>& offered);
    // The same decision for callers that only have CardSlot values and a count of the slots the
    // body does not report.
    static Decision resolveStoreDestination(const QString& slotPref, const QList<CardSlot>& cards, int unknownSlots,
                                            bool noCardConfirmed, const QList<quint32>& offered);
    void setCardBackupSlot(QString slot);
    QCoro::Task<> applyConfiguredStoreDestination();
    QCoro::Task<> refreshCardSlots();
    QCoro::Task<> logStorageReport(QString reason);
    bool cardCheckBlocked() const;

signals:
    // Announced before any observable property changes.
    void willChange();
    void savedRawURLsChanged();
    void protocolVersionChanged();
    void cardBackupSlotChanged();
    void cardSlotsChanged();
    void slotStatesChanged();
    void recordingMediaChanged();
    void recordingMediaSlotsChanged();
    void savedToCardThisSessionChanged();
    void displayOnlyChanged();
    void isStillFormatFamilyDisplayOnlyChanged();
    void combinesStillFormatFamilyChanged();
    void isJpegQualityDisplayOnlyChanged();
    void isStillImageSizeDisplayOnlyChanged();
    void cameraClockSourceChanged();
    void activeStoreDestinationChanged();
    void isInContentsTransferChanged();

private:
    friend class SonyEngineTestAccess;
    using Connection = ConnectionScope<SonyConnection>::Handle;
    static bool live(const QPointer<SonyCameraManager>& self, const Connection& connection)
    {
        return self && self->m_connection.isCurrent(connection);
    }

    template <typename T>
    static bool sameValue(const T& a, const T& b) { return a == b; }
    template <typename T>
    static bool sameValue(const QList<T>& a, const QList<T>& b) { return a.size() == b.size() && (a.isEmpty() || a == b); }
    template <typename T>
    void assign(T& field, T value, void (PTPCameraManaging::*changed)())
    {
        if (sameValue(field, value)) return;
        emit willChange();
        field = std::move(value);
        emit(this->*changed)();
    }
    template <typename T>
    void assign(T& field, T value, void (SonyCameraManager::*changed)())
    {
        if (sameValue(field, value)) return;
        emit willChange();
        field = std::move(value);
        emit(this->*changed)();
    }
    void setConnectionState(PTPConnectionState state);
    void setLastErrorMessage(std::optional<QString> text);

    void launch(QCoro::Task<> task);
    QCoro::Task<> track(QCoro::Task<> task);
    QCoro::Task<> pause(int ms);
    Platform::Clock& clock() const { return *m_env.clock; }
    EngineSettings& settings() const { return *m_env.settings; }
    Platform::UserDefaults& defaults() const;
    qint64 nowMs() const;

    // discovery and session set-up
    void deviceAdded(std::shared_ptr<Platform::CameraDevice> device);
    void deviceRemoved(std::shared_ptr<Platform::CameraDevice> device);
    void connectCamera(std::shared_ptr<Platform::CameraDevice> device);
    void watchDevice(Platform::CameraDevice* device);
    void sessionOpened(Platform::CameraDevice* device, std::optional<QString> error);
    void sessionClosed(Platform::CameraDevice* device, std::optional<QString> error);
    QCoro::Task<> setUpSession(std::shared_ptr<Platform::CameraDevice> device);
    void setUpFailed(const std::exception& error, const Connection& connection, quint16 productID);
    void connectFailed(QString message);
    QCoro::Task<> retryConnect();
    QCoro::Task<> applyPresetOnConnect();

    // properties
    struct Shown {
        QStringList options;
        QMap<QString, PTPValue> map;
        QString current;
    };
    Shown buildShown(const SonyPropDesc& desc) const;
    void publishShown(quint16 code, const SonyPropDesc& desc, const Shown& shown);
    void publishStillFormatFamily(const SonyPropDesc& desc, const QString& label);
    void publishStillExtra(const SonyPropDesc& desc, const QString& label);
    void clearStillExtra(quint16 code);
    void publishImageQuality(bool listHasFamily);
    void publishExposureModeAndLocks();
    void publishLensName();
    void publishRecordingMedia();
    std::optional<quint32> currentValue(quint16 code) const;

    // capture
    QCoro::Task<bool> pollOnce();
    QCoro::Task<> drainInMemoryImages(quint32 waiting);
    QCoro::Task<bool> downloadInMemoryImage(std::shared_ptr<QString> lastFetchKey);
    // The save backlog: images left in the body's buffer while saving fails ("in camera #n"),
    // and fetched images kept whole in a hidden file of the save folder until they can be named.
    void noteWaitingInBody(int count, const std::optional<SaveBacklog::Failure>& failure);
    void saveFailedBeforeFetch(const QString& folder, const QString& why);
    QCoro::Task<bool> nameKeptFiles();
    QCoro::Task<> idleRead(Platform::CancelToken token);
    void scheduleIdleRead();
    void eventArrived(quint16 code);
    QCoro::Task<> captureFailed(std::shared_ptr<SonyCameraController> controller, QString description);

    // settings
    QString currentLabel(quint16 code) const;
    QCoro::Task<> waitForValue(quint16 code, PTPValue value, std::shared_ptr<SonyCameraController> controller);
    QCoro::Task<std::optional<quint32>> waitForChange(quint16 code, quint32 before,
                                                      std::shared_ptr<SonyCameraController> controller);
    QCoro::Task<> nudgeThroughChoices(quint16 code, PTPValue value, std::shared_ptr<SonyCameraController> controller);
    QCoro::Task<> nudgeByValue(quint16 code, PTPValue value, std::shared_ptr<SonyCameraController> controller);
    QCoro::Task<> nudgeShutter(PTPValue value, std::shared_ptr<SonyCameraController> controller);
    QCoro::Task<> writeCombinedImageQuality(QString label);

    // clock
    void loadRememberedClockOffset(const QString& serial, const QString& model);
    QCoro::Task<std::optional<SonyClock::Reading>> readBodyClock(std::shared_ptr<SonyCameraController> controller);
    QCoro::Task<> learnClockOffset(QString path, QDateTime receivedAt, QString name);
    void rememberClockOffset(double offset, SonyClockMemory::Kind kind, const QDateTime& measuredAt);
    void publishCameraClock(std::optional<QDateTime> clock, SonyClockSource source);
    // Publishes the body's clock as read now (or just written), stamped with this computer's
    // time; none clears both.
    void setCameraClock(std::optional<QDateTime> value);

    // card
    void publishSlotReading();
    void observeCardWrites();
    void handleSlotReadingChange();
    void publishSavedToCard();
    void noteCardBackup(const QString& text, bool asError);
    QCoro::Task<> confirmCardAtPCAndCard();
    QCoro::Task<> recheckForCard();
    void scheduleCardRecheck();
    QCoro::Task<> cardRecheckLoop(TaskSlot::Ticket ticket);
    void greyedOutKick();

    Environment m_env;
    std::unique_ptr<SaveFolderModel> m_saveFolder;
    std::shared_ptr<PollPacing> m_pacing;
    // The interrupt pipe's event lines: a flood of them is summarised, not written line by line.
    std::unique_ptr<EventLineSummary> m_interruptLines;
    ConnectionScope<SonyConnection> m_connection;
    Platform::CancelToken m_lifetime; // cancelled when the engine goes: its pauses end at once
    int m_pendingWork = 0;

    // published
    PTPConnectionState m_connectionState;
    QString m_cameraName, m_reportedModel, m_cameraManufacturer;
    std::optional<QString> m_lastErrorMessage;
    bool m_isApplyingPreset = false;
    CameraImage m_lastCapturedImage;
    bool m_isDownloading = false;
    QString m_aperture, m_shutterSpeed, m_iso, m_whiteBalance, m_imageQuality;
    QStringList m_apertureOptions, m_shutterSpeedOptions, m_isoOptions, m_whiteBalanceOptions, m_imageQualityOptions;
    std::optional<int> m_protocolVersion;
    QString m_cardBackupSlot = QStringLiteral("off");
    QList<CardSlot> m_cardSlots;
    QList<SonySlotState> m_slotStates;
    std::optional<QString> m_recordingMedia;
    QList<int> m_recordingMediaSlots;
    int m_savedToCardThisSession = 0;
    std::optional<QString> m_exposureModeLabel;
    QMap<PTPExposureSetting, QString> m_lockReasons;
    QSet<PTPExposureSetting> m_displayOnly;
    std::optional<QString> m_lensName;
    std::optional<QString> m_stillFormatFamily;
    QStringList m_stillFormatFamilyOptions;
    bool m_isStillFormatFamilyDisplayOnly = false;
    bool m_combinesStillFormatFamily = false;
    std::optional<QString> m_jpegQuality;
    QStringList m_jpegQualityOptions;
    bool m_isJpegQualityDisplayOnly = false;
    std::optional<QString> m_stillImageSize;
    QStringList m_stillImageSizeOptions;
    bool m_isStillImageSizeDisplayOnly = false;
    std::optional<QDateTime> m_cameraClock;
    std::optional<QDateTime> m_cameraClockReadAt;   // this computer's time then
    SonyClockSource m_cameraClockSource;
    std::optional<quint32> m_activeStoreDestination;
    bool m_isInContentsTransfer = false;
    bool m_isSwitchingContentsTransfer = false;
    bool m_transferSessionOpen = false;
    QList<quint16> m_transferEvents;
    int m_transferItemsAdded = 0;
    bool m_isReopeningForShooting = false;
    std::optional<QString> m_reopenOutcome;

    // device and session
    bool m_isAutoMonitoring = false;
    std::shared_ptr<Platform::CameraDevice> m_connectedCamera;
    QList<QMetaObject::Connection> m_deviceConnections;
    std::shared_ptr<PTPSession> m_ptpSession;
    std::shared_ptr<SonyCameraController> m_controller;
    std::optional<qint64> m_connectedAtMs;
    int m_connectRetries = 0;

    // poll loop, drain, capture
    TaskSlot m_pollTask;
    bool m_isPolling = false;
    TaskSlot m_idleReadTask;
    bool m_isDraining = false;
    bool m_isCapturing = false;
    std::optional<QString> m_lastSaveProblem; // the save folder's last logged problem
    SaveBacklog m_saveBacklog;
    int m_refusedShots = 0;                          // shots refused in this transfer mode
    std::optional<quint32> m_loggedWaitingValue;     // the 0xD215 value last logged
    struct KeptImage {
        QString name;         // the file name it is to have
        QString ownName;      // the application's own name, where the file system refuses `name`
        bool photo = false;   // counted as photo, else a side file or no photo type
        bool sideFile = false;
        QString cameraName;
    };
    QHash<QString, KeptImage> m_kept; // by the kept file's path
    int m_waitingInBody = 0;          // images the body reported at the current drain step

    // property model
    QMap<quint16, SonyPropDesc> m_props;
    QMap<quint16, QMap<QString, PTPValue>> m_labelValues;
    QString m_fileTypeLabel;
    QStringList m_fileTypeOptions;
    QMap<quint16, QString> m_lastLoggedStillExtras;
    std::optional<quint32> m_lastLoggedExposureMode;
    std::optional<quint32> m_lastLoggedRecMedia;
    std::optional<quint32> m_lastLoggedMovieRecMedia;

    // card slots, card backup, re-check
    SonyCardWriteCounter m_cardWrites;
    std::optional<QList<SonySlotState>> m_lastSlotStates;
    QMap<int, PTPStorageInfo> m_storageBySlot;
    bool m_isProbingStorage = false;
    bool m_noCardConfirmed = false;
    bool m_isConfirmingCard = false;
    TaskSlot m_cardReprobeTask;
    bool m_isReprobingCard = false;
    std::optional<QDateTime> m_noCardSince;
    std::optional<qint64> m_lastCardReprobeKickMs;
    std::optional<QString> m_lastCardBackupNote;
    std::optional<QStringList> m_lastLoggedSlotCategories;

    // clock
    std::optional<bool> m_clockReadWorks;
    std::optional<double> m_clockOffset;
    SonyClockSource m_clockOffsetSource;
    std::optional<QString> m_clockMemoryKey;
};

} // namespace KivoPTPKit
