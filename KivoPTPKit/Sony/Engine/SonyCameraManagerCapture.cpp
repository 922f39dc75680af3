// Events, the poll loop, the drain of the images waiting in the body's buffer, the download of
// one image into the save folder, the save-folder operations and the shutter release.
//
// A Sony body keeps each finished image in its buffer under the fixed handle 0xFFFFC001 and
// counts the waiting images in 0xD215 (above 0x8000). Only a poll that sees that count starts a
// download; events merely hurry the next poll.

#include "KivoPTPKit/Sony/Engine/SonyCameraManager.h"
#include "KivoCore/ByteCount.h"

#include "KivoPTPKit/Engine/EngineLog.h"
#include "KivoPTPKit/Engine/PhotoNaming.h"
#include "KivoPTPKit/Engine/PhotoWriter.h"
#include "KivoPTPKit/Engine/PreviewDecoder.h"
#include "KivoPTPKit/Engine/PollLoop.h"
#include "KivoPTPKit/Transport/EventLineSummary.h"
#include "KivoPTPKit/Engine/SaveFolderModel.h"
#include "KivoPTPKit/Sony/Protocol/SonyCameraController.h"
#include "KivoPTPKit/Sony/Protocol/SonyCodes.h"
#include "KivoPTPKit/Sony/Protocol/SonyPropertyFormatter.h"

#include "Platform/Clock.h"
#include "Platform/DataSink.h"
#include "Platform/PhotoFileWriter.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <cstring>

namespace KivoPTPKit {

using namespace EngineLog;

namespace {
const QString kEvent = QStringLiteral("sony.event");
const QString kDownload = QStringLiteral("sony.download");
const QString kCapture = QStringLiteral("sony.capture");
constexpr quint32 kReady = SonyObject::readyThreshold;

QString hexUpper(quint32 v) { return QString::number(v, 16).toUpper(); }
QString megabytes(quint64 bytes) { return KivoCore::ByteCount::binaryMegabyteFigure(bytes); }

// The bytes of a repeated object: fetched, as the body expects, and dropped.
class DiscardSink final : public Platform::DataSink {
public:
    bool write(const std::uint8_t*, std::size_t length) override
    {
        m_size += length;
        return true;
    }
    quint64 size() const override { return m_size; }

private:
    quint64 m_size = 0;
};

// Extensions a camera may put on a name: short, plain ASCII letters and digits.
QString safeExtension(const QString& extension)
{
    const QString lower = extension.toLower();
    if (lower.isEmpty() || lower.size() > 8) return QStringLiteral("bin");
    for (QChar c : lower)
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))))
            return QStringLiteral("bin");
    return lower;
}

std::optional<quint32> waitingCount(const QMap<quint16, SonyPropDesc>& list)
{
    const auto it = list.constFind(SonyPropCode::objectInMemory);
    if (it == list.cend()) return std::nullopt;
    return it->currentUInt32();
}
} // namespace

// --- events ----------------------------------------------------------------------------------

void SonyCameraManager::handlePTPEvent(const QByteArray& container)
{
    if (container.size() < 8) return;
    auto u16 = [&](int at) { return quint16(quint8(container.at(at)) | (quint8(container.at(at + 1)) << 8)); };
    const quint16 code = u16(6);
    QList<quint32> parameters;
    if (container.size() >= 16) parameters << (quint32(u16(12)) | (quint32(u16(14)) << 16));
    if (!m_interruptLines) {
        EventLineSummary::Wording wording;
        wording.line = [](quint16 c, const QList<quint32>& p) {
            QString line = QStringLiteral("interrupt 0x") + hexUpper(c);
            if (!p.isEmpty()) line += QStringLiteral(" param1=0x") + hexUpper(p.first());
            return line;
        };
        wording.name = [](quint16 c) { return QStringLiteral("interrupt 0x") + hexUpper(c); };
        m_interruptLines = std::make_unique<EventLineSummary>(kEvent, m_env.clock, std::move(wording));
    }
    m_interruptLines->note(code, parameters);
    QPointer<SonyCameraManager> self(this);
    QMetaObject::invokeMethod(
        this, [self, code] { if (self) self->eventArrived(code); }, Qt::QueuedConnection);
}

