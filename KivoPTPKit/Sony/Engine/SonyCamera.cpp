/*
 * Keeps a copy of the Sony engine's state and offers it to readers as a camera model. The
 * constructor subscribes to the engine's announcements and takes a first copy; after that each
 * announcement queues a run of syncFromCore. A run compares the engine with the copy field by
 * field, takes over what differs and only then sends the matching change signals. Readers thus see
 * the state of the last run, which can trail the engine by a turn of the event loop.
 */
#include "KivoPTPKit/Sony/Engine/SonyCamera.h"

#include "KivoPTPKit/Engine/SameValue.h"

#include "Platform/Clock.h"

#include <vector>

namespace KivoPTPKit {

// One handler serves three signals and is not told which one fired, so it has to read the state
// anew. It is not called on registration, and one sync that changes both the slots and the backup
// slot calls it twice. The connections end with the context object.
void SonyCamera::observeCardBackup(QObject* context, std::function<void()> handler) const
{
    auto* self = const_cast<SonyCamera*>(this);
    connect(self, &SonyCamera::connectionStateChanged, context, handler);
    connect(self, &SonyCamera::cardSlotsChanged, context, handler);
    // A change of the slot states or of the count saved to the card alone does not reach the
    // handler; only the three signals connected here do.
    connect(self, &SonyCamera::cardBackupSlotChanged, context, handler);
}


// Models made this way follow the one shared engine, so they also share its auto-start flag.
SonyCamera::SonyCamera(SessionPolicy policy, QObject* parent) : SonyCamera(policy, SonyCameraManager::shared(), parent) {}

SonyCamera::SonyCamera(SessionPolicy policy, SonyCameraManager& core, QObject* parent) : PTPCameraManaging(parent), m_core(&core)
{
    // hostManaged leaves the flag as it is: an earlier autoStart model's choice stands.
    if (policy == SessionPolicy::autoStart) m_core->autoStartSessionOnConnect = true;
    // The engine announces a change before it happens; each announcement schedules its own
    // copy, which runs after the change in a later turn of the event loop.
    connect(m_core.data(), &SonyCameraManager::willChange, this,
            [this] { QMetaObject::invokeMethod(this, &SonyCamera::syncFromCore, Qt::QueuedConnection); });
    // The first copy is made directly rather than queued, so a new model already holds the
    // engine's state when the constructor returns. Its signals reach no outside reader, as none
    // can have connected yet.
    syncFromCore();
}

// The engine connection needs no manual undoing: this model is its receiver, so Qt drops it, along
// with any syncFromCore call still queued, when the model goes.
SonyCamera::~SonyCamera() = default;

// Worked out at each call from the copied clock source and the present time and time zone; the
// note itself is not stored.
std::optional<QString> SonyCamera::cameraClockNote() const
{
    return SonyClock::note(m.cameraClockSource, QDateTime::currentDateTime(), QTimeZone::systemTimeZone());
}

// Several announcements in one turn queue several runs. If three fields change before the loop
// turns, the first run copies all three and the other two find no difference and send nothing.
void SonyCamera::syncFromCore()
{
    // Without an engine the last copied values stay as they are and no signal goes out.
    if (!m_core) return;
    const SonyCameraManager& e = *m_core;
    // The whole mirror is copied before the first change signal goes out: a reader woken by one
    // field (the slots) reads the others (slot states, shots saved to the card) of the same
    // engine state, never the previous one.
    std::vector<void (SonyCamera::*)()> changed;
    // Takes over one value and notes its signal for later, or does nothing when the value is the
    // same, so an unchanged field never wakes a reader. Signals of the base class and of
    // SonyCamera fit in one list because a pointer to a base member converts to one of the derived
    // class.
    auto copy = [&changed](auto& field, auto value, void (SonyCamera::*signal)()) {
        if (sameValue(field, value)) return;
        field = std::move(value);
        changed.push_back(signal);
    };
    using P = PTPCameraManaging;
    using S = SonyCamera;
    // The order of these copies is also the order of the signals, so readers hear of a changed
    // connection state before the rest. A new field needs its line here, before the loop at the
    // end.
    copy(m.connectionState, e.connectionState(), &P::connectionStateChanged);
    copy(m.cameraName, e.cameraName(), &P::cameraNameChanged);
    copy(m.reportedModel, e.reportedModel(), &P::reportedModelChanged);
    copy(m.cameraManufacturer, e.cameraManufacturer(), &P::cameraManufacturerChanged);
    copy(m.lastErrorMessage, e.lastErrorMessage(), &P::lastErrorMessageChanged);
    // One signal for the pair: both are copied before it goes out.
    if (m.pendingSaveCount != e.pendingSaveCount() || m.saveFailureReason != e.saveFailureReason()) {
        // A change of either value sends the signal. CaptureSaveHealth reads both when it arrives
        // and picks the kind of probe from the count and the reason together, so a new count
        // beside an old reason could start the wrong one.
        m.pendingSaveCount = e.pendingSaveCount();
        m.saveFailureReason = e.saveFailureReason();
        changed.push_back(&S::saveBacklogChanged);
    }
    copy(m.shootingRefusal, e.shootingRefusal(), &P::shootingRefusalChanged);
    copy(m.isApplyingPreset, e.isApplyingPreset(), &P::isApplyingPresetChanged);
    copy(m.items, e.items(), &P::itemsChanged);
    copy(m.lastCapturedImage, e.lastCapturedImage(), &P::lastCapturedImageChanged);
    copy(m.savedPhotoCount, e.savedPhotoCount(), &P::savedPhotoCountChanged);
    copy(m.savedPhotoURLs, e.savedPhotoURLs(), &P::savedPhotoURLsChanged);
    copy(m.isDownloading, e.isDownloading(), &P::isDownloadingChanged);
    copy(m.aperture, e.aperture(), &P::apertureChanged);
    copy(m.shutterSpeed, e.shutterSpeed(), &P::shutterSpeedChanged);
    copy(m.iso, e.iso(), &P::isoChanged);
    copy(m.whiteBalance, e.whiteBalance(), &P::whiteBalanceChanged);
    copy(m.imageQuality, e.imageQuality(), &P::imageQualityChanged);
    copy(m.apertureOptions, e.apertureOptions(), &P::apertureOptionsChanged);
    copy(m.shutterSpeedOptions, e.shutterSpeedOptions(), &P::shutterSpeedOptionsChanged);
    copy(m.isoOptions, e.isoOptions(), &P::isoOptionsChanged);
    copy(m.whiteBalanceOptions, e.whiteBalanceOptions(), &P::whiteBalanceOptionsChanged);
    copy(m.imageQualityOptions, e.imageQualityOptions(), &P::imageQualityOptionsChanged);
    copy(m.protocolVersion, e.protocolVersion(), &S::protocolVersionChanged);
    copy(m.cardBackupSlot, e.cardBackupSlot(), &S::cardBackupSlotChanged);
    copy(m.cardSlots, e.cardSlots(), &S::cardSlotsChanged);
    copy(m.slotStates, e.slotStates(), &S::slotStatesChanged);
    copy(m.recordingMedia, e.recordingMedia(), &S::recordingMediaChanged);
    copy(m.recordingMediaSlots, e.recordingMediaSlots(), &S::recordingMediaSlotsChanged);
    copy(m.savedToCardThisSession, e.savedToCardThisSession(), &S::savedToCardThisSessionChanged);
    copy(m.exposureModeLabel, e.exposureModeLabel(), &P::exposureModeLabelChanged);
    copy(m.lensName, e.lensName(), &P::lensNameChanged);
    copy(m.stillFormatFamily, e.stillFormatFamily(), &P::stillFormatFamilyChanged);
    copy(m.stillFormatFamilyOptions, e.stillFormatFamilyOptions(), &P::stillFormatFamilyOptionsChanged);
    copy(m.combinesStillFormatFamily, e.combinesStillFormatFamily(), &S::combinesStillFormatFamilyChanged);
    copy(m.isStillFormatFamilyDisplayOnly, e.isStillFormatFamilyDisplayOnly(), &S::isStillFormatFamilyDisplayOnlyChanged);
    copy(m.jpegQuality, e.jpegQuality(), &P::jpegQualityChanged);
    copy(m.jpegQualityOptions, e.jpegQualityOptions(), &P::jpegQualityOptionsChanged);
    copy(m.isJpegQualityDisplayOnly, e.isJpegQualityDisplayOnly(), &S::isJpegQualityDisplayOnlyChanged);
    copy(m.stillImageSize, e.stillImageSize(), &P::stillImageSizeChanged);
    copy(m.stillImageSizeOptions, e.stillImageSizeOptions(), &P::stillImageSizeOptionsChanged);
    copy(m.isStillImageSizeDisplayOnly, e.isStillImageSizeDisplayOnly(), &S::isStillImageSizeDisplayOnlyChanged);
    // The clock and the moment it was read travel together: one signal for the pair.
    if (!sameValue(m.cameraClock, e.cameraClock()) || !sameValue(m.cameraClockReadAt, e.cameraClockReadAt())) {
        // The clock counts as changed even when it shows the same value but was read at a later
        // moment, because the two only mean something together.
        m.cameraClock = e.cameraClock();
        m.cameraClockReadAt = e.cameraClockReadAt();
        changed.push_back(&P::cameraClockChanged);
    }
    if (!sameValue(m.cameraClockSource, e.cameraClockSource())) {
        m.cameraClockSource = e.cameraClockSource();
        changed.push_back(&S::cameraClockSourceChanged);
        // The note is derived from the source and has no copied field to compare, so its signal
        // has to be sent along with that of the source.
        changed.push_back(&S::cameraClockNoteChanged);
    }
    copy(m.lockReasons, e.lockReasons(), &P::lockReasonsChanged);
    copy(m.displayOnly, e.displayOnly(), &S::displayOnlyChanged);
    copy(m.activeStoreDestination, e.activeStoreDestination(), &S::activeStoreDestinationChanged);
    copy(m.isInContentsTransfer, e.isInContentsTransfer(), &S::isInContentsTransferChanged);
    // The list of signals is a local variable and outlives the model, but the model itself may not
    // survive a handler. The check before each signal ends the loop in that case, and the
    // remaining signals are dropped.
    const QPointer<SonyCamera> self(this);
    for (const auto signal : changed) {
        if (!self) return;   // a reader may end the model
        emit(this->*signal)();
    }
}

} // namespace KivoPTPKit
