#pragma once
// A device browser: reports the camera devices of an ImageCaptureService whose USB vendor
// id passes its filter, as they come and go. Each engine (and the identity window) runs
// its own browser; all share the service's device objects.
//
// Thread: GUI thread. start() reports the devices already present through the event
// loop (never inside start()), then every later arrival and removal.

#include <QList>
#include <QObject>
#include <QSet>
#include <memory>

namespace Platform {

class CameraDevice;
class ImageCaptureService;

class DeviceBrowser : public QObject {
    Q_OBJECT
public:
    // Canon 0x04A9, Nikon 0x04B0, Sony 0x054C.
    static QSet<quint16> cameraVendorIDs();

    explicit DeviceBrowser(ImageCaptureService& service, QObject* parent = nullptr);
    // A browser over ImageCaptureService::shared().
    explicit DeviceBrowser(QObject* parent = nullptr);
    ~DeviceBrowser() override;

    // The vendors reported (default cameraVendorIDs()); takes effect at the next start().
    void setVendorFilter(QSet<quint16> vendorIDs) { m_vendors = std::move(vendorIDs); m_anyVendor = false; }
    // Every camera of the service, whatever its vendor; takes effect at the next start().
    void setAnyVendor() { m_anyVendor = true; }
    QSet<quint16> vendorFilter() const { return m_vendors; }
    // Kept for the callers that log it; only local cameras exist here (0x101).
    quint32 browsedDeviceTypeMask() const { return m_typeMask; }
    void setBrowsedDeviceTypeMask(quint32 mask) { m_typeMask = mask; }

    void start();
    void stop();
    bool isBrowsing() const { return m_browsing; }
    // The devices reported and not yet removed, in order of arrival.
    QList<std::shared_ptr<CameraDevice>> devices() const { return m_devices; }
    ImageCaptureService& service() const { return m_service; }

signals:
    void didAddDevice(std::shared_ptr<Platform::CameraDevice> device, bool moreComing);
    void didRemoveDevice(std::shared_ptr<Platform::CameraDevice> device, bool moreGoing);

private:
    bool passes(const CameraDevice& device) const;
    void onAdded(const std::shared_ptr<CameraDevice>& device, bool moreComing);
    void onRemoved(const std::shared_ptr<CameraDevice>& device);

    ImageCaptureService& m_service;
    QSet<quint16> m_vendors;
    bool m_anyVendor = false;
    quint32 m_typeMask = 0x101;
    bool m_browsing = false;
    quint64 m_generation = 0;
    QList<std::shared_ptr<CameraDevice>> m_devices;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace Platform

Q_DECLARE_METATYPE(std::shared_ptr<Platform::CameraDevice>)
