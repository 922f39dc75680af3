#pragma once
// A UsbPipe that plays a script: the packets the device sends on bulk-in (with stalls and
// time-outs between them), the event packets on interrupt-in, and device-status answers.
// It records what the host sent. bulkIn follows the bus rules: packets are taken until the
// buffer is full or a short (or zero-length) packet arrives.

#include "Platform/ImageCapture/UsbPipe.h"

#include <QByteArray>
#include <QList>
#include <QtEndian>
#include <cstring>
#include <deque>
#include <vector>

namespace KivoTest {

class ScriptedPipe : public Platform::UsbPipe {
public:
    struct Packet {
        enum class Kind { data, stall, timeout } kind = Kind::data;
        QByteArray bytes;
    };
    struct ClassRequest {
        std::uint8_t request;
        QByteArray data;
    };

    explicit ScriptedPipe(std::size_t packetSize = 64, std::size_t interruptPacket = 64)
        : m_packet(packetSize), m_interruptPacket(interruptPacket) {}

    // One device transfer: cut into packets; a transfer that fills its last packet is
    // followed by a zero-length packet when `zlp` is set.
    void deviceSends(const QByteArray& transfer, bool zlp = true) {
        for (qsizetype off = 0; off < transfer.size(); off += qsizetype(m_packet))
            in.push_back({Packet::Kind::data, transfer.mid(off, qsizetype(m_packet))});
        if (transfer.isEmpty() || (zlp && transfer.size() % qsizetype(m_packet) == 0))
            in.push_back({Packet::Kind::data, {}});
    }
    // Answers the OpenSession that `link` sends (transaction id 0) and forgets that exchange:
    // the link is then inside a session and numbers its transactions from 1, as the answers a
    // test scripts expect.
    template <class Link>
    void openSessionOf(Link& link) {
        deviceSends(response(0x2001, 0));
        link.transact(0x1002, {1}, nullptr, nullptr);
        out.clear();
    }
    void deviceStalls() { in.push_back({Packet::Kind::stall, {}}); }
    void deviceIsSilent() { in.push_back({Packet::Kind::timeout, {}}); }

    static QByteArray container(quint16 type, quint16 code, quint32 tid, const QByteArray& payload = {},
                                std::vector<quint32> params = {}) {
        QByteArray c(12, '\0');
        for (quint32 p : params) {
            char b[4];
            qToLittleEndian(p, b);
            c.append(b, 4);
        }
        c.append(payload);
        auto* h = reinterpret_cast<uchar*>(c.data());
        qToLittleEndian<quint32>(quint32(c.size()), h);
        qToLittleEndian<quint16>(type, h + 4);
        qToLittleEndian<quint16>(code, h + 6);
        qToLittleEndian<quint32>(tid, h + 8);
        return c;
    }
    static QByteArray response(quint16 code, quint32 tid, std::vector<quint32> params = {}) {
        return container(3, code, tid, {}, std::move(params));
    }
    static QByteArray data(quint16 opcode, quint32 tid, const QByteArray& payload) {
        return container(2, opcode, tid, payload);
    }

    // `payload` is one data container of transaction `tid` in the bytes the device sent, whole:
    // announced with its exact length (or the unknown length that a short packet ends). Data
    // joined from two containers, or cut from one, is not.
    static bool isOneWholeDataPhase(const QByteArray& sent, const QByteArray& payload, quint32 tid) {
        for (qsizetype at = sent.indexOf(payload); at >= 0; at = sent.indexOf(payload, at + 1)) {
            const qsizetype header = at - 12;
            if (header < 0) continue;
            const auto* h = reinterpret_cast<const uchar*>(sent.constData() + header);
            const quint32 length = qFromLittleEndian<quint32>(h);
            if (qFromLittleEndian<quint16>(h + 4) == 2 && qFromLittleEndian<quint32>(h + 8) == tid &&
                (length == quint32(payload.size() + 12) || length == 0xFFFFFFFFu))
                return true;
        }
        return false;
    }

    std::size_t bulkPacketSize() const override { return m_packet; }
    std::size_t interruptPacketSize() const override { return m_interruptPacket; }

