#pragma once
// Canon time-zone codes (property 0xD17D) to zone identifiers. The table is empty: no code
// is known for certain, so both lookups answer absent; the lookup rules are in place for
// entries added later.

#include <QMap>
#include <QTimeZone>
#include <optional>

namespace KivoPTPKit::CanonTimeZoneCodes {

const QMap<quint32, QByteArray>& table();

// The code whose identifier equals the zone's, else one whose zone has the same standard
// offset at the present moment; absent when none does.
std::optional<quint32> code(const QTimeZone& zone);
// The zone of a code's entry; absent for an unknown code or an identifier that names no zone.
std::optional<QTimeZone> zone(quint32 code);

} // namespace KivoPTPKit::CanonTimeZoneCodes
