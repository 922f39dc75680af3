#pragma once
// Forward-only little-endian reader over one byte buffer: the reader of every PTP dataset,
// event record and PTP/IP packet. Readers never throw: a read that cannot be satisfied
// returns nullopt, and every count that comes from the camera is checked against the bytes
// that are really there before anything is allocated. A failed fixed-width read leaves the
// offset unchanged; after a failed string or array read the offset may have moved, so the
// caller discards the decoder.
//
// The decoder shares the buffer (QByteArray is implicitly shared); decoding a buffer made
// with QByteArray::fromRawData copies nothing.

#include "PTPWire/PTPValue.h"

#include <QByteArray>
#include <QtEndian>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace KivoPTPKit {

class PTPDecoder {
public:
    explicit PTPDecoder(QByteArray data = {}) : m_data(std::move(data)) {}

    const QByteArray& data() const { return m_data; }
    qsizetype offset() const { return m_offset; }
    qsizetype remaining() const { return m_offset >= m_data.size() ? 0 : m_data.size() - m_offset; }
    bool isAtEnd() const { return m_offset >= m_data.size(); }

    std::optional<quint8> readUInt8() { return readLE<quint8>(); }
    std::optional<qint8> readInt8() { return readLE<qint8>(); }
    std::optional<quint16> readUInt16() { return readLE<quint16>(); }
    std::optional<qint16> readInt16() { return readLE<qint16>(); }
    std::optional<quint32> readUInt32() { return readLE<quint32>(); }
    std::optional<qint32> readInt32() { return readLE<qint32>(); }

    // PTP string: a count byte (UTF-16 units including the terminating NUL), then the units.
    // The field always occupies all counted units; the text ends at the first NUL unit.
    std::optional<QString> readString();
    // A copy of the next n bytes; nullopt when n is negative or fewer than n bytes remain.
    std::optional<QByteArray> readBytes(qsizetype n);
    // Moves forward by max(n, 0), stopping at the end of the buffer.
    void skip(qsizetype n);

    // One value of a scalar or string type; nullopt for the other types.
    std::optional<PTPValue> readValue(PTPDataType type);
    // A PTP array: 32-bit count, then that many values of `type`; nullopt when any is missing.
    std::optional<QList<PTPValue>> readArray(PTPDataType type);

    // Typed forms of readArray for 16- and 32-bit unsigned elements (code lists, object
    // handles): the same rules, without a tagged value per element.
    std::optional<QList<quint16>> readUInt16Array();
    std::optional<QList<quint32>> readUInt32Array();
    // Moves past a PTP array of 16-bit elements without keeping it; false (offset after the
    // count) when the array is not all there.
    bool skipUInt16Array();
    // Reads a PTP array of 16-bit codes straight into a set; nullopt when not all there.
    std::optional<QSet<quint16>> readUInt16Set();

private:
    template <typename T>
    std::optional<T> readLE()
    {
        if (remaining() < qsizetype(sizeof(T))) return std::nullopt;
        T v = load<T>(m_offset);
        m_offset += sizeof(T);
        return v;
    }
    template <typename T>
    T load(qsizetype at) const
    {
        return qFromLittleEndian<T>(m_data.constData() + at);
    }
    template <typename T>
    std::optional<QList<T>> readUIntArray();

    QByteArray m_data;
    qsizetype m_offset = 0;
};

} // namespace KivoPTPKit
