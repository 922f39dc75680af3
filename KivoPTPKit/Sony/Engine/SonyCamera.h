/*
 * Serves reads of Sony camera state from a local snapshot and hands commands straight to the
 * engine. The getters answer from the Mirror struct, which syncFromCore() refills, so a read shows
 * the last copied state and not what the engine holds at that instant. A few calls, such as
 * supportsClockSync() and connectionEnabled(), skip the snapshot and ask the engine directly. A
 * command's result comes back in two ways: the engine's task tells when it ended or failed, and
 * changed values turn up in the getters after the next copy. The model refers to the engine
 * without owning it.
 */
#pragma once
// The observable Sony camera model: the face of the Sony engine for the screens and the vendor
// router. It keeps a copy of 46 of the engine's published values, refreshed on the GUI thread
// after every engine change (a copy notifies a field's readers only when that field's value
// really changed), and passes every command through to the engine.

#include "KivoPTPKit/Camera/SDCardBackupReporting.h"
#include "KivoPTPKit/Sony/Engine/SonyCameraManager.h"

#include <QPointer>

namespace KivoPTPKit {

// PTPCameraManaging has to stay the first base: Qt's moc needs the QObject base in front, and a
// class can have just one, so SDCardBackupReporting must remain a plain interface.
class SonyCamera final : public PTPCameraManaging, public SDCardBackupReporting {
    Q_OBJECT
public:
    enum class SessionPolicy { autoStart, hostManaged };

    // The model over the process-wide engine.
    explicit SonyCamera(SessionPolicy policy, QObject* parent = nullptr);
    // The model over a given engine (tests, hosts with their own engine).
    SonyCamera(SessionPolicy policy, SonyCameraManager& core, QObject* parent = nullptr);
    ~SonyCamera() override;

    // Precondition: the engine still exists. m_core turns null once the engine is destroyed, and a
    // reference cannot express that.
    SonyCameraManager& core() const { return *m_core; }
    // The save folder belongs to the engine class and not to one engine, so both calls work
    // without a model and a change applies to other models too.
    static QString saveDirectory() { return SonyCameraManager::saveDirectory(); }
    static void setSaveDirectory(const QString& folder) { SonyCameraManager::setSaveDirectory(folder); }

    // --- the mirror ---------------------------------------------------------------------------
    PTPConnectionState connectionState() const override { return m.connectionState; }
    // Engine changes that syncFromCore() has not copied yet are not visible here or in the getters
    // below.
    QString cameraName() const override { return m.cameraName; }
    QString reportedModel() const override { return m.reportedModel; }
    QString cameraManufacturer() const override { return m.cameraManufacturer; }
    std::optional<QString> lastErrorMessage() const override { return m.lastErrorMessage; }
    int pendingSaveCount() const override { return m.pendingSaveCount; }
    std::optional<QString> saveFailureReason() const override { return m.saveFailureReason; }
    std::optional<QString> shootingRefusal() const override { return m.shootingRefusal; }
    bool isApplyingPreset() const override { return m.isApplyingPreset; }
    // Returned by value: Qt's containers share their data until one side is modified, so a caller
    // gets a stable list cheaply, and a later sync does not alter it.
    QList<CameraItem> items() const override { return m.items; }
    CameraImage lastCapturedImage() const override { return m.lastCapturedImage; }
    int savedPhotoCount() const override { return m.savedPhotoCount; }
    QList<QUrl> savedPhotoURLs() const override { return m.savedPhotoURLs; }
    bool isDownloading() const override { return m.isDownloading; }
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
    // Empty while no version is known; the engine's disconnect() empties it again.
    std::optional<int> protocolVersion() const { return m.protocolVersion; }
    QString cardBackupSlot() const override { return m.cardBackupSlot; }
    // The engine empties this list on disconnect, so an empty list alone does not say that the
    // camera has no slots; look at connectionState() as well.
    QList<CardSlot> cardSlots() const override { return m.cardSlots; }
    // The body records to whichever card its own menu names: the choice is "a card", not a slot.
    bool backupIsSlotSpecific() const override { return false; }
    void observeCardBackup(QObject* context, std::function<void()> handler) const override;
    QList<SonySlotState> slotStates() const { return m.slotStates; }
    std::optional<QString> recordingMedia() const { return m.recordingMedia; }
    QList<int> recordingMediaSlots() const { return m.recordingMediaSlots; }
    // The count ends with the link: the engine's disconnect() puts it back to 0, while
    // stopSession() leaves it alone.
    int savedToCardThisSession() const { return m.savedToCardThisSession; }
    std::optional<QString> exposureModeLabel() const override { return m.exposureModeLabel; }
    std::optional<QString> lensName() const override { return m.lensName; }
    std::optional<QString> stillFormatFamily() const override { return m.stillFormatFamily; }
    QStringList stillFormatFamilyOptions() const override { return m.stillFormatFamilyOptions; }
    // This also decides how setImageQuality() writes: when it is true the engine takes its
    // combined write instead of writing one quality property.
    bool combinesStillFormatFamily() const override { return m.combinesStillFormatFamily; }
    bool isStillFormatFamilyDisplayOnly() const override { return m.isStillFormatFamilyDisplayOnly; }
    std::optional<QString> jpegQuality() const override { return m.jpegQuality; }
    QStringList jpegQualityOptions() const override { return m.jpegQualityOptions; }
    bool isJpegQualityDisplayOnly() const override { return m.isJpegQualityDisplayOnly; }
    std::optional<QString> stillImageSize() const override { return m.stillImageSize; }
    QStringList stillImageSizeOptions() const override { return m.stillImageSizeOptions; }
    bool isStillImageSizeDisplayOnly() const override { return m.isStillImageSizeDisplayOnly; }
    std::optional<QDateTime> cameraClock() const override { return m.cameraClock; }
    std::optional<QDateTime> cameraClockReadAt() const override { return m.cameraClockReadAt; }
    SonyClockSource cameraClockSource() const { return m.cameraClockSource; }
    QMap<PTPExposureSetting, QString> lockReasons() const { return m.lockReasons; }
    QSet<PTPExposureSetting> displayOnly() const { return m.displayOnly; }
    std::optional<quint32> activeStoreDestination() const { return m.activeStoreDestination; }
    bool isInContentsTransfer() const { return m.isInContentsTransfer; }
    std::optional<QString> lockReason(PTPExposureSetting setting) const override
    {
        // A missing entry means there is no reason on record and gives nullopt. An entry with
        // empty text still comes back as a value, so test the optional and not the string.
        const auto it = m.lockReasons.constFind(setting);
        return it == m.lockReasons.cend() ? std::nullopt : std::optional<QString>(*it);
    }
    // Kept apart from lockReasons: a setting can be in one, in both or in neither, so a caller
    // that needs to know whether it may be edited has to ask both.
    bool isDisplayOnly(PTPExposureSetting setting) const override { return m.displayOnly.contains(setting); }

