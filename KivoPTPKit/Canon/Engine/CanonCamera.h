/*
 * Splits its members into getters that read the mirror, accessors that ask the engine directly,
 * and commands handed straight to the engine. A command's effect reaches the mirrored getters only
 * after the engine has announced a change and syncFromCore() has run, normally in a later turn of
 * the event loop. A getter read right after a command can therefore still give the old value, so
 * readers should wait for the change signal. The calls that reach the engine need it to be alive,
 * since the model holds it without owning it.
 */
#pragma once
// The observable Canon camera model: the face of the Canon engine for the screens and the
// vendor router. It keeps a copy of 33 of the engine's published values, refreshed on the
// GUI thread after every engine change (a copy notifies a field's readers only when that
// field's value really changed), and passes every command through to the engine.

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPKit/Camera/SDCardBackupReporting.h"

#include <QMap>
#include <QPointer>

namespace KivoPTPKit {

// PTPCameraManaging must stay the first base: it brings in QObject, and Qt's meta-object compiler
// expects that base first. Several models may stand over one engine, each with its own mirror and
// its own signals.
class CanonCamera final : public PTPCameraManaging, public SDCardBackupReporting {
    Q_OBJECT
    Q_PROPERTY(QString cameraName READ cameraName NOTIFY cameraNameChanged)
    Q_PROPERTY(QString cameraManufacturer READ cameraManufacturer NOTIFY cameraManufacturerChanged)
    Q_PROPERTY(int savedPhotoCount READ savedPhotoCount NOTIFY savedPhotoCountChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)
    Q_PROPERTY(bool isExposing READ isExposing NOTIFY isExposingChanged)
    Q_PROPERTY(QString aperture READ aperture NOTIFY apertureChanged)
    Q_PROPERTY(QString shutterSpeed READ shutterSpeed NOTIFY shutterSpeedChanged)
    Q_PROPERTY(QString iso READ iso NOTIFY isoChanged)
    Q_PROPERTY(QString whiteBalance READ whiteBalance NOTIFY whiteBalanceChanged)
    Q_PROPERTY(QString imageQuality READ imageQuality NOTIFY imageQualityChanged)
    Q_PROPERTY(QStringList apertureOptions READ apertureOptions NOTIFY apertureOptionsChanged)
    Q_PROPERTY(QStringList shutterSpeedOptions READ shutterSpeedOptions NOTIFY shutterSpeedOptionsChanged)
    Q_PROPERTY(QStringList isoOptions READ isoOptions NOTIFY isoOptionsChanged)
    Q_PROPERTY(QStringList whiteBalanceOptions READ whiteBalanceOptions NOTIFY whiteBalanceOptionsChanged)
    Q_PROPERTY(QStringList imageQualityOptions READ imageQualityOptions NOTIFY imageQualityOptionsChanged)
    Q_PROPERTY(QString cardBackupSlot READ cardBackupSlot NOTIFY cardBackupSlotChanged)
    Q_PROPERTY(QString debugLog READ debugLog NOTIFY debugLogChanged)
public:
    // autoStart sets the engine's autoStartSessionOnConnect to true; hostManaged writes nothing,
    // so it is not a way to switch the flag off.
    enum class SessionPolicy { autoStart, hostManaged };

    // The model over the process-wide engine.
    explicit CanonCamera(SessionPolicy policy, QObject* parent = nullptr);
    // The model over a given engine (tests, hosts with their own engine).
    CanonCamera(SessionPolicy policy, CanonCameraManager& core, QObject* parent = nullptr);
    ~CanonCamera() override;

    // Needs a living engine. A const model still hands out a modifiable engine, because constness
    // covers the pointer and not what it points to.
    CanonCameraManager& core() const { return *m_core; }

    // One save folder for every engine.
    static QString saveDirectory() { return CanonCameraManager::saveDirectory(); }
    static void setSaveDirectory(const QString& folder) { CanonCameraManager::setSaveDirectory(folder); }
    // This key and the next hold the same texts as the engine's constants of the same names.
    // Change them together, or users of the two classes would look under different keys.
    static inline const QString cardBackupPrefKey = QStringLiteral("prefCardBackupSlot");
    static inline const QString cardBackupByModelKey = QStringLiteral("prefCardBackupSlotByModel");

