#pragma once
// Display text of a Canon property value and back, for the four settings with value tables.

#include "PTPWire/PTPValue.h"

#include <QString>
#include <optional>

namespace KivoPTPKit::CanonPropertyFormatter {

// Signed values and strings as they are; unsigned values of aperture, shutter speed, ISO and
// white balance through their tables (low 16 bits), of any other property in decimal.
QString label(quint16 code, const PTPValue& value);
// The uint16 code of a label of those four properties; absent for any other property.
std::optional<PTPValue> rawValue(quint16 code, const QString& label);

} // namespace KivoPTPKit::CanonPropertyFormatter
