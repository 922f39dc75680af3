/*
 * Pins the numeric values of PTP and Canon codes and the texts given for response codes. A changed
 * constant would alter what goes over the wire while still compiling, and these literals make that
 * visible.
 */
#include "KivoPTPKit/Canon/Protocol/CanonCodes.h"
#include "PTPWire/PTPCodes.h"

#include <gtest/gtest.h>

using namespace KivoPTPKit;

TEST(PTPCodes, ResponseTexts)
{
    // Codes without a text of their own fall back to four uppercase hex digits, padded with zeros:
    // 0x00ab must read 0x00AB and 0x0000 keeps all its digits.
    const std::pair<quint16, const char*> cases[] = {
        {0x2001, "OK"},
        {0x2002, "General error"},
        {0x2003, "Session not open"},
        {0x2005, "Operation not supported"},
        {0x2006, "Parameter not supported"},
        {0x200A, "Device property not supported"},
        {0x200F, "Access denied"},
        {0x2019, "Device busy"},
        {0x201D, "Invalid parameter"},
        {0x2004, "PTP error 0x2004"},
        {0x201E, "PTP error 0x201E"},
        {0xA001, "PTP error 0xA001"},
        {0x0000, "PTP error 0x0000"},
        {0x00ab, "PTP error 0x00AB"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(PTPResponse::description(code), QString::fromUtf8(text)) << code;
}

TEST(PTPCodes, NamedValues)
{
    EXPECT_EQ(PTPOpcode::getDeviceInfo, 0x1001);
    EXPECT_EQ(PTPOpcode::initiateOpenCapture, 0x101C);
    EXPECT_EQ(PTPResponse::deviceBusy, 0x2019);
    EXPECT_EQ(CanonEOSOpcode::getEvent, 0x9116);
    EXPECT_EQ(CanonEOSOpcode::getViewFinderData, 0x9153);
    EXPECT_EQ(CanonEOSOpcode::doAf, 0x9154); // the code autoFocus sends; 0x9108 is no focus request
    // Two names share one value, so a switch cannot have a case for both.
    EXPECT_EQ(CanonEOSEvent::requestObjectTransfer, CanonEOSEvent::objectInfoChangedEx);
    EXPECT_EQ(CanonEOSEvent::invalid, 0u);
    EXPECT_EQ(CanonEOSEvent::requestObjectTransferNew, 0xC1F6u);
}
