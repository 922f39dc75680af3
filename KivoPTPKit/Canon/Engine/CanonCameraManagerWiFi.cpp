// The engine's Wi-Fi state, the user's wish to be on the camera's own network, and the connect
// over PTP/IP that hands a Wi-Fi body to the connect sequence USB bodies go through too.

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"

#include "KivoPTPKit/Canon/Engine/CanonEngineInternal.h"
#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"
#include "KivoPTPKit/Transport/PTPIPTransport.h"
#include "KivoPTPKit/WiFi/WiFiLinkServices.h"
#include "KivoPTPKit/WiFi/WiFiNetworkWatcher.h"
#include "PTPWire/PTPCodes.h"
#include "PTPWire/PTPDeviceInfo.h"

#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"

#include <QPointer>

namespace KivoPTPKit {

using namespace CanonEngine;

namespace {
const QString kPtp = QStringLiteral("ptp");
constexpr quint16 appHello = 0x902F;
constexpr quint16 sessionAlreadyOpen = 0x201E;

// What a remote mode means on the wire, gathered in one row. connectWiFi reads the row once and
// takes the session number, both mode values and the hello from it, so the steps after that need
// no test of the mode itself.
struct Door {
    const char* name;
    quint32 sessionID;
    quint32 remoteMode;
    quint32 eventMode;
    bool greets;   // 0x902F hello before remote mode, keep-alive after
};
Door doorOf(WiFiRemoteMode mode)
{
    // The values fill Door by position, so a field added to or moved in the struct must be added
    // or moved in both rows. The smartphone mode alone is tested; every other value gets the EOS
    // Utility row.
    if (mode == WiFiRemoteMode::smartphone) return {"smartphone door", 0x41, 0x15, 2, true};
    return {"EOS Utility door", 1, 1, 1, false};
}
} // namespace

// --- vocabulary ------------------------------------------------------------------------------

std::optional<WiFiRemoteMode> wifiRemoteModeFromRaw(quint32 raw)
{
    // Compared with the known enumerators rather than cast, so a number that matches neither of
    // them comes back as nullopt and not as an enum value without a name.
    if (raw == quint32(WiFiRemoteMode::computer)) return WiFiRemoteMode::computer;
    if (raw == quint32(WiFiRemoteMode::smartphone)) return WiFiRemoteMode::smartphone;
    return std::nullopt;
}

// The whole sentence is built here once and kept as UTF-8 bytes. m_name takes a copy, since the
// text still reads name afterwards. An empty name gives "A different camera answered — …".
WiFiPairingError::WiFiPairingError(QString name)
    : m_name(name),
      m_what(((name.isEmpty() ? QStringLiteral("A different camera") : name) +
              QStringLiteral(" answered — not the paired camera. Pair with it in Settings if that is the body you want."))
                 .toUtf8())
{
}

WiFiPairingError WiFiPairingError::differentCamera(QString name) { return WiFiPairingError(std::move(name)); }

WiFiConfiguration::WiFiConfiguration(std::optional<QString> host_, quint16 port_, WiFiRemoteMode remoteMode_,
                                     std::optional<QString> cameraID_, std::optional<WiFiAccessPoint> accessPoint_)
    : port(port_), remoteMode(remoteMode_), accessPoint(std::move(accessPoint_))
{
    if (host_) {
        // Spaces and tabs only: a line break is not taken for padding.
        QString text = *host_;
        // b ends on the first character to keep and e just past the last. For " cam \t" b goes
        // from 0 to 1 and e from 6 to 4, so mid(1, 3) gives "cam".
        qsizetype b = 0, e = text.size();
        while (b < e && (text[b] == QLatin1Char(' ') || text[b] == QLatin1Char('\t'))) ++b;
        while (e > b && (text[e - 1] == QLatin1Char(' ') || text[e - 1] == QLatin1Char('\t'))) --e;
        // When the text is empty or only padding, b and e meet and host stays unset, so the dial
        // lists treat it as no stored address rather than as an empty one.
        if (e > b) host = text.mid(b, e - b);
    }
    // firstMatch and connectWiFi compare ids with plain equality, so the stored one is normalised
    // here. An absent id, or one that normalises to nothing, leaves cameraID unset, and the
    // connect then accepts whichever camera answers.
    const QString id = DiscoveredWiFiCamera::normalizedID(cameraID_.value_or(QString()));
    if (!id.isEmpty()) cameraID = id;
}

// --- published state -------------------------------------------------------------------------

void CanonCameraManager::setWiFiConfiguration(std::optional<WiFiConfiguration> configuration)
{
    assign(m_wifiConfiguration, std::move(configuration), &CanonCameraManager::wifiConfigurationChanged);
}

void CanonCameraManager::setWiFiPeer(QString name, QString id)
{
    // The id matters beyond display: startWiFiMonitor compares it with a new configuration to
    // decide whether the connected body may stay. Both teardown methods below clear name and id
    // together.
    assign(m_wifiPeerName, std::move(name), &CanonCameraManager::wifiPeerNameChanged);
    assign(m_wifiPeerID, std::move(id), &CanonCameraManager::wifiPeerIDChanged);
}

void CanonCameraManager::watchNetwork()
{
    // The callback outlives this call, so it captures a QPointer, which turns null when the engine
    // is destroyed, instead of a bare this. It is installed before start(), so that the first
    // report finds a receiver.
    QPointer<CanonCameraManager> self(this);
    m_networkWatcher->onChange = [self](std::optional<QString> ssid, bool onWiFi) {
        if (!self) return;
        self->assign(self->m_currentSSID, ssid, &CanonCameraManager::currentSSIDChanged);
        self->assign(self->m_isOnWiFi, onWiFi, &CanonCameraManager::isOnWiFiChanged);
    };
    m_networkWatcher->start();
}

WiFiLinkServices& CanonCameraManager::wifiServices()
{
    // Services already present in the environment are used as they are; the system ones are
    // created on first need. The reference is good only while m_env.wifi holds the object, so code
    // that waits needs its own shared_ptr or a check of the engine first.
    if (!m_env.wifi) m_env.wifi = WiFiLinkServices::system();
    return *m_env.wifi;
}

// --- the camera-network wish -----------------------------------------------------------------

void CanonCameraManager::requestCameraNetworkJoin()
{
    // Only the wish is recorded here. The monitor reads it in its next pass that finds the
    // computer on another network, so the join can start some seconds later.
    if (m_wifiJoinWanted) return;
    assign(m_wifiJoinWanted, true, &CanonCameraManager::wifiJoinWantedChanged);
    if (m_wifiConfiguration && m_wifiConfiguration->accessPoint)
        logInfo(kPtp, QStringLiteral("Wi-Fi monitor: camera wanted — will join its network"));
}

QCoro::Task<> CanonCameraManager::releaseCameraNetwork()
{
    QPointer<CanonCameraManager> self(this);
    // Remembered before the flag is cleared, because it decides only whether the release is
    // logged. The computer leaves the camera's network even when no wish was set.
    const bool wasWanted = m_wifiJoinWanted;
    assign(m_wifiJoinWanted, false, &CanonCameraManager::wifiJoinWantedChanged);
    if (!m_wifiConfiguration || !m_wifiConfiguration->accessPoint) co_return;
    const QString ssid = m_wifiConfiguration->accessPoint->ssid;
    if (wasWanted)
        logInfo(kPtp, QStringLiteral("Wi-Fi monitor: camera released — not re-joining %1 until asked").arg(ssid));
    WiFiLinkServices& network = wifiServices();
    const std::optional<QString> current = co_await network.currentSSID();
    // The engine is tested first, since after the wait both network and the members may be gone.
    // An unreadable network name is unequal to ssid, so the computer then stays where it is.
    if (!self || current != ssid) co_return;
    logInfo(kPtp, QStringLiteral("Wi-Fi monitor: leaving %1 so the computer returns to the usual Wi-Fi").arg(ssid));
    network.leave();
    assign(m_isOnCameraNetwork, false, &CanonCameraManager::isOnCameraNetworkChanged);
}

QString CanonCameraManager::wifiClientName(bool onCameraNetwork)
{
    // The "-AP" suffix follows the same rule here, in the overload below and in connectWiFi.
    // Change all three together, or the name given here drifts from the identity the camera is
    // shown.
    return PTPIPClientIdentity::stored(std::nullopt, onCameraNetwork ? std::optional<QString>(QStringLiteral("-AP")) : std::nullopt).name;
}

QString CanonCameraManager::wifiClientName(bool onCameraNetwork, Platform::UserDefaults& store) const
{
    return PTPIPClientIdentity::stored(store, std::nullopt,
                                       onCameraNetwork ? std::optional<QString>(QStringLiteral("-AP")) : std::nullopt)
        .name;
}

QString CanonCameraManager::vendorName(const QString& manufacturer)
{
    // The match ignores case and surrounding words. Any other maker is cut to its first word, so
    // "Foo Imaging Inc." becomes "Foo"; a text that is empty or only spaces is returned unchanged.
    const QString lower = manufacturer.toLower();
    if (lower.contains(QLatin1String("canon"))) return QStringLiteral("Canon");
    if (lower.contains(QLatin1String("nikon"))) return QStringLiteral("Nikon");
    if (lower.contains(QLatin1String("sony"))) return QStringLiteral("Sony");
    const QStringList words = manufacturer.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.isEmpty() ? manufacturer : words.first();
}

// --- connect ---------------------------------------------------------------------------------

QCoro::Task<> CanonCameraManager::connectWiFi(QString host, quint16 port, double pairingTimeout, WiFiRemoteMode remoteMode,
                                              std::optional<QString> expectedCameraID, bool onCameraNetwork)
{
    // Failure reaches the caller through the connection state, not as an exception, and
    // wifiMonitorPass reads it there. The engine can be destroyed during any wait, so self or
    // ours() is checked after each co_await before a member is used.
    QPointer<CanonCameraManager> self(this);
    // A failed attempt that still holds its transport would make the next check refuse every
    // retry, so it is disconnected first.
    if (m_wifiTransport && m_connectionState.kind() == PTPConnectionState::Kind::error) {
        logInfo(kPtp, QStringLiteral("connectWiFi — clearing the failed Wi-Fi attempt before retrying"));
        disconnect();
    }
    if (m_connectedCamera || m_wifiTransport || m_controller) {
        logInfo(kPtp, QStringLiteral("connectWiFi ignored — a camera is already connected (%1)").arg(m_cameraName));
        co_return;
    }
    renewConnection();
    setConnectionState(PTPConnectionState::connecting());
    assign(m_transportKind, std::optional<PTPTransportKind>(PTPTransportKind::wifi), &CanonCameraManager::transportKindChanged);
    setLastErrorMessage(std::nullopt);

    const Door door = doorOf(remoteMode);
    PTPIPTransport::Configuration configuration(
        host, port,
        PTPIPClientIdentity::stored(defaults(), std::nullopt,
                                    onCameraNetwork ? std::optional<QString>(QStringLiteral("-AP")) : std::nullopt));
    configuration.pairingTimeout = pairingTimeout;
    configuration.connectTimeout = 10;
    configuration.transactionTimeout = 10;
    // Network time-outs run on real time, whatever clock paces the engine.
    auto transport = std::make_shared<PTPIPTransport>(configuration);
    // Stored before the first wait: a second call made meanwhile finds it and is ignored.
    m_wifiTransport = transport;
    // The attempt stays ours while the engine keeps this transport (a disconnect drops it).
    auto ours = [&self, &transport] { return self && self->m_wifiTransport == transport; };

    std::shared_ptr<PTPSession> session;
    try {
        const PTPIPPeer peer = co_await transport->open();
        // A disconnect during open() makes the engine let go of the transport, which may still
        // have opened afterwards, so it is closed here.
        if (!ours()) {
            transport->close();
            co_return;
        }
        const QString cameraID = peer.cameraID();
        setWiFiPeer(peer.cameraName, cameraID);
        // Checked before any session exists on the body. The exception ends in the catch below,
        // whose teardown also clears the peer name published just above.
        if (expectedCameraID && *expectedCameraID != cameraID) {
            logError(kPtp, QStringLiteral("Wi-Fi: %1 answered as \"%2\" (id %3) — not the paired camera (id %4); dropping it")
                               .arg(host, peer.cameraName, cameraID.right(12), expectedCameraID->right(12)));
            throw WiFiPairingError::differentCamera(peer.cameraName);
        }

        session = std::make_shared<PTPSession>(transport, *m_env.clock);
        auto controller = std::make_shared<CanonCameraController>(session, *m_env.clock);
        controller->setRemoteModeValue(door.remoteMode);
        logInfo(kPtp, QStringLiteral("Wi-Fi remote mode value 0x%1 (%2)")
                          .arg(QString::number(door.remoteMode, 16), QLatin1String(door.name)));
        m_ptpSession = session;
        m_controller = controller;

        // The body's identity, asked before the session is open; its PTP/IP name stands in.
        std::optional<PTPDeviceInfo> info;
        // PTP allows GetDeviceInfo outside a session. An error here is not fatal: info stays
        // empty, the PTP/IP name is used, and a dead pipe shows itself at openSession.
        try {
            const PTPSession::Response answer = co_await session->send(PTPOpcode::getDeviceInfo);
            if (answer.isOK()) info = PTPDeviceInfo::parse(answer.data);
        } catch (const std::exception&) {
        }
        if (!ours()) co_return;
        if (info && !info->model.isEmpty()) {
            assign(m_cameraName, info->model, &CanonCameraManager::cameraNameChanged);
            assign(m_cameraManufacturer, vendorName(info->manufacturer), &CanonCameraManager::cameraManufacturerChanged);
            m_connection->cameraSerial = info->serialNumber;
            logInfo(kPtp, QStringLiteral("Wi-Fi identity: %1 / %2 (firmware %3, serial %4…)")
                              .arg(m_cameraManufacturer, m_cameraName, info->deviceVersion, info->serialNumber.left(8)));
        } else {
            assign(m_cameraName, peer.cameraName, &CanonCameraManager::cameraNameChanged);
            assign(m_cameraManufacturer, QStringLiteral("Canon"), &CanonCameraManager::cameraManufacturerChanged);
            logError(kPtp, QStringLiteral("Wi-Fi: DeviceInfo unreadable — using the PTP/IP name ") + peer.cameraName);
        }

        const QList<quint32> sessionID{door.sessionID};
        const PTPSession::Response opened = co_await session->send(PTPOpcode::openSession, sessionID);
        if (!ours()) co_return;
        // A body that still has a session open answers 0x201E, which counts as success. Any other
        // code becomes an exception and ends the attempt.
        if (opened.code != PTPResponse::ok && opened.code != sessionAlreadyOpen)
            throw PTPSession::PTPError::cameraError(opened.code);
        controller->setEventModeValue(door.eventMode);

        if (door.greets) {
            bool helloOK = false;
            // The answer to the hello changes only the log line. A refusal or an exception is
            // passed over, and the one-second settling follows either way.
            try {
                const PTPSession::Response hello = co_await session->send(appHello);
                helloOK = hello.isOK();
            } catch (const std::exception&) {
            }
            if (!ours()) co_return;
            logInfo(kPtp, QStringLiteral("Wi-Fi smartphone door: 0x902F hello %1; settling 1 s before remote mode")
                              .arg(helloOK ? QStringLiteral("OK") : QStringLiteral("refused")));
            co_await sleep(m_env.clock, 1000, connection()->token);
            if (!ours()) co_return;
        }
    } catch (const std::exception& e) {
        // A late failure of an attempt the engine has already dropped must not tear down the
        // attempt that replaced it.
        if (!ours()) co_return;
        wifiAttemptTeardown(transport, describeError(e));
        co_return;
    }

    startWiFiEventTask(transport);
    co_await runConnectSequence();
    if (!self) co_return;

    // The sequence can end with the connection lost or replaced, so the keep-alive starts only
    // while connected over this same transport.
    if (door.greets && m_connectionState.isConnected() && m_wifiTransport == transport) {
        startWiFiKeepalive(transport);
        logInfo(kPtp, QStringLiteral("Wi-Fi smartphone door: settling 2.0 s before the shutter is offered"));
        co_await sleep(m_env.clock, 2000, connection()->token);
        if (!self) co_return;
    }
    // Also covers an error raised during the settling above. The transport comparison keeps a
    // newer connection from being closed.
    if (m_connectionState.kind() == PTPConnectionState::Kind::error && m_wifiTransport == transport) {
        logError(kPtp, QStringLiteral("connectWiFi: connect sequence failed (%1) — closing the Wi-Fi pipe")
                           .arg(m_connectionState.errorMessage()));
        wifiPipeTeardown();
    }
}

// Ends an attempt that failed before the connect sequence. The error state is set last, so whoever
// reacts to it finds transport, session and controller gone and the message in place.
void CanonCameraManager::wifiAttemptTeardown(std::shared_ptr<PTPTransport> transport, QString failure)
{
    logError(kPtp, QStringLiteral("connectWiFi failed: ") + failure);
    transport->close();
    m_wifiTransport.reset();
    if (m_wifiEventTask) m_wifiEventTask->cancel();
    m_wifiEventTask.reset();
    m_ptpSession.reset();
    m_controller.reset();
    assign(m_transportKind, std::optional<PTPTransportKind>(), &CanonCameraManager::transportKindChanged);
    setWiFiPeer({}, {});
    setLastErrorMessage(failure);
    setConnectionState(PTPConnectionState::error(failure));
}

// Leaves the connection state alone, because the error from the sequence is already there and the
// monitor still has to read it. Session and transport move into locals, so the engine is free for
// a new attempt while closeFailedPipe finishes with the old pair.
void CanonCameraManager::wifiPipeTeardown()
{
    if (m_wifiEventTask) m_wifiEventTask->cancel();
    m_wifiEventTask.reset();
    std::shared_ptr<PTPTransport> transport = std::move(m_wifiTransport);
    m_wifiTransport.reset();
    std::shared_ptr<PTPSession> session = std::move(m_ptpSession);
    m_ptpSession.reset();
    m_controller.reset();
    assign(m_transportKind, std::optional<PTPTransportKind>(), &CanonCameraManager::transportKindChanged);
    setWiFiPeer({}, {});
    // The body hears the session end before the connection goes.
    closeFailedPipe(std::move(session), std::move(transport));
}

} // namespace KivoPTPKit
