// The Camera tab over a simulated Nikon body routed as the application routes it: its Nikon
// bench row opens the "diagnose" window with the bench over the routed model's engine.

#include "KivoPTPKit/Nikon/Engine/NikonCamera.h"
#include "KivoPTPKit/Nikon/Engine/NikonVendorPieces.h"
#include "KivoPTPKit/NikonEngineTestSupport.h"
#include "SimulatedEngine.h"
#include "KivoPTPUIKit/NikonDiagnoseView.h"
#include "KivoPTPUIKit/PTPCameraSettingsScreen.h"
#include "KivoPtpCamera/CameraSession.h"
#include "KivoPtpCamera/Panel/AuxiliaryPanel.h"
#include "KivoPtpCamera/Panel/CameraSettingsTab.h"
#include "KivoPtpCamera/Panel/FloatingHostPanel.h"

#include <QLabel>
#include <QPushButton>

using KivoPTPKit::NikonCamera;
using KivoPTPUIKit::PTPCameraSettingsScreen;

namespace {

// The fixture builds a camera session over one simulated engine and shows the settings tab on it,
// so a test works the tab the way a user does: plug in, wait for the bench row, click it, inspect
// the window. The session's engine is made from the fixture's own engine, which lets the test
// compare what the window shows with `engine` directly. Setup goes from engine to session to tab,
// and teardown takes them apart in the opposite order.
class CameraTabNikon : public NikonEngineTest::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        makeEngine();
        KivoPtpCamera::FloatingHostPanel::registerPanelPieces();
        // The session reads and writes its save folder through these two lambdas, which end in the
        // saveFolder member. Both capture the fixture, so the session must be gone before the
        // fixture is.
        KivoPtpCamera::CameraSession::SaveFolderAccess access{[this] { return saveFolder; },
                                                              [this](const QString& f) { saveFolder = f; }};
        session = std::make_unique<KivoPtpCamera::CameraSession>(*defaults, access, [this] {
            std::vector<std::unique_ptr<KivoPTPKit::RoutedEngine>> engines;
            engines.push_back(std::make_unique<PanelTesting::SimulatedEngine<NikonCamera>>(
                *engine, KivoPTPKit::CameraVendor::nikon, KivoPTPKit::nikonVendorPieces));
            return engines;
        });
        tab = std::make_unique<KivoPtpCamera::CameraSettingsTab>(*session, *defaults);
        tab->resize(600, 1200);
        // The test later asks whether the button isVisible(), which Qt answers with true only if
        // the parents are shown too.
        tab->show();
    }
    void TearDown() override
    {
        // The window goes first, and events run for 50 ms while the tab and session still exist,
        // so work queued by the closing finds them alive.
        KivoPtpCamera::AuxiliaryPanel::close(QStringLiteral("diagnose"));
        KivoTest::processEventsFor(50);
        // The tab was built on the session and the session's engine on the fixture's engine, hence
        // this order before the base teardown.
        tab.reset();
        session.reset();
        Fixture::TearDown();
    }
    PTPCameraSettingsScreen* screen() const { return tab->findChild<PTPCameraSettingsScreen*>(); }

    QString saveFolder;
    std::unique_ptr<KivoPtpCamera::CameraSession> session;
    std::unique_ptr<KivoPtpCamera::CameraSettingsTab> tab;
};

} // namespace

TEST_F(CameraTabNikon, TheBenchRowOpensTheNikonBenchWindow)
{
    ASSERT_TRUE(plugInAndConnect());
    // The screen and its button may not exist on the first polls, so each step is tested before
    // the next is used.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return screen() && screen()->diagnoseButton() && screen()->diagnoseButton()->isVisible(); }));
    auto* title = screen()->diagnoseButton()->findChild<QLabel*>(QStringLiteral("title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Diagnose this camera (Nikon bench)"));
    // Nothing is open yet, so the window found below can only come from the click.
    EXPECT_EQ(KivoPtpCamera::AuxiliaryPanel::window(QStringLiteral("diagnose")), nullptr);

    screen()->diagnoseButton()->click();
    QWidget* window = KivoPtpCamera::AuxiliaryPanel::window(QStringLiteral("diagnose"));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Nikon Bench — one command per button"));
    auto* bench = window->findChild<KivoPTPUIKit::NikonDiagnoseView*>();
    ASSERT_NE(bench, nullptr);
    // Over the routed model's engine: it shows that engine's body, and its commands are live.
    ASSERT_TRUE(KivoTest::waitUntil([&] {
        auto* name = bench->findChild<QLabel*>(QStringLiteral("benchName"));
        return name && name->text() == engine->cameraName();
    }));
    // Without this check two empty names would have satisfied the wait above.
    EXPECT_FALSE(engine->cameraName().isEmpty());
    auto* deviceInfo = bench->findChild<QPushButton*>(QStringLiteral("nikon-0-0"));
    ASSERT_NE(deviceInfo, nullptr);
    EXPECT_TRUE(deviceInfo->isEnabled());
    // No sheet of the screen's own.
    EXPECT_FALSE(screen()->showingNikonDiagnose());
}
