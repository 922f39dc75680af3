#pragma once
// Append-only little-endian writer of PTP datasets, operation payloads and PTP/IP packets.

#include "PTPWire/PTPValue.h"

#include <QByteArray>
#include <QString>

namespace KivoPTPKit {

class PTPEncoder {
public:
    PTPEncoder() = default;

    const QByteArray& data() const { return m_data; }
    QByteArray takeData() { return std::exchange(m_data, {}); }
    void reserve(qsizetype bytes) { m_data.reserve(bytes); }

    void writeUInt8(quint8 v) { m_data.append(char(v)); }
    void writeInt8(qint8 v) { writeUInt8(quint8(v)); }
    void writeUInt16(quint16 v) { writeLE(v, 2); }
    void writeInt16(qint16 v) { writeLE(quint16(v), 2); }
    void writeUInt32(quint32 v) { writeLE(v, 4); }
    void writeInt32(qint32 v) { writeLE(quint32(v), 4); }
    void writeUInt64(quint64 v) { writeLE(v, 8); }

    // PTP string: count byte (units + terminating NUL), UTF-16LE units, NUL unit. The empty
    // text is the single byte 0. The count byte holds at most 255, so a text longer than 254
    // UTF-16 units is cut to 254 (253 when the cut would split a surrogate pair).
    void writeString(const QString& text);
    void writeData(const QByteArray& bytes) { m_data.append(bytes); }
    void writeValue(const PTPValue& value);

private:
    void writeLE(quint64 v, int width)
    {
        char bytes[8];
        for (int i = 0; i < width; ++i) bytes[i] = char((v >> (8 * i)) & 0xFF);
        m_data.append(bytes, width);
    }
    QByteArray m_data;
};

} // namespace KivoPTPKit
