/*
 * Turns raw 16- and 32-bit numbers from the camera into typed Nikon codes, and codes into text.
 * Each typed family has one list of its cases, and the lookup from a raw number searches that
 * list, so a value absent from the list is unknown even if the enum declares it. The texts come
 * from switches that must be extended by hand along with the enums. Response codes without a Nikon
 * text fall through to the standard PTP wording. Nothing here talks to the camera or keeps state
 * beyond the lists, which are built on first use.
 */
#include "KivoPTPKit/Nikon/Protocol/NikonCodes.h"

#include "PTPWire/PTPCodes.h"

namespace KivoPTPKit {

namespace {
// A plain search from the front, which suits lists this short. The comparison is made in the type
// of the number passed in, so that type must be as wide as the enum's own: a 32-bit 0x00010001
// matches no recording medium, whereas cut to 16 bits it would match sdram.
template <typename E, typename Raw>
std::optional<E> findCase(const QList<E>& cases, Raw rawValue)
{
    for (E e : cases)
        if (Raw(e) == rawValue) return e;
    return std::nullopt;
}
} // namespace

const QList<NikonOpCode>& allNikonOpCodes()
{
    using enum NikonOpCode;
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. A new enum value must be added here too, or nikonOpCodeFromRawValue will not
    // find it.
    static const QList<NikonOpCode> cases = {
        getProfileAllData, sendProfileData, deleteProfile, setProfileData, advancedTransfer, getFileInfoInBlock,
        getDevicePTPIPInfo, initiateCaptureRecInSdram, afDrive, changeCameraMode, delImageSDRAM, deviceReady,
        afCaptureSDRAM, initiateCaptureRecInMedia, startMovieRecInCard, endMovieRec, terminateCapture, afDriveCancel,
        changeAfArea, mfDrive, mirrorUpCancel, getEvent, getEventEx, startLiveView, endLiveView, getLiveViewImg,
        getLiveViewImageEx, getLiveViewCompressedSize, getPreviewImg, startTracking, endTracking, getVendorPropCodes,
        getVendorCodes, getDevicePropEx, getVendorStorageIDs, getPartialObjectHiSpeed, getPartialObjectEx,
        getObjectSize, getFhdPicture, getPictCtrlData, setPictCtrlData, getPicCtrlCapability, setPreWBData,
        startSpotWb, endSpotWb, changeSpotWbArea, measureSpotWb, endSpotWbResultDisp,
    };
    return cases;
}

// For example, 0x90C1 gives afDrive, while 0x1002, a standard PTP operation, gives nullopt because
// the list holds Nikon operations alone.
std::optional<NikonOpCode> nikonOpCodeFromRawValue(quint16 rawValue) { return findCase(allNikonOpCodes(), rawValue); }

const QList<NikonEventCode>& allNikonEventCodes()
{
    using enum NikonEventCode;
    // Holds the standard PTP events as well as the Nikon ones, so one lookup serves both kinds.
    static const QList<NikonEventCode> cases = {
        objectAdded, objectRemoved, storeAdded, storeRemoved, devicePropChanged, deviceInfoChanged, captureComplete,
        objectAddedInSDRAM, captureCompleteRecInSdram, advancedTransfer, previewImageAdded, movieRecordInterrupted,
        firstCaptureComplete, mirrorUpCancelComplete, movieRecordComplete, movieRecordStarted,
        pictureControlAdjustChanged, liveViewStateChanged, manualSettingsLensDataChanged, activeSelectionInterrupted,
    };
    return cases;
}

std::optional<NikonEventCode> nikonEventCodeFromRawValue(quint16 rawValue)
{
    // A number between known events is still unknown: 0xC108 gives movieRecordComplete, but 0xC109
    // gives nullopt.
    return findCase(allNikonEventCodes(), rawValue);
}

QString name(NikonEventCode code)
{
    // There is no default branch, so a compiler that warns about unhandled enum values can point
    // out a newly added event.
    switch (code) {
    case NikonEventCode::objectAdded: return QStringLiteral("objectAdded");
    case NikonEventCode::objectRemoved: return QStringLiteral("objectRemoved");
    case NikonEventCode::storeAdded: return QStringLiteral("storeAdded");
    case NikonEventCode::storeRemoved: return QStringLiteral("storeRemoved");
    case NikonEventCode::devicePropChanged: return QStringLiteral("devicePropChanged");
    case NikonEventCode::deviceInfoChanged: return QStringLiteral("deviceInfoChanged");
    case NikonEventCode::captureComplete: return QStringLiteral("captureComplete");
    case NikonEventCode::objectAddedInSDRAM: return QStringLiteral("objectAddedInSDRAM");
    case NikonEventCode::captureCompleteRecInSdram: return QStringLiteral("captureCompleteRecInSdram");
    case NikonEventCode::advancedTransfer: return QStringLiteral("advancedTransfer");
    case NikonEventCode::previewImageAdded: return QStringLiteral("previewImageAdded");
    case NikonEventCode::movieRecordInterrupted: return QStringLiteral("movieRecordInterrupted");
    case NikonEventCode::firstCaptureComplete: return QStringLiteral("firstCaptureComplete");
    case NikonEventCode::mirrorUpCancelComplete: return QStringLiteral("mirrorUpCancelComplete");
    case NikonEventCode::movieRecordComplete: return QStringLiteral("movieRecordComplete");
    case NikonEventCode::movieRecordStarted: return QStringLiteral("movieRecordStarted");
    case NikonEventCode::pictureControlAdjustChanged: return QStringLiteral("pictureControlAdjustChanged");
    case NikonEventCode::liveViewStateChanged: return QStringLiteral("liveViewStateChanged");
    case NikonEventCode::manualSettingsLensDataChanged: return QStringLiteral("manualSettingsLensDataChanged");
    case NikonEventCode::activeSelectionInterrupted: return QStringLiteral("activeSelectionInterrupted");
    }
    // Reached when a number outside the declared cases was cast to the enum; the name is then an
    // empty string.
    return {};
}

// The text is for people; code that has to react to an answer should compare the number. The
// parameter is a plain number because a camera may send a code that has no constant here.
QString NikonResponseCode::description(quint16 code)
{
    switch (code) {
    case hardwareError: return QStringLiteral("Camera hardware error");
    case outOfFocus: return QStringLiteral("Autofocus could not lock");
    case changeCameraModeFailed: return QStringLiteral("Could not switch camera to host control");
    case invalidStatus: return QStringLiteral("Camera is not in a state that allows this");
    case setPropertyNotSupported: return QStringLiteral("This setting is read-only on the camera");
    case shutterSpeedBulb: return QStringLiteral("Shutter is set to Bulb");
    case mirrorUpSequence: return QStringLiteral("Mirror-up sequence in progress");
    case cameraModeNotAdjustFNumber: return QStringLiteral("Aperture cannot be set in the current exposure mode");
    case notLiveView: return QStringLiteral("Live view is not active");
    case mfDriveStepEnd: return QStringLiteral("Focus reached its limit");
    case mfDriveStepInsufficiency: return QStringLiteral("Focus step too small");
    case storeError: return QStringLiteral("Memory card error");
    case storeUnformatted: return QStringLiteral("Memory card is not formatted");
    case bulbReleaseBusy: return QStringLiteral("Bulb exposure in progress");
    case silentReleaseBusy: return QStringLiteral("Silent release in progress");
    case movieFrameReleaseBusy: return QStringLiteral("Movie frame release in progress");
    case shutterSpeedTime: return QStringLiteral("Shutter is set to Time");
    case waiting2ndRelease: return QStringLiteral("Waiting for second release (mirror-up)");
    case mirrorUpCaptureAlreadyStarted: return QStringLiteral("Mirror-up capture already started");
    // The call needs its namespace: an unqualified description(code) would find this same function
    // and recurse without end. Standard codes such as 0x2019 get their text here.
    default: return PTPResponse::description(code);
    }
}

const QList<NikonRecordingMedia>& allNikonRecordingMedia()
{
    // The order matches the raw values 0, 1 and 2, though the lookup compares values and does not
    // rely on position.
    static const QList<NikonRecordingMedia> cases = {NikonRecordingMedia::card, NikonRecordingMedia::sdram,
                                                     NikonRecordingMedia::cardAndSDRAM};
    return cases;
}

std::optional<NikonRecordingMedia> nikonRecordingMediaFromRawValue(quint32 rawValue)
{
    // Numbers above 2 give nullopt, so a caller must be ready for a medium this layer does not
    // know.
    return findCase(allNikonRecordingMedia(), rawValue);
}

QString description(NikonRecordingMedia media)
{
    // These texts are set into longer log lines, such as the RecordingMedia messages of the
    // controller, hence the lower-case "card".
    switch (media) {
    case NikonRecordingMedia::card: return QStringLiteral("card");
    case NikonRecordingMedia::sdram: return QStringLiteral("SDRAM");
    case NikonRecordingMedia::cardAndSDRAM: return QStringLiteral("card + SDRAM");
    }
    return {};
}

// Both tests exclude the one medium that does not apply, so cardAndSDRAM passes both: card gives
// true and false, sdram false and true. A medium added later would also pass both until these
// lines are changed.
bool writesCard(NikonRecordingMedia media) { return media != NikonRecordingMedia::sdram; }
bool deliversViaSDRAM(NikonRecordingMedia media) { return media != NikonRecordingMedia::card; }

} // namespace KivoPTPKit
