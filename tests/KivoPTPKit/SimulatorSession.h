#pragma once
// Opening the session of a simulated body plugged into the virtual USB port: the device's
// own session open sends OpenSession, as the image-capture layer does for a real body.

#include "Platform/ImageCapture/CameraDevice.h"
#include "TestSupport/TestSupport.h"

#include <QString>
#include <optional>

namespace KivoTest {

// Empty when the session is open; else why not (a failure, or no answer in time).
inline std::optional<QString> openDeviceSession(Platform::CameraDevice& device)
{
    bool opened = false;
    std::optional<Platform::ImageCaptureError> openError;
    QObject::connect(&device, &Platform::CameraDevice::didOpenSession, &device,
                     [&](std::optional<Platform::ImageCaptureError> e) {
                         opened = true;
                         openError = e;
                     });
    device.requestOpenSession();
    const bool answered = waitUntil([&] { return opened; });
    QObject::disconnect(&device, &Platform::CameraDevice::didOpenSession, &device, nullptr);
    if (!answered) return QStringLiteral("the session did not open in time");
    if (openError) return openError->description;
    return std::nullopt;
}

} // namespace KivoTest