void SonyCameraManager::eventArrived(quint16 code)
{
    if (m_isInContentsTransfer || m_isSwitchingContentsTransfer) m_transferEvents.append(code); // for the transfer log
    if (code != SonyEventCode::objectAdded && code != SonyEventCode::devicePropChanged
        && code != SonyEventCode::lensInformationChanged)
        return;
    m_pacing->hurry();
    if (!m_isPolling) scheduleIdleRead();
}

void SonyCameraManager::scheduleIdleRead()
{
    if (m_idleReadTask.hasTask()) return;
    launch(idleRead(m_idleReadTask.start().token));
}

QCoro::Task<> SonyCameraManager::idleRead(Platform::CancelToken token)
{
    QPointer<SonyCameraManager> self(this);
    co_await Platform::sleepFor(*m_env.clock, std::chrono::milliseconds(300), token);
    if (!self) co_return;
    auto controller = m_controller;
    const Connection connection = m_connection.current();
    const bool skip = token.isCancelled() || m_isPolling || !m_connectionState.isConnected() || !controller || cardCheckBlocked();
    if (!skip) {
        try {
            const auto list = co_await controller->readAllProperties();
            if (live(self, connection)) applyPropertySnapshot(list);
        } catch (const std::exception&) {
        }
    }
    if (self && !token.isCancelled()) self->m_idleReadTask.stop();
}

// --- poll loop -------------------------------------------------------------------------------

QCoro::Task<bool> SonyCameraManager::pollOnce()
{
    auto controller = m_controller;
    if (!controller || m_isDraining || m_isCapturing || m_isInContentsTransfer || m_isSwitchingContentsTransfer)
        co_return false;
    QPointer<SonyCameraManager> self(this);
    const Connection connection = m_connection.current();
    QMap<quint16, SonyPropDesc> list;
    try {
        list = co_await controller->readAllProperties();
    } catch (const std::exception& e) {
        if (self) logError(QStringLiteral("sony.poll"), QStringLiteral("property read failed: ") + describeError(e));
        co_return false;
    }
    if (!live(self, connection)) co_return false;
    applyPropertySnapshot(list);
    const auto waiting = waitingCount(list);
    if (!waiting || *waiting <= kReady) {
        noteWaitingInBody(0, std::nullopt);
        // Kept images are named as soon as the folder lets them, shot or no shot.
        if (!m_kept.isEmpty()) co_await nameKeptFiles();
        co_return false;
    }
    co_await drainInMemoryImages(*waiting);
    co_return true;
}

QCoro::Task<> SonyCameraManager::drainInMemoryImages(quint32 waiting)
{
    QPointer<SonyCameraManager> self(this);
    const Connection connection = m_connection.current();
    const Platform::CancelToken token = connection->token;
    m_isDraining = true;
    assign(m_isDownloading, true, &PTPCameraManaging::isDownloadingChanged);
    auto lastFetchKey = std::make_shared<QString>(); // lives for this drain only
    quint32 value = waiting;
    // A stopped poll loop ends the drain too, so that the switch to transfer mode (which stops
    // the loop and waits for the drain) is never interleaved with further downloads.
    for (int passes = 0; value > kReady && !token.isCancelled() && m_isPolling;) {
        // Each poll sees the value again while a save waits: it is logged when it changes.
        if (m_loggedWaitingValue != value)
            logInfo(kEvent, QStringLiteral("image waiting (0xD215 = 0x%1, %2 in memory)").arg(hexUpper(value)).arg(value - kReady));
        m_loggedWaitingValue = value;
        m_waitingInBody = int(value - kReady);
        const bool ok = co_await downloadInMemoryImage(lastFetchKey);
        if (!live(self, connection) || !ok) break;
        auto controller = m_controller;
        if (!controller) break;
        QMap<quint16, SonyPropDesc> list;
        try {
            list = co_await controller->readAllProperties();
        } catch (const std::exception&) {
            break;
        }
        if (!live(self, connection)) break;
        applyPropertySnapshot(list);
        const auto next = waitingCount(list);
        if (!next || *next <= kReady) {
            m_loggedWaitingValue.reset();
            noteWaitingInBody(0, std::nullopt);
            break;
        }
        if (++passes >= 50) break;
        value = *next;
    }
    if (!live(self, connection)) co_return; // the disconnect has reset the flags
    m_isDraining = false;
    assign(m_isDownloading, false, &PTPCameraManaging::isDownloadingChanged);
}

