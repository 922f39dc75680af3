// The camera settings screen (the Camera tab's content) over the Sony model and the simulated
// a7S III on a virtual USB port: the Sony rows, a setting reaching the body, the card summary
// following a shot saved to the card, and a screenshot for review.

#include "KivoPTPKit/SonyEngineTestSupport.h"
#include "KivoPTPKit/Sony/Engine/SonyCamera.h"
#include "KivoPTPKit/Sony/Engine/SonyVendorPieces.h"
#include "KivoPTPKit/Engine/CardBackupStore.h"
#include "KivoPTPKit/Sony/Protocol/SonyCodes.h"
#include "KivoPTPUIKit/PTPCameraSettingsScreen.h"
#include "KivoPTPUIKit/SettingPicker.h"
#include "KivoPTPUIKit/SonyCardBackupPicker.h"
#include "KivoPTPUIKit/ShootingSettingsSection.h"

#include <QApplication>

using namespace KivoPTPUIKit;
using KivoPTPKit::SonyCamera;

namespace {

// Puts a SonyCamera model on the base fixture's engine and registers its vendor pieces for as long
// as the test runs.
class SonyScreens : public SonyEngineTest::Fixture {
protected:
    void SetUp() override
    {
        // Runs first, because the model is built on the engine the base fixture provides.
        Fixture::SetUp();
        model = std::make_unique<SonyCamera>(SonyCamera::SessionPolicy::autoStart, *engine);
        // The make's pieces as the application registers them, card-backup picker included.
        KivoPTPKit::VendorPieces sony = KivoPTPKit::sonyVendorPieces(*model);
        // The factory keeps a bare pointer to the model, so the registration must not outlive it.
        // Each picker it makes belongs to the parent passed in.
        sony.makeCardBackupPicker = [camera = model.get()](QObject* parent) -> QObject* {
            return new SonyCardBackupPicker(*camera, parent);
        };
        pieces = KivoPTPKit::VendorPieceProvider::shared().add(*model, std::move(sony));
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: first the registration, whose factory points to the model, then
        // the model, which refers to the engine, and the base fixture last.
        pieces = {};
        model.reset();
        Fixture::TearDown();
    }
    std::unique_ptr<SonyCamera> model;
    KivoPTPKit::VendorPieceProvider::Registration pieces;
};

} // namespace

TEST_F(SonyScreens, CameraTabShowsTheSonyRowsAndFollowsTheBody)
{
    makeBody();
    // Set before the body is plugged in, so the card is already there when the connection first
    // reads the slots.
    dialect->setSlot(1, 0, 1, 250);
    // Stored under the make and model before connecting, so the choice is in place when this body
    // is recognised.
    KivoPTPKit::CardBackupStore(*defaults).setCardBackupSlot(QStringLiteral("card1"), QStringLiteral("Sony"), QStringLiteral("ILCE-7SM3"));
    PTPCameraSettingsScreen screen({model.get()});
    screen.resize(420, 900);
    screen.show();
    ASSERT_TRUE(plugInAndConnect());
    // Being connected is not enough: the ISO choice further down needs the option list, which can
    // arrive later.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model->connectionState().isConnected() && !model->isoOptions().isEmpty(); }));
    QApplication::processEvents();
    using Section = PTPCameraSettingsScreen::Rules::Section;
    EXPECT_TRUE(PTPCameraSettingsScreen::Rules::sections(screen.facts()).contains(Section::cardBackup));
    EXPECT_TRUE(screen.facts().supportsClockSync) << "the body lists its clock property";
    EXPECT_EQ(screen.cameraRows()[0].value, QStringLiteral("Sony"));
    EXPECT_EQ(screen.cameraRows()[1].value, QStringLiteral("Sony ILCE-7SM3"));
    EXPECT_EQ(screen.cameraRows()[2].label, QStringLiteral("Images on card"));
    // The card summary can come after the connection, so the row is polled and its last text is
    // printed on failure.
    EXPECT_TRUE(KivoTest::waitUntil([&] { return screen.cameraRows()[2].value == QStringLiteral("Card in slot 1"); }))
        << screen.cameraRows()[2].value.toStdString();

    SettingPicker* iso = screen.shootingSettings()->picker(QStringLiteral("ISO"));
    ASSERT_NE(iso, nullptr);
    iso->choose(QStringLiteral("800"));
    // First the model has to report the new ISO, then the simulated body's own property is read,
    // which proves the value reached the camera and was not just shown on screen.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model->iso() == QStringLiteral("800"); }, 10000));
    EXPECT_EQ(dialect->propertyValue(KivoPTPKit::SonyPropCode::iso)->asUInt32(), 800u);

    // The shot starts on the body, not in the app; the saved count, the card row and the counter
    // row must all follow from it.
    dialect->pressShutterButton(*camera);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model->savedPhotoCount() == 1; }, 15000));
    EXPECT_TRUE(KivoTest::waitUntil([&] { return screen.cameraRows()[2].value == QStringLiteral("Card in slot 1 \u00B7 1 saved this session"); }))
        << screen.cameraRows()[2].value.toStdString();
    EXPECT_EQ(screen.cameraRows()[3].value, QStringLiteral("1"));
    QApplication::processEvents();
    // save returns false when the file cannot be written, so the output folder has to exist for
    // the test to pass.
    EXPECT_TRUE(screen.grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/camera-tab-sony.png")));
}
