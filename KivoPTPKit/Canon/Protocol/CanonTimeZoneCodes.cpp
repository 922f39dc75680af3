/*
 * Looks up camera time-zone codes in both directions over one shared table, which is built on
 * first use and not changed afterwards.
 */
#include "KivoPTPKit/Canon/Protocol/CanonTimeZoneCodes.h"

#include <QDateTime>

namespace KivoPTPKit::CanonTimeZoneCodes {

namespace {
int standardOffset(const QTimeZone& zone, const QDateTime& at)
{
    // Removes daylight saving: 7200 seconds in summer less 3600 gives 3600.
    return zone.offsetFromUtc(at) - zone.daylightTimeOffset(at);
}
} // namespace

const QMap<quint32, QByteArray>& table()
{
    static const QMap<quint32, QByteArray> entries;
    return entries;
}

std::optional<quint32> code(const QTimeZone& zone)
{
    for (auto it = table().cbegin(); it != table().cend(); ++it)
        if (it.value() == zone.id()) return it.key();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const int wanted = standardOffset(zone, now);
    // Reached only when no identifier matched. QMap iterates in key order, so the lowest code with
    // the wanted offset wins.
    for (auto it = table().cbegin(); it != table().cend(); ++it) {
        const QTimeZone candidate(it.value());
        if (!candidate.isValid()) continue;
        if (standardOffset(candidate, now) == wanted) return it.key();
    }
    return std::nullopt;
}

std::optional<QTimeZone> zone(quint32 code)
{
    const auto it = table().constFind(code);
    if (it == table().cend()) return std::nullopt;
    const QTimeZone z(it.value());
    if (!z.isValid()) return std::nullopt;
    return z;
}

} // namespace KivoPTPKit::CanonTimeZoneCodes