// --- one download ----------------------------------------------------------------------------

QCoro::Task<bool> SonyCameraManager::downloadInMemoryImage(std::shared_ptr<QString> lastFetchKey)
{
    QPointer<SonyCameraManager> self(this);
    const Connection connection = m_connection.current();
    auto controller = m_controller;
    if (!controller) co_return false;
    SonyObjectInfo info;
    try {
        info = co_await controller->getObjectInfo(SonyObject::inMemory);
    } catch (const std::exception& e) {
        if (self) logError(kDownload, QStringLiteral("GetObjectInfo 0xFFFFC001 failed: ") + describeError(e));
        co_return false;
    }
    if (!live(self, connection)) co_return false;

    // Images kept from an earlier fetch are named before a newer one is fetched.
    if (!m_kept.isEmpty()) {
        const bool named = co_await nameKeptFiles();
        if (!live(self, connection)) co_return false;
        if (!named) {
            noteWaitingInBody(m_waitingInBody, m_saveBacklog.entries().constLast().failure);
            co_return false;
        }
    }

    const QString key = info.filename + QLatin1Char('|') + QString::number(info.objectSize) + QLatin1Char('|')
                        + QString::number(info.objectFormat);
    if (key == *lastFetchKey) {
        // The body still announces the object it just gave: fetch it as it expects, keep nothing.
        try {
            co_await controller->downloadObjectInto(SonyObject::inMemory, std::make_shared<DiscardSink>());
        } catch (const std::exception& e) {
            if (self) logError(kDownload, QStringLiteral("GetObject 0xFFFFC001 failed: ") + describeError(e));
            co_return false;
        }
        if (!live(self, connection)) co_return false;
        logInfo(kDownload, QStringLiteral("same object as the last fetch (") + info.filename + QStringLiteral(") \u2014 not saved twice"));
        co_return true;
    }

    // The bytes go straight from the transport into a hidden file in the save folder.
    const QString folder = settings().saveDirectory();
    std::shared_ptr<PhotoWriter> writer = co_await m_env.saveVolume.openWriter(folder);
    if (!live(self, connection)) co_return false;
    if (!writer->isOpen()) {
        // Nothing is fetched that could not be kept: the image stays in the body's buffer
        // for the next drain.
        saveFailedBeforeFetch(folder, writer->folderError().value_or(writer->failure().value_or(QStringLiteral("cannot write"))));
        co_return false;
    }
    // The body hands the image out once: it is fetched only when the volume has room for it.
    const std::optional<quint64> room = co_await m_env.saveVolume.room(folder);
    if (!live(self, connection)) {
        co_await writer->discard();
        co_return false;
    }
    if (room && *room < info.objectSize + saveRoomMargin) {
        co_await writer->discard();
        if (!live(self, connection)) co_return false;
        saveFailedBeforeFetch(folder, QStringLiteral("%1 bytes free, %2 needed: POSIX#%3 — %4")
                                          .arg(*room)
                                          .arg(info.objectSize + saveRoomMargin)
                                          .arg(ENOSPC)
                                          .arg(QString::fromLocal8Bit(std::strerror(ENOSPC))));
        co_return false;
    }
    std::optional<QString> fetchError;
    try {
        co_await controller->downloadObjectInto(SonyObject::inMemory, writer->sink());
    } catch (const std::exception& e) {
        fetchError = describeError(e);
    }
    if (fetchError) {
        // Nothing of a broken transfer reaches the folder.
        const std::optional<QString> sinkFailure = writer->failure();
        co_await writer->discard();
        if (!self) co_return false;
        logError(kDownload, QStringLiteral("GetObject 0xFFFFC001 failed: ") + *fetchError);
        // The body keeps what it could not hand out: counted until a transfer succeeds.
        if (!sinkFailure && live(self, connection)) noteWaitingInBody(std::max(m_waitingInBody, 1), SaveBacklog::leftOnCamera());
        if (sinkFailure) {
            // The volume filled up during the fetch: the body has handed the image out.
            logError(kDownload, QStringLiteral("write failed during the fetch of %1: %2 — the image is lost").arg(info.filename, *sinkFailure));
            setLastErrorMessage(QStringLiteral("Save failed: ") + *sinkFailure);
            const QString lostKey = QStringLiteral("lost ") + info.filename + QLatin1Char(' ') + QString::number(m_env.clock->now().toMSecsSinceEpoch());
            m_saveBacklog.noteFailed(lostKey, *sinkFailure);
            m_saveBacklog.noteGivenUp(lostKey);
        }
        co_return false;
    }
    if (!self) {
        co_await writer->discard();
        co_return false;
    }
    const QDateTime receivedAt = m_env.clock->now();
    *lastFetchKey = key;

    const quint64 got = writer->size();
    const QString cameraStem = QFileInfo(info.filename).completeBaseName();
    QString mark;
    if (info.objectSize != 0 && got < info.objectSize) {
        logError(kDownload, QStringLiteral("SHORT read: got %1 of %2 bytes \u2014 saved with _SHORT").arg(got).arg(info.objectSize));
        // An unnamed object takes the fallback stem before the mark: "…_SONY_SHORT".
        mark = QStringLiteral("_SHORT");
    }
    const SonyFileKind kind = SonyFileKind::of(info.objectFormat, info.filename);
    QString extension;
    switch (kind.kind) {
    case SonyFileKind::Kind::jpeg: extension = QStringLiteral("jpg"); break;
    case SonyFileKind::Kind::heif: extension = QStringLiteral("hif"); break;
    case SonyFileKind::Kind::raw: extension = QStringLiteral("arw"); break;
    case SonyFileKind::Kind::other: extension = safeExtension(kind.extension); break;
    }
    const bool raw = kind.kind == SonyFileKind::Kind::raw;
    const bool photo = kind.kind == SonyFileKind::Kind::jpeg || kind.kind == SonyFileKind::Kind::heif
                       || (raw && settings().treatsRawAsPhoto());
    const bool sideFile = raw && !photo;

    // A taken name gets "_2", "_3" … from the writer, which never replaces a file. A name the
    // file system refuses for itself goes under the application's own name at once: one
    // photo's name never keeps the photos behind it waiting.
    const QDateTime namedAt = m_env.clock->now();
    const QString name = PhotoNaming::sony().fileName(namedAt, 0, cameraStem, extension, mark);
    const QString ownName = PhotoNaming::sony().ownName(namedAt, 0, extension, mark);
    const PhotoWriter::Result written =
        co_await writer->finish(name, std::nullopt, PhotoNaming::sony().firstCollisionSuffix, /*keepWhole*/ true, ownName);
    if (!self) co_return false;
    if (written.refusedName) logError(kDownload, PhotoWriter::nameRefusedWarning(info.filename, name, written));
    if (!written.ok()) {
        logError(kDownload, QStringLiteral("write failed ") + QDir(folder).filePath(name) + QStringLiteral(": ") + *written.error);
        setLastErrorMessage(QStringLiteral("Save failed: ") + *written.error);
        // The body handed the image out: its bytes stay in the hidden file until it can be named.
        if (!written.kept.isEmpty()) {
            m_kept.insert(written.kept, KeptImage{name, ownName, photo, sideFile, info.filename});
            m_saveBacklog.noteFailed(written.kept, *written.error);
            logInfo(kDownload, QStringLiteral("%1 kept in %2 until it can be named — %3")
                                   .arg(info.filename, QFileInfo(written.kept).fileName(), m_saveBacklog.summary()));
        } else {
            const QString lostKey = QStringLiteral("lost ") + info.filename + QLatin1Char(' ') + QString::number(receivedAt.toMSecsSinceEpoch());
            m_saveBacklog.noteFailed(lostKey, *written.error);
            m_saveBacklog.noteGivenUp(lostKey);
        }
        co_return false;
    }
    const QString fileName = QFileInfo(written.path).fileName();
    m_lastSaveProblem.reset();
    m_saveBacklog.noteAnySaved();
    noteWaitingInBody(m_waitingInBody - 1, std::nullopt);

    if (photo) {
        // The preview is shown when it is ready; the next shot does not wait for it.
        PreviewDecoder::of(this)->decode(written.path, [this, extension, got](std::optional<QImage> preview) {
            if (preview)
                assign(m_lastCapturedImage, CameraImage(std::make_shared<const QImage>(std::move(*preview))),
                       &PTPCameraManaging::lastCapturedImageChanged);
            else
                logError(kDownload, QStringLiteral("could not decode %1 (%2 bytes)").arg(extension.toUpper()).arg(got));
        });
    }

    if (kind.kind == SonyFileKind::Kind::other) {
        logInfo(kDownload, QStringLiteral("saved %1 (%2 MB, format 0x%3 \u2014 not a photo type)")
                               .arg(fileName, megabytes(got), hexUpper(info.objectFormat)));
        co_return true;
    }
    launch(learnClockOffset(written.path, receivedAt, info.filename));
    if (m_activeStoreDestination == destinationPCAndCard
        && std::any_of(m_slotStates.cbegin(), m_slotStates.cend(), [](const SonySlotState& s) { return s.hasCard() == true; })) {
        m_cardWrites.noteCardBackedShot(cameraStem);
        publishSavedToCard();
    }
    const QUrl url = QUrl::fromLocalFile(written.path);
    if (sideFile) {
        m_saveFolder->noteSaved(url, false);
        logInfo(kDownload, QStringLiteral("ARW saved as side file: %1 (%2 MB)").arg(fileName, megabytes(got)));
    } else {
        m_saveFolder->noteSaved(url, true);
        logInfo(kDownload, QStringLiteral("saved %1 (%2 MB, total %3) from %4")
                               .arg(fileName, megabytes(got), QString::number(m_saveFolder->photoCount()), info.filename));
    }
    co_return true;
}

