/*
 * Runs a CameraVendorSection over a session with simulated engines and compares its title,
 * subtitle, dot colour and menu with the router's state. The tests change that state from two
 * sides: through the engines (plugIn, setState, setSaveBacklog) and through the pick
 * (router.select or a menu action). Apart from plugIn, whose effect on the router needs turns of
 * the event loop and so a wait, the checks follow the change directly, so the section has to be up
 * to date when the call returns.
 */
#include "KivoPtpCamera/Panel/CameraSettingsTab.h"
#include "KivoPtpCamera/Panel/PanelExtensions.h"
#include "PanelTestSupport.h"
#include "TestSupport/TestSupport.h"

#include <QApplication>
#include <QMenu>

using namespace KivoPtpCamera;
using KivoPTPKit::CameraVendor;
using KivoPTPKit::CameraVendorSelection;
using KivoPTPKit::PTPConnectionState;
using Rules = CameraVendorSection::Rules;
using Dot = CameraVendorSection::Dot;

namespace {

class VendorSectionTest : public PanelTesting::PanelFixture {
protected:
    // Gives one string per menu entry. Separators are skipped, so index 0 is Automatic, 1 Canon, 2
    // Nikon and 3 Sony. An entry with an icon gets " ✓" at its end, which is how the tests see the
    // current pick.
    QStringList menuTexts(CameraVendorSection& section)
    {
        // Emitting the signal by hand stands for opening the menu: whatever the section does on
        // opening has run before the actions are read, and no popup appears.
        emit section.menu()->aboutToShow();
        QStringList out;
        for (QAction* action : section.menu()->actions()) {
            if (action->isSeparator()) continue;
            out << action->text() + (action->icon().isNull() ? QString() : QStringLiteral(" ✓"));
        }
        return out;
    }
};

TEST_F(VendorSectionTest, AutomaticWithoutACameraWaitsWithAGreyDotAndChecksAutomatic)
{
    auto session = makeSession();
    CameraVendorSection section(*session);
    EXPECT_EQ(section.shownTitle(), "Automatic");
    EXPECT_EQ(section.shownSubtitle(), "Waiting for a camera");
    EXPECT_EQ(section.dotColor(), CameraVendorSection::color(Dot::grey));
    const QStringList items = menuTexts(section);
    // Stops the test here on a wrong size, because items[3] below would be out of range.
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0], QStringLiteral("Automatic — Follow whichever camera is plugged in ✓"));
    EXPECT_EQ(items[3], QStringLiteral("Sony (beta) — No camera detected"));
}

TEST_F(VendorSectionTest, AutomaticWithANikonConnectedNamesItAndHoldsTheOthers)
{
    auto session = makeSession();
    CameraVendorSection section(*session);
    nikon->name = "D850";
    nikon->plugIn();
    auto& router = session->router();
    // The router takes the connected engine as active, and holds the others, a turn later.
    ASSERT_TRUE(KivoTest::waitUntil([&] {
        return nikon->isConnected() && router.activeVendor() == CameraVendor::nikon &&
               router.heldVendors().count(CameraVendor::canon);
    })) << "the router did not take the connected engine and hold the others";
    // The rule computed straight from the router and the text in the section must agree; a
    // difference would mean the section missed the router's change.
    EXPECT_EQ(Rules::subtitle(router), QStringLiteral("Connected — D850"));
    EXPECT_EQ(section.shownSubtitle(), QStringLiteral("Connected — D850"));
    EXPECT_EQ(section.dotColor(), CameraVendorSection::color(Dot::green));
    // A held make says why it stands by. Here it is the connected Nikon; after an explicit pick
    // the reason reads "Canon selected" instead.
    EXPECT_EQ(menuTexts(section)[1], QStringLiteral("Canon — Standby — Nikon in use"));
    EXPECT_EQ(menuTexts(section)[2], QStringLiteral("Nikon — D850"));
}

