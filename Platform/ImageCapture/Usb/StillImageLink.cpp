#include "Platform/ImageCapture/Usb/StillImageLink.h"
#include "Platform/ImageCapture/UsbPipe.h"

#include "PTPWire/PTPCodes.h"

#include <QtEndian>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

using Platform::UsbPipe;
using Platform::UsbResult;
using Platform::UsbStatus;

namespace KivoImageCapture {

namespace {
constexpr quint16 typeCommand = 1;
constexpr quint16 typeData = 2;
constexpr quint16 typeResponse = 3;
constexpr quint16 typeEvent = 4;
constexpr std::size_t headerSize = 12;
constexpr quint32 maxResponseLength = 1024;   // 12 + five parameters is 32; vendors add a few
constexpr quint16 openSession = KivoPTPKit::PTPOpcode::openSession;
constexpr quint16 closeSession = KivoPTPKit::PTPOpcode::closeSession;
constexpr quint16 responseDeviceBusy = KivoPTPKit::PTPResponse::deviceBusy;

// Still Image class requests.
constexpr std::uint8_t requestCancel = 0x64;
constexpr std::uint8_t requestGetDeviceStatus = 0x67;
constexpr quint16 cancelEventCode = KivoPTPKit::PTPEvent::cancelTransaction;
constexpr int controlTimeoutMs = 2000;
// After a cancel, what is still queued on bulk-in is read away for at most this long.
constexpr int drainTimeoutMs = 100;
constexpr int maxDrainReads = 256;
// Zero-length packets tolerated in a row where a container is expected: one ends every
// packet-aligned data phase, a few bodies send a second.
constexpr int maxZeroLengthReads = 3;
// Containers of earlier transactions read past before this transaction's own answer.
constexpr int maxStaleContainers = 4;

void putLE16(std::uint8_t* p, quint16 v) { qToLittleEndian(v, p); }
void putLE32(std::uint8_t* p, quint32 v) { qToLittleEndian(v, p); }
quint16 le16(const std::uint8_t* p) { return qFromLittleEndian<quint16>(p); }
quint32 le32(const std::uint8_t* p) { return qFromLittleEndian<quint32>(p); }

} // namespace

QString hex4(quint16 code) {
    return QStringLiteral("0x") + QString::number(code, 16).rightJustified(4, QLatin1Char('0')).toUpper();
}

StillImageLink::StillImageLink(UsbPipe& pipe) : StillImageLink(pipe, Options{}) {}

StillImageLink::StillImageLink(UsbPipe& pipe, Options options)
    : m_pipe(pipe), m_options(options), m_packet(std::max<std::size_t>(pipe.bulkPacketSize(), 8)) {
    m_chunk = std::max(m_options.chunkSize / m_packet, std::size_t(2)) * m_packet;
    m_buffer.resize(m_chunk);
}

quint32 StillImageLink::takeTransactionID(quint16 opcode) {
    if (opcode == openSession || !m_sessionOpen) {
        m_nextTransactionID = 1;
        return 0;
    }
    const quint32 tid = m_nextTransactionID++;
    if (m_nextTransactionID == 0 || m_nextTransactionID == 0xFFFFFFFFu) m_nextTransactionID = 1;
    return tid;
}

StillImageLink::Failure StillImageLink::failureFor(UsbStatus status) const {
    switch (status) {
    case UsbStatus::ok: return Failure::none;
    case UsbStatus::timeout: return Failure::timeout;
    case UsbStatus::stall: return Failure::stalled;
    case UsbStatus::noDevice: return Failure::disconnected;
    case UsbStatus::overflow: return Failure::protocolError;
    case UsbStatus::ioError: return Failure::ioError;
    }
    return Failure::ioError;
}

void StillImageLink::fail(Result& r, Failure failure, QString detail) {
    if (r.failure != Failure::none) return;
    r.failure = failure;
    r.detail = std::move(detail);
}

StillImageLink::Result StillImageLink::transact(quint16 opcode, const std::vector<quint32>& parameters,
                                                const QByteArray* dataOut, DataSink* dataIn) {
    Result r;
    const quint32 tid = takeTransactionID(opcode);
    r.transactionID = tid;
    m_pos = m_have = 0;

    bool ok = sendCommand(opcode, tid, parameters, r);
    if (ok && dataOut) ok = sendData(opcode, tid, *dataOut, r);
    if (ok) ok = readDataAndResponse(opcode, tid, dataIn, r);
    if (!ok) {
        if (r.failure == Failure::timeout || r.failure == Failure::sinkFailed)
            recover(tid, true);
        else if (r.failure == Failure::stalled)
            recover(tid, false);
        else if (r.failure == Failure::protocolError)
            recover(tid, true);
    }
    m_pos = m_have = 0;
    noteSessionChange(opcode, r);
    return r;
}

void StillImageLink::noteSessionChange(quint16 opcode, const Result& r) {
    if (!r.ok()) return;
    if (!m_sessionOpen) {
        // Outside a session a body answers only GetDeviceInfo and what opens a session:
        // OpenSession, or a maker's own opener (a transfer session after CloseSession). Any
        // other operation it carries out means a session is open from here on.
        const bool opened = r.code == KivoPTPKit::PTPResponse::ok ||
                            (opcode == openSession && r.code == KivoPTPKit::PTPResponse::sessionAlreadyOpen);
        if (opened && opcode != KivoPTPKit::PTPOpcode::getDeviceInfo && opcode != closeSession) {
            m_sessionOpen = true;
            m_nextTransactionID = 1;
        }
    } else if (opcode == closeSession && r.code == KivoPTPKit::PTPResponse::ok) {
        m_sessionOpen = false;
    }
}

bool StillImageLink::sendCommand(quint16 opcode, quint32 tid, const std::vector<quint32>& parameters, Result& r) {
    const std::size_t count = std::min<std::size_t>(parameters.size(), 5);
    std::uint8_t block[headerSize + 5 * 4];
    const std::size_t length = headerSize + 4 * count;
    putLE32(block, quint32(length));
    putLE16(block + 4, typeCommand);
    putLE16(block + 6, opcode);
    putLE32(block + 8, tid);
    for (std::size_t i = 0; i < count; ++i) putLE32(block + headerSize + 4 * i, parameters[i]);
    UsbResult u = m_pipe.bulkOut(block, length, m_options.timeoutMs);
    if (u.ok() && length % m_packet == 0) u = m_pipe.bulkOut(nullptr, 0, m_options.timeoutMs);
    if (!u.ok()) {
        fail(r, failureFor(u.status), QStringLiteral("sending the command %1 failed (%2)").arg(hex4(opcode), QLatin1String(toString(u.status))));
        return false;
    }
    return true;
}

bool StillImageLink::sendData(quint16 opcode, quint32 tid, const QByteArray& payload, Result& r) {
    const quint64 total = headerSize + quint64(payload.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload.constData());
    // The header travels in the same transfer as the first payload bytes: a header on its
    // own would be a short packet, which ends the data phase for the device.
    const std::size_t first = std::size_t(std::min<quint64>(total, m_chunk));
    std::vector<std::uint8_t> head(first);
    putLE32(head.data(), total > 0xFFFFFFFFull ? 0xFFFFFFFFu : quint32(total));
    putLE16(head.data() + 4, typeData);
    putLE16(head.data() + 6, opcode);
    putLE32(head.data() + 8, tid);
    if (first > headerSize) std::memcpy(head.data() + headerSize, bytes, first - headerSize);
    UsbResult u = m_pipe.bulkOut(head.data(), first, m_options.timeoutMs);
    std::size_t offset = first - headerSize;
    // The rest goes straight from the caller's buffer, in whole packets but the last.
    while (u.ok() && offset < std::size_t(payload.size())) {
        const std::size_t n = std::min<std::size_t>(m_chunk, std::size_t(payload.size()) - offset);
        u = m_pipe.bulkOut(bytes + offset, n, m_options.timeoutMs);
        offset += u.transferred;
    }
    // A data phase that fills its last packet is ended by a zero-length packet.
    if (u.ok() && total % m_packet == 0) u = m_pipe.bulkOut(nullptr, 0, m_options.timeoutMs);
    if (!u.ok()) {
        fail(r, failureFor(u.status), QStringLiteral("sending the data of %1 failed after %2 of %3 bytes (%4)")
                                          .arg(hex4(opcode)).arg(offset).arg(payload.size())
                                          .arg(QLatin1String(toString(u.status))));
        return false;
    }
    return true;
}

bool StillImageLink::fillAtLeast(std::size_t bytes, Result& r) {
    int zeroLength = 0;
    while (m_have - m_pos < bytes) {
        // Keep what is left at the front and read the rest behind it, in whole packets.
        const std::size_t left = m_have - m_pos;
        if (left && m_pos) std::memmove(m_buffer.data(), m_buffer.data() + m_pos, left);
        m_pos = 0;
        m_have = left;
        const std::size_t room = ((m_chunk - left) / m_packet) * m_packet;
        UsbResult u = m_pipe.bulkIn(m_buffer.data() + left, room, m_options.timeoutMs);
        if (!u.ok()) {
            fail(r, failureFor(u.status), QStringLiteral("reading from the camera failed (%1)").arg(QLatin1String(toString(u.status))));
            return false;
        }
        if (u.transferred == 0) {
            if (++zeroLength > maxZeroLengthReads) {
                fail(r, Failure::protocolError, QStringLiteral("the camera sent only empty packets"));
                return false;
            }
            continue;
        }
        zeroLength = 0;
        m_have += u.transferred;
    }
    return true;
}

bool StillImageLink::readDataAndResponse(quint16 opcode, quint32 tid, DataSink* sink, Result& r) {
    bool haveData = false;
    for (int stale = 0;; ++stale) {
        if (!fillAtLeast(headerSize, r)) return false;
        const std::uint8_t* h = m_buffer.data() + m_pos;
        const quint32 length = le32(h);
        const quint16 type = le16(h + 4);
        const quint16 code = le16(h + 6);
        const quint32 containerTid = le32(h + 8);

        if (type == typeData) {
            if (length < headerSize) {
                fail(r, Failure::protocolError, QStringLiteral("the camera sent a data container of length %1").arg(length));
                return false;
            }
            // The late data phase of a transaction given up earlier is read past like a stale
            // response: its bytes belong to another object. This transaction has one data phase.
            const bool ours = containerTid == tid;
            if (ours && haveData) {
                fail(r, Failure::protocolError, QStringLiteral("the camera sent a second data phase for %1").arg(hex4(opcode)));
                return false;
            }
            if (!ours && stale >= maxStaleContainers) {
                fail(r, Failure::protocolError, QStringLiteral("the camera sent data of transaction %1 where %2 was due")
                                                    .arg(containerTid).arg(tid));
                return false;
            }
            DataSink* target = ours ? sink : nullptr;
            const bool unknownLength = length == 0xFFFFFFFFu;
            const quint64 payloadLength = unknownLength ? 0 : quint64(length) - headerSize;
            // A phase of unknown length ends with a short packet; one that never does is cut
            // at what its sink can hold (a skipped phase at the bound of a camera object).
            const quint64 unknownLimit = target ? target->unannouncedLimit() : DataSink::objectPhaseLimit;
            if (target && !target->begin(unknownLength ? std::nullopt : std::optional<quint64>(payloadLength))) {
                fail(r, Failure::sinkFailed, QStringLiteral("the data of %1 could not be stored").arg(hex4(opcode)));
                return false;
            }
            m_pos += headerSize;
            quint64 received = 0;
            bool lastReadShort = (m_have % m_packet) != 0;
            int zeroLength = 0;
            for (;;) {
                const std::size_t avail = m_have - m_pos;
                const std::size_t n = unknownLength ? avail : std::size_t(std::min<quint64>(avail, payloadLength - received));
                if (unknownLength && n > unknownLimit - received) {
                    if (ours) r.dataInLength = received;
                    fail(r, Failure::protocolError, QStringLiteral("the data of %1 ran past %2 bytes with no length announced")
                                                        .arg(hex4(opcode)).arg(unknownLimit));
                    return false;
                }
                if (n) {
                    if (target && !target->write(m_buffer.data() + m_pos, n)) {
                        fail(r, Failure::sinkFailed, QStringLiteral("the data of %1 could not be stored").arg(hex4(opcode)));
                        return false;
                    }
                    m_pos += n;
                    received += n;
                }
                if (!unknownLength && received == payloadLength) break;
                if (unknownLength && lastReadShort) break;
                m_pos = m_have = 0;
                // Whole packets, or the exact rest of the phase, are read straight into the
                // sink's room when it offers that much: no copy through the link's buffer.
                std::uint8_t* into = m_buffer.data();
                std::size_t capacity = m_chunk;
                bool direct = false;
                if (target && !unknownLength) {
                    const std::size_t rest = std::size_t(std::min<quint64>(payloadLength - received, m_chunk));
                    const auto room = target->room(rest);
                    const std::size_t usable = room.size() >= rest ? rest : room.size() / m_packet * m_packet;
                    if (usable > 0) {
                        into = room.data();
                        capacity = usable;
                        direct = true;
                    }
                }
                UsbResult u = m_pipe.bulkIn(into, capacity, m_options.timeoutMs);
                if (u.ok() && direct && u.transferred > 0) {
                    const bool earlyResponse = u.transferred >= headerSize && u.transferred <= maxResponseLength &&
                                               le16(into + 4) == typeResponse && le32(into) == u.transferred &&
                                               le32(into + 8) == tid && received + u.transferred != payloadLength;
                    if (!earlyResponse) {
                        if (!target->commit(u.transferred)) {
                            fail(r, Failure::sinkFailed, QStringLiteral("the data of %1 could not be stored").arg(hex4(opcode)));
                            return false;
                        }
                        received += u.transferred;
                        zeroLength = 0;
                        continue;
                    }
                    // Not photo data: examined below like any other read.
                    std::memcpy(m_buffer.data(), into, u.transferred);
                }
                if (!u.ok()) {
                    if (ours) r.dataInLength = received;
                    fail(r, failureFor(u.status), QStringLiteral("reading the data of %1 failed after %2 of %3 bytes (%4)")
                                                      .arg(hex4(opcode)).arg(received)
                                                      .arg(unknownLength ? QStringLiteral("?") : QString::number(payloadLength))
                                                      .arg(QLatin1String(toString(u.status))));
                    return false;
                }
                m_have = u.transferred;
                lastReadShort = u.transferred % m_packet != 0 || u.transferred == 0;
                if (u.transferred == 0) {
                    if (unknownLength) break;
                    if (++zeroLength > maxZeroLengthReads) {
                        fail(r, Failure::protocolError, QStringLiteral("the data of %1 stopped after %2 of %3 bytes").arg(hex4(opcode)).arg(received).arg(payloadLength));
                        return false;
                    }
                    continue;
                }
                zeroLength = 0;
                // A body that ends its data phase early answers with the response right away:
                // that is a short transfer holding exactly one response container of this
                // transaction, and it must not be taken for photo data.
                if (!unknownLength && u.transferred >= headerSize && u.transferred <= maxResponseLength) {
                    const std::uint8_t* p = m_buffer.data();
                    if (le16(p + 4) == typeResponse && le32(p) == u.transferred && le32(p + 8) == tid &&
                        received + u.transferred != payloadLength) {
                        if (!ours) break;   // a stale phase cut short: the response is read next
                        r.dataInLength = received;
                        fail(r, Failure::protocolError, QStringLiteral("the camera ended the data of %1 after %2 of %3 bytes")
                                                            .arg(hex4(opcode)).arg(received).arg(payloadLength));
                        m_pos = m_have = 0;
                        return false;
                    }
                }
            }
            if (ours) {
                r.dataInLength = received;
                haveData = true;
            }
            continue;   // the response (or this transaction's data phase) follows
        }

        if (type != typeResponse) {
            // Right after this transaction's data, anything but a response is more data than
            // the container announced.
            fail(r, Failure::protocolError,
                 haveData ? QStringLiteral("the data of %1 ran past the %2 bytes its container announced")
                                .arg(hex4(opcode)).arg(r.dataInLength)
                          : QStringLiteral("the camera sent a container of type %1 where a response was due").arg(type));
            return false;
        }
        if (length < headerSize || length > maxResponseLength) {
            fail(r, Failure::protocolError, QStringLiteral("the camera sent a response of length %1").arg(length));
            return false;
        }
        if (!fillAtLeast(length, r)) return false;
        const std::uint8_t* p = m_buffer.data() + m_pos;
        if (containerTid != tid && stale < maxStaleContainers) {
            // The late answer of a transaction given up earlier: read past it.
            m_pos += length;
            continue;
        }
        r.code = code;
        r.parameters.clear();
        for (std::size_t off = headerSize; off + 4 <= length; off += 4) r.parameters.push_back(le32(p + off));
        r.responseContainer = QByteArray(reinterpret_cast<const char*>(p), qsizetype(length));
        m_pos += length;
        (void)opcode;
        return true;
    }
}

std::optional<quint16> StillImageLink::deviceStatus(std::vector<std::uint8_t>* stalledEndpoints) {
    std::uint8_t data[64] = {};
    UsbResult u = m_pipe.classRequest(requestGetDeviceStatus, 0, true, data, sizeof data, controlTimeoutMs);
    if (!u.ok() || u.transferred < 4) return std::nullopt;
    const std::size_t length = std::min<std::size_t>(le16(data), u.transferred);
    if (stalledEndpoints)
        for (std::size_t off = 4; off + 4 <= length; off += 4) stalledEndpoints->push_back(data[off]);
    return le16(data + 2);
}

void StillImageLink::recover(quint32 tid, bool cancel) {
    if (cancel) {
        std::uint8_t data[6];
        putLE16(data, cancelEventCode);
        putLE32(data + 2, tid);
        UsbResult u = m_pipe.classRequest(requestCancel, 0, false, data, sizeof data, controlTimeoutMs);
        if (u.status == UsbStatus::noDevice) return;
    }
    // The device reports busy while it winds the transaction down; then it lists the
    // endpoints it halted.
    std::vector<std::uint8_t> stalled;
    for (int i = 0; i < m_options.maxStatusPolls; ++i) {
        stalled.clear();
        const auto status = deviceStatus(&stalled);
        if (!status || *status != responseDeviceBusy) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(m_options.statusPollIntervalMs));
    }
    bool haltIn = !cancel, haltOut = !cancel;
    for (std::uint8_t ep : stalled) (ep & 0x80 ? haltIn : haltOut) = true;
    if (haltIn) m_pipe.clearHalt(UsbPipe::Endpoint::bulkIn);
    if (haltOut) m_pipe.clearHalt(UsbPipe::Endpoint::bulkOut);
    if (cancel) {
        // Whatever the device had queued for the cancelled transaction is read away.
        for (int i = 0; i < maxDrainReads; ++i) {
            UsbResult u = m_pipe.bulkIn(m_buffer.data(), m_chunk, drainTimeoutMs);
            if (!u.ok() || u.transferred == 0) {
                if (u.status == UsbStatus::stall) m_pipe.clearHalt(UsbPipe::Endpoint::bulkIn);
                break;
            }
        }
    }
    m_pos = m_have = 0;
}

