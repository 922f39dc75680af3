/*
 * Maps raw type codes to PTPDataType and implements the PTPValue operations that depend on the
 * active case. Text, number and hash each visit the variant, so a new case must fit every visitor
 * here.
 */
#include "PTPWire/PTPValue.h"

namespace KivoPTPKit {

std::optional<PTPDataType> ptpDataTypeFromRawValue(quint16 rawValue)
{
    // The ranges mirror the enumerators, so 0x000B and 0x4009 give nullopt; a new enumerator
    // outside them needs this test widened.
    if (rawValue <= 0x000A || (rawValue >= 0x4001 && rawValue <= 0x4008) || rawValue == 0xFFFF)
        return PTPDataType(rawValue);
    return std::nullopt;
}

std::optional<int> byteWidth(PTPDataType type)
{
    switch (type) {
    case PTPDataType::int8:
    case PTPDataType::uint8: return 1;
    case PTPDataType::int16:
    case PTPDataType::uint16: return 2;
    case PTPDataType::int32:
    case PTPDataType::uint32: return 4;
    case PTPDataType::int64:
    case PTPDataType::uint64: return 8;
    case PTPDataType::int128:
    case PTPDataType::uint128: return 16;
    default: return std::nullopt;
    }
}

QString PTPValue::description() const
{
    return std::visit(
        [](const auto& v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>) return v;
            else if constexpr (std::is_signed_v<T>) return QString::number(qint64(v));
            else return QString::number(quint64(v));
        },
        m_value);
}

std::optional<quint32> PTPValue::asUInt32() const
{
    return std::visit(
        [](const auto& v) -> std::optional<quint32> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>) return std::nullopt;
            else if constexpr (std::is_signed_v<T>) {
                // int16 -1 gives nullopt, not 4294967295; int16 5 gives 5.
                if (v < 0) return std::nullopt;
                return quint32(v);
            } else return quint32(v);
        },
        m_value);
}

size_t qHash(const PTPValue& value, size_t seed) noexcept
{
    // The case index is mixed in first, so uint16 5 and uint32 5, which are unequal, do not hash
    // their payloads from the same input seed.
    seed = ::qHash(int(value.m_value.index()), seed);
    return std::visit([seed](const auto& v) { return ::qHash(v, seed); }, value.m_value);
}

} // namespace KivoPTPKit
