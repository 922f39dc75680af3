#pragma once
// The one scriptable camera of the camera contract for tests: every published value is a public
// field (set it before use, or through a setter that also emits the change signal), every
// command records its call in `calls` ("setAperture f/4", "takePicture", "download 0x1") and
// returns at once. Card information is a vendor piece: vendorPieces() hands it to the
// vendor-piece provider as the camera of the make a test names.

#include "KivoPTPKit/Camera/CardSlot.h"
#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "KivoPTPKit/Camera/VendorPieces.h"

namespace KivoTest {

class FakeCamera : public KivoPTPKit::PTPCameraManaging {
    Q_OBJECT
public:
    using State = KivoPTPKit::PTPConnectionState;
    using Setting = KivoPTPKit::PTPExposureSetting;

    State state = State::disconnected();
    QString name, manufacturer;
    std::optional<QString> errorMessage;
    QList<KivoPTPKit::CameraItem> itemList;
    KivoPTPKit::CameraImage image;
    int saved = 0;
    QList<QUrl> savedURLs;
    bool downloading = false;
    bool tracksRelease = false;
    // The five settings and their option lists, in PTPExposureSetting order.
    QString values[5];
    QStringList options[5];
    std::optional<QString> modeLabel, lens, family, quality, size;
    QStringList familyOptions, qualityOptions, sizeOptions;
    bool combinesFamily = false, familyDisplayOnly = false;
    std::optional<QString> locks[5];
    bool displayOnly[5] = {};
    bool clockSync = false;
    std::optional<QDateTime> clock;
    std::optional<QDateTime> clockReadAt;   // this computer's time when `clock` was read
    bool clockSetResult = true;          // what the explicit clock sync answers
    QDateTime clockSetTime;              // what the explicit clock sync was given last
    QTimeZone clockSetZone;
    QUrl downloadResult;                 // what download() answers
    // Card information (a vendor piece, see vendorPieces()).
    std::optional<int> cardObjectCount;
    QList<KivoPTPKit::CardSlot> cardSlots;
    // The save backlog.
    int pendingSaves = 0;
    std::optional<QString> saveReason;
    std::optional<QString> refusal;

    QStringList calls;

    void setState(State s);
    void setName(QString n);
    void setDownloading(bool d);
    void setImage(KivoPTPKit::CameraImage i);
    void setValue(Setting s, QString v);       // emits that setting's change signal
    void setOptions(Setting s, QStringList o); // emits that setting's options signal
    void setItems(QList<KivoPTPKit::CameraItem> items);
    void setCounts(int count, QList<QUrl> files);
    void setSaveBacklog(int count, std::optional<QString> reason); // emits saveBacklogChanged
    void setShootingRefusal(std::optional<QString> why);           // emits shootingRefusalChanged
    void setCard(std::optional<int> count, QList<KivoPTPKit::CardSlot> cards);

    // Card information of this camera as `vendor`'s pieces (for VendorPieceProvider::add).
    KivoPTPKit::VendorPieces vendorPieces(KivoPTPKit::CameraVendor vendor);

    KivoPTPKit::PTPConnectionState connectionState() const override { return state; }
    QString cameraName() const override { return name; }
    QString cameraManufacturer() const override { return manufacturer; }
    std::optional<QString> lastErrorMessage() const override { return errorMessage; }
    QList<KivoPTPKit::CameraItem> items() const override { return itemList; }
    KivoPTPKit::CameraImage lastCapturedImage() const override { return image; }
    int savedPhotoCount() const override { return saved; }
    int pendingSaveCount() const override { return pendingSaves; }
    std::optional<QString> saveFailureReason() const override { return saveReason; }
    std::optional<QString> shootingRefusal() const override { return refusal; }
    QList<QUrl> savedPhotoURLs() const override { return savedURLs; }
    bool isDownloading() const override { return downloading; }
    bool tracksShutterRelease() const override { return tracksRelease; }
    void setTracksShutterRelease(bool value) override;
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
    void startAutoMonitor() override { calls << QStringLiteral("startAutoMonitor"); }
    void startSearching() override { calls << QStringLiteral("startSearching"); }
    void stopSearching() override { calls << QStringLiteral("stopSearching"); }
    void disconnect() override { calls << QStringLiteral("disconnect"); }
    QCoro::Task<> takePicture() override;
    QCoro::Task<> setAperture(QString label) override;
    QCoro::Task<> setShutterSpeed(QString label) override;
    QCoro::Task<> setISO(QString label) override;
    QCoro::Task<> setWhiteBalance(QString label) override;
    QCoro::Task<> setImageQuality(QString label) override;
    QCoro::Task<> refreshAllSettings() override;
    QList<QUrl> ptpScratchOrphanURLs() override { return {}; }
    void refreshScratchFolder() override { calls << QStringLiteral("refreshScratchFolder"); }
    void removeScratchFile(QUrl url) override { calls << "removeScratchFile " + url.toString(); }
    void clearScratchFolder() override { calls << QStringLiteral("clearScratchFolder"); }
    QCoro::Task<QUrl> download(KivoPTPKit::CameraItem item) override;
    std::optional<QDateTime> cameraClock() const override { return clock; }
    std::optional<QDateTime> cameraClockReadAt() const override { return clockReadAt; }
    bool supportsClockSync() const override { return clockSync; }
    using PTPCameraManaging::syncCameraClock;
    QCoro::Task<bool> syncCameraClock(QDateTime dateTime, QTimeZone timeZone) override;
    std::optional<QString> exposureModeLabel() const override { return modeLabel; }
    std::optional<QString> lockReason(Setting s) const override { return locks[int(s)]; }
    bool isDisplayOnly(Setting s) const override { return displayOnly[int(s)]; }
    std::optional<QString> lensName() const override { return lens; }
    std::optional<QString> stillFormatFamily() const override { return family; }
    QStringList stillFormatFamilyOptions() const override { return familyOptions; }
    bool isStillFormatFamilyDisplayOnly() const override { return familyDisplayOnly; }
    QCoro::Task<> setStillFormatFamily(QString label) override;
    bool combinesStillFormatFamily() const override { return combinesFamily; }
    std::optional<QString> jpegQuality() const override { return quality; }
    QStringList jpegQualityOptions() const override { return qualityOptions; }
    QCoro::Task<> setJpegQuality(QString label) override;
    std::optional<QString> stillImageSize() const override { return size; }
    QStringList stillImageSizeOptions() const override { return sizeOptions; }
    QCoro::Task<> setStillImageSize(QString label) override;

signals:
    void cardChanged();

private:
    QCoro::Task<> record(QString call);
};

} // namespace KivoTest
