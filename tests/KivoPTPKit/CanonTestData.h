#pragma once
// Byte helpers for the Canon tests.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace CanonTest {

// "0C 00 00 00 01 D1" → bytes; whitespace is ignored.
inline QByteArray hex(const char* text)
{
    QByteArray compact = QByteArray(text).simplified();
    compact.replace(' ', "");
    return QByteArray::fromHex(compact);
}

inline QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

// One GetEvent record: size, code, payload.
inline QByteArray record(quint32 code, const QByteArray& payload)
{
    return le32(quint32(8 + payload.size())) + le32(code) + payload;
}

} // namespace CanonTest
