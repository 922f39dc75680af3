/*
 * Answers whether the Wi-Fi mark applies by testing the transport and then the connection state,
 * and reports changes of either to a handler.
 */
#include "KivoPTPUIKit/WiFiPipe.h"

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"

namespace KivoPTPUIKit::WiFiPipe {

QString symbol() { return QStringLiteral("wifi"); }

std::optional<QString> symbol(std::optional<KivoPTPKit::PTPTransportKind> transport,
                              const KivoPTPKit::PTPConnectionState& state)
{
    // An empty optional compares unequal to wifi, so an unset transport needs no test of its own.
    if (transport != KivoPTPKit::PTPTransportKind::wifi || !state.isConnected()) return std::nullopt;
    return symbol();
}

std::optional<QString> symbol(const KivoPTPKit::CanonCameraManager& core)
{
    if (core.transportKind() != KivoPTPKit::PTPTransportKind::wifi) return std::nullopt;
    return symbol(core.transportKind(), core.connectionState());
}

void observe(const KivoPTPKit::CanonCameraManager& core, QObject* context, std::function<void()> handler)
{
    using Engine = KivoPTPKit::CanonCameraManager;
    // Each signal gets its own connection, so changing both calls the handler twice.
    QObject::connect(&core, &Engine::transportKindChanged, context, handler);
    QObject::connect(&core, &Engine::connectionStateChanged, context, handler);
}

} // namespace KivoPTPUIKit::WiFiPipe
