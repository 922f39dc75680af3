/*
 * Decodes storage datasets and interprets storage IDs. parse checks the length of the fixed part
 * once and then reads it without further tests, while parseStorageIDs accepts a truncated list.
 */
#include "PTPWire/PTPStorageInfo.h"

#include "PTPWire/PTPDecoder.h"

namespace KivoPTPKit {

namespace {
std::optional<quint64> readUInt64(PTPDecoder& decoder)
{
    const auto low = decoder.readUInt32();
    const auto high = decoder.readUInt32();
    if (!low || !high) return std::nullopt;
    // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32; low
    // 0 and high 1 give 4294967296.
    return (quint64(*high) << 32) | *low;
}
} // namespace

std::optional<PTPStorageInfo> PTPStorageInfo::parse(const QByteArray& data)
{
    // 2 + 2 + 2 + 8 + 8 + 4 = 26, so none of the numeric dereferences below can meet an empty
    // optional.
    if (data.size() < 26) return std::nullopt;
    PTPDecoder decoder(data);
    PTPStorageInfo info;
    info.storageType = *decoder.readUInt16();
    info.filesystemType = *decoder.readUInt16();
    info.accessCapability = *decoder.readUInt16();
    info.maxCapacity = *readUInt64(decoder);
    info.freeSpaceBytes = *readUInt64(decoder);
    info.freeSpaceImages = *decoder.readUInt32();
    info.storageDescription = decoder.readString().value_or(QString());
    info.volumeLabel = decoder.readString().value_or(QString());
    return info;
}

QList<quint32> PTPStorageInfo::parseStorageIDs(const QByteArray& data)
{
    PTPDecoder decoder(data);
    const auto count = decoder.readUInt32();
    if (!count) return {};
    // A count of 5 with 10 bytes left gives 2, which bounds both the reservation and the reads.
    const qsizetype present = std::min(qsizetype(*count), decoder.remaining() / 4);
    QList<quint32> ids;
    ids.reserve(present);
    for (qsizetype i = 0; i < present; ++i) ids.append(*decoder.readUInt32());
    return ids;
}

std::optional<int> PTPStorageInfo::slot(quint32 storageID)
{
    // 0x00020001 gives 2; 0x00010000 (low half 0) and 0x00030001 give nullopt.
    if (storageID < 0x00010000 || storageID > 0x0002FFFF || (storageID & 0xFFFF) == 0) return std::nullopt;
    return int(storageID >> 16);
}

QString PTPStorageInfo::logDescription() const
{
    // A single arg call substitutes all texts in one pass, so a "%1" inside the description stays
    // as it is.
    return QStringLiteral("type 0x%1 fs 0x%2 access 0x%3 capacity %4 free %5 freeImages %6 description '%7' label '%8'")
        .arg(QString::number(storageType, 16), QString::number(filesystemType, 16),
             QString::number(accessCapability, 16), QString::number(maxCapacity), QString::number(freeSpaceBytes),
             QString::number(freeSpaceImages), storageDescription, volumeLabel);
}

} // namespace KivoPTPKit
