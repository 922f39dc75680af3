/*
 * Turns raw numeric property values into short display text, finds the stop nearest below an
 * exposure time, and sorts stored objects into JPEG, HEIF, RAW or other. The entry point for text
 * is label(), which picks a rule by property code: either a fixed value table or a function that
 * decodes packed bits. What a table lacks falls through to unknown(), so the raw number stays
 * readable. Nothing here keeps state between calls beyond constant tables.
 */
#include "KivoPTPKit/Sony/Protocol/SonyPropertyFormatter.h"

#include "KivoPTPKit/Sony/Protocol/SonyCodes.h"

#include <QMap>

namespace KivoPTPKit {

namespace SonyPropertyFormatter {

// The order matters: shutterIndex() returns the first entry that fits, so durations must keep
// falling strictly. Fractions of a second above 1/3 are in tenths, so {4, 10} is 0.4 s and comes
// just before {1, 3}.
const std::array<std::pair<quint32, quint32>, 61> shutterStops{{
    {30, 1},  {25, 1},   {20, 1},   {15, 1},   {13, 1},   {10, 1},    {8, 1},     {6, 1},     {5, 1},
    {4, 1},   {32, 10},  {25, 10},  {2, 1},    {16, 10},  {13, 10},   {1, 1},     {8, 10},    {6, 10},
    {5, 10},  {4, 10},   {1, 3},    {1, 4},    {1, 5},    {1, 6},     {1, 8},     {1, 10},    {1, 13},
    {1, 15},  {1, 20},   {1, 25},   {1, 30},   {1, 40},   {1, 50},    {1, 60},    {1, 80},    {1, 100},
    {1, 125}, {1, 160},  {1, 200},  {1, 250},  {1, 320},  {1, 400},   {1, 500},   {1, 640},   {1, 800},
    {1, 1000}, {1, 1250}, {1, 1600}, {1, 2000}, {1, 2500}, {1, 3200}, {1, 4000},  {1, 5000},  {1, 6400},
    {1, 8000}, {1, 10000}, {1, 12500}, {1, 16000}, {1, 20000}, {1, 25000}, {1, 32000},
}};

namespace {

const QString emDash = QStringLiteral("\u2014");

// Upper-cases the digits before the prefix is joined, so the "x" stays lower case. There is no
// zero padding: 10 reads "0xA".
QString unknown(quint32 raw)
{
    return QStringLiteral("0x") + QString::number(raw, 16).toUpper();
}

QString fromTable(const QMap<quint32, QString>& table, quint32 raw)
{
    const auto it = table.constFind(raw);
    return it != table.cend() ? *it : unknown(raw);
}

// The upper 16 bits are the numerator and the lower 16 the denominator: 0x0020000A is 32/10 and
// reads 3.2".
QString shutter(quint32 raw)
{
    // The two special values must go before the split: 0 would otherwise end in the
    // zero-denominator branch, and 0xFFFFFFFF would read "65535/65535".
    if (raw == 0) return QStringLiteral("Bulb");
    if (raw == 0xFFFFFFFF) return emDash;
    const quint32 num = raw >> 16;
    const quint32 den = raw & 0xFFFF;
    if (den == 0) return unknown(raw);
    if (den == 1) return QString::number(num) + QLatin1Char('"');
    // Whole seconds given in tenths lose their decimal, so 20/10 reads 2" and not 2.0".
    if (den == 10 && num % 10 == 0) return QString::number(num / 10) + QLatin1Char('"');
    // Tested before the decimal branch below, so 1/10 stays a fraction and does not become 0.1".
    if (num == 1) return QStringLiteral("1/") + QString::number(den);
    if (den == 10) return QString::asprintf("%.1f\"", double(num) / 10.0);
    return QString::number(num) + QLatin1Char('/') + QString::number(den);
}

QString whiteBalance(quint32 raw)
{
    static const QMap<quint32, QString> table{
        {0x0002, QStringLiteral("Auto")},
        {0x0004, QStringLiteral("Daylight")},
        {0x0005, QStringLiteral("Fluorescent")},
        {0x0006, QStringLiteral("Tungsten")},
        {0x0007, QStringLiteral("Flash")},
        {0x8001, QStringLiteral("Fluorescent (warm)")},
        {0x8002, QStringLiteral("Fluorescent (cool)")},
        {0x8003, QStringLiteral("Fluorescent (day white)")},
        {0x8004, QStringLiteral("Fluorescent (daylight)")},
        {0x8010, QStringLiteral("Cloudy")},
        {0x8011, QStringLiteral("Shade")},
        {0x8012, QStringLiteral("Color temp")},
        {0x8023, QStringLiteral("Custom")},
        {0x8030, QStringLiteral("Underwater Auto")},
    };
    // Numbers the three consecutive values from 1: 0x8020 gives "Custom 1" and 0x8022 "Custom 3".
    // 0x8023 lies outside the range and gets its unnumbered name from the table.
    if (raw >= 0x8020 && raw <= 0x8022) return QStringLiteral("Custom ") + QString::number(raw - 0x801F);
    return fromTable(table, raw);
}

// The value is the f-number times 100: 280 reads "f/2.8" and 400 "f/4". The special values are
// taken out first, since the arithmetic below would print them as apertures such as f/655.3.
QString aperture(quint32 raw)
{
    if (raw == 0 || raw == 0xFFFE || raw == 0xFFFF) return emDash;
    if (raw == 0xFFFD) return QStringLiteral("Closed");
    if (raw % 100 == 0) return QStringLiteral("f/") + QString::number(raw / 100);
    QString text = QString::asprintf("%.1f", double(raw) / 100.0);
    // Rounding to one decimal can still produce a whole number: 1102 becomes "11.0", which is cut
    // to "f/11".
    if (text.endsWith(QLatin1String(".0"))) text.chop(2);
    return QStringLiteral("f/") + text;
}

// The low 24 bits hold the number, the next four a mode and the top four a flag. For example,
// 0x10019000 reads "102400 (ext)" and 0x01000640 reads "1600 (MFNR)".
QString iso(quint32 raw)
{
    const quint32 value = raw & 0xFFFFFF;
    // Returns before the upper byte is looked at, so an automatic value carries no suffix whatever
    // its mode bits say.
    if (value == 0xFFFFFF) return QStringLiteral("Auto");
    QString text = QString::number(value);
    if ((raw >> 28) == 1) text += QStringLiteral(" (ext)");
    const quint32 mode = (raw >> 24) & 0xF;
    if (mode == 1) text += QStringLiteral(" (MFNR)");
    else if (mode == 2) text += QStringLiteral(" (MFNR High)");
    else if (mode != 0) text += QStringLiteral(" (mode %1)").arg(mode);
    return text;
}

} // namespace

// The tables are static, so they are built once, on the first call, and then only read. A new
// property needs a case in the switch; without one its values read as plain hex.
QString label(quint16 code, quint32 raw)
{
    static const QMap<quint32, QString> compression{
        {0x01, QStringLiteral("JPEG Light")},          {0x02, QStringLiteral("JPEG Standard")},
        {0x03, QStringLiteral("JPEG Fine")},           {0x04, QStringLiteral("JPEG Extra Fine")},
        {0x10, QStringLiteral("RAW")},                 {0x11, QStringLiteral("RAW + JPEG Light")},
        {0x12, QStringLiteral("RAW + JPEG Standard")}, {0x13, QStringLiteral("RAW + JPEG Fine")},
        {0x14, QStringLiteral("RAW + JPEG Extra Fine")},
    };
    static const QMap<quint32, QString> jpegQuality{{0, QStringLiteral("n/a")},
                                                    {1, QStringLiteral("Extra Fine")},
                                                    {2, QStringLiteral("Fine")},
                                                    {3, QStringLiteral("Standard")},
                                                    {4, QStringLiteral("Light")}};
    static const QMap<quint32, QString> imageSize{
        {1, QStringLiteral("L")}, {2, QStringLiteral("M")}, {3, QStringLiteral("S")}, {4, QStringLiteral("VGA")}};
    static const QMap<quint32, QString> fileType{{1, QStringLiteral("RAW")},
                                                 {2, QStringLiteral("RAW + JPEG")},
                                                 {3, QStringLiteral("JPEG")},
                                                 {4, QStringLiteral("RAW + HEIF")},
                                                 {5, QStringLiteral("HEIF")}};
    static const QMap<quint32, QString> jpegHeif{
        {1, QStringLiteral("JPEG")}, {2, QStringLiteral("HEIF 4:2:2")}, {3, QStringLiteral("HEIF 4:2:0")}};
    switch (code) {
    case SonyPropCode::compression: return fromTable(compression, raw);
    case SonyPropCode::whiteBalance: return whiteBalance(raw);
    case SonyPropCode::fNumber: return aperture(raw);
    case SonyPropCode::imageSize: return fromTable(imageSize, raw);
    case SonyPropCode::shutterSpeed: return shutter(raw);
    case SonyPropCode::iso: return iso(raw);
    case SonyPropCode::jpegQuality: return fromTable(jpegQuality, raw);
    case SonyPropCode::fileType: return fromTable(fileType, raw);
    case SonyPropCode::jpegHeifSwitch: return fromTable(jpegHeif, raw);
    default: return unknown(raw);
    }
}

int shutterIndex(double seconds)
{
    for (int i = 0; i < int(shutterStops.size()); ++i) {
        const auto& [num, den] = shutterStops[std::size_t(i)];
        // The 1e-9 slack lets a time that rounding left a hair under a stop still match it. It is
        // far smaller than the gap between neighbouring stops, so it can't select the wrong one.
        // For example, 0.3 s skips 1/3 and returns 21, the index of 1/4.
        if (double(num) / double(den) - 1e-9 <= seconds) return i;
    }
    return int(shutterStops.size()) - 1;
}

} // namespace SonyPropertyFormatter

// The object format wins over the name, so a misleading extension matters only when the format is
// none of the three known ones. The known kinds leave the extension empty, which keeps two results
// of the same kind equal whatever the files were called.
SonyFileKind SonyFileKind::of(quint16 format, const QString& filename)
{
    if (format == SonyObject::heifFormat) return {Kind::heif, {}};
    if (format == SonyObject::rawFormat) return {Kind::raw, {}};
    if (format == SonyObject::jpegFormat) return {Kind::jpeg, {}};
    const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot >= 0 ? filename.mid(dot + 1).toLower() : QString();
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) return {Kind::jpeg, {}};
    if (ext == QLatin1String("hif") || ext == QLatin1String("heif") || ext == QLatin1String("heic")) return {Kind::heif, {}};
    if (ext == QLatin1String("arw")) return {Kind::raw, {}};
    // A name without a dot and one that ends in a dot both leave the extension empty, and so both
    // get "bin".
    return {Kind::other, ext.isEmpty() ? QStringLiteral("bin") : ext};
}

} // namespace KivoPTPKit
