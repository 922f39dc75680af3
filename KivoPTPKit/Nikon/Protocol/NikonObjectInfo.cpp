/*
 * Reads the leading fields of an ObjectInfo dataset in their wire order and skips those the struct
 * does not keep. One length check covers the fixed part; the file name behind it is optional.
 */
#include "KivoPTPKit/Nikon/Protocol/NikonObjectInfo.h"

#include "KivoPTPKit/Nikon/Protocol/NikonCodes.h"
#include "PTPWire/PTPDecoder.h"

namespace KivoPTPKit {

std::optional<NikonObjectInfo> NikonObjectInfo::parse(const QByteArray& data)
{
    // StorageID, ObjectFormat, ProtectionStatus, ObjectCompressedSize, ThumbFormat, six
    // thumbnail and image dimensions, ParentObject.
    constexpr qsizetype throughParent = 4 + 2 + 2 + 4 + 2 + 6 * 4 + 4;
    // The sum is 42 bytes. The unchecked dereferences below depend on this test, so a field read
    // added here must be added to the sum as well.
    if (data.size() < throughParent) return std::nullopt;
    PTPDecoder decoder(data);
    NikonObjectInfo info;
    info.storageID = *decoder.readUInt32();
    info.objectFormat = *decoder.readUInt16();
    decoder.skip(2);
    info.objectSize = *decoder.readUInt32();
    // Steps over ThumbFormat and the six dimensions, 26 bytes.
    decoder.skip(2 + 6 * 4);
    info.parentObject = *decoder.readUInt32();
    // AssociationType, AssociationDesc, SequenceNumber, then Filename.
    if (decoder.remaining() >= 2 + 4 + 4) {
        decoder.skip(2 + 4 + 4);
        info.filename = decoder.readString().value_or(QString());
    }
    return info;
}

bool NikonObjectInfo::isJPEG() const { return objectFormat == NikonObjectFormat::exifJPEG; }

bool NikonObjectInfo::isFolder() const { return objectFormat == NikonObjectFormat::association; }

} // namespace KivoPTPKit
