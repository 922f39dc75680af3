#pragma once
// The PTP date-time text ("yyyyMMddTHHmmss", optionally with a fraction of a second and a
// zone suffix "Z" or "+hhmm"/"-hhmm" when read): the DateTime property and the capture and
// modification dates of the ObjectInfo dataset.

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <optional>

namespace KivoPTPKit::PTPDateTime {

QString format(const QDateTime& moment, const QTimeZone& zone);
// The moment a date-time text names; nullopt when it does not have the form. A text without
// a zone is read in the system's current time zone.
std::optional<QDateTime> parse(const QString& text);

} // namespace KivoPTPKit::PTPDateTime
