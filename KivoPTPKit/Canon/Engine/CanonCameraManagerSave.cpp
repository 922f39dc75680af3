// Download-and-save of one object, and the engine's view of the save folder.

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoCore/ByteCount.h"

#include "KivoPTPKit/Canon/Engine/CanonEngineInternal.h"
#include "KivoPTPKit/Canon/Engine/CanonWaitingShots.h"
#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"
#include "KivoPTPKit/Engine/PhotoNaming.h"
#include "KivoPTPKit/Engine/PhotoWriter.h"
#include "KivoPTPKit/Engine/PreviewDecoder.h"
#include "KivoPTPKit/Engine/SaveFolderModel.h"

#include "Platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStorageInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include "Platform/PhotoFileWriter.h"
#include "Platform/DataSink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace KivoPTPKit {

using namespace CanonEngine;

namespace {
const QString kDownload = QStringLiteral("ptp.download");
const QString kPtp = QStringLiteral("ptp");

QString h8(quint32 handle) { return QStringLiteral("0x") + hex8(handle); }
QString mb(double megabytes) { return QString::number(megabytes, 'f', 1); }
} // namespace

// Extensions are lower case and without a dot, the form fileExtension returns, because the lookup
// in saveObject is case-sensitive. The set is built on the first call and lives until the program
// ends, so callers may keep the reference.
const QSet<QString>& CanonCameraManager::rawFileExtensions()
{
    static const QSet<QString> set{QStringLiteral("cr3"), QStringLiteral("cr2"), QStringLiteral("crw")};
    return set;
}

// Holds each extension that fileExtension can return. It does not depend on the RAW setting, so
// with RAW treated as photos, cr3, cr2 and crw are in this set and in photoFileExtensions as well.
const QSet<QString>& CanonCameraManager::sideFileExtensions()
{
    static const QSet<QString> set{QStringLiteral("cr3"), QStringLiteral("cr2"), QStringLiteral("crw"), QStringLiteral("mov")};
    return set;
}

// Returned by value and built on each call, since the answer follows the setting at that moment:
// jpg alone, or jpg, crw, cr2 and cr3.
QSet<QString> CanonCameraManager::photoFileExtensions()
{
    QSet<QString> set{QStringLiteral("jpg")};
    if (EngineSettings::shared().treatsRawAsPhoto()) set.unite(rawFileExtensions());
    return set;
}

// Gives nullopt both for an absent format and for one outside the table. saveObject treats the two
// alike: the object is named .jpg and counts as a photo. A new side-file format therefore needs a
// case here, or it enters the photo flow under the wrong extension.
std::optional<QString> CanonCameraManager::fileExtension(std::optional<quint32> objectFormat)
{
    if (!objectFormat) return std::nullopt;
    switch (*objectFormat) {
    case 0xB101: return QStringLiteral("crw");
    case 0xB103: return QStringLiteral("cr2");
    case 0xB104:
    case 0xB105: return QStringLiteral("mov");
    case 0xB108: return QStringLiteral("cr3");
    default: return std::nullopt;
    }
}

// --- download and save -----------------------------------------------------------------------

QCoro::Task<> CanonCameraManager::downloadAndSave(quint32 handle)
{
    // The outcome is dropped here; a caller of this method learns of a failure through the log,
    // the backlog and the last error message.
    co_await saveObject(handle);
}

CanonCameraManager::DownloadingMark::DownloadingMark(CanonCameraManager* e) : engine(e)
{
    // Marks are counted because downloads may overlap. With two marks alive the count is 2; the
    // first to end leaves 1 and the flag stays on, the second brings 0 and turns it off.
    ++e->m_downloadsRunning;
    e->setIsDownloading(true);
}

CanonCameraManager::DownloadingMark::~DownloadingMark()
{
    // The engine is tested before the count is touched, so a mark whose engine pointer has become
    // null changes nothing.
    if (engine && --engine->m_downloadsRunning == 0) engine->setIsDownloading(false);
}

int CanonCameraManager::pendingSaveCount() const
{
    return m_connection->saveBacklog.count();
}

