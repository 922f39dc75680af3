/*
 * Plays a camera that is disconnected for good and holds no state of its own. Getters hand out
 * empty or zero values, plain commands have empty bodies, and coroutine commands finish without
 * waiting for anything. As nothing is stored, a setter never shows in its getter: after setISO,
 * iso() is still an empty string.
 */
#pragma once
// The camera contract with nothing behind it: every requirement without a default answers
// empty and every command returns at once. Test fakes derive from it and override what they
// exercise.

#include "KivoPTPKit/PTPCameraManaging.h"

namespace KivoTest {

class InertCamera : public KivoPTPKit::PTPCameraManaging {
public:
    using PTPConnectionState = KivoPTPKit::PTPConnectionState;
    using CameraItem = KivoPTPKit::CameraItem;
    using CameraImage = KivoPTPKit::CameraImage;
    // Stays disconnected even after startSearching; a fake that needs a live connection has to
    // override this.
    PTPConnectionState connectionState() const override { return PTPConnectionState::disconnected(); }
    QString cameraName() const override { return {}; }
    QString cameraManufacturer() const override { return {}; }
    std::optional<QString> lastErrorMessage() const override { return std::nullopt; }
    QList<CameraItem> items() const override { return {}; }
    CameraImage lastCapturedImage() const override { return {}; }
    int savedPhotoCount() const override { return 0; }
    QList<QUrl> savedPhotoURLs() const override { return {}; }
    bool isDownloading() const override { return false; }
    QString aperture() const override { return {}; }
    QString shutterSpeed() const override { return {}; }
    QString iso() const override { return {}; }
    QString whiteBalance() const override { return {}; }
    QString imageQuality() const override { return {}; }
    QStringList apertureOptions() const override { return {}; }
    QStringList shutterSpeedOptions() const override { return {}; }
    QStringList isoOptions() const override { return {}; }
    QStringList whiteBalanceOptions() const override { return {}; }
    QStringList imageQualityOptions() const override { return {}; }
    void startAutoMonitor() override {}
    void startSearching() override {}
    void stopSearching() override {}
    void disconnect() override {}
    // The co_return makes the body a coroutine; without it the function would end without
    // returning its Task. QCoro tasks start at once, so this one is already finished when the
    // caller receives it.
    QCoro::Task<> takePicture() override { co_return; }
    QCoro::Task<> setAperture(QString) override { co_return; }
    QCoro::Task<> setShutterSpeed(QString) override { co_return; }
    QCoro::Task<> setISO(QString) override { co_return; }
    QCoro::Task<> setWhiteBalance(QString) override { co_return; }
    QCoro::Task<> setImageQuality(QString) override { co_return; }
    QCoro::Task<> refreshAllSettings() override { co_return; }
    QList<QUrl> ptpScratchOrphanURLs() override { return {}; }
    void refreshScratchFolder() override {}
    void removeScratchFile(QUrl) override {}
    void clearScratchFolder() override {}
    // Gives an empty URL for any item, so a caller sees a completed download without a file, not
    // an exception.
    QCoro::Task<QUrl> download(CameraItem) override { co_return QUrl(); }
};

} // namespace KivoTest
