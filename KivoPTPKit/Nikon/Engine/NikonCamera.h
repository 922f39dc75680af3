/*
 * Mirrors a Nikon engine's values for readers and forwards commands to the engine. An announcement
 * by the engine queues syncFromCore(), which compares the engine's values with the copies held
 * here, stores those that differ and emits their signals; the mirror getters return the copies
 * without asking the engine. Commands bypass the mirror, so a getter called right after one still
 * gives the old value until a later pass. The model does not own the engine, which must be alive
 * whenever a command is called.
 */
#pragma once
// The observable Nikon camera model: the face of the Nikon engine for the application, the
// vendor router and the screens. It keeps a copy of 28 of the engine's published values,
// refreshed on the GUI thread one event-loop turn after every engine change (each change
// schedules its own pass, nothing is coalesced), and tells the readers of a value only when
// that value really changed. Commands go straight to the engine.

#include "KivoPTPKit/Camera/SDCardBackupReporting.h"
#include "KivoPTPKit/Nikon/Engine/NikonCameraManager.h"

#include <QPointer>

namespace KivoPTPKit {

// Members without override, such as the image size, the card object count and the recording media,
// are not reachable through the base interfaces; a caller needs the NikonCamera type for them.
class NikonCamera final : public PTPCameraManaging, public SDCardBackupReporting {
    Q_OBJECT
public:
    // autoStart raises a flag on the engine, not on the model. A hostManaged model created later
    // over the same engine does not lower it, so sessions still start on connect there.
    enum class SessionPolicy { autoStart, hostManaged };

    // The model over the process-wide engine.
    explicit NikonCamera(SessionPolicy policy, QObject* parent = nullptr);
    // The model over a given engine (tests, hosts with their own engine).
    NikonCamera(SessionPolicy policy, NikonCameraManager& core, QObject* parent = nullptr);
    ~NikonCamera() override;

    // Needs a living engine: the pointer is dereferenced unchecked.
    NikonCameraManager& core() const { return *m_core; }
    static QString saveDirectory() { return NikonCameraManager::saveDirectory(); }
    // Static like the engine's own setter, so the folder is not a setting of one model and can be
    // set before any model exists.
    static void setSaveDirectory(const QString& folder) { NikonCameraManager::setSaveDirectory(folder); }

    // --- the mirror ---------------------------------------------------------------------------
    PTPConnectionState connectionState() const override { return m.connectionState; }
    QString cameraName() const override { return m.cameraName; }
    QString reportedModel() const override { return m.reportedModel; }
    QString cameraManufacturer() const override { return m.cameraManufacturer; }
    std::optional<QString> lastErrorMessage() const override { return m.lastErrorMessage; }
    // Changes together with saveFailureReason(); saveBacklogChanged announces both.
    int pendingSaveCount() const override { return m.pendingSaveCount; }
    std::optional<QString> saveFailureReason() const override { return m.saveFailureReason; }
    bool isApplyingPreset() const override { return m.isApplyingPreset; }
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
    QString imageSize() const { return m.imageSize; }
    QStringList imageSizeOptions() const { return m.imageSizeOptions; }
    // Holds "off" until a pass copies another value from the engine.
    QString cardBackupSlot() const override { return m.cardBackupSlot; }
    QList<CardSlot> cardSlots() const override { return m.cardSlots; }
    // The body records to whichever card its own menu names: the choice is "a card", not a slot.
    bool backupIsSlotSpecific() const override { return false; }
    void observeCardBackup(QObject* context, std::function<void()> handler) const override;
    // nullopt differs from a count of 0, so test for a value before using the number.
    std::optional<int> cardObjectCount() const { return m.cardObjectCount; }
    // A reading, not a running clock: it stands still until the next one. Compare it with
    // cameraClockReadAt(), not with the present time. A clock of 10:00:05 read at 10:00:00 is five
    // seconds ahead, however long ago that was.
    std::optional<QDateTime> cameraClock() const override { return m.cameraClock; }
    std::optional<QDateTime> cameraClockReadAt() const override { return m.cameraClockReadAt; }
    std::optional<NikonRecordingMedia> activeRecordingMedia() const { return m.activeRecordingMedia; }

    // --- read from the engine at each call ----------------------------------------------------
    bool supportsClockSync() const override { return m_core && m_core->supportsClockSync(); }
    // Not mirrored, so a write is visible to the next read at once, but no signal of this class
    // tells of it.
    bool connectionEnabled() const { return m_core->connectionEnabled; }
    void setConnectionEnabled(bool on) { m_core->connectionEnabled = on; }

