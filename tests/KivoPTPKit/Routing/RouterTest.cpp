/*
 * Drives CameraVendorRouter over fake Canon, Nikon and Sony engines that write their calls into
 * one shared journal, so the order of calls can be compared across engines. A typical test makes
 * the engines, then the router, calls start(), clears what that recorded, and then picks a vendor
 * or plugs a fake camera in. Picks act at once, while the reaction to a connection change is
 * queued and needs settle() to run. The two modes differ: an explicit pick disables and
 * disconnects the other engines, whereas automatic mode only holds the idle ones while one engine
 * has a camera. The log lines are checked along with the calls.
 */
#include "KivoLog/Log.h"
#include "KivoPTPKit/Routing/CameraVendorRouter.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TestSupport.h"
#include "KivoPTPKit/Camera/CameraVendor.h"
#include "RouterTestEngines.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KivoPTPKit;
using RouterTesting::FakeEngine;

namespace {

// The router gets raw engine pointers and a reference to defaults. Tests keep it in a local
// variable, so it is gone before the fixture's engines and defaults are destroyed.
class RouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_unique<Platform::UserDefaults>(dir.filePath(QStringLiteral("defaults.ini")));
        lines = std::make_shared<RouterTesting::CapturingSink>(QStringLiteral("camera"));
        KivoLog::Log::shared().setSinks({lines});
    }
    void TearDown() override { KivoLog::Log::shared().setSinks({}); }

    // Canon, Nikon and Sony fakes sharing one journal of engine calls.
    void makeEngines(bool withNikon = true, bool withSony = true) {
        // Replaces engines from an earlier call, so a router built on those must already be gone.
        // Canon is always made; an engine left null is not handed to the router.
        canon = std::make_unique<FakeEngine>(CameraVendor::canon, &journal);
        nikon = withNikon ? std::make_unique<FakeEngine>(CameraVendor::nikon, &journal) : nullptr;
        sony = withSony ? std::make_unique<FakeEngine>(CameraVendor::sony, &journal) : nullptr;
    }
    std::unique_ptr<CameraVendorRouter> makeRouter() {
        std::vector<RoutedEngine*> engines;
        // Handed over out of order on purpose: the router routes canon, nikon, sony.
        if (sony) engines.push_back(sony.get());
        engines.push_back(canon.get());
        if (nikon) engines.push_back(nikon.get());
        return std::make_unique<CameraVendorRouter>(engines, *defaults);
    }
    // Lets the router's queued evaluation run.
    static void settle() {
        // Several passes, because handling one queued event can post another, for example when a
        // released engine connects and its state changes again.
        for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
    }

    QTemporaryDir dir;
    std::unique_ptr<Platform::UserDefaults> defaults;
    std::shared_ptr<RouterTesting::CapturingSink> lines;
    // Declared before the engines, which keep its address, so it outlives them.
    QStringList journal;
    std::unique_ptr<FakeEngine> canon, nikon, sony;
};

