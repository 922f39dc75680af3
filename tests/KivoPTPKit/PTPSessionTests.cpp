/*
 * Checks that response code 0x2001 passes as success while other codes become a PTPError that
 * carries the code and a readable text.
 */
#include "KivoPTPKit/PTP/PTPSession.h"

#include <gtest/gtest.h>

using namespace KivoPTPKit;
using PTPError = PTPSession::PTPError;

TEST(PTPSessionResponse, ThrowIfErrorAndTexts)
{
    EXPECT_NO_THROW((PTPSession::Response{0x2001, {}, {}}.throwIfError()));
    EXPECT_TRUE((PTPSession::Response{0x2001, {}, {}}.isOK()));
    // 0x2019 has a text of its own; 0x2004 shows the fallback, which prints the code in hex.
    const std::pair<quint16, const char*> cases[] = {{0x2019, "Device busy"}, {0x2004, "PTP error 0x2004"}};
    for (const auto& [code, text] : cases) {
        try {
            // If this returns instead of throwing, the next line records the failure, so a silent
            // success cannot pass.
            PTPSession::Response{code, {}, {}}.throwIfError();
            ADD_FAILURE() << "no error for " << code;
        } catch (const PTPError& error) {
            EXPECT_EQ(error, PTPError::cameraError(code));
            EXPECT_EQ(error.code(), code);
            EXPECT_STREQ(error.what(), text);
        }
    }
    EXPECT_STREQ(PTPError::notConnected().what(), "No active PTP session");
    EXPECT_STREQ(PTPError::invalidResponse().what(), "Invalid PTP response packet");
    EXPECT_EQ(PTPError::osError(QStringLiteral("LIBUSB_ERROR_PIPE")).errorDescription(), QStringLiteral("LIBUSB_ERROR_PIPE"));
    EXPECT_NE(PTPError::notConnected(), PTPError::invalidResponse());
}