    Platform::UsbResult bulkOut(const std::uint8_t* data, std::size_t length, int) override {
        out.append(QByteArray(reinterpret_cast<const char*>(data), qsizetype(length)));
        return {Platform::UsbStatus::ok, length};
    }

    Platform::UsbResult bulkIn(std::uint8_t* buffer, std::size_t capacity, int) override {
        ++bulkInCalls;
        std::size_t filled = 0;
        for (;;) {
            if (in.empty() && !endless.isEmpty()) {
                // A device that never ends its data phase: full packets for as long as it is read.
                while (capacity - filled >= std::size_t(endless.size())) {
                    std::memcpy(buffer + filled, endless.constData(), std::size_t(endless.size()));
                    filled += std::size_t(endless.size());
                }
                return {Platform::UsbStatus::ok, filled};
            }
            if (in.empty()) return {filled ? Platform::UsbStatus::ok : Platform::UsbStatus::timeout, filled};
            Packet& p = in.front();
            if (p.kind != Packet::Kind::data) {
                if (filled) return {Platform::UsbStatus::ok, filled};
                const auto status = p.kind == Packet::Kind::stall ? Platform::UsbStatus::stall : Platform::UsbStatus::timeout;
                if (p.kind == Packet::Kind::stall) halted = true;
                in.pop_front();
                return {status, 0};
            }
            if (std::size_t(p.bytes.size()) > capacity - filled) return {Platform::UsbStatus::ok, filled};
            std::memcpy(buffer + filled, p.bytes.constData(), std::size_t(p.bytes.size()));
            filled += std::size_t(p.bytes.size());
            const bool shortPacket = std::size_t(p.bytes.size()) < m_packet;
            in.pop_front();
            if (shortPacket || filled == capacity) return {Platform::UsbStatus::ok, filled};
        }
    }

    Platform::UsbResult interruptIn(std::uint8_t* buffer, std::size_t capacity, int) override {
        if (events.empty()) return {Platform::UsbStatus::timeout, 0};
        const QByteArray e = events.front();
        events.pop_front();
        const std::size_t n = std::min<std::size_t>(capacity, std::size_t(e.size()));
        std::memcpy(buffer, e.constData(), n);
        return {Platform::UsbStatus::ok, n};
    }

    Platform::UsbResult classRequest(std::uint8_t request, std::uint16_t, bool deviceToHost, std::uint8_t* data,
                                     std::size_t length, int) override {
        requests.append({request, deviceToHost ? QByteArray() : QByteArray(reinterpret_cast<const char*>(data), qsizetype(length))});
        if (request == 0x67) {
            quint16 code = 0x2001;
            if (!statusAnswers.empty()) {
                code = statusAnswers.front();
                statusAnswers.pop_front();
            }
            std::uint8_t status[8] = {};
            std::size_t n = halted ? 8 : 4;
            qToLittleEndian<quint16>(quint16(n), status);
            qToLittleEndian<quint16>(code, status + 2);
            if (halted) status[4] = 0x81;
            std::memcpy(data, status, std::min(n, length));
            return {Platform::UsbStatus::ok, std::min(n, length)};
        }
        if (request == 0x64) {
            // A cancelled transaction's queued data is dropped by the device.
            while (!in.empty() && dropOnCancel > 0) {
                in.pop_front();
                --dropOnCancel;
            }
        }
        return {Platform::UsbStatus::ok, length};
    }

    Platform::UsbResult clearHalt(Endpoint endpoint) override {
        cleared.append(endpoint);
        if (endpoint == Endpoint::bulkIn) halted = false;
        return {Platform::UsbStatus::ok, 0};
    }
    Platform::UsbResult reset() override { return {Platform::UsbStatus::ok, 0}; }
    void abort() override {}

    std::deque<Packet> in;
    // Once `in` is used up, bulk-in gets this full packet again and again (empty: time-outs).
    QByteArray endless;
    std::deque<QByteArray> events;
    std::deque<quint16> statusAnswers;
    int dropOnCancel = 0;
    bool halted = false;
    int bulkInCalls = 0;
    QList<QByteArray> out;
    QList<ClassRequest> requests;
    QList<Endpoint> cleared;

private:
    std::size_t m_packet;
    std::size_t m_interruptPacket;
};

} // namespace KivoTest
