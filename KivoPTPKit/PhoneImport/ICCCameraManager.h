#pragma once
// A media browser over an iPhone or iPad on USB: lists the connected Apple devices, opens
// a session on the one the user selects, publishes its photos and videos newest first,
// fetches and caches thumbnails, reads photo information, downloads a file into the
// private temporary folder and deletes files on the device. A screen binds to its
// observable fields and calls its operations; it has no interface of its own, and the
// application creates none (a host that embeds it also adds 0x05AC to its USB monitor).
//
// It talks to the phone's still-image interface through the image-capture layer, not
// through the camera engines, and writes its diagnostic lines ("[ICC] ...") to standard
// output.
//
// Thread: GUI thread only. Every observable field announces a coming change with
// objectWillChange() and its new value with its own signal. deleteItems() and download()
// suspend until the device answers; the manager may be destroyed meanwhile (they then
// return without touching it).

#include "Platform/CancelToken.h"
#include "Platform/ImageCapture/CameraDevice.h"

#include <QCache>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QCoro/QCoroTask>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace KivoCore {
struct UnifiedPhotoInfo;
}

namespace Platform {
class Clock;
class DeviceBrowser;
class ImageCaptureService;
}

namespace KivoPTPKit {

class ICCCameraManager : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 appleVendorID = 0x05AC;

    struct Device {
        QString id;        // deviceIdentifier()
        QString name;      // "iPhone / iPad" when the device has none
        QString model;     // the device's product kind, or empty
        std::shared_ptr<Platform::CameraDevice> camera;
        friend bool operator==(const Device& a, const Device& b) { return a.id == b.id; }
    };

    struct MediaItem {
        // The file's place on the device: storage, folders and name. Two files of one name
        // in two folders are two items. A file without a name gets a fresh random id at
        // every rebuild.
        QString id;
        QString name;      // "Untitled" for a file without a name
        std::optional<QDateTime> createdAt;
        std::weak_ptr<Platform::CameraFile> file;
        friend bool operator==(const MediaItem& a, const MediaItem& b) { return a.id == b.id; }
    };

    struct PhotoInfo {
        QString filename;
        std::optional<QString> originalFilename;
        qint64 fileSize = 0;
        int width = 0;
        int height = 0;
        std::optional<QDateTime> exifCreationDate;
        std::optional<QDateTime> fileCreationDate;
        double duration = 0;
        QString fileExtension;   // upper case; empty for a file without a name
    };

    // What deleteItems() reports: files the device deleted, and for each file it did not,
    // its name mapped to a short reason ("Read-only", ...).
    struct DeleteOutcome {
        int succeeded = 0;
        QMap<QString, QString> failed;
    };

    class ICCError : public std::exception {
    public:
        enum class Code { fileUnavailable, unknownDownloadResult };
        explicit ICCError(Code code);
        Code code() const { return m_code; }
        const char* what() const noexcept override { return m_text.c_str(); }
    private:
        Code m_code;
        std::string m_text;
    };

    static constexpr const char* unlockMessage =
        "On your iPhone or iPad, unlock the device and tap \"Trust\" when prompted.";

    // Over `service` (the devices) and `clock` (the refresh debounce).
    ICCCameraManager(Platform::ImageCaptureService& service, Platform::Clock& clock, QObject* parent = nullptr);
    // Over the process-wide service and the system clock.
    explicit ICCCameraManager(QObject* parent = nullptr);
    // Cancels the pending refresh and closes the session of the selected device.
    ~ICCCameraManager() override;

    static QString deviceIdentifier(const Platform::CameraDevice& device);
    static QString deleteErrorText(Platform::CameraDevice::DeleteFailure reason);
    // Newest first; an absent date counts as the distant past; stable.
    static void newestFirst(QList<MediaItem>& items);

    const QList<Device>& devices() const { return m_devices; }
    const std::optional<Device>& selectedDevice() const { return m_selectedDevice; }
    const QList<MediaItem>& items() const { return m_items; }
    const std::optional<QString>& lastErrorMessage() const { return m_lastErrorMessage; }
    bool isOpeningSession() const { return m_isOpeningSession; }
    bool isDeleting() const { return m_isDeleting; }
    bool isSelectedDeviceLocked() const { return m_isSelectedDeviceLocked; }
    int thumbnailRequestCount() const { return m_thumbnailRequestCount; }
    int thumbnailReceiveCount() const { return m_thumbnailReceiveCount; }

