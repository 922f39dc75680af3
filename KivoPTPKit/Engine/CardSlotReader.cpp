#include "KivoPTPKit/Engine/CardSlotReader.h"

#include "KivoLog/Log.h"
#include "PTPWire/PTPCodes.h"
#include "KivoPTPKit/Transport/PTPSession.h"
#include "PTPWire/PTPStorageInfo.h"

namespace KivoPTPKit {

CardSlot CardSlotReader::slot(quint32 storageID, const std::optional<PTPStorageInfo>& info)
{
    CardSlot slot;
    slot.slot = int(storageID >> 16);
    slot.hasMedia = (storageID & 0xFFFF) != 0;
    if (slot.hasMedia && info) {
        slot.capacityBytes = info->maxCapacity;
        slot.freeBytes = info->freeSpaceBytes;
        // Bodies name the medium ("SD", "CF") in the description and leave the label empty.
        slot.label = info->storageDescription;
    }
    return slot;
}

QCoro::Task<QList<CardSlot>> CardSlotReader::read(std::shared_ptr<PTPSession> session, QString category)
{
    auto& log = KivoLog::Log::shared();
    QList<CardSlot> found;
    std::optional<PTPSession::Response> ids;
    try {
        ids = co_await session->send(PTPOpcode::getStorageIDs);
    } catch (const std::exception&) {
    }
    if (!ids || !ids->isOK()) {
        log.error(category, QStringLiteral("cardSlots: GetStorageIDs failed"));
        co_return found;
    }
    for (const quint32 storageID : PTPStorageInfo::parseStorageIDs(ids->data)) {
        std::optional<PTPStorageInfo> info;
        if (storageID & 0xFFFF) {
            try {
                QList<quint32> parameters{storageID};
                const PTPSession::Response response = co_await session->send(PTPOpcode::getStorageInfo, parameters);
                if (response.isOK()) info = PTPStorageInfo::parse(response.data);
            } catch (const std::exception&) {
            }
        }
        const CardSlot s = slot(storageID, info);
        found.append(s);
        QString line = QString::asprintf("cardSlots: slot %d media=%s id=0x%08X", s.slot, s.hasMedia ? "true" : "false", storageID);
        if (s.capacityBytes) line += QStringLiteral(" capacity=%1GB").arg(*s.capacityBytes / 1'000'000'000ull);
        if (s.freeBytes) line += QStringLiteral(" free=%1GB").arg(*s.freeBytes / 1'000'000'000ull);
        if (s.label) line += QStringLiteral(" label=") + *s.label;
        log.debug(category, line);
    }
    co_return found;
}

} // namespace KivoPTPKit