std::optional<QString> CanonCameraManager::saveFailureReason() const
{
    return m_connection->saveBacklog.shownReason();
}

// The backlog of the current connection announces its own changes (see watchConnection); one of
// an ended connection changes unseen.
void CanonCameraManager::noteSaveFailure(CanonConnection& conn, quint32 handle, const QString& error)
{
    // The failure is entered first, because the log line below reads the count and the reason back
    // from the backlog.
    conn.saveBacklog.noteFailed(CanonConnection::backlogKey(handle), error);
    logError(kDownload, QStringLiteral("%1 waits on the camera (%2 photo(s) not saved): %3 — saved again when the save folder can take it")
                            .arg(h8(handle), QString::number(conn.saveBacklog.count()), conn.saveBacklog.reason().value_or(QString())));
}

void CanonCameraManager::noteSaved(CanonConnection& conn, quint32 handle)
{
    // Called for each saved object, even one that never waited. The handle's own entry is dealt
    // with next, and an object that had none ends there without a log line.
    conn.saveBacklog.noteAnySaved();
    if (!conn.saveBacklog.noteSaved(CanonConnection::backlogKey(handle))) return;
    logInfo(kDownload, QStringLiteral("%1 saved after waiting — %2 photo(s) still waiting").arg(h8(handle)).arg(conn.saveBacklog.count()));
}

