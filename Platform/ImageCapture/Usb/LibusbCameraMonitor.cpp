/*
 * Finds USB cameras through libusb and lists a device object for each in the service. The hotplug
 * callback only queues devices; the prober thread takes them in order, picks an interface, reads
 * the names and posts the creation of the device object to the GUI thread. Departures go through
 * the same queue and are posted likewise. The queue, the stop flag and the map of listed devices
 * are shared between threads under one mutex. The opener given to each device object opens and
 * claims the interface again whenever it is called.
 */
#include "Platform/ImageCapture/Usb/LibusbCameraMonitor.h"
#include "Platform/ImageCapture/Usb/DeviceIdentity.h"
#include "Platform/ImageCapture/Usb/LibusbPipe.h"
#include "Platform/ImageCapture/Usb/UsbCameraDevice.h"
#include "Platform/ImageCapture/DeviceBrowser.h"
#include "Platform/ImageCapture/ImageCaptureService.h"

#include <QPointer>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <libusb.h>

using Platform::CameraDevice;
using Platform::ImageCaptureError;
using ErrorCode = Platform::ImageCaptureError::Code;

namespace KivoImageCapture {

namespace {
// How long a body found on the bus has to give its DeviceInfo before it keeps its USB name.
constexpr int kIdentityTimeoutMs = 3000;

constexpr const char* udevRuleHint =
    "Install the udev rule that comes with KivoPtpCamera (sudo cp 60-kivo-cameras.rules /etc/udev/rules.d/ && "
    "sudo udevadm control --reload && sudo udevadm trigger), then unplug the camera and plug it in again.";

struct Candidate {
    LibusbPipe::Endpoints endpoints;
    bool found = false;
    bool stillImageClass = false;   // the interface is of the Still Image class, not vendor-specific
};

// The still-image interface of a device and its three endpoints.
Candidate findInterface(libusb_device* dev, quint16 vendorID, bool cameraMaker) {
    Candidate c;
    libusb_config_descriptor* config = nullptr;
    // A device that has not been configured has no active descriptor, so its first configuration
    // is read instead. If that fails too, the candidate goes back with found still false.
    if (libusb_get_active_config_descriptor(dev, &config) != 0 &&
        libusb_get_config_descriptor(dev, 0, &config) != 0)
        return c;
    for (int i = 0; i < config->bNumInterfaces && !c.found; ++i) {
        const libusb_interface& itf = config->interface[i];
        for (int a = 0; a < itf.num_altsetting && !c.found; ++a) {
            const libusb_interface_descriptor& alt = itf.altsetting[a];
            if (!LibusbCameraMonitor::takesInterface(vendorID, cameraMaker, alt.bInterfaceClass, alt.bInterfaceSubClass,
                                                     alt.bInterfaceProtocol))
                continue;
            // Started afresh for each alternate setting, so endpoints of different settings are
            // never mixed.
            LibusbPipe::Endpoints e;
            e.interfaceNumber = alt.bInterfaceNumber;
            for (int k = 0; k < alt.bNumEndpoints; ++k) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[k];
                const int type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
                const bool in = ep.bEndpointAddress & LIBUSB_ENDPOINT_IN;
                if (type == LIBUSB_TRANSFER_TYPE_BULK && in) {
                    e.bulkIn = ep.bEndpointAddress;
                    // The low 11 bits of wMaxPacketSize are the size in bytes; the bits above them
                    // have other meanings at high speed. 0x0200 gives 512, and an interrupt
                    // endpoint's 0x0840 gives 64.
                    e.bulkPacketSize = ep.wMaxPacketSize & 0x7FF;
                } else if (type == LIBUSB_TRANSFER_TYPE_BULK) {
                    e.bulkOut = ep.bEndpointAddress;
                } else if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && in) {
                    e.interruptIn = ep.bEndpointAddress;
                    e.interruptPacketSize = ep.wMaxPacketSize & 0x7FF;
                }
            }
            // Endpoint address 0 belongs to the control pipe, so 0 can stand for "not found". An
            // interface that lacks one of the three is passed over and the search goes on.
            if (e.bulkIn && e.bulkOut && e.interruptIn) {
                c.endpoints = e;
                c.found = true;
                c.stillImageClass = alt.bInterfaceClass == LIBUSB_CLASS_IMAGE;
            }
        }
    }
    libusb_free_config_descriptor(config);
    return c;
}