    // --- the mirror -----------------------------------------------------------------------
    PTPConnectionState connectionState() const override { return m.connectionState; }
    QString cameraName() const override { return m.cameraName; }
    QString cameraManufacturer() const override { return m.cameraManufacturer; }
    std::optional<QString> lastErrorMessage() const override { return m.lastErrorMessage; }
    // Changes together with saveFailureReason(); saveBacklogChanged covers both.
    int pendingSaveCount() const override { return m.pendingSaveCount; }
    std::optional<QString> saveFailureReason() const override { return m.saveFailureReason; }
    bool isApplyingPreset() const override { return m.isApplyingPreset; }
    // Returned by value, as the other lists are: a caller's copy stays as it was when the next
    // refresh replaces the mirror's list.
    QList<CameraItem> items() const override { return m.items; }
    CameraImage lastCapturedImage() const override { return m.lastCapturedImage; }
    int savedPhotoCount() const override { return m.savedPhotoCount; }
    QList<QUrl> savedPhotoURLs() const override { return m.savedPhotoURLs; }
    bool isDownloading() const override { return m.isDownloading; }
    bool isExposing() const override { return m.isExposing; }
    // A reading, not a running clock. Pair it with cameraClockReadAt(): a reading of 10:00:00
    // taken at 10:00:05 puts the camera five seconds behind this computer.
    std::optional<QDateTime> cameraClock() const override { return m.cameraClock; }
    std::optional<QDateTime> cameraClockReadAt() const override { return m.cameraClockReadAt; }
    std::optional<quint32> cameraTimeZoneCode() const { return m.cameraTimeZoneCode; }
    // Has three answers: true, false and not known. cameraStandardOffsetSeconds() treats not known
    // like false.
    std::optional<bool> cameraSummerTime() const { return m.cameraSummerTime; }
    // Includes the daylight-saving hour while the summer flag is true;
    // cameraStandardOffsetSeconds() takes it off.
    std::optional<int> cameraUTCOffsetSeconds() const { return m.cameraUTCOffsetSeconds; }
    QString aperture() const override { return m.aperture; }
    QString shutterSpeed() const override { return m.shutterSpeed; }
    QString iso() const override { return m.iso; }
    QString whiteBalance() const override { return m.whiteBalance; }
    QString imageQuality() const override { return m.imageQuality; }
    QStringList apertureOptions() const override { return m.apertureOptions; }
    QStringList shutterSpeedOptions() const override { return m.shutterSpeedOptions; }
    QStringList isoOptions() const override { return m.isoOptions; }
    QStringList whiteBalanceOptions() const override { return m.whiteBalanceOptions; }
    QStringList imageQualityOptions() const override { return m.imageQualityOptions; }
    QList<CardSlot> cardSlots() const override { return m.cardSlots; }
    // An absent value means no count is held, which differs from a count of 0.
    std::optional<int> cardObjectCount() const { return m.cardObjectCount; }
    QString cardBackupSlot() const override { return m.cardBackupSlot; }
    // The engine answers with the handles in the current connection's transfer queue, so the list
    // can change without a new poll, for instance when the connection is renewed.
    QList<quint32> lastPollHandles() const { return m.lastPollHandles; }
    QList<quint32> collectedHandles() const { return m.collectedHandles; }
    QString debugLog() const { return m.debugLog; }
    // Follows the engine's handle-collector task, not its event-polling task.
    bool isPollerRunning() const { return m.isPollerRunning; }
    bool isDownloaderRunning() const { return m.isDownloaderRunning; }

