/*
 * Formats the outcome of a raw command as display text and keeps a bench transcript within its
 * limit. The status line and the transcript line share the same helpers, so a failed send reads
 * alike in both.
 */
#include "KivoPTPKit/Camera/RawCommandResult.h"

#include "PTPWire/PTPCodes.h"

#include <cstdio>

namespace KivoPTPKit {

namespace {
QString hex32Joined(const QList<quint32>& values)
{
    QStringList parts;
    parts.reserve(values.size());
    for (quint32 v : values) parts.append(QString::asprintf("0x%08X", v));
    return parts.join(QLatin1String(", "));
}
} // namespace

// A failed send has no response, so failureText overrules whatever responseCode holds.
bool RawCommandResult::isOK() const { return !failureText && responseCode == PTPResponse::ok; }

QString RawCommandResult::opcodeHex() const { return QString::asprintf("0x%04X", unsigned(opcode)); }

QString RawCommandResult::responseHex() const { return QString::asprintf("0x%04X", unsigned(responseCode)); }

QString RawCommandResult::parametersText() const
{
    return parameters.isEmpty() ? QStringLiteral("—") : hex32Joined(parameters);
}

QString RawCommandResult::responseText() const
{
    if (failureText) return QStringLiteral("send failed: ") + *failureText;
    return responseHex() + u' ' + PTPResponse::description(responseCode);
}

QString RawCommandResult::statusLine() const
{
    return opcodeHex() + u' ' + label + QStringLiteral(" → ") + responseText();
}

QList<RawCommandResult> appendedTranscript(QList<RawCommandResult> transcript, RawCommandResult result, qsizetype limit)
{
    transcript.append(std::move(result));
    // Drops from the front, where the oldest entries are: 12 entries with a limit of 10 lose the
    // first 2.
    if (transcript.size() > limit) transcript.remove(0, transcript.size() - limit);
    return transcript;
}

QString RawCommandResult::transcriptLine() const
{
    // Padding to 24 columns aligns the params; a longer label is kept whole and pushes them right.
    QString line = opcodeHex() + QLatin1String("  ") + label.leftJustified(24, u' ') + QLatin1String("  params=[")
        + parametersText() + QStringLiteral("]  → ") + responseText();
    if (dataLength > 0) line += QStringLiteral("  data=%1B").arg(dataLength);
    if (!responseParameters.isEmpty()) line += QLatin1String("  resp=[") + hex32Joined(responseParameters) + u']';
    // C printf rounding (halves to even), as the transcript has always been written.
    char elapsed[64];
    // An elapsed time of 12.5 gives 12ms, while 13.5 gives 14ms.
    std::snprintf(elapsed, sizeof elapsed, "  %.0fms", elapsedMs);
    line += QLatin1String(elapsed);
    // The detail goes on an indented line of its own, so one entry can span several lines.
    if (detail) line += QLatin1String("\n        ") + *detail;
    return line;
}

} // namespace KivoPTPKit
