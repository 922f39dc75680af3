// The Wi-Fi monitor: the engine's dialler for one configured Wi-Fi camera. It works in passes
// on the GUI thread; each pass parks while a body is attached or a connection is being made,
// or makes sure this computer can reach the camera (joining the camera's own network when
// configured), searches by SSDP, dials the first address of the dial list, and then waits a
// time that depends on how the pass ended.

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"

#include "KivoPTPKit/Canon/Engine/CanonEngineInternal.h"
#include "KivoPTPKit/WiFi/WiFiLinkServices.h"
#include "KivoPTPKit/WiFi/WiFiNetworkWatcher.h"
#include "KivoPTPKit/Canon/Engine/WiFiPairing.h"

#include "Platform/Clock.h"

#include <QPointer>

namespace KivoPTPKit {

using namespace CanonEngine;

namespace {
const QString kPtp = QStringLiteral("ptp");
constexpr double searchSeconds = 2.5;
// Passed to connectWiFi as its pairing time-out in seconds. A pass can therefore wait in the dial
// far longer than in its own sleeps.
constexpr double pairingSeconds = 180;

QString doorWord(WiFiRemoteMode mode)
{
    return mode == WiFiRemoteMode::smartphone ? QStringLiteral("smartphone") : QStringLiteral("EOS Utility");
}

// The earliest place wins: a candidate already in the list is not moved or repeated, and an unset
// or empty one is skipped.
void appendDistinct(QStringList& list, const std::optional<QString>& candidate)
{
    if (candidate && !candidate->isEmpty() && !list.contains(*candidate)) list << *candidate;
}

// Returns a pointer into the caller's list, valid only while that list lives unchanged. Without a
// configured id there is no match, and a camera that announced no id is passed over.
const DiscoveredWiFiCamera* firstMatch(const QList<DiscoveredWiFiCamera>& cameras, const WiFiConfiguration& configuration)
{
    if (!configuration.cameraID) return nullptr;
    for (const auto& camera : cameras)
        if (!camera.cameraID().isEmpty() && camera.cameraID() == *configuration.cameraID) return &camera;
    return nullptr;
}
} // namespace

// Lives in the frame of wifiMonitorLoop and so carries the counts from pass to pass. One misses
// counter serves every kind of failed pass; it thins out the log and lengthens the join delays,
// and goes back to zero only after a dial that did not end in an error.
struct CanonCameraManager::WiFiMonitorPass {
    qint64 number = 0;
    qint64 misses = 0;
};

// --- dial lists ------------------------------------------------------------------------------

QStringList CanonCameraManager::cameraNetworkDialList(const QList<DiscoveredWiFiCamera>& cameras,
                                                      const WiFiConfiguration& configuration,
                                                      const std::optional<QString>& gateway,
                                                      const std::optional<QString>& firstHost)
{
    // The order is the ranking, as the pass dials only the first entry. If the match and the
    // gateway are both A, the first host is B and the stored host C, the list is A, B, C; without
    // match and gateway it is B, C.
    QStringList list;
    if (const auto* match = firstMatch(cameras, configuration)) list << match->host;
    appendDistinct(list, gateway);
    appendDistinct(list, firstHost);
    appendDistinct(list, configuration.host);
    return list;
}

QStringList CanonCameraManager::venueDialList(const QList<DiscoveredWiFiCamera>& cameras,
                                              const WiFiConfiguration& configuration, bool searchFailed)
{
    // With a paired id, a stranger is never dialled in place of the camera: if the search worked
    // but found only others, the list is empty. The stored host is used only when the search
    // itself failed and so proves nothing about who is there.
    if (configuration.cameraID) {
        if (const auto* match = firstMatch(cameras, configuration)) return {match->host};
        if (searchFailed && configuration.host) return {*configuration.host};
        return {};
    }
    QStringList hosts;
    for (const auto& camera : cameras) hosts << camera.host;
    if (!configuration.host) return hosts;
    // Without an id the stored host is a preference. If A and B answer and B is stored, only B is
    // dialled; if C is stored, the list stays A, B; if nobody answers, C is tried blind.
    if (hosts.isEmpty() || hosts.contains(*configuration.host)) return {*configuration.host};
    return hosts;
}

// --- start and stop --------------------------------------------------------------------------

void CanonCameraManager::startWiFiMonitor(WiFiConfiguration configuration)
{
    // The same configuration with a running monitor changes nothing, so repeated calls neither
    // restart the search nor touch a connected body.
    if (m_wifiConfiguration == configuration && m_wifiMonitorTask) return;
    // A body connected over Wi-Fi stays when the new configuration still names it.
    const bool dropWiFiBody = m_wifiConfiguration && !(*m_wifiConfiguration == configuration) &&
                              (!configuration.cameraID || *configuration.cameraID != m_wifiPeerID);
    // The flag must be worked out before this call, which clears the configuration it is compared
    // with. A changed configuration that names no camera id gives up the connected body.
    stopWiFiMonitor(dropWiFiBody);
    setWiFiConfiguration(configuration);
    logInfo(kPtp, QStringLiteral("Wi-Fi monitor started — host=%1 door=%2")
                      .arg(configuration.host.value_or(QStringLiteral("any Canon")), doorWord(configuration.remoteMode)));
    // An attached body or a connection being made keeps its state; only an idle engine is shown as
    // searching.
    if (!m_connectedCamera && !m_wifiTransport && !m_connectionState.isConnected())
        setConnectionState(PTPConnectionState::searching());
    // Each run has a token of its own. A loop started earlier may still be waiting, and its
    // cancelled token ends it even though a new monitor is already running.
    Platform::CancelToken token;
    m_wifiMonitorTask = token;
    launch(wifiMonitorLoop(QPointer<CanonCameraManager>(this), token));
}

void CanonCameraManager::stopWiFiMonitor(bool disconnectWiFiBody)
{
    if (m_wifiMonitorTask) m_wifiMonitorTask->cancel();
    m_wifiMonitorTask.reset();
    const bool wasConfigured = m_wifiConfiguration.has_value();
    // Clearing the configuration is a second stop signal: a pass that begins without one returns
    // false and so ends its loop.
    setWiFiConfiguration(std::nullopt);
    assign(m_isOnCameraNetwork, false, &CanonCameraManager::isOnCameraNetworkChanged);
    if (disconnectWiFiBody && m_wifiTransport) disconnect();   // never a USB body
    if (wasConfigured) logInfo(kPtp, QStringLiteral("Wi-Fi monitor stopped"));
}

// --- the passes ------------------------------------------------------------------------------

QCoro::Task<> CanonCameraManager::wifiMonitorLoop(QPointer<CanonCameraManager> engine, Platform::CancelToken token)
{
    // The loop holds a QPointer rather than the engine itself, so the engine may be destroyed
    // between passes or during one. Token and pointer are tested before each pass, which is how a
    // cancel that came during a sleep takes effect.
    WiFiMonitorPass state;
    for (;;) {
        if (token.isCancelled() || !engine) co_return;
        ++state.number;
        const bool goOn = co_await engine->wifiMonitorPass(&state, token);
        if (!goOn) co_return;
    }
}

QCoro::Task<bool> CanonCameraManager::wifiMonitorPass(WiFiMonitorPass* state, Platform::CancelToken token)
{
    // The result tells the loop whether to go on: true asks for another pass after this one has
    // done its own waiting, false ends the monitor. Most sleeps return bool(self), so only a
    // destroyed engine ends it there.
    QPointer<CanonCameraManager> self(this);
    Platform::Clock* clock = m_env.clock;
    const qint64 pass = state->number;
    if (!m_wifiConfiguration) {
        logInfo(kPtp, QStringLiteral("Wi-Fi monitor: stopping — no Wi-Fi configuration (pass %1)").arg(pass));
        co_return false;
    }
    // A copy, because stopWiFiMonitor or a new configuration can replace the member during any of
    // the waits below.
    const WiFiConfiguration configuration = *m_wifiConfiguration;

    // Park while a body is attached or a connection is being made.
    const char* parked = m_wifiTransport                                                  ? "a Wi-Fi body is connected"
                         : m_connectedCamera                                              ? "a USB body is connected"
                         : m_connectionState.kind() == PTPConnectionState::Kind::connecting ? "a connection is in progress"
                                                                                            : nullptr;
    if (parked) {
        // Parked passes come about every 2 s and 1, 16, 31 … are logged, so the line appears
        // roughly every 30 s.
        if (pass % 15 == 1)
            logDebug(kPtp, QStringLiteral("Wi-Fi monitor: parked — %1 (pass %2)").arg(QLatin1String(parked)).arg(pass));
        co_await sleep(clock, 2000, token);
        co_return bool(self);
    }
    if (m_connectionState.kind() != PTPConnectionState::Kind::searching) setConnectionState(PTPConnectionState::searching());

    wifiServices();   // makes sure the Environment holds the services the pass keeps alive
    // The pass keeps its own reference, so the services outlive an engine that is destroyed while
    // one of their calls is being awaited.
    std::shared_ptr<WiFiLinkServices> network = m_env.wifi;
    const bool cameraNetwork = configuration.accessPoint.has_value();
    if (cameraNetwork) {
        const WiFiAccessPoint accessPoint = *configuration.accessPoint;
        std::optional<QString> current = co_await network->currentSSID();
        if (!self) co_return false;
        // The name may be unreadable while the computer sits on the camera's network: the
        // camera being the gateway tells the same.
        if (!current && configuration.host && network->defaultGateway() == configuration.host) current = accessPoint.ssid;
        logDebug(kPtp, QStringLiteral("Wi-Fi monitor: pass %1 — on %2, want %3, joinWanted=%4")
                           .arg(QString::number(pass), current.value_or(QStringLiteral("unknown")), accessPoint.ssid,
                                m_wifiJoinWanted ? QStringLiteral("true") : QStringLiteral("false")));
        if (current == accessPoint.ssid) {
            assign(m_isOnCameraNetwork, true, &CanonCameraManager::isOnCameraNetworkChanged);
        } else {
            assign(m_isOnCameraNetwork, false, &CanonCameraManager::isOnCameraNetworkChanged);
            // Only a readable, non-empty name of another network holds the join back until the app
            // asks. With no known network there is nothing to pull the computer away from, and the
            // pass goes on to join.
            if (current && !current->isEmpty() && !m_wifiJoinWanted) {
                ++state->misses;
                if (state->misses % 8 == 1)
                    logInfo(kPtp, QStringLiteral("Wi-Fi monitor: this device is on %1 — leaving it alone; joins %2 when the "
                                                 "app asks for the camera")
                                      .arg(*current, accessPoint.ssid));
                co_await sleep(clock, 5000, token);
                co_return bool(self);
            }
            // Set once and kept through the retries, so it marks the start of the whole effort and
            // not of the latest attempt. A successful join clears it.
            if (!m_cameraNetworkJoinStartedAt)
                assign(m_cameraNetworkJoinStartedAt, std::optional<QDateTime>(clock->now()),
                       &CanonCameraManager::cameraNetworkJoinStartedAtChanged);
            std::optional<QString> failure;
            // A copy, so a passphrase read from the store goes to the join call only and not into
            // the configuration.
            WiFiAccessPoint joining = accessPoint;
            if (joining.passphrase.isEmpty() && m_wifiPassphrases) {
                // Asked at each join, so a keyring that answers late or is unlocked later is used
                // from the next attempt on.
                std::shared_ptr<PassphraseStore> passphrases = m_wifiPassphrases;
                const PassphraseStore::Reading reading = co_await passphrases->read(joining.ssid);
                if (!self) co_return false;
                // An unreadable store and a missing entry differ. The first counts as a failed
                // attempt without trying the network; the second goes on to join with an empty
                // passphrase.
                if (reading.problem)
                    failure = WiFiJoinError::failed(QStringLiteral("Could not join ") + joining.ssid +
                                                    QStringLiteral(": its password is kept in the keyring, which could not be "
                                                                   "read (") +
                                                    *reading.problem + QStringLiteral(")."))
                                  .errorDescription();
                else joining.passphrase = reading.passphrase.value_or(QString());
            }
            if (!failure) {
                // An exception from the join is turned into text here. Past this point it would
                // leave the pass and end the monitor loop instead of leading to a retry.
                try {
                    co_await network->join(joining);
                } catch (const std::exception& e) {
                    failure = describeError(e);
                }
            }
            if (!self) co_return false;
            if (failure) {
                const qint64 attempt = ++state->misses;
                // The waits are 2, 4 and 8 s for counts 1 to 3 and 15 s from then on. Counts 1, 2,
                // 3, 4, 8, 12 … are logged, so a long outage does not fill the log.
                const int seconds = attempt == 1 ? 2 : attempt == 2 ? 4 : attempt == 3 ? 8 : 15;
                if (attempt <= 3 || attempt % 4 == 0)
                    // One arg() call: a "%1" in a network name stays as it is.
                    logInfo(kPtp, QStringLiteral("Wi-Fi monitor: not on %1 (attempt %2) — %3; next try in %4 s")
                                      .arg(accessPoint.ssid, QString::number(attempt), *failure, QString::number(seconds)));
                co_await sleep(clock, seconds * 1000, token);
                co_return bool(self);
            }
            assign(m_isOnCameraNetwork, true, &CanonCameraManager::isOnCameraNetworkChanged);
            assign(m_cameraNetworkJoinStartedAt, std::optional<QDateTime>(), &CanonCameraManager::cameraNetworkJoinStartedAtChanged);
            m_networkWatcher->refresh();
            logInfo(kPtp, QStringLiteral("Wi-Fi monitor: joined the camera's network %1 — this device is %2, gateway %3")
                              .arg(accessPoint.ssid, network->ipv4Address().value_or(QStringLiteral("?")),
                                   network->defaultGateway().value_or(QStringLiteral("none"))));
        }
    }

    const CanonWiFiDiscovery::Outcome outcome = co_await network->search(searchSeconds);
    if (!self) co_return false;
    // Published after every search, even an empty one, so cameras that no longer answer leave the
    // list.
    assign(m_wifiCamerasSeen, outcome.cameras, &CanonCameraManager::wifiCamerasSeenChanged);
    // Gateway and first host are asked for only now, after any join, so they belong to the
    // camera's network and not to the one the computer came from.
    const QStringList dialList =
        cameraNetwork ? cameraNetworkDialList(outcome.cameras, configuration, network->defaultGateway(), network->subnetFirstHost())
                      : venueDialList(outcome.cameras, configuration, outcome.problem.has_value());

    if (dialList.isEmpty()) {
        ++state->misses;
        // Logs the 1st, 13th, 25th … miss. Cameras that did answer are named only when a paired id
        // is set, because otherwise they would have been dialled.
        if (state->misses % 12 == 1) {
            QString line = QStringLiteral("Wi-Fi monitor: no camera answering");
            if (configuration.host) line += QStringLiteral(" (want %1)").arg(*configuration.host);
            if (configuration.cameraID && !outcome.cameras.isEmpty()) {
                QStringList found;
                for (const auto& camera : outcome.cameras)
                    found << camera.modelName.value_or(QStringLiteral("Canon")) + QLatin1Char('@') + camera.host;
                line += QStringLiteral(" — paired camera not on the network; found %1 instead").arg(found.join(QStringLiteral(", ")));
            }
            if (outcome.problem) line += QStringLiteral(" — ") + outcome.problem->operatorText();
            logInfo(kPtp, line);
        }
        co_await sleep(clock, 3000, token);
        co_return bool(self);
    }

    // connectWiFi is not given this token, so this is the last point where a stop that came during
    // the search can prevent the dial.
    if (token.isCancelled()) co_return false;
    const QString host = dialList.first();
    // Returns only once the attempt is over, including the connect sequence and its settling, so
    // the state read next is its outcome.
    co_await connectWiFi(host, configuration.port, pairingSeconds, configuration.remoteMode, configuration.cameraID,
                         cameraNetwork);
    if (!self) co_return false;

    if (m_connectionState.kind() == PTPConnectionState::Kind::error) {
        ++state->misses;
        const int seconds = m_lastErrorMessage.value_or(QString()).contains(QLatin1String("different device")) ? 15 : 5;
        logInfo(kPtp, QStringLiteral("Wi-Fi monitor: connect to %1 failed (%2) — retrying in %3 s")
                          .arg(host, m_connectionState.errorMessage(), QString::number(seconds)));
        co_await sleep(clock, seconds * 1000, token);
        if (!self) co_return false;
        // The error stays visible during the wait. A body may have been attached meanwhile, and
        // its state must not be overwritten with searching.
        if (!m_wifiTransport && !m_connectedCamera) setConnectionState(PTPConnectionState::searching());
        co_return true;
    }
    co_await sleep(clock, 2000, token);
    if (!self) co_return false;
    // Starting again from zero makes the next miss number 1, which is logged at once and, for a
    // join, waits only 2 s.
    state->misses = 0;
    co_return true;
}

} // namespace KivoPTPKit