    // --- read from the engine at the moment of the call ------------------------------------
    bool isSessionRunning() const { return m.isPollerRunning && m.isDownloaderRunning; }
    // Works from the engine's live values, unlike isSessionRunning() above, which combines two
    // mirrored flags and so can trail the engine until the next copy.
    std::optional<int> cameraStandardOffsetSeconds() const;
    // True only while the engine holds a controller, so the answer can change with the connection.
    bool supportsClockSync() const override { return m_core->currentController() != nullptr; }
    bool tracksShutterRelease() const override { return m_core->tracksShutterRelease(); }
    // Setter and getter both bypass the mirror, so a read straight after a write gets the engine's
    // answer without waiting for a copy.
    void setTracksShutterRelease(bool on) override { m_core->setTracksShutterRelease(on); }
    bool connectionEnabled() const { return m_core->connectionEnabled; }
    // Writes a plain field of the engine: no willChange is sent, so a view that shows this value
    // is not told of the change.
    void setConnectionEnabled(bool on) { m_core->connectionEnabled = on; }
    // The caller shares ownership, so a codec it keeps stays valid after this model is gone.
    std::shared_ptr<const PTPSettingCodec> settingCodec() const override { return m_settingCodec; }

    // --- pass-through ------------------------------------------------------------------------
    void startAutoMonitor() override { m_core->startAutoMonitor(); }
    void connectDiscoveredDevice() { m_core->connectDiscoveredDevice(); }
    void startSearching() override { m_core->startSearching(); }
    void stopSearching() override { m_core->stopSearching(); }
    // This name hides QObject::disconnect inside the class. Code here that wants to cut signal
    // connections must write QObject::disconnect(...) in full, or it will name the camera command
    // instead.
    void disconnect() override { m_core->disconnect(); }
    // The engine's own task is returned as it is, here and in the commands below. No coroutine
    // runs in this model, so destroying the model does not end the work.
    QCoro::Task<> takePicture() override { return m_core->takePicture(); }
    // The label is taken by value and moved on, so the engine's coroutine owns its text while
    // suspended and the caller's string may go away. The other setters do the same.
    QCoro::Task<> setAperture(QString label) override { return m_core->setAperture(std::move(label)); }
    QCoro::Task<> setShutterSpeed(QString label) override { return m_core->setShutterSpeed(std::move(label)); }
    QCoro::Task<> setISO(QString label) override { return m_core->setISO(std::move(label)); }
    QCoro::Task<> setWhiteBalance(QString label) override { return m_core->setWhiteBalance(std::move(label)); }
    QCoro::Task<> setImageQuality(QString label) override { return m_core->setImageQuality(std::move(label)); }
    QCoro::Task<> refreshAllSettings() override { return m_core->refreshAllSettings(); }
    // Errors pass through to whoever awaits the task: the engine's CameraError or an error of the
    // image-capture layer.
    QCoro::Task<QUrl> download(CameraItem item) override { return m_core->download(std::move(item)); }
    quint32 resolvedCaptureDestination() { return m_core->resolvedCaptureDestination(); }
    QCoro::Task<> refreshCardObjectCount() { return m_core->refreshCardObjectCount(); }
    QCoro::Task<> applyConfiguredCaptureDestination() { return m_core->applyConfiguredCaptureDestination(); }
    QList<QUrl> ptpScratchOrphanURLs() override { return m_core->ptpScratchOrphanURLs(); }
    // Only starts a rescan. savedPhotoURLs() shows the outcome after the scan has finished and the
    // mirror has been refreshed.
    void refreshScratchFolder() override { m_core->refreshScratchFolder(); }
    void removeScratchFile(QUrl url) override { m_core->removeScratchFile(std::move(url)); }
    void clearScratchFolder() override { m_core->clearScratchFolder(); }

