/*
 * Keeps the model's copy of the engine's values in step with the engine. The constructor
 * subscribes to the engine's announcement and fills the copy once; after that each announcement
 * queues one run of syncFromCore(), which stores what differs and emits the matching signals. The
 * run has to be queued because the announcement comes before the change: a direct call would copy
 * the old values.
 */
#include "KivoPTPKit/Nikon/Engine/NikonCamera.h"

#include "KivoPTPKit/Engine/SameValue.h"

namespace KivoPTPKit {

// One handler serves three signals, so a single pass that changes both the connection state and
// the card slots calls it twice. On the first call the slots are still the old ones, because they
// are copied later in the pass; the handler should read the values afresh each time. The
// connections end with the context object or the camera.
void NikonCamera::observeCardBackup(QObject* context, std::function<void()> handler) const
{
    auto* self = const_cast<NikonCamera*>(this);
    connect(self, &NikonCamera::connectionStateChanged, context, handler);
    connect(self, &NikonCamera::cardSlotsChanged, context, handler);
    connect(self, &NikonCamera::cardBackupSlotChanged, context, handler);
}

NikonCamera::NikonCamera(SessionPolicy policy, QObject* parent) : NikonCamera(policy, NikonCameraManager::shared(), parent) {}

NikonCamera::NikonCamera(SessionPolicy policy, NikonCameraManager& core, QObject* parent)
    : PTPCameraManaging(parent), m_core(&core)
{
    // hostManaged leaves the flag as it is: an earlier autoStart model's choice stands.
    if (policy == SessionPolicy::autoStart) m_core->autoStartSessionOnConnect = true;
    // Each announcement schedules its own pass, which runs after the change in a later turn.
    connect(m_core.data(), &NikonCameraManager::willChange, this,
            [this] { QMetaObject::invokeMethod(this, &NikonCamera::syncFromCore, Qt::QueuedConnection); });
    // Fills the mirror before the constructor returns, so the getters are right from the start.
    // Nobody outside can be connected yet, so readers must fetch the first values themselves.
    syncFromCore();
}

NikonCamera::~NikonCamera() = default;

void NikonCamera::syncFromCore()
{
    // Once the engine is destroyed the mirror keeps its last values and no signal goes out.
    if (!m_core) return;
    const NikonCameraManager& e = *m_core;
    // Stores first and emits second, so a slot that reads its own value gets the new one. Values
    // further down the list are still old at that moment: a slot on apertureChanged that reads
    // apertureOptions() may get the previous list, and has to listen to apertureOptionsChanged as
    // well.
    auto copy = [this](auto& field, auto value, void (NikonCamera::*changed)()) {
        if (sameValue(field, value)) return;
        field = std::move(value);
        emit(this->*changed)();
    };
    copy(m.connectionState, e.connectionState(), &NikonCamera::connectionStateChanged);
    copy(m.cameraName, e.cameraName(), &NikonCamera::cameraNameChanged);
    copy(m.reportedModel, e.reportedModel(), &NikonCamera::reportedModelChanged);
    copy(m.cameraManufacturer, e.cameraManufacturer(), &NikonCamera::cameraManufacturerChanged);
    copy(m.lastErrorMessage, e.lastErrorMessage(), &NikonCamera::lastErrorMessageChanged);
    // One signal for the pair: both are copied before it goes out.
    if (m.pendingSaveCount != e.pendingSaveCount() || m.saveFailureReason != e.saveFailureReason()) {
        // Copied one by one with a signal each, a reader could see a new count beside the reason
        // of the old one.
        m.pendingSaveCount = e.pendingSaveCount();
        m.saveFailureReason = e.saveFailureReason();
        emit saveBacklogChanged();
    }
    copy(m.isApplyingPreset, e.isApplyingPreset(), &NikonCamera::isApplyingPresetChanged);
    copy(m.items, e.items(), &NikonCamera::itemsChanged);
    copy(m.lastCapturedImage, e.lastCapturedImage(), &NikonCamera::lastCapturedImageChanged);
    copy(m.savedPhotoCount, e.savedPhotoCount(), &NikonCamera::savedPhotoCountChanged);
    copy(m.savedPhotoURLs, e.savedPhotoURLs(), &NikonCamera::savedPhotoURLsChanged);
    copy(m.isDownloading, e.isDownloading(), &NikonCamera::isDownloadingChanged);
    copy(m.aperture, e.aperture(), &NikonCamera::apertureChanged);
    copy(m.shutterSpeed, e.shutterSpeed(), &NikonCamera::shutterSpeedChanged);
    copy(m.iso, e.iso(), &NikonCamera::isoChanged);
    copy(m.whiteBalance, e.whiteBalance(), &NikonCamera::whiteBalanceChanged);
    copy(m.imageQuality, e.imageQuality(), &NikonCamera::imageQualityChanged);
    copy(m.apertureOptions, e.apertureOptions(), &NikonCamera::apertureOptionsChanged);
    copy(m.shutterSpeedOptions, e.shutterSpeedOptions(), &NikonCamera::shutterSpeedOptionsChanged);
    copy(m.isoOptions, e.isoOptions(), &NikonCamera::isoOptionsChanged);
    copy(m.whiteBalanceOptions, e.whiteBalanceOptions(), &NikonCamera::whiteBalanceOptionsChanged);
    copy(m.imageQualityOptions, e.imageQualityOptions(), &NikonCamera::imageQualityOptionsChanged);
    copy(m.imageSize, e.imageSize(), &NikonCamera::imageSizeChanged);
    copy(m.imageSizeOptions, e.imageSizeOptions(), &NikonCamera::imageSizeOptionsChanged);
    copy(m.cardBackupSlot, e.cardBackupSlot(), &NikonCamera::cardBackupSlotChanged);
    copy(m.cardSlots, e.cardSlots(), &NikonCamera::cardSlotsChanged);
    copy(m.cardObjectCount, e.cardObjectCount(), &NikonCamera::cardObjectCountChanged);
    // The clock and the moment it was read travel together: one signal for the pair.
    if (!sameValue(m.cameraClock, e.cameraClock()) || !sameValue(m.cameraClockReadAt, e.cameraClockReadAt())) {
        // Both halves are stored even if only one differs, so a fresh reading of an unchanged
        // clock still announces its new moment.
        m.cameraClock = e.cameraClock();
        m.cameraClockReadAt = e.cameraClockReadAt();
        emit cameraClockChanged();
    }
    copy(m.activeRecordingMedia, e.activeRecordingMedia(), &NikonCamera::activeRecordingMediaChanged);
}

} // namespace KivoPTPKit
