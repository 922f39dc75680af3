#pragma once
// The USB pipe of one still-image device: the bulk-out, bulk-in and interrupt-in endpoints
// of its still-image interface plus the class requests on its control endpoint. The PTP
// framing above it (KivoImageCapture) knows nothing of libusb; the camera simulator
// implements the same interface in-process, so every line above the libusb calls runs in
// tests.
//
// Threads: every call blocks its caller and is made from the device's own threads (the
// transaction worker for bulk and control transfers, the event reader for interrupt-in),
// never from the GUI thread. Bulk and interrupt calls may run at the same time on two
// threads; two bulk calls never overlap. abort() may be called from any thread.

#include <cstddef>
#include <cstdint>

namespace Platform {

enum class UsbStatus {
    ok,
    timeout,     // nothing (or not everything) moved within the time limit
    stall,       // the endpoint answered STALL; it stays halted until clearHalt()
    noDevice,    // the device is gone (unplugged) or the pipe was aborted
    overflow,    // the device sent more than the buffer holds in one packet
    ioError,     // any other transfer failure
};

const char* toString(UsbStatus status);

struct UsbResult {
    UsbStatus status = UsbStatus::ok;
    std::size_t transferred = 0;   // bytes moved, also when the status is not ok
    bool ok() const { return status == UsbStatus::ok; }
};

class UsbPipe {
public:
    enum class Endpoint { bulkIn, bulkOut, interruptIn };

    virtual ~UsbPipe();

    // wMaxPacketSize of the bulk endpoints (64 full speed, 512 high speed, 1024 super speed).
    virtual std::size_t bulkPacketSize() const = 0;
    // wMaxPacketSize of the interrupt endpoint.
    virtual std::size_t interruptPacketSize() const = 0;

    // One bulk-out transfer of `length` bytes, split into packets by the bus; `length` 0
    // sends a zero-length packet. The caller decides about a terminating zero-length packet.
    virtual UsbResult bulkOut(const std::uint8_t* data, std::size_t length, int timeoutMs) = 0;

    // One bulk-in transfer: packets are received until a short (or zero-length) packet
    // arrives or `capacity` bytes are filled. `capacity` should be a multiple of
    // bulkPacketSize(); a packet that does not fit ends in `overflow`.
    virtual UsbResult bulkIn(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) = 0;

    // One interrupt-in transfer (an event container or a part of one).
    virtual UsbResult interruptIn(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) = 0;

    // A class request on the control endpoint, addressed to the still-image interface.
    // `deviceToHost` selects the direction of the data stage.
    virtual UsbResult classRequest(std::uint8_t request, std::uint16_t value, bool deviceToHost,
                                   std::uint8_t* data, std::size_t length, int timeoutMs) = 0;

    // Clears a halted (stalled) endpoint.
    virtual UsbResult clearHalt(Endpoint endpoint) = 0;

    // USB port reset of the device (last resort when the pipe is out of step).
    virtual UsbResult reset() = 0;

    // Ends every blocked and later call with noDevice. Used when the device goes away and
    // when its owner shuts down, so no thread waits for a time-out that cannot help.
    virtual void abort() = 0;
};

} // namespace Platform
