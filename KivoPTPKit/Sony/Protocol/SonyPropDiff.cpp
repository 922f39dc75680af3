/*
 * Reduces parsed properties to text values and reports how two such snapshots differ. snapshot()
 * formats each current value with hex(), changes() compares two snapshots code by code, and line()
 * words one change for the log; tableLines() prints a whole snapshot instead. NoiseFilter judges
 * single changes: one that alters the value is admitted, while changes of the enabled byte alone
 * are counted per code and muted when they come too often. The filter is the only part that keeps
 * state between calls.
 */
#include "KivoPTPKit/Sony/Protocol/SonyPropDiff.h"

namespace KivoPTPKit::SonyPropDiff {

namespace {

bool valueDiffers(const Change& change)
{
    // A property that appeared or vanished counts as a changed value. Past this test both sides
    // are present or both absent, so checking before is enough to read after as well.
    if (change.before.has_value() != change.after.has_value()) return true;
    return change.before && change.before->value != change.after->value;
}

// "0x" and `digits` lower-case hex digits, zero-padded. Written by hand: the snapshot formats
// every property on every poll, and printf-style formatting was most of its cost.
QString hexDigits(quint32 v, int digits)
{
    static constexpr char alphabet[] = "0123456789abcdef";
    // The characters start uninitialised, so each of the 2 + digits places has to be written: two
    // by the prefix, the others by the loop.
    QString text(2 + digits, Qt::Uninitialized);
    QChar* out = text.data();
    out[0] = QLatin1Char('0');
    out[1] = QLatin1Char('x');
    // Filled from the right, four bits at a time: 0x1A with 4 digits writes a, 1, 0, 0 and gives
    // "0x001a". Bits above the requested width are dropped.
    for (int i = digits - 1; i >= 0; --i, v >>= 4) out[2 + i] = QLatin1Char(alphabet[v & 0xF]);
    return text;
}

QString codeText(quint16 code)
{
    return hexDigits(code, 4);
}

} // namespace

QString hex(const PTPValue& value)
{
    // The width follows the type and snapshots compare this text, so 1 as a uint8 ("0x01") differs
    // from 1 as a uint16 ("0x0001"). Signed values show their bits at their own width: an int8 of
    // -1 is "0xff".
    switch (value.kind()) {
    case PTPValue::Kind::uint8: return hexDigits(*value.uint8Value(), 2);
    case PTPValue::Kind::int8: return hexDigits(quint8(*value.int8Value()), 2);
    case PTPValue::Kind::uint16: return hexDigits(*value.uint16Value(), 4);
    case PTPValue::Kind::int16: return hexDigits(quint16(*value.int16Value()), 4);
    case PTPValue::Kind::uint32: return hexDigits(*value.uint32Value(), 8);
    case PTPValue::Kind::int32: return hexDigits(quint32(*value.int32Value()), 8);
    case PTPValue::Kind::string: return QLatin1Char('"') + *value.stringValue() + QLatin1Char('"');
    }
    return QString();
}

Snapshot snapshot(const QMap<quint16, SonyPropDesc>& props)
{
    Snapshot out;
    for (auto it = props.cbegin(); it != props.cend(); ++it)
        out.insert(it.key(), SonyPropSnapshot{rawValue(it->dataType), it->isEnabled, hex(it->current)});
    return out;
}

QList<Change> changes(const Snapshot& from, const Snapshot& to)
{
    QList<Change> out;
    auto a = from.cbegin();
    auto b = to.cbegin();
    // Both maps are ordered by code: one merge pass.
    while (a != from.cend() || b != to.cend()) {
        // The code is only in the old snapshot when the new one is used up or already at a higher
        // code. The end tests come first because an end iterator must not be read. From codes 1, 2
        // to codes 2, 3 this gives 1 vanished, 2 compared, 3 appeared.
        if (b == to.cend() || (a != from.cend() && a.key() < b.key())) {
            out.append(Change{a.key(), *a, std::nullopt});
            ++a;
        } else if (a == from.cend() || b.key() < a.key()) {
            out.append(Change{b.key(), std::nullopt, *b});
            ++b;
        } else {
            if (a->value != b->value || a->isEnabled != b->isEnabled) out.append(Change{a.key(), *a, *b});
            ++a;
            ++b;
        }
    }
    return out;
}

// Plain concatenation throughout: values are camera text (a live-view URL holds "%21"), so
// they must never pass through QString::arg placeholders.
QString line(const Change& change)
{
    const QString code = codeText(change.code);
    if (!change.before && change.after) {
        return QStringLiteral("appeared ") + code + QStringLiteral(": ") + change.after->value + QStringLiteral(" (type 0x")
            + QString::number(change.after->dataType, 16) + QStringLiteral(", enabled ")
            + QString::number(change.after->isEnabled) + QLatin1Char(')');
    }
    if (change.before && !change.after)
        return QStringLiteral("vanished ") + code + QStringLiteral(" (was ") + change.before->value + QLatin1Char(')');
    // With neither side present there is only the code to show. Below this line both sides exist,
    // since the one-sided cases have returned.
    if (!change.before) return QStringLiteral("changed ") + code;
    const quint8 was = change.before->isEnabled;
    const quint8 now = change.after->isEnabled;
    // The enabled byte is shown even when it stayed the same: "(enabled 1)", or "(enabled 1 → 0)"
    // when it changed.
    QString enabled = QStringLiteral("enabled ") + QString::number(was);
    if (was != now) enabled += QStringLiteral(" \u2192 ") + QString::number(now);
    return QStringLiteral("changed ") + code + QStringLiteral(": ") + change.before->value + QStringLiteral(" \u2192 ")
        + change.after->value + QStringLiteral(" (") + enabled + QLatin1Char(')');
}

QStringList tableLines(const Snapshot& snapshot, int perLine)
{
    // At least one cell per line: the cell count is tested after an append, so it would never
    // equal zero or less and the whole table would end up on one line.
    const int per = std::max(perLine, 1);
    QStringList lines;
    QStringList cells;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        cells.append(codeText(it.key()) + QStringLiteral(" t") + QString::number(it->dataType, 16) + QStringLiteral(" e")
                     + QString::number(it->isEnabled) + QStringLiteral(" =") + it->value);
        if (cells.size() == per) {
            lines.append(cells.join(QStringLiteral(" | ")));
            cells.clear();
        }
    }
    // The last, partly filled line: 7 cells at 3 per line give lines of 3, 3 and 1.
    if (!cells.isEmpty()) lines.append(cells.join(QStringLiteral(" | ")));
    return lines;
}

NoiseFilter::Verdict NoiseFilter::admit(quint16 code, const QDateTime& at)
{
    if (mutedCodes.contains(code)) return Verdict::muted;
    auto& instants = m_recent[code];
    const qint64 windowMs = qint64(window * 1000.0);
    // Keeps a sliding window that ends at the new instant. With a window of 10 seconds, an instant
    // 9999 ms old stays and one exactly 10000 ms old goes.
    instants.removeIf([&](const QDateTime& t) { return t.msecsTo(at) >= windowMs; });
    instants.append(at);
    // The call that reaches the limit gets mute once, and later ones get muted at the top. With a
    // limit of 3, a quick run gives log, log, mute, muted.
    if (instants.size() >= limit) {
        mutedCodes.insert(code);
        return Verdict::mute;
    }
    return Verdict::log;
}

NoiseFilter::Verdict NoiseFilter::admit(const Change& change, const QDateTime& at)
{
    // A changed value passes even for a muted code and is not added to its instants, so only
    // changes of the enabled byte alone count towards the limit.
    if (valueDiffers(change)) return Verdict::log;
    return admit(change.code, at);
}

} // namespace KivoPTPKit::SonyPropDiff
