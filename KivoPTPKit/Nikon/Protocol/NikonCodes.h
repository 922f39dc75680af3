/*
 * Gives the rest of the Nikon layer one vocabulary for the numbers exchanged with the camera.
 * Operations, events and recording media are scoped enums, which do not mix with plain integers:
 * rawValue turns them into numbers for sending, and the FromRawValue functions turn received
 * numbers back or answer nullopt. Property, format and response codes are plain 16-bit constants
 * that go straight into commands and comparisons. Where a code belongs to standard PTP, its value
 * is taken from the PTPWire headers, so it is defined in one place.
 */
#pragma once
// Named constants of the Nikon PTP vendor extension: operation, event and property codes,
// object formats, response codes with the texts users see, RecordingMedia values, release
// parameters.

#include "PTPWire/PTPCodes.h"
#include "PTPWire/PTPDateTime.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <optional>

namespace KivoPTPKit {

// The values are grouped by use and not sorted, so a range test on them would say nothing about
// what an operation does. A new entry also has to go into the list behind allNikonOpCodes.
enum class NikonOpCode : quint16 {
    getProfileAllData = 0x9006,
    sendProfileData = 0x9007,
    deleteProfile = 0x9008,
    setProfileData = 0x9009,
    advancedTransfer = 0x9010,
    getFileInfoInBlock = 0x9011,
    getDevicePTPIPInfo = 0x90E0,
    initiateCaptureRecInSdram = 0x90C0,
    afDrive = 0x90C1,
    changeCameraMode = 0x90C2,
    // The second way to free an object: releaseObject turns to it when DeleteObject fails or is
    // already known to be refused.
    delImageSDRAM = 0x90C3,
    deviceReady = 0x90C8,
    afCaptureSDRAM = 0x90CB,
    // Takes its autofocus choice and destination from the constants in NikonCapture below.
    initiateCaptureRecInMedia = 0x9207,
    startMovieRecInCard = 0x920A,
    endMovieRec = 0x920B,
    terminateCapture = 0x920C,
    afDriveCancel = 0x9206,
    changeAfArea = 0x9205,
    mfDrive = 0x9204,
    mirrorUpCancel = 0x941D,
    getEvent = 0x90C7,
    getEventEx = 0x941C,
    startLiveView = 0x9201,
    endLiveView = 0x9202,
    getLiveViewImg = 0x9203,
    getLiveViewImageEx = 0x9428,
    getLiveViewCompressedSize = 0x9423,
    getPreviewImg = 0x9200,
    startTracking = 0x9424,
    endTracking = 0x9425,
    getVendorPropCodes = 0x90CA,
    getVendorCodes = 0x9439,
    getDevicePropEx = 0x9504,
    getVendorStorageIDs = 0x9209,
    getPartialObjectHiSpeed = 0x9400,
    getPartialObjectEx = 0x9431,
    getObjectSize = 0x9421,
    getFhdPicture = 0x920F,
    getPictCtrlData = 0x90CC,
    setPictCtrlData = 0x90CD,
    getPicCtrlCapability = 0x90CF,
    setPreWBData = 0x90C9,
    startSpotWb = 0x9402,
    endSpotWb = 0x9403,
    changeSpotWbArea = 0x9404,
    measureSpotWb = 0x9405,
    endSpotWbResultDisp = 0x9406,
};

// Every case in declaration order (not numeric order).
const QList<NikonOpCode>& allNikonOpCodes();
// An answer of nullopt means the number is not in this table; it does not mean that the camera
// lacks the operation.
std::optional<NikonOpCode> nikonOpCodeFromRawValue(quint16 rawValue);
// A scoped enum does not convert to an integer by itself, so a session command needs this call.
// The overloads keep each enum's width: 16 bits for operations and events, 32 for recording media.
constexpr quint16 rawValue(NikonOpCode code) { return quint16(code); }
// Lets the enum be a key in QHash or an element of QSet, which find this overload through its
// namespace. The leading :: picks Qt's hash for integers; without it the functions declared here
// would hide that one.
inline size_t qHash(NikonOpCode code, size_t seed = 0) noexcept { return ::qHash(quint16(code), seed); }

// The first seven values are the standard PTP events and the rest are Nikon's own from 0xC101 up.
// The vendor numbers have gaps, for instance at 0xC109 and 0xC10D, so the next number cannot be
// taken for the next event.
enum class NikonEventCode : quint16 {
    objectAdded = PTPEvent::objectAdded,
    objectRemoved = PTPEvent::objectRemoved,
    storeAdded = PTPEvent::storeAdded,
    storeRemoved = PTPEvent::storeRemoved,
    devicePropChanged = PTPEvent::devicePropChanged,
    deviceInfoChanged = PTPEvent::deviceInfoChanged,
    captureComplete = PTPEvent::captureComplete,
    objectAddedInSDRAM = 0xC101,
    captureCompleteRecInSdram = 0xC102,
    advancedTransfer = 0xC103,
    previewImageAdded = 0xC104,
    movieRecordInterrupted = 0xC105,
    firstCaptureComplete = 0xC106,
    mirrorUpCancelComplete = 0xC107,
    movieRecordComplete = 0xC108,
    movieRecordStarted = 0xC10A,
    pictureControlAdjustChanged = 0xC10B,
    liveViewStateChanged = 0xC10C,
    manualSettingsLensDataChanged = 0xC10E,
    activeSelectionInterrupted = 0xC112,
};

const QList<NikonEventCode>& allNikonEventCodes();
// A camera can send events that are not listed, so callers have to handle nullopt.
std::optional<NikonEventCode> nikonEventCodeFromRawValue(quint16 rawValue);
constexpr quint16 rawValue(NikonEventCode code) { return quint16(code); }
// The case's name as declared ("objectAddedInSDRAM"): logs and the bench print it verbatim.
QString name(NikonEventCode code);
inline size_t qHash(NikonEventCode code, size_t seed = 0) noexcept { return ::qHash(quint16(code), seed); }

namespace NikonPropCode {
// Plain numbers rather than an enum, because the property calls of the controller take any 16-bit
// code, including ones without a name here. The constants from here to stillCaptureMode are
// standard PTP properties; those from isoAuto on are Nikon's.
inline constexpr quint16 batteryLevel = PTPDeviceProp::batteryLevel;
inline constexpr quint16 imageSize = PTPDeviceProp::imageSize;
inline constexpr quint16 compressionSetting = PTPDeviceProp::compressionSetting;
inline constexpr quint16 whiteBalance = PTPDeviceProp::whiteBalance;
inline constexpr quint16 fNumber = PTPDeviceProp::fNumber;
inline constexpr quint16 exposureTime = PTPDeviceProp::exposureTime;
inline constexpr quint16 exposureProgramMode = PTPDeviceProp::exposureProgramMode;
inline constexpr quint16 exposureIndex = PTPDeviceProp::exposureIndex;
inline constexpr quint16 exposureBias = PTPDeviceProp::exposureBias;
// A string property: it is read and written through the string calls, not through setProperty.
inline constexpr quint16 dateTime = PTPDeviceProp::dateTime;
inline constexpr quint16 stillCaptureMode = PTPDeviceProp::stillCaptureMode;
inline constexpr quint16 isoAuto = 0xD054;
inline constexpr quint16 acPower = 0xD101;
inline constexpr quint16 maximumShots = 0xD103;
// The controller writes this as an 8-bit value, although NikonRecordingMedia is 32 bits wide; the
// values 0 to 2 fit.
inline constexpr quint16 recordingMedia = 0xD10B;
inline constexpr quint16 slot2SaveMode = 0xD148;
inline constexpr quint16 primarySlot = 0xD156;
inline constexpr quint16 liveViewStatus = 0xD1A2;
inline constexpr quint16 liveViewProhibit = 0xD1A4;
} // namespace NikonPropCode

namespace NikonObjectFormat {
// Passed as the format to numObjects to count the folders, which are then subtracted from the
// count of all objects.
inline constexpr quint16 association = PTPObjectFormat::association; // a folder
inline constexpr quint16 exifJPEG = PTPObjectFormat::exifJPEG;
} // namespace NikonObjectFormat

namespace NikonResponseCode {
// Compared with the code of a camera's answer, which may equally be a standard PTP response, so
// the standard codes have to be checked as well.
inline constexpr quint16 hardwareError = 0xA001;
inline constexpr quint16 outOfFocus = 0xA002;
inline constexpr quint16 changeCameraModeFailed = 0xA003;
inline constexpr quint16 invalidStatus = 0xA004;
inline constexpr quint16 setPropertyNotSupported = 0xA005;
inline constexpr quint16 wbResetError = 0xA006;
inline constexpr quint16 dustReferenceError = 0xA007;
inline constexpr quint16 shutterSpeedBulb = 0xA008;
inline constexpr quint16 mirrorUpSequence = 0xA009;
inline constexpr quint16 cameraModeNotAdjustFNumber = 0xA00A;
inline constexpr quint16 notLiveView = 0xA00B;
inline constexpr quint16 mfDriveStepEnd = 0xA00C;
inline constexpr quint16 mfDriveStepInsufficiency = 0xA00E;
inline constexpr quint16 storeError = 0xA021;
inline constexpr quint16 storeUnformatted = 0xA022;
inline constexpr quint16 bulbReleaseBusy = 0xA200;
inline constexpr quint16 silentReleaseBusy = 0xA201;
inline constexpr quint16 movieFrameReleaseBusy = 0xA202;
inline constexpr quint16 shutterSpeedTime = 0xA204;
inline constexpr quint16 waiting2ndRelease = 0xA207;
inline constexpr quint16 mirrorUpCaptureAlreadyStarted = 0xA208;

// The Nikon text of a response code, else the standard PTP response text.
QString description(quint16 code);
} // namespace NikonResponseCode

// Values of the RecordingMedia property (0xD10B).
enum class NikonRecordingMedia : quint32 { card = 0, sdram = 1, cardAndSDRAM = 2 };

// The returned list is shared and constant, so it can be iterated without a copy.
const QList<NikonRecordingMedia>& allNikonRecordingMedia();
// Takes 32 bits, the type getPropertyUInt32 delivers, so a value read from the camera needs no
// narrowing before the lookup.
std::optional<NikonRecordingMedia> nikonRecordingMediaFromRawValue(quint32 rawValue);
// Usable in constant expressions; the result still has to be cut to one byte when it is written as
// the property.
constexpr quint32 rawValue(NikonRecordingMedia media) { return quint32(media); }
// A short text for logs, not the declared name: sdram reads "SDRAM" and cardAndSDRAM reads "card +
// SDRAM".
QString description(NikonRecordingMedia media);
// The camera keeps the shot on its memory card.
bool writesCard(NikonRecordingMedia media);
// The shot is offered to the computer through the camera's SDRAM.
bool deliversViaSDRAM(NikonRecordingMedia media);
inline size_t qHash(NikonRecordingMedia media, size_t seed = 0) noexcept { return ::qHash(quint32(media), seed); }

// Parameters of InitiateCaptureRecInMedia (0x9207) and the SDRAM image's object handle.
namespace NikonCapture {
// Neither choice is 0 or 1, so a bool must be mapped to one of these two constants and cannot be
// passed as the parameter itself.
inline constexpr quint32 noAutofocus = 0xFFFFFFFF;
inline constexpr quint32 autofocus = 0xFFFFFFFE;
// The three destinations have the same numbers as NikonRecordingMedia, 0, 1 and 2, but they serve
// another purpose: these go with a single release, while the enum is the value of a camera
// property.
inline constexpr quint32 toCard = 0;
inline constexpr quint32 toSDRAM = 1;
inline constexpr quint32 toCardAndSDRAM = 2;
// Larger than a signed 32-bit integer can hold, so handles must stay unsigned wherever they are
// stored or compared.
inline constexpr quint32 sdramHandle = 0xFFFF0001;
} // namespace NikonCapture

// The DateTime property (0x5011) holds the standard PTP date-time text.
namespace NikonDateTime = PTPDateTime;

} // namespace KivoPTPKit