std::optional<QByteArray> StillImageLink::readEvent(int timeoutMs, UsbStatus& status) {
    const std::size_t packet = std::max<std::size_t>(m_pipe.interruptPacketSize(), 8);
    std::vector<std::uint8_t> buf(std::max<std::size_t>(packet, 64));
    QByteArray event;
    for (;;) {
        UsbResult u = m_pipe.interruptIn(buf.data(), buf.size(), event.isEmpty() ? timeoutMs : m_options.timeoutMs);
        status = u.status;
        if (!u.ok()) return std::nullopt;
        event.append(reinterpret_cast<const char*>(buf.data()), qsizetype(u.transferred));
        if (event.size() < qsizetype(headerSize)) {
            if (u.transferred == 0 && event.isEmpty()) continue;
            if (event.size() && u.transferred < packet) return std::nullopt;   // a torn event: dropped
            continue;
        }
        const quint32 length = le32(reinterpret_cast<const std::uint8_t*>(event.constData()));
        if (length < headerSize || length > maxResponseLength ||
            le16(reinterpret_cast<const std::uint8_t*>(event.constData()) + 4) != typeEvent) {
            return std::nullopt;   // not an event container
        }
        if (event.size() >= qsizetype(length)) {
            event.truncate(length);
            return event;
        }
    }
}

} // namespace KivoImageCapture
