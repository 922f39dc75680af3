/*
 * Decodes a property description from front to back and offers its values as plain unsigned
 * numbers. Code, type and GetSet are required; what follows is kept as far as it can be read. The
 * type read at the start governs how the later values are read, so the order of the reads must
 * stay as it is.
 */
#include "KivoPTPKit/Nikon/Protocol/NikonPropDesc.h"

#include "PTPWire/PTPDecoder.h"

namespace KivoPTPKit {

namespace {
constexpr quint8 formRange = 1;
constexpr quint8 formEnumeration = 2;
} // namespace

std::optional<NikonPropDesc> NikonPropDesc::parse(const QByteArray& data)
{
    // PropertyCode, DataType and GetSet must all be there.
    if (data.size() < 2 + 2 + 1) return std::nullopt;
    PTPDecoder decoder(data);
    NikonPropDesc desc;
    desc.code = *decoder.readUInt16();
    const auto type = ptpDataTypeFromRawValue(*decoder.readUInt16());
    if (!type) return std::nullopt;
    desc.dataType = *type;
    desc.isWritable = *decoder.readUInt8() == 1;
    (void)decoder.readValue(*type); // factory default
    desc.current = decoder.readValue(*type);
    const auto form = decoder.readUInt8();
    // The form byte is an optional: if the reply ended before it, neither comparison holds and the
    // choices stay empty.
    if (form == formEnumeration) {
        const auto count = decoder.readUInt16();
        if (count && *count > 0) {
            // Every value takes at least one byte (a string its count byte): size by what is there.
            const qsizetype width = byteWidth(*type).value_or(1);
            // The count comes from the reply and is not trusted for the allocation: with 10 bytes
            // left and a 2-byte type, at most 5 entries are reserved.
            desc.choices.reserve(std::min<qsizetype>(*count, decoder.remaining() / width));
            for (quint16 i = 0; i < *count; ++i) {
                auto value = decoder.readValue(*type);
                if (!value) break;
                desc.choices.append(std::move(*value));
            }
        }
    } else if (form == formRange) {
        for (int i = 0; i < 3; ++i) (void)decoder.readValue(*type);
    }
    return desc;
}

std::optional<quint32> NikonPropDesc::currentUInt32() const
{
    return current ? current->asUInt32() : std::nullopt;
}

QList<quint32> NikonPropDesc::choiceUInt32s() const
{
    QList<quint32> out;
    out.reserve(choices.size());
    for (const auto& choice : choices)
        if (const auto value = choice.asUInt32()) out.append(*value);
    return out;
}

} // namespace KivoPTPKit
