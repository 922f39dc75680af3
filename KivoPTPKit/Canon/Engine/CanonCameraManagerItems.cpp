// The USB body's files as the image-capture service lists them: the observable item list,
// the announcement of items seen for the first time, and downloads of single items into the
// private temporary folder.

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"

#include "KivoPTPKit/Canon/Engine/CanonEngineInternal.h"
#include "KivoPTPKit/Engine/ItemDownload.h"

#include "KivoCore/ImageHelpers.h"
#include "Platform/Folders.h"
#include "Platform/ImageCapture/CameraDevice.h"
#include "Platform/ImageCapture/ImageCaptureError.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <coroutine>

namespace KivoPTPKit {

using namespace CanonEngine;

namespace {

const QString kIC = QStringLiteral("ic");

} // namespace

void CanonCameraManager::watchDeviceItems(Platform::CameraDevice* device)
{
    // The list follows the device: its catalog may complete well after the connect sequence,
    // and items come, go, are renamed or change with the device's capabilities.
    using D = Platform::CameraDevice;
    auto refresh = [this] { refreshItems(); };
    auto& c = m_deviceConnections;
    c << connect(device, &D::didAddItems, this, refresh);
    c << connect(device, &D::didRemoveItems, this, refresh);
    c << connect(device, &D::didRenameItems, this, [this](Platform::CameraItemList items) {
        printLine(QStringLiteral("[IC] cameraDevice didRename ") + QString::number(items.size()) + QStringLiteral(" item(s)"));
        refreshItems();
    });
    c << connect(device, &D::deviceDidBecomeReady, this, refresh);
    c << connect(device, &D::didBecomeReadyWithCompleteContentCatalog, this, [this] {
        printLine(QStringLiteral("[IC] deviceDidBecomeReady withCompleteContentCatalog"));
        refreshItems();
    });
    c << connect(device, &D::didChangeCapability, this, [this] {
        printLine(QStringLiteral("[IC] cameraDeviceDidChangeCapability"));
        refreshItems();
    });
    // A file's first thumbnail rebuilds the list; later ones for the same name change nothing.
    c << connect(device, &D::didReceiveThumbnail, this,
                 [this](std::shared_ptr<Platform::CameraFile> file, std::optional<Platform::ImageCaptureError> error) {
                     const QString name = file && !file->name().isEmpty() ? file->name() : QStringLiteral("?");
                     if (m_connection->receivedThumbnailIDs.contains(name)) return;
                     m_connection->receivedThumbnailIDs.insert(name);
                     printLine(QStringLiteral("[IC] didReceiveThumbnail for ") + name + QStringLiteral(" error=")
                               + (error ? error->description : QStringLiteral("none")));
                     refreshItems();
                 });
    c << connect(device, &D::didRemoveAccessRestriction, this, refresh);
}

void CanonCameraManager::refreshItems()
{
    if (!m_connectedCamera) return;
    // Thumbnails already decoded for the current list are kept rather than decoded again.
    QHash<QString, CameraImage> decoded;
    for (const CameraItem& item : std::as_const(m_items))
        if (item.thumbnail) decoded.insert(item.id, item.thumbnail);

    QList<CameraItem> list;
    for (const std::shared_ptr<Platform::CameraFile>& file : m_connectedCamera->mediaFiles()) {
        if (!file) continue;
        CameraItem item;
        item.id = file->name().isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() : file->name();
        item.name = file->name().isEmpty() ? QStringLiteral("Untitled") : file->name();
        item.createdAt = file->creationDate();
        item.isNew = !m_connection->knownItemIDs.contains(item.id);
        if (const CameraImage kept = decoded.value(item.id)) {
            item.thumbnail = kept;
        } else if (const QByteArray bytes = file->thumbnailIfAvailable(); !bytes.isEmpty()) {
            if (std::optional<QImage> image = KivoCore::ImageHelpers::imageFromData(bytes))
                item.thumbnail = std::make_shared<const QImage>(std::move(*image));
        }
        item.underlyingFile = file;
        if (item.isNew) {
            m_connection->knownItemIDs.insert(item.id);
            emit newImage(item);
        }
        list << item;
    }
    // Newest first; an item without a date counts as the earliest.
    std::stable_sort(list.begin(), list.end(), [](const CameraItem& a, const CameraItem& b) {
        const qint64 ta = a.createdAt ? a.createdAt->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        const qint64 tb = b.createdAt ? b.createdAt->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        return ta > tb;
    });
    // Stored even when equal under item equality, which ignores thumbnails.
    emit willChange();
    m_items = list;
    emit itemsChanged();
}

std::optional<KivoCore::UnifiedPhotoInfo> CanonCameraManager::unifiedInfo(const CameraItem& item) const
{
    KivoCore::UnifiedPhotoInfo info;
    info.title = item.name;
    const std::shared_ptr<Platform::CameraFile> file = item.underlyingFile.lock();
    if (file) {
        info.subtitle = file->originalFilename();
        if (file->width() > 0 && file->height() > 0)
            info.dimensions = KivoCore::UnifiedPhotoInfo::Dimensions{file->width(), file->height()};
        if (file->fileSize() > 0) info.fileSize = file->fileSize();
        if (file->duration() > 0) info.duration = file->duration();
    }
    if (const QString extension = QFileInfo(item.name).suffix(); !extension.isEmpty()) info.fileType = extension.toUpper();
    info.capturedDate = file && file->exifCreationDate() ? file->exifCreationDate() : item.createdAt;
    return info;
}

QCoro::Task<QUrl> CanonCameraManager::download(CameraItem item)
{
    std::shared_ptr<Platform::CameraFile> file = item.underlyingFile.lock();
    if (!file) throw CameraError(CameraError::Kind::fileUnavailable);
    const QString folder = Platform::Folders::privateTempFolder();
    ItemDownload request{file, Platform::CameraFile::DownloadOptions{folder, item.name, true}};
    ItemDownload::Outcome outcome = co_await request;
    if (outcome.error) throw Platform::ImageCaptureException(*outcome.error);
    if (!outcome.name) throw CameraError(CameraError::Kind::unknownDownloadResult);
    co_return QUrl::fromLocalFile(QDir(folder).filePath(*outcome.name));
}

QCoro::Task<> CanonCameraManager::downloadAllItems()
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    const QList<CameraItem> snapshot = m_items;
    logInfo(kIC, QStringLiteral("downloadAllItems — %1 item(s)").arg(snapshot.size()));
    // The walk goes to its end whatever happens to an item: one whose camera went meanwhile
    // fails like any other and is logged. Only the engine's own end stops it.
    for (const CameraItem& item : snapshot) {
        try {
            co_await download(item);
        } catch (const std::exception& e) {
            if (!self) co_return;
            logError(kIC, QStringLiteral("download failed for %1: %2").arg(item.name, describeError(e)));
            // A later connection's error line is not this walk's to set.
            if (live(self, connection)) setLastErrorMessage(describeError(e));
        }
        if (!self) co_return;
    }
    logInfo(kIC, QStringLiteral("downloadAllItems — done"));
}

} // namespace KivoPTPKit
