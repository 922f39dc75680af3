#pragma once
// The property change log's building blocks: what is remembered of each property between
// two reads of the list (type, enabled byte, value as hex text), the differences between
// two such snapshots, their log lines and the full-table lines, and a small filter that
// mutes properties whose enabled byte keeps flipping while the value stays the same.
// Pure values; a NoiseFilter is changed only by its owner.

#include "KivoPTPKit/Sony/Protocol/SonyPropDesc.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace KivoPTPKit {

struct SonyPropSnapshot {
    quint16 dataType = 0;
    quint8 isEnabled = 0;
    QString value; // SonyPropDiff::hex of the current value
    friend bool operator==(const SonyPropSnapshot&, const SonyPropSnapshot&) = default;
};

namespace SonyPropDiff {

using Snapshot = QMap<quint16, SonyPropSnapshot>;

// One difference. `before` is absent for a property that appeared, `after` for one that
// vanished.
struct Change {
    quint16 code = 0;
    std::optional<SonyPropSnapshot> before;
    std::optional<SonyPropSnapshot> after;
    friend bool operator==(const Change&, const Change&) = default;
};

// "0x%02x" / "0x%04x" / "0x%08x" of the bit pattern by width; a string between quotes.
QString hex(const PTPValue& value);
Snapshot snapshot(const QMap<quint16, SonyPropDesc>& props);
// Ascending by code. A change of the data type alone is not a change.
QList<Change> changes(const Snapshot& from, const Snapshot& to);
QString line(const Change& change);
// Cells "0x%04x tT eE =value" in code order, `perLine` (at least 1) per line joined by " | ".
QStringList tableLines(const Snapshot& snapshot, int perLine);

class NoiseFilter {
public:
    enum class Verdict { log, mute, muted };

    NoiseFilter(double windowSeconds = 5.0, int limit = 3) : window(windowSeconds), limit(limit) {}

    // Counts one change of `code` at `at`; the `limit`-th inside `window` mutes the code for
    // the filter's life.
    Verdict admit(quint16 code, const QDateTime& at);
    // A value change is always logged and never counted; otherwise as admit(code).
    Verdict admit(const Change& change, const QDateTime& at);

    double window;
    int limit;
    QSet<quint16> mutedCodes;

private:
    QHash<quint16, QList<QDateTime>> m_recent;
};

} // namespace SonyPropDiff
} // namespace KivoPTPKit
