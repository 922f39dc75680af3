// Download-and-save of one object, and the engine's view of the save folder.

#include "KivoPTPKit/Canon/CanonCameraManager.h"

#include "KivoPTPKit/Canon/CanonEngineInternal.h"
#include "KivoPTPKit/PTP/CanonCameraController.h"
#include "KivoPTPKit/Engine/PhotoNaming.h"
#include "KivoPTPKit/Engine/PhotoWriter.h"

#include "Platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace KivoPTPKit {

using namespace CanonEngine;

namespace {
const QString kDownload = QStringLiteral("ptp.download");
const QString kPtp = QStringLiteral("ptp");

QString h8(quint32 handle) { return QStringLiteral("0x") + hex8(handle); }
QString mb(double megabytes) { return QString::number(megabytes, 'f', 1); }
} // namespace

// The set is built on the first call and shared afterwards, so callers get a reference that stays
// valid. These extensions must match what fileExtension() returns, without a dot and in lower
// case.
const QSet<QString>& CanonCameraManager::rawFileExtensions()
{
    static const QSet<QString> set{QStringLiteral("cr3"), QStringLiteral("cr2"), QStringLiteral("crw")};
    return set;
}

// Overlaps with photoFileExtensions() when treatsRawAsPhoto is set, since the RAW extensions are
// then in both sets. listSaveFolder() settles the overlap by testing the photo set first.
const QSet<QString>& CanonCameraManager::sideFileExtensions()
{
    static const QSet<QString> set{QStringLiteral("cr3"), QStringLiteral("cr2"), QStringLiteral("crw"), QStringLiteral("mov")};
    return set;
}

// Returned by value and rebuilt on each call, because the content depends on the current
// treatsRawAsPhoto. A static set like the two above would freeze the first answer.
QSet<QString> CanonCameraManager::photoFileExtensions()
{
    QSet<QString> set{QStringLiteral("jpg")};
    if (treatsRawAsPhoto) set.unite(rawFileExtensions());
    return set;
}

