#pragma once
// PTP over USB, Still Image class framing, on one UsbPipe: command, data and response
// containers with the link's own running transaction ids, data phases of any size in both
// directions (full packets, short-packet and zero-length-packet rules), time-outs, stall
// and device-busy recovery through the class requests, and event containers from the
// interrupt endpoint.
//
// Blocking; not thread-safe. transact() runs on the device's worker thread, readEvent()
// on its event reader (the two may run at the same time: they use different endpoints).

#include "Platform/DataSink.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Platform {
class UsbPipe;
enum class UsbStatus;
}

namespace KivoImageCapture {

// Where an in-data phase goes: a memory buffer for pass-through replies, a file for
// downloads. The payload arrives in order, in pieces of at most the link's chunk size.
using DataSink = Platform::DataSink;
using ByteArraySink = Platform::ByteArraySink;

// "0x2003": an operation, response or event code as the layer's texts write it.
QString hex4(quint16 code);

class StillImageLink {
public:
    struct Options {
        // Longest wait for any one USB transfer to make progress (the camera's answer to a
        // command included). A slow camera keeps a transaction alive as long as it moves.
        int timeoutMs = 20000;
        // Largest single bulk transfer; rounded down to whole packets.
        std::size_t chunkSize = 1 << 20;
        // Device-status polls while the device reports busy after a cancel or a stall.
        int statusPollIntervalMs = 50;
        int maxStatusPolls = 100;
    };

    enum class Failure { none, timeout, disconnected, stalled, ioError, protocolError, sinkFailed };

    struct Result {
        Failure failure = Failure::none;
        quint32 transactionID = 0;
        quint16 code = 0;                    // the response code (when failure is none)
        std::vector<quint32> parameters;
        QByteArray responseContainer;        // the response container as received
        quint64 dataInLength = 0;            // payload bytes handed to the sink
        QString detail;                      // what went wrong, in words, for the error text
        bool ok() const { return failure == Failure::none; }
    };

    explicit StillImageLink(Platform::UsbPipe& pipe);
    StillImageLink(Platform::UsbPipe& pipe, Options options);

    // One transaction. `dataOut` (may be null) is the payload of an out-data phase; an
    // in-data phase, when the camera sends one, goes to `dataIn` (discarded when null).
    // Outside a session (before OpenSession is answered, after CloseSession) every operation
    // carries transaction id 0, as PTP asks, and so does OpenSession (or a maker's own opener);
    // a session that opens restarts the numbering at 1.
    // After a time-out or stall the link cancels the transaction on the device, waits
    // while it reports busy and clears halted endpoints, so the next transaction starts
    // clean.
    Result transact(quint16 opcode, const std::vector<quint32>& parameters, const QByteArray* dataOut,
                    DataSink* dataIn);

    // One event container from the interrupt endpoint; nullopt when none came within
    // `timeoutMs` or the pipe failed (`status` tells which).
    std::optional<QByteArray> readEvent(int timeoutMs, Platform::UsbStatus& status);

    // The id the next operation but OpenSession carries: 0 outside a session.
    quint32 nextTransactionID() const { return m_sessionOpen ? m_nextTransactionID : 0; }
    bool isSessionOpen() const { return m_sessionOpen; }
    const Options& options() const { return m_options; }

private:
    struct Phase;
    quint32 takeTransactionID(quint16 opcode);
    void noteSessionChange(quint16 opcode, const Result& r);
    Failure failureFor(Platform::UsbStatus status) const;
    bool sendCommand(quint16 opcode, quint32 tid, const std::vector<quint32>& parameters, Result& r);
    bool sendData(quint16 opcode, quint32 tid, const QByteArray& payload, Result& r);
    bool readDataAndResponse(quint16 opcode, quint32 tid, DataSink* sink, Result& r);
    bool fillAtLeast(std::size_t bytes, Result& r);
    void fail(Result& r, Failure failure, QString detail);
    void recover(quint32 tid, bool cancel);
    std::optional<quint16> deviceStatus(std::vector<std::uint8_t>* stalledEndpoints);

    Platform::UsbPipe& m_pipe;
    Options m_options;
    std::size_t m_packet;
    std::size_t m_chunk;
    quint32 m_nextTransactionID = 1;
    bool m_sessionOpen = false;
    std::vector<std::uint8_t> m_buffer;   // bulk-in chunk buffer
    std::size_t m_have = 0;               // bytes in m_buffer not yet consumed
    std::size_t m_pos = 0;                // read position in m_buffer
};

} // namespace KivoImageCapture
