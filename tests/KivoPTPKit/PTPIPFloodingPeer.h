#pragma once
// A peer between the host and a PTP/IP camera, as anything answering on the camera's address
// could be: on a thread of its own and real loopback sockets, it passes both connections
// through byte for byte and, while told to, floods the host's event connection with Event
// packets (0x4006, all alike or each with another parameter), put between the camera's own
// packets once the event connection's handshake has passed.

#include <QtGlobal>
#include <atomic>
#include <memory>
#include <thread>

namespace PTPIPTest {

class FloodingPeer {
public:
    enum class Flood { none, identical, distinct };

    // Listens on 127.0.0.1 (a free port) and connects each accepted connection to the camera
    // at 127.0.0.1:`cameraPort`.
    explicit FloodingPeer(quint16 cameraPort);
    ~FloodingPeer();
    FloodingPeer(const FloodingPeer&) = delete;
    FloodingPeer& operator=(const FloodingPeer&) = delete;

    quint16 port() const { return m_port; }
    void setFlood(Flood flood) { m_flood.store(flood); }
    // Flood packets handed to the host's connection so far.
    quint64 eventsSent() const { return m_sent.load(); }
    // The event connection's handshake has passed: flooding may begin.
    bool eventChannelUp() const { return m_eventChannelUp.load(); }

    // The Event packet the flood sends (parameter `parameter`).
    static constexpr quint16 floodCode = 0x4006;

private:
    void run();

    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    quint16 m_port = 0;
    quint16 m_cameraPort = 0;
    std::atomic<Flood> m_flood{Flood::none};
    std::atomic<quint64> m_sent{0};
    std::atomic<bool> m_eventChannelUp{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace PTPIPTest
