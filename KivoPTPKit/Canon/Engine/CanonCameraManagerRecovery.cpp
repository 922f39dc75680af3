// Card recovery: over Wi-Fi the link can drop while the photographer goes on shooting, and
// those shots exist only on the card. The first Wi-Fi connection of a body records the
// greatest card file key as its watermark; a recovery later brings in the JPEG files whose
// key sorts after it and moves the watermark past the photos it really saved.

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoCore/ByteCount.h"

#include "KivoPTPKit/Canon/Engine/CanonEngineInternal.h"
#include "KivoPTPKit/Engine/PhotoNaming.h"
#include "KivoPTPKit/Engine/PhotoWriter.h"
#include "Platform/PhotoFileWriter.h"
#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"

#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace KivoPTPKit {

using namespace CanonEngine;

namespace {

const QString kPtp = QStringLiteral("ptp");

using CardImage = CanonCameraController::CardImage;

// Card keys compare by code point after canonical normalization; camera cards use
// upper-case ASCII names, where this is plain character order.
QString cardKey(const CardImage& image)
{
    return image.sortKey().normalized(QString::NormalizationForm_C);
}

QString greatestKey(const QList<CardImage>& images)
{
    QString greatest;
    for (const CardImage& image : images) greatest = std::max(greatest, cardKey(image));
    return greatest;
}

// Spaces and tabs only: a line break in a serial number is kept.
QString trimSpacesAndTabs(const QString& text)
{
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype begin = 0, end = text.size();
    while (begin < end && blank(text.at(begin))) ++begin;
    while (end > begin && blank(text.at(end - 1))) --end;
    return text.mid(begin, end - begin);
}

// The card's file name reduced to a safe base name; a card name with nothing usable left
// gets the engine's own photo name.
QString orphanFileName(const QString& cardName, const QDateTime& now, quint32 handle)
{
    const QString name = Platform::PhotoFileName::sanitizedBaseName(cardName);
    return name.isEmpty() ? PhotoNaming::canon().fileName(now, handle, QString(), QStringLiteral("jpg")) : name;
}

// A name already in the save folder gets the local time before its extension. Blocking
// (it looks at the folder): thread pool only.
QString freeOrphanFileName(const QString& folder, const QString& name, const QDateTime& now)
{
    if (!QFileInfo::exists(QDir(folder).filePath(name))) return name;
    const QFileInfo info(name);
    const QString stamp = now.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const QString extension = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString ending = QLatin1Char('_') + stamp + extension;
    // The card's name is cut, not the stamp, where both would not fit the file system.
    return Platform::PhotoFileName::clipped(info.completeBaseName(),
                                            Platform::PhotoFileName::maxNameBytes - int(ending.toUtf8().size()))
        + ending;
}

} // namespace

QString CanonCameraManager::cardWatermarkKey(QString serial, QString model)
{
    const QString trimmed = trimSpacesAndTabs(serial);
    if (!trimmed.isEmpty()) return QStringLiteral("serial:") + trimmed;
    return QStringLiteral("model:") + model.toLower();
}

QVariantMap CanonCameraManager::cardWatermarks() const
{
    return defaults().dictionary(QString::fromLatin1(cardWatermarkDefaultsKey));
}

void CanonCameraManager::advanceCardWatermark(const QString& value, const QString& key)
{
    QVariantMap store = cardWatermarks();
    if (store.contains(key) && store.value(key).toString() >= value) return;
    store.insert(key, value);
    defaults().set(QString::fromLatin1(cardWatermarkDefaultsKey), store);
}