    // --- pass-through -------------------------------------------------------------------------
    void startAutoMonitor() override { m_core->startAutoMonitor(); }
    void startSearching() override { m_core->startSearching(); }
    void stopSearching() override { m_core->stopSearching(); }
    void disconnect() override { m_core->disconnect(); }
    void connectDiscoveredDevice() { m_core->connectDiscoveredDevice(); }
    void startSession() { m_core->startSession(); }
    void stopSession() { m_core->stopSession(); }
    // The engine's own task is handed back, here and in the other asynchronous commands. No
    // coroutine of this class is involved, so the task holds no reference to the model.
    QCoro::Task<> takePicture() override { return m_core->takePicture(); }
    // aperture() does not change here; it follows once the engine has announced a change and the
    // queued pass has run. The same holds for the other setting commands.
    QCoro::Task<> setAperture(QString label) override { return m_core->setAperture(std::move(label)); }
    QCoro::Task<> setShutterSpeed(QString label) override { return m_core->setShutterSpeed(std::move(label)); }
    QCoro::Task<> setISO(QString label) override { return m_core->setISO(std::move(label)); }
    QCoro::Task<> setWhiteBalance(QString label) override { return m_core->setWhiteBalance(std::move(label)); }
    QCoro::Task<> setImageQuality(QString label) override { return m_core->setImageQuality(std::move(label)); }
    QCoro::Task<> setImageSize(QString label) { return m_core->setImageSize(std::move(label)); }
    QCoro::Task<> refreshAllSettings() override { return m_core->refreshAllSettings(); }
    // Asks the engine at each call, unlike savedPhotoURLs(), which returns the mirrored list; the
    // two can differ until the pending pass has run.
    QList<QUrl> ptpScratchOrphanURLs() override { return m_core->ptpScratchOrphanURLs(); }
    void refreshScratchFolder() override { m_core->refreshScratchFolder(); }
    // savedPhotoURLs() may still list the file when this returns, as only syncFromCore() refreshes
    // it.
    void removeScratchFile(QUrl url) override { m_core->removeScratchFile(std::move(url)); }
    void clearScratchFolder() override { m_core->clearScratchFolder(); }
    QCoro::Task<QUrl> download(CameraItem item) override { return m_core->download(std::move(item)); }
    QCoro::Task<bool> syncCameraClock() override { return m_core->syncCameraClock(); }
    QCoro::Task<bool> syncCameraClock(QDateTime date, QTimeZone zone) override
    {
        return m_core->syncCameraClock(std::move(date), std::move(zone));
    }
    QCoro::Task<> refreshCameraClock() override { return m_core->refreshCameraClock(); }
    // Returns nothing to wait for: watch cardBackupSlotChanged, or observeCardBackup(), to learn
    // that the mirrored slot has changed.
    void setCardBackupSlot(QString slot) { m_core->setCardBackupSlot(std::move(slot)); }
    QCoro::Task<> refreshCardSlots() { return m_core->refreshCardSlots(); }
    QCoro::Task<> applyConfiguredRecordingMedia() { return m_core->applyConfiguredRecordingMedia(); }

    // Copies the engine's values into the mirror; tells the readers of each changed value.
    void syncFromCore();

signals:
    // Signals for values that the base class does not announce. syncFromCore() emits them after
    // storing the value, so a slot may read the getter directly.
    void imageSizeChanged();
    void imageSizeOptionsChanged();
    void cardBackupSlotChanged();
    void cardSlotsChanged();
    void cardObjectCountChanged();
    void activeRecordingMediaChanged();

private:
    // The initial values are what the first pass compares with: an engine value equal to its
    // default here is left alone and emits no signal. A new mirrored value needs a field here, a
    // getter, a signal and a line in syncFromCore().
    struct Mirror {
        PTPConnectionState connectionState = PTPConnectionState::disconnected();
        QString cameraName, reportedModel, cameraManufacturer;
        std::optional<QString> lastErrorMessage;
        int pendingSaveCount = 0;
        std::optional<QString> saveFailureReason;
        bool isApplyingPreset = false;
        QList<CameraItem> items;
        CameraImage lastCapturedImage;
        int savedPhotoCount = 0;
        QList<QUrl> savedPhotoURLs;
        bool isDownloading = false;
        QString aperture, shutterSpeed, iso, whiteBalance, imageQuality, imageSize;
        QStringList apertureOptions, shutterSpeedOptions, isoOptions, whiteBalanceOptions, imageQualityOptions,
            imageSizeOptions;
        QString cardBackupSlot = QStringLiteral("off");
        QList<CardSlot> cardSlots;
        std::optional<int> cardObjectCount;
        std::optional<QDateTime> cameraClock;
        std::optional<QDateTime> cameraClockReadAt;
        std::optional<NikonRecordingMedia> activeRecordingMedia;
    };

    // Turns null when the engine is destroyed, which is what syncFromCore() and
    // supportsClockSync() test for.
    QPointer<NikonCameraManager> m_core;
    // Written by syncFromCore() alone. A write from elsewhere would make the next comparison find
    // no difference, and readers would miss the signal.
    Mirror m;
};

} // namespace KivoPTPKit
