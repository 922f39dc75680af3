#pragma once
// The value syntax of the template format: booleans, integers, numbers, sizes, rectangles and
// colours as written in template files. Numbers are read without the process locale.

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>
#include <vector>

namespace KivoCore {

// A colour as its component list in the sRGB space: normally red, green, blue and alpha
// (0…1). Kept as a list, not as a QColor, so that a grey-and-alpha pair or an odd component
// count stays what it is. Two colours are equal when their component lists are equal.
struct KivoColor {
    std::vector<double> components;

    static KivoColor rgba(double red, double green, double blue, double alpha = 1.0) {
        return KivoColor{{red, green, blue, alpha}};
    }
    static KivoColor opaqueBlack() { return rgba(0, 0, 0, 1); }
    static KivoColor opaqueWhite() { return rgba(1, 1, 1, 1); }
    bool operator==(const KivoColor&) const = default;
};

// "yes", "true" or "1" in any letter case; everything else is false.
bool kivoBool(const QString& text);
// Decimal digits with an optional leading sign, within the signed 64-bit range.
std::optional<qint64> kivoInteger(const QString& text);
// An optional sign, digits with an optional decimal point, an optional exponent; the whole
// text, no white space. "inf", "nan" and hexadecimal forms are not number text.
std::optional<double> kivoNumber(const QString& text);
// "{w, h}": spaces and braces dropped, exactly two comma-separated numbers.
std::optional<QSizeF> kivoSize(const QString& text);
// "{{x, y}, {w, h}}": as a size, with exactly four numbers.
std::optional<QRectF> kivoRect(const QString& text);
// "#RRGGBBAA" or "#RRGGBB"; "#" and blanks trimmed from both ends.
std::optional<KivoColor> kivoColor(const QString& text);

} // namespace KivoCore
