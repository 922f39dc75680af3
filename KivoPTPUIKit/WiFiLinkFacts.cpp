/*
 * Gathers the Wi-Fi state of the pairing controller and the engine into one plain value through
 * read, and lets observe announce later changes, after which the caller has to read again because
 * a snapshot does not update itself.
 */
#include "KivoPTPUIKit/WiFiLinkFacts.h"

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"

namespace KivoPTPUIKit {

using KivoPTPKit::PTPConnectionState;

bool WiFiLinkFacts::isConnectingOverWiFi() const
{
    return connectionState.kind() == PTPConnectionState::Kind::connecting &&
           transportKind == KivoPTPKit::PTPTransportKind::wifi;
}

WiFiLinkFacts WiFiLinkFacts::read(const KivoPTPKit::WiFiPairingController& pairing, const KivoPTPKit::CanonCameraManager& core)
{
    WiFiLinkFacts facts;
    facts.paired = pairing.pairedCamera();
    facts.isConnectedOverWiFi = pairing.isConnectedOverWiFi();
    facts.pairedIsOnNetwork = pairing.pairedIsOnNetwork();
    facts.strangerSeen = pairing.strangerSeen();
    facts.connectionState = core.connectionState();
    facts.transportKind = core.transportKind();
    facts.isOnCameraNetwork = core.isOnCameraNetwork();
    return facts;
}

// The handler receives no data, and each connection keeps its own copy of it until context is
// destroyed. The loop works because its three signals share one pointer type.
void WiFiLinkFacts::observe(const KivoPTPKit::WiFiPairingController& pairing, const KivoPTPKit::CanonCameraManager& core,
                            QObject* context, std::function<void()> handler)
{
    using Engine = KivoPTPKit::CanonCameraManager;
    QObject::connect(&pairing, &KivoPTPKit::WiFiPairingController::pairedCameraChanged, context, handler);
    for (auto signal : {&Engine::transportKindChanged, &Engine::wifiCamerasSeenChanged, &Engine::isOnCameraNetworkChanged}) {
        QObject::connect(&core, signal, context, handler);
    }
    QObject::connect(&core, &Engine::connectionStateChanged, context, handler);
}

// Works on its own copy, so the caller's string stays as it was: "A&B" gives "A&&B".
QString literalActionText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

} // namespace KivoPTPUIKit
