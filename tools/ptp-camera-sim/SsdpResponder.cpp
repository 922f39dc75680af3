/*
 * Answers SSDP searches on loopback over UDP and serves over TCP the device description that the
 * replies point to. listen() has to come first: the default LOCATION is built from the TCP port
 * actually obtained, which is unknown before. From then on Qt signals drive everything, so the
 * owning thread needs a running event loop: a datagram leads to answer(), and a client that
 * follows the LOCATION leads to serveDescription(), whose reply depends on the configured style.
 */
#include "tools/ptp-camera-sim/SsdpResponder.h"

#include <QNetworkDatagram>
#include <QTcpSocket>

namespace KivoCameraSim {

SsdpResponder::SsdpResponder(Options options, QObject* parent) : QObject(parent), m_options(std::move(options)) {
    connect(&m_socket, &QUdpSocket::readyRead, this, &SsdpResponder::answer);
    connect(&m_http, &QTcpServer::newConnection, this, &SsdpResponder::serveDescription);
}

SsdpResponder::SsdpResponder(QObject* parent) : SsdpResponder(Options{}, parent) {}

SsdpResponder::~SsdpResponder() = default;

bool SsdpResponder::listen(quint16 port, quint16 descriptionPort) {
    const QHostAddress loopback(QHostAddress::LocalHost);
    if (!m_socket.bind(loopback, port) || !m_http.listen(loopback, descriptionPort)) return false;
    for (const QHostAddress& address : m_options.alsoAnswerFrom) {
        if (!address.isLoopback()) return false;
        // The extra sockets only send. Searches arrive on m_socket, and answering through a socket
        // bound to another loopback address gives the reply that address as its source, so the
        // host sees a further body.
        auto socket = std::make_unique<QUdpSocket>();
        if (!socket->bind(address, 0)) return false;
        m_extraSockets.push_back(std::move(socket));
    }
    return true;
}

quint16 SsdpResponder::port() const { return m_socket.localPort(); }
quint16 SsdpResponder::descriptionPort() const { return m_http.serverPort(); }
QString SsdpResponder::descriptionURL() const {
    return QStringLiteral("http://127.0.0.1:%1/desc.xml").arg(descriptionPort());
}

QList<QByteArray> SsdpResponder::replies(const QString& uuid) const {
    const QByteArray location = (m_options.location.isEmpty() ? descriptionURL() : m_options.location).toUtf8();
    const QByteArray head = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: " + location +
                            "\r\nSERVER: Camera OS/1.0 UPnP/1.0 Canon Device Discovery/1.0\r\n";
    const QByteArray id = uuid.toUtf8();
    // A body answers once per advertised type: first the root device, then its Canon service.
    return {head + "ST: upnp:rootdevice\r\nUSN: uuid:" + id + "::upnp:rootdevice\r\n\r\n",
            head + "ST: " + m_options.service.toUtf8() + "\r\nUSN: uuid:" + id + "::" + m_options.service.toUtf8() +
                "\r\n\r\n"};
}

void SsdpResponder::answer() {
    // One readyRead can stand for several datagrams, so the queue is drained completely here.
    while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram request = m_socket.receiveDatagram();
        // Recorded before the M-SEARCH check, so requests() also shows datagrams that get no
        // reply.
        m_requests.append(request.data());
        if (!request.data().startsWith("M-SEARCH")) continue;
        for (const QByteArray& reply : replies(m_options.uuid))
            m_socket.writeDatagram(reply, request.senderAddress(), quint16(request.senderPort()));
        for (const auto& socket : m_extraSockets) {
            const QString uuid = m_options.uuid + QString::number(socket->localAddress().toIPv4Address() & 0xFF, 16);
            for (const QByteArray& reply : replies(uuid))
                socket->writeDatagram(reply, request.senderAddress(), quint16(request.senderPort()));
        }
    }
}

void SsdpResponder::serveDescription() {
    while (QTcpSocket* socket = m_http.nextPendingConnection()) {
        ++m_descriptionRequests;
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            if (!socket->readAll().contains("\r\n\r\n")) return;   // one small GET, headers only
            QByteArray body = "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
                              "<friendlyName>" + m_options.friendlyName.toUtf8() +
                              "</friendlyName><manufacturer>Canon</manufacturer><modelName>Canon Camera</modelName>"
                              "</device></root>\n";
            QByteArray status = "200 OK";
            QByteArray extra;
            switch (m_options.descriptionStyle) {
            // Returning before any write leaves the connection open until the client gives up.
            case DescriptionStyle::silent: return;
            case DescriptionStyle::redirect:
                status = "302 Found";
                extra = "Location: http://127.0.0.2:" + QByteArray::number(descriptionPort()) + "/desc.xml\r\n";
                break;
            // 1,048,576 spaces after the closing tag. Content-Length is computed afterwards and
            // counts them, so the response stays well formed.
            case DescriptionStyle::oversized: body += QByteArray(1 << 20, ' '); break;
            case DescriptionStyle::normal: break;
            }
            socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/xml\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n" + extra + "Connection: close\r\n\r\n" + body);
            // Closes only after the bytes still waiting in the socket have been written.
            socket->disconnectFromHost();
        });
    }
}

} // namespace KivoCameraSim