    // The thumbnail cache is bounded by the decoded bytes it holds (default 64 MiB); the
    // least recently used thumbnails leave first and are simply requested again.
    void setThumbnailCacheLimit(qsizetype bytes) { m_thumbnailCache.setMaxCost(bytes); }
    qsizetype thumbnailCacheBytes() const { return m_thumbnailCache.totalCost(); }

    void startSearching();
    void stopSearching();
    bool isSearching() const;

    // Opens a session on `device` (after deselecting another one); nothing when it is the
    // selected device already. The outcome shows in isOpeningSession, lastErrorMessage and items.
    void select(Device device);
    void deselect();
    // Rebuilds items: a short list at once, a camera roll of thousands a few milliseconds per
    // event-loop turn (items keeps the previous list until the new one is complete).
    void refresh();

    std::optional<QImage> thumbnail(const QString& itemID) const;
    // Asks the device for the item's thumbnail unless it is cached or the file is gone.
    void requestThumbnailIfNeeded(const MediaItem& item);
    std::optional<PhotoInfo> info(const MediaItem& item) const;
    std::optional<KivoCore::UnifiedPhotoInfo> unifiedInfo(const MediaItem& item) const;

    // Deletes the files of the listed items whose id is in `ids`, and nothing else. The
    // list is rebuilt by the device's removal report.
    QCoro::Task<DeleteOutcome> deleteItems(QSet<QString> ids);
    // Copies the item's file into the private temporary folder under its base name (a free
    // name when that is taken: nothing there is replaced) and returns the written path.
    // Throws ICCError, or Platform::ImageCaptureException for a failed transfer.
    QCoro::Task<QString> download(MediaItem item);

signals:
    void objectWillChange();
    void devicesChanged();
    void selectedDeviceChanged();
    void itemsChanged();
    void lastErrorMessageChanged();
    void isOpeningSessionChanged();
    void isDeletingChanged();
    void isSelectedDeviceLockedChanged();
    // Thumbnails arrived in the cache.
    void thumbnailsChanged();

private:
    template <typename T>
    void assign(T& field, T value, void (ICCCameraManager::*changed)());
    void onDeviceAdded(const std::shared_ptr<Platform::CameraDevice>& camera);
    void onDeviceRemoved(const std::shared_ptr<Platform::CameraDevice>& camera);
    void watch(Platform::CameraDevice* camera);
    void onSessionOpened(std::optional<Platform::ImageCaptureError> error);
    void onCatalogComplete();
    void onThumbnail(std::shared_ptr<Platform::CameraFile> file, std::optional<Platform::ImageCaptureError> error);
    void scheduleRefresh();
    bool offersNoStorage() const;
    Platform::CameraDevice* selectedCamera() const;
    static QCoro::Task<> debouncedRefresh(QPointer<ICCCameraManager> self, Platform::Clock* clock, Platform::CancelToken token);
    static QCoro::Task<> decodeThumbnails(QPointer<ICCCameraManager> self);
    struct Rebuild;
    void continueRebuild(quint64 rebuildID);

    struct PendingThumbnail {
        QString id;
        QString name;
        QByteArray bytes;
    };

    Platform::Clock& m_clock;
    Platform::DeviceBrowser* m_browser;
    QList<Device> m_devices;
    std::optional<Device> m_selectedDevice;
    QList<MediaItem> m_items;
    std::optional<QString> m_lastErrorMessage;
    bool m_isOpeningSession = false;
    bool m_isDeleting = false;
    bool m_isSelectedDeviceLocked = false;
    QCache<QString, QImage> m_thumbnailCache;
    std::optional<Platform::CancelToken> m_pendingRefresh;
    std::unique_ptr<Rebuild> m_rebuild;   // the list being rebuilt, if one is
    quint64 m_rebuildCount = 0;
    int m_thumbnailRequestCount = 0;
    int m_thumbnailReceiveCount = 0;
    QList<PendingThumbnail> m_pendingThumbnails;   // received, waiting to be decoded
    bool m_decodingThumbnails = false;
    bool m_catalogRead = false;   // the selected device listed its catalog at least once
    quint64 m_selection = 0;   // bumped by every select/deselect: late answers of an old selection are dropped
    QList<QMetaObject::Connection> m_cameraConnections;
};

} // namespace KivoPTPKit
