#pragma once
// The Wi-Fi mark of a Canon camera that is connected over Wi-Fi: hosts show it beside the
// camera's name (banners, the vendor picker). GUI thread only.

#include <QString>
#include <functional>
#include <optional>

class QObject;

namespace KivoPTPKit { class CanonCameraManager; enum class PTPTransportKind; class PTPConnectionState; }

namespace KivoPTPUIKit::WiFiPipe {

// The symbol name of the Wi-Fi glyph: "wifi".
QString symbol();
// "wifi" while `core` is connected over Wi-Fi; none otherwise. The transport decides first: a
// USB or unset transport gives none whatever the state says.
std::optional<QString> symbol(const KivoPTPKit::CanonCameraManager& core);
std::optional<QString> symbol(std::optional<KivoPTPKit::PTPTransportKind> transport,
                              const KivoPTPKit::PTPConnectionState& state);
// Calls `handler` (in `context`) whenever what symbol(core) answers may have changed.
void observe(const KivoPTPKit::CanonCameraManager& core, QObject* context, std::function<void()> handler);

} // namespace KivoPTPUIKit::WiFiPipe
