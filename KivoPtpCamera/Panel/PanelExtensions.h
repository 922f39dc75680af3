#pragma once
// What other parts of the application plug into the host panel: the mini view, the contents of
// the "Preferences" and "More Prefs" tabs, the keep-on-screen anchor, the Wi-Fi pipe symbol of
// the Canon engine and the diagnose benches. Each is registered once at start-up by its own
// module; the panel shows nothing in a place whose piece is not registered. GUI thread only.

#include "KivoPtpCamera/WindowSizeMode.h"

#include <QString>
#include <functional>
#include <optional>

class QMenu;
class QObject;
class QWidget;
namespace KivoPTPKit { class PTPCameraManaging; }

namespace KivoPtpCamera {

class CameraSession;

struct PanelExtensions {
    std::function<QWidget*(CameraSession&, WindowSizeMode, QWidget* parent)> miniView;
    std::function<QWidget*(CameraSession&, QWidget* parent)> appPrefsTab;
    std::function<QWidget*(CameraSession&, QWidget* parent)> morePrefsTab;
    // Installed behind the panel's content; moves the panel back on screen when asked.
    std::function<void(QWidget* panelContent)> keepWindowOnScreenInstaller;
    // "wifi" while the Canon engine is connected over Wi-Fi, else none.
    std::function<std::optional<QString>()> canonWiFiPipeSymbol;
    // Notifies when what canonWiFiPipeSymbol answers may have changed (connects `handler`).
    std::function<void(QObject* context, std::function<void()> handler)> observeCanonEngine;
    // Fills the vendor picker's secondary-click menu (the Wi-Fi pairing actions).
    std::function<void(QMenu* menu, CameraSession&)> vendorPickerContextMenu;
    // The capture pipeline section the Camera tab hands to the settings screen (report version
    // text: the build's log banner; no stranded row; report in a sheet).
    std::function<QWidget*(QWidget* parent)> capturePipelineSection;
    // The benches shown in the "diagnose" window.
    std::function<QWidget*()> canonBench;
    std::function<QWidget*(KivoPTPKit::PTPCameraManaging& nikonCamera)> nikonBench;

    static PanelExtensions& shared();
};

} // namespace KivoPtpCamera
