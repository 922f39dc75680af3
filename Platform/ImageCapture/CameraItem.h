#pragma once
// The camera's items as the image-capture layer lists them: folders (one per storage at
// the top, then the camera's own folders) and files. Items are shared objects owned by
// their device; callers keep them weakly (std::weak_ptr) and find them gone when the
// device dropped them (deleted on the camera, device removed, session closed).
//
// Thread: GUI thread. Items are created and changed only there; the fields are read-only
// for callers.

#include "Platform/ImageCapture/ImageCaptureError.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

namespace Platform {

class CameraDevice;
class CameraFolder;

class CameraItem : public std::enable_shared_from_this<CameraItem> {
public:
    enum class Kind { file, folder };

    virtual ~CameraItem();

    Kind kind() const { return m_kind; }
    bool isFolder() const { return m_kind == Kind::folder; }
    // The name on the camera ("IMG_0001.JPG", "100CANON", a storage's label); may be empty.
    QString name() const { return m_name; }
    std::optional<QDateTime> creationDate() const { return m_creationDate; }
    std::optional<QDateTime> modificationDate() const { return m_modificationDate; }
    // The camera's identifiers of the item: PTP object handle and storage id.
    quint32 objectHandle() const { return m_objectHandle; }
    quint32 storageID() const { return m_storageID; }
    std::shared_ptr<CameraFolder> parentFolder() const { return m_parent.lock(); }
    // The device the item belongs to; null once the device object is gone.
    CameraDevice* device() const { return m_device.data(); }

protected:
    CameraItem(Kind kind, CameraDevice* device) : m_kind(kind), m_device(device) {}

private:
    friend class CameraDevice;
    Kind m_kind;
    QPointer<CameraDevice> m_device;
    QString m_name;
    std::optional<QDateTime> m_creationDate;
    std::optional<QDateTime> m_modificationDate;
    quint32 m_objectHandle = 0;
    quint32 m_storageID = 0;
    std::weak_ptr<CameraFolder> m_parent;
};

class CameraFolder : public CameraItem {
public:
    explicit CameraFolder(CameraDevice* device) : CameraItem(Kind::folder, device) {}
    // Folders and files directly inside, in the camera's order.
    QList<std::shared_ptr<CameraItem>> contents() const { return m_contents; }

private:
    friend class CameraDevice;
    QList<std::shared_ptr<CameraItem>> m_contents;
};

class CameraFile : public CameraItem {
public:
    // How a download names and places its copy.
    struct DownloadOptions {
        QString downloadsDirectory;   // the target folder; must exist
        QString saveAsFilename;       // reduced to its base name; empty: the file's own name
        bool overwrite = false;       // replace a file of that name; else a free name is chosen
    };
    // Called once on the GUI thread: the name of the written file, or the error.
    using DownloadCompletion = std::function<void(std::optional<QString> fileName,
                                                  std::optional<ImageCaptureError> error)>;

    explicit CameraFile(CameraDevice* device) : CameraItem(Kind::file, device) {}

    qint64 fileSize() const { return m_fileSize; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    quint16 objectFormat() const { return m_objectFormat; }
    std::optional<QString> originalFilename() const { return m_originalFilename; }
    std::optional<QDateTime> exifCreationDate() const { return m_exifCreationDate; }
    double duration() const { return m_duration; }
    // The thumbnail's encoded bytes (usually JPEG) once one was received; else empty.
    QByteArray thumbnailIfAvailable() const { return m_thumbnail; }

    // Fetches the thumbnail; the device answers with didReceiveThumbnail(file, error).
    void requestThumbnail();
    // Streams the file's data to disk (never held whole in memory) and calls `completion`.
    // A partly written file is removed; the written size is checked against fileSize().
    void requestDownload(DownloadOptions options, DownloadCompletion completion);
    // Coroutine form: the path of the written file; throws ImageCaptureException.
    QCoro::Task<QString> download(DownloadOptions options);

private:
    friend class CameraDevice;
    qint64 m_fileSize = 0;
    int m_width = 0;
    int m_height = 0;
    quint16 m_objectFormat = 0;
    std::optional<QString> m_originalFilename;
    std::optional<QDateTime> m_exifCreationDate;
    double m_duration = 0;
    QByteArray m_thumbnail;
};

using CameraItemList = QList<std::shared_ptr<CameraItem>>;
using CameraFileList = QList<std::shared_ptr<CameraFile>>;

} // namespace Platform
