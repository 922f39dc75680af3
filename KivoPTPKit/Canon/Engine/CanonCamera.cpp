/*
 * Keeps a GUI-side copy of the engine's values and turns differences into per-field signals. The
 * constructor hooks the engine's willChange and then makes a first copy, so the getters are filled
 * before the caller has the object. After that, each willChange queues syncFromCore(), which reads
 * the engine, compares every value with the mirror, stores it and emits the matching signal. Data
 * flows one way here: nothing in the copy writes back to the engine.
 */
#include "KivoPTPKit/Canon/Engine/CanonCamera.h"

#include "KivoPTPKit/Engine/SameValue.h"
#include "KivoPTPKit/Canon/Protocol/CanonSettingCodec.h"

namespace KivoPTPKit {

// Uses the process-wide engine; the first call to shared() in the program builds it.
CanonCamera::CanonCamera(SessionPolicy policy, QObject* parent)
    : CanonCamera(policy, CanonCameraManager::shared(), parent)
{
}

// The engine is borrowed, not owned: a destroyed model leaves it running. The setting codec
// belongs to this model and is shared with whoever asks for it.
CanonCamera::CanonCamera(SessionPolicy policy, CanonCameraManager& core, QObject* parent)
    : PTPCameraManaging(parent), m_core(&core), m_settingCodec(std::make_shared<CanonSettingCodec>())
{
    // hostManaged leaves the flag as it is: an earlier autoStart model's choice stands.
    if (policy == SessionPolicy::autoStart) m_core->autoStartSessionOnConnect = true;
    // Connecting alone copies nothing, so the explicit first copy is needed: without it the
    // getters would give the mirror's defaults until the engine next changed.
    observeCore();
    syncFromCore();
}

CanonCamera::~CanonCamera() = default;

// The three signals share one handler, so a single refresh that changes both the slots and the
// chosen slot calls it twice. The connections end when context is destroyed.
void CanonCamera::observeCardBackup(QObject* context, std::function<void()> handler) const
{
    auto* self = const_cast<CanonCamera*>(this);
    connect(self, &CanonCamera::connectionStateChanged, context, handler);
    connect(self, &CanonCamera::cardSlotsChanged, context, handler);
    connect(self, &CanonCamera::cardBackupSlotChanged, context, handler);
}

void CanonCamera::observeCore()
{
    // The engine announces a change before it happens; each announcement schedules its own
    // copy, which runs after the change in a later turn of the event loop.
    connect(m_core.data(), &CanonCameraManager::willChange, this,
            [this] { QMetaObject::invokeMethod(this, &CanonCamera::syncFromCore, Qt::QueuedConnection); });
}

// Asks the engine, not the mirror. An offset of 7200 with the summer flag true gives 3600; with
// the flag false or unknown it stays 7200.
std::optional<int> CanonCamera::cameraStandardOffsetSeconds() const
{
    const auto offset = m_core->cameraUTCOffsetSeconds();
    if (!offset) return std::nullopt;
    return m_core->cameraSummerTime().value_or(false) ? *offset - 3600 : *offset;
}

// Signals go out while the copy is under way, in the order below. A slot on connectionStateChanged
// therefore still reads the previous cameraName if both changed, because the name is copied one
// line later.
void CanonCamera::syncFromCore()
{
    // A copy queued before the engine was destroyed can still run; the mirror then keeps its last
    // values.
    if (!m_core) return;
    const CanonCameraManager& e = *m_core;
    auto copy = [this](auto& field, auto value, void (CanonCamera::*changed)()) {
        // Compared before the move below, which overwrites the field. The emit comes last so that
        // a slot calling the getter sees the new value.
        const bool notify = !sameValue(field, value);
        field = std::move(value);
        if (notify) emit(this->*changed)();
    };
    copy(m.connectionState, e.connectionState(), &CanonCamera::connectionStateChanged);
    copy(m.cameraName, e.cameraName(), &CanonCamera::cameraNameChanged);
    copy(m.cameraManufacturer, e.cameraManufacturer(), &CanonCamera::cameraManufacturerChanged);
    copy(m.lastErrorMessage, e.lastErrorMessage(), &CanonCamera::lastErrorMessageChanged);
    // Count and reason share one signal, so both are stored before it is sent; two calls of copy()
    // would signal twice and show a new count beside an old reason.
    if (m.pendingSaveCount != e.pendingSaveCount() || m.saveFailureReason != e.saveFailureReason()) {
        m.pendingSaveCount = e.pendingSaveCount();
        m.saveFailureReason = e.saveFailureReason();
        emit saveBacklogChanged();
    }
    copy(m.isApplyingPreset, e.isApplyingPreset(), &CanonCamera::isApplyingPresetChanged);
    copy(m.items, e.items(), &CanonCamera::itemsChanged);
    copy(m.lastCapturedImage, e.lastCapturedImage(), &CanonCamera::lastCapturedImageChanged);
    copy(m.savedPhotoCount, e.savedPhotoCount(), &CanonCamera::savedPhotoCountChanged);
    copy(m.savedPhotoURLs, e.savedPhotoURLs(), &CanonCamera::savedPhotoURLsChanged);
    copy(m.isDownloading, e.isDownloading(), &CanonCamera::isDownloadingChanged);
    copy(m.isExposing, e.isExposing(), &CanonCamera::isExposingChanged);
    // The clock and the moment it was read travel together: one signal for the pair.
    if (!sameValue(m.cameraClock, e.cameraClock()) || !sameValue(m.cameraClockReadAt, e.cameraClockReadAt())) {
        m.cameraClock = e.cameraClock();
        m.cameraClockReadAt = e.cameraClockReadAt();
        emit cameraClockChanged();
    }
    copy(m.cameraTimeZoneCode, e.cameraTimeZoneCode(), &CanonCamera::cameraTimeZoneCodeChanged);
    copy(m.cameraSummerTime, e.cameraSummerTime(), &CanonCamera::cameraSummerTimeChanged);
    copy(m.cameraUTCOffsetSeconds, e.cameraUTCOffsetSeconds(), &CanonCamera::cameraUTCOffsetSecondsChanged);
    copy(m.aperture, e.aperture(), &CanonCamera::apertureChanged);
    copy(m.shutterSpeed, e.shutterSpeed(), &CanonCamera::shutterSpeedChanged);
    copy(m.iso, e.iso(), &CanonCamera::isoChanged);
    copy(m.whiteBalance, e.whiteBalance(), &CanonCamera::whiteBalanceChanged);
    copy(m.imageQuality, e.imageQuality(), &CanonCamera::imageQualityChanged);
    copy(m.apertureOptions, e.apertureOptions(), &CanonCamera::apertureOptionsChanged);
    copy(m.shutterSpeedOptions, e.shutterSpeedOptions(), &CanonCamera::shutterSpeedOptionsChanged);
    copy(m.isoOptions, e.isoOptions(), &CanonCamera::isoOptionsChanged);
    copy(m.whiteBalanceOptions, e.whiteBalanceOptions(), &CanonCamera::whiteBalanceOptionsChanged);
    copy(m.imageQualityOptions, e.imageQualityOptions(), &CanonCamera::imageQualityOptionsChanged);
    copy(m.cardSlots, e.cardSlots(), &CanonCamera::cardSlotsChanged);
    copy(m.cardObjectCount, e.cardObjectCount(), &CanonCamera::cardObjectCountChanged);
    copy(m.cardBackupSlot, e.cardBackupSlot(), &CanonCamera::cardBackupSlotChanged);
    copy(m.lastPollHandles, e.lastPollHandles(), &CanonCamera::lastPollHandlesChanged);
    copy(m.collectedHandles, e.collectedHandles(), &CanonCamera::collectedHandlesChanged);
    copy(m.debugLog, e.debugLog(), &CanonCamera::debugLogChanged);
    copy(m.isPollerRunning, e.isPollerRunning(), &CanonCamera::isPollerRunningChanged);
    copy(m.isDownloaderRunning, e.isDownloaderRunning(), &CanonCamera::isDownloaderRunningChanged);
}

} // namespace KivoPTPKit
