#pragma once
// Bytes as upper-case hexadecimal pairs separated by single blanks ("FF D8 00"); nothing for
// no bytes. Every byte text the logs, transcripts and benches show goes through here.

#include <QByteArray>
#include <QString>

namespace KivoPTPKit {

inline QString hexDump(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace KivoPTPKit
