// The Wi-Fi camera screens: the section's dot, caption and footer, the detail page's rows, the
// pairing menu's items, the Wi-Fi mark; then the section and its detail page on screen over a
// simulated Canon reached over PTP/IP on loopback.

#include "KivoPTPKit/CanonEngineTestSupport.h"
#include "KivoPTPKit/WiFiTestSupport.h"
#include "KivoPTPKit/Canon/Engine/CanonCamera.h"
#include "KivoPTPKit/Nikon/Engine/NikonCameraManager.h"
#include "KivoPTPUIKit/CapturePipelineSection.h"
#include "KivoPTPUIKit/CardBackupPicker.h"
#include "KivoPTPUIKit/NavigationStack.h"
#include "KivoPTPUIKit/NikonDiagnoseView.h"
#include "KivoPTPUIKit/PTPCameraView.h"
#include "KivoPTPUIKit/PTPDiagnoseView.h"
#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoPTPUIKit/PTPWiFiCameraView.h"
#include "KivoPTPUIKit/WiFiCameraPairingSection.h"
#include "KivoPTPUIKit/WiFiPairedCameraDetail.h"
#include "KivoPTPUIKit/WiFiPairingContextMenu.h"
#include "KivoPTPUIKit/WiFiPairingView.h"
#include "KivoPTPUIKit/WiFiPipe.h"
#include "tools/ptp-camera-sim/PtpIpServer.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>

using namespace KivoPTPKit;
using KivoPTPUIKit::WiFiCameraPairingSection;
using KivoPTPUIKit::WiFiLinkFacts;
using KivoPTPUIKit::WiFiPairedCameraDetail;
using KivoPTPUIKit::WiFiPairingContextMenu;
using Dot = WiFiCameraPairingSection::Dot;
using Kind = PTPConnectionState::Kind;

namespace {

// A record with no access point stands for a camera that joined the venue's network. Its door is
// the exact text "computer", which the detail page turns into the remote-control menu name. The
// client name is empty by default, as in a record paired before that name was saved.
WiFiPairedCamera venue(QString name = QStringLiteral("Studio R6"), std::optional<QString> clientName = std::nullopt)
{
    return WiFiPairedCamera(QStringLiteral("0000000000000000000158d50a13a80b"), std::move(name), QStringLiteral("Canon EOS R6"),
                            QStringLiteral("127.0.0.5"), QStringLiteral("computer"), std::nullopt, std::move(clientName));
}

// The record carries an access point, and its name and host are left empty. Titles therefore fall
// back to the model, and the Address row to "found by discovery". The four-character ID and
// password are shorter than the twelve characters the ID text keeps and the six bullets the mask
// shows, so they exercise both limits.
WiFiPairedCamera ownNetwork(QString passphrase = QStringLiteral("abcd"))
{
    return WiFiPairedCamera(QStringLiteral("abcd"), QString(), QStringLiteral("Canon EOS R8"), QString(), QStringLiteral("smartphone"),
                            WiFiAccessPoint(QStringLiteral("EOSR8-77"), std::move(passphrase)),
                            QStringLiteral("KivoPtpCamera (Linux-AP)"));
}

WiFiPairedCamera nameless()
{
    // Passing an empty QString replaces the default name, and clearing the model removes the next
    // fallback, so the title has to end at the generic "Wi-Fi camera".
    WiFiPairedCamera camera = venue(QString());
    camera.model.clear();
    return camera;
}

// The model is the one part that varies: with it the caption and button name the camera, without
// it they speak of "a Canon" and "it".
DiscoveredWiFiCamera stranger(std::optional<QString> model)
{
    return DiscoveredWiFiCamera{QStringLiteral("127.0.0.9"), QStringLiteral("uuid:00000000-0000-0000-0001-aabbccddeeff"),
                                QStringLiteral("urn:schemas-canon-com:service:ICPO-SmartPhoneEOSSystemService:1"), std::nullopt,
                                std::move(model)};
}

PTPConnectionState stateOf(Kind kind)
{
    // There is no default label, so a compiler that checks enum switches can point out a new kind
    // here. The disconnected case breaks out to the return at the end, which also gives the
    // function a value on that path.
    switch (kind) {
    case Kind::connected: return PTPConnectionState::connected();
    case Kind::connecting: return PTPConnectionState::connecting();
    case Kind::searching: return PTPConnectionState::searching();
    case Kind::error: return PTPConnectionState::error(QStringLiteral("Connection refused"));
    case Kind::disconnected: break;
    }
    return PTPConnectionState::disconnected();
}

// The case tables fill this aggregate by position and leave trailing members at their defaults, so
// the order of the fields is part of its use. For example, {venue(), Kind::connected, overUsb,
// false, {}, true} means not seen on the network, no stranger, and joined to the camera's own
// network. Swapping the two bools would still compile and change what the cases test.
struct Link {
    std::optional<WiFiPairedCamera> paired;
    Kind state = Kind::searching;
    std::optional<PTPTransportKind> transport;
    bool onNetwork = false;
    std::optional<DiscoveredWiFiCamera> stranger;
    bool onCameraNetwork = false;