QString stringDescriptor(libusb_device_handle* h, uint8_t index) {
    // In USB descriptors, index 0 means that the device has no such string. A failed read gives an
    // empty string as well, so callers cannot tell the two apart.
    if (!index) return {};
    unsigned char buf[256] = {};
    const int n = libusb_get_string_descriptor_ascii(h, index, buf, sizeof buf);
    return n > 0 ? QString::fromLatin1(reinterpret_cast<const char*>(buf), n).trimmed() : QString();
}

QString portPath(libusb_device* dev, quint32& location) {
    uint8_t ports[8] = {};
    const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
    QStringList parts;
    // The bus number fills the top byte and each of the first six ports one hex digit below it.
    // Bus 3 with ports 1 and 4 gives 0x03140000 and the path "1.4". A seventh port shows only in
    // the path, and a port number above 15 keeps only its low four bits in the location. If the
    // ports cannot be read, n is negative and the path stays empty.
    location = quint32(libusb_get_bus_number(dev)) << 24;
    for (int i = 0; i < n; ++i) {
        parts << QString::number(ports[i]);
        if (i < 6) location |= quint32(ports[i] & 0xF) << (20 - 4 * i);
    }
    return parts.join(QLatin1Char('.'));
}

// Opening and claiming, with errors that say why and what to do.
std::unique_ptr<Platform::UsbPipe> openPipe(const std::shared_ptr<LibusbContext>& context, libusb_device* dev,
                                            const LibusbPipe::Endpoints& endpoints, const QString& name,
                                            ImageCaptureError& error) {
    const QString where = QStringLiteral("USB bus %1, device %2").arg(libusb_get_bus_number(dev)).arg(libusb_get_device_address(dev));
    libusb_device_handle* h = nullptr;
    int rc = libusb_open(dev, &h);
    if (rc == LIBUSB_ERROR_ACCESS) {
        // All three texts go into one arg() call, so a "%2" inside the camera's own name is not
        // taken for a place marker.
        error = {ErrorCode::accessDenied,
                 QStringLiteral("You have no permission to use the camera \"%1\" (%2). %3").arg(name, where, QLatin1String(udevRuleHint)), 0};
        return nullptr;
    }
    if (rc == LIBUSB_ERROR_NO_DEVICE) {
        error = {ErrorCode::deviceRemoved, QStringLiteral("The camera \"%1\" was unplugged.").arg(name), 0};
        return nullptr;
    }
    if (rc != 0) {
        error = {ErrorCode::ioError, QStringLiteral("The camera \"%1\" (%2) could not be opened: %3.")
                                         .arg(name, where, QString::fromUtf8(libusb_strerror(libusb_error(rc)))), 0};
        return nullptr;
    }
    // Must come before the claim: libusb then detaches a kernel driver bound to the interface when
    // claiming it, and attaches it again on release. The result is not checked, as a real obstacle
    // shows up in the claim.
    libusb_set_auto_detach_kernel_driver(h, 1);
    rc = libusb_claim_interface(h, endpoints.interfaceNumber);
    if (rc != 0) {
        // Until the pipe is made the handle belongs to this function, so a failed claim has to
        // close it. rc keeps the claim's result for the choice of message below.
        libusb_close(h);
        if (rc == LIBUSB_ERROR_BUSY)
            error = {ErrorCode::deviceInUse,
                     QStringLiteral("The camera \"%1\" is in use by another program, usually the desktop's photo import "
                                    "or its camera volume monitor, which takes cameras as they are plugged in. Eject the "
                                    "camera in the file manager and close any photo import window, then connect again.").arg(name), 0};
        else if (rc == LIBUSB_ERROR_ACCESS)
            error = {ErrorCode::accessDenied,
                     QStringLiteral("You have no permission to use the camera \"%1\" (%2). %3").arg(name, where, QLatin1String(udevRuleHint)), 0};
        else
            error = {ErrorCode::ioError, QStringLiteral("The camera \"%1\" (%2) could not be claimed: %3.")
                                             .arg(name, where, QString::fromUtf8(libusb_strerror(libusb_error(rc)))), 0};
        return nullptr;
    }
    return std::make_unique<LibusbPipe>(context, h, endpoints);
}
} // namespace

