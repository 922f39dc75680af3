#include "PTPWire/DevicePropDesc.h"

#include "PTPWire/PTPDecoder.h"

namespace KivoPTPKit {

std::optional<QList<PTPValue>> DevicePropDesc::allowedValues() const
{
    if (const auto* values = std::get_if<Enumeration>(&form)) return *values;
    return std::nullopt;
}

std::optional<DevicePropDesc> DevicePropDesc::parse(const QByteArray& data)
{
    PTPDecoder decoder(data);
    DevicePropDesc desc;
    const auto code = decoder.readUInt16();
    const auto typeCode = decoder.readUInt16();
    if (!code || !typeCode) return std::nullopt;
    const auto type = ptpDataTypeFromRawValue(*typeCode);
    if (!type) return std::nullopt;
    const auto getSet = decoder.readUInt8();
    if (!getSet) return std::nullopt;
    auto factoryDefault = decoder.readValue(*type);
    if (!factoryDefault) return std::nullopt;
    auto current = decoder.readValue(*type);
    if (!current) return std::nullopt;
    const auto formFlag = decoder.readUInt8();
    if (!formFlag) return std::nullopt;

    desc.propertyCode = *code;
    desc.dataType = *type;
    desc.isWritable = *getSet == 1;
    desc.factoryDefault = std::move(*factoryDefault);
    desc.currentValue = std::move(*current);

    if (*formFlag == 1) {
        auto min = decoder.readValue(*type);
        auto max = decoder.readValue(*type);
        auto step = decoder.readValue(*type);
        if (!min || !max || !step) return std::nullopt;
        desc.form = Range{std::move(*min), std::move(*max), std::move(*step)};
    } else if (*formFlag == 2) {
        const auto count = decoder.readUInt16();
        if (!count) return std::nullopt;
        // Each value takes at least one byte: a count beyond the bytes left cannot be met.
        if (*count > decoder.remaining()) return std::nullopt;
        Enumeration values;
        values.reserve(*count);
        for (int i = 0; i < *count; ++i) {
            auto value = decoder.readValue(*type);
            if (!value) return std::nullopt;
            values.append(std::move(*value));
        }
        desc.form = std::move(values);
    }
    return desc;
}

} // namespace KivoPTPKit