// --- save backlog ----------------------------------------------------------------------------

std::optional<QString> SonyCameraManager::shootingRefusal() const
{
    if (!m_isInContentsTransfer) return std::nullopt;
    QString text = QStringLiteral("In transfer mode \u2014 shots refused");
    if (m_refusedShots > 0) text += QStringLiteral(" \u00B7 %1 refused").arg(m_refusedShots);
    return text;
}

void SonyCameraManager::noteWaitingInBody(int count, const std::optional<SaveBacklog::Failure>& failure)
{
    // One entry per image the body holds for a folder that failed; they go as images leave.
    QStringList inBody;
    for (const SaveBacklog::Entry& e : m_saveBacklog.entries())
        if (e.key.startsWith(QLatin1String("in camera #"))) inBody << e.key;
    for (qsizetype i = inBody.size(); i > std::max(count, 0); --i) m_saveBacklog.noteSaved(inBody[i - 1]);
    if (!failure) return;
    for (int i = int(inBody.size()) + 1; i <= count; ++i) m_saveBacklog.noteFailed(QStringLiteral("in camera #%1").arg(i), *failure);
    // No image added: the newest one waiting takes the failure met now, so the reason shown is
    // this one (a photo saved a moment ago does not mean the next one will be).
    if (count > 0 && count <= inBody.size()) m_saveBacklog.noteFailed(inBody[count - 1], *failure);
}

