/*
 * Decodes a PTP device description from raw bytes, reading the fields strictly in dataset order
 * through one decoder. A dataset that ends before the format lists are complete is rejected as a
 * whole, while the text fields after them fall back to empty strings. The brand test works on the
 * decoded manufacturer text.
 */
#include "KivoPTPKit/PTP/PTPDeviceInfo.h"

#include "KivoPTPKit/PTP/PTPDecoder.h"

namespace KivoPTPKit {

namespace {
// Turns a code array into a set, so order and duplicates are lost. An empty array gives an empty
// set; nullopt means that the read failed.
std::optional<QSet<quint16>> readSet(PTPDecoder& decoder)
{
    auto codes = PTPDeviceInfo::readCodeSet(decoder);
    if (!codes) return std::nullopt;
    return QSet<quint16>(codes->cbegin(), codes->cend());
}
} // namespace

std::optional<QList<quint16>> PTPDeviceInfo::readCodeSet(PTPDecoder& decoder)
{
    return decoder.readUInt16Array();
}

std::optional<PTPDeviceInfo> PTPDeviceInfo::parse(const QByteArray& data)
{
    PTPDecoder decoder(data);
    PTPDeviceInfo info;
    if (!decoder.readUInt16()) return std::nullopt; // StandardVersion
    const auto vendorExtensionID = decoder.readUInt32();
    if (!vendorExtensionID) return std::nullopt;
    info.vendorExtensionID = *vendorExtensionID;
    // VendorExtensionVersion, VendorExtensionDesc and FunctionalMode are read past; a
    // dataset that ends among them fails at OperationsSupported.
    decoder.readUInt16();
    decoder.readString();
    decoder.readUInt16();
    auto operations = readSet(decoder);
    if (!operations) return std::nullopt;
    auto events = readSet(decoder);
    if (!events) return std::nullopt;
    auto properties = readSet(decoder);
    if (!properties) return std::nullopt;
    // Both lists are dropped but must still be consumed, because the strings below start right
    // after them.
    if (!readCodeSet(decoder) || !readCodeSet(decoder)) return std::nullopt; // capture and image formats
    info.operationsSupported = std::move(*operations);
    info.eventsSupported = std::move(*events);
    info.devicePropertiesSupported = std::move(*properties);
    info.manufacturer = decoder.readString().value_or(QString());
    info.model = decoder.readString().value_or(QString());
    info.deviceVersion = decoder.readString().value_or(QString());
    info.serialNumber = decoder.readString().value_or(QString());
    return info;
}

bool PTPDeviceInfo::isCanon() const
{
    return manufacturer.toLower().contains(QLatin1String("canon"));
}

} // namespace KivoPTPKit
