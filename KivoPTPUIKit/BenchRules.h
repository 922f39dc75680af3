#pragma once
// What the Canon and the Nikon raw-command benches read and show alike: the number typed into
// a handle or value field, the title of a known handle, and the rows of a transcript.

#include "KivoPTPKit/Camera/RawCommandResult.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace KivoPTPUIKit::BenchRules {

// Which characters are cut from both ends before a number is read. The Canon bench cuts line
// breaks too; the Nikon bench cuts only horizontal blanks, so a pasted line break makes the
// text unreadable there.
enum class Trim { blanksAndLineBreaks, blanksOnly };

// A 32-bit unsigned number from a text field: trimmed, lower-cased; "0x" means hexadecimal,
// otherwise decimal first and hexadecimal when that fails. One leading "+" is accepted, a "-"
// only on zero.
std::optional<quint32> parseNumber(const QString& text, Trim trim);

// "0x0000002A": how a known handle is offered and entered.
QString handleTitle(quint32 handle);

struct TranscriptRow {
    QUuid id;
    bool ok = false;
    QString mainLine; // "0x9114  SetRemoteMode(1)  →  0x2001 OK", plus "  412B" where counted
    std::optional<QString> detail;
    QString elapsedText; // "12ms"
    friend bool operator==(const TranscriptRow&, const TranscriptRow&) = default;
};

// The newest `limit` results, newest first. With `showsByteCount`, a result that received data
// ends its main line with two blanks and the byte count ("  412B").
QList<TranscriptRow> transcriptRows(const QList<KivoPTPKit::RawCommandResult>& transcript, int limit,
                                    bool showsByteCount);

} // namespace KivoPTPUIKit::BenchRules