void SonyCameraManager::saveFailedBeforeFetch(const QString& folder, const QString& why)
{
    // Every poll finds the image again: the same problem is logged once, not twice a second.
    const bool first = m_lastSaveProblem != why;
    if (first) logError(kDownload, QStringLiteral("write failed ") + folder + QStringLiteral(": ") + why);
    m_lastSaveProblem = why;
    setLastErrorMessage(QStringLiteral("Save failed: ") + why);
    noteWaitingInBody(std::max(m_waitingInBody, 1), SaveBacklog::classify(why));
    if (first) logInfo(kDownload, QStringLiteral("left in the camera's buffer — ") + m_saveBacklog.summary());
}

QCoro::Task<bool> SonyCameraManager::nameKeptFiles()
{
    QPointer<SonyCameraManager> self(this);
    // Oldest first, in the order they were kept.
    QStringList keys;
    for (const SaveBacklog::Entry& e : m_saveBacklog.entries())
        if (m_kept.contains(e.key)) keys << e.key;
    for (const QString& kept : keys) {
        const KeptImage image = m_kept.value(kept);
        const PhotoWriter::Result named =
            co_await PhotoWriter::nameKept(kept, image.name, PhotoNaming::sony().firstCollisionSuffix, image.ownName);
        if (!self) co_return false;
        if (named.refusedName) logError(kDownload, PhotoWriter::nameRefusedWarning(image.cameraName, image.name, named));
        if (!named.ok()) {
            m_saveBacklog.noteFailed(kept, *named.error);
            co_return false;
        }
        m_kept.remove(kept);
        m_saveBacklog.noteSaved(kept);
        const QString fileName = QFileInfo(named.path).fileName();
        m_lastSaveProblem.reset();
        if (image.photo || image.sideFile) m_saveFolder->noteSaved(QUrl::fromLocalFile(named.path), image.photo);
        logInfo(kDownload, QStringLiteral("saved %1 from %2 (kept until the folder took it)").arg(fileName, image.cameraName));
    }
    co_return true;
}

