#pragma once
// A network for the Canon engine's Wi-Fi monitor that the test scripts: the current SSID, the
// gateway, what a join does and what a search finds (a fixed outcome, or a real SSDP search
// aimed at a loopback responder). Every call is recorded with the virtual time it came at.

#include "KivoPTPKit/WiFi/WiFiLinkServices.h"
#include "Platform/Clock.h"

#include <QList>
#include <QTcpServer>
#include <functional>
#include <optional>

namespace WiFiTesting {

// A loopback port nobody listens on (taken free, then let go): what the tests dial when no
// simulated body should answer. Tests never dial the fixed PTP/IP port or another address.
inline quint16 closedLoopbackPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

class FakeWiFiLink final : public KivoPTPKit::WiFiLinkServices {
public:
    explicit FakeWiFiLink(Platform::Clock& clock) : m_clock(clock) {}

    std::optional<QString> ssid;
    std::optional<QString> gateway;
    // Loopback addresses only: whatever the monitor derives from them stays on this machine.
    std::optional<QString> address = QStringLiteral("127.0.0.20");
    // Thrown by join (a WiFiJoinError text); none: the join lands on the network.
    std::optional<QString> joinFailure;
    KivoPTPKit::CanonWiFiDiscovery::Outcome outcome;
    // When set, searches go to this loopback port for real.
    std::optional<quint16> responderPort;
    // What a scan for camera networks finds.
    QStringList scanNames;

    QList<qint64> joinTimes, searchTimes;
    QList<QString> joined;
    QList<QString> joinPassphrases;   // what each join was given
    int leaves = 0;

    // Copies first: g++ 12 moves from a member named in co_return.
    QCoro::Task<std::optional<QString>> currentSSID() override
    {
        std::optional<QString> current = ssid;
        co_return current;
    }
    std::optional<QString> defaultGateway() override { return gateway; }
    std::optional<QString> ipv4Address() override { return address; }
    std::optional<QString> subnetFirstHost() override { return KivoPTPKit::LocalNetwork::firstHostOf(address); }
    QCoro::Task<> join(KivoPTPKit::WiFiAccessPoint accessPoint) override
    {
        joinTimes << m_clock.monotonicMs();
        joined << accessPoint.ssid;
        joinPassphrases << accessPoint.passphrase;
        if (joinFailure) throw KivoPTPKit::WiFiJoinError::failed(*joinFailure);
        ssid = accessPoint.ssid;
        co_return;
    }
    void leave() override
    {
        ++leaves;
        ssid.reset();
    }
    bool leaveIfOn(QString name) override
    {
        if (ssid != name) return false;
        leave();
        return true;
    }
    QCoro::Task<QStringList> scanCameraNetworks() override
    {
        QStringList names = scanNames;
        co_return names;
    }
    QCoro::Task<KivoPTPKit::CanonWiFiDiscovery::Outcome> search(double timeout) override
    {
        searchTimes << m_clock.monotonicMs();
        if (!responderPort) {
            KivoPTPKit::CanonWiFiDiscovery::Outcome found = outcome;
            co_return found;
        }
        const KivoPTPKit::CanonWiFiDiscovery::Destination destination{QStringLiteral("127.0.0.1"), *responderPort};
        // The caller's own listening time: the simulated body answers from the test's event
        // loop, which a loaded machine may hold up for a while, as a real body is given it.
        co_return co_await KivoPTPKit::CanonWiFiDiscovery::searchDetailed(timeout, destination);
    }

    // Differences between consecutive times, in seconds.
    static QList<qint64> gapsSeconds(const QList<qint64>& times)
    {
        QList<qint64> gaps;
        for (qsizetype i = 1; i < times.size(); ++i) gaps << (times[i] - times[i - 1]) / 1000;
        return gaps;
    }

private:
    Platform::Clock& m_clock;
};

} // namespace WiFiTesting