// Decides by numbers alone whether an interface may be a camera's. Vendors outside the filter, and
// 0x05AC even inside it, need exactly Still Image class, subclass 1, protocol 1. For the others in
// the filter the class is enough: an interface of class 0xFF passes for 0x04A9 when cameraMaker is
// true and fails when it is false.
bool LibusbCameraMonitor::takesInterface(quint16 vendorID, bool cameraMaker, quint8 interfaceClass, quint8 subClass,
                                         quint8 protocol) {
    if (!cameraMaker || vendorID == 0x05AC)
        return interfaceClass == LIBUSB_CLASS_IMAGE && subClass == 1 && protocol == 1;
    return interfaceClass == LIBUSB_CLASS_IMAGE || interfaceClass == LIBUSB_CLASS_VENDOR_SPEC;
}

// What the monitor shares with its prober thread. context, owner, service and vendors are set
// before the thread starts and not reassigned, so they are read without the lock; queue, stopping
// and listed need the mutex. The hotplug fields are used only by start() and stop().
struct LibusbCameraMonitor::Impl {
    std::shared_ptr<LibusbContext> context;
    QPointer<LibusbCameraMonitor> owner;
    Platform::ImageCaptureService* service = nullptr;
    QSet<quint16> vendors;
    libusb_hotplug_callback_handle hotplug = 0;
    bool hotplugRegistered = false;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<libusb_device*, bool>> queue;   // (device, arrived); referenced
    bool stopping = false;
    std::thread prober;
    std::map<libusb_device*, QPointer<UsbCameraDevice>> listed;   // prober thread + GUI via mutex

    void enqueue(libusb_device* dev, bool arrived) {
        // The queue needs its own reference, because libusb's may end as soon as the callback
        // returns or the device list is freed. run() gives it back, after handling the item or
        // when it empties the queue.
        libusb_ref_device(dev);
        std::lock_guard lock(mutex);
        queue.emplace_back(dev, arrived);
        wake.notify_one();
    }

