/*
 * Decodes a DeviceInfo dataset by moving one PTPDecoder forward, so the reads must stay in dataset
 * order. parse gives up at the first missing code list and fills the struct only from what it has
 * read. isCanon then works on the manufacturer text that parse stored.
 */
#include "PTPWire/PTPDeviceInfo.h"

#include "PTPWire/PTPDecoder.h"

namespace KivoPTPKit {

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
    // A set drops the order and duplicates that readCodeSet keeps, which is enough for the lookups
    // in supports().
    auto operations = decoder.readUInt16Set();
    if (!operations) return std::nullopt;
    auto events = decoder.readUInt16Set();
    if (!events) return std::nullopt;
    auto properties = decoder.readUInt16Set();
    if (!properties) return std::nullopt;
    // CaptureFormats and ImageFormats must be there but are not kept.
    if (!decoder.skipUInt16Array() || !decoder.skipUInt16Array()) return std::nullopt;
    info.operationsSupported = std::move(*operations);
    info.eventsSupported = std::move(*events);
    info.devicePropertiesSupported = std::move(*properties);
    // A dataset that ends right after the image formats still parses, with all four texts empty.
    info.manufacturer = decoder.readString().value_or(QString());
    info.model = decoder.readString().value_or(QString());
    info.deviceVersion = decoder.readString().value_or(QString());
    info.serialNumber = decoder.readString().value_or(QString());
    return info;
}

bool PTPDeviceInfo::isCanon() const
{
    // Matches in any letter case and anywhere in the text, so "Canon Inc." passes; an empty
    // manufacturer gives false.
    return manufacturer.toLower().contains(QLatin1String("canon"));
}

} // namespace KivoPTPKit