// Photos the connected camera could not save turn the dot red and say why and how many, in the
// automatic line and in the make's own line; the state goes with the backlog.
TEST_F(VendorSectionTest, PhotosThatAreNotSavedShowOnTheCameraTab)
{
    auto session = makeSession();
    CameraVendorSection section(*session);
    nikon->name = "D850";
    nikon->plugIn();
    auto& router = session->router();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return nikon->isConnected() && router.activeVendor() == CameraVendor::nikon; }));
    const QString trouble = QStringLiteral("Not saving — disk full · 2 photos waiting");

    // The count is joined to the reason given: 2 and "Not saving — disk full" become "Not saving —
    // disk full · 2 photos waiting", placed after the camera's name.
    nikon->setSaveBacklog(2, QStringLiteral("Not saving — disk full"));
    EXPECT_EQ(section.shownSubtitle(), QStringLiteral("Connected — D850 — ") + trouble);
    // In a narrow tab the camera's name gives way; the count stays whole.
    section.resize(240, 44);
    section.show();
    // The drawn text depends on the width, so the resize and show events must be handled before it
    // is read.
    QApplication::processEvents();
    EXPECT_TRUE(section.drawnSubtitle().endsWith(QStringLiteral("2 photos waiting"))) << section.drawnSubtitle().toStdString();
    EXPECT_EQ(section.dotColor(), CameraVendorSection::color(Dot::red));
    EXPECT_EQ(menuTexts(section)[2], QStringLiteral("Nikon — D850 — ") + trouble);
    // With the make picked by hand the subtitle drops "Connected — " and begins with the camera's
    // name; the trouble text and the red dot stay.
    router.select(CameraVendorSelection::nikon);
    EXPECT_EQ(section.shownSubtitle(), QStringLiteral("D850 — ") + trouble);
    EXPECT_EQ(section.dotColor(), CameraVendorSection::color(Dot::red));

    // A count of 0 without a reason clears the trouble while the camera stays connected.
    nikon->setSaveBacklog(0, std::nullopt);
    EXPECT_EQ(section.shownSubtitle(), QStringLiteral("D850"));
    EXPECT_EQ(section.dotColor(), CameraVendorSection::color(Dot::green));
}

TEST_F(VendorSectionTest, APickedVendorShowsItsOwnStateAndTheOthersStandBy)
{
    auto session = makeSession();
    CameraVendorSection section(*session);
    auto& router = session->router();
    router.select(CameraVendorSelection::canon);
    // Sets the state without plugging in, so the router's choice rests on the pick alone.
    canon->setState(PTPConnectionState::searching());
    EXPECT_EQ(section.shownTitle(), "Canon");
    EXPECT_EQ(section.shownSubtitle(), "No camera detected");
    EXPECT_EQ(section.dotColor(), CameraVendorSection::color(Dot::grey));
    EXPECT_EQ(menuTexts(section)[1], QStringLiteral("Canon — No camera detected ✓"));
    EXPECT_EQ(menuTexts(section)[2], QStringLiteral("Nikon — Standby — Canon selected"));

    canon->setState(PTPConnectionState::connecting());
    EXPECT_EQ(section.dotColor(), CameraVendorSection::color(Dot::yellow));
    // The error's own message becomes the subtitle.
    canon->setState(PTPConnectionState::error("Camera busy"));
    EXPECT_EQ(section.shownSubtitle(), "Camera busy");
    EXPECT_EQ(section.dotColor(), CameraVendorSection::color(Dot::red));
}

TEST_F(VendorSectionTest, WiFiMarkOnlyForACanonConnectedOverWiFi)
{
    auto session = makeSession();
    auto& router = session->router();
    router.select(CameraVendorSelection::canon);
    canon->name = "EOS R6";
    canon->setState(PTPConnectionState::connected());
    EXPECT_EQ(Rules::wifiMark(router, QStringLiteral("wifi")), std::optional<QString>("wifi"));
    EXPECT_EQ(Rules::subtitle(router), "EOS R6");
    EXPECT_EQ(Rules::dot(router), Dot::green);
    router.select(CameraVendorSelection::nikon);
    nikon->setState(PTPConnectionState::connected());
    // Same text passed in as for the Canon above, but now nothing comes back: being connected is
    // not enough, the make decides.
    EXPECT_EQ(Rules::wifiMark(router, QStringLiteral("wifi")), std::nullopt);
}

TEST_F(VendorSectionTest, WithoutASonyEngineTheMenuHasNoSonyItem)
{
    auto session = makeSession(false);
    CameraVendorSection section(*session);
    // Leaves Automatic, Canon and Nikon. The index used below counts separators too, so Canon is
    // at 2 there and at 1 in menuTexts.
    EXPECT_EQ(menuTexts(section).size(), 3);
    // Picking from the menu goes to the router, also for the current pick.
    section.menu()->actions()[2]->trigger();
    EXPECT_EQ(session->router().selection(), CameraVendorSelection::canon);
    // The pick is also stored in the defaults, not just held by the router.
    EXPECT_EQ(defaults->string("prefLastCameraVendor"), "canon");
}

} // namespace
