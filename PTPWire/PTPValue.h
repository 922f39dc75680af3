#pragma once
// PTP data-type codes and the tagged value of the scalar and string types that the
// property descriptions and property writes carry.

#include <QHashFunctions>
#include <QString>
#include <optional>
#include <variant>

namespace KivoPTPKit {

enum class PTPDataType : quint16 {
    undefined = 0x0000,
    int8 = 0x0001,
    uint8 = 0x0002,
    int16 = 0x0003,
    uint16 = 0x0004,
    int32 = 0x0005,
    uint32 = 0x0006,
    int64 = 0x0007,
    uint64 = 0x0008,
    int128 = 0x0009,
    uint128 = 0x000A,
    arrayInt8 = 0x4001,
    arrayUInt8 = 0x4002,
    arrayInt16 = 0x4003,
    arrayUInt16 = 0x4004,
    arrayInt32 = 0x4005,
    arrayUInt32 = 0x4006,
    arrayInt64 = 0x4007,
    arrayUInt64 = 0x4008,
    string = 0xFFFF,
};

// The data type with this code, or nullopt for a code that names none.
std::optional<PTPDataType> ptpDataTypeFromRawValue(quint16 rawValue);
constexpr quint16 rawValue(PTPDataType type) { return quint16(type); }
// Byte width of the fixed-width integer types; nullopt for undefined, arrays and string.
std::optional<int> byteWidth(PTPDataType type);

inline size_t qHash(PTPDataType type, size_t seed = 0) noexcept { return ::qHash(quint16(type), seed); }

// One PTP value of a scalar or string type. There is no case for 64/128-bit integers or
// arrays. Values of different cases are never equal (uint16 5 != uint32 5).
class PTPValue {
public:
    // Case index, also the order used for hashing.
    enum class Kind { uint8, uint16, uint32, int8, int16, int32, string };

    PTPValue() : m_value(quint8(0)) {}

    static PTPValue fromUInt8(quint8 v) { return PTPValue(Storage(std::in_place_index<0>, v)); }
    static PTPValue fromUInt16(quint16 v) { return PTPValue(Storage(std::in_place_index<1>, v)); }
    static PTPValue fromUInt32(quint32 v) { return PTPValue(Storage(std::in_place_index<2>, v)); }
    static PTPValue fromInt8(qint8 v) { return PTPValue(Storage(std::in_place_index<3>, v)); }
    static PTPValue fromInt16(qint16 v) { return PTPValue(Storage(std::in_place_index<4>, v)); }
    static PTPValue fromInt32(qint32 v) { return PTPValue(Storage(std::in_place_index<5>, v)); }
    static PTPValue fromString(QString v) { return PTPValue(Storage(std::in_place_index<6>, std::move(v))); }

    Kind kind() const { return Kind(m_value.index()); }

    // Payload accessors: nullopt when the value is of another case.
    std::optional<quint8> uint8Value() const { return get<0>(); }
    std::optional<quint16> uint16Value() const { return get<1>(); }
    std::optional<quint32> uint32Value() const { return get<2>(); }
    std::optional<qint8> int8Value() const { return get<3>(); }
    std::optional<qint16> int16Value() const { return get<4>(); }
    std::optional<qint32> int32Value() const { return get<5>(); }
    std::optional<QString> stringValue() const { return get<6>(); }

    // Decimal text of the payload (a leading minus for negative values), or the text itself.
    QString description() const;
    // The unsigned cases widened; signed cases when not negative; nullopt for strings.
    std::optional<quint32> asUInt32() const;

    friend bool operator==(const PTPValue& a, const PTPValue& b) { return a.m_value == b.m_value; }
    friend bool operator!=(const PTPValue& a, const PTPValue& b) { return !(a == b); }
    friend size_t qHash(const PTPValue& value, size_t seed) noexcept;

private:
    using Storage = std::variant<quint8, quint16, quint32, qint8, qint16, qint32, QString>;
    explicit PTPValue(Storage v) : m_value(std::move(v)) {}
    template <std::size_t I>
    std::optional<std::variant_alternative_t<I, Storage>> get() const {
        if (m_value.index() != I) return std::nullopt;
        return std::get<I>(m_value);
    }
    Storage m_value;
};

inline size_t qHash(const PTPValue& value) noexcept { return qHash(value, 0); }

} // namespace KivoPTPKit