QCoro::Task<> CanonCameraManager::establishCardBaselineIfNeeded()
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    auto controller = m_controller;
    if (!m_wifiTransport || !controller) co_return;
    const QString key = cardWatermarkKey(cameraSerial(), m_cameraName);
    if (cardWatermarks().contains(key)) co_return; // a body keeps its first baseline
    const QList<quint32> ids = cardStorageIDs();
    if (ids.isEmpty()) co_return;
    const QString model = m_cameraName;
    const CanonCameraController::CheckedCardImages listing = co_await controller->listCardImagesChecked(ids);
    if (!live(self, connection)) co_return;
    // A listing that failed, even in part, may miss the newest files: taken as the baseline it
    // would offer photos already on the card for recovery. The next connection takes it.
    if (listing.failed) {
        logError(kPtp, QStringLiteral("card baseline: card listing FAILED — no baseline recorded for %1; the next connection takes it")
                           .arg(model));
        co_return;
    }
    advanceCardWatermark(greatestKey(listing.images), key);
    logInfo(kPtp, QStringLiteral("card baseline: %1 file(s) already on %2 recorded — future shots-while-disconnected will be offered for recovery")
                      .arg(QString::number(listing.images.size()), model));
}

QCoro::Task<std::optional<QString>> CanonCameraManager::writeOrphanPhoto(std::shared_ptr<PhotoWriter> writer, QString cardName,
                                                                        quint32 handle, quint64 size)
{
    const QString folder = saveDirectory();
    const QDateTime now = clock().now();
    const QString name = orphanFileName(cardName, now, handle);
    PoolJob<QString> freeName([folder, name, now] { return freeOrphanFileName(folder, name, now); });
    const QString target = co_await freeName;
    // The writer never replaces a file: a stamped name that is taken as well gets "_1", "_2" ….
    // A card name the file system refuses for itself goes under the engine's own photo name.
    const PhotoWriter::Result written =
        co_await writer->finish(target, size, 1, false, PhotoNaming::canon().ownName(now, handle, QStringLiteral("jpg")));
    if (written.refusedName) logError(kPtp, QStringLiteral("card recovery: ") + PhotoWriter::nameRefusedWarning(cardName, target, written));
    if (!written.ok()) {
        logError(kPtp, QStringLiteral("card recovery: could not write %1 — %2").arg(target, *written.error));
        co_return std::nullopt;
    }
    co_return written.path;
}

