#pragma once
// A camera for previewing screens without a body: it answers the camera contract from values it
// keeps, changes them as a camera would when a screen commands it, and talks to no device. The
// application never creates one. GUI thread only.

#include "KivoPTPKit/Camera/PTPCameraManaging.h"

namespace KivoPtpCamera {

class MockCameraManager final : public KivoPTPKit::PTPCameraManaging {
    Q_OBJECT
public:
    explicit MockCameraManager(QObject* parent = nullptr);

    // The option lists every preview camera offers, and the value each setting starts at.
    static const QStringList& apertureChoices();
    static const QStringList& shutterSpeedChoices();
    static const QStringList& isoChoices();
    static const QStringList& whiteBalanceChoices();
    static const QStringList& imageQualityChoices();

    // --- what a preview sets (each emits its change signal when the value changes) ----------
    void setConnectionState(KivoPTPKit::PTPConnectionState state);
    void setItems(QList<KivoPTPKit::CameraItem> items);
    void setSavedPhotoCount(int count);
    void setSavedPhotoURLs(QList<QUrl> urls);
    void setDownloading(bool downloading);

    // --- the camera contract ------------------------------------------------------------------
    KivoPTPKit::PTPConnectionState connectionState() const override { return m_state; }
    // "Mock Canon" while connected, else empty; the reported model is the same.
    QString cameraName() const override;
    QString cameraManufacturer() const override { return QStringLiteral("Mock"); }
    std::optional<QString> lastErrorMessage() const override { return std::nullopt; }
    QList<KivoPTPKit::CameraItem> items() const override { return m_items; }
    KivoPTPKit::CameraImage lastCapturedImage() const override { return {}; }
    int savedPhotoCount() const override { return m_savedPhotoCount; }
    QList<QUrl> savedPhotoURLs() const override { return m_savedPhotoURLs; }
    bool isDownloading() const override { return m_downloading; }
    QString aperture() const override { return m_aperture; }
    QString shutterSpeed() const override { return m_shutterSpeed; }
    QString iso() const override { return m_iso; }
    QString whiteBalance() const override { return m_whiteBalance; }
    QString imageQuality() const override { return m_imageQuality; }
    QStringList apertureOptions() const override { return apertureChoices(); }
    QStringList shutterSpeedOptions() const override { return shutterSpeedChoices(); }
    QStringList isoOptions() const override { return isoChoices(); }
    QStringList whiteBalanceOptions() const override { return whiteBalanceChoices(); }
    QStringList imageQualityOptions() const override { return imageQualityChoices(); }

    void startAutoMonitor() override {}
    void startSearching() override;
    void stopSearching() override;
    void disconnect() override;

    // Adds one to the saved-photo count.
    QCoro::Task<> takePicture() override;
    // Each stores the label it is given.
    QCoro::Task<> setAperture(QString label) override;
    QCoro::Task<> setShutterSpeed(QString label) override;
    QCoro::Task<> setISO(QString label) override;
    QCoro::Task<> setWhiteBalance(QString label) override;
    QCoro::Task<> setImageQuality(QString label) override;
    QCoro::Task<> refreshAllSettings() override;

    QList<QUrl> ptpScratchOrphanURLs() override { return {}; }
    void refreshScratchFolder() override {}
    void removeScratchFile(QUrl url) override { Q_UNUSED(url); }
    void clearScratchFolder() override {}
    // Names, without fetching anything, where the item would be: the private temporary folder
    // and the item's name reduced to a safe base name. Throws when there is no such place.
    QCoro::Task<QUrl> download(KivoPTPKit::CameraItem item) override;

private:
    // Stores `label` in `field` and announces it when it changed (done before the task returns).
    QCoro::Task<> store(QString MockCameraManager::*field, QString label, void (PTPCameraManaging::*changed)());

    KivoPTPKit::PTPConnectionState m_state = KivoPTPKit::PTPConnectionState::disconnected();
    QList<KivoPTPKit::CameraItem> m_items;
    int m_savedPhotoCount = 0;
    QList<QUrl> m_savedPhotoURLs;
    bool m_downloading = false;
    QString m_aperture, m_shutterSpeed, m_iso, m_whiteBalance, m_imageQuality;
};

} // namespace KivoPtpCamera
