#pragma once
// What the Wi-Fi camera screens (section, detail page) read of the pairing controller and the
// Canon engine, taken at one moment: their rules work on this snapshot, so tests can state any
// situation without a camera. GUI thread only.

#include "KivoPTPKit/Camera/PTPConnectionState.h"
#include "KivoPTPKit/Transport/PTPTransport.h"
#include "KivoPTPKit/Canon/Engine/WiFiPairing.h"

#include <functional>
#include <optional>

namespace KivoPTPUIKit {

struct WiFiLinkFacts {
    std::optional<KivoPTPKit::WiFiPairedCamera> paired;
    bool isConnectedOverWiFi = false;
    bool pairedIsOnNetwork = false;
    std::optional<KivoPTPKit::DiscoveredWiFiCamera> strangerSeen;
    KivoPTPKit::PTPConnectionState connectionState = KivoPTPKit::PTPConnectionState::disconnected();
    std::optional<KivoPTPKit::PTPTransportKind> transportKind;
    bool isOnCameraNetwork = false;

    // The engine is dialling a camera over Wi-Fi right now.
    bool isConnectingOverWiFi() const;

    static WiFiLinkFacts read(const KivoPTPKit::WiFiPairingController& pairing, const KivoPTPKit::CanonCameraManager& core);
    // Calls `handler` (in `context`) after every change that can change the facts.
    static void observe(const KivoPTPKit::WiFiPairingController& pairing, const KivoPTPKit::CanonCameraManager& core,
                        QObject* context, std::function<void()> handler);
};

// `text` for a button or menu item, taken literally: a camera's name may hold "&", which Qt would
// read as a shortcut mark.
QString literalActionText(QString text);

} // namespace KivoPTPUIKit
