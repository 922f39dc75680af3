#pragma once
// The Canon engine as the application routes it: the model over a test's engine, with the
// screens' Canon pieces registered for it.

#include "KivoPTPKit/Canon/CanonCamera.h"
#include "KivoPTPKit/Routing/RoutedEngine.h"
#include "KivoPTPUIKit/CardBackupPicker.h"

namespace PanelTesting {

class SimulatedCanonEngine final : public KivoPTPKit::RoutedEngine {
public:
    explicit SimulatedCanonEngine(KivoPTPKit::CanonCameraManager& core)
        : m_camera(KivoPTPKit::CanonCamera::SessionPolicy::autoStart, core),
          m_pieces(KivoPTPKit::VendorPieceProvider::shared().add(m_camera, KivoPTPUIKit::canonScreenPieces(m_camera)))
    {
    }
    KivoPTPKit::CameraVendor vendor() const override { return KivoPTPKit::CameraVendor::canon; }
    KivoPTPKit::PTPCameraManaging& camera() override { return m_camera; }
    void setConnectionEnabled(bool enabled) override { m_camera.setConnectionEnabled(enabled); }
    void connectDiscoveredDevice() override { m_camera.connectDiscoveredDevice(); }
    KivoPTPKit::CanonCamera& model() { return m_camera; }

private:
    KivoPTPKit::CanonCamera m_camera;
    KivoPTPKit::VendorPieceProvider::Registration m_pieces;
};

} // namespace PanelTesting
