// The download queue's drain, download-and-save of one object with the card probe after it,
// the save-folder operations of the camera contract and item downloads.

#include "KivoPTPKit/Nikon/Engine/NikonCameraManager.h"
#include "KivoCore/ByteCount.h"

#include "KivoPTPKit/Engine/EngineLog.h"
#include "KivoPTPKit/Engine/ItemDownload.h"
#include "KivoPTPKit/Engine/PhotoNaming.h"
#include "KivoPTPKit/Engine/PhotoWriter.h"
#include "KivoPTPKit/Engine/PreviewDecoder.h"
#include "KivoPTPKit/Engine/SaveFolderModel.h"
#include "KivoPTPKit/Nikon/Protocol/NikonCameraController.h"

#include "Platform/Clock.h"
#include "Platform/ImageCapture/ImageCaptureError.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace KivoPTPKit {

using namespace EngineLog;

namespace {
const QString kDownload = QStringLiteral("nikon.download");
QString mb(quint64 bytes) { return KivoCore::ByteCount::binaryMegabyteFigure(bytes); }
} // namespace

// --- the drain -------------------------------------------------------------------------------

QCoro::Task<> NikonCameraManager::drainDownloadQueue()
{
    QPointer<NikonCameraManager> self(this);
    const Connection connection = m_connection.current();
    NikonConnection& conn = connection->state;
    if (conn.isDraining) co_return; // the running drain takes the new handles too
    conn.isDraining = true;
    assign(m_isDownloading, true, &NikonCameraManager::isDownloadingChanged);
    // Photos whose save failed come first, oldest first: the body serves its SDRAM images in
    // the order they were taken, so a newer shot is never fetched while an older one waits.
    bool retrying = true;
    while (m_controller) {
        const QStringList waiting = m_saveBacklog.waitingKeys();
        if (retrying && !waiting.isEmpty()) {
            const QString key = waiting.first();
            const quint32 handle = conn.unsavedHandles.value(key);
            logInfo(kDownload, QStringLiteral("retrying %1 — %2").arg(key, m_saveBacklog.summary()));
            const SaveOutcome outcome = co_await downloadAndSave(handle, m_controller, connection);
            if (!live(self, connection)) co_return; // a disconnect reset the flags already
            if (outcome.kind == SaveOutcome::saved) {
                conn.unsavedHandles.remove(key);
                m_saveBacklog.noteSaved(key);
                continue;
            }
            if (outcome.kind == SaveOutcome::gone) {
                // Announced, never saved, and no longer on the body: lost, and the operator knows.
                logError(kDownload, QStringLiteral("WARNING: %1 is no longer on the camera — photo lost, never saved").arg(key));
                conn.unsavedHandles.remove(key);
                m_saveBacklog.noteSaved(key);
                m_saveBacklog.noteLost(key);
                continue;
            }
            if (outcome.kind == SaveOutcome::notFetched) {
                m_saveBacklog.noteGivenUp(key, SaveBacklog::leftOnCamera());
                logError(kDownload, QStringLiteral("%1 %2").arg(key, SaveBacklog::leftOnCameraReason()));
                continue;
            }
            if (outcome.kind == SaveOutcome::saveFailed) m_saveBacklog.noteFailed(key, outcome.error);
            retrying = false; // the folder still fails: newer shots wait behind
            if (outcome.kind == SaveOutcome::saveFailed) launch(watchSaveFolder(connection, outcome.size));
            continue;
        }
        if (conn.downloads.isEmpty()) break;
        const quint32 handle = conn.downloads.handles().first();
        conn.downloads.removeOne(handle);
        if (!waiting.isEmpty()) {
            // Saving still fails: the new shot stays on the body, behind the older ones.
            const QString key = noteUnsaved(conn, handle, QString());
            logInfo(kDownload, QStringLiteral("%1 left on the camera — %2").arg(key, m_saveBacklog.summary()));
            continue;
        }
        const SaveOutcome outcome = co_await downloadAndSave(handle, m_controller, connection);
        if (!live(self, connection)) co_return; // a disconnect reset the flags already
        if (outcome.kind == SaveOutcome::saveFailed) {
            const QString key = noteUnsaved(conn, handle, outcome.error);
            logInfo(kDownload, QStringLiteral("%1 left on the camera — %2").arg(key, m_saveBacklog.summary()));
            retrying = false;
            launch(watchSaveFolder(connection, outcome.size));
        } else if (outcome.kind == SaveOutcome::notFetched) {
            // Not released: the photo stays on the body, counted, for the next connection.
            const QString key = QStringLiteral("0x%1 #%2").arg(hex8(handle)).arg(++conn.unsavedSerial);
            m_saveBacklog.noteGivenUp(key, SaveBacklog::leftOnCamera());
            logError(kDownload, QStringLiteral("%1 %2").arg(key, SaveBacklog::leftOnCameraReason()));
        }
    }
    conn.isDraining = false;
    assign(m_isDownloading, false, &NikonCameraManager::isDownloadingChanged);
}

