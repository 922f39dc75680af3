/*
 * Reads an ObjectInfo dataset front to back with one decoder, keeping some fields and skipping the
 * rest by their byte widths. Only the storage id and format are required; a dataset that ends
 * after them leaves zeros, an empty name and absent dates.
 */
#include "PTPWire/PTPObjectInfo.h"

#include "PTPWire/PTPDateTime.h"
#include "PTPWire/PTPDecoder.h"

namespace KivoPTPKit {

std::optional<PTPObjectInfo> PTPObjectInfo::parse(const QByteArray& data) {
    PTPDecoder d(data);
    PTPObjectInfo info;
    const auto storage = d.readUInt32();
    const auto format = d.readUInt16();
    if (!storage || !format) return std::nullopt;
    info.storageID = *storage;
    info.objectFormat = *format;
    d.skip(2);                                        // protection status
    // A failed read here means fewer than four bytes are left, and the next skip stops at the end,
    // so later fields come out missing instead of being read from shifted positions.
    info.compressedSize = d.readUInt32().value_or(0);
    d.skip(2 + 4 + 4 + 4);                            // thumb format, size, width, height
    info.imagePixWidth = d.readUInt32().value_or(0);
    info.imagePixHeight = d.readUInt32().value_or(0);
    d.skip(4);                                        // bit depth
    info.parentObject = d.readUInt32().value_or(0);
    d.skip(2 + 4 + 4);                                // association type, description, sequence
    info.filename = d.readString().value_or(QString());
    // The dates are PTP date-time texts.
    if (const auto captured = d.readString()) info.captureDate = PTPDateTime::parse(*captured);
    if (const auto modified = d.readString()) info.modificationDate = PTPDateTime::parse(*modified);
    return info;
}

} // namespace KivoPTPKit