// Fetches one object into the save folder in fixed steps: wait if it failed to save before, claim
// the handle, check the room, stream the bytes, compare sizes, name the file, update the folder
// model. After every co_await, self is tested before a member is used, since the engine may be
// destroyed while the coroutine is suspended; a new await needs the same test.
QCoro::Task<CanonCameraManager::SaveOutcome> CanonCameraManager::saveObject(quint32 handle)
{
    // Every mark below goes to the connection the download began under: a download that
    // ends after a reconnect marks nothing in the new connection, whose handles may repeat.
    // The bytes it fetched are saved all the same: they may exist nowhere else.
    QPointer<CanonCameraManager> self(this);
    // conn refers into what connection holds, so the local copy has to stay in place for the whole
    // coroutine. m_connection itself may have moved on after any await.
    const Connection connection = m_connection.current();
    CanonConnection& conn = connection->state;
    // Copied so that the download goes on with the controller it started with, even if the member
    // is replaced during an await.
    auto controller = m_controller;
    if (!controller) co_return SaveOutcome::noCamera;
    const bool waited = conn.waitsForSave(handle);
    // A photo waiting for the save folder is fetched again only once the folder can take it.
    if (waited) {
        // A size of 0 is passed when the camera announced none. A refusal returns before the
        // handle is claimed, so the marks of the earlier failure stand as they are.
        const bool ready = co_await m_env.saveVolume.takes(saveDirectory(), conn.expectedObjectSizes.value(handle, 0));
        if (!self) co_return SaveOutcome::noCamera;
        if (!ready) co_return SaveOutcome::saveFailed;
    }
    // The claim comes after the wait and is tested in the same call, so two calls that waited for
    // the same handle cannot both go on. From here on, a failed save or transfer must go through
    // markFailed.
    if (!conn.transfers.beginDownload(handle)) {
        logDebug(kDownload, QStringLiteral("handle %1 already downloaded — skipping").arg(h8(handle)));
        co_return SaveOutcome::skipped;
    }
    conn.transfers.setUnsaved(handle, false);
    Platform::Clock* clock = m_env.clock;
    // Monotonic time, so a change of the wall clock during the transfer does not distort the speed
    // logged below.
    const qint64 start = clock->monotonicMs();

    // An absent entry and an announced size of 0 are different: only the first skips the room
    // check and the length comparison.
    const std::optional<quint64> announced = conn.expectedObjectSizes.contains(handle)
        ? std::optional<quint64>(conn.expectedObjectSizes.value(handle))
        : std::nullopt;
    const std::optional<quint32> format = conn.expectedObjectFormats.contains(handle)
        ? std::optional<quint32>(conn.expectedObjectFormats.value(handle))
        : std::nullopt;
    const std::optional<QString> extension = fileExtension(format);
    // Serves error texts only. It reads the clock at each call, so the path it gives can differ
    // from the name chosen at the end.
    auto plannedPath = [&] {
        return QDir(saveDirectory()).filePath(PhotoNaming::canon().fileName(clock->now(), handle, QString(),
                                                                             extension.value_or(QStringLiteral("jpg"))));
    };
    // A photo that could not be written exists nowhere else: not downloaded, retried by the
    // strike rule, and left on the camera.
    auto saveFailed = [this, &self, &connection, &conn, handle, format, announced](const QString& error) {
        logError(kDownload, QStringLiteral("image save failed at ") + error);
        conn.transfers.markFailed(handle);
        // Sets a save failure apart from a transfer failure, which calls markFailed but neither
        // sets this mark nor enters the backlog.
        conn.transfers.setUnsaved(handle, true);
        // What the body announced stays: the next attempt waits for room for that size.
        if (format) conn.expectedObjectFormats.insert(handle, *format);
        // Needed when finish fails: by then the size and format entries have been removed, and
        // only the local copies still hold them.
        if (announced) conn.expectedObjectSizes.insert(handle, *announced);
        noteSaveFailure(conn, handle, error);
        if (live(self, connection)) setLastErrorMessage(QStringLiteral("Save failed: ") + error);
        return SaveOutcome::saveFailed;
    };

    // Nothing is fetched that the folder has no room for: the photo waits on the camera.
    const QString folder = saveDirectory();
    // A photo that waited has already been checked with its size by takes, so it is not asked
    // about twice.
    if (announced && !waited) {
        const std::optional<quint64> room = co_await m_env.saveVolume.room(folder);
        if (!self) co_return SaveOutcome::noCamera;
        // An unknown amount of room lets the download go on, and so does an exact fit. With
        // 20000000 bytes free and 25000000 announced, the save fails before anything is fetched.
        if (room && *room < *announced) {
            // The arg calls apply to the literal alone and the path is joined afterwards, so a
            // percent sign in the folder name is not taken for a placeholder. The error text is
            // built from ENOSPC because no system call has failed here.
            co_return saveFailed(plannedPath() + QStringLiteral(": %1 bytes free, %2 needed: POSIX#%3 — %4")
                                                     .arg(*room)
                                                     .arg(*announced)
                                                     .arg(ENOSPC)
                                                     .arg(QString::fromLocal8Bit(std::strerror(ENOSPC))));
        }
    }
    if (waited) logInfo(kDownload, QStringLiteral("save folder can take files again — fetching %1 again").arg(h8(handle)));

    // The object's bytes go from the transport straight into a hidden file in the save folder.
    const std::shared_ptr<PhotoWriter> writer = co_await m_env.saveVolume.openWriter(folder);
    if (!self) co_return SaveOutcome::noCamera;
    // A folder error is logged but does not end the save by itself; only a writer that is not open
    // does.
    if (writer->folderError()) logError(kDownload, *writer->folderError());
    if (!writer->isOpen())
        co_return saveFailed(plannedPath() + QStringLiteral(": ") + writer->failure().value_or(QString()));
    // An optional filter may wrap the writer's sink; the transport then writes to the filter's
    // sink instead.
    const std::shared_ptr<Platform::DataSink> sink = m_env.saveSinkFilter ? m_env.saveSinkFilter(writer->sink()) : writer->sink();
    quint64 received = 0;
    std::optional<QString> downloadError, sinkError;
    // C++ forbids co_await inside a catch handler, so the handlers only store the text and the
    // clean-up follows. SinkWriteError is caught first, to keep a failed write apart from a failed
    // transfer.
    try {
        received = co_await controller->downloadObjectTo(handle, announced, conn.lfnTransferHandles.contains(handle), sink);
    } catch (const CanonCameraController::SinkWriteError& e) {
        sinkError = e.reason();
    } catch (const std::exception& e) {
        downloadError = describeError(e);
    }
    if (!self) co_return SaveOutcome::noCamera;
    if (downloadError || sinkError) {
        // The partial file is discarded before either kind of failure is reported. After a failed
        // transfer the announced size and format are still in their tables, as nothing has removed
        // them yet.
        co_await writer->discard();
        if (!self) co_return SaveOutcome::noCamera;
        if (sinkError) co_return saveFailed(plannedPath() + QStringLiteral(": ") + *sinkError);
        logError(kDownload, QStringLiteral("PTP download FAILED for handle=%1: %2").arg(h8(handle), *downloadError));
        conn.transfers.markFailed(handle);
        if (live(self, connection)) setLastErrorMessage(QStringLiteral("Download failed: ") + *downloadError);
        co_return SaveOutcome::transferFailed;
    }
    // Removed only after a completed transfer, so a retry after a failure passes the same flag to
    // the controller.
    conn.lfnTransferHandles.remove(handle);

    // The floor of one millisecond keeps the division below from dividing by zero: 24 MB in 0 ms
    // is logged as 24000.0 MB/s.
    const double seconds = std::max(0.001, double(clock->monotonicMs() - start) / 1000.0);
    const double megabytes = KivoCore::ByteCount::binaryMegabytes(quint64(received));
    logInfo(kDownload, QStringLiteral("PTP download complete: %1 MB in %2s (%3 MB/s) for handle=%4")
                           .arg(mb(megabytes), QString::number(seconds, 'f', 2), mb(megabytes / seconds), h8(handle)));

    // None of these branches rejects the file. With 1000 bytes announced, both 900 and 1200
    // received are logged as errors and saved, and the size entry is dropped.
    if (!announced) {
        logDebug(kDownload, QStringLiteral("no camera-announced size for handle=%1 — skipping length verification").arg(h8(handle)));
    } else if (received == *announced) {
        logInfo(kDownload, QStringLiteral("size verified for handle=%1: %2 bytes matches camera-announced size").arg(h8(handle)).arg(received));
        conn.expectedObjectSizes.remove(handle);
    } else if (received > *announced) {
        logError(kDownload, QStringLiteral("size mismatch for handle=%1: camera announced %2 bytes, received %3 (longer) — saving anyway, decode below will judge")
                                .arg(h8(handle))
                                .arg(*announced)
                                .arg(received));
        conn.expectedObjectSizes.remove(handle);
    } else {
        // The data phase and the response both completed: these bytes are what the body holds
        // (its record can be wrong). A cut transfer never gets here, it fails above.
        logError(kDownload, QStringLiteral("WARNING: size mismatch for handle=%1: camera announced %2 bytes, received %3 (shorter) — the transfer completed, saving as sent")
                                .arg(h8(handle))
                                .arg(*announced)
                                .arg(received));
        conn.expectedObjectSizes.remove(handle);
    }

    const bool isRaw = extension && rawFileExtensions().contains(*extension);
    // No known extension means a photo; cr3, cr2 and crw are photos only while the setting says
    // so; mov never is.
    const bool isPhoto = !extension || (settings().treatsRawAsPhoto() && isRaw);
    conn.expectedObjectFormats.remove(handle);

    // The file takes its name once whole and checked; the preview is then decoded from it.
    const QString name = PhotoNaming::canon().fileName(clock->now(), handle, QString(), extension.value_or(QStringLiteral("jpg")));
    // The writer gets the count of bytes received, not the announced size, so a wrong announcement
    // cannot make it fail. Later steps use the path it returns rather than the name asked for.
    const PhotoWriter::Result written = co_await writer->finish(name, received);
    if (!self) co_return SaveOutcome::noCamera;
    if (!written.ok()) co_return saveFailed(*written.error);
    noteSaved(conn, handle);
    // The key is built from the serial and name of the camera connected now, so after a reconnect
    // it could remove the entry of another body.
    if (live(self, connection)) WaitingShots::forget(defaults(), cardWatermarkKey(cameraSerial(), m_cameraName), handle);
    const QString fileName = QFileInfo(written.path).fileName();
    const QString formatHex = hex4(format.value_or(0));
    if (isPhoto) {
        // The preview is shown when it is ready; the next shot does not wait for it.
        PreviewDecoder::of(this)->decode(written.path, [this, path = written.path, isRaw, received, formatHex](std::optional<QImage> image) {
            if (image) {
                // Set before the image, so a listener to lastCapturedImageChanged already finds
                // the matching URL. A failed decode leaves both the previous URL and image in
                // place.
                m_lastCapturedImageURL = QUrl::fromLocalFile(path);
                assign(m_lastCapturedImage, CameraImage(std::make_shared<const QImage>(std::move(*image))),
                       &CanonCameraManager::lastCapturedImageChanged);
                logDebug(kDownload, QStringLiteral("image decoded and displayed") + (isRaw ? QStringLiteral(" (RAW embedded preview)") : QString()));
            } else {
                logError(kDownload, QStringLiteral("WARNING: could not decode %1 data (%2 bytes, format=0x%3)")
                                        .arg(isRaw ? QStringLiteral("RAW") : QStringLiteral("image"))
                                        .arg(received)
                                        .arg(formatHex));
            }
        });
        // Noted without waiting for the decode, so a photo whose preview fails is still in the
        // folder model; the totals logged below include it.
        m_saveFolder->noteSaved(QUrl::fromLocalFile(written.path), true);
        if (isRaw)
            logInfo(kDownload, QStringLiteral("%1 saved as a PHOTO: %2 (format=0x%3, %4 MB, total: %5)")
                                   .arg(extension->toUpper(), fileName, formatHex, mb(megabytes),
                                        QString::number(m_saveFolder->photoCount())));
        else
            logDebug(kDownload, QStringLiteral("image saved to %1 (total: %2)").arg(written.path, QString::number(m_saveFolder->photoCount())));
    } else {
        m_saveFolder->noteSaved(QUrl::fromLocalFile(written.path), false);
        logInfo(kDownload, QStringLiteral("non-JPEG object saved: %1 (format=0x%2, %3 MB) — kept out of the photo flow")
                               .arg(fileName, formatHex, mb(megabytes)));
    }
    co_return SaveOutcome::saved;
}

