#pragma once
// The simulator's side of SSDP discovery: a UDP responder that answers every M-SEARCH with the
// replies a Canon body sends (a generic one, then one with its Canon service), and a small HTTP
// server for the device description the replies point to. Loopback only (127.0.0.0/8); ports
// are chosen by the caller (0: a free one). Tests aim the search at port() instead of the
// multicast group. GUI thread.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUdpSocket>
#include <memory>
#include <optional>
#include <vector>

namespace KivoCameraSim {

class SsdpResponder : public QObject {
    Q_OBJECT
public:
    enum class DescriptionStyle {
        normal,         // 200 with the description
        redirect,       // 302 to the same document on another host
        oversized,      // 200 with 1 MB of description
        silent,         // the connection is taken and never answered
    };
    struct Options {
        // The body's identity: the PTP/IP server's default camera GUID in UUID form.
        QString uuid = QStringLiteral("00000000-0000-0000-0001-58d50a13a80b");
        QString service = QStringLiteral("urn:schemas-canon-com:service:ICPO-WFTEOSSystemService:1");
        QString friendlyName = QStringLiteral("EOS R6");
        // The LOCATION header; empty: this responder's own description URL.
        QString location;
        DescriptionStyle descriptionStyle = DescriptionStyle::normal;
        // Extra loopback addresses that each answer too, as further bodies (their uuid gets the
        // address's last part appended).
        QList<QHostAddress> alsoAnswerFrom;
    };

    explicit SsdpResponder(QObject* parent = nullptr);
    explicit SsdpResponder(Options options, QObject* parent = nullptr);
    ~SsdpResponder() override;

    // Listens on 127.0.0.1: `port` for searches (UDP) and `descriptionPort` for the
    // description (TCP); 0 picks free ports. False when either cannot be had.
    bool listen(quint16 port = 0, quint16 descriptionPort = 0);
    quint16 port() const;
    quint16 descriptionPort() const;
    QString descriptionURL() const;
    Options& options() { return m_options; }

    // Every datagram received, in order.
    QList<QByteArray> requests() const { return m_requests; }
    int descriptionRequests() const { return m_descriptionRequests; }

    // The replies a body at `host` sends to one search.
    QList<QByteArray> replies(const QString& uuid) const;

private:
    void answer();
    void serveDescription();

    Options m_options;
    QUdpSocket m_socket;
    std::vector<std::unique_ptr<QUdpSocket>> m_extraSockets;
    QTcpServer m_http;
    QList<QByteArray> m_requests;
    int m_descriptionRequests = 0;
};

} // namespace KivoCameraSim
