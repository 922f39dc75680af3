#pragma once
// The process-wide list of camera devices that the device browsers show. Providers add
// and remove devices: the libusb monitor (KivoImageCapture) for real cameras, the
// simulator (KivoCameraSim) for virtual ones. There is one device object per physical
// camera, shared by every browser, as engines and the identity window each run their own
// browser over the same cameras.
//
// Thread: lives on the GUI thread; addDevice/removeDevice may be called from any thread
// (they are carried over to the GUI thread).

#include <QList>
#include <QObject>
#include <memory>

namespace Platform {

class CameraDevice;

class ImageCaptureService : public QObject {
    Q_OBJECT
public:
    explicit ImageCaptureService(QObject* parent = nullptr);
    ~ImageCaptureService() override;

    static ImageCaptureService& shared();

    // Lists a device (ignored when it is listed already). The device must live on the
    // service's thread.
    void addDevice(std::shared_ptr<CameraDevice> device);
    // Drops a device: the device emits didRemoveDevice, then every browser reports it.
    void removeDevice(CameraDevice* device);
    QList<std::shared_ptr<CameraDevice>> devices() const { return m_devices; }

signals:
    void deviceAdded(std::shared_ptr<Platform::CameraDevice> device);
    void deviceRemoved(std::shared_ptr<Platform::CameraDevice> device);

private:
    void addOnOwnThread(std::shared_ptr<CameraDevice> device);
    void removeOnOwnThread(CameraDevice* device);
    QList<std::shared_ptr<CameraDevice>> m_devices;
};

} // namespace Platform