QString NikonCameraManager::noteUnsaved(NikonConnection& conn, quint32 handle, const QString& error)
{
    const QString key = QStringLiteral("0x%1 #%2").arg(hex8(handle)).arg(++conn.unsavedSerial);
    conn.unsavedHandles.insert(key, handle);
    if (error.isEmpty()) {
        // Not tried: it waits for the same reason as the photos before it.
        SaveBacklog::Failure failure;
        for (const SaveBacklog::Entry& e : m_saveBacklog.entries())
            if (!e.givenUp) failure = e.failure;
        m_saveBacklog.noteFailed(key, failure);
    } else {
        m_saveBacklog.noteFailed(key, error);
    }
    return key;
}

// While photos wait, the save folder is looked at every few seconds; once it takes a file of
// the last photo's size, the drain saves what waits. One watch per connection.
QCoro::Task<> NikonCameraManager::watchSaveFolder(Connection connection, quint64 bytes)
{
    QPointer<NikonCameraManager> self(this);
    if (connection->state.isWatchingSaveFolder) co_return;
    connection->state.isWatchingSaveFolder = true;
    const Platform::CancelToken token = connection->token;
    while (live(self, connection) && !m_saveBacklog.waitingKeys().isEmpty()) {
        co_await Platform::sleepFor(*m_env.clock, std::chrono::milliseconds(saveRetryIntervalMs), token);
        if (!live(self, connection) || token.isCancelled()) co_return;
        if (connection->state.isDraining) continue;
        const bool takes = co_await m_env.saveVolume.takes(saveDirectory(), bytes);
        if (!live(self, connection)) co_return;
        if (!takes || connection->state.isDraining) continue;
        logInfo(kDownload, QStringLiteral("save folder takes files again — ") + m_saveBacklog.summary());
        connection->state.isWatchingSaveFolder = false;
        launch(drainDownloadQueue()); // starts a new watch if saving fails again
        co_return;
    }
    if (live(self, connection)) connection->state.isWatchingSaveFolder = false;
}

// An image an earlier connection did not save (its transfer failed, or the cable went first) is
// still in the body's SDRAM and nothing announces it again: it is the only copy, so it is
// fetched now, oldest first. Ends when SDRAM is empty or an image could not be saved (it stays,
// counted; asking again at once would only fail again).
QCoro::Task<> NikonCameraManager::fetchImagesLeftInSDRAM(Connection connection)
{
    QPointer<NikonCameraManager> self(this);
    constexpr int kMostImages = 100; // an SDRAM buffer holds far fewer
    for (int fetched = 0; fetched < kMostImages; ++fetched) {
        const std::shared_ptr<NikonCameraController> controller = m_controller;
        if (!controller || connection->state.isDraining || !m_saveBacklog.isEmpty()) co_return;
        std::optional<NikonObjectInfo> info;
        try {
            info = co_await controller->getObjectInfo(NikonCapture::sdramHandle);
        } catch (const std::exception&) {
            // No image in SDRAM (the body refuses the handle): nothing waits.
        }
        if (!live(self, connection) || !info || !info->isInSDRAM() || info->isFolder()) co_return;
        logInfo(kDownload, QStringLiteral("0x%1: %2 left in SDRAM by an earlier connection — fetching it")
                               .arg(hex8(NikonCapture::sdramHandle), info->filename.isEmpty() ? QStringLiteral("(unnamed)") : info->filename));
        connection->state.downloads.offer(NikonCapture::sdramHandle);
        co_await drainDownloadQueue();
        if (!live(self, connection)) co_return;
    }
}

// --- one object ------------------------------------------------------------------------------