    // Derives the dependent facts from the few inputs, so that a case can't contradict itself.
    // Sightings need a paired record, and a stranger is passed on just when the paired camera is
    // neither seen nor connected over Wi-Fi.
    WiFiLinkFacts facts() const
    {
        WiFiLinkFacts f;
        f.paired = paired;
        f.connectionState = stateOf(state);
        f.transportKind = transport;
        // Both parts are needed: a link still connecting over Wi-Fi, or one connected over USB,
        // leaves this false.
        f.isConnectedOverWiFi = state == Kind::connected && transport == PTPTransportKind::wifi;
        f.pairedIsOnNetwork = paired && onNetwork;
        // As the controller answers: no stranger while the paired camera is seen or connected.
        if (paired && !f.pairedIsOnNetwork && !f.isConnectedOverWiFi) f.strangerSeen = stranger;
        f.isOnCameraNetwork = onCameraNetwork;
        return f;
    }
};

const auto overWiFi = PTPTransportKind::wifi;
const auto overUsb = PTPTransportKind::usb;

} // namespace

TEST(WiFiCameraSectionRules, DotTitleCaptionAndStrangerButton)
{
    const QString held = QStringLiteral("Held — Nikon selected");
    // The rows pin down which state wins. With nothing paired, the caption ignores the hold
    // reason; with a pairing, the hold reason replaces the caption even when connected, while dot
    // and title stay as they were. The "connected over Wi-Fi" row supplies a stranger on purpose:
    // the paired camera is seen, so facts() drops the stranger and no button may appear.
    const struct {
        const char* what;
        Link link;
        // An empty value means no hold. The reason is given to the caption rule beside the facts,
        // because it does not come from the link.
        std::optional<QString> held;
        Dot dot;
        const char* title;
        const char* caption;
        std::optional<QString> strangerButton;
    } cases[] = {
        {"nothing paired, held", {std::nullopt, Kind::connected, overUsb}, held, Dot::gray, "Not paired",
         "USB only. Pair a Canon on the venue Wi-Fi to also connect without a cable.", std::nullopt},
        {"held while connected over Wi-Fi", {venue(), Kind::connected, overWiFi}, held, Dot::green, "Studio R6 · venue Wi-Fi",
         "Held — Nikon selected", std::nullopt},
        {"connected over Wi-Fi", {venue(), Kind::connected, overWiFi, true, stranger("EOS R5")}, {}, Dot::green,
         "Studio R6 · venue Wi-Fi", "Connected over Wi-Fi — tap for details", std::nullopt},
        {"connecting over Wi-Fi", {venue(), Kind::connecting, overWiFi}, {}, Dot::yellow, "Studio R6 · venue Wi-Fi",
         "Connecting…", std::nullopt},
        {"connecting over USB", {venue(), Kind::connecting, overUsb}, {}, Dot::gray, "Studio R6 · venue Wi-Fi",
         "Not on the network (USB still works). Put it on its Wi-Fi waiting screen.", std::nullopt},
        {"USB connected, seen on the network", {venue(), Kind::connected, overUsb, true}, {}, Dot::yellow,
         "Studio R6 · venue Wi-Fi", "USB connected — Wi-Fi waits until the cable is out", std::nullopt},
        {"own network, disconnected, seen", {ownNetwork(), Kind::disconnected, {}, true}, {}, Dot::yellow,
         "Canon EOS R8 · camera Wi-Fi",
         "Camera's own Wi-Fi EOSR8-77. Turn the camera's Wi-Fi on — this device joins it and connects. USB still works. "
         "Tap for details.",
         std::nullopt},
        {"on the network", {venue(), Kind::error, {}, true}, {}, Dot::yellow, "Studio R6 · venue Wi-Fi",
         "On the network — connecting…", std::nullopt},
        {"a stranger without a model", {venue(), Kind::searching, {}, false, stranger(std::nullopt)}, {}, Dot::gray,
         "Studio R6 · venue Wi-Fi", "Not on the network. Found a Canon at 127.0.0.9 instead.", QStringLiteral("Pair with it…")},
        {"a stranger with a model", {venue(), Kind::disconnected, {}, false, stranger("Canon EOS R5")}, {}, Dot::gray,
         "Studio R6 · venue Wi-Fi", "Not on the network. Found Canon EOS R5 at 127.0.0.9 instead.",
         QStringLiteral("Pair with Canon EOS R5…")},
        {"no name, no model", {nameless(), Kind::searching}, {}, Dot::gray, "Wi-Fi camera · venue Wi-Fi",
         "Not on the network (USB still works). Put it on its Wi-Fi waiting screen.", std::nullopt},
    };
    // The trace adds the row's description to a failure message, since the expectations themselves
    // don't tell which row was running.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const WiFiLinkFacts facts = c.link.facts();
        EXPECT_EQ(WiFiCameraPairingSection::Rules::dot(facts), c.dot);
        EXPECT_EQ(WiFiCameraPairingSection::Rules::title(facts), QString::fromUtf8(c.title));
        EXPECT_EQ(WiFiCameraPairingSection::Rules::caption(facts, c.held), QString::fromUtf8(c.caption));
        EXPECT_EQ(WiFiCameraPairingSection::Rules::strangerButtonTitle(facts), c.strangerButton);
    }
}

