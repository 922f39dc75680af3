/*
 * Turns byte counts into scaled numbers and readable text. text() chooses the decimal unit itself,
 * while figure() and inUnit() take it from the caller and divide by unitBytes(). The binary
 * functions stand apart and divide by powers of 1,024.
 */
#include "KivoCore/ByteCount.h"

#include <QLocale>

#include <cmath>

namespace KivoCore::ByteCount {

namespace {

double unitBytes(Unit unit)
{
    switch (unit) {
    case Unit::kilobyte: return 1e3;
    case Unit::megabyte: return 1e6;
    case Unit::gigabyte: return 1e9;
    }
    return 1.0;
}

QString trimmed(QString number, QChar point)
{
    // Without this test a whole number would lose its own zeros, "500" becoming "5". With it,
    // "2.0" becomes "2".
    if (number.contains(point)) {
        while (number.endsWith(u'0')) number.chop(1);
        if (number.endsWith(point)) number.chop(1);
    }
    return number;
}

} // namespace

QString text(quint64 bytes) { return text(bytes, QLocale::c()); }

QString text(quint64 bytes, const QLocale& locale)
{
    if (bytes == 0) return QStringLiteral("Zero KB");
    if (bytes == 1) return QStringLiteral("1 byte");
    if (bytes < 1000) return locale.toString(bytes) + QLatin1String(" bytes");
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    constexpr int lastUnit = 5;
    double value = double(bytes) / 1000.0;
    int unit = 0;
    for (;;) {
        const int decimals = unit == 0 ? 0 : 1;
        const double scale = std::pow(10.0, decimals);
        const double rounded = std::round(value * scale) / scale;
        // The rounded figure is compared, not the raw one: 999,999 bytes round to 1000 KB, so the
        // loop moves on and gives "1 MB". The second condition keeps the index inside `units`.
        if (rounded >= 1000.0 && unit < lastUnit) {
            value /= 1000.0;
            ++unit;
            continue;
        }
        return trimmed(locale.toString(rounded, 'f', decimals), locale.decimalPoint().front()) + u' ' +
               QLatin1String(units[unit]);
    }
}

QString figure(quint64 bytes, Unit unit) { return QString::number(inUnit(bytes, unit), 'f', 1); }

double inUnit(quint64 bytes, Unit unit) { return double(bytes) / unitBytes(unit); }

double binaryMegabytes(quint64 bytes) { return double(bytes) / 1048576.0; }

QString binaryMegabyteFigure(quint64 bytes) { return QString::number(binaryMegabytes(bytes), 'f', 1); }

// Integer division drops the remainder: 2,047 bytes give "1 KB".
QString binaryKilobyteText(quint64 bytes) { return QString::number(bytes / 1024) + QLatin1String(" KB"); }

} // namespace KivoCore::ByteCount