    // --- clock and card backup, passed to the engine ------------------------------------------
    QCoro::Task<bool> syncCameraClock() override { return m_core->syncCameraClock(); }
    // Both overloads are declared in this class; overriding one alone would hide the other from
    // callers that hold a CanonCamera.
    QCoro::Task<bool> syncCameraClock(QDateTime date, QTimeZone zone) override
    {
        return m_core->syncCameraClock(std::move(date), std::move(zone));
    }
    QCoro::Task<> refreshCameraClock() override { return m_core->refreshCameraClock(); }
    // An absent answer means the comparison could not be made, and callers should keep it apart
    // from false, which is a real mismatch.
    std::optional<bool> cameraZoneMatches(const QTimeZone& zone, const QDateTime& at) const
    {
        return m_core->cameraZoneMatches(zone, at);
    }
    // Records the choice for the connected model; the body receives it with the next
    // applyConfiguredCaptureDestination(), so a caller that wants it in force now must run that
    // too.
    void setCardBackupSlot(QString slot) { m_core->setCardBackupSlot(std::move(slot)); }
    QCoro::Task<> refreshCardSlots() { return m_core->refreshCardSlots(); }
    static QMap<QString, QString> cardBackupMapSnapshot() { return CanonCameraManager::cardBackupMapSnapshot(); }
    // Static, like the snapshot above: the map belongs to the per-model store and not to one
    // camera object. A host can take a snapshot, change choices and put the old map back.
    static void restoreCardBackupMap(QMap<QString, QString> map) { CanonCameraManager::restoreCardBackupMap(std::move(map)); }
    // The card-backup choice of this model names a card slot.
    bool backupIsSlotSpecific() const override { return true; }
    // The handler takes no arguments: it is told that something changed and reads the new state
    // from the model itself.
    void observeCardBackup(QObject* context, std::function<void()> handler) const override;

    // --- bench -------------------------------------------------------------------------------
    QCoro::Task<> debugStartSession() { return m_core->debugStartSession(); }
    void debugStopSession() { m_core->debugStopSession(); }
    QCoro::Task<bool> debugSetupShooting() { return m_core->debugSetupShooting(); }
    QCoro::Task<> debugStepSetRemoteMode() { return m_core->debugStepSetRemoteMode(); }
    QCoro::Task<> debugStepSetEventMode() { return m_core->debugStepSetEventMode(); }
    QCoro::Task<> debugStepSetEventModeInterrupt() { return m_core->debugStepSetEventModeInterrupt(); }
    QCoro::Task<> debugStepSetCaptureDest() { return m_core->debugStepSetCaptureDest(); }
    QCoro::Task<> debugStepSetHostCapacity() { return m_core->debugStepSetHostCapacity(); }
    // The numbers add up by destination, as the labels show: 4 is the host and 2 is card 2, so
    // card 2 plus host is 6, and card 1 plus host is 1 + 4 = 5. These bench writes leave the
    // engine's currentCaptureDestination as it was.
    QCoro::Task<> debugSetCaptureDestCard() { return m_core->setDebugCaptureDestination(QStringLiteral("SD card (Card2)"), 2); }
    QCoro::Task<> debugSetCaptureDestSDRAM() { return m_core->setDebugCaptureDestination(QStringLiteral("SDRAM/Host"), 4); }
    QCoro::Task<> debugSetCaptureDestBothCard1()
    {
        return m_core->setDebugCaptureDestination(QStringLiteral("SD + SDRAM (Card1 + Host)"), 5);
    }
    QCoro::Task<> debugSetCaptureDestBoth()
    {
        return m_core->setDebugCaptureDestination(QStringLiteral("SD + SDRAM (Card2 + Host)"), 6);
    }
    // The probes return no data: their answer is text in debugLog, which reaches this model with
    // the next copy. Without a controller that text is a refusal.
    QCoro::Task<> debugProbeDeviceInfo() { return m_core->debugProbeDeviceInfo(); }
    QCoro::Task<> debugProbeStorageIDs() { return m_core->debugProbeStorageIDs(); }
    QCoro::Task<> debugProbeObjectHandles() { return m_core->debugProbeObjectHandles(); }
    // Run from the bench, a poll or a collect writes its outcome to debugLog even when it found
    // nothing; the same work done by a background task stays silent in that case.
    QCoro::Task<> debugPollEvents() { return m_core->debugPollEvents(); }
    QCoro::Task<> debugCollectHandles() { return m_core->debugCollectHandles(); }
    QCoro::Task<> debugShootOnly() { return m_core->debugShootOnly(); }
    QCoro::Task<> debugDownloadAll() { return m_core->debugDownloadAll(); }
    QCoro::Task<> debugLockDownloadUnlock() { return m_core->debugLockDownloadUnlock(); }
    QCoro::Task<> debugDownloadCollected() { return m_core->debugDownloadCollected(); }
    QCoro::Task<> debugDownloadNext() { return m_core->debugDownloadNext(); }
    void debugClearCollected() { m_core->debugClearCollected(); }
    void debugStartPoller() { m_core->debugStartPoller(); }
    void debugStopPoller() { m_core->debugStopPoller(); }
    void debugStartHandleCollector() { m_core->debugStartHandleCollector(); }
    void debugStopHandleCollector() { m_core->debugStopHandleCollector(); }
    void debugStartHandleDownloader() { m_core->debugStartHandleDownloader(); }
    void debugStopHandleDownloader() { m_core->debugStopHandleDownloader(); }
    QCoro::Task<> debugTryUILock() { return m_core->debugTryUILock(); }
    QCoro::Task<> debugTryUIUnlock() { return m_core->debugTryUIUnlock(); }
    QCoro::Task<> debugEnterRemoteMode() { return m_core->debugEnterRemoteMode(); }
    QCoro::Task<> debugLeaveRemoteMode() { return m_core->debugLeaveRemoteMode(); }

