#include "Platform/ImageCapture/Usb/PtpDatasets.h"

#include "KivoPTPKit/PTP/NikonCodes.h"
#include "KivoPTPKit/PTP/PTPDecoder.h"

using KivoPTPKit::PTPDecoder;

namespace KivoImageCapture {

std::optional<PtpObjectInfo> PtpObjectInfo::parse(const QByteArray& data) {
    PTPDecoder d(data);
    PtpObjectInfo info;
    const auto storage = d.readUInt32();
    const auto format = d.readUInt16();
    if (!storage || !format) return std::nullopt;
    info.storageID = *storage;
    info.objectFormat = *format;
    d.skip(2);                                        // protection status
    info.compressedSize = d.readUInt32().value_or(0);
    d.skip(2 + 4 + 4 + 4);                            // thumb format, size, width, height
    info.imagePixWidth = d.readUInt32().value_or(0);
    info.imagePixHeight = d.readUInt32().value_or(0);
    d.skip(4);                                        // bit depth
    info.parentObject = d.readUInt32().value_or(0);
    d.skip(2 + 4 + 4);                                // association type, description, sequence
    info.filename = d.readString().value_or(QString());
    // The date texts have the form of the DateTime property ("yyyyMMddTHHmmss", optional
    // fraction and zone), whose reader the PTP core already has.
    if (const auto captured = d.readString()) info.captureDate = KivoPTPKit::NikonDateTime::parse(*captured);
    if (const auto modified = d.readString()) info.modificationDate = KivoPTPKit::NikonDateTime::parse(*modified);
    return info;
}

} // namespace KivoImageCapture
