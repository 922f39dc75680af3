#pragma once
// Finds still-image cameras on USB with libusb (enumeration at start, then hot-plug) and
// lists them in an ImageCaptureService as UsbCameraDevice objects; removes them when they
// are unplugged. Devices of any vendor are taken when one of their interfaces is of the Still
// Image class (6/1/1) with a bulk pair and an interrupt endpoint; for the vendors in the filter
// (Canon, Nikon, Sony by default) any Still Image or vendor-specific interface with them will do.
// Each engine's browser picks its own make from the service.
//
// Thread: created and used on the GUI thread; probing a new device (its string
// descriptors) runs on the monitor's own thread, never on the GUI thread.

#include <QObject>
#include <QSet>
#include <QString>
#include <memory>

namespace Platform {
class ImageCaptureService;
}

namespace KivoImageCapture {

class LibusbCameraMonitor : public QObject {
    Q_OBJECT
public:
    explicit LibusbCameraMonitor(Platform::ImageCaptureService& service, QObject* parent = nullptr);
    ~LibusbCameraMonitor() override;

    // The monitor over ImageCaptureService::shared(), started on first use; what the
    // application's main calls once.
    static LibusbCameraMonitor& startShared();

    void setVendorFilter(QSet<quint16> vendorIDs) { m_vendors = std::move(vendorIDs); }
    // Whether an interface of that class, subclass and protocol may carry PTP for a device of
    // that vendor (`cameraMaker`: the vendor is in the filter). Other vendors, and Apple devices
    // (0x05AC) always, qualify only with their Still Image interface (6/1/1): a phone's
    // vendor-specific interface is its own multiplexer, not PTP.
    static bool takesInterface(quint16 vendorID, bool cameraMaker, quint8 interfaceClass, quint8 subClass,
                               quint8 protocol);
    // Lists the cameras present and follows hot-plug. False (with lastError()) when libusb
    // is not usable.
    bool start();
    void stop();
    QString lastError() const { return m_lastError; }

private:
    struct Impl;
    Platform::ImageCaptureService& m_service;
    QSet<quint16> m_vendors;
    QString m_lastError;
    std::shared_ptr<Impl> d;
};

} // namespace KivoImageCapture
