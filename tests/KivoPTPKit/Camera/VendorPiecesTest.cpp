// The vendor-piece provider: pieces are found by the camera object they were registered for,
// for as long as the registration lives; a newer registration of the same camera wins.

#include "KivoPTPKit/Camera/VendorPieces.h"
#include "TestSupport/FakeCamera.h"

#include <gtest/gtest.h>

using KivoPTPKit::CameraVendor;
using KivoPTPKit::VendorPieceProvider;

TEST(VendorPieceProvider, PiecesBelongToTheRegisteredCameraWhileTheRegistrationLives)
{
    VendorPieceProvider provider;
    KivoTest::FakeCamera nikon, other;
    nikon.cardObjectCount = 12;
    EXPECT_EQ(provider.pieces(nikon), nullptr);
    {
        auto registration = provider.add(nikon, nikon.vendorPieces(CameraVendor::nikon));
        ASSERT_NE(provider.pieces(nikon), nullptr);
        EXPECT_EQ(provider.vendor(nikon), CameraVendor::nikon);
        EXPECT_EQ(provider.pieces(nikon)->cardObjectCount(), 12);
        EXPECT_EQ(provider.vendor(other), std::nullopt);

        // Moved, the registration still holds; the moved-from one releases nothing.
        auto moved = std::move(registration);
        registration = {};
        EXPECT_EQ(provider.vendor(nikon), CameraVendor::nikon);
    }
    EXPECT_EQ(provider.pieces(nikon), nullptr);
}

TEST(VendorPieceProvider, NewestRegistrationOfACameraWinsAndEndsAlone)
{
    VendorPieceProvider provider;
    KivoTest::FakeCamera camera;
    auto first = provider.add(camera, camera.vendorPieces(CameraVendor::canon));
    auto second = provider.add(camera, camera.vendorPieces(CameraVendor::sony));
    EXPECT_EQ(provider.vendor(camera), CameraVendor::sony);
    first = {};
    EXPECT_EQ(provider.vendor(camera), CameraVendor::sony);
    second = {};
    EXPECT_EQ(provider.vendor(camera), std::nullopt);
}
