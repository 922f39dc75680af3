#pragma once
// Reaches the Canon engine's private sets, state writes and single loop turns.

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"

namespace KivoPTPKit {
class CanonEngineTestAccess {
public:
    static TransferQueue& transfers(CanonCameraManager& e) { return e.m_connection->transfers; }
    static QSet<quint32>& lfn(CanonCameraManager& e) { return e.m_connection->lfnTransferHandles; }
    static QHash<quint32, quint64>& sizes(CanonCameraManager& e) { return e.m_connection->expectedObjectSizes; }
    static QHash<quint32, quint32>& formats(CanonCameraManager& e) { return e.m_connection->expectedObjectFormats; }
    static void setState(CanonCameraManager& e, PTPConnectionState s) { e.setConnectionState(std::move(s)); }
    // One tick of the bench's Auto-Poller, and one of the handle collector.
    static QCoro::Task<bool> autoPollTick(CanonCameraManager& e) { return e.autoPollTick(); }
    static QCoro::Task<bool> collectorTick(CanonCameraManager& e) { return e.collectorTick(); }
};
} // namespace KivoPTPKit