// --- save folder -----------------------------------------------------------------------------

QList<QUrl> SonyCameraManager::ptpScratchOrphanURLs() { return m_saveFolder->listPhotos(); }

void SonyCameraManager::refreshScratchFolder() { launch(m_saveFolder->rescan()); }

void SonyCameraManager::removeScratchFile(QUrl url)
{
    m_saveFolder->removePhoto(url);
    refreshScratchFolder();
}

void SonyCameraManager::clearScratchFolder()
{
    // The photo files only: ARW side files stay whatever the RAW switch says.
    const SaveFolderModel::Cleared cleared = m_saveFolder->clearPhotos();
    if (cleared.removed < cleared.asked) logError(kDownload, QStringLiteral("scratch folder: ") + cleared.summary);
    refreshScratchFolder();
}

// --- shutter ---------------------------------------------------------------------------------

QCoro::Task<> SonyCameraManager::takePicture()
{
    auto controller = m_controller;
    if (!controller) {
        logInfo(kCapture, QStringLiteral("takePicture ignored \u2014 no camera session"));
        co_return;
    }
    if (m_isCapturing) {
        logInfo(kCapture, QStringLiteral("takePicture ignored \u2014 a capture is already in progress"));
        co_return;
    }
    if (m_isInContentsTransfer || m_isSwitchingContentsTransfer) {
        logInfo(kCapture, QStringLiteral("takePicture refused \u2014 camera is in transfer mode"));
        emit willChange();
        ++m_refusedShots;
        emit shootingRefusalChanged();
        setLastErrorMessage(QStringLiteral(
            "The camera can't shoot while it's in transfer mode \u2014 press Back to shooting in Card info, or close it"));
        co_return;
    }
    QPointer<SonyCameraManager> self(this);
    const Connection connection = m_connection.current();
    m_isCapturing = true;
    // The capture holds its controller: a body that goes meanwhile fails the next command,
    // which releases both stages on the failure path.
    for (int i = 0; i < 30 && self && m_isReprobingCard; ++i) co_await pause(100);
    for (int i = 0; i < 100 && self && m_isDraining; ++i) co_await pause(100);
    if (!self) co_return;
    if (m_connectedAtMs && slowStartModels().contains(m_reportedModel)) {
        const double remaining = 3.0 - double(nowMs() - *m_connectedAtMs) / 1000.0;
        if (remaining > 0) {
            logInfo(kCapture, m_reportedModel + QStringLiteral(" needs ~3 s after connect \u2014 waiting ")
                                  + QString::asprintf("%.1f", remaining) + QStringLiteral(" s"));
            co_await pause(int(remaining * 1000.0 + 0.5));
            if (!self) co_return;
        }
    }
    try {
        const auto list = co_await controller->readAllProperties();
        if (live(self, connection)) applyPropertySnapshot(list);
    } catch (const std::exception&) {
    }
    if (!self) co_return;

    std::optional<QString> failure;
    bool manualFocus = false;
    quint32 focus = 0;
    try {
        co_await controller->control(SonyPropCode::shutterHalfRelease, 2);
        co_await controller->control(SonyPropCode::shutterRelease, 2);
        if (!self) co_return;
        const auto mode = m_props.constFind(SonyPropCode::focusMode);
        manualFocus = mode != m_props.cend() && mode->currentUInt32() == 1u;
        if (!manualFocus) {
            const qint64 deadline = nowMs() + 1000;
            while (self && nowMs() < deadline) {
                try {
                    const auto list = co_await controller->readAllProperties();
                    const auto f = list.value(SonyPropCode::focusFound).currentUInt32().value_or(0);
                    const auto waiting = waitingCount(list);
                    const bool ready = waiting && *waiting > kReady;
                    if (f == 2 || f == 3 || f == 6 || f == 7 || ready) {
                        focus = f;
                        break;
                    }
                    focus = f;
                } catch (const std::exception&) {
                }
                co_await pause(100);
            }
            if (!self) co_return;
        }
        co_await controller->control(SonyPropCode::shutterRelease, 1);
        co_await controller->control(SonyPropCode::shutterHalfRelease, 1);
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    if (!self) co_return;
    if (failure) {
        co_await captureFailed(controller, *failure);
        co_return;
    }
    logInfo(kCapture, QStringLiteral("release sent (") + (manualFocus ? QStringLiteral("MF") : QStringLiteral("AF, focus 0x") + hexUpper(focus))
                          + QLatin1Char(')'));
    m_pacing->hurry();
    if (!m_isPolling && m_connectionState.isConnected()) startPollLoop();
    m_isCapturing = false;
}

QCoro::Task<> SonyCameraManager::captureFailed(std::shared_ptr<SonyCameraController> controller, QString description)
{
    QPointer<SonyCameraManager> self(this);
    logError(kCapture, QStringLiteral("capture failed: ") + description);
    setLastErrorMessage(description);
    // Both stages are let go whatever was pressed, so no failure leaves the shutter held.
    for (quint16 stage : {SonyPropCode::shutterRelease, SonyPropCode::shutterHalfRelease}) {
        try {
            co_await controller->control(stage, 1);
        } catch (const std::exception&) {
        }
    }
    if (self) m_isCapturing = false;
}

} // namespace KivoPTPKit
