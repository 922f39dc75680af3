#pragma once
// What a USB camera is called, found out when the device is found: the model its PTP
// DeviceInfo reports, which is the same over USB and over the network, rather than the USB
// descriptor's strings, which many bodies of one maker share ("Canon Inc." and "Canon
// Digital Camera"). GetDeviceInfo needs no open session, so the device is asked before any
// engine takes it.
//
// Blocking: runs where the pipe's calls may block (the monitor's prober thread, or the
// simulator's in-process pipe, which answers at once).

#include "Platform/ImageCapture/CameraDevice.h"

#include <QString>

namespace Platform {
class UsbPipe;
}

namespace KivoImageCapture {

// The USB name from the descriptor's strings: the product string, after the maker string
// when the product does not start with it already.
QString usbStringsName(const QString& maker, const QString& product);

// Asks the device for its DeviceInfo over `pipe` (no session) and names `description` by it:
// `name` becomes the model and `deviceSerial` the serial it reports. A device that does not
// answer in `timeoutMs`, refuses, or sends a DeviceInfo that does not read keeps the USB name
// (`usbName`) and no serial. True when the DeviceInfo named the device.
bool nameByDeviceInfo(Platform::UsbPipe& pipe, int timeoutMs, Platform::CameraDevice::Description& description);

} // namespace KivoImageCapture