TEST(WiFiCameraSectionRules, Footer)
{
    // The footer is tested against the pairing alone. A venue record with a client name gains the
    // sentence on how the camera lists this device. The own-network record has a client name too,
    // yet its footer gives the warning about having no internet instead.
    const struct {
        std::optional<WiFiPairedCamera> paired;
        const char* footer;
    } cases[] = {
        {std::nullopt, "Optional. A USB cable always works; pairing adds a Canon on the venue Wi-Fi — or on the camera's own "
                       "Wi-Fi — and the app connects to whichever is available."},
        {ownNetwork(), "A USB cable still wins whenever one is plugged in. While on the camera's Wi-Fi this device has no "
                       "internet; uploads wait."},
        {venue(), "A USB cable still wins whenever one is plugged in."},
        {venue(QStringLiteral("R6"), QStringLiteral("KivoPtpCamera (Linux)")),
         "A USB cable still wins whenever one is plugged in. The camera lists this device as “KivoPtpCamera (Linux)”."},
    };
    for (const auto& c : cases) {
        // All other facts keep their defaults, so a footer that began to depend on the link state
        // would be tested here just for the default state.
        WiFiLinkFacts facts;
        facts.paired = c.paired;
        EXPECT_EQ(WiFiCameraPairingSection::Rules::footer(facts), QString::fromUtf8(c.footer));
    }
}

TEST(WiFiPairedCameraDetailRules, StatusText)
{
    // The two USB rows also set the camera-network flag. A finished USB connection outranks that
    // flag, but a USB connection still being made does not read as "Connecting…". An error reads
    // as "Not connected", without its message.
    const struct {
        Link link;
        const char* status;
    } cases[] = {
        {{venue(), Kind::connected, overWiFi}, "Connected over Wi-Fi"},
        {{venue(), Kind::connecting, overWiFi}, "Connecting…"},
        {{venue(), Kind::connected, overUsb, false, {}, true}, "USB connected"},
        {{venue(), Kind::connecting, overUsb, false, {}, true}, "On the camera's Wi-Fi, not connected"},
        {{venue(), Kind::error}, "Not connected"},
        {{venue(), Kind::searching}, "Not connected"},
    };
    for (const auto& c : cases) EXPECT_EQ(WiFiPairedCameraDetail::Rules::statusText(c.link.facts()), QString::fromUtf8(c.status));
}

