/*
 * Converts and stores the values that preset files are made of. The parsers are strict and give no
 * value for input of the wrong type or form, while writeAtomically reports failure through its
 * result and an optional text. The functions share no changing state and need no order of calls.
 */
#include "KivoPTPKit/Presets/PresetJson.h"

#include "Platform/OwnFile.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimeZone>
#include <cmath>
#include <limits>

namespace KivoPTPKit::PresetJson {

QString isoDate(const QDateTime& date) {
    QDateTime utc = date.toUTC();
    utc.setTime(QTime(utc.time().hour(), utc.time().minute(), utc.time().second()));
    return utc.toString(Qt::ISODate);
}

std::optional<QDateTime> parseIsoDate(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    const QString text = value.toString();
    if (!form.match(text).hasMatch()) return std::nullopt;
    // The pattern checks only the shape: a month of 13 gets this far and is refused by isValid.
    const QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    if (!date.isValid()) return std::nullopt;
    return date.toUTC();
}

std::optional<quint64> unsignedInteger(const QJsonValue& value, quint64 max) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    // Unfit numbers are refused, not rounded or clamped: with max 65535, both 1.5 and 65536 give
    // none.
    if (!std::isfinite(number) || number < 0 || number != std::floor(number) || number > double(max))
        return std::nullopt;
    return quint64(number);
}

QByteArray pretty(const QJsonObject& object, bool escapeSlashes) {
    QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (escapeSlashes) bytes.replace("/", "\\/");
    return bytes;
}

bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    // A save replaces the file at the end of any links: a device, pipe or directory put at a
    // preset's path is left alone rather than replaced by a preset.
    if (const std::optional<QString> problem = Platform::OwnFile::problem(path, std::numeric_limits<qint64>::max())) {
        if (error) *error = QStringLiteral("the path is ") + *problem;
        return false;
    }
    QSaveFile file(path);
    // Presets name cameras and their owner's settings: readable by the owner only.
    const bool opened = file.open(QIODevice::WriteOnly);
    // Done before the first byte is written, so the contents don't pass through a file with wider
    // permissions.
    if (opened) file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write counts as a failure too, and the old file then stays in place.
    if (!opened || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error) *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

} // namespace KivoPTPKit::PresetJson

namespace KivoPTPKit::PresetJson {

QString safeFileStem(const QString& text) {
    QString stem = text;
    stem.replace(u'/', u'-');
    stem.replace(u':', u'-');
    for (QChar& c : stem)
        if (c.category() == QChar::Other_Control) c = u'-';
    // The limit counts UTF-16 units, so the cut can fall inside a surrogate pair; the next line
    // drops the orphaned first half.
    stem.truncate(120);
    if (stem.size() > 0 && stem.back().isHighSurrogate()) stem.chop(1);
    // "." and ".." would name directories.
    if (stem.isEmpty() || stem == QStringLiteral(".") || stem == QStringLiteral("..")) return QStringLiteral("preset");
    return stem;
}

} // namespace KivoPTPKit::PresetJson
