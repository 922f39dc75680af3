#pragma once
// Reaches into the Sony engine's private state for tests that set up a situation directly.

#include "KivoPTPKit/Sony/Engine/SonyCameraManager.h"

namespace KivoPTPKit {
class SonyEngineTestAccess {
public:
    static void setProtocol(SonyCameraManager& e, int version) { e.m_protocolVersion = version; }
    static void clearProtocol(SonyCameraManager& e) { e.m_protocolVersion.reset(); }
    // What the event and item handlers record while the body is in transfer mode.
    static void setTransferActivity(SonyCameraManager& e, QList<quint16> events, int itemsAdded)
    {
        e.m_transferEvents = std::move(events);
        e.m_transferItemsAdded = itemsAdded;
    }
    static QList<quint16> transferEvents(const SonyCameraManager& e) { return e.m_transferEvents; }
    static int transferItemsAdded(const SonyCameraManager& e) { return e.m_transferItemsAdded; }
};
} // namespace KivoPTPKit
