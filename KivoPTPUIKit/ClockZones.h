#pragma once
// The time zones the camera clock sheet offers: the device's own zone first, then a fixed
// catalog of 49 zones under nine region titles (the device's region moved up), then every
// further zone the system's time-zone database knows. Pure; any thread.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <optional>

namespace KivoPTPUIKit::ClockZones {

struct Group {
    QString title;
    QList<QTimeZone> zones;
};

struct CatalogGroup {
    QString title;
    QStringList ids;
};

// The nine region groups, in their fixed order; built once.
const QList<CatalogGroup>& catalog();

// "This device" (the device zone alone), the device's region group, the other catalog groups,
// "Other"; no zone twice, empty groups left out.
QList<Group> groups(const QTimeZone& deviceZone);

// "Sydney (AEDT, UTC+11)", "Auckland (UTC+13)": city, abbreviation at `at` (left out when it
// is a bare offset such as "GMT+13" or "+04"), offset from UTC at `at`.
QString label(const QTimeZone& zone, const QDateTime& at = QDateTime::currentDateTimeUtc());

// "UTC+5:30", "UTC-3": the offset with `minus` before a negative one; a remainder under a
// minute is not shown.
QString offsetText(int seconds, QChar minus = QLatin1Char('-'));

// The catalog title of the zone's region: by identifier, else by the "Australia", "Europe",
// "Asia" or "Africa" prefix; none otherwise.
std::optional<QString> regionTitle(const QTimeZone& zone);

} // namespace KivoPTPUIKit::ClockZones