QCoro::Task<int> CanonCameraManager::recoverCardOrphans()
{
    QPointer<CanonCameraManager> self(this);
    auto controller = m_controller;
    if (!m_wifiTransport || !controller) co_return 0;
    const QList<quint32> ids = cardStorageIDs();
    if (ids.isEmpty()) {
        logInfo(kPtp, QStringLiteral("card recovery: no card in the body — nothing to check"));
        co_return 0;
    }
    const QString key = cardWatermarkKey(cameraSerial(), m_cameraName);
    logInfo(kPtp, QStringLiteral("card recovery: checking %1 card for photos taken since last session…").arg(m_cameraName));

    const CanonCameraController::CheckedCardImages listing = co_await controller->listCardImagesChecked(ids);
    if (!self) co_return 0;
    const QList<CardImage>& images = listing.images;
    if (images.isEmpty()) {
        if (listing.failed)
            logError(kPtp, QStringLiteral("card recovery: card listing FAILED — cannot check for photos taken while disconnected"));
        else
            logInfo(kPtp, QStringLiteral("card recovery: card is empty"));
        co_return 0;
    }
    if (listing.failed)
        logError(kPtp, QStringLiteral("card recovery: part of the card listing FAILED — %1 image(s) seen; photos in unread folders cannot be recovered")
                           .arg(images.size()));

    const QString newest = greatestKey(images);
    const QVariantMap marks = cardWatermarks();
    if (!marks.contains(key)) {
        advanceCardWatermark(newest, key); // no baseline yet: what is on the card now counts as seen
        co_return 0;
    }
    const QString watermark = marks.value(key).toString();

    QList<CardImage> orphans;
    int leftRaw = 0;
    for (const CardImage& image : images) {
        if (cardKey(image) <= watermark) continue;
        if (image.isRaw()) ++leftRaw;
        else orphans << image;
    }
    std::sort(orphans.begin(), orphans.end(), [](const CardImage& a, const CardImage& b) { return cardKey(a) < cardKey(b); });
    if (leftRaw > 0)
        logInfo(kPtp, QStringLiteral("card recovery: %1 RAW file(s) since disconnect are left on the card (orphan recovery is JPEG-only)").arg(leftRaw));
    if (orphans.isEmpty()) {
        logInfo(kPtp, QStringLiteral("card recovery: %1 file(s) on card, none newer than the last session — nothing to recover").arg(images.size()));
        co_return 0;
    }

    logInfo(kPtp, QStringLiteral("card recovery: %1 photo(s) taken while disconnected — pulling into the inbox for the operator to assign")
                      .arg(orphans.size()));
    int written = 0;
    std::optional<QString> firstUnsaved; // the key of the first orphan that did not reach the folder
    for (const CardImage& orphan : orphans) {
        const QString name = orphan.filename;
        auto unsaved = [&firstUnsaved, &orphan] {
            if (!firstUnsaved) firstUnsaved = cardKey(orphan);
        };
        auto couldNotWrite = [this, &name, &orphan](const QString& error) {
            logError(kPtp, QStringLiteral("card recovery: could not write %1 — %2")
                               .arg(orphanFileName(name, clock().now(), orphan.handle), error));
        };
        // The photo's bytes go from the transport straight into a hidden file in the save
        // folder, which takes its name only once whole and checked.
        const std::shared_ptr<PhotoWriter> writer = co_await PhotoWriter::open(saveDirectory());
        if (!self) co_return written;
        if (!writer->isOpen()) {
            couldNotWrite(writer->failure().value_or(QString()));
            unsaved();
            co_await controller->notifyTransferComplete(orphan.handle);
            if (!self) co_return written;
            continue;
        }
        quint64 received = 0;
        std::optional<QString> downloadError, sinkError;
        try {
            received = co_await controller->downloadObjectTo(orphan.handle, std::nullopt, false, writer->sink());
        } catch (const CanonCameraController::SinkWriteError& e) {
            sinkError = e.reason();
        } catch (const std::exception& e) {
            downloadError = describeError(e);
        }
        if (!self) co_return written;
        if (downloadError) {
            co_await writer->discard();
            if (!self) co_return written;
            logError(kPtp, QStringLiteral("card recovery: %1 failed — %2").arg(name, *downloadError));
            unsaved();
            continue;
        }
        if (sinkError || (orphan.size != 0 && received != orphan.size)) {
            co_await writer->discard();
            if (!self) co_return written;
            if (sinkError)
                couldNotWrite(*sinkError);
            else
                logError(kPtp, QStringLiteral("card recovery: %1 size %2 != announced %3 — skipping this one")
                                   .arg(name, QString::number(received), QString::number(orphan.size)));
            unsaved();
            co_await controller->notifyTransferComplete(orphan.handle);
            if (!self) co_return written;
            continue;
        }
        const std::optional<QString> path = co_await writeOrphanPhoto(writer, name, orphan.handle, received);
        if (!self) co_return written;
        if (path) {
            ++written;
            logInfo(kPtp, QStringLiteral("card recovery: %1 → %2 (%3 MB) in the inbox")
                              .arg(name, QFileInfo(*path).fileName(), KivoCore::ByteCount::figure(quint64(received), KivoCore::ByteCount::Unit::megabyte)));
        } else {
            unsaved();
        }
        co_await controller->notifyTransferComplete(orphan.handle);
        if (!self) co_return written;
    }

    // The watermark moves past every photo that was saved, but never past one that was not:
    // that one is offered again by the next recovery.
    QString advanceTo = newest;
    if (firstUnsaved) {
        advanceTo = watermark;
        for (const CardImage& image : images) {
            const QString k = cardKey(image);
            if (k < *firstUnsaved && k > advanceTo) advanceTo = k;
        }
    }
    advanceCardWatermark(advanceTo, key);
    co_await rescanSaveFolder();
    co_return written;
}

} // namespace KivoPTPKit
