/*
 * Turns the integers a Nikon body uses for its exposure settings into display text, and parses
 * such text back. Fractional labels pass decimalNumber, are scaled by the caller and end in
 * wireValue; whole numbers go through unsignedDecimal. Text that does not fit gives nullopt, not a
 * clamped value. Image quality has no fixed table: both directions pick one from the choices they
 * are given, so a round trip needs the same choices each way.
 */
#include "KivoPTPKit/Nikon/Protocol/NikonValueTables.h"

#include <QSet>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cmath>

namespace KivoPTPKit {

namespace {

// A plain decimal number with an optional sign and fraction ("5.6", "-2", ".5"); no
// exponent, no spaces, no words.
std::optional<double> decimalNumber(QStringView text)
{
    qsizetype i = (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) ? 1 : 0;
    bool digits = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c >= u'0' && c <= u'9') digits = true;
        else if (c == u'.' && !point) point = true;
        else return std::nullopt;
    }
    // Refuses what the scan let through without a digit: empty text, "+", "." and "-.".
    if (!digits) return std::nullopt;
    bool ok = false;
    const double value = text.toString().toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// Rounded half away from zero; nullopt unless the result fits a wire value.
std::optional<quint32> wireValue(double value)
{
    // Division by zero arrives here as infinity: the shutter label "1/0" becomes 10000 / 0 and
    // ends as nullopt.
    if (!std::isfinite(value)) return std::nullopt;
    const double rounded = std::round(value);
    // Tested before the cast, since converting an out-of-range double to an unsigned integer is
    // undefined. It follows the rounding, so -0.4 becomes -0.0 and yields 0, while -0.5 becomes -1
    // and is refused.
    if (rounded < 0.0 || rounded > 4294967295.0) return std::nullopt;
    return quint32(rounded);
}

// Digits only, optionally after one "+", at most 4294967295.
std::optional<quint32> unsignedDecimal(QStringView text)
{
    if (text.startsWith(u'+')) text = text.mid(1);
    if (text.isEmpty()) return std::nullopt;
    quint64 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + quint64(c.unicode() - u'0');
        // Checked after each digit, so value is at most 0xFFFFFFFF before the next multiplication
        // and the 64-bit sum cannot wrap, however long the text.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    return quint32(value);
}

bool sameIgnoringCase(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// One index means different things in different tables: 3 is "TIFF" among eight entries, "RAW"
// among five and "JPEG Normal★" among fourteen. The tables are static, so the returned reference
// stays valid.
const QStringList& qualityTable(const QList<quint32>& choices)
{
    static const QStringList eight = {
        QStringLiteral("JPEG Basic"), QStringLiteral("JPEG Normal"), QStringLiteral("JPEG Fine"),
        QStringLiteral("TIFF"),       QStringLiteral("RAW"),         QStringLiteral("RAW + Basic"),
        QStringLiteral("RAW + Normal"), QStringLiteral("RAW + Fine"),
    };
    static const QStringList five = {QStringLiteral("JPEG Basic"), QStringLiteral("JPEG Normal"),
                                     QStringLiteral("JPEG Fine"), QStringLiteral("RAW"),
                                     QStringLiteral("RAW + Basic")};
    // Position is the wire value: JPEG names and their starred twins take 0 to 5, TIFF 6, RAW 7
    // and the RAW pairs 8 to 13.
    static const QStringList fourteen = [] {
        const QString star(QChar(0x2605));
        QStringList out;
        for (const char* base : {"JPEG Basic", "JPEG Normal", "JPEG Fine"}) {
            out << QString::fromLatin1(base) << QString::fromLatin1(base) + star;
        }
        out << QStringLiteral("TIFF") << QStringLiteral("RAW");
        for (const char* base : {"RAW + Basic", "RAW + Normal", "RAW + Fine"}) {
            out << QString::fromLatin1(base) << QString::fromLatin1(base) + star;
        }
        return out;
    }();
    // Must come first: on an empty list max_element returns the end iterator, which may not be
    // dereferenced.
    if (choices.isEmpty()) return eight;
    if (*std::max_element(choices.cbegin(), choices.cend()) >= 8) return fourteen;
    // Compared as sets, so order and duplicates do not matter. A list of just 0 to 3 does not
    // match and gets the eight entries.
    if (QSet<quint32>(choices.cbegin(), choices.cend()) == QSet<quint32>{0, 1, 2, 3, 4}) return five;
    return eight;
}

} // namespace

// --- aperture -------------------------------------------------------------------------------

QString NikonApertureValues::label(quint32 raw)
{
    if (raw % 100 == 0) return QStringLiteral("f/") + QString::number(raw / 100);
    // One decimal loses detail: 178 reads "f/1.8", which parses back as 180.
    return QString::asprintf("f/%.1f", double(raw) / 100.0);
}

std::optional<quint32> NikonApertureValues::raw(const QString& label)
{
    QString text = label;
    text.remove(QStringLiteral("f/"));
    const auto number = decimalNumber(text);
    return number ? wireValue(*number * 100.0) : std::nullopt;
}

// --- shutter speed --------------------------------------------------------------------------

QString NikonShutterValues::label(quint32 raw)
{
    // Zero has to leave before the division at the end, and Bulb and Time before the seconds
    // branch, which their large values would enter.
    if (raw == 0) return QStringLiteral("—");
    if (raw == bulb) return QStringLiteral("Bulb");
    if (raw == time) return QStringLiteral("Time");
    if (raw >= 10000) {
        if (raw % 10000 == 0) return QString::number(raw / 10000) + QLatin1Char('s');
        return QString::asprintf("%.1fs", double(raw) / 10000.0);
    }
    // 40 gives "1/250". Near one second the rounding is coarse: 8000 gives 1.25 and reads "1/1",
    // which parses back as 10000.
    return QStringLiteral("1/") + QString::number(qint64(std::round(10000.0 / double(raw))));
}

std::optional<quint32> NikonShutterValues::raw(const QString& label)
{
    if (sameIgnoringCase(label, QStringLiteral("Bulb"))) return bulb;
    if (sameIgnoringCase(label, QStringLiteral("Time"))) return time;
    if (label.startsWith(QStringLiteral("1/"))) {
        // "1/3" gives 3333. A failed parse falls through to the seconds test, where "1/2s" fails
        // again on its slash.
        if (const auto d = decimalNumber(QStringView(label).mid(2))) return wireValue(10000.0 / *d);
    }
    if (label.endsWith(u's')) {
        if (const auto d = decimalNumber(QStringView(label).chopped(1))) return wireValue(*d * 10000.0);
    }
    return std::nullopt;
}

// --- ISO ------------------------------------------------------------------------------------

QString NikonISOValues::label(quint32 raw) { return QString::number(raw); }

std::optional<quint32> NikonISOValues::raw(const QString& label) { return unsignedDecimal(label); }

// --- white balance --------------------------------------------------------------------------

std::span<const NikonWhiteBalanceValues::Entry> NikonWhiteBalanceValues::table()
{
    static constexpr std::array<Entry, 14> entries{{
        {0x0001, "Manual"},
        {0x0002, "Auto"},
        {0x0003, "One-push Auto"},
        {0x0004, "Daylight"},
        {0x0005, "Fluorescent"},
        {0x0006, "Tungsten"},
        {0x0007, "Flash"},
        {0x8010, "Cloudy"},
        {0x8011, "Shade"},
        {0x8012, "Color temperature"},
        {0x8013, "Preset"},
        {0x8014, "Off"},
        {0x8015, "Flash (Nikon)"},
        {0x8016, "Natural light auto"},
    }};
    return entries;
}

QString NikonWhiteBalanceValues::label(quint32 raw)
{
    for (const auto& entry : table())
        if (entry.code == raw) return QString::fromLatin1(entry.label);
    // Written without padding, so 0x17 reads "WB 0x17". The parser below does not read this form
    // back.
    return QStringLiteral("WB 0x") + QString::number(raw, 16).toUpper();
}

std::optional<quint32> NikonWhiteBalanceValues::raw(const QString& label)
{
    for (const auto& entry : table())
        if (sameIgnoringCase(label, QString::fromLatin1(entry.label))) return entry.code;
    return std::nullopt;
}

// --- image quality --------------------------------------------------------------------------

QString NikonImageQualityValues::label(quint32 raw, const QList<quint32>& choices)
{
    const QStringList& table = qualityTable(choices);
    if (raw < quint32(table.size())) return table.at(qsizetype(raw));
    return QStringLiteral("Quality ") + QString::number(raw);
}

std::optional<quint32> NikonImageQualityValues::raw(const QString& label, const QList<quint32>& choices)
{
    const QStringList& table = qualityTable(choices);
    for (qsizetype i = 0; i < table.size(); ++i)
        if (sameIgnoringCase(label, table.at(i))) return quint32(i);
    const QString prefix = QStringLiteral("Quality ");
    // Reads the fallback label back: "Quality 9" gives 9. The number is not compared with choices
    // or the table size.
    if (label.startsWith(prefix)) return unsignedDecimal(QStringView(label).mid(prefix.size()));
    return std::nullopt;
}

} // namespace KivoPTPKit