TEST(WiFiPairedCameraDetailRules, RowsOfBothKindsOfRecord)
{
    using Row = WiFiPairedCameraDetail::Row;
    using Rules = WiFiPairedCameraDetail::Rules;
    // The status is passed in as ready text and must come back unchanged in the third row. The ID
    // row keeps the last twelve characters of the ID behind an ellipsis.
    EXPECT_EQ(Rules::cameraRows(venue(), QStringLiteral("USB connected")),
              (QList<Row>{{"Name", "Studio R6"}, {"Model", "Canon EOS R6"}, {"Status", "USB connected"}, {"Camera ID", "…58d50a13a80b"}}));
    EXPECT_EQ(Rules::networkRows(venue()), (QList<Row>{{"Kind", "Venue Wi-Fi (camera joined it)"},
                                                       {"Address", "127.0.0.5"},
                                                       {"Camera menu", "Remote control (EOS Utility)"}}));
    // Clearing the model shows that a missing value becomes a dash in its row. The row is not
    // dropped, which matters because other tests find rows by index.
    WiFiPairedCamera bare = ownNetwork();
    bare.model.clear();
    EXPECT_EQ(Rules::cameraRows(bare, QStringLiteral("Not connected"))[1], (Row{"Model", "—"}));
    EXPECT_EQ(Rules::networkRows(bare), (QList<Row>{{"Kind", "Camera's own Wi-Fi"},
                                                    {"Wi-Fi name", "EOSR8-77"},
                                                    {"Address", "found by discovery"},
                                                    {"Camera menu", "Connect to smartphone"}}));
    // The door is compared exactly: "Computer" with a capital letter, an empty door and
    // "smartphone" all give the smartphone menu. Just the lower-case "computer" of venue() gives
    // the remote-control one.
    for (const char* door : {"smartphone", "", "Computer"}) {
        WiFiPairedCamera camera = venue();
        camera.door = QString::fromUtf8(door);
        EXPECT_EQ(Rules::cameraMenuText(camera), QStringLiteral("Connect to smartphone")) << door;
    }
    EXPECT_EQ(Rules::savedAsText(venue()), QStringLiteral("(paired before this was recorded)"));
    EXPECT_EQ(Rules::savedAsText(ownNetwork()), QStringLiteral("KivoPtpCamera (Linux-AP)"));

    // An ID shorter than twelve characters is shown whole, still behind the ellipsis, and an empty
    // ID leaves the ellipsis alone.
    const struct {
        const char* id;
        const char* shown;
    } ids[] = {{"0000000000000000000158d50a13a80b", "…58d50a13a80b"}, {"", "…"}, {"abcd", "…abcd"}};
    for (const auto& c : ids) EXPECT_EQ(Rules::cameraIDText(QString::fromUtf8(c.id)), QString::fromUtf8(c.shown));
}

TEST(WiFiPairedCameraDetailRules, PasswordShowsAtLeastSixBullets)
{
    // The mask has as many bullets as the password has characters, but not fewer than six: "abcd"
    // shows 6 and "0123456789" shows 10. A short password therefore doesn't reveal its length,
    // while a longer one does.
    const struct {
        const char* passphrase;
        int bullets;
    } cases[] = {{"", 6}, {"abcd", 6}, {"abcdef", 6}, {"0123456789", 10}};
    for (const auto& c : cases) {
        const QString masked = WiFiPairedCameraDetail::Rules::maskedPassphrase(QString::fromUtf8(c.passphrase));
        EXPECT_EQ(masked, QString(c.bullets, QChar(0x2022))) << c.passphrase;
    }
}

TEST(WiFiPairingMenuRules, Items)
{
    using Item = WiFiPairingContextMenu::Item;
    using K = Item::Kind;
    EXPECT_EQ(WiFiPairingContextMenu::items(std::nullopt), (QList<Item>{{K::pair, "Pair Wi-Fi Camera…"}}));
    // Both paired kinds of record end with these two items in this order. The label, and the copy
    // item where there is a password, come before them.
    const QList<Item> tail{{K::pair, "Pair a Different Wi-Fi Camera…"}, {K::forget, "Forget Wi-Fi Camera…"}};
    EXPECT_EQ(WiFiPairingContextMenu::items(venue()), (QList<Item>{{K::label, "Wi-Fi: Studio R6"}} + tail));
    EXPECT_EQ(WiFiPairingContextMenu::items(ownNetwork()),
              (QList<Item>{{K::label, "Wi-Fi: Canon EOS R8"}, {K::copyPassword, "Copy Camera Wi-Fi Password"}} + tail));
    // An access point with an empty password offers nothing to copy, so the copy item is left out.
    // With name and model both empty, the label uses the generic name, hence the doubled "Wi-Fi:
    // Wi-Fi camera".
    WiFiPairedCamera open = ownNetwork(QString());
    open.model.clear();
    EXPECT_EQ(WiFiPairingContextMenu::items(open), (QList<Item>{{K::label, "Wi-Fi: Wi-Fi camera"}} + tail));
}

