/*
 * Appends strings and tagged values to the encoder's buffer through its fixed-width writers, so
 * fields lie in the buffer in call order.
 */
#include "PTPWire/PTPEncoder.h"

namespace KivoPTPKit {

namespace {
constexpr qsizetype maxStringUnits = 254;
}

void PTPEncoder::writeString(const QString& text)
{
    if (text.isEmpty()) {
        writeUInt8(0);
        return;
    }
    qsizetype units = text.size();
    if (units > maxStringUnits) {
        units = maxStringUnits;
        // For 300 units the cut is at 254; if the last kept unit, index 253, is a high surrogate,
        // its partner is cut off, so it goes too.
        if (text.at(units - 1).isHighSurrogate()) --units;
    }
    m_data.reserve(m_data.size() + 1 + 2 * (units + 1));
    writeUInt8(quint8(units + 1));
    for (qsizetype i = 0; i < units; ++i) writeUInt16(text.at(i).unicode());
    writeUInt16(0);
}

void PTPEncoder::writeValue(const PTPValue& value)
{
    // The kind selects the accessor of the same case, so the optional dereferenced in each branch
    // holds a value.
    switch (value.kind()) {
    case PTPValue::Kind::uint8: writeUInt8(*value.uint8Value()); break;
    case PTPValue::Kind::int8: writeInt8(*value.int8Value()); break;
    case PTPValue::Kind::uint16: writeUInt16(*value.uint16Value()); break;
    case PTPValue::Kind::int16: writeInt16(*value.int16Value()); break;
    case PTPValue::Kind::uint32: writeUInt32(*value.uint32Value()); break;
    case PTPValue::Kind::int32: writeInt32(*value.int32Value()); break;
    case PTPValue::Kind::string: writeString(*value.stringValue()); break;
    }
}

} // namespace KivoPTPKit
