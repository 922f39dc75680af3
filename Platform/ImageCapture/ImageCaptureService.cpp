/*
 * Keeps the list of camera devices and announces its changes by signals. Calls from other threads
 * are queued to the service's own thread, so the list is changed only there and needs no lock.
 */
#include "Platform/ImageCapture/ImageCaptureService.h"
#include "Platform/ImageCapture/CameraDevice.h"

#include <QThread>

namespace Platform {

ImageCaptureService::ImageCaptureService(QObject* parent) : QObject(parent) {
    // Lets the shared pointer travel as a signal argument through queued connections.
    qRegisterMetaType<std::shared_ptr<Platform::CameraDevice>>();
}

ImageCaptureService::~ImageCaptureService() = default;

ImageCaptureService& ImageCaptureService::shared() {
    static auto* service = new ImageCaptureService();   // lives for the whole run
    return *service;
}

void ImageCaptureService::addDevice(std::shared_ptr<CameraDevice> device) {
    if (!device) return;
    if (QThread::currentThread() == thread()) {
        addOnOwnThread(std::move(device));
        return;
    }
    QMetaObject::invokeMethod(this, [this, device] { addOnOwnThread(device); }, Qt::QueuedConnection);
}

void ImageCaptureService::removeDevice(CameraDevice* device) {
    if (QThread::currentThread() == thread()) {
        removeOnOwnThread(device);
        return;
    }
    QMetaObject::invokeMethod(this, [this, device] { removeOnOwnThread(device); }, Qt::QueuedConnection);
}

void ImageCaptureService::addOnOwnThread(std::shared_ptr<CameraDevice> device) {
    for (const auto& d : m_devices)
        if (d == device) return;
    m_devices.append(device);
    emit deviceAdded(device);
}

// The pointer is only compared with the listed ones; a device that is not listed, or was removed
// before, causes no signal.
void ImageCaptureService::removeOnOwnThread(CameraDevice* device) {
    for (qsizetype i = 0; i < m_devices.size(); ++i) {
        if (m_devices[i].get() != device) continue;
        // Taken out before the signals, so a listener that calls devices() no longer finds it.
        auto kept = m_devices.takeAt(i);   // keeps the object alive through the signals
        emit kept->didRemoveDevice();
        emit deviceRemoved(kept);
        return;
    }
}

} // namespace Platform