TEST(WiFiPipeRules, OnlyAConnectedWiFiTransportGivesTheMark)
{
    // The mark needs the Wi-Fi transport and the connected state together. Each of the other rows
    // breaks one of the two conditions, including a connected state with no known transport.
    const struct {
        std::optional<PTPTransportKind> transport;
        Kind state;
        bool mark;
    } cases[] = {{overWiFi, Kind::connected, true}, {overWiFi, Kind::connecting, false}, {overUsb, Kind::connected, false},
                 {std::nullopt, Kind::connected, false}, {overWiFi, Kind::error, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(KivoPTPUIKit::WiFiPipe::symbol(c.transport, stateOf(c.state)),
                  c.mark ? std::optional<QString>(QStringLiteral("wifi")) : std::nullopt);
    }
}

// --- On screen, over a simulated Canon on loopback ---

namespace {

// Joins the engine fixture to a pairing controller and a PTP/IP server in front of the simulated
// camera. A test changes the pairing through the controller and the link through the engine, then
// reads what the screens show.
class WiFiCameraScreens : public CanonEngineTest::Fixture {
protected:
    void SetUp() override
    {
        // The fake link takes its place in the base fixture before the base SetUp runs. The
        // controller has to wait until after it, because it takes the engine pointer and the
        // defaults.
        link = std::make_shared<WiFiTesting::FakeWiFiLink>(clock);
        wifi = link;
        Fixture::SetUp();
        engine->autoStartSessionOnConnect = false;
        controller = std::make_unique<WiFiPairingController>(*defaults, engine.get(), passphrases);
        // Should the controller dial in spite of being disabled, it would meet a closed port and
        // not the simulated camera, so a connection in these tests comes from connectOverWiFi().
        controller->dialPort = WiFiTesting::closedLoopbackPort();
        // The dialler stays off: the tests dial the simulated body themselves.
        controller->isEnabled = [] { return false; };
        server = std::make_unique<KivoCameraSim::PtpIpServer>(camera);
        // The port is read from the server when connecting, so it has to be listening first. A
        // fatal failure here makes the test framework skip the test body but still run TearDown.
        ASSERT_TRUE(server->listen());
    }
    void TearDown() override
    {
        // The engine lets go of the link while server and controller still exist, and the short
        // event run lets pending work finish against live objects. The controller is destroyed
        // before the base TearDown because it was given the engine as a raw pointer.
        engine->stopWiFiMonitor(true);
        engine->disconnect();
        KivoTest::processEventsFor(50);
        server.reset();
        controller.reset();
        Fixture::TearDown();
    }
    // Runs the connect task for at most 30 seconds and then judges by the engine's own state, not
    // by a result of the task. Checking the transport as well keeps a USB connection from passing
    // as Wi-Fi.
    bool connectOverWiFi()
    {
        KivoTest::runTask(engine->connectWiFi(QStringLiteral("127.0.0.1"), server->port(), 180, WiFiRemoteMode::computer,
                                              std::nullopt, false),
                          30000);
        return engine->connectionState().isConnected() && engine->transportKind() == PTPTransportKind::wifi;
    }

    // The same object as the base fixture's link, kept under its concrete type.
    std::shared_ptr<WiFiTesting::FakeWiFiLink> link;
    std::shared_ptr<MemoryPassphraseStore> passphrases = std::make_shared<MemoryPassphraseStore>();
    std::unique_ptr<WiFiPairingController> controller;
    std::unique_ptr<KivoCameraSim::PtpIpServer> server;
};

} // namespace

TEST_F(WiFiCameraScreens, TheSectionFollowsTheLinkAndItsRowOpensTheDetailPage)
{
    // The callbacks capture these counters by reference. Being declared before the stack, they
    // outlive it and can still be written while it exists.
    int pairs = 0, forgets = 0;
    auto* root = new QWidget;
    KivoPTPUIKit::NavigationStack stack(root);
    auto* section = new WiFiCameraPairingSection(*controller, *engine, std::nullopt, [&] { ++pairs; }, [&] { ++forgets; }, root);
    section->setMinimumWidth(420);
    stack.resize(460, 300);
    stack.show();

    EXPECT_EQ(section->shownTitle(), QStringLiteral("Not paired"));
    EXPECT_FALSE(section->titleIsSemibold());
    EXPECT_FALSE(section->isLink());
    // isVisible() is true just when the ancestors are shown too, so this check depends on the
    // stack having been shown first.
    ASSERT_TRUE(section->pairButton()->isVisible());
    section->pairButton()->click();
    EXPECT_EQ(pairs, 1);
    section->openDetail();
    EXPECT_EQ(stack.count(), 1) << "an unpaired row opens nothing";

    // No events are processed between pairing and the checks below, so the section has to update
    // within this call.
    controller->pair(venue(QStringLiteral("Studio R6"), QStringLiteral("KivoPtpCamera (Linux)")));
    EXPECT_EQ(section->shownTitle(), QStringLiteral("Studio R6 · venue Wi-Fi"));
    EXPECT_TRUE(section->titleIsSemibold());
    EXPECT_FALSE(section->pairButton()->isVisible());

    ASSERT_TRUE(connectOverWiFi()) << engine->connectionState().errorMessage().toStdString();
    EXPECT_EQ(KivoPTPUIKit::WiFiPipe::symbol(*engine), std::optional<QString>(QStringLiteral("wifi")));
    EXPECT_EQ(section->shownCaption(), QStringLiteral("Connected over Wi-Fi — tap for details"));
    EXPECT_EQ(section->dotColor(), WiFiCameraPairingSection::color(Dot::green));
    // A hold reason covers the connected caption while the link stays up, and clearing it must
    // bring back the caption of the link.
    section->setHeldReason(QStringLiteral("Held — Sony selected"));
    EXPECT_EQ(section->shownCaption(), QStringLiteral("Held — Sony selected"));
    section->setHeldReason(std::nullopt);
    // The picture is for a person to look at. The test checks that it could be written, which
    // needs the output directory to exist, and does not compare its content.
    EXPECT_TRUE(section->grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/wifi-camera-section.png")));

    section->openDetail();
    // This has to be fatal, because the cast and the row checks below use the page on top of the
    // stack.
    ASSERT_EQ(stack.count(), 2);
    auto* detail = qobject_cast<WiFiPairedCameraDetail*>(stack.top());
    ASSERT_NE(detail, nullptr);
    // Index 2 is the Status row, after Name and Model.
    EXPECT_EQ(detail->shownRows()[2], (WiFiPairedCameraDetail::Row{"Status", "Connected over Wi-Fi"}));
    EXPECT_FALSE(detail->hasPasswordRow());
    EXPECT_EQ(detail->shownSavedAs(), QStringLiteral("KivoPtpCamera (Linux)"));

    // The page follows the link while open.
    engine->disconnect();
    // Disconnecting may finish later, so the test waits for the engine's state. Once that has
    // changed, the page must already show it, as no further wait follows.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->connectionState().isConnected(); }, 5000));
    EXPECT_EQ(detail->shownRows()[2].value, QStringLiteral("Not connected"));
    EXPECT_EQ(KivoPTPUIKit::WiFiPipe::symbol(*engine), std::nullopt);

    // "Pair a Different Camera…": the page closes at once, the callback follows 350 ms later.
    QPointer<WiFiPairedCameraDetail> page(detail);
    // The guarded pointer becomes null when the page is destroyed, so the test can ask about the
    // page without touching freed memory.
    detail->pairDifferentButton()->click();
    EXPECT_EQ(stack.count(), 1);
    EXPECT_EQ(pairs, 1);
    // 200 ms stays well inside the 350 ms delay, so the count must still be 1, left from the
    // section's own pair button.
    KivoTest::processEventsFor(200);
    EXPECT_EQ(pairs, 1);
    // Plain event processing outside a running event loop doesn't carry out deleteLater(), so the
    // deferred deletions are sent by hand. The callback is still to come at this point and
    // therefore must not rely on the page.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page.isNull()) << "the page is gone before its callback runs";
    ASSERT_TRUE(KivoTest::waitUntil([&] { return pairs == 2; }, 2000));
    // The extra wait is longer than the delay, so a second, unwanted callback would show up in the
    // count.
    KivoTest::processEventsFor(400);
    EXPECT_EQ(pairs, 2);
    EXPECT_EQ(forgets, 0);
}

TEST_F(WiFiCameraScreens, TheDetailPageHidesThePasswordAndCopiesItAsASecret)
{
    controller->pair(ownNetwork());
    int forgets = 0;
    auto* root = new QWidget;
    KivoPTPUIKit::NavigationStack stack(root);
    auto* detail = new WiFiPairedCameraDetail(*controller, *engine, [] {}, [&] { ++forgets; });
    stack.push(detail);
    stack.resize(440, 640);
    stack.show();

    ASSERT_TRUE(detail->hasPasswordRow());
    // The password has four characters, yet six bullets are shown, the minimum of the mask.
    EXPECT_EQ(detail->shownPassword(), QString(6, QChar(0x2022)));
    EXPECT_EQ(detail->eyeButton()->property("symbol").toString(), QStringLiteral("eye"));
    EXPECT_TRUE(detail->grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/wifi-camera-detail.png")));
    detail->eyeButton()->click();
    EXPECT_EQ(detail->shownPassword(), QStringLiteral("abcd"));
    EXPECT_EQ(detail->eyeButton()->property("symbol").toString(), QStringLiteral("eye.slash"));
    // A change of the link redraws the page but keeps the password shown.
    emit engine->isOnCameraNetworkChanged();
    EXPECT_EQ(detail->shownPassword(), QStringLiteral("abcd"));
    // Hides the password again, so the copy below is made from the masked state and must still
    // yield the real text.
    detail->eyeButton()->click();

    detail->copyButton()->click();
    // The clipboard owns this object, so the pointer is good just until the clipboard's content
    // changes. It is read at once and not kept.
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), QStringLiteral("abcd"));
    // KDE's clipboard manager reads this extra format, and the value "secret" tells it to keep the
    // text out of its history. Setting the clipboard as plain text would lose the marker.
    EXPECT_EQ(copied->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArrayLiteral("secret"));

    // "Forget This Camera" hands the request on once; the record stays until the host forgets it.
    QPointer<WiFiPairedCameraDetail> page(detail);
    detail->forgetButton()->click();
    // The request arrives after a delay, so the test waits for it, then waits on to show that it
    // comes once.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return forgets == 1; }, 2000));
    KivoTest::processEventsFor(400);
    EXPECT_EQ(forgets, 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(page.isNull());
    EXPECT_TRUE(controller->pairedCamera().has_value());
}

TEST_F(WiFiCameraScreens, APageOpenWhileThePairingIsForgottenShowsNotPaired)
{
    controller->pair(venue());
    // The page lives on the stack without a parent and is never shown. It is destroyed at the end
    // of the test body, before TearDown destroys the controller it refers to.
    WiFiPairedCameraDetail detail(*controller, *engine, [] {}, [] {});
    EXPECT_FALSE(detail.showsNotPaired());
    // Seven rows are the four camera rows plus the three network rows of a venue record, which has
    // no Wi-Fi name row.
    EXPECT_EQ(detail.shownRows().size(), 7);
    // The pairing is dropped at the controller, not through the page's button, so the page has to
    // notice the change by itself and clear its rows without events being processed.
    controller->forget();
    EXPECT_TRUE(detail.showsNotPaired());
    EXPECT_TRUE(detail.shownRows().isEmpty());
}

TEST_F(WiFiCameraScreens, TheMenuCallsBackAndCopiesThePassword)
{
    int pairs = 0, forgets = 0;
    QMenu menu;
    // The menu is passed as the parent, so it owns this helper and no pointer needs to be kept.
    // With nothing paired, the single item is the one that starts pairing.
    new WiFiPairingContextMenu(*controller, [&] { ++pairs; }, [&] { ++forgets; }, &menu);
    ASSERT_EQ(menu.actions().size(), 1);
    menu.actions()[0]->trigger();
    EXPECT_EQ(pairs, 1);

    WiFiPairedCamera camera = ownNetwork(QStringLiteral("s3cret&pass"));
    camera.name = QStringLiteral("Tom & Jerry");
    controller->pair(camera);
    // The menu is never opened here, so the signal that Qt sends before showing a menu is raised
    // by hand. The items are rebuilt on it, which is why the action list is fetched again
    // afterwards.
    emit menu.aboutToShow();
    const QList<QAction*> actions = menu.actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_FALSE(actions[0]->isEnabled());
    // Qt reads a single ampersand in an action's text as a shortcut marker, so the label has to
    // double it. The password copied below must keep its single one.
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Wi-Fi: Tom && Jerry")) << "an ampersand stays literal";
    actions[1]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("s3cret&pass"));
    actions[2]->trigger();
    actions[3]->trigger();
    // The count includes the pairing triggered on the unpaired menu above.
    EXPECT_EQ(pairs, 2);
    EXPECT_EQ(forgets, 1);
}

namespace {

// Whether a widget of `screen` (or the screen itself) paints one of the style's colours: as its
// filled background, as its button text, or through its style sheet.
bool paintsStyleColours(QWidget* screen, const KivoPTPUIKit::PTPViewStyle& style)
{
    // Unset colours of the style are skipped, so a style without any of these four would match
    // nothing.
    QList<QColor> colours;
    for (const auto& c : {style.listRowBackground, style.formBackground, style.statusSuccess, style.statusError})
        if (c) colours << *c;
    // The search goes through all levels below the screen but leaves out the screen itself, which
    // is therefore added.
    QList<QWidget*> widgets = screen->findChildren<QWidget*>();
    widgets << screen;
    for (QWidget* w : widgets)
        for (const QColor& c : colours) {
            // A palette can hold a colour that is never painted, so the window colour counts just
            // when the widget fills its background.
            if (w->autoFillBackground() && w->palette().color(QPalette::Window) == c) return true;
            // This attribute marks a widget that had a palette set on it directly, so a button
            // text colour merely inherited does not count.
            if (w->testAttribute(Qt::WA_SetPalette) && w->palette().color(QPalette::ButtonText) == c) return true;
            // QColor::name() gives lower-case "#rrggbb", so QColor(0x12, 0x34, 0x56) is looked for
            // as "#123456". A style sheet that writes the same colour in another form would not be
            // found.
            if (w->styleSheet().contains(c.name())) return true;
        }
    return false;
}

} // namespace

// The style probe: a host restyles screens that are already built. Each screen takes the new
// style, as the settings screen does, and gives the platform's look back when the host's style
// goes away again.
TEST_F(WiFiCameraScreens, AStyleSetAfterAScreenWasBuiltReachesIt)
{
    using KivoPTPUIKit::PTPViewStyle;
    controller->pair(ownNetwork(QStringLiteral("s3cret")));
    KivoPTPUIKit::PTPWiFiCameraEnvironment panelEnvironment;
    // The environments hold plain pointers to objects of the fixture, which outlive the screens
    // built in this test.
    panelEnvironment.defaults = defaults.get();
    panelEnvironment.clock = &clock;
    // The composite panel shows the card-backup picker its camera's make registered.
    CanonCamera canonModel(CanonCamera::SessionPolicy::hostManaged, *engine);
    const auto registration = VendorPieceProvider::shared().add(canonModel, KivoPTPUIKit::canonScreenPieces(canonModel));
    CaptureSaveHealth health([] { return Engine::saveDirectory(); }, center, engine.get());
    NikonCameraManager::Environment nikonEnvironment;
    nikonEnvironment.clock = &clock;
    nikonEnvironment.notifications = &center;
    nikonEnvironment.defaults = defaults.get();
    NikonCameraManager nikon(nikonEnvironment);
    // None is shown: nothing searches the network.
    const QList<std::pair<const char*, std::function<QWidget*(QWidget*)>>> screens{
        {"Wi-Fi camera view", [&](QWidget* host) { return new KivoPTPUIKit::PTPWiFiCameraView(engine.get(), panelEnvironment, host); }},
        {"pairing view", [&](QWidget* host) { return new KivoPTPUIKit::WiFiPairingView(*controller, *engine, {}, host); }},
        {"pairing section",
         [&](QWidget* host) { return new WiFiCameraPairingSection(*controller, *engine, std::nullopt, {}, {}, host); }},
        {"paired-camera detail", [&](QWidget* host) { return new WiFiPairedCameraDetail(*controller, *engine, {}, {}, host); }},
        {"Canon bench", [&](QWidget* host) { return new KivoPTPUIKit::PTPDiagnoseView(engine.get(), false, host); }},
        {"Nikon bench", [&](QWidget* host) { return new KivoPTPUIKit::NikonDiagnoseView(&nikon, host); }},
        {"composite panel's card-backup picker",
         [&](QWidget* host) {
             using Panel = KivoPTPUIKit::PTPCameraView;
             return new Panel(&canonModel, QStringLiteral("KivoPtpCamera"), {Panel::Sections::cardBackup}, {}, {}, nullptr, host);
         }},
        {"capture-pipeline section",
         [&](QWidget* host) {
             using Section = KivoPTPUIKit::CapturePipelineSection;
             return new Section({std::nullopt, true, Section::Presentation::inlineRows, {}}, health, engine.get(), host);
         }},
        {"capture-pipeline summary row",
         [&](QWidget* host) {
             using Section = KivoPTPUIKit::CapturePipelineSection;
             return new Section({std::nullopt, true, Section::Presentation::sheet, {}}, health, engine.get(), host);
         }},
        {"capture-pipeline sheet",
         [&](QWidget* host) -> QWidget* {
             using Section = KivoPTPUIKit::CapturePipelineSection;
             auto* section = new Section({std::nullopt, true, Section::Presentation::sheet, {}}, health, engine.get(), host);
             // The sheet is obtained after pressing the summary button, and the sheet, not its
             // section, is the screen under test. The section remains a child of the host.
             section->summaryButton()->click();
             return section->sheet();
         }},
    };
    PTPViewStyle style;
    // The colours should differ from anything the platform paints by itself. The check before
    // styling stops the test if one of them is already there.
    style.listRowBackground = QColor(0x12, 0x34, 0x56);
    style.formBackground = QColor(0x20, 0x40, 0x60);
    style.statusSuccess = QColor(0x11, 0xaa, 0x22);
    style.statusError = QColor(0xaa, 0x11, 0x22);
    for (const auto& [name, make] : screens) {
        SCOPED_TRACE(name);
        // Each round gets a fresh host without a style, and the screen built as its child goes
        // away with it, so no style carries over to the next screen.
        QWidget host;
        QWidget* screen = make(&host);
        ASSERT_FALSE(paintsStyleColours(screen, style));
        // The style is set on the host after the screen was built, so the screen has to pick it up
        // from its parent. It is never given the style directly.
        KivoPTPUIKit::setPtpViewStyle(&host, style);
        EXPECT_TRUE(paintsStyleColours(screen, style));
        KivoPTPUIKit::setPtpViewStyle(&host, PTPViewStyle::unstyled());
        EXPECT_FALSE(paintsStyleColours(screen, style));
    }
}
