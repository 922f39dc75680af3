#pragma once
// How many events a link's log lines account for: each line of one event counts one, each
// summary the count it gives.

#include <QRegularExpression>
#include <QStringList>

namespace KivoTest {

// `eventLine`: a fragment of every line of one event; `summary`: a summary line, its first
// capture the count ("12,000").
inline qint64 eventsAccountedFor(const QStringList& lines, const QString& eventLine, const QRegularExpression& summary) {
    qint64 total = lines.filter(eventLine).size();
    for (const QString& line : lines)
        if (const auto m = summary.match(line); m.hasMatch()) total += m.captured(1).remove(QLatin1Char(',')).toLongLong();
    return total;
}

} // namespace KivoTest
