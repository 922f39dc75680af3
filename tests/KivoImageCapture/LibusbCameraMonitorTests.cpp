// Which USB interfaces the monitor takes for PTP.
#include "Platform/ImageCapture/Usb/LibusbCameraMonitor.h"

#include <gtest/gtest.h>

using KivoImageCapture::LibusbCameraMonitor;

TEST(LibusbCameraMonitor, EveryStillImageDeviceAndTheMakersVendorInterfaces)
{
    struct Case {
        quint16 vendor;
        bool cameraMaker;
        quint8 cls, sub, proto;
        bool taken;
    };
    const Case cases[] = {
        {0x05AC, false, 6, 1, 1, true},      // the phone's PTP interface
        {0x05AC, false, 0xFF, 0xFE, 2, false},  // its multiplexer: never PTP
        {0x05AC, true, 0xFF, 0, 0, false},   // not even with Apple in the filter
        {0x05AC, true, 6, 0, 0, false},
        {0x04A9, true, 6, 1, 1, true},
        {0x04B0, true, 0xFF, 0, 0, true},    // cameras with a vendor-specific PTP interface
        {0x054C, true, 8, 6, 80, false},     // mass storage
        {0x040A, false, 6, 1, 1, true},      // a camera of any other make: listed
        {0x040A, false, 0xFF, 0, 0, false},  // but not through a vendor-specific interface
        {0x040A, false, 6, 0, 0, false},
        {0x046D, false, 0x0E, 1, 0, false},  // a webcam (video class)
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibusbCameraMonitor::takesInterface(c.vendor, c.cameraMaker, c.cls, c.sub, c.proto), c.taken)
            << std::hex << c.vendor << " " << int(c.cls) << "/" << int(c.sub) << "/" << int(c.proto);
}