QCoro::Task<NikonCameraManager::SaveOutcome> NikonCameraManager::downloadAndSave(
    quint32 handle, std::shared_ptr<NikonCameraController> controller, Connection connection)
{
    SaveOutcome outcome;
    QPointer<NikonCameraManager> self(this);
    const QString h = hex8(handle);

    std::optional<NikonObjectInfo> info;
    try {
        info = co_await controller->getObjectInfo(handle);
    } catch (const std::exception& e) {
        if (self)
            logError(kDownload, QStringLiteral("GetObjectInfo 0x%1 failed: %2 — object NOT retrieved").arg(h, describeError(e)));
        outcome.kind = SaveOutcome::gone;
        co_return outcome;
    }
    if (!self) co_return outcome;
    if (info->isFolder()) {
        logDebug(kDownload, QStringLiteral("0x%1 is a folder (%2) — skipped").arg(h, info->filename));
        co_return outcome;
    }
    const bool isRaw = !info->isJPEG();
    const QString extension = isRaw ? QStringLiteral("nef") : QStringLiteral("jpg");
    logInfo(kDownload, QStringLiteral("0x%1: %2 format=0x%3 size=%4 %5")
                           .arg(h, info->filename.isEmpty() ? QStringLiteral("(unnamed)") : info->filename,
                                QString::number(info->objectFormat, 16), QString::number(info->objectSize),
                                info->isInSDRAM() ? QStringLiteral("SDRAM") : QStringLiteral("card")));

    // A file that could not be written: the object stays on the camera, where it is the only
    // copy (an SDRAM image is served again under the same handle with the next shot).
    const QString folder = saveDirectory();
    outcome.size = info->objectSize;
    auto saveFailed = [&](const QString& path, const QString& reason) {
        logError(kDownload, QStringLiteral("write failed %1: %2").arg(path, reason));
        if (live(self, connection)) setLastErrorMessage(QStringLiteral("Save failed: ") + reason);
        outcome.kind = SaveOutcome::saveFailed;
        outcome.error = reason;
    };

    // Nothing is fetched that the folder has no room for: the object waits on the camera.
    if (info->objectSize != 0) {
        const std::optional<quint64> room = co_await m_env.saveVolume.room(folder);
        if (!live(self, connection)) co_return outcome;
        if (room && *room < info->objectSize) {
            saveFailed(folder, QStringLiteral("%1 bytes free, %2 needed: POSIX#%3 — %4")
                                   .arg(*room)
                                   .arg(info->objectSize)
                                   .arg(ENOSPC)
                                   .arg(QString::fromLocal8Bit(std::strerror(ENOSPC))));
            co_return outcome;
        }
    }

    // The bytes go from the transport straight into a hidden file in the save folder.
    const std::shared_ptr<PhotoWriter> writer = co_await m_env.saveVolume.openWriter(folder);
    if (!self) co_return outcome;
    if (writer->folderError()) logError(kDownload, *writer->folderError()); // names the folder itself
    if (!writer->isOpen()) {
        saveFailed(folder, writer->failure().value_or(QString()));
        co_return outcome;
    }
    quint64 received = 0;
    std::optional<QString> fetchError;
    outcome.kind = SaveOutcome::notFetched;
    try {
        received = co_await controller->downloadObjectInto(handle, writer->sink());
    } catch (const std::exception& e) {
        fetchError = describeError(e);
    }
    if (fetchError) {
        const std::optional<QString> sinkFailure = writer->failure();
        co_await writer->discard();
        if (!self) co_return outcome;
        if (sinkFailure)
            saveFailed(folder, *sinkFailure);
        else
            logError(kDownload, QStringLiteral("GetObject 0x%1 failed: %2 — SDRAM slot left occupied").arg(h, *fetchError));
        co_return outcome;
    }
    if (info->objectSize != 0 && received < info->objectSize) {
        // The data phase and the response both completed: these bytes are what the body holds.
        logError(kDownload, QStringLiteral("WARNING: 0x%1 size mismatch: camera announced %2 bytes, received %3 — the transfer completed, saving as sent")
                                .arg(h)
                                .arg(info->objectSize)
                                .arg(received));
    }

    // A name that is taken gets a suffix: a photo already in the folder is never replaced.
    const QString name = PhotoNaming::nikon().fileName(m_env.clock->now(), handle, QString(), extension);
    const PhotoWriter::Result written = co_await writer->finish(name, std::nullopt, PhotoNaming::nikon().firstCollisionSuffix);
    if (!self) co_return outcome;
    if (!written.ok()) {
        saveFailed(QDir(folder).filePath(name), written.error.value_or(QString()));
        co_return outcome;
    }

    const bool isPhoto = !isRaw || settings().treatsRawAsPhoto();
    if (isPhoto) {
        // The preview is shown when it is ready; the shutter and the next shot do not wait for it.
        PreviewDecoder::of(this)->decode(written.path, [this, isRaw, received](std::optional<QImage> image) {
            if (image)
                assign(m_lastCapturedImage, CameraImage(std::make_shared<const QImage>(std::move(*image))),
                       &NikonCameraManager::lastCapturedImageChanged);
            else
                logError(kDownload, QStringLiteral("could not decode %1 data (%2 bytes)")
                                        .arg(isRaw ? QStringLiteral("NEF") : QStringLiteral("image"))
                                        .arg(received));
        });
    }
    outcome.kind = SaveOutcome::saved;
    m_saveBacklog.noteAnySaved();
    const QString fileName = QFileInfo(written.path).fileName();
    m_saveFolder->noteSaved(QUrl::fromLocalFile(written.path), isPhoto);
    if (isPhoto)
        logInfo(kDownload, QStringLiteral("saved %1 (%2 MB, total %3)").arg(fileName, mb(received), QString::number(savedPhotoCount())));
    else
        logInfo(kDownload, QStringLiteral("NEF saved as side file: %1 (%2 MB)").arg(fileName, mb(received)));

    if (!live(self, connection)) co_return outcome;
    const bool probesCard = m_activeRecordingMedia && writesCard(*m_activeRecordingMedia);
    if (info->isInSDRAM()) {
        co_await controller->releaseObject(handle);
        if (!live(self, connection)) co_return outcome;
    } else {
        logInfo(kDownload, QStringLiteral("0x%1 stays on the card (card objects are never deleted) — card backup delivered").arg(h));
        assign(m_cardObjectCount, std::optional<int>(m_cardObjectCount.value_or(0) + 1), &NikonCameraManager::cardObjectCountChanged);
    }
    if (probesCard) co_await probeCardAfterDownload(controller, connection);
    co_return outcome;
}

