#pragma once
// JSON helpers of the preset files and bundles: whole-second UTC ISO-8601 dates, strict
// unsigned integers, pretty sorted output and atomic file writes.

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace KivoPTPKit::PresetJson {

// "2025-03-01T14:05:09Z": UTC, whole seconds.
QString isoDate(const QDateTime& date);
// An internet date-time ("…Z" or "…+01:00"), no fraction of a second; none otherwise.
std::optional<QDateTime> parseIsoDate(const QJsonValue& value);
// A JSON number that is a whole number in [0, max]; none otherwise.
std::optional<quint64> unsignedInteger(const QJsonValue& value, quint64 max);
// Pretty-printed; QJsonObject keeps its keys sorted. With `escapeSlashes`, "/" inside strings
// is written as "\/" (it only ever occurs inside strings in JSON text).
QByteArray pretty(const QJsonObject& object, bool escapeSlashes = false);
// Writes `bytes` to `path` atomically (a complete new file or no change). On failure returns
// false and, when given, fills `error` with the reason.
bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

} // namespace KivoPTPKit::PresetJson

namespace KivoPTPKit::PresetJson {
// A file-name stem made from a user's or caller's text: "/" and ":" become "-", control
// characters become "-", at most 120 characters; "preset" when nothing usable remains.
QString safeFileStem(const QString& text);
} // namespace KivoPTPKit::PresetJson
