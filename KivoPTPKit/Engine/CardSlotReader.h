#pragma once
// The camera's memory-card slots as standard PTP reports them: GetStorageIDs, then
// GetStorageInfo for each storage that holds media. A storage ID carries the physical slot in
// its upper 16 bits and the logical store in the lower 16, 0 when the slot has no card.
// Used by every engine; GUI thread.

#include "KivoPTPKit/Camera/CardSlot.h"

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace KivoPTPKit {

class PTPSession;

class CardSlotReader {
public:
    // One slot per storage ID in the body's order. Never fails: an empty list (and the
    // error line "cardSlots: GetStorageIDs failed" in `category`) when the IDs cannot be
    // read; a slot whose StorageInfo cannot be read keeps only its number and media flag.
    static QCoro::Task<QList<CardSlot>> read(std::shared_ptr<PTPSession> session, QString category);

    // The slot of one storage ID with what its StorageInfo dataset (when read) says.
    static CardSlot slot(quint32 storageID, const std::optional<QByteArray>& storageInfo);

    // Capacity, free bytes and description of a StorageInfo dataset, each as far as the
    // dataset goes: a reply cut short keeps every figure that arrived whole.
    static void readSummary(const QByteArray& storageInfo, CardSlot& slot);
};

} // namespace KivoPTPKit
