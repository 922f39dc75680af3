/*
 * Derives used space and capacity texts from a slot's two optional byte counts; a missing input
 * comes out as nullopt. Capacity is first rounded to whole decimal gigabytes, and terabyte texts
 * are rounded again from that figure.
 */
#include "KivoPTPKit/Camera/CardSlot.h"

#include "KivoCore/ByteCount.h"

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
    // Halves are exact in binary, so comparing with floor() is reliable: 1250 GB gives 1.5 and
    // takes the fractional format, 1200 GB gives 1 and does not.
    if (t != std::floor(t)) return QString::asprintf(fractionalFormat, t);
    return QString::number(qint64(t)) + QLatin1String(unit);
}
} // namespace

std::optional<quint64> CardSlot::usedBytes() const
{
    // Without the last test the unsigned subtraction would wrap to a huge used size.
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
    return KivoCore::ByteCount::text(*used) + QLatin1String(" used");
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
    // The rounded figure decides the unit: 999,500,000,000 bytes round to 1000 and give "1T".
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

} // namespace KivoPTPKit
