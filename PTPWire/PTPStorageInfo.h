#pragma once
// The StorageInfo dataset (GetStorageInfo) and the storage-ID list (GetStorageIDs).
// Strict about the numeric fields, lenient about the two trailing texts.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace KivoPTPKit {

struct PTPStorageInfo {
    quint16 storageType = 0;
    quint16 filesystemType = 0;
    quint16 accessCapability = 0;
    quint64 maxCapacity = 0;
    quint64 freeSpaceBytes = 0;
    quint32 freeSpaceImages = 0;
    QString storageDescription;
    QString volumeLabel;

    // nullopt when the buffer ends before the six numeric fields (26 bytes); an unreadable
    // text becomes empty; bytes after the volume label are ignored.
    static std::optional<PTPStorageInfo> parse(const QByteArray& data);
    // The IDs read, in order; a list cut short by the buffer is returned as far as it goes.
    static QList<quint32> parseStorageIDs(const QByteArray& data);
    // Physical card slot (1 or 2) of a storage ID whose logical store is not 0.
    static std::optional<int> slot(quint32 storageID);

    // "type 0x4 fs 0x2 access 0x0 capacity … free … freeImages … description '…' label '…'"
    QString logDescription() const;

    friend bool operator==(const PTPStorageInfo&, const PTPStorageInfo&) = default;
};

} // namespace KivoPTPKit
