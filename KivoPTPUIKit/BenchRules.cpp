/*
 * Turns typed text into 32-bit numbers and command results into display rows, without widgets or
 * state kept between calls. parseNumber() prepares the text and picks the base, while readNumber()
 * checks the digits and refuses bad or oversized input instead of clamping it.
 */
#include "KivoPTPUIKit/BenchRules.h"

#include <cstdio>

namespace KivoPTPUIKit::BenchRules {

namespace {

std::optional<quint32> readNumber(QStringView digits, int base)
{
    bool negative = false;
    if (digits.startsWith(u'+')) digits = digits.mid(1);
    else if (digits.startsWith(u'-')) {
        negative = true;
        digits = digits.mid(1);
    }
    if (digits.isEmpty()) return std::nullopt;
    quint64 value = 0;
    for (QChar c : digits) {
        // Only lower-case letters count as digits, so callers must lower-case the text first, as
        // parseNumber() does. The 99 is above either base and makes any other character reject the
        // whole text.
        const int d = (c >= u'0' && c <= u'9') ? c.unicode() - '0' : (c >= u'a' && c <= u'f') ? c.unicode() - 'a' + 10 : 99;
        if (d >= base) return std::nullopt;
        value = value * quint64(base) + quint64(d);
        // Checking after each digit keeps the value within 32 bits before the next multiplication,
        // so the 64-bit product cannot wrap however long the text is.
        if (value > 0xFFFFFFFFull) return std::nullopt;
    }
    if (negative && value != 0) return std::nullopt;
    return quint32(value);
}

bool isLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}

QStringView trimmed(QStringView text, Trim trim)
{
    auto cut = [trim](QChar c) { return c.isSpace() && (trim == Trim::blanksAndLineBreaks || !isLineBreak(c)); };
    while (!text.isEmpty() && cut(text.front())) text = text.mid(1);
    while (!text.isEmpty() && cut(text.back())) text.chop(1);
    return text;
}

} // namespace

std::optional<quint32> parseNumber(const QString& text, Trim trim)
{
    const QString t = trimmed(text, trim).toString().toLower();
    if (t.isEmpty()) return std::nullopt;
    if (t.startsWith(QLatin1String("0x"))) return readNumber(QStringView(t).mid(2), 16);
    if (auto decimal = readNumber(t, 10)) return decimal;
    // Text such as "1f" fails as decimal at the f and is read here as 31, while "10" has already
    // been returned as ten.
    return readNumber(t, 16);
}

QString handleTitle(quint32 handle) { return QString::asprintf("0x%08X", handle); }

QList<TranscriptRow> transcriptRows(const QList<KivoPTPKit::RawCommandResult>& transcript, int limit, bool showsByteCount)
{
    QList<TranscriptRow> rows;
    // Walks back from the end and stops at the limit; a limit of zero or less gives no rows.
    for (qsizetype i = transcript.size() - 1; i >= 0 && rows.size() < limit; --i) {
        const auto& r = transcript[i];
        char elapsed[64];
        std::snprintf(elapsed, sizeof elapsed, "%.0fms", r.elapsedMs);
        QString line = r.opcodeHex() + QStringLiteral("  ") + r.label + QStringLiteral("  →  ") + r.responseText();
        if (showsByteCount && r.dataLength >= 1) line += QStringLiteral("  %1B").arg(r.dataLength);
        rows.append({r.id, r.isOK(), line, r.detail, QString::fromLatin1(elapsed)});
    }
    return rows;
}

} // namespace KivoPTPUIKit::BenchRules
