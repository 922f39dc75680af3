// The engine's side of a Wi-Fi connect: the body's identity, then the connect sequence.

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"

namespace KivoPTPKit {

// Drops the state of any earlier connection first, then moves the three session objects on to
// adoptSession; the caller's pointers are spent afterwards.
void CanonCameraManager::adoptWiFiSession(std::shared_ptr<PTPSession> session,
                                          std::shared_ptr<CanonCameraController> controller,
                                          std::shared_ptr<PTPTransport> transport, WiFiPeer peer)
{
    renewConnection();
    setConnectionState(PTPConnectionState::connecting());
    assign(m_cameraName, peer.name, &CanonCameraManager::cameraNameChanged);
    assign(m_cameraManufacturer, peer.manufacturer, &CanonCameraManager::cameraManufacturerChanged);
    assign(m_wifiPeerName, peer.name, &CanonCameraManager::wifiPeerNameChanged);
    assign(m_wifiPeerID, peer.peerID, &CanonCameraManager::wifiPeerIDChanged);
    // Unlike the names above, the serial lives in m_connection and announces no change.
    m_connection->cameraSerial = peer.serial;
    // Comes last, so whatever the connect sequence reads of the identity is already in place.
    adoptSession(std::move(session), std::move(controller), std::move(transport));
}

} // namespace KivoPTPKit
