/*
 * Converts between camera values and display text by choosing a value table from the property
 * code. The two directions are not fully symmetric: label() always produces some text, while
 * rawValue() answers only for labels that a table knows.
 */
#include "KivoPTPKit/Canon/Protocol/CanonPropertyFormatter.h"

#include "KivoPTPKit/Canon/Protocol/CanonProperty.h"
#include "KivoPTPKit/Canon/Protocol/CanonValueTables.h"

namespace KivoPTPKit::CanonPropertyFormatter {

QString label(quint16 code, const PTPValue& value)
{
    quint32 unsignedValue = 0;
    switch (value.kind()) {
    case PTPValue::Kind::int8:
    case PTPValue::Kind::int16:
    case PTPValue::Kind::int32:
    case PTPValue::Kind::string:
        return value.description();
    // The kind decides which accessor holds a value, so the dereference must match its case.
    case PTPValue::Kind::uint8: unsignedValue = *value.uint8Value(); break;
    case PTPValue::Kind::uint16: unsignedValue = *value.uint16Value(); break;
    case PTPValue::Kind::uint32: unsignedValue = *value.uint32Value(); break;
    }
    // The tables take 16-bit codes: 0x00010048 is looked up as 0x0048, while the default case
    // prints the full 65608.
    const quint16 low = quint16(unsignedValue & 0xFFFF);
    switch (code) {
    case CanonProperty::aperture: return CanonApertureValues::label(low);
    case CanonProperty::shutterSpeed: return CanonShutterValues::label(low);
    case CanonProperty::iso: return CanonISOValues::label(low);
    case CanonProperty::whiteBalance: return CanonWhiteBalanceValues::label(low);
    default: return QString::number(unsignedValue);
    }
}

std::optional<PTPValue> rawValue(quint16 code, const QString& label)
{
    std::optional<quint16> raw;
    switch (code) {
    case CanonProperty::aperture: raw = CanonApertureValues::raw(label); break;
    case CanonProperty::shutterSpeed: raw = CanonShutterValues::raw(label); break;
    case CanonProperty::iso: raw = CanonISOValues::raw(label); break;
    case CanonProperty::whiteBalance: raw = CanonWhiteBalanceValues::raw(label); break;
    default: break;
    }
    // Covers both a property without a table and a label its table lacks.
    if (!raw) return std::nullopt;
    return PTPValue::fromUInt16(*raw);
}

} // namespace KivoPTPKit::CanonPropertyFormatter
