#pragma once
// Where the in-data phase of a transaction goes as it arrives: a memory buffer for the short
// replies, a file for downloads. Transports (USB and PTP/IP) hand the bytes over in order, in
// pieces; a download therefore never has to sit in memory whole.
//
// Threads: one producer at a time (the USB device's worker thread, or the GUI thread for
// PTP/IP). A producer on the GUI thread awaits ready() before each piece, so that room() and
// write() never block it; a producer on a worker thread may simply call them (they wait while
// the sink's writer lags behind).

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace Platform {

class DataSink {
public:
    virtual ~DataSink();

    // Called before the first byte of each data phase with the length the peer announced
    // (nullopt when unknown). A length from a peer is a hint, never a reservation by itself.
    virtual bool begin(std::optional<quint64> payloadLength);
    // Takes `length` bytes. False once the sink cannot store any more (see failure()).
    virtual bool write(const std::uint8_t* data, std::size_t length) = 0;

    // Zero-copy form for producers that read straight into place (a socket): room for at
    // most `wanted` bytes (possibly fewer, never none unless the sink has failed), then
    // commit() of the bytes actually filled. The room stays valid until the next call.
    virtual std::span<std::uint8_t> room(std::size_t wanted);
    virtual bool commit(std::size_t filled);

    // Bytes taken so far.
    virtual quint64 size() const = 0;
    // Why the sink stopped taking bytes (disk full, folder gone); nullopt while it works.
    virtual std::optional<QString> failure() const;
    // Completes once the sink can take another piece without blocking. GUI thread.
    virtual QCoro::Task<> ready();

    // The most bytes one data phase may bring here when the peer announces no length (an
    // announced length is itself the bound): a transport ends the transaction with an error
    // there instead of writing on. A sink that is not in memory holds a camera object, whose
    // record gives its size in 32 bits, so no object it can announce is larger than
    // objectPhaseLimit.
    virtual quint64 unannouncedLimit() const { return objectPhaseLimit; }
    static constexpr quint64 objectPhaseLimit = quint64(0xFFFFFFFFu);
    // Replies kept in memory are datasets, event lists, thumbnails and live-view frames: the
    // largest real ones are a few hundred kilobytes (a first Canon event dump is about 12 KB).
    static constexpr quint64 replyPhaseLimit = quint64(16) << 20;

private:
    std::vector<std::uint8_t> m_scratch;  // room() of sinks that only implement write()
};

// Hands a whole buffer to `sink` as one data phase (begin, then pieces of at most 1 MiB, each
// after ready()), so the GUI thread never waits on the sink. False once the sink refused.
QCoro::Task<bool> feedWhole(std::shared_ptr<DataSink> sink, QByteArray data);

// Collects the payload in one QByteArray. The announced length is trusted for the first
// allocation only up to `reserveCap`; beyond that the buffer grows as data arrives.
class ByteArraySink : public DataSink {
public:
    explicit ByteArraySink(qsizetype reserveCap = 64 << 20) : m_reserveCap(reserveCap) {}
    quint64 unannouncedLimit() const override { return replyPhaseLimit; }
    bool begin(std::optional<quint64> payloadLength) override;
    bool write(const std::uint8_t* data, std::size_t length) override;
    std::span<std::uint8_t> room(std::size_t wanted) override;
    bool commit(std::size_t filled) override;
    quint64 size() const override { return quint64(m_size); }
    // The bytes taken (valid between room() and commit() calls, i.e. once the phase ended).
    QByteArray& bytes();

private:
    void growFor(qsizetype needed);
    qsizetype m_reserveCap;
    qsizetype m_size = 0;  // committed bytes; m_bytes may be longer while a room is out
    QByteArray m_bytes;
};

} // namespace Platform