TEST_F(RouterTest, RestoresThePickWithoutTouchingAnEngine) {
    // An empty stored means that no key is written at all. With withSony false, a stored "sony"
    // names an engine that does not exist.
    struct Case { QString stored; bool withSony; CameraVendorSelection selection; CameraVendor active; QString line; };
    const std::vector<Case> cases{
        {QString(), true, CameraVendorSelection::automatic, CameraVendor::canon,
         "vendor router — selection=automatic, active=Canon"},
        {"nikon", true, CameraVendorSelection::nikon, CameraVendor::nikon,
         "vendor router — selection=nikon, active=Nikon"},
        {"sony", true, CameraVendorSelection::sony, CameraVendor::sony, "vendor router — selection=sony, active=Sony"},
        {"sony", false, CameraVendorSelection::automatic, CameraVendor::canon,
         "vendor router — selection=automatic, active=Canon"},
        {"Canon", true, CameraVendorSelection::automatic, CameraVendor::canon,
         "vendor router — selection=automatic, active=Canon"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        makeEngines(true, c.withSony);
        // The defaults file is shared by all cases, so the key of the previous one has to go
        // first.
        defaults->remove(CameraVendorRouter::selectionPrefKey);
        if (!c.stored.isEmpty()) defaults->set(CameraVendorRouter::selectionPrefKey, c.stored);
        lines->clear();
        journal.clear();
        auto router = makeRouter();
        EXPECT_EQ(router->selection(), c.selection);
        EXPECT_EQ(router->activeVendor(), c.active);
        EXPECT_EQ(router->manager(), &router->engine(c.active).camera());
        EXPECT_EQ(lines->messages(), QStringList{c.line});
        // Constructing the router only reads the stored pick; engines are first called in start().
        EXPECT_TRUE(journal.isEmpty()) << journal.join(", ").toStdString();
    }
}

TEST_F(RouterTest, StoredPickIsolatesItsEngineOnStartAndStartRunsOnce) {
    makeEngines();
    // Written before the router is made, because the pick is read on construction.
    defaults->set(CameraVendorRouter::selectionPrefKey, QStringLiteral("nikon"));
    auto router = makeRouter();
    lines->clear();
    router->start();
    router->start();
    // Discovery starts on all three engines first. Then the others are disabled, each before its
    // disconnect, and the picked engine is enabled and connected last. Nine entries after two
    // start() calls show that the second did nothing.
    EXPECT_EQ(journal, (QStringList{"canon.startAutoMonitor", "nikon.startAutoMonitor", "sony.startAutoMonitor",
                                    "canon.enabled=false", "canon.disconnect", "sony.enabled=false",
                                    "sony.disconnect", "nikon.enabled=true", "nikon.connectDiscoveredDevice"}));
    // Nikon was active from the start: no activation line.
    EXPECT_EQ(lines->messages(),
              QStringList{"engine isolation — Nikon session enabled, Canon + Sony held (discovery still running)"});
    // Engines shut out by an explicit pick are not counted here, although the log calls them held;
    // the set belongs to automatic mode.
    EXPECT_TRUE(router->heldVendors().empty());
}

TEST_F(RouterTest, ExplicitPickActivatesStoresAndDisconnectsTheOthers) {
    makeEngines();
    auto router = makeRouter();
    router->start();
    // Gives the pick a live Canon session to end, and the evaluation in settle() has already held
    // Nikon and Sony.
    canon->plugIn();
    settle();
    journal.clear();
    lines->clear();

    router->select(CameraVendorSelection::sony);
    EXPECT_EQ(defaults->string(CameraVendorRouter::selectionPrefKey), "sony");
    EXPECT_EQ(router->selection(), CameraVendorSelection::sony);
    EXPECT_EQ(router->manager(), &sony->camera());
    // Nikon was already held, yet it gets its disable and disconnect again: isolation does not
    // depend on the earlier state.
    EXPECT_EQ(journal, (QStringList{"canon.enabled=false", "canon.disconnect", "nikon.enabled=false",
                                    "nikon.disconnect", "sony.enabled=true", "sony.connectDiscoveredDevice"}));
    EXPECT_EQ(lines->messages(),
              (QStringList{"active vendor → Sony (user pick)",
                           "engine isolation — Sony session enabled, Canon + Nikon held (discovery still running)"}));
    EXPECT_FALSE(canon->isConnected());
    EXPECT_TRUE(router->heldVendors().empty());
    EXPECT_EQ(router->bannerVendor(), CameraVendor::sony);  // named whatever the Sony engine's state

    // The same pick again: no activation, the isolation runs again.
    journal.clear();
    lines->clear();
    router->select(CameraVendorSelection::sony);
    EXPECT_EQ(lines->messages(),
              QStringList{"engine isolation — Sony session enabled, Canon + Nikon held (discovery still running)"});
    // Two calls for each of the three engines: disable and disconnect for Canon and Nikon, enable
    // and connect for Sony.
    EXPECT_EQ(journal.size(), 6);

    // Automatic: the key goes, every engine is enabled, the active engine stays.
    journal.clear();
    lines->clear();
    router->select(CameraVendorSelection::automatic);
    // Automatic is stored as the absence of the key, not as a value of its own.
    EXPECT_FALSE(defaults->hasStoredValue(CameraVendorRouter::selectionPrefKey));
    EXPECT_EQ(router->activeVendor(), CameraVendor::sony);
    // All engines are enabled before the first one is asked to connect.
    EXPECT_EQ(journal, (QStringList{"canon.enabled=true", "nikon.enabled=true", "sony.enabled=true",
                                    "canon.connectDiscoveredDevice", "nikon.connectDiscoveredDevice",
                                    "sony.connectDiscoveredDevice"}));
    EXPECT_EQ(lines->messages(), QStringList{"automatic vendor — all sessions enabled (user pick)"});
}

TEST_F(RouterTest, PickBeforeStartIsStoredButNotApplied) {
    makeEngines();
    auto router = makeRouter();
    // Without start() the pick reaches the defaults but no engine.
    router->select(CameraVendorSelection::canon);
    EXPECT_EQ(defaults->string(CameraVendorRouter::selectionPrefKey), "canon");
    EXPECT_TRUE(journal.isEmpty());
}

TEST_F(RouterTest, PickOfAVendorWithoutEngineIsRefused) {
    makeEngines(true, false);
    defaults->set(CameraVendorRouter::selectionPrefKey, QStringLiteral("nikon"));
    auto router = makeRouter();
    router->start();
    journal.clear();
    lines->clear();
    // The refusal comes before anything changes: selection, stored key and engines stay with
    // Nikon.
    router->select(CameraVendorSelection::sony);
    EXPECT_EQ(lines->errorMessages(), QStringList{"Sony selected but this app has no Sony engine — ignored"});
    EXPECT_EQ(router->selection(), CameraVendorSelection::nikon);
    EXPECT_EQ(defaults->string(CameraVendorRouter::selectionPrefKey), "nikon");
    EXPECT_TRUE(journal.isEmpty());

    router->select(CameraVendorSelection::automatic);
    // Two engines give "both" in the text; with three it is "all".
    EXPECT_EQ(lines->messages().last(), "automatic vendor — both sessions enabled (user pick)");
}

TEST_F(RouterTest, AutomaticHoldsTheIdleEnginesWhileOneHasACameraAndReleasesThem) {
    makeEngines();
    auto router = makeRouter();
    router->start();
    EXPECT_EQ(lines->messages().last(), "automatic vendor — all sessions enabled (start)");
    // The banner stays empty here even though an active engine exists, since automatic names a
    // vendor only for a connected camera.
    EXPECT_EQ(router->bannerVendor(), std::nullopt);  // automatic, nothing connected
    lines->clear();
    journal.clear();

    // The evaluation runs later on the GUI thread, never inside the change notification.
    bool heldInsideNotification = false;
    QObject receiver; // the connection ends with the test, before the locals it writes
    // Runs directly inside the signal. If the router evaluated there too, the held set could
    // already be filled at this point.
    QObject::connect(canon.get(), &PTPCameraManaging::connectionStateChanged, &receiver,
                     [&] { heldInsideNotification |= !router->heldVendors().empty(); });
    canon->plugIn();
    settle();
    EXPECT_FALSE(heldInsideNotification);
    EXPECT_EQ(router->heldVendors(), (std::set<CameraVendor>{CameraVendor::nikon, CameraVendor::sony}));
    // The single-vendor form gives the first held one in routing order, Nikon before Sony.
    EXPECT_EQ(router->heldVendor(), CameraVendor::nikon);
    EXPECT_FALSE(nikon->connectionEnabled());
    EXPECT_FALSE(sony->connectionEnabled());
    EXPECT_EQ(router->bannerVendor(), CameraVendor::canon);
    // Canon was already active: only the hold line; holding disconnects nothing.
    EXPECT_EQ(lines->messages(), QStringList{"automatic vendor — holding Nikon + Sony while Canon is connected"});
    EXPECT_FALSE(journal.join(',').contains("disconnect"));

    // A Nikon body while held is noticed but not opened; nothing changes in the router.
    lines->clear();
    // The fake is disabled at this point, so its body waits unopened until the release.
    nikon->plugIn();
    settle();
    EXPECT_FALSE(nikon->isConnected());
    EXPECT_TRUE(lines->messages().isEmpty());

    // The Canon body goes: release, Nikon connects its waiting body, then Nikon becomes active.
    canon->unplug();
    settle();
    // A second round for the follow-up: the release lets Nikon connect, and that state change
    // queues another evaluation, which activates Nikon and holds the rest.
    settle();
    EXPECT_EQ(lines->messages(), (QStringList{"automatic vendor — released Nikon + Sony",
                                              "active vendor → Nikon (auto-detect)",
                                              "automatic vendor — holding Canon + Sony while Nikon is connected"}));
    EXPECT_TRUE(nikon->isConnected());
    EXPECT_EQ(router->manager(), &nikon->camera());
    // Canon is now idle and is held like Sony; the held set is worked out anew from who is
    // connected.
    EXPECT_EQ(router->heldVendors(), (std::set<CameraVendor>{CameraVendor::canon, CameraVendor::sony}));
    EXPECT_EQ(router->selection(), CameraVendorSelection::automatic);
    // An automatic switch changes the active engine only; neither the selection nor the stored key
    // follows it.
    EXPECT_FALSE(defaults->hasStoredValue(CameraVendorRouter::selectionPrefKey));

    // A state change that moves nothing writes and logs nothing.
    lines->clear();
    journal.clear();
    nikon->setState(KivoPTPKit::PTPConnectionState::connected());  // re-announced
    settle();
    EXPECT_TRUE(lines->messages().isEmpty());
    EXPECT_TRUE(journal.filter("enabled=false").isEmpty());
}

TEST_F(RouterTest, TwoEnginesConnectedBeforeTheEvaluationHoldNothing) {
    makeEngines();
    auto router = makeRouter();
    router->start();
    lines->clear();
    canon->plugIn();
    // Both connect before the queued evaluation runs. With two cameras there is no single one to
    // hold for, so even the idle Sony stays enabled.
    nikon->plugIn();
    settle();
    EXPECT_TRUE(router->heldVendors().empty());
    EXPECT_TRUE(lines->messages().isEmpty());
}

TEST_F(RouterTest, ExplicitPickEndsTheWatch) {
    makeEngines();
    auto router = makeRouter();
    router->start();
    // In automatic mode, plugging in Canon would hold the other two and unplugging it would
    // release them. After a pick neither happens, so no enabled entry of any engine may appear.
    router->select(CameraVendorSelection::canon);
    lines->clear();
    journal.clear();
    canon->plugIn();
    settle();
    canon->unplug();
    settle();
    EXPECT_TRUE(lines->messages().isEmpty());
    EXPECT_TRUE(router->heldVendors().empty());
    EXPECT_TRUE(journal.filter("enabled").isEmpty());
}

TEST_F(RouterTest, RouterGoneBeforeItsQueuedEvaluationIsHarmless) {
    makeEngines();
    auto router = makeRouter();
    router->start();
    canon->plugIn();
    // The evaluation is queued but has not run. It must be dropped along with the router; had it
    // run, Nikon would now be held and disabled.
    router.reset();
    settle();
    EXPECT_TRUE(nikon->connectionEnabled());
}

} // namespace