// --- save folder -----------------------------------------------------------------------------

int CanonCameraManager::savedPhotoCount() const { return m_saveFolder->photoCount(); }
QList<QUrl> CanonCameraManager::savedPhotoURLs() const { return m_saveFolder->photoURLs(); }
QList<QUrl> CanonCameraManager::savedRawURLs() const { return m_saveFolder->sideURLs(); }
QList<QUrl> CanonCameraManager::ptpScratchOrphanURLs() { return m_saveFolder->listPhotos(); }
QList<QUrl> CanonCameraManager::ptpScratchRawURLs() { return m_saveFolder->listSides(); }
std::optional<QString> CanonCameraManager::ptpScratchProblem() const { return m_saveFolder->problem(); }
QCoro::Task<> CanonCameraManager::rescanSaveFolder() { return m_saveFolder->rescan(); }
// Starts the rescan and returns at once; a caller that needs the new state awaits rescanSaveFolder
// instead.
void CanonCameraManager::refreshScratchFolder() { launch(rescanSaveFolder()); }
void CanonCameraManager::removeScratchFile(QUrl url) { m_saveFolder->removePhoto(url); }
void CanonCameraManager::removeRawScratchFile(QUrl url) { m_saveFolder->removeSide(url); }
int CanonCameraManager::savedJPEGCount() const { return m_saveFolder->jpegCount(); }
int CanonCameraManager::savedRAWCount() const { return m_saveFolder->rawCount(); }

void CanonCameraManager::clearScratchFolder()
{
    const SaveFolderModel::Cleared cleared = m_saveFolder->clearPhotos();
    // Removing fewer files than asked is logged as an error; an empty folder, with 0 of 0 removed,
    // is not.
    if (cleared.removed == cleared.asked)
        logDebug(kPtp, QStringLiteral("scratch folder: ") + cleared.summary);
    else
        logError(kDownload, QStringLiteral("scratch folder: ") + cleared.summary);
}

void CanonCameraManager::clearRawScratchFiles()
{
    logInfo(kPtp, QStringLiteral("RAW scratch files: ") + m_saveFolder->clearSides().summary);
}

} // namespace KivoPTPKit
