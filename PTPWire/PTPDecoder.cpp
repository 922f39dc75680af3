#include "PTPWire/PTPDecoder.h"

namespace KivoPTPKit {

std::optional<QString> PTPDecoder::readString()
{
    const auto count = readUInt8();
    if (!count) return std::nullopt;
    const qsizetype units = *count;
    if (units == 0) return QString();
    if (remaining() < 2 * units) return std::nullopt;
    qsizetype length = 0;
    while (length < units && load<quint16>(m_offset + 2 * length) != 0) ++length;
    QString text(length, Qt::Uninitialized);
    auto* out = text.data();
    for (qsizetype i = 0; i < length; ++i) out[i] = QChar(load<quint16>(m_offset + 2 * i));
    m_offset += 2 * units;
    return text;
}

std::optional<QByteArray> PTPDecoder::readBytes(qsizetype n)
{
    if (n < 0 || remaining() < n) return std::nullopt;
    QByteArray bytes = m_data.mid(m_offset, n);
    m_offset += n;
    return bytes;
}

void PTPDecoder::skip(qsizetype n)
{
    if (n <= 0) return;
    m_offset = remaining() < n ? std::max(m_offset, m_data.size()) : m_offset + n;
}

namespace {
template <typename T>
std::optional<PTPValue> wrap(std::optional<T> value, PTPValue (*make)(T))
{
    if (!value) return std::nullopt;
    return make(std::move(*value));
}
} // namespace

std::optional<PTPValue> PTPDecoder::readValue(PTPDataType type)
{
    switch (type) {
    case PTPDataType::int8: return wrap(readInt8(), &PTPValue::fromInt8);
    case PTPDataType::uint8: return wrap(readUInt8(), &PTPValue::fromUInt8);
    case PTPDataType::int16: return wrap(readInt16(), &PTPValue::fromInt16);
    case PTPDataType::uint16: return wrap(readUInt16(), &PTPValue::fromUInt16);
    case PTPDataType::int32: return wrap(readInt32(), &PTPValue::fromInt32);
    case PTPDataType::uint32: return wrap(readUInt32(), &PTPValue::fromUInt32);
    case PTPDataType::string: return wrap(readString(), &PTPValue::fromString);
    default: return std::nullopt;
    }
}

std::optional<QList<PTPValue>> PTPDecoder::readArray(PTPDataType type)
{
    const auto count = readUInt32();
    if (!count) return std::nullopt;
    if (*count == 0) return QList<PTPValue>();
    // Every readable element takes at least one byte (a string at least its count byte), so
    // a count beyond the remaining bytes cannot be satisfied: refuse before allocating.
    const auto width = byteWidth(type);
    const qsizetype minimum = type == PTPDataType::string ? 1 : (width && *width <= 4 ? *width : 0);
    if (minimum == 0 || qsizetype(*count) > remaining() / minimum) return std::nullopt;
    QList<PTPValue> values;
    values.reserve(qsizetype(*count));
    for (quint32 i = 0; i < *count; ++i) {
        auto value = readValue(type);
        if (!value) return std::nullopt;
        values.append(std::move(*value));
    }
    return values;
}

template <typename T>
std::optional<QList<T>> PTPDecoder::readUIntArray()
{
    const auto count = readUInt32();
    if (!count) return std::nullopt;
    if (qsizetype(*count) > remaining() / qsizetype(sizeof(T))) return std::nullopt;
    QList<T> values;
    values.resize(qsizetype(*count));
    T* out = values.data();
    for (quint32 i = 0; i < *count; ++i) out[i] = load<T>(m_offset + qsizetype(i) * qsizetype(sizeof(T)));
    m_offset += qsizetype(*count) * qsizetype(sizeof(T));
    return values;
}

std::optional<QList<quint16>> PTPDecoder::readUInt16Array() { return readUIntArray<quint16>(); }

bool PTPDecoder::skipUInt16Array()
{
    const auto count = readUInt32();
    if (!count || qsizetype(*count) > remaining() / 2) return false;
    m_offset += 2 * qsizetype(*count);
    return true;
}

std::optional<QSet<quint16>> PTPDecoder::readUInt16Set()
{
    const auto count = readUInt32();
    if (!count || qsizetype(*count) > remaining() / 2) return std::nullopt;
    QSet<quint16> codes;
    codes.reserve(qsizetype(*count));
    for (quint32 i = 0; i < *count; ++i) codes.insert(load<quint16>(m_offset + 2 * qsizetype(i)));
    m_offset += 2 * qsizetype(*count);
    return codes;
}
std::optional<QList<quint32>> PTPDecoder::readUInt32Array() { return readUIntArray<quint32>(); }

} // namespace KivoPTPKit