QCoro::Task<> NikonCameraManager::probeCardAfterDownload(std::shared_ptr<NikonCameraController> controller,
                                                         Connection connection)
{
    QPointer<NikonCameraManager> self(this);
    QList<CardSlot> cards = co_await controller->cardSlots();
    if (!live(self, connection)) co_return;
    assign(m_cardSlots, cards, &NikonCameraManager::cardSlotsChanged);
    const auto card = std::find_if(cards.cbegin(), cards.cend(), [](const CardSlot& s) { return s.hasMedia; });
    if (card == cards.cend() || !card->freeBytes) co_return;
    const quint64 free = *card->freeBytes;
    QString line = QStringLiteral("card free: %1 MB").arg(free / 1000000);
    if (m_lastCardFreeBytes) line += cardFreeDeltaText(qint64(*m_lastCardFreeBytes) - qint64(free));
    logInfo(kDownload, line);
    m_lastCardFreeBytes = free;
}

QString NikonCameraManager::cardFreeDeltaText(qint64 delta)
{
    const QString sign = delta >= 0 ? QStringLiteral("\u2212") : QStringLiteral("+");
    const quint64 magnitude = delta >= 0 ? quint64(delta) : quint64(-(delta + 1)) + 1;
    return QStringLiteral(" (Δ %1%2 KB since last probe)").arg(sign).arg(magnitude / 1000);
}

// --- save folder -----------------------------------------------------------------------------

// JPEG files only; NEF side files are not offered as photos (the folder's file kinds).
QList<QUrl> NikonCameraManager::ptpScratchOrphanURLs() { return m_saveFolder->listPhotos(); }

void NikonCameraManager::refreshScratchFolder() { launch(m_saveFolder->rescan()); }

void NikonCameraManager::removeScratchFile(QUrl url)
{
    m_saveFolder->removePhoto(url);
    refreshScratchFolder();
}

void NikonCameraManager::clearScratchFolder()
{
    // The JPEG orphans only: NEF files stay whatever the RAW switch says.
    const SaveFolderModel::Cleared cleared = m_saveFolder->clearPhotos();
    if (cleared.removed < cleared.asked) logError(kDownload, QStringLiteral("scratch folder: ") + cleared.summary);
    refreshScratchFolder();
}

QCoro::Task<QUrl> NikonCameraManager::download(CameraItem item)
{
    std::shared_ptr<Platform::CameraFile> file = item.underlyingFile.lock();
    if (!file) throw ItemError();
    const QString folder = saveDirectory();
    QDir().mkpath(folder);
    ItemDownload request{file, Platform::CameraFile::DownloadOptions{folder, QString(), false}};
    ItemDownload::Outcome outcome = co_await request;
    if (outcome.error) throw Platform::ImageCaptureException(*outcome.error);
    const QString name = outcome.name ? *outcome.name : (!file->name().isEmpty() ? file->name() : QStringLiteral("image.jpg"));
    co_return QUrl::fromLocalFile(QDir(folder).filePath(name));
}

} // namespace KivoPTPKit
