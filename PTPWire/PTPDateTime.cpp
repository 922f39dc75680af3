#include "PTPWire/PTPDateTime.h"

namespace KivoPTPKit {

namespace PTPDateTime {

namespace {
const QString pattern = QStringLiteral("yyyyMMdd'T'HHmmss");

// A decimal integer as the platform reads one: an optional sign, then digits only.
std::optional<int> strictInt(QStringView text)
{
    if (text.isEmpty()) return std::nullopt;
    qsizetype i = (text.front() == u'+' || text.front() == u'-') ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    for (qsizetype j = i; j < text.size(); ++j)
        if (!text[j].isDigit() || text[j].unicode() > 0x7F) return std::nullopt;
    return text.toInt();
}

// "yyyyMMddTHHmmss", every field in range.
std::optional<QDateTime> readFixed(QStringView text, const QTimeZone& zone)
{
    if (text.size() != 15 || text[8] != u'T') return std::nullopt;
    for (qsizetype i = 0; i < 15; ++i)
        if (i != 8 && !(text[i] >= u'0' && text[i] <= u'9')) return std::nullopt;
    const QDate date(text.mid(0, 4).toInt(), text.mid(4, 2).toInt(), text.mid(6, 2).toInt());
    const QTime time(text.mid(9, 2).toInt(), text.mid(11, 2).toInt(), text.mid(13, 2).toInt());
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    QDateTime moment(date, time, zone);
    if (!moment.isValid()) return std::nullopt;
    return moment;
}
} // namespace

QString format(const QDateTime& moment, const QTimeZone& zone)
{
    return moment.toTimeZone(zone).toString(pattern);
}

std::optional<QDateTime> parse(const QString& input)
{
    QString text = input.trimmed();
    QTimeZone zone = QTimeZone::systemTimeZone();
    if (text.endsWith(u'Z')) {
        zone = QTimeZone::utc();
        text.chop(1);
    } else if (text.size() >= 16 && (text.at(15) == u'+' || text.at(15) == u'-')) {
        const QString suffix = text.mid(15);
        if (suffix.size() == 5) {
            const auto hours = strictInt(QStringView(suffix).mid(1, 2));
            const auto minutes = strictInt(QStringView(suffix).right(2));
            if (hours && minutes) {
                const int sign = suffix.at(0) == u'-' ? -1 : 1;
                const QTimeZone offsetZone(sign * (*hours * 3600 + *minutes * 60));
                zone = offsetZone.isValid() ? offsetZone : QTimeZone::systemTimeZone();
            }
        }
        text.truncate(15);
    }
    if (const auto dot = text.indexOf(u'.'); dot >= 0) text.truncate(dot);
    return readFixed(text, zone);
}

} // namespace PTPDateTime

} // namespace KivoPTPKit
