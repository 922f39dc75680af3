/*
 * Turns a body's raw seconds counts into a time-zone offset and back into text or a 32-bit count,
 * holding no state. Inputs that cannot be expressed come back as an empty optional rather than a
 * clamped number, so callers must test the result.
 */
#include "KivoPTPKit/Canon/Engine/CanonClockMath.h"

#include <cstdlib>

namespace KivoPTPKit::CanonClockMath {

std::optional<int> displayedOffsetSeconds(quint32 localEpoch, quint32 utcEpoch)
{
    // Widened before subtracting: a local count behind UTC would wrap around in unsigned 32-bit
    // arithmetic.
    const qint64 difference = qint64(localEpoch) - qint64(utcEpoch);
    if (difference > maxOffsetSeconds || difference < -maxOffsetSeconds) return std::nullopt;
    // 32390 s gives (32390 + 450) / 900 = 36 quarters, so 32400 (UTC+9); -450 gives one quarter,
    // so -900.
    const qint64 magnitude = (std::llabs(difference) + 450) / 900; // halves away from zero
    return int((difference < 0 ? -magnitude : magnitude) * 900);
}

QString utcOffsetText(int offsetSeconds)
{
    const int magnitude = std::abs(offsetSeconds);
    QString text = QStringLiteral("UTC") + (offsetSeconds < 0 ? QStringLiteral("\u2212") : QStringLiteral("+"))
        + QString::number(magnitude / 3600);
    // -12600 leaves 1800 s past 3 hours, so ":30" is added; whole hours get no minutes.
    if (magnitude % 3600) text += QString::asprintf(":%02d", (magnitude % 3600) / 60);
    return text;
}

int standardOffsetSeconds(const QTimeZone& zone, const QDateTime& at)
{
    return zone.offsetFromUtc(at) - zone.daylightTimeOffset(at);
}

std::optional<quint32> utcEpochSeconds(const QDateTime& at)
{
    if (!at.isValid()) return std::nullopt;
    const qint64 ms = at.toMSecsSinceEpoch();
    // Tested before the division, which truncates toward zero: -500 ms would otherwise pass as
    // second 0.
    if (ms < 0) return std::nullopt;
    const qint64 seconds = ms / 1000;
    if (seconds > qint64(0xFFFFFFFFu)) return std::nullopt;
    return quint32(seconds);
}

QString clockText(const QDateTime& at)
{
    return at.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

} // namespace KivoPTPKit::CanonClockMath