// An empty result covers two cases, no known format and a code that is not listed.
// downloadAndSave() treats both as an ordinary photo and names the file with "jpg"; 0xB108, by
// contrast, gives "cr3".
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
    // The manager can be destroyed while this coroutine is suspended, so self is tested after each
    // co_await before a member is touched again. The local controller copy keeps the whole
    // transfer on one controller even if m_controller changes meanwhile.
    QPointer<CanonCameraManager> self(this);
    auto controller = m_controller;
    if (!controller) co_return;
    if (m_downloadedHandles.contains(handle)) {
        logDebug(kDownload, QStringLiteral("handle %1 already downloaded — skipping").arg(h8(handle)));
        co_return;
    }
    // Marked before the first co_await, so a second call for the same handle made during the
    // transfer stops at the check above. Each failure exit that still has a live manager takes the
    // mark off again, otherwise a retry would be skipped as already downloaded.
    m_downloadedHandles.insert(handle);
    m_unsavedHandles.remove(handle);
    Platform::Clock* clock = m_env.clock;
    const qint64 start = clock->monotonicMs();

    // value() on a missing key returns 0, which would read as an announced size of zero bytes.
    // Testing contains() first keeps "not announced" apart from a real number.
    const std::optional<quint64> announced = m_expectedObjectSizes.contains(handle)
        ? std::optional<quint64>(m_expectedObjectSizes.value(handle))
        : std::nullopt;
    const std::optional<quint32> format = m_expectedObjectFormats.contains(handle)
        ? std::optional<quint32>(m_expectedObjectFormats.value(handle))
        : std::nullopt;
    const std::optional<QString> extension = fileExtension(format);
    // Used for error texts only. The clock is read when the lambda runs, so the time in this name
    // can differ from the one built later for finish().
    auto plannedPath = [&] {
        return QDir(saveDirectory()).filePath(PhotoNaming::canon().fileName(clock->now(), handle, QString(),
                                                                             extension.value_or(QStringLiteral("jpg"))));
    };
    // A photo that could not be written exists nowhere else: not downloaded, retried by the
    // strike rule, and left on the camera.
    auto saveFailed = [this, handle, format](const QString& error) {
        logError(kDownload, QStringLiteral("image save failed at ") + error);
        m_downloadedHandles.remove(handle);
        m_failedTransferHandles.insert(handle);
        m_unsavedHandles.insert(handle);
        // The format entry is erased before the file gets its final name, so a save that fails at
        // that last step has to put it back. Without it the retry would treat a RAW or movie
        // object as a "jpg" photo.
        if (format) m_expectedObjectFormats.insert(handle, *format);
        setLastErrorMessage(QStringLiteral("Save failed: ") + error);
    };

    // The object's bytes go from the transport straight into a hidden file in the save folder.
    const QString folder = saveDirectory();
    const std::shared_ptr<PhotoWriter> writer = co_await PhotoWriter::open(folder);
    if (!self) co_return;
    // A folder error alone does not end the save. It is logged, and only a writer that is not open
    // stops the download before any bytes are requested.
    if (writer->folderError()) logError(kDownload, *writer->folderError());
    if (!writer->isOpen()) {
        saveFailed(plannedPath() + QStringLiteral(": ") + writer->failure().value_or(QString()));
        co_return;
    }
    quint64 received = 0;
    // The errors are carried out of the try block as strings because C++ does not allow co_await
    // inside a catch handler, and the cleanup has to await discard(). Two variables keep a failed
    // local write apart from a failed transfer: the first goes through saveFailed() and also marks
    // the handle as unsaved, the second does not.
    std::optional<QString> downloadError, sinkError;
    try {
        received = co_await controller->downloadObjectTo(handle, announced, m_lfnTransferHandles.contains(handle), writer->sink());
    } catch (const CanonCameraController::SinkWriteError& e) {
        sinkError = e.reason();
    } catch (const std::exception& e) {
        downloadError = describeError(e);
    }
    if (!self) co_return;
    if (downloadError || sinkError) {
        co_await writer->discard();
        if (!self) co_return;
        if (sinkError) {
            saveFailed(plannedPath() + QStringLiteral(": ") + *sinkError);
            co_return;
        }
        logError(kDownload, QStringLiteral("PTP download FAILED for handle=%1: %2").arg(h8(handle), *downloadError));
        m_downloadedHandles.remove(handle);
        m_failedTransferHandles.insert(handle);
        setLastErrorMessage(QStringLiteral("Download failed: ") + *downloadError);
        co_return;
    }
    // Cleared only after the transfer returned without an error. The exits above leave the entry
    // in place, so a retry passes the same flag to downloadObjectTo().
    m_lfnTransferHandles.remove(handle);

    // The floor of one millisecond keeps the speed below from dividing by zero. For example,
    // 26214400 bytes in 2000 ms are logged as 25.0 MB in 2.00s at 12.5 MB/s.
    const double seconds = std::max(0.001, double(clock->monotonicMs() - start) / 1000.0);
    const double megabytes = double(received) / 1048576.0;
    logInfo(kDownload, QStringLiteral("PTP download complete: %1 MB in %2s (%3 MB/s) for handle=%4")
                           .arg(mb(megabytes), QString::number(seconds, 'f', 2), mb(megabytes / seconds), h8(handle)));

    // Only a short payload is rejected. With 1000 bytes announced, 1000 or 1100 received go on to
    // be saved, while 900 are discarded and the handle is marked failed. The short case keeps the
    // announced size, so the next attempt is checked against it again.
    if (!announced) {
        logDebug(kDownload, QStringLiteral("no camera-announced size for handle=%1 — skipping length verification").arg(h8(handle)));
    } else if (received == *announced) {
        logInfo(kDownload, QStringLiteral("size verified for handle=%1: %2 bytes matches camera-announced size").arg(h8(handle)).arg(received));
        m_expectedObjectSizes.remove(handle);
    } else if (received > *announced) {
        logError(kDownload, QStringLiteral("size mismatch for handle=%1: camera announced %2 bytes, received %3 (longer) — saving anyway, decode below will judge")
                                .arg(h8(handle))
                                .arg(*announced)
                                .arg(received));
        m_expectedObjectSizes.remove(handle);
    } else {
        logError(kDownload, QStringLiteral("SIZE MISMATCH for handle=%1: camera announced %2 bytes, received only %3 — TRUNCATED payload, discarding (retry policy applies)")
                                .arg(h8(handle))
                                .arg(*announced)
                                .arg(received));
        co_await writer->discard();
        if (!self) co_return;
        m_downloadedHandles.remove(handle);
        m_failedTransferHandles.insert(handle);
        setLastErrorMessage(QStringLiteral("Download truncated: got %1 of %2 bytes").arg(received).arg(*announced));
        co_return;
    }

    // An object without a mapped extension is a photo, a RAW file is one only when
    // treatsRawAsPhoto is set, and "mov" is never one. This choice decides whether a preview is
    // decoded and which list receives the URL.
    const bool isRaw = extension && rawFileExtensions().contains(*extension);
    const bool isPhoto = !extension || (treatsRawAsPhoto && isRaw);
    m_expectedObjectFormats.remove(handle);

    // The file takes its name once whole and checked; the preview is then decoded from it.
    const QString name = PhotoNaming::canon().fileName(clock->now(), handle, QString(), extension.value_or(QStringLiteral("jpg")));
    const PhotoWriter::Result written = co_await writer->finish(name, received);
    if (!self) co_return;
    if (!written.ok()) {
        saveFailed(*written.error);
        co_return;
    }
    std::optional<QImage> image;
    if (isPhoto) {
        image = co_await PhotoWriter::decodePreview(written.path, isRaw);
        if (!self) co_return;
    }

    const QString fileName = QFileInfo(written.path).fileName();
    const QString formatHex = hex4(format.value_or(0));
    if (isPhoto) {
        // By now the file is already saved under its final name, so a preview that cannot be
        // decoded is only logged. The photo is still counted and listed below, and the last
        // captured image stays as it was.
        if (image) {
            assign(m_lastCapturedImage, CameraImage(std::make_shared<const QImage>(std::move(*image))),
                   &CanonCameraManager::lastCapturedImageChanged);
            logDebug(kDownload, QStringLiteral("image decoded and displayed") + (isRaw ? QStringLiteral(" (RAW embedded preview)") : QString()));
        } else {
            logError(kDownload, QStringLiteral("WARNING: could not decode %1 data (%2 bytes, format=0x%3)")
                                    .arg(isRaw ? QStringLiteral("RAW") : QStringLiteral("image"))
                                    .arg(received)
                                    .arg(formatHex));
        }
        // The count goes up even if the URL turns out to be listed already, because
        // refreshScratchFolder() updates the list but leaves the count alone.
        assign(m_savedPhotoCount, m_savedPhotoCount + 1, &CanonCameraManager::savedPhotoCountChanged);
        // The periodic folder refresh may already have listed the new file (it is renamed into
        // place before this point): list it once.
        if (const QUrl url = QUrl::fromLocalFile(written.path); !m_savedPhotoURLs.contains(url))
            assign(m_savedPhotoURLs, m_savedPhotoURLs + QList<QUrl>{url}, &CanonCameraManager::savedPhotoURLsChanged);
        if (isRaw)
            logInfo(kDownload, QStringLiteral("%1 saved as a PHOTO: %2 (format=0x%3, %4 MB, total: %5)")
                                   .arg(extension->toUpper(), fileName, formatHex, mb(megabytes))
                                   .arg(m_savedPhotoCount));
        else
            logDebug(kDownload, QStringLiteral("image saved to %1 (total: %2)").arg(written.path).arg(m_savedPhotoCount));
    } else {
        // Side files are neither decoded nor added to m_savedPhotoCount; they appear only in the
        // raw list.
        if (const QUrl url = QUrl::fromLocalFile(written.path); !m_savedRawURLs.contains(url))
            assign(m_savedRawURLs, m_savedRawURLs + QList<QUrl>{url}, &CanonCameraManager::savedRawURLsChanged);
        logInfo(kDownload, QStringLiteral("non-JPEG object saved: %1 (format=0x%2, %3 MB) — kept out of the photo flow")
                               .arg(fileName, formatHex, mb(megabytes)));
    }
}

