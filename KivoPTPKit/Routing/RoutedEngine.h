#pragma once
// What the vendor router needs of one camera engine beyond the camera contract: its vendor and
// the engine's connection gate (`connectionEnabled` of the engine behind the camera model) with
// the reconnect of a camera that discovery already holds. Everything else (the lifetime device
// monitor, disconnect, the connection state and its change signal) goes through the camera
// model's contract. One adapter per engine that exists in this build; GUI thread only.

#include "KivoPTPKit/Camera/CameraVendor.h"

namespace KivoPTPKit {

class PTPCameraManaging;

class RoutedEngine {
public:
    virtual ~RoutedEngine();

    virtual CameraVendor vendor() const = 0;
    // The camera model handed to the screens as the router's manager; lives as long as this adapter.
    virtual PTPCameraManaging& camera() = 0;
    // Gates future sessions only: writing it neither opens nor closes one.
    virtual void setConnectionEnabled(bool enabled) = 0;
    // Opens a session with a camera of this make that discovery already holds; nothing when the
    // engine is connected, disabled or holds none.
    virtual void connectDiscoveredDevice() = 0;
};

} // namespace KivoPTPKit
