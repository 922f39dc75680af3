/*
 * Turns the text of template values into booleans, numbers, sizes, rectangles and colours, and
 * returns nothing when the text of a non-boolean value does not fit, never a partial value. Sizes
 * and rectangles go through kivoNumberList, which hands its pieces to kivoNumber; colours go
 * through hexPair two digits at a time. The numeric readers reduce the text to ASCII bytes for
 * std::from_chars, which ignores the locale. The functions share no state, so the order of calls
 * does not matter.
 */
#include "KivoCore/KivoTemplateValues.h"

#include <QStringList>
#include <algorithm>
#include <charconv>
#include <string>

namespace KivoCore {

namespace {

// Matches ASCII digits only. QChar::isDigit would also accept digits of other scripts, which
// std::from_chars cannot read.
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// The ASCII bytes of `text`, or nothing when it holds any other character.
std::optional<std::string> asciiOf(QStringView text) {
    std::string out;
    out.reserve(size_t(text.size()));
    for (QChar c : text) {
        if (c.unicode() > 0x7F) return std::nullopt;
        out.push_back(char(c.unicode()));
    }
    return out;
}

// Whether `text` has the shape of number text: [+-] digits [. digits] | [+-] . digits, then an
// optional exponent [eE][+-]digits.
bool hasNumberShape(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) ++i;
    qsizetype digits = 0;
    while (i < n && isDigit(text[i])) { ++i; ++digits; }
    if (i < n && text[i] == QLatin1Char('.')) {
        ++i;
        while (i < n && isDigit(text[i])) { ++i; ++digits; }
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, while "." and "-" fail.
    if (digits == 0) return false;
    if (i < n && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        ++i;
        if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) ++i;
        qsizetype exponentDigits = 0;
        while (i < n && isDigit(text[i])) { ++i; ++exponentDigits; }
        if (exponentDigits == 0) return false;
    }
    return i == n;
}

// Flattens the text before splitting: "{{1, 2}, {3, 4}}" becomes "1,2,3,4", so brace nesting plays
// no part and only the count tells a size from a rectangle. A tab or line break is not removed and
// makes kivoNumber reject its piece.
std::optional<std::vector<double>> kivoNumberList(const QString& text, size_t count) {
    QString stripped;
    stripped.reserve(text.size());
    for (QChar c : text) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('{') && c != QLatin1Char('}')) stripped.append(c);
    }
    const QStringList pieces = stripped.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (size_t(pieces.size()) != count) return std::nullopt;
    std::vector<double> values;
    for (const QString& piece : pieces) {
        const auto value = kivoNumber(piece);
        if (!value) return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

// One colour pair read as a base-16 integer (an optional sign and one or two hex digits).
std::optional<int> hexPair(QStringView pair) {
    auto ascii = asciiOf(pair);
    if (!ascii) return std::nullopt;
    std::string s = *ascii;
    if (!s.empty() && s[0] == '+') s.erase(0, 1);
    if (s.empty() || s[0] == '+') return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
    // from_chars stops at the first character it cannot use, so "1G" would read as 1; comparing
    // the end pointer rejects it.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

} // namespace

bool kivoBool(const QString& text) {
    const QString lower = text.toLower();
    return lower == QLatin1String("yes") || lower == QLatin1String("true") || lower == QLatin1String("1");
}

std::optional<qint64> kivoInteger(const QString& text) {
    qsizetype i = 0;
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) i = 1;
    // Rejects empty text and a lone sign, which also guarantees that s[0] below exists.
    if (i == text.size()) return std::nullopt;
    for (qsizetype k = i; k < text.size(); ++k) {
        if (!isDigit(text[k])) return std::nullopt;
    }
    std::string s = asciiOf(text).value_or(std::string());
    // from_chars accepts a leading minus but not a plus.
    if (s[0] == '+') s.erase(0, 1);
    qint64 value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The digits are already checked, so this catches overflow: "9223372036854775808" is one above
    // the largest qint64 and gives nothing.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<double> kivoNumber(const QString& text) {
    // The shape check must come first: from_chars itself would accept "inf" and "nan", and s[0]
    // below needs text that is not empty.
    if (!hasNumberShape(text)) return std::nullopt;
    std::string s = asciiOf(text).value_or(std::string());
    if (s[0] == '+') s.erase(0, 1);
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Out of range (1e999, 1e-999) is not a number a template can use.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<QSizeF> kivoSize(const QString& text) {
    const auto values = kivoNumberList(text, 2);
    if (!values) return std::nullopt;
    return QSizeF((*values)[0], (*values)[1]);
}

std::optional<QRectF> kivoRect(const QString& text) {
    const auto values = kivoNumberList(text, 4);
    if (!values) return std::nullopt;
    return QRectF((*values)[0], (*values)[1], (*values)[2], (*values)[3]);
}

std::optional<KivoColor> kivoColor(const QString& text) {
    auto trimmable = [](QChar c) {
        return c == QLatin1Char('#') || c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')
            || c == QLatin1Char('\r');
    };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && trimmable(text[begin])) ++begin;
    while (end > begin && trimmable(text[end - 1])) --end;
    const QStringView hex = QStringView(text).mid(begin, end - begin);
    // Checked after trimming, so the loop below always gets whole pairs. "#FF000080" leaves eight
    // digits and gives 1, 0, 0 and 128/255, about 0.502.
    if (hex.size() != 6 && hex.size() != 8) return std::nullopt;
    KivoColor color;
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        const auto value = hexPair(hex.mid(i, 2));
        if (!value) return std::nullopt;
        // A signed pair ("-1") would give a component below zero: keep it inside 0…1.
        color.components.push_back(std::clamp(*value / 255.0, 0.0, 1.0));
    }
    // Six digits carry no alpha, so the colour is made opaque and still has four components.
    if (hex.size() == 6) color.components.push_back(1.0);
    return color;
}

} // namespace KivoCore
