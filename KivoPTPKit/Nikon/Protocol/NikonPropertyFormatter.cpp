/*
 * Picks the value table for a property code, in both directions. The two switches list the same
 * five codes and have to be kept in step, or a label could be shown that cannot be turned back
 * into a value.
 */
#include "KivoPTPKit/Nikon/Protocol/NikonPropertyFormatter.h"

#include "KivoPTPKit/Nikon/Protocol/NikonCodes.h"
#include "KivoPTPKit/Nikon/Protocol/NikonValueTables.h"

namespace KivoPTPKit::NikonPropertyFormatter {

QString label(quint16 code, quint32 raw, const QList<quint32>& choices)
{
    switch (code) {
    case NikonPropCode::compressionSetting: return NikonImageQualityValues::label(raw, choices);
    case NikonPropCode::whiteBalance: return NikonWhiteBalanceValues::label(raw);
    case NikonPropCode::fNumber: return NikonApertureValues::label(raw);
    case NikonPropCode::exposureTime: return NikonShutterValues::label(raw);
    case NikonPropCode::exposureIndex: return NikonISOValues::label(raw);
    // The digits are not padded: a raw value of 10 reads "0xA".
    default: return QStringLiteral("0x") + QString::number(raw, 16).toUpper();
    }
}

std::optional<quint32> raw(quint16 code, const QString& label, const QList<quint32>& choices)
{
    switch (code) {
    case NikonPropCode::compressionSetting: return NikonImageQualityValues::raw(label, choices);
    case NikonPropCode::whiteBalance: return NikonWhiteBalanceValues::raw(label);
    case NikonPropCode::fNumber: return NikonApertureValues::raw(label);
    case NikonPropCode::exposureTime: return NikonShutterValues::raw(label);
    case NikonPropCode::exposureIndex: return NikonISOValues::raw(label);
    // The hexadecimal text that label() gives for other codes is not parsed back, so callers must
    // be ready for an empty result.
    default: return std::nullopt;
    }
}

} // namespace KivoPTPKit::NikonPropertyFormatter
