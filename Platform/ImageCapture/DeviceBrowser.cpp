#include "Platform/ImageCapture/DeviceBrowser.h"
#include "Platform/ImageCapture/CameraDevice.h"
#include "Platform/ImageCapture/ImageCaptureService.h"

namespace Platform {

QSet<quint16> DeviceBrowser::cameraVendorIDs() { return {0x04A9, 0x04B0, 0x054C}; }

DeviceBrowser::DeviceBrowser(ImageCaptureService& service, QObject* parent)
    : QObject(parent), m_service(service), m_vendors(cameraVendorIDs()) {
    // Removals are followed even while stopped, so devices() never holds a gone device.
    connect(&m_service, &ImageCaptureService::deviceRemoved, this,
            [this](const std::shared_ptr<CameraDevice>& d) { onRemoved(d); });
}

DeviceBrowser::DeviceBrowser(QObject* parent) : DeviceBrowser(ImageCaptureService::shared(), parent) {}

DeviceBrowser::~DeviceBrowser() { stop(); }

bool DeviceBrowser::passes(const CameraDevice& device) const {
    return (m_anyVendor || m_vendors.contains(device.usbVendorID())) && (device.type() & m_typeMask) == device.type();
}

void DeviceBrowser::start() {
    if (m_browsing) return;
    m_browsing = true;
    const quint64 generation = ++m_generation;
    m_connections.append(connect(&m_service, &ImageCaptureService::deviceAdded, this,
                                 [this](const std::shared_ptr<CameraDevice>& d) { onAdded(d, false); }));
    // The devices already present are reported through the event loop, as later ones are.
    QMetaObject::invokeMethod(this, [this, generation] {
        if (!m_browsing || generation != m_generation) return;
        QList<std::shared_ptr<CameraDevice>> present;
        for (const auto& d : m_service.devices())
            if (passes(*d) && !m_devices.contains(d)) present.append(d);
        for (qsizetype i = 0; i < present.size(); ++i) onAdded(present[i], i + 1 < present.size());
    }, Qt::QueuedConnection);
}

void DeviceBrowser::stop() {
    if (!m_browsing) return;
    m_browsing = false;
    ++m_generation;
    for (const auto& c : m_connections) disconnect(c);
    m_connections.clear();
    // The devices stay listed: a stopped browser keeps what it found, as engines rely on
    // connecting an already-discovered body later.
}

void DeviceBrowser::onAdded(const std::shared_ptr<CameraDevice>& device, bool moreComing) {
    if (!device || !passes(*device) || m_devices.contains(device)) return;
    m_devices.append(device);
    emit didAddDevice(device, moreComing);
}

void DeviceBrowser::onRemoved(const std::shared_ptr<CameraDevice>& device) {
    if (!m_devices.removeOne(device)) return;
    if (m_browsing) emit didRemoveDevice(device, false);
}

} // namespace Platform
