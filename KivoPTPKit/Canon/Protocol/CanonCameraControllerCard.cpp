// Card listings: object counts, the 0x9109 folder listing, and the folder walks that count
// and collect a card's images.

#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Canon/Protocol/CanonCodes.h"
#include "KivoPTPKit/Transport/PTPIPError.h"
#include "KivoPTPKit/Transport/PTPSession.h"
#include "Platform/ImageCapture/ImageCaptureError.h"
#include "PTPWire/PTPCodes.h"
#include "PTPWire/PTPDecoder.h"

namespace KivoPTPKit {

namespace {

// Reads what is on a card, from plain object counts and handles up to the images in its folders.
// The folder walks go storage by storage: each level fetches one listing through listFolderEOS,
// parseFolderListing turns the reply into entries, and folders are walked again one level deeper
// while movies are left out. Camera refusals and transport errors don't escape as exceptions; they
// come back as an empty list, as nullopt or as a failed flag, so the result type decides how much
// a caller learns about a failure.
constexpr quint32 kAllStorages = 0xFFFFFFFF;
constexpr quint32 kRootParent = 0xFFFFFFFF;
constexpr quint32 kListingFlags = 0x00100000;
// The largest count taken at face value; a larger one is treated as a garbled reply. The listing
// limit below is compared with >=, so both checks accept at most 99999.
constexpr quint32 kMaxHandles = 99999;
constexpr quint32 kMaxListingEntries = 100000;
// An entry's size includes its own four bytes. The fields parsed below need 4 + 48 = 52 bytes, so
// an entry of 56 or more always holds them all.
constexpr quint32 kMinEntrySize = 56;
// Depth 0 is the storage's root, so folders at depths 0 to 4 are listed and anything deeper is
// ignored. The limit also ends the walk if the camera reports folders that contain each other.
constexpr int kDeepestFolder = 4;
constexpr quint32 kAssociation = PTPObjectFormat::association;

// An exchange's failure as "<domain>#<code>": the error's kind and its number (a camera's
// answer by its response code).
QString domainCode(const std::exception& error)
{
    if (const auto* e = dynamic_cast<const PTPSession::PTPError*>(&error)) {
        // A camera error carries its response code in decimal: Device busy, 0x2019, becomes
        // "PTPError#8217". Other kinds have no such code and use the kind's own number.
        const bool camera = e->kind() == PTPSession::PTPError::Kind::cameraError;
        return QStringLiteral("PTPError#") + QString::number(camera ? int(e->code()) : int(e->kind()));
    }
    if (const auto* e = dynamic_cast<const PTPIPError*>(&error)) return QStringLiteral("PTPIPError#") + QString::number(int(e->kind()));
    if (const auto* e = dynamic_cast<const Platform::ImageCaptureException*>(&error))
        return QStringLiteral("ImageCapture#") + QString::number(int(e->error().code));
    return QStringLiteral("Error#0");
}

} // namespace

// A failed exchange, a refusal and an implausible count all give an empty list, so the caller
// can't tell them from an empty card.
QCoro::Task<QList<quint32>> CanonCameraController::getObjectHandles()
{
    QList<quint32> handles;
    Response response;
    try {
        response = co_await send(PTPOpcode::getObjectHandles, params(kAllStorages, 0, 0));
    } catch (const std::exception&) {
        co_return handles;
    }
    if (!response.isOK()) co_return handles;
    PTPDecoder decoder(response.data);
    const auto count = decoder.readUInt32();
    if (!count || *count > kMaxHandles) co_return handles;
    for (quint32 i = 0; i < *count; ++i) {
        const auto handle = decoder.readUInt32();
        // A reply shorter than its count keeps the handles read so far.
        if (!handle) break;
        handles.append(*handle);
    }
    co_return handles;
}

// Returns nullopt for a failure and 0 only when the camera itself says 0; countCardImages relies
// on that difference. A format of 0 counts objects of every format.
QCoro::Task<std::optional<int>> CanonCameraController::getNumObjects(quint32 storageID, quint32 format)
{
    try {
        const auto response = co_await send(PTPOpcode::getNumObjects, params(storageID, format, 0), std::nullopt, true);
        if (!response.isOK() || response.parameters.isEmpty()) co_return std::nullopt;
        co_return int(response.parameters.first());
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// The reply is a count followed by entries that each start with their own size. Parsing stops at
// the first entry that doesn't fit and returns the ones before it.
QList<CanonCameraController::EOSFolderEntry> CanonCameraController::parseFolderListing(const QByteArray& data)
{
    QList<EOSFolderEntry> entries;
    PTPDecoder decoder(data);
    const auto count = decoder.readUInt32();
    if (!count || *count >= kMaxListingEntries) return entries;
    for (quint32 i = 0; i < *count; ++i) {
        const auto entrySize = decoder.readUInt32();
        // This must come before the subtraction below: a size of 2 would wrap to 4294967294 in
        // unsigned arithmetic.
        if (!entrySize || *entrySize < kMinEntrySize) break;
        const auto body = decoder.readBytes(qsizetype(*entrySize - 4));
        if (!body) break;
        // A decoder limited to this entry's bytes keeps the outer one in step: a 64-byte entry has
        // a 60-byte body, and its unread tail is passed over before the next size is read.
        PTPDecoder entry(*body);
        const auto handle = entry.readUInt32();
        if (!handle) break;
        entry.readUInt32();
        const quint16 format = entry.readUInt16().value_or(0);
        entry.skip(6);
        entry.readUInt8();
        entry.skip(3);
        const quint32 size = entry.readUInt32().value_or(0);
        entry.skip(8);
        const QByteArray nameBytes = entry.readBytes(16).value_or(QByteArray());
        // The name field is 16 bytes wide and ends at the first NUL; without a NUL all 16 bytes
        // are the name.
        const qsizetype end = nameBytes.indexOf('\0');
        // Invalid UTF-8 comes back with U+FFFD in place of each bad sequence.
        const QString name = QString::fromUtf8(end < 0 ? nameBytes : nameBytes.left(end));
        entries.append(EOSFolderEntry{*handle, format, size, name});
    }
    return entries;
}

// Returns nullopt when the exchange failed or the camera refused, and a list, possibly empty, when
// it answered OK. Without a parent it lists the storage's root.
QCoro::Task<std::optional<QList<CanonCameraController::EOSFolderEntry>>>
CanonCameraController::listFolderEOS(quint32 storageID, std::optional<quint32> parent)
{
    const quint32 parentHandle = parent.value_or(kRootParent);
    const QString description = QString::asprintf("storage=0x%x parent=0x%x", storageID, parentHandle);
    Response response;
    QString failure;
    try {
        // A body still writing a shot answers Device busy for a moment.
        response = co_await sendBusyRetried(CanonEOSOpcode::listFolderEOS, params(storageID, parentHandle, kListingFlags),
                                            std::nullopt, true);
    } catch (const std::exception& e) {
        failure = domainCode(e);
    }
    // Every path in domainCode yields text, so a null string means that nothing was thrown.
    if (!failure.isNull()) {
        KivoLog::Log::shared().info(QStringLiteral("ptp"), QStringLiteral("0x9109 list ") + description + QStringLiteral(" failed: ") + failure);
        co_return std::nullopt;
    }
    if (!response.isOK()) {
        KivoLog::Log::shared().info(QStringLiteral("ptp"), QString::asprintf("0x9109 list %s refused: 0x%04X ", qPrintable(description),
                                                                             unsigned(response.code))
                                                               + PTPResponse::description(response.code));
        co_return std::nullopt;
    }
    co_return parseFolderListing(response.data);
}

// Returns nullopt only when this folder itself can't be listed or lies too deep. A root with two
// images, one movie and a folder of three images gives 2 + 3 = 5.
QCoro::Task<std::optional<int>> CanonCameraController::countFolderImages(quint32 storageID, std::optional<quint32> parent,
                                                                         int depth)
{
    if (depth > kDeepestFolder) co_return std::nullopt;
    const auto entries = co_await listFolderEOS(storageID, parent);
    if (!entries) co_return std::nullopt;
    int count = 0;
    for (const auto& entry : *entries) {
        // A subfolder that can't be listed adds 0 and doesn't spoil the count of its parent.
        if (entry.isFolder()) count += (co_await countFolderImages(storageID, entry.handle, depth + 1)).value_or(0);
        else if (!entry.isMovie()) ++count;
    }
    co_return count;
}

QCoro::Task<std::optional<int>> CanonCameraController::countCardImages(QList<quint32> storageIDs)
{
    std::optional<int> total;
    for (const quint32 storageID : storageIDs) {
        // The total stays unset until one storage has been listed, so an empty card gives 0 and
        // skips the fallback, while storages that fail are passed over.
        if (const auto count = co_await countFolderImages(storageID, std::nullopt, 0)) total = total.value_or(0) + *count;
    }
    if (total) co_return total;
    // No listing worked: fall back on the object count, which also counts movies.
    const auto all = co_await getNumObjects(kAllStorages, 0);
    if (!all) co_return std::nullopt;
    // Without the folder count the folders cannot be told from the images: unknown.
    const auto folders = co_await getNumObjects(kAllStorages, kAssociation);
    if (!folders) co_return std::nullopt;
    // With 120 objects and 5 folders this gives 115. The two counts come from separate requests
    // and may disagree, so the result is kept from going negative.
    co_return std::max(*all - *folders, 0);
}

// Gathers images in listing order, each with the name of the folder directly around it, not the
// whole path: an image in DCIM/100CANON gets "100CANON". Stopping at the depth limit isn't marked
// as failed.
QCoro::Task<CanonCameraController::CheckedCardImages>
CanonCameraController::collectCardImages(quint32 storageID, std::optional<quint32> parent, QString folder, int depth)
{
    CheckedCardImages result;
    if (depth > kDeepestFolder) co_return result;
    const auto entries = co_await listFolderEOS(storageID, parent);
    if (!entries) {
        result.failed = true;
        co_return result;
    }
    for (const auto& entry : *entries) {
        if (entry.isFolder()) {
            const auto sub = co_await collectCardImages(storageID, entry.handle, entry.name, depth + 1);
            result.images += sub.images;
            // One unreadable subfolder marks the whole result as failed, but the images found
            // elsewhere are kept.
            result.failed = result.failed || sub.failed;
        } else if (!entry.isMovie()) {
            result.images.append(CardImage{entry.handle, entry.format, entry.size, folder, entry.name});
        }
    }
    co_return result;
}

// Each storage is walked even after an earlier one failed, so the images may be a partial list
// whenever failed is set.
QCoro::Task<CanonCameraController::CheckedCardImages> CanonCameraController::listCardImagesChecked(QList<quint32> storageIDs)
{
    CheckedCardImages result;
    for (const quint32 storageID : storageIDs) {
        const auto part = co_await collectCardImages(storageID, std::nullopt, QString(), 0);
        result.images += part.images;
        result.failed = result.failed || part.failed;
    }
    co_return result;
}

// Drops the failed flag; a caller that must tell an empty card from an unreadable one needs
// listCardImagesChecked.
QCoro::Task<QList<CanonCameraController::CardImage>> CanonCameraController::listCardImages(QList<quint32> storageIDs)
{
    co_return (co_await listCardImagesChecked(std::move(storageIDs))).images;
}

} // namespace KivoPTPKit
