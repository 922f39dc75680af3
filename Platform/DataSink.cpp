/*
 * Takes in a data phase either as bytes pushed through write() or as bytes filled in place through
 * room() and commit(). The base class builds the in-place form on write() by lending a scratch
 * buffer, while ByteArraySink lends the tail of its own array and so spares that copy. Each
 * commit() accounts for the room() before it.
 */
#include "Platform/DataSink.h"

#include <algorithm>
#include <cstring>

namespace Platform {

DataSink::~DataSink() = default;

bool DataSink::begin(std::optional<quint64>) { return true; }

std::span<std::uint8_t> DataSink::room(std::size_t wanted)
{
    // The scratch buffer only grows, so later pieces reuse it; the span still covers just the
    // wanted bytes.
    if (m_scratch.size() < wanted) m_scratch.resize(wanted);
    return {m_scratch.data(), wanted};
}

bool DataSink::commit(std::size_t filled) { return filled == 0 || write(m_scratch.data(), filled); }

std::optional<QString> DataSink::failure() const { return std::nullopt; }

QCoro::Task<> DataSink::ready() { co_return; }

QCoro::Task<bool> feedWhole(std::shared_ptr<DataSink> sink, QByteArray data)
{
    constexpr qsizetype piece = 1 << 20;
    // A refused begin() skips the loop, and an empty buffer is a phase with no write at all. 2.5
    // MiB goes out as pieces of 1, 1 and 0.5 MiB.
    bool ok = sink->begin(quint64(data.size()));
    for (qsizetype offset = 0; ok && offset < data.size(); offset += piece) {
        co_await sink->ready();
        ok = sink->write(reinterpret_cast<const std::uint8_t*>(data.constData()) + offset,
                         std::size_t(std::min(piece, data.size() - offset)));
    }
    co_return ok;
}

bool ByteArraySink::begin(std::optional<quint64> payloadLength)
{
    if (!payloadLength) return true;
    // The minimum is taken in 64 bits before the cast, so a huge announced length cannot turn
    // negative. With the default cap, 4 GiB announced asks for 64 MiB beyond the bytes held.
    const qsizetype want = m_size + qsizetype(std::min<quint64>(*payloadLength, quint64(m_reserveCap)));
    // Phase after phase (a block read) the buffer doubles rather than growing block by block.
    if (m_bytes.capacity() < want) m_bytes.reserve(std::max<qsizetype>(want, m_size ? m_bytes.capacity() * 2 : 0));
    return true;
}

void ByteArraySink::growFor(qsizetype needed)
{
    // Geometric growth: a phase of unknown length costs amortized linear copying.
    if (m_bytes.capacity() < needed) m_bytes.reserve(std::max<qsizetype>(needed, m_bytes.capacity() * 2));
    m_bytes.resize(needed);
}

bool ByteArraySink::write(const std::uint8_t* data, std::size_t length)
{
    if (!length) return true;
    growFor(m_size + qsizetype(length));
    std::memcpy(m_bytes.data() + m_size, data, length);
    m_size += qsizetype(length);
    return true;
}

std::span<std::uint8_t> ByteArraySink::room(std::size_t wanted)
{
    growFor(m_size + qsizetype(wanted));
    return {reinterpret_cast<std::uint8_t*>(m_bytes.data()) + m_size, wanted};
}

bool ByteArraySink::commit(std::size_t filled)
{
    // Clamped to the room lent: with 50 bytes held and a room of 100, filling 30 gives 80, and no
    // count can pass 150.
    m_size = std::min<qsizetype>(m_size + qsizetype(filled), m_bytes.size());
    m_bytes.resize(m_size);
    return true;
}

QByteArray& ByteArraySink::bytes()
{
    m_bytes.resize(m_size);
    return m_bytes;
}

} // namespace Platform
