/*
 * Keeps a whole camera in plain fields, so that a screen can be driven without hardware. A test
 * writes the fields directly or through the setters, and the getters hand the same values back to
 * the screen. The setters store first and emit afterwards, so a slot that reads back during the
 * signal sees the new value. In the other direction, the recorded commands append a line to
 * `calls` and change no published value, so the fake never answers a command by itself.
 */
#pragma once
// A camera contract implementation for screen tests: every published value is a public field
// with a setter that emits the change signal; the commands record their calls.

#include "KivoPTPKit/PTPCameraManaging.h"

#include <QImage>

namespace KivoTest {

class FakeCamera : public KivoPTPKit::PTPCameraManaging {
    Q_OBJECT
public:
    using State = KivoPTPKit::PTPConnectionState;

    State state = State::disconnected();
    QString name, manufacturer;
    // Fields without a setter emit nothing when written. Fill them before the screen reads them,
    // or emit the matching signal afterwards.
    QList<KivoPTPKit::CameraItem> itemList;
    KivoPTPKit::CameraImage image;
    int saved = 0;
    QList<QUrl> savedURLs;
    bool downloading = false;
    // The five-element arrays share one index: 0 aperture, 1 shutter speed, 2 ISO, 3 white
    // balance, 4 image quality. The named getters use these numbers while setValue(), lockReason()
    // and isDisplayOnly() cast the enum, so both orders must agree and the cast must stay within 0
    // to 4.
    QString values[5];
    QStringList options[5];
    // These start out as nullopt, which differs from an empty string: the camera publishes no such
    // value until a test sets one.
    std::optional<QString> modeLabel, lens, family, quality, size;
    QStringList familyOptions, qualityOptions, sizeOptions;
    bool combinesFamily = false, familyDisplayOnly = false;
    std::optional<QString> locks[5];
    bool displayOnly[5] = {};
    bool clockSync = false;

    // Recorded command calls: "setAperture f/4", "takePicture", "refreshAllSettings".
    QStringList calls;

    // Takes the state by value and moves it in. It is the one method here that changes the
    // connection state, since the search and disconnect commands below are empty.
    void setState(State s) { state = std::move(s); emit connectionStateChanged(); }
    void setName(QString n) { name = std::move(n); emit cameraNameChanged(); }
    void setDownloading(bool d) { downloading = d; emit isDownloadingChanged(); }
    void setImage(KivoPTPKit::CameraImage i) { image = std::move(i); emit lastCapturedImageChanged(); }
    void setValue(KivoPTPKit::PTPExposureSetting s, QString v)
    {
        values[int(s)] = std::move(v);
        emit apertureChanged();
    }

    KivoPTPKit::PTPConnectionState connectionState() const override { return state; }
    QString cameraName() const override { return name; }
    QString cameraManufacturer() const override { return manufacturer; }
    // There is no field behind this, so an error can reach a screen only through the connection
    // state.
    std::optional<QString> lastErrorMessage() const override { return std::nullopt; }
    QList<KivoPTPKit::CameraItem> items() const override { return itemList; }
    KivoPTPKit::CameraImage lastCapturedImage() const override { return image; }
    int savedPhotoCount() const override { return saved; }
    QList<QUrl> savedPhotoURLs() const override { return savedURLs; }
    bool isDownloading() const override { return downloading; }
    QString aperture() const override { return values[0]; }
    QString shutterSpeed() const override { return values[1]; }
    QString iso() const override { return values[2]; }
    QString whiteBalance() const override { return values[3]; }
    QString imageQuality() const override { return values[4]; }
    QStringList apertureOptions() const override { return options[0]; }
    QStringList shutterSpeedOptions() const override { return options[1]; }
    QStringList isoOptions() const override { return options[2]; }
    QStringList whiteBalanceOptions() const override { return options[3]; }
    QStringList imageQualityOptions() const override { return options[4]; }
    // These four do nothing and are not recorded, so a test cannot count them through `calls`.
    void startAutoMonitor() override {}
    void startSearching() override {}
    void stopSearching() override {}
    void disconnect() override {}
    // Nothing is awaited in the command bodies, so the line is already in `calls` when the caller
    // gets its task back.
    QCoro::Task<> takePicture() override { calls << QStringLiteral("takePicture"); co_return; }
    // Only the request is kept: after setAperture("f/4") the list ends with "setAperture f/4",
    // while aperture() still returns the old values[0]. A test that wants the camera to follow
    // must call setValue() itself.
    QCoro::Task<> setAperture(QString l) override { calls << "setAperture " + l; co_return; }
    QCoro::Task<> setShutterSpeed(QString l) override { calls << "setShutterSpeed " + l; co_return; }
    QCoro::Task<> setISO(QString l) override { calls << "setISO " + l; co_return; }
    QCoro::Task<> setWhiteBalance(QString l) override { calls << "setWhiteBalance " + l; co_return; }
    QCoro::Task<> setImageQuality(QString l) override { calls << "setImageQuality " + l; co_return; }
    QCoro::Task<> refreshAllSettings() override { calls << QStringLiteral("refreshAllSettings"); co_return; }
    QList<QUrl> ptpScratchOrphanURLs() override { return {}; }
    void refreshScratchFolder() override {}
    void removeScratchFile(QUrl) override {}
    void clearScratchFolder() override {}
    // Completes at once with an empty URL and leaves no record.
    QCoro::Task<QUrl> download(KivoPTPKit::CameraItem) override { co_return QUrl(); }
    bool supportsClockSync() const override { return clockSync; }
    std::optional<QString> exposureModeLabel() const override { return modeLabel; }
    std::optional<QString> lockReason(KivoPTPKit::PTPExposureSetting s) const override { return locks[int(s)]; }
    bool isDisplayOnly(KivoPTPKit::PTPExposureSetting s) const override { return displayOnly[int(s)]; }
    std::optional<QString> lensName() const override { return lens; }
    std::optional<QString> stillFormatFamily() const override { return family; }
    QStringList stillFormatFamilyOptions() const override { return familyOptions; }
    bool isStillFormatFamilyDisplayOnly() const override { return familyDisplayOnly; }
    QCoro::Task<> setStillFormatFamily(QString l) override { calls << "setStillFormatFamily " + l; co_return; }
    bool combinesStillFormatFamily() const override { return combinesFamily; }
    std::optional<QString> jpegQuality() const override { return quality; }
    QStringList jpegQualityOptions() const override { return qualityOptions; }
    QCoro::Task<> setJpegQuality(QString l) override { calls << "setJpegQuality " + l; co_return; }
    std::optional<QString> stillImageSize() const override { return size; }
    QStringList stillImageSizeOptions() const override { return sizeOptions; }
    QCoro::Task<> setStillImageSize(QString l) override { calls << "setStillImageSize " + l; co_return; }
};

} // namespace KivoTest
