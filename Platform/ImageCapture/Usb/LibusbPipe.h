#pragma once
// The UsbPipe of a real camera over libusb-1.0: asynchronous transfers waited for on the
// calling thread, so abort() can cancel what is in flight instead of waiting out a
// time-out. The process-wide LibusbContext runs libusb's event handling on its own
// thread (transfer completions and hot-plug reports).

#include "Platform/ImageCapture/UsbPipe.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

struct libusb_context;
struct libusb_device_handle;
struct libusb_transfer;

namespace KivoImageCapture {

class LibusbContext {
public:
    // The shared context; null when libusb cannot be initialised (the reason is logged by
    // the monitor).
    static std::shared_ptr<LibusbContext> shared();
    ~LibusbContext();
    libusb_context* get() const { return m_context; }

private:
    LibusbContext() = default;
    libusb_context* m_context = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_events;
};

class LibusbPipe final : public Platform::UsbPipe {
public:
    struct Endpoints {
        int interfaceNumber = 0;
        unsigned char bulkIn = 0;
        unsigned char bulkOut = 0;
        unsigned char interruptIn = 0;
        std::size_t bulkPacketSize = 512;
        std::size_t interruptPacketSize = 64;
    };

    // Takes over an opened handle whose interface is claimed; releases and closes it.
    LibusbPipe(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle, Endpoints endpoints);
    ~LibusbPipe() override;

    std::size_t bulkPacketSize() const override { return m_endpoints.bulkPacketSize; }
    std::size_t interruptPacketSize() const override { return m_endpoints.interruptPacketSize; }
    Platform::UsbResult bulkOut(const std::uint8_t* data, std::size_t length, int timeoutMs) override;
    Platform::UsbResult bulkIn(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override;
    Platform::UsbResult interruptIn(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override;
    Platform::UsbResult classRequest(std::uint8_t request, std::uint16_t value, bool deviceToHost,
                                     std::uint8_t* data, std::size_t length, int timeoutMs) override;
    Platform::UsbResult clearHalt(Endpoint endpoint) override;
    Platform::UsbResult reset() override;
    void abort() override;

private:
    Platform::UsbResult run(unsigned char endpoint, bool interrupt, std::uint8_t* buffer, std::size_t length, int timeoutMs);

    std::shared_ptr<LibusbContext> m_context;
    libusb_device_handle* m_handle;
    Endpoints m_endpoints;
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::set<libusb_transfer*> m_inFlight;
    bool m_aborted = false;
};

} // namespace KivoImageCapture
