/*
 * Anchors the abstract pipe's destructor and maps each transfer status to a static string.
 */
#include "Platform/ImageCapture/UsbPipe.h"

namespace Platform {

UsbPipe::~UsbPipe() = default;

const char* toString(UsbStatus status) {
    switch (status) {
    case UsbStatus::ok: return "ok";
    case UsbStatus::timeout: return "timeout";
    case UsbStatus::stall: return "stall";
    case UsbStatus::noDevice: return "no device";
    case UsbStatus::overflow: return "overflow";
    case UsbStatus::ioError: return "I/O error";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

} // namespace Platform
