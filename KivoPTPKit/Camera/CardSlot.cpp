#include "KivoPTPKit/Camera/CardSlot.h"

#include <cmath>

namespace KivoPTPKit {

namespace {
constexpr quint64 contentThreshold = 64'000'000;

qint64 gigabytes(quint64 bytes) { return std::llround(double(bytes) / 1e9); }

// Terabytes rounded to the nearest half.
double halfTerabytes(qint64 gb) { return double(std::llround(2.0 * (double(gb) / 1000.0))) / 2.0; }

QString terabyteText(qint64 gb, const char* fractionalFormat, const char* unit)
{
    const double t = halfTerabytes(gb);
    if (t != std::floor(t)) return QString::asprintf(fractionalFormat, t);
    return QString::number(qint64(t)) + QLatin1String(unit);
}

QString trimmedNumber(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    if (text.contains(u'.')) {
        while (text.endsWith(u'0')) text.chop(1);
        if (text.endsWith(u'.')) text.chop(1);
    }
    return text;
}
} // namespace

std::optional<quint64> CardSlot::usedBytes() const
{
    if (!capacityBytes || !freeBytes || *freeBytes > *capacityBytes) return std::nullopt;
    return *capacityBytes - *freeBytes;
}

std::optional<bool> CardSlot::likelyHasContent() const
{
    const auto used = usedBytes();
    if (!used) return std::nullopt;
    return *used > contentThreshold;
}

std::optional<QString> CardSlot::usedText() const
{
    const auto used = usedBytes();
    if (!used) return std::nullopt;
    return byteCountText(*used) + QLatin1String(" used");
}

std::optional<qint64> CardSlot::capacityGB() const
{
    if (!capacityBytes) return std::nullopt;
    return gigabytes(*capacityBytes);
}

std::optional<QString> CardSlot::capacityBadgeText() const
{
    const auto gb = capacityGB();
    if (!gb) return std::nullopt;
    if (*gb <= 999) return QString::number(*gb);
    return terabyteText(*gb, "%.1fT", "T");
}

std::optional<QString> CardSlot::capacityFullText() const { return capacityText(capacityBytes); }

std::optional<QString> CardSlot::capacityText(std::optional<quint64> capacityBytes)
{
    if (!capacityBytes) return std::nullopt;
    const qint64 gb = gigabytes(*capacityBytes);
    if (gb <= 999) return QString::number(gb) + QLatin1String(" GB");
    return terabyteText(gb, "%.1f TB", " TB");
}

QString CardSlot::byteCountText(quint64 bytes)
{
    if (bytes == 0) return QStringLiteral("Zero KB");
    if (bytes == 1) return QStringLiteral("1 byte");
    if (bytes < 1000) return QString::number(bytes) + QLatin1String(" bytes");
    // Kilobytes without a fraction, megabytes with one digit, larger units with two;
    // a value that rounds up to 1000 moves to the next unit.
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(bytes) / 1000.0;
    int unit = 0;
    for (;;) {
        const int decimals = unit == 0 ? 0 : (unit == 1 ? 1 : 2);
        const double scale = std::pow(10.0, decimals);
        const double rounded = std::round(value * scale) / scale;
        if (rounded >= 1000.0 && unit < 5) {
            value /= 1000.0;
            ++unit;
            continue;
        }
        return trimmedNumber(rounded, decimals) + u' ' + QLatin1String(units[unit]);
    }
}

} // namespace KivoPTPKit
