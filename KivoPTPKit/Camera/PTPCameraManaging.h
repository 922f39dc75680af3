#pragma once
// The camera contract: the one interface through which screens, presets, capture-health
// checks and the vendor router talk to a camera engine of any make (each engine's manager
// and its observable camera model implement it). GUI thread only: every member is called
// there and every change signal is emitted there.
//
// Members that an engine need not implement have neutral defaults (false, absent, empty,
// or an operation that does nothing). The asynchronous operations complete when the engine
// has finished or given up; only download() fails, with an exception; the others report
// trouble through lastErrorMessage() and connectionState().

#include "KivoPTPKit/Camera/CameraItem.h"
#include "KivoPTPKit/Camera/PTPConnectionState.h"
#include "KivoPTPKit/Camera/PTPSetting.h"
#include "KivoPTPKit/Camera/PTPSettingCodec.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

namespace KivoPTPKit {

class PTPCameraManaging : public QObject {
    Q_OBJECT
public:
    explicit PTPCameraManaging(QObject* parent = nullptr) : QObject(parent) {}
    ~PTPCameraManaging() override;

    // --- Published state (1–26) ---
    virtual PTPConnectionState connectionState() const = 0;                       // 1
    virtual QString cameraName() const = 0;                                       // 2
    virtual QString reportedModel() const { return cameraName(); }                // 3
    virtual QString cameraManufacturer() const = 0;                               // 4
    virtual std::optional<QString> lastErrorMessage() const = 0;                  // 5
    virtual bool isApplyingPreset() const { return false; }                       // 6
    virtual QList<CameraItem> items() const = 0;                                  // 7
    virtual CameraImage lastCapturedImage() const = 0;                            // 8 (null: none)
    virtual int savedPhotoCount() const = 0;                                      // 9
    virtual QList<QUrl> savedPhotoURLs() const = 0;                               // 10
    virtual bool isDownloading() const = 0;                                       // 11
    virtual bool isExposing() const { return false; }                             // 12
    virtual bool tracksShutterRelease() const { return false; }                   // 13
    virtual void setTracksShutterRelease(bool value) { Q_UNUSED(value); }         // 14 (default: ignored)
    // 15: in-place change, through the getter and setter (so ignored by default).
    void changeTracksShutterRelease(const std::function<void(bool&)>& change);
    virtual QString aperture() const = 0;                                         // 16
    virtual QString shutterSpeed() const = 0;                                     // 17
    virtual QString iso() const = 0;                                              // 18
    virtual QString whiteBalance() const = 0;                                     // 19
    virtual QString imageQuality() const = 0;                                     // 20
    virtual std::shared_ptr<const PTPSettingCodec> settingCodec() const { return nullptr; } // 21
    virtual QStringList apertureOptions() const = 0;                              // 22
    virtual QStringList shutterSpeedOptions() const = 0;                          // 23
    virtual QStringList isoOptions() const = 0;                                   // 24
    virtual QStringList whiteBalanceOptions() const = 0;                          // 25
    virtual QStringList imageQualityOptions() const = 0;                          // 26

    // --- Discovery control (27–30) ---
    virtual void startAutoMonitor() = 0;                                          // 27
    virtual void startSearching() = 0;                                            // 28
    virtual void stopSearching() = 0;                                             // 29
    virtual void disconnect() = 0;                                                // 30

    // --- Asynchronous commands (31–37); the setters take a label of the matching options ---
    virtual QCoro::Task<> takePicture() = 0;                                      // 31
    virtual QCoro::Task<> setAperture(QString label) = 0;                         // 32
    virtual QCoro::Task<> setShutterSpeed(QString label) = 0;                     // 33
    virtual QCoro::Task<> setISO(QString label) = 0;                              // 34
    virtual QCoro::Task<> setWhiteBalance(QString label) = 0;                     // 35
    virtual QCoro::Task<> setImageQuality(QString label) = 0;                     // 36
    virtual QCoro::Task<> refreshAllSettings() = 0;                               // 37

    // --- Save-folder access (38–41) ---
    virtual QList<QUrl> ptpScratchOrphanURLs() = 0;                               // 38
    virtual void refreshScratchFolder() = 0;                                      // 39
    virtual void removeScratchFile(QUrl url) = 0;                                 // 40
    virtual void clearScratchFolder() = 0;                                        // 41

    // 42: fetches one item into the save folder; the saved file's URL. Throws on failure.
    virtual QCoro::Task<QUrl> download(CameraItem item) = 0;

