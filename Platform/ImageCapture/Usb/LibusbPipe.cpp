/*
 * Carries bulk, interrupt and control requests to one claimed USB interface and turns libusb's
 * outcomes into UsbStatus values. Bulk and interrupt calls go through run(), which submits an
 * asynchronous transfer and sleeps until transferDone(), called from libusb event handling, sets
 * its flag. The context's thread keeps that event handling going, so it must be running for a
 * waiting call to return. One mutex guards the abort flag, the set of transfers in flight and the
 * completion flags. Once abort() has run, new transfers and class requests are refused with
 * noDevice.
 */
#include "Platform/ImageCapture/Usb/LibusbPipe.h"

#include <libusb.h>

using Platform::UsbResult;
using Platform::UsbStatus;

namespace KivoImageCapture {

std::shared_ptr<LibusbContext> LibusbContext::shared() {
    // One context for the whole run; its event thread lives as long as the process.
    static std::shared_ptr<LibusbContext>* instance = [] {
        // The slot is never deleted, so static destruction at exit does not drop this reference
        // and join the thread.
        auto* slot = new std::shared_ptr<LibusbContext>();
        libusb_context* ctx = nullptr;
        // A failed init leaves the slot empty, and the static keeps it: later calls also return
        // null without trying again.
        if (libusb_init(&ctx) != 0) return slot;
        std::shared_ptr<LibusbContext> c(new LibusbContext());
        c->m_context = ctx;
        // The thread gets a plain pointer; a shared_ptr held by it would keep the context alive
        // and its destructor from ever running.
        LibusbContext* raw = c.get();
        c->m_events = std::thread([raw] {
            while (!raw->m_stop) {
                // Waits at most one second per round, so m_stop is looked at even when no event
                // arrives.
                timeval tv{1, 0};
                libusb_handle_events_timeout_completed(raw->m_context, &tv, nullptr);
            }
        });
        *slot = std::move(c);
        return slot;
    }();
    return *instance;
}

// The order matters: the flag is set before the wake-up so the loop sees it, and the thread is
// joined before libusb_exit frees the context it uses.
LibusbContext::~LibusbContext() {
    m_stop = true;
    if (m_context) libusb_interrupt_event_handler(m_context);
    if (m_events.joinable()) m_events.join();
    if (m_context) libusb_exit(m_context);
}

namespace {
UsbStatus statusFor(int libusbError) {
    switch (libusbError) {
    case LIBUSB_SUCCESS: return UsbStatus::ok;
    case LIBUSB_ERROR_TIMEOUT: return UsbStatus::timeout;
    case LIBUSB_ERROR_PIPE: return UsbStatus::stall;
    case LIBUSB_ERROR_NO_DEVICE: return UsbStatus::noDevice;
    case LIBUSB_ERROR_OVERFLOW: return UsbStatus::overflow;
    default: return UsbStatus::ioError;
    }
}
} // namespace

namespace {
void LIBUSB_CALL transferDone(libusb_transfer* transfer) {
    auto* p = static_cast<std::pair<std::mutex*, std::pair<std::condition_variable*, bool*>>*>(transfer->user_data);
    // Notifying under the lock keeps run() from returning, and its stack flag from vanishing,
    // while this callback still uses them.
    std::lock_guard lock(*p->first);
    *p->second.second = true;
    p->second.first->notify_all();
}
} // namespace

LibusbPipe::LibusbPipe(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle, Endpoints endpoints)
    : m_context(std::move(context)), m_handle(handle), m_endpoints(endpoints) {}

LibusbPipe::~LibusbPipe() {
    abort();
    libusb_release_interface(m_handle, m_endpoints.interfaceNumber);
    libusb_close(m_handle);
}

UsbResult LibusbPipe::run(unsigned char endpoint, bool interrupt, std::uint8_t* buffer, std::size_t length, int timeoutMs) {
    // Held from the abort check through submit and insert, so abort() either prevents the transfer
    // or finds it in the set, and a quick completion cannot signal before the wait begins.
    std::unique_lock lock(m_mutex);
    if (m_aborted) return {UsbStatus::noDevice, 0};
    libusb_transfer* t = libusb_alloc_transfer(0);
    if (!t) return {UsbStatus::ioError, 0};
    bool done = false;
    std::pair<std::mutex*, std::pair<std::condition_variable*, bool*>> signal{&m_mutex, {&m_done, &done}};
    // A zero-length packet comes with a null buffer; libusb then gets a valid address with length
    // 0.
    std::uint8_t dummy = 0;
    unsigned char* data = buffer ? buffer : &dummy;
    if (interrupt)
        libusb_fill_interrupt_transfer(t, m_handle, endpoint, data, int(length), transferDone, &signal, unsigned(timeoutMs));
    else
        libusb_fill_bulk_transfer(t, m_handle, endpoint, data, int(length), transferDone, &signal, unsigned(timeoutMs));
    const int rc = libusb_submit_transfer(t);
    if (rc != 0) {
        libusb_free_transfer(t);
        return {statusFor(rc), 0};
    }
    m_inFlight.insert(t);
    // The completion always comes (also for a cancelled transfer), so the stack frame that
    // the transfer points into stays alive until then.
    m_done.wait(lock, [&] { return done; });
    m_inFlight.erase(t);
    // The byte count is kept for failures too: a timeout after 512 bytes reports timeout with 512
    // transferred.
    UsbResult result{UsbStatus::ok, std::size_t(t->actual_length)};
    switch (t->status) {
    case LIBUSB_TRANSFER_COMPLETED: result.status = UsbStatus::ok; break;
    case LIBUSB_TRANSFER_TIMED_OUT: result.status = UsbStatus::timeout; break;
    case LIBUSB_TRANSFER_STALL: result.status = UsbStatus::stall; break;
    case LIBUSB_TRANSFER_NO_DEVICE: result.status = UsbStatus::noDevice; break;
    case LIBUSB_TRANSFER_OVERFLOW: result.status = UsbStatus::overflow; break;
    // Cancelling is done only by abort(), so it reads the same as a call refused afterwards.
    case LIBUSB_TRANSFER_CANCELLED: result.status = UsbStatus::noDevice; break;
    default: result.status = UsbStatus::ioError; break;
    }
    libusb_free_transfer(t);
    return result;
}

UsbResult LibusbPipe::bulkOut(const std::uint8_t* data, std::size_t length, int timeoutMs) {
    return run(m_endpoints.bulkOut, false, const_cast<std::uint8_t*>(data), length, timeoutMs);
}

UsbResult LibusbPipe::bulkIn(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) {
    return run(m_endpoints.bulkIn, false, buffer, capacity, timeoutMs);
}

UsbResult LibusbPipe::interruptIn(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) {
    return run(m_endpoints.interruptIn, true, buffer, capacity, timeoutMs);
}

UsbResult LibusbPipe::classRequest(std::uint8_t request, std::uint16_t value, bool deviceToHost, std::uint8_t* data,
                                   std::size_t length, int timeoutMs) {
    {
        // The lock is dropped before the blocking control transfer, so abort() need not wait for
        // it; a request already under way is not in m_inFlight and runs to its own end or
        // time-out.
        std::lock_guard lock(m_mutex);
        if (m_aborted) return {UsbStatus::noDevice, 0};
    }
    // Class 0x20 with interface recipient 0x01 gives 0x21 towards the device and, with the
    // direction bit 0x80, 0xA1 towards the host.
    const uint8_t type = uint8_t(int(LIBUSB_REQUEST_TYPE_CLASS) | int(LIBUSB_RECIPIENT_INTERFACE) |
                                 int(deviceToHost ? LIBUSB_ENDPOINT_IN : LIBUSB_ENDPOINT_OUT));
    const int rc = libusb_control_transfer(m_handle, type, request, value, uint16_t(m_endpoints.interfaceNumber), data,
                                           uint16_t(length), unsigned(timeoutMs));
    if (rc < 0) return {statusFor(rc), 0};
    return {UsbStatus::ok, std::size_t(rc)};
}

UsbResult LibusbPipe::clearHalt(Endpoint endpoint) {
    const unsigned char address = endpoint == Endpoint::bulkIn    ? m_endpoints.bulkIn
                                  : endpoint == Endpoint::bulkOut ? m_endpoints.bulkOut
                                                                  : m_endpoints.interruptIn;
    return {statusFor(libusb_clear_halt(m_handle, address)), 0};
}

UsbResult LibusbPipe::reset() { return {statusFor(libusb_reset_device(m_handle)), 0}; }

void LibusbPipe::abort() {
    std::lock_guard lock(m_mutex);
    m_aborted = true;
    // Cancelling only asks; each run() wakes on its completion, then erases and frees its own
    // transfer.
    for (libusb_transfer* t : m_inFlight) libusb_cancel_transfer(t);
}

} // namespace KivoImageCapture