    // --- read from the engine at the moment of the call ---------------------------------------
    bool supportsClockSync() const override { return m_core->supportsClockSync(); }
    std::optional<QString> cameraClockNote() const override;
    bool connectionEnabled() const { return m_core->connectionEnabled; }
    // Written straight into the engine's member. The mirror has no copy of it and this class
    // declares no change signal for it, so a screen showing the switch must read it again itself.
    void setConnectionEnabled(bool on) { m_core->connectionEnabled = on; }

    // --- pass-through -------------------------------------------------------------------------
    void startAutoMonitor() override { m_core->startAutoMonitor(); }
    // Does nothing while the engine is already searching, connecting or connected.
    void startSearching() override { m_core->startSearching(); }
    // Also turns auto-monitoring off, so a later disconnect() ends in the disconnected state
    // instead of searching. A camera already connected stays connected.
    void stopSearching() override { m_core->stopSearching(); }
    // With auto-monitoring on, the engine goes back to searching afterwards; call stopSearching()
    // first for it to end up disconnected.
    void disconnect() override { m_core->disconnect(); }
    void connectDiscoveredDevice() { m_core->connectDiscoveredDevice(); }
    // With no camera connected this just sets the engine's auto-start flag; with one connected it
    // also starts the poll loop unless that is running.
    void startSession() { m_core->startSession(); }
    // Ends polling but keeps the camera connected, so startSession() can resume without a new
    // connection.
    void stopSession() { m_core->stopSession(); }
    // The engine's own task is returned, here and below, with no coroutine in between, so an
    // exception inside it reaches whoever awaits it. The getters do not change by this call
    // itself, but by the sync that follows an engine change.
    QCoro::Task<> takePicture() override { return m_core->takePicture(); }
    QCoro::Task<> setAperture(QString label) override { return m_core->setAperture(std::move(label)); }
    QCoro::Task<> setShutterSpeed(QString label) override { return m_core->setShutterSpeed(std::move(label)); }
    QCoro::Task<> setISO(QString label) override { return m_core->setISO(std::move(label)); }
    QCoro::Task<> setWhiteBalance(QString label) override { return m_core->setWhiteBalance(std::move(label)); }
    // The engine chooses the property to write at the moment of the call, from its protocol
    // version and the properties it holds, so the same label can take different routes on two
    // bodies.
    QCoro::Task<> setImageQuality(QString label) override { return m_core->setImageQuality(std::move(label)); }
    QCoro::Task<> setStillFormatFamily(QString label) override { return m_core->setStillFormatFamily(std::move(label)); }
    QCoro::Task<> setJpegQuality(QString label) override { return m_core->setJpegQuality(std::move(label)); }
    QCoro::Task<> setStillImageSize(QString label) override { return m_core->setStillImageSize(std::move(label)); }
    QCoro::Task<> refreshAllSettings() override { return m_core->refreshAllSettings(); }
    QList<QUrl> ptpScratchOrphanURLs() override { return m_core->ptpScratchOrphanURLs(); }
    void refreshScratchFolder() override { m_core->refreshScratchFolder(); }
    void removeScratchFile(QUrl url) override { m_core->removeScratchFile(std::move(url)); }
    void clearScratchFolder() override { m_core->clearScratchFolder(); }
    // The engine's task ends with SonyEngineError and yields no URL, so callers must be ready to
    // catch it.
    QCoro::Task<QUrl> download(CameraItem item) override { return m_core->download(std::move(item)); }
    QCoro::Task<bool> syncCameraClock() override { return m_core->syncCameraClock(); }
    QCoro::Task<bool> syncCameraClock(QDateTime date, QTimeZone zone) override
    {
        return m_core->syncCameraClock(std::move(date), std::move(zone));
    }
    QCoro::Task<> refreshCameraClock() override { return m_core->refreshCameraClock(); }
    void setCardBackupSlot(QString slot) { m_core->setCardBackupSlot(std::move(slot)); }
    QCoro::Task<> refreshCardSlots() { return m_core->refreshCardSlots(); }
    QCoro::Task<> applyConfiguredStoreDestination() { return m_core->applyConfiguredStoreDestination(); }
    QCoro::Task<SonyCardContents> reconnectInContentsTransfer() { return m_core->reconnectInContentsTransfer(); }
    QCoro::Task<QStringList> reconnectForShooting() { return m_core->reconnectForShooting(); }
    QCoro::Task<QStringList> exitContentsTransfer() { return m_core->exitContentsTransfer(); }