// --- save folder -----------------------------------------------------------------------------

QList<QUrl> CanonCameraManager::listSaveFolder(bool photos)
{
    const std::optional<QList<QUrl>> entries = m_scratchListing->list(saveDirectory());
    // A listing without a value becomes an empty list, so callers see it just like a folder with
    // no matching files. scratchFolderProblem() passes on what the listing object reports.
    if (!entries) return {};
    const QSet<QString> photoSet = photoFileExtensions();
    QList<QUrl> out;
    for (const QUrl& path : *entries) {
        const QString ext = QFileInfo(path.toLocalFile()).suffix().toLower();
        const bool isPhoto = photoSet.contains(ext);
        // Each file lands in at most one group. With treatsRawAsPhoto set, a "cr2" file is in both
        // sets but counts as a photo; other extensions are in neither group and are left out.
        const bool isSide = !isPhoto && sideFileExtensions().contains(ext);
        if (photos ? isPhoto : isSide) out << path;
    }
    return out;
}

QList<QUrl> CanonCameraManager::ptpScratchOrphanURLs() { return listSaveFolder(true); }
QList<QUrl> CanonCameraManager::ptpScratchRawURLs() { return listSaveFolder(false); }

namespace {
// Birth times are read once up front so the comparison does not query the file system. A file
// without a valid birth time gets the smallest possible value and sorts last, and the stable sort
// keeps the listing order among equal times.
QList<QUrl> newestFirst(const QList<QUrl>& urls)
{
    QList<std::pair<qint64, QUrl>> dated;
    dated.reserve(urls.size());
    for (const QUrl& p : urls) {
        const QDateTime born = QFileInfo(p.toLocalFile()).birthTime();
        dated.append({born.isValid() ? born.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min(), p});
    }
    std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<QUrl> out;
    for (const auto& d : dated) out << d.second;
    return out;
}
} // namespace

