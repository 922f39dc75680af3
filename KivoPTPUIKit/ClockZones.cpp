/*
 * Builds the grouped time zone choices and the text of each one. groups() puts the device's zone
 * first, then the catalog regions with the device's own region leading, then the system's
 * remaining zones under Other. regionTitle() decides which region leads, and label() names a zone
 * with its offset at a given moment. The catalog is the only lasting data, and it is constant.
 */
#include "KivoPTPUIKit/ClockZones.h"

#include <QSet>

namespace KivoPTPUIKit::ClockZones {

namespace {

QStringList pieces(const QString& id) { return id.split(QLatin1Char('/'), Qt::SkipEmptyParts); }

QString zoneId(const QTimeZone& zone) { return QString::fromUtf8(zone.id()); }

} // namespace

// The caller picks the minus character; zero counts as positive. For example, 19800 seconds is 5
// hours with 1800 left over, giving UTC+5:30, while 3600 gives UTC+1 with no minutes. Leftover
// seconds below a minute are dropped.
QString offsetText(int seconds, QChar minus)
{
    const QChar sign = seconds >= 0 ? QLatin1Char('+') : minus;
    const int s = std::abs(seconds);
    QString text = QStringLiteral("UTC") + sign + QString::number(s / 3600);
    if (s % 3600 >= 60) text += QStringLiteral(":%1").arg((s % 3600) / 60, 2, 10, QLatin1Char('0'));
    return text;
}

const QList<CatalogGroup>& catalog()
{
    static const QList<CatalogGroup> groups{
        {QStringLiteral("Australia"),
         {"Australia/Sydney", "Australia/Melbourne", "Australia/Brisbane", "Australia/Adelaide", "Australia/Perth",
          "Australia/Darwin", "Australia/Hobart"}},
        {QStringLiteral("New Zealand"), {"Pacific/Auckland"}},
        {QStringLiteral("United States"),
         {"America/New_York", "America/Chicago", "America/Denver", "America/Phoenix", "America/Los_Angeles",
          "America/Anchorage", "Pacific/Honolulu"}},
        {QStringLiteral("Canada"),
         {"America/Toronto", "America/Winnipeg", "America/Edmonton", "America/Vancouver", "America/Halifax"}},
        {QStringLiteral("United Kingdom & Ireland"), {"Europe/London", "Europe/Dublin"}},
        {QStringLiteral("Europe"),
         {"Europe/Paris", "Europe/Berlin", "Europe/Madrid", "Europe/Rome", "Europe/Amsterdam", "Europe/Stockholm",
          "Europe/Athens", "Europe/Istanbul", "Europe/Moscow"}},
        {QStringLiteral("Asia"),
         {"Asia/Tokyo", "Asia/Seoul", "Asia/Shanghai", "Asia/Hong_Kong", "Asia/Taipei", "Asia/Singapore",
          "Asia/Bangkok", "Asia/Kolkata", "Asia/Dubai"}},
        {QStringLiteral("Africa"), {"Africa/Johannesburg", "Africa/Cairo", "Africa/Lagos", "Africa/Nairobi"}},
        {QStringLiteral("Latin America"),
         {"America/Mexico_City", "America/Sao_Paulo", "America/Buenos_Aires", "America/Bogota", "America/Lima"}},
    };
    return groups;
}

std::optional<QString> regionTitle(const QTimeZone& zone)
{
    const QString id = zoneId(zone);
    // The catalog is asked before the id's prefix, because the two can disagree: Europe/London
    // belongs to United Kingdom & Ireland, not Europe.
    for (const CatalogGroup& group : catalog()) {
        if (group.ids.contains(id)) return group.title;
    }
    const QStringList parts = pieces(id);
    if (parts.isEmpty()) return std::nullopt;
    // Only these titles double as id prefixes, so the uncatalogued Europe/Vienna still lands in
    // Europe. An uncatalogued America/ id could belong to several groups and gets no region.
    static const QStringList prefixTitles{QStringLiteral("Australia"), QStringLiteral("Europe"), QStringLiteral("Asia"),
                                          QStringLiteral("Africa")};
    for (const CatalogGroup& group : catalog()) {
        if (prefixTitles.contains(group.title) && group.title == parts.first()) return group.title;
    }
    return std::nullopt;
}

QString label(const QTimeZone& zone, const QDateTime& at)
{
    const QString id = zoneId(zone);
    const QStringList parts = pieces(id);
    // The last piece is the city even in a three-part id: America/Argentina/Buenos_Aires becomes
    // Buenos Aires. An id without a slash, such as UTC, is used whole.
    QString city = parts.isEmpty() ? id : parts.last();
    city.replace(QLatin1Char('_'), QLatin1Char(' '));
    // The offset depends on the moment given, so a zone with daylight saving changes its label
    // over the year.
    const QString offset = offsetText(zone.offsetFromUtc(at));
    // The database writes a zone without a name of its own as a bare offset ("GMT+13", "+04",
    // "-03"); the offset is shown anyway, so such an abbreviation adds nothing.
    const QString abbreviation = zone.abbreviation(at);
    // Where Asia/Dubai has the abbreviation +04, the label is Dubai (UTC+4) rather than repeating
    // the offset.
    const bool useful = !abbreviation.isEmpty() && !abbreviation.startsWith(QLatin1String("GMT"))
                        && !abbreviation.startsWith(QLatin1Char('+')) && !abbreviation.startsWith(QLatin1Char('-'));
    return useful ? QStringLiteral("%1 (%2, %3)").arg(city, abbreviation, offset)
                  : QStringLiteral("%1 (%2)").arg(city, offset);
}

QList<Group> groups(const QTimeZone& deviceZone)
{
    const QString deviceId = zoneId(deviceZone);
    QList<Group> result{{QStringLiteral("This device"), {deviceZone}}};
    QList<CatalogGroup> ordered;
    const std::optional<QString> region = regionTitle(deviceZone);
    // Two passes move the device's region to the front and keep the catalog order for the rest.
    // For Asia/Tokyo the order starts Asia, Australia, New Zealand.
    for (const CatalogGroup& group : catalog()) {
        if (region && group.title == *region) ordered.prepend(group);
    }
    for (const CatalogGroup& group : catalog()) {
        if (!region || group.title != *region) ordered.append(group);
    }
    // Holds the ids already placed, starting with the device's, so that Other does not offer them
    // again.
    QSet<QString> listed{deviceId};
    for (const CatalogGroup& group : ordered) {
        Group shown{group.title, {}};
        for (const QString& id : group.ids) {
            if (id == deviceId) continue;
            QTimeZone zone(id.toUtf8());
            // An id the system's time zone data lacks is skipped without losing its group. A group
            // left with no zones is not shown: with the device in Pacific/Auckland, New Zealand
            // disappears because its one zone already stands under This device.
            if (!zone.isValid()) continue;
            shown.zones << zone;
            listed.insert(id);
        }
        if (!shown.zones.isEmpty()) result << shown;
    }
    Group other{QStringLiteral("Other"), {}};
    for (const QByteArray& rawId : QTimeZone::availableTimeZoneIds()) {
        const QString id = QString::fromUtf8(rawId);
        // Requiring a slash drops bare ids such as UTC and EST, and the Etc/ test drops fixed
        // offsets such as Etc/GMT+5. Zones are compared by id alone, so a second name for a listed
        // zone can still appear here.
        if (listed.contains(id) || !id.contains(QLatin1Char('/')) || id.startsWith(QLatin1String("Etc/"))) continue;
        QTimeZone zone(rawId);
        if (zone.isValid()) other.zones << zone;
    }
    if (!other.zones.isEmpty()) result << other;
    return result;
}

} // namespace KivoPTPUIKit::ClockZones
