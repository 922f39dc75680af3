// Which USB interfaces the monitor takes for PTP.
#include "Platform/ImageCapture/Usb/LibusbCameraMonitor.h"

#include <gtest/gtest.h>

using KivoImageCapture::LibusbCameraMonitor;

TEST(LibusbCameraMonitor, ApplePhonesOnlyThroughTheirStillImageInterface)
{
    struct Case {
        quint16 vendor;
        quint8 cls, sub, proto;
        bool taken;
    };
    const Case cases[] = {
        {0x05AC, 6, 1, 1, true},      // the phone's PTP interface
        {0x05AC, 0xFF, 0xFE, 2, false},  // its multiplexer: never PTP
        {0x05AC, 0xFF, 0, 0, false},
        {0x05AC, 6, 0, 0, false},
        {0x04A9, 6, 1, 1, true},
        {0x04B0, 0xFF, 0, 0, true},   // cameras with a vendor-specific PTP interface
        {0x054C, 8, 6, 80, false},    // mass storage
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibusbCameraMonitor::takesInterface(c.vendor, c.cls, c.sub, c.proto), c.taken)
            << std::hex << c.vendor << " " << int(c.cls) << "/" << int(c.sub) << "/" << int(c.proto);
}