    // --- Camera clock (43–48) ---
    virtual std::optional<QDateTime> cameraClock() const { return std::nullopt; } // 43
    // This computer's time when cameraClock() was read from the body or written to it: the
    // body's clock has run on since by the time passed here. Changes with cameraClock()
    // (cameraClockChanged); absent when cameraClock() is, or when the engine does not say.
    virtual std::optional<QDateTime> cameraClockReadAt() const { return std::nullopt; }
    virtual bool supportsClockSync() const { return false; }                      // 44
    // 45: the form screens call; by default the current time in the system's time zone.
    virtual QCoro::Task<bool> syncCameraClock();
    // 46: true when the camera clock was set; by default false.
    virtual QCoro::Task<bool> syncCameraClock(QDateTime dateTime, QTimeZone timeZone);
    virtual QCoro::Task<> refreshCameraClock();                                   // 47
    virtual std::optional<QString> cameraClockNote() const { return std::nullopt; } // 48

    // --- Vendor extras (49–65) ---
    virtual std::optional<QString> exposureModeLabel() const { return std::nullopt; } // 49
    // 50: why the setting cannot be changed now; absent when it can.
    virtual std::optional<QString> lockReason(PTPExposureSetting setting) const
    {
        Q_UNUSED(setting);
        return std::nullopt;
    }
    // 51: the setting is shown but cannot be set.
    virtual bool isDisplayOnly(PTPExposureSetting setting) const
    {
        Q_UNUSED(setting);
        return false;
    }
    virtual std::optional<QString> lensName() const { return std::nullopt; }      // 52
    virtual std::optional<QString> stillFormatFamily() const { return std::nullopt; } // 53
    virtual QStringList stillFormatFamilyOptions() const { return {}; }           // 54
    virtual bool isStillFormatFamilyDisplayOnly() const { return false; }         // 55
    virtual QCoro::Task<> setStillFormatFamily(QString label);                    // 56
    virtual bool combinesStillFormatFamily() const { return false; }              // 57
    virtual std::optional<QString> jpegQuality() const { return std::nullopt; }   // 58
    virtual QStringList jpegQualityOptions() const { return {}; }                 // 59
    virtual bool isJpegQualityDisplayOnly() const { return false; }               // 60
    virtual QCoro::Task<> setJpegQuality(QString label);                          // 61
    virtual std::optional<QString> stillImageSize() const { return std::nullopt; } // 62
    virtual QStringList stillImageSizeOptions() const { return {}; }              // 63
    virtual bool isStillImageSizeDisplayOnly() const { return false; }            // 64
    virtual QCoro::Task<> setStillImageSize(QString label);                       // 65

    // --- Save backlog ---
    // Photos the engine knows of that are not stored in the save folder because saving failed
    // (no space, folder not writable, finish or rename failed): they wait on the camera or in
    // a hidden recoverable file and are saved again when the folder can take files. The count
    // includes photos given up on; the reason is a short text for the operator ("Not saving —
    // disk full"), absent while saving works.
    virtual int pendingSaveCount() const { return 0; }
    virtual std::optional<QString> saveFailureReason() const { return std::nullopt; }
    // Why the body cannot shoot in its current mode, for the operator ("In transfer mode —
    // shots refused", with the shots refused so far); absent while it can.
    virtual std::optional<QString> shootingRefusal() const { return std::nullopt; }

signals:
    // One change signal per published value; emitted on the GUI thread after the change.
    void connectionStateChanged();
    void cameraNameChanged();
    void reportedModelChanged();
    void cameraManufacturerChanged();
    void lastErrorMessageChanged();
    void isApplyingPresetChanged();
    void itemsChanged();
    void lastCapturedImageChanged();
    void savedPhotoCountChanged();
    void savedPhotoURLsChanged();
    void isDownloadingChanged();
    void isExposingChanged();
    void tracksShutterReleaseChanged();
    void apertureChanged();
    void shutterSpeedChanged();
    void isoChanged();
    void whiteBalanceChanged();
    void imageQualityChanged();
    void settingCodecChanged();
    void apertureOptionsChanged();
    void shutterSpeedOptionsChanged();
    void isoOptionsChanged();
    void whiteBalanceOptionsChanged();
    void imageQualityOptionsChanged();
    void cameraClockChanged();
    void supportsClockSyncChanged();
    void cameraClockNoteChanged();
    void exposureModeLabelChanged();
    void lockReasonsChanged();
    void lensNameChanged();
    void stillFormatFamilyChanged();
    void stillFormatFamilyOptionsChanged();
    void jpegQualityChanged();
    void jpegQualityOptionsChanged();
    void stillImageSizeChanged();
    void stillImageSizeOptionsChanged();
    // Either of pendingSaveCount() and saveFailureReason() changed.
    void saveBacklogChanged();
    void shootingRefusalChanged();
};

} // namespace KivoPTPKit