// Unlike refreshScratchFolder(), this also resets m_savedPhotoCount to the number of photos found
// on disk.
void CanonCameraManager::loadSaveFolder()
{
    const QList<QUrl> photos = newestFirst(ptpScratchOrphanURLs());
    assign(m_savedPhotoURLs, photos, &CanonCameraManager::savedPhotoURLsChanged);
    assign(m_savedPhotoCount, int(photos.size()), &CanonCameraManager::savedPhotoCountChanged);
    assign(m_savedRawURLs, newestFirst(ptpScratchRawURLs()), &CanonCameraManager::savedRawURLsChanged);
}

void CanonCameraManager::refreshScratchFolder()
{
    const QList<QUrl> photos = newestFirst(ptpScratchOrphanURLs());
    // The comparison includes the order. downloadAndSave() appends a new photo at the end while
    // this list starts with the newest, so the first refresh after a save can replace the list
    // without any file having changed.
    if (photos != m_savedPhotoURLs) {
        assign(m_savedPhotoURLs, photos, &CanonCameraManager::savedPhotoURLsChanged);
        logDebug(kPtp, QStringLiteral("refreshScratchFolder — now %1 on disk").arg(photos.size()));
    }
    const QList<QUrl> sides = newestFirst(ptpScratchRawURLs());
    if (sides != m_savedRawURLs) {
        assign(m_savedRawURLs, sides, &CanonCameraManager::savedRawURLsChanged);
        logDebug(kPtp, QStringLiteral("refreshScratchFolder — %1 raw side-file(s) on disk").arg(sides.size()));
    }
}

// Works on a copy of the list so that assign() receives the old and the new value separately. A
// URL that is not listed still has its file deleted, but the list is left alone. m_savedPhotoCount
// is not reduced.
void CanonCameraManager::removeScratchFile(QUrl url)
{
    QFile::remove(url.toLocalFile());
    QList<QUrl> list = m_savedPhotoURLs;
    if (list.removeOne(url)) assign(m_savedPhotoURLs, list, &CanonCameraManager::savedPhotoURLsChanged);
}

void CanonCameraManager::removeRawScratchFile(QUrl url)
{
    QFile::remove(url.toLocalFile());
    QList<QUrl> list = m_savedRawURLs;
    if (list.removeOne(url)) assign(m_savedRawURLs, list, &CanonCameraManager::savedRawURLsChanged);
}

void CanonCameraManager::clearScratchFolder()
{
    // The folder is read again instead of using m_savedPhotoURLs, so photos that are not listed
    // yet are removed too. A file that could not be deleted can come back into the list with the
    // next refresh.
    const QList<QUrl> urls = ptpScratchOrphanURLs();
    const auto [removed, summary] = ScratchFolderListing::remove(urls);
    assign(m_savedPhotoURLs, QList<QUrl>(), &CanonCameraManager::savedPhotoURLsChanged);
    if (removed == urls.size())
        logDebug(kPtp, QStringLiteral("scratch folder: ") + summary);
    else
        logError(kDownload, QStringLiteral("scratch folder: ") + summary);
}

void CanonCameraManager::clearRawScratchFiles()
{
    // What is removed depends on treatsRawAsPhoto: when it is set, RAW files belong to the photo
    // group and only "mov" files are deleted here.
    const QList<QUrl> urls = ptpScratchRawURLs();
    const auto [removed, summary] = ScratchFolderListing::remove(urls);
    assign(m_savedRawURLs, QList<QUrl>(), &CanonCameraManager::savedRawURLsChanged);
    logInfo(kPtp, QStringLiteral("RAW scratch files: ") + summary);
}

int CanonCameraManager::savedJPEGCount() const
{
    int n = 0;
    for (const QUrl& p : m_savedPhotoURLs + m_savedRawURLs)
        if (QFileInfo(p.toLocalFile()).suffix().toLower() == QLatin1String("jpg")) ++n;
    return n;
}

// Both lists are searched because treatsRawAsPhoto decides which one holds the RAW files; the
// total is the same either way. Only the names are looked at, not the disk.
int CanonCameraManager::savedRAWCount() const
{
    int n = 0;
    for (const QUrl& p : m_savedPhotoURLs + m_savedRawURLs)
        if (rawFileExtensions().contains(QFileInfo(p.toLocalFile()).suffix().toLower())) ++n;
    return n;
}

std::optional<QString> CanonCameraManager::scratchFolderProblem() const { return m_scratchListing->problem(); }

} // namespace KivoPTPKit
