#pragma once
// A make's engine as the application routes it: the camera model over a test's engine (a
// simulated body), with the make's screen pieces registered for it.

#include "KivoPTPKit/Canon/Engine/CanonCamera.h"
#include "KivoPTPKit/Routing/RoutedEngine.h"
#include "KivoPTPKit/Camera/VendorPieces.h"
#include "KivoPTPUIKit/CardBackupPicker.h"

#include <functional>

namespace PanelTesting {

template <class Model>
class SimulatedEngine : public KivoPTPKit::RoutedEngine {
public:
    template <class Core>
    SimulatedEngine(Core& core, KivoPTPKit::CameraVendor vendor, const std::function<KivoPTPKit::VendorPieces(Model&)>& pieces)
        : m_vendor(vendor),
          m_camera(Model::SessionPolicy::autoStart, core),
          m_pieces(KivoPTPKit::VendorPieceProvider::shared().add(m_camera, pieces(m_camera)))
    {
    }
    KivoPTPKit::CameraVendor vendor() const override { return m_vendor; }
    KivoPTPKit::PTPCameraManaging& camera() override { return m_camera; }
    void setConnectionEnabled(bool enabled) override { m_camera.setConnectionEnabled(enabled); }
    void connectDiscoveredDevice() override { m_camera.connectDiscoveredDevice(); }
    Model& model() { return m_camera; }

private:
    KivoPTPKit::CameraVendor m_vendor;
    Model m_camera;
    KivoPTPKit::VendorPieceProvider::Registration m_pieces;   // ends before the model goes
};

class SimulatedCanonEngine final : public SimulatedEngine<KivoPTPKit::CanonCamera> {
public:
    explicit SimulatedCanonEngine(KivoPTPKit::CanonCameraManager& core)
        : SimulatedEngine(core, KivoPTPKit::CameraVendor::canon, KivoPTPUIKit::canonScreenPieces)
    {
    }
};

} // namespace PanelTesting
