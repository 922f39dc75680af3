#pragma once
// Labels of the wire values of the five Nikon exposure settings and back: aperture (FNumber
// 0x5007, hundredths), shutter speed (ExposureTime 0x500D, 1/10000 s), ISO (0x500F),
// white balance (0x5005) and image quality (CompressionSetting 0x5004, an index whose
// meaning depends on the body's list of legal values).
//
// A wire value always has a label. A label gives a value only when its number, scaled and
// rounded half away from zero, lies in 0 ... 4294967295. Shutter labels below one second
// are not unique (5000 and 6250 both read "1/2"): callers map labels back through the
// body's own choices. Pure functions; any thread.

#include <QList>
#include <QString>
#include <optional>
#include <span>
#include <utility>

namespace KivoPTPKit {

namespace NikonApertureValues {
QString label(quint32 raw);                       // "f/8", "f/5.6"
std::optional<quint32> raw(const QString& label); // "f/5.6" or "5.6"
} // namespace NikonApertureValues

namespace NikonShutterValues {
inline constexpr quint32 bulb = 0xFFFFFFFF;
inline constexpr quint32 time = 0xFFFFFFFD;
QString label(quint32 raw);                       // "30s", "2.5s", "1/250", "Bulb", "Time", "—"
std::optional<quint32> raw(const QString& label);
} // namespace NikonShutterValues

namespace NikonISOValues {
QString label(quint32 raw);
std::optional<quint32> raw(const QString& label); // digits, optionally after "+"
} // namespace NikonISOValues

namespace NikonWhiteBalanceValues {
struct Entry {
    quint32 code;
    const char* label;
};
// The 14 named codes, in lookup order.
std::span<const Entry> table();
QString label(quint32 raw);                       // "WB 0x8017" when not in the table
std::optional<quint32> raw(const QString& label); // table labels only, case ignored
} // namespace NikonWhiteBalanceValues

namespace NikonImageQualityValues {
// `choices` are the body's legal values; they pick the eight-, five- or fourteen-entry table.
QString label(quint32 raw, const QList<quint32>& choices); // "Quality 9" outside the table
std::optional<quint32> raw(const QString& label, const QList<quint32>& choices);
} // namespace NikonImageQualityValues

} // namespace KivoPTPKit