    // Copies the engine's values into the mirror (runs after every engine change).
    void syncFromCore();

signals:
    // Signals are declared here for Sony-side fields; shared ones such as apertureChanged and
    // lensNameChanged are inherited from PTPCameraManaging.
    void protocolVersionChanged();
    void cardBackupSlotChanged();
    void cardSlotsChanged();
    void slotStatesChanged();
    void recordingMediaChanged();
    void recordingMediaSlotsChanged();
    void savedToCardThisSessionChanged();
    void combinesStillFormatFamilyChanged();
    void isStillFormatFamilyDisplayOnlyChanged();
    void isJpegQualityDisplayOnlyChanged();
    void isStillImageSizeDisplayOnlyChanged();
    void cameraClockSourceChanged();
    void displayOnlyChanged();
    void activeStoreDestinationChanged();
    void isInContentsTransferChanged();

private:
    // The initial values describe a model with no camera, so the getters give sensible answers
    // before the first copy. A new field also needs its getter, its signal and its line in
    // syncFromCore(), or it keeps its initial value.
    struct Mirror {
        // The same state the engine's constructor starts in, so a first copy from a fresh engine
        // brings no change here.
        PTPConnectionState connectionState = PTPConnectionState::disconnected();
        QString cameraName, reportedModel, cameraManufacturer;
        std::optional<QString> lastErrorMessage;
        int pendingSaveCount = 0;
        std::optional<QString> saveFailureReason;
        std::optional<QString> shootingRefusal;
        bool isApplyingPreset = false;
        QList<CameraItem> items;
        CameraImage lastCapturedImage;
        int savedPhotoCount = 0;
        QList<QUrl> savedPhotoURLs;
        bool isDownloading = false;
        // Empty until the first copy, whereas the engine starts these five at its dash
        // placeholder. That copy therefore counts as a change even with no camera attached.
        QString aperture, shutterSpeed, iso, whiteBalance, imageQuality;
        QStringList apertureOptions, shutterSpeedOptions, isoOptions, whiteBalanceOptions, imageQualityOptions;
        std::optional<int> protocolVersion;
        // Starts as "off" and not as an empty string, so card backup reads as switched off before
        // the first copy.
        QString cardBackupSlot = QStringLiteral("off");
        QList<CardSlot> cardSlots;
        QList<SonySlotState> slotStates;
        std::optional<QString> recordingMedia;
        QList<int> recordingMediaSlots;
        int savedToCardThisSession = 0;
        std::optional<QString> exposureModeLabel, lensName, stillFormatFamily;
        QStringList stillFormatFamilyOptions;
        bool combinesStillFormatFamily = false, isStillFormatFamilyDisplayOnly = false;
        std::optional<QString> jpegQuality;
        QStringList jpegQualityOptions;
        bool isJpegQualityDisplayOnly = false;
        std::optional<QString> stillImageSize;
        QStringList stillImageSizeOptions;
        bool isStillImageSizeDisplayOnly = false;
        std::optional<QDateTime> cameraClock;
        std::optional<QDateTime> cameraClockReadAt;
        SonyClockSource cameraClockSource;
        QMap<PTPExposureSetting, QString> lockReasons;
        QSet<PTPExposureSetting> displayOnly;
        // Optional so that 0 stays a real value, distinct from having no destination at all.
        std::optional<quint32> activeStoreDestination;
        bool isInContentsTransfer = false;
    };

    // Not owned. A host may pass in its own engine and destroy it before the model, in which case
    // this pointer becomes null instead of dangling.
    QPointer<SonyCameraManager> m_core;
    Mirror m;
};

} // namespace KivoPTPKit
