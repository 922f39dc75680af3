/*
 * Runs one pairing attempt as a coroutine and hands the resulting record to the pairing
 * controller. start launches run, which stops the dialler and picks a path: runVenue dials the
 * given address, while runCameraOwn joins the camera's network if it was named, works out
 * candidate addresses and dials them in turn. An attempt ends in succeed or fail, which set the
 * outcome and emit finished; run then schedules the flow's deletion. The flow, manager or
 * controller may vanish during a wait, so the coroutines are static, hold a QPointer and check
 * again before going on.
 */
#include "KivoPTPUIKit/WiFiPairingFlow.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPKit/WiFi/WiFiLinkServices.h"
#include "Platform/Clock.h"

namespace KivoPTPUIKit {

using KivoPTPKit::WiFiAccessPoint;
using KivoPTPKit::WiFiPairedCamera;
using KivoPTPKit::WiFiRemoteMode;

namespace {
const QString kPtp = QStringLiteral("ptp");
void logInfo(const QString& message) { KivoLog::Log::shared().info(kPtp, message); }
} // namespace

// The controller is the Qt parent, so a flow still running when the controller is destroyed goes
// with it, and the destructor then cancels the token.
WiFiPairingFlow::WiFiPairingFlow(Environment environment, Request request, std::function<void(const WiFiPairedCamera&)> onPaired)
    : QObject(environment.controller), m_env(environment), m_controller(environment.controller), m_manager(environment.manager),
      m_request(std::move(request)), m_onPaired(std::move(onPaired))
{
}

WiFiPairingFlow::~WiFiPairingFlow() { m_token.cancel(); }

// The caller does not own the flow: it deletes itself after the attempt, and the returned pointer
// then becomes null.
QPointer<WiFiPairingFlow> WiFiPairingFlow::start(Environment environment, Request request,
                                                  std::function<void(const WiFiPairedCamera&)> onPaired, QObject* observer,
                                                  std::function<void(const Outcome&)> onFinished)
{
    QPointer<WiFiPairingFlow> flow(new WiFiPairingFlow(environment, std::move(request), std::move(onPaired)));
    // The connection has to be made before run, because a QCoro task starts at once and could emit
    // finished before its first suspension. Dereferencing the outcome is valid since succeed and
    // fail set it before they emit.
    if (observer && onFinished) {
        WiFiPairingFlow* raw = flow.data();
        connect(raw, &WiFiPairingFlow::finished, observer, [raw, onFinished] { onFinished(*raw->outcome()); });
    }
    run(flow);
    return flow;
}

QString WiFiPairingFlow::doorWord(WiFiRemoteMode door)
{
    return door == WiFiRemoteMode::smartphone ? QStringLiteral("smartphone") : QStringLiteral("EOS Utility");
}

KivoPTPKit::WiFiLinkServices& WiFiPairingFlow::network() const
{
    return m_env.network ? *m_env.network : m_manager->wifiServices();
}

QCoro::Task<> WiFiPairingFlow::run(QPointer<WiFiPairingFlow> self)
{
    // The dialler must not hold the camera while it is dialled by hand; a failed attempt brings it
    // back for the camera paired before.
    self->m_controller->stopDiallerForPairing();
    if (self->m_request.mode == Mode::venue) {
        QCoro::Task<> attempt = runVenue(self);
        co_await std::move(attempt);
    } else {
        QCoro::Task<> attempt = runCameraOwn(self);
        co_await std::move(attempt);
    }
    if (self) self->deleteLater();
}

// Success is read from the manager's state after the dial. The transport test matters because a
// camera connected by USB would also count as connected.
bool WiFiPairingFlow::dialSucceeded() const
{
    return m_manager->connectionState().isConnected() && m_manager->transportKind() == KivoPTPKit::PTPTransportKind::wifi;
}

QCoro::Task<> WiFiPairingFlow::runVenue(QPointer<WiFiPairingFlow> self)
{
    // A copy in the coroutine frame, so host and id stay valid if the flow is deleted during the
    // wait.
    const Request request = self->m_request;
    const QString idPart = request.expectedID ? QStringLiteral("id …") + request.expectedID->right(12)
                                              : QStringLiteral("typed address, id from the ack");
    logInfo(QStringLiteral("pairing: connecting to %1 at %2 (%3, %4 door)")
                .arg(request.chosenModelName.value_or(QStringLiteral("Canon")), request.host, idPart, doorWord(request.door)));
    const quint16 port = self->m_controller->dialPort;
    QPointer<KivoPTPKit::CanonCameraManager> manager = self->m_manager;
    co_await manager->connectWiFi(request.host, port, self->m_env.pairingTimeout, request.door, request.expectedID, false);
    if (!self || !self->m_manager || !self->m_controller) co_return;
    // An answer without a peer id counts as failure, even when the request named an expected id.
    if (self->dialSucceeded() && !self->m_manager->wifiPeerID().isEmpty()) {
        self->succeed(self->record(request.host, request.expectedID, std::nullopt));
    } else {
        self->fail(self->m_manager->lastErrorMessage().value_or(QString::fromUtf8(didNotAnswerNote)));
    }
}

QCoro::Task<> WiFiPairingFlow::runCameraOwn(QPointer<WiFiPairingFlow> self)
{
    const Request request = self->m_request;
    const QString ssid = request.ssid.trimmed();
    const Platform::CancelToken token = self->m_token;
    if (!ssid.isEmpty()) {
        logInfo(QStringLiteral("pairing: joining the camera's own Wi-Fi %1…").arg(ssid));
        std::optional<QString> joinFailure;
        // The message is kept until after the try block, so that the check for deleted objects
        // comes first on both paths; fail touches the flow.
        try {
            const WiFiAccessPoint accessPoint(ssid, request.passphrase);
            QCoro::Task<> join = self->network().join(accessPoint);
            co_await std::move(join);
        } catch (const KivoPTPKit::WiFiJoinError& error) {
            joinFailure = error.errorDescription();
        }
        if (!self || !self->m_manager || !self->m_controller) co_return;
        if (joinFailure) {
            KivoLog::Log::shared().error(kPtp, QStringLiteral("pairing: could not join %1 — %2").arg(ssid, *joinFailure));
            self->fail(*joinFailure);
            co_return;
        }
    } else {
        // The name read here goes into the log and nowhere else; without a typed name the record
        // below gets no access point.
        QCoro::Task<std::optional<QString>> reading = self->network().currentSSID();
        const std::optional<QString> current = co_await std::move(reading);
        if (!self || !self->m_manager || !self->m_controller) co_return;
        logInfo(QStringLiteral("pairing: no network name given — taking this device's current Wi-Fi (%1) as the camera's and "
                               "dialling its gateway")
                    .arg(current.value_or(QStringLiteral("name unknown"))));
    }

    // Captures the manager and the service, not the flow, so a call during the wait does not need
    // the flow to be alive. A manager that has gone gives no gateway.
    std::function<std::optional<QString>()> readGateway = [manager = self->m_manager, network = self->m_env.network] {
        if (network) return network->defaultGateway();
        return manager ? manager->wifiServices().defaultGateway() : std::nullopt;
    };
    QCoro::Task<std::optional<QString>> waiting =
        KivoPTPKit::LocalNetwork::waitForGateway(readGateway, self->m_env.gatewayWaitSeconds, self->m_env.clock);
    const std::optional<QString> gateway = co_await std::move(waiting);
    if (!self || !self->m_manager || !self->m_controller || token.isCancelled()) co_return;
    logInfo(QStringLiteral("pairing: on %1 — this device %2, gateway %3")
                .arg(ssid, self->network().ipv4Address().value_or(QStringLiteral("?")), gateway.value_or(QStringLiteral("none"))));

    // The gateway comes first, then the subnet's first host unless it is the same address, so one
    // address is not dialled twice. Discovery runs when neither is known and can add several
    // hosts.
    QStringList candidates;
    if (gateway) candidates << *gateway;
    if (const std::optional<QString> firstHost = self->network().subnetFirstHost(); firstHost && firstHost != gateway)
        candidates << *firstHost;
    if (candidates.isEmpty()) {
        QCoro::Task<KivoPTPKit::CanonWiFiDiscovery::Outcome> searching = self->network().search(self->m_env.searchSeconds);
        const KivoPTPKit::CanonWiFiDiscovery::Outcome found = co_await std::move(searching);
        if (!self || !self->m_manager || !self->m_controller) co_return;
        for (const auto& camera : found.cameras) candidates << camera.host;
    }
    if (candidates.isEmpty()) {
        self->fail(ssid.isEmpty()
                       ? QStringLiteral("This device has no gateway, so the camera's address cannot be worked out. Join the camera's "
                                        "Wi-Fi in the system settings first, then Pair.")
                       : QStringLiteral("Joined %1 but could not work out the camera's address (no gateway). Note the address on "
                                        "the camera's screen and pair with it under \"Camera joined this Wi-Fi\".")
                             .arg(ssid));
        co_return;
    }

    // The first address that connects with a peer id ends the attempt. If the first of two
    // candidates is silent, continue leads to the second, and the record stores that one as its
    // host. A connection without a peer id breaks out to the failure note, since the record would
    // have no id.
    for (const QString& address : candidates) {
        logInfo(QStringLiteral("pairing: dialling %1 on %2 (%3 door)").arg(address, ssid, doorWord(request.door)));
        const quint16 port = self->m_controller->dialPort;
        QPointer<KivoPTPKit::CanonCameraManager> manager = self->m_manager;
        co_await manager->connectWiFi(address, port, self->m_env.pairingTimeout, request.door, std::nullopt, true);
        if (!self || !self->m_manager || !self->m_controller) co_return;
        if (!self->dialSucceeded()) continue;
        if (self->m_manager->wifiPeerID().isEmpty()) break;
        std::optional<WiFiAccessPoint> accessPoint;
        if (!ssid.isEmpty()) accessPoint = WiFiAccessPoint(ssid, request.passphrase);
        self->succeed(self->record(address, std::nullopt, accessPoint));
        co_return;
    }
    const QString tried = candidates.join(QStringLiteral(", "));
    self->fail(self->m_manager->lastErrorMessage().value_or(
        ssid.isEmpty() ? QStringLiteral("The camera did not answer at %1. Is this device on the camera's Wi-Fi, and is the camera "
                                        "on its waiting screen?")
                             .arg(tried)
                       : QStringLiteral("Joined %1 but the camera did not answer at %2. Is it on its Wi-Fi waiting screen?")
                             .arg(ssid, tried)));
}

// Needs a live manager that still holds the details of the new connection. The fallbacks for name
// and model differ: with no peer name, chosen model X and camera name Y, the name becomes X and
// the model Y. Outside venue mode the chosen model is ignored, so the name falls back to Y. An id
// passed in is kept over the one the peer reported.
WiFiPairedCamera WiFiPairingFlow::record(const QString& host, std::optional<QString> id, std::optional<WiFiAccessPoint> accessPoint) const
{
    const KivoPTPKit::CanonCameraManager& core = *m_manager;
    const bool venue = m_request.mode == Mode::venue;
    const std::optional<QString> chosenModel = venue ? m_request.chosenModelName : std::nullopt;
    QString name = core.wifiPeerName();
    if (name.isEmpty()) name = chosenModel.value_or(core.cameraName());
    QString model = core.cameraName();
    if (model.isEmpty()) model = chosenModel.value_or(QStringLiteral("Canon"));
    const bool onCameraNetwork = !venue;
    const QString client = m_env.defaults ? core.wifiClientName(onCameraNetwork, *m_env.defaults)
                                          : KivoPTPKit::CanonCameraManager::wifiClientName(onCameraNetwork);
    return WiFiPairedCamera(id.value_or(core.wifiPeerID()), name, model, host,
                            m_request.door == WiFiRemoteMode::smartphone ? QStringLiteral("smartphone") : QStringLiteral("computer"),
                            std::move(accessPoint), client);
}

// The controller gets the record before finished is emitted, and the callback comes last. A
// handler of finished must not delete the flow directly, because members are still used after the
// signal.
void WiFiPairingFlow::succeed(WiFiPairedCamera record)
{
    m_controller->pair(record);
    m_outcome = Outcome{record, QString()};
    emit finished();
    if (m_onPaired) m_onPaired(record);
}

// The outcome carries the note and no record. pairingFailed is the counterpart of the
// stopDiallerForPairing call in run, so a failing path has to come through here.
void WiFiPairingFlow::fail(QString note)
{
    m_outcome = Outcome{std::nullopt, std::move(note)};
    emit finished();
    if (m_controller) m_controller->pairingFailed();
}

} // namespace KivoPTPUIKit