    void run() {
        for (;;) {
            std::pair<libusb_device*, bool> item;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !queue.empty(); });
                // Checked before the queue, so stopping drops the waiting items instead of probing
                // them, which could take seconds for each.
                if (stopping) break;
                item = queue.front();
                queue.pop_front();
            }
            // Runs with the mutex released: probe() and departed() lock it themselves, and a slow
            // probe would otherwise hold up the hotplug callback in enqueue().
            if (item.second)
                probe(item.first);
            else
                departed(item.first);
            libusb_unref_device(item.first);
        }
        // Items left over at the stop still hold the reference taken in enqueue().
        std::lock_guard lock(mutex);
        for (auto& [dev, arrived] : queue) libusb_unref_device(dev);
        queue.clear();
    }

    void probe(libusb_device* dev) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(dev, &desc) != 0) return;
        // Every Still Image class device is listed (the identity window shows them all); the
        // camera makers' vendor-specific PTP interfaces only for the makers in the filter.
        const Candidate c = findInterface(dev, desc.idVendor, vendors.contains(desc.idVendor));
        if (!c.found) return;
        {
            std::lock_guard lock(mutex);
            // A repeated arrival of a listed device ends here, so it does not get a second device
            // object.
            if (listed.count(dev)) return;
        }
        CameraDevice::Description d;
        d.usbVendorID = desc.idVendor;
        d.usbProductID = desc.idProduct;
        d.productKind = QStringLiteral("Camera");
        const QString path = portPath(dev, d.usbLocationID);
        libusb_device_handle* h = nullptr;
        // A device that cannot be opened is still listed, with empty names; the user gets the
        // reason when the opener runs. This handle is closed before openPipe() opens its own.
        if (libusb_open(dev, &h) == 0) {
            d.usbName = usbStringsName(stringDescriptor(h, desc.iManufacturer), stringDescriptor(h, desc.iProduct));
            d.name = d.usbName;
            const QString serial = stringDescriptor(h, desc.iSerialNumber);
            if (!serial.isEmpty()) d.serialNumberString = serial;
            libusb_close(h);
        }
        if (vendors.contains(desc.idVendor) && c.stillImageClass) {
            // A camera maker's body is named by its DeviceInfo, asked before any engine takes
            // it; one held by another program, or that does not answer, keeps its USB name. Only
            // a Still Image interface is sure to speak PTP: the maker's other devices on a
            // vendor-specific one (a printer, a scanner) are not sent a command.
            ImageCaptureError ignored;
            // The pipe lives only for this one question and is destroyed before the device object
            // is posted, so it does not compete with the opener for the interface.
            if (auto pipe = openPipe(context, dev, c.endpoints, d.usbName, ignored))
                nameByDeviceInfo(*pipe, kIdentityTimeoutMs, d);
        }
        // For example "usb-1-1.4-04b0:0450-123" for bus 1, ports 1 and 4, and serial 123. Without
        // a serial it ends in a dash. Bus and ports are part of it, so the same body on another
        // port gets another identifier.
        d.persistentIDString = QStringLiteral("usb-%1-%2-%3:%4-%5")
                                   .arg(libusb_get_bus_number(dev)).arg(path)
                                   .arg(desc.idVendor, 4, 16, QLatin1Char('0')).arg(desc.idProduct, 4, 16, QLatin1Char('0'))
                                   .arg(d.serialNumberString.value_or(QString()));
        // A second reference, since run() drops the queue's one when probe() returns, perhaps
        // before the posted function has run.
        libusb_ref_device(dev);   // held by the device object's opener
        auto ctx = context;
        const auto endpoints = c.endpoints;
        auto* svc = service;
        auto self = this;
        CameraDevice::postToGuiThread([ctx, dev, endpoints, d, svc, self, owner = owner] {
            // The monitor can be destroyed between the post and this call. No opener exists yet
            // then, so the reference is given back by hand.
            if (!owner) {
                libusb_unref_device(dev);
                return;
            }
            // Takes over the reference from probe(). The opener holds a copy, so the libusb device
            // lasts as long as the opener does and is released with its last copy.
            std::shared_ptr<libusb_device> keep(dev, [](libusb_device* p) { libusb_unref_device(p); });
            const QString name = d.name.isEmpty() ? QStringLiteral("camera") : d.name;
            auto device = std::make_shared<UsbCameraDevice>(
                d, [ctx, keep, endpoints, name](ImageCaptureError& error) {
                    return openPipe(ctx, keep.get(), endpoints, name, error);
                });
            // Captures the raw pointer, as a shared one stored in the device's own connection
            // would keep the device alive for ever. The service only compares it with its list.
            QObject::connect(device.get(), &UsbCameraDevice::transportLost, owner,
                             [svc, raw = device.get()] { svc->removeDevice(raw); });
            {
                // This runs on the GUI thread, while probe() and departed() use the map on the
                // prober thread.
                std::lock_guard lock(self->mutex);
                self->listed[dev] = device.get();
            }
            svc->addDevice(device);
        });
    }

    // Undoes a listing when the camera leaves the bus. A device that was never listed, such as a
    // keyboard, is not in the map and is ignored. The entry is erased at once, so that a later
    // arrival is probed again.
    void departed(libusb_device* dev) {
        QPointer<UsbCameraDevice> device;
        {
            std::lock_guard lock(mutex);
            auto it = listed.find(dev);
            if (it == listed.end()) return;
            device = it->second;
            listed.erase(it);
        }
        auto* svc = service;
        CameraDevice::postToGuiThread([device, svc] {
            // The object may already be gone, for instance after transportLost had it removed from
            // the service. If it is alive but no longer listed, removeDevice() does nothing.
            if (!device) return;
            device->markRemoved();
            svc->removeDevice(device.data());
        });
    }

    static int LIBUSB_CALL onHotplug(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* user) {
        // No blocking libusb calls here: the prober thread does the work.
        static_cast<Impl*>(user)->enqueue(dev, event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
        // 0 keeps the callback registered; libusb drops a callback that returns 1.
        return 0;
    }
};

