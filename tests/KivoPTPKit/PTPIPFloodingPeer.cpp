/*
 * Sits between a PTP/IP host and a camera listening on loopback, relaying bytes both ways and
 * mixing bursts of made-up event packets into what the host receives. One background thread owns
 * each socket pair: every pass tops up the flood, polls, accepts, moves bytes and drops finished
 * pairs. The flood goes only to the connection whose first host packet has type 3, and only once
 * the camera has answered it with type 4. The constructor starts the thread and the destructor
 * stops it; flood mode, counters and the stop flag are the state shared with other threads.
 */
#include "PTPIPFloodingPeer.h"

#include <QByteArray>
#include <QtEndian>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace PTPIPTest {

namespace {

constexpr qsizetype kBacklog = 4 * 1024 * 1024;   // bytes waiting for one side before the other is read no more
// A camera's network stack buffers little: the flood keeps a small backlog of its own, so the
// camera's own packets (a probe) wait behind what the host has not read yet, not behind megabytes.
constexpr qsizetype kFloodLowWater = 16 * 1024;
constexpr int kFloodBlock = 1024;                  // packets added at a time
// Limits what the kernel queues towards the host; with a large socket buffer it would swallow
// flood packets far beyond kFloodLowWater, and the camera's own packets would wait behind them.
constexpr int kSendBuffer = 64 * 1024;

// One accepted host socket and its matching camera socket. The descriptors are plain ints with no
// destructor, so run() must close both before it drops a Link.
struct Link {
    int host = -1;
    int camera = -1;
    QByteArray toHost;
    QByteArray toCamera;
    QByteArray fromCamera;   // event connection: the camera's bytes not yet whole packets
    QByteArray hostHead;     // the host's first header, to tell the event connection
    bool isEvent = false;
    bool eventUp = false;
    // Set on failure but acted on only at the end of the pass, so that links and poll entries stay
    // aligned while they are walked.
    bool done = false;
};

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

sockaddr_in loopback(quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Reads what is there into `into`; false when the peer closed or failed.
bool readInto(int fd, QByteArray& into) {
    char buffer[64 * 1024];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
        into.append(buffer, qsizetype(n));
        return true;
    }
    // Zero bytes means the peer closed in order and gives false; an empty socket or an interrupted
    // call leaves the link alive.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

// Sends as much as the socket takes and keeps the rest for a later pass. MSG_NOSIGNAL turns a
// write to a closed peer into an error return instead of a SIGPIPE that would end the process.
bool writeFrom(int fd, QByteArray& from) {
    if (from.isEmpty()) return true;
    const ssize_t n = ::send(fd, from.constData(), size_t(from.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
        from.remove(0, qsizetype(n));
        return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

// Appends kFloodBlock packets of 18 bytes each: length, type, code, transaction ID and one
// parameter. Only the parameter changes within a block, and the counter carries on across blocks
// and links.
void appendFlood(QByteArray& out, FloodingPeer::Flood flood, quint32& counter) {
    char packet[18];
    qToLittleEndian<quint32>(18, packet);
    qToLittleEndian<quint32>(8, packet + 4);   // Event
    qToLittleEndian<quint16>(FloodingPeer::floodCode, packet + 8);
    qToLittleEndian<quint32>(0xFFFFFFFFu, packet + 10);
    out.reserve(out.size() + kFloodBlock * 18);
    for (int i = 0; i < kFloodBlock; ++i) {
        qToLittleEndian<quint32>(flood == FloodingPeer::Flood::identical ? 0xD101u : counter++, packet + 14);
        out.append(packet, sizeof packet);
    }
}

} // namespace

FloodingPeer::FloodingPeer(quint16 cameraPort) : m_cameraPort(cameraPort) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_listen, 8) == 0 &&
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
    setNonBlocking(m_listen);
    // On failure both ends are -1, which poll ignores; the thread then notices a stop through its
    // poll timeout.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
    // Started last, because run() uses the listening socket and the pipe at once.
    m_thread = std::thread([this] { run(); });
}

FloodingPeer::~FloodingPeer() {
    // The flag must be set before the wake-up byte, or the thread could wake, see no stop and poll
    // again. The descriptors are closed only after the join, since the thread polls them until
    // then.
    m_stop = true;
    if (m_wake[1] >= 0) [[maybe_unused]] const ssize_t n = ::write(m_wake[1], "x", 1);
    m_thread.join();
    for (int fd : {m_listen, m_wake[0], m_wake[1]})
        if (fd >= 0) ::close(fd);
}

void FloodingPeer::run() {
    std::vector<Link> links;
    quint32 counter = 0;
    while (!m_stop) {
        const Flood flood = m_flood.load();
        for (Link& l : links)
            if (l.isEvent && l.eventUp && flood != Flood::none && l.toHost.size() < kFloodLowWater) {
                // At most one block per pass: a backlog of 16,383 bytes grows by 18,432 to 34,815,
                // and then gets no more until it is below 16,384 again. Packets are counted when
                // queued, not when delivered.
                const qsizetype before = l.toHost.size();
                appendFlood(l.toHost, flood, counter);
                m_sent += quint64((l.toHost.size() - before) / 18);
            }

        // Entries 0 and 1 are the listener and the wake pipe; link i has its host at 2 + 2i and
        // its camera at 3 + 2i, so link 1 uses 4 and 5.
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        for (const Link& l : links) {
            // Reading pauses while the opposite side's backlog is full. POLLOUT is asked for only
            // with bytes to send, as an idle writable socket would make poll return at once.
            fds.push_back({l.host, short((l.toCamera.size() < kBacklog ? POLLIN : 0) | (l.toHost.isEmpty() ? 0 : POLLOUT)), 0});
            fds.push_back({l.camera, short((l.toHost.size() < kBacklog ? POLLIN : 0) | (l.toCamera.isEmpty() ? 0 : POLLOUT)), 0});
        }
        if (::poll(fds.data(), nfds_t(fds.size()), 10) < 0 && errno != EINTR) break;
        // Links accepted below have no poll entry in this pass, so the relay loop stops at the old
        // count.
        const std::size_t polled = links.size();

        if (fds[0].revents & POLLIN) {
            const int host = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (host >= 0) {
                const int camera = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in address = loopback(m_cameraPort);
                // Connects while the socket is still blocking, so the result is final here and not
                // "in progress".
                if (::connect(camera, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                    const int one = 1;
                    for (int fd : {host, camera}) {
                        setNonBlocking(fd);
                        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    }
                    ::setsockopt(host, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
                    Link l;
                    l.host = host;
                    l.camera = camera;
                    links.push_back(std::move(l));
                } else {
                    ::close(camera);
                    ::close(host);
                }
            }
        }
        for (std::size_t i = 0; i < polled; ++i) {
            Link& l = links[i];
            const pollfd& h = fds[2 + 2 * i];
            const pollfd& c = fds[3 + 2 * i];
            if (h.revents & (POLLIN | POLLHUP | POLLERR)) {
                const qsizetype before = l.toCamera.size();
                if (!readInto(l.host, l.toCamera)) l.done = true;
                if (l.hostHead.size() < 8) {
                    // Takes only newly read bytes, at most up to eight: a first read of 5 bytes
                    // leaves room for 3 from the next. The type sits in bytes 4 to 7.
                    l.hostHead += l.toCamera.mid(before, 8 - l.hostHead.size());
                    if (l.hostHead.size() == 8) l.isEvent = qFromLittleEndian<quint32>(l.hostHead.constData() + 4) == 3;
                }
            }
            if (c.revents & (POLLIN | POLLHUP | POLLERR)) {
                // The event connection's packets are passed on whole, so a flood packet never
                // lands inside one; the others go through as they come.
                if (!readInto(l.camera, l.isEvent ? l.fromCamera : l.toHost)) l.done = true;
                while (l.fromCamera.size() >= 8) {
                    const quint32 length = qFromLittleEndian<quint32>(l.fromCamera.constData());
                    // A length shorter than the header cannot frame a packet, and zero would keep
                    // this loop from advancing, so the bytes go through unframed.
                    if (length < 8) {
                        l.toHost += l.fromCamera;
                        l.fromCamera.clear();
                        break;
                    }
                    if (l.fromCamera.size() < qsizetype(length)) break;
                    // Type 4 acknowledges the event connection. It is queued for the host just
                    // below, so flood packets from the next pass on come after it.
                    if (qFromLittleEndian<quint32>(l.fromCamera.constData() + 4) == 4) {
                        l.eventUp = true;
                        m_eventChannelUp = true;
                    }
                    l.toHost += l.fromCamera.left(length);
                    l.fromCamera.remove(0, length);
                }
            }
            if (!writeFrom(l.host, l.toHost) || !writeFrom(l.camera, l.toCamera)) l.done = true;
        }
        for (auto it = links.begin(); it != links.end();) {
            if (!it->done) {
                ++it;
                continue;
            }
            if (it->isEvent) m_eventChannelUp = false;
            ::close(it->host);
            ::close(it->camera);
            it = links.erase(it);
        }
    }
    // Reached on a stop or a poll failure; bytes still queued are dropped.
    for (Link& l : links) {
        ::close(l.host);
        ::close(l.camera);
    }
}

} // namespace PTPIPTest
