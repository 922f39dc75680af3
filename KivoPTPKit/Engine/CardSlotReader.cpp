/*
 * Asks the camera for its storage IDs, then queries the storages with media one after another and
 * builds one CardSlot from each ID and its reply. Failures are absorbed on the way: without IDs
 * the list is empty, and without storage details the slot still appears in it.
 */
#include "KivoPTPKit/Engine/CardSlotReader.h"

#include "KivoLog/Log.h"
#include "PTPWire/PTPCodes.h"
#include "KivoPTPKit/Transport/PTPSession.h"
#include "PTPWire/PTPDecoder.h"
#include "PTPWire/PTPStorageInfo.h"

namespace KivoPTPKit {

void CardSlotReader::readSummary(const QByteArray& storageInfo, CardSlot& slot)
{
    PTPDecoder decoder(storageInfo);
    // Three 16-bit fields come first. The decoder only moves forward, so the reads below must
    // follow the dataset's field order.
    decoder.skip(3 * 2); // storage type, file-system type, access capability
    // Joins two 32-bit halves, low half first: low 0 and high 1 give 4294967296. The high half is
    // widened before the shift, as shifting a 32-bit value by 32 is undefined.
    const auto readUInt64 = [&decoder]() -> std::optional<quint64> {
        const auto low = decoder.readUInt32();
        const auto high = decoder.readUInt32();
        if (!low || !high) return std::nullopt;
        return (quint64(*high) << 32) | *low;
    };
    slot.capacityBytes = readUInt64();
    slot.freeBytes = readUInt64();
    decoder.skip(4); // free space in images
    // Bodies name the medium ("SD", "CF") in the description and leave the volume label empty.
    slot.label = decoder.readString();
}

CardSlot CardSlotReader::slot(quint32 storageID, const std::optional<QByteArray>& storageInfo)
{
    CardSlot slot;
    // 0x00020001 gives slot 2 with media, 0x00020000 slot 2 without.
    slot.slot = int(storageID >> 16);
    slot.hasMedia = (storageID & 0xFFFF) != 0;
    if (slot.hasMedia && storageInfo) readSummary(*storageInfo, slot);
    return slot;
}

// The session is taken by value so that the coroutine keeps it alive across its awaits.
QCoro::Task<QList<CardSlot>> CardSlotReader::read(std::shared_ptr<PTPSession> session, QString category)
{
    auto& log = KivoLog::Log::shared();
    QList<CardSlot> found;
    std::optional<PTPSession::Response> ids;
    // An exception leaves ids empty, so it takes the same path as a reply that is not OK.
    try {
        ids = co_await session->send(PTPOpcode::getStorageIDs);
    } catch (const std::exception&) {
    }
    if (!ids || !ids->isOK()) {
        log.error(category, QStringLiteral("cardSlots: GetStorageIDs failed"));
        co_return found;
    }
    for (const quint32 storageID : PTPStorageInfo::parseStorageIDs(ids->data)) {
        std::optional<QByteArray> info;
        if (storageID & 0xFFFF) {
            try {
                QList<quint32> parameters{storageID};
                const PTPSession::Response response = co_await session->send(PTPOpcode::getStorageInfo, parameters);
                if (response.isOK()) info = response.data;
            } catch (const std::exception&) {
            }
        }
        const CardSlot s = slot(storageID, info);
        found.append(s);
        QString line = QString::asprintf("cardSlots: slot %d media=%s id=0x%08X", s.slot, s.hasMedia ? "true" : "false", storageID);
        // Whole decimal gigabytes, rounded down: 31,900,000,000 bytes are logged as 31GB.
        if (s.capacityBytes) line += QStringLiteral(" capacity=%1GB").arg(*s.capacityBytes / 1'000'000'000ull);
        if (s.freeBytes) line += QStringLiteral(" free=%1GB").arg(*s.freeBytes / 1'000'000'000ull);
        if (s.label) line += QStringLiteral(" label=") + *s.label;
        log.debug(category, line);
    }
    co_return found;
}

} // namespace KivoPTPKit