LibusbCameraMonitor::LibusbCameraMonitor(Platform::ImageCaptureService& service, QObject* parent)
    : QObject(parent), m_service(service), m_vendors(Platform::DeviceBrowser::cameraVendorIDs()) {}

LibusbCameraMonitor::~LibusbCameraMonitor() { stop(); }

// The static's initialiser runs once, so later calls return the same monitor without starting it
// again. If that start fails, the monitor is returned all the same, with the reason in
// m_lastError.
LibusbCameraMonitor& LibusbCameraMonitor::startShared() {
    static auto* monitor = [] {
        auto* m = new LibusbCameraMonitor(Platform::ImageCaptureService::shared());
        m->start();
        return m;
    }();
    return *monitor;
}

bool LibusbCameraMonitor::start() {
    // A second call while running changes nothing. After a failed start d is still null, so
    // start() can be tried again.
    if (d) return true;
    auto context = LibusbContext::shared();
    if (!context) {
        m_lastError = QStringLiteral("USB cameras cannot be used: the USB library could not be initialised.");
        return false;
    }
    d = std::make_shared<Impl>();
    d->context = context;
    d->owner = this;
    d->service = &m_service;
    d->vendors = m_vendors;
    // Started only after the fields above are set, since the thread reads them without the lock.
    d->prober = std::thread([impl = d.get()] { impl->run(); });
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        // ENUMERATE reports the devices present now through the same callback.
        const int rc = libusb_hotplug_register_callback(
            context->get(), libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            LIBUSB_HOTPLUG_ENUMERATE, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            &Impl::onHotplug, d.get(), &d->hotplug);
        d->hotplugRegistered = rc == LIBUSB_SUCCESS;
    }
    // Without hotplug the devices present now are queued once; nothing reports later arrivals or
    // departures.
    if (!d->hotplugRegistered) {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(context->get(), &list);
        for (ssize_t i = 0; i < n; ++i) d->enqueue(list[i], true);
        // The 1 drops the list's own references; the queued devices live on through those taken in
        // enqueue(). A negative n means that no list was made.
        if (n >= 0) libusb_free_device_list(list, 1);
    }
    return true;
}

void LibusbCameraMonitor::stop() {
    if (!d) return;
    // Comes first, because the callback holds a raw pointer to Impl and must not be called once
    // that is gone.
    if (d->hotplugRegistered) libusb_hotplug_deregister_callback(d->context->get(), d->hotplug);
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
        d->wake.notify_all();
    }
    // Waits for a probe in progress, which may take until its timeout. Only then may Impl go, as
    // the thread uses it to the end.
    if (d->prober.joinable()) d->prober.join();
    d.reset();
}

} // namespace KivoImageCapture
