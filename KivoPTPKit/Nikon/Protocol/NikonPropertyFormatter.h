#pragma once
// Label of a Nikon property's wire value and back, picking the value table by property
// code; any other property reads "0x" and upper-case hexadecimal and has no way back.
// Only image quality (0x5004) uses the choice list.

#include <QList>
#include <QString>
#include <optional>

namespace KivoPTPKit::NikonPropertyFormatter {

QString label(quint16 code, quint32 raw, const QList<quint32>& choices);
std::optional<quint32> raw(quint16 code, const QString& label, const QList<quint32>& choices);

} // namespace KivoPTPKit::NikonPropertyFormatter