    // Copies the engine's values into the mirror (runs after every engine change).
    void syncFromCore();

signals:
    // Only signals for values that need their own declaration here; others that syncFromCore()
    // emits, such as apertureChanged, are inherited.
    void cameraTimeZoneCodeChanged();
    void cameraSummerTimeChanged();
    void cameraUTCOffsetSecondsChanged();
    void cardSlotsChanged();
    void cardObjectCountChanged();
    void cardBackupSlotChanged();
    void lastPollHandlesChanged();
    void collectedHandlesChanged();
    void debugLogChanged();
    void isPollerRunningChanged();
    void isDownloaderRunningChanged();

private:
    // Holds what the getters return between copies. A new mirrored value needs a field here, a
    // getter, a signal and a line in syncFromCore(); without that last line the field would keep
    // its default.
    struct Mirror {
        // The engine starts in the same state, so the first copy from a fresh engine finds no
        // difference.
        PTPConnectionState connectionState = PTPConnectionState::disconnected();
        QString cameraName, cameraManufacturer;
        std::optional<QString> lastErrorMessage;
        int pendingSaveCount = 0;
        std::optional<QString> saveFailureReason;
        bool isApplyingPreset = false;
        QList<CameraItem> items;
        CameraImage lastCapturedImage;
        int savedPhotoCount = 0;
        QList<QUrl> savedPhotoURLs;
        bool isDownloading = false, isExposing = false;
        // Written together with cameraClockReadAt under one signal, so a reader does not meet a
        // new reading with an old time stamp.
        std::optional<QDateTime> cameraClock;
        std::optional<QDateTime> cameraClockReadAt;
        std::optional<quint32> cameraTimeZoneCode;
        std::optional<bool> cameraSummerTime;
        std::optional<int> cameraUTCOffsetSeconds;
        // The engine starts these five at kNoValue; the constructor's first copy brings that in
        // before a reader can see the empty strings.
        QString aperture, shutterSpeed, iso, whiteBalance, imageQuality;
        QStringList apertureOptions, shutterSpeedOptions, isoOptions, whiteBalanceOptions, imageQualityOptions;
        QList<CardSlot> cardSlots;
        std::optional<int> cardObjectCount;
        // Equal to the engine's own starting value, and one of the three choices it knows: off,
        // card1 and card2.
        QString cardBackupSlot = QStringLiteral("off");
        QList<quint32> lastPollHandles, collectedHandles;
        QString debugLog;
        bool isPollerRunning = false, isDownloaderRunning = false;
    };

    void observeCore();

    // Becomes null by itself when the engine is destroyed, which is what syncFromCore() tests
    // before it reads.
    QPointer<CanonCameraManager> m_core;
    // Const and shared, so handing it out gives readers no way to alter it through this pointer.
    std::shared_ptr<const PTPSettingCodec> m_settingCodec;
    Mirror m;
};

} // namespace KivoPTPKit
