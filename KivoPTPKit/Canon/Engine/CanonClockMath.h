#pragma once
// The arithmetic of a Canon body's clock: the offset the body displays from its local and
// UTC seconds counts, its text form, a zone's standard offset, and the body's 32-bit UTC
// seconds range. Pure functions; any thread.

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <optional>

namespace KivoPTPKit::CanonClockMath {

// Local time minus UTC beyond which the two counts are not taken as one clock (14 hours).
inline constexpr qint64 maxOffsetSeconds = 50'400;

// The displayed offset, from the body's local (0xD113) and UTC (0xD17C) counts: the
// difference rounded to whole quarter hours, halves away from zero. Absent when the two
// are more than 14 hours apart.
std::optional<int> displayedOffsetSeconds(quint32 localEpoch, quint32 utcEpoch);

// "UTC+9", "UTC−3:30" (U+2212 for negative offsets), "UTC+0".
QString utcOffsetText(int offsetSeconds);

// The zone's offset from UTC at `at` without its daylight-saving part, in whole seconds.
int standardOffsetSeconds(const QTimeZone& zone, const QDateTime& at);

// `at` as the body's UTC seconds count; absent outside 1970-01-01 … 2106-02-07 06:28:15 UTC,
// which a 32-bit count cannot hold. The fraction of a second is dropped.
std::optional<quint32> utcEpochSeconds(const QDateTime& at);

// "2025-03-14 09:15:02 +0000": the moment in UTC.
QString clockText(const QDateTime& at);

} // namespace KivoPTPKit::CanonClockMath
