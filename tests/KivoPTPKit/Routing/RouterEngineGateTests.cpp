// The vendor router over the real Canon, Nikon and Sony engines, each with its own discovery on
// one virtual USB bus with simulated bodies: an engine the router holds notices its camera but
// never opens it, until the router lets it go.
#if __has_include("tools/ptp-camera-sim/VirtualCamera.h")

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPKit/Engine/EngineSettings.h"
#include "KivoPTPKit/Nikon/Engine/NikonCameraManager.h"
#include "KivoPTPKit/Presets/CameraPresetLibrary.h"
#include "KivoPTPKit/Routing/CameraVendorRouter.h"
#include "KivoPTPKit/Sony/Engine/SonyCameraManager.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TestSupport.h"

#include "Platform/ImageCapture/DeviceBrowser.h"
#include "Platform/ImageCapture/ImageCaptureService.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualClock.h"
#include "tools/ptp-camera-sim/SimulatedBodies.h"
#include "tools/ptp-camera-sim/VirtualCamera.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace KivoPTPKit;

namespace {

constexpr quint16 kOpenSession = 0x1002;

// A real engine as the router sees it, the way the application wires it.
template <typename Manager>
class Routed final : public RoutedEngine {
public:
    Routed(CameraVendor vendor, Manager& manager) : m_vendor(vendor), m_manager(manager) {}
    CameraVendor vendor() const override { return m_vendor; }
    PTPCameraManaging& camera() override { return m_manager; }
    void setConnectionEnabled(bool enabled) override { m_manager.connectionEnabled = enabled; }
    void connectDiscoveredDevice() override { m_manager.connectDiscoveredDevice(); }

private:
    CameraVendor m_vendor;
    Manager& m_manager;
};

class RouterEngineGate : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock.setAutoAdvance(true);
        defaults = std::make_unique<Platform::UserDefaults>(QDir(home.path()).filePath(QStringLiteral("defaults.ini")));
        EngineSettings& settings = EngineSettings::shared();
        settings.setSaveDirectory(QDir(home.path()).filePath(QStringLiteral("Pictures")));
        settings.setTreatsRawAsPhoto(false);
        settings.setAutoApplyPresetsOnConnect(false);
        settings.setAutoSyncClockOnConnect(false);
        presets = std::make_unique<CameraPresetLibrary>(*defaults, clock, QDir(home.path()).filePath(QStringLiteral("presets")),
                                                        QDir(home.path()).filePath(QStringLiteral("share")));
        canon = std::make_unique<CanonCameraManager>(environment<CanonCameraManager>());
        nikon = std::make_unique<NikonCameraManager>(environment<NikonCameraManager>());
        sony = std::make_unique<SonyCameraManager>(environment<SonyCameraManager>());
        canon->autoStartSessionOnConnect = true;
        nikon->autoStartSessionOnConnect = true;
        sony->autoStartSessionOnConnect = true;
        routedCanon = std::make_unique<Routed<CanonCameraManager>>(CameraVendor::canon, *canon);
        routedNikon = std::make_unique<Routed<NikonCameraManager>>(CameraVendor::nikon, *nikon);
        routedSony = std::make_unique<Routed<SonyCameraManager>>(CameraVendor::sony, *sony);
        for (const char* make : {"canon", "nikon", "sony"}) bodies[make] = KivoCameraSim::makeBody(QString::fromLatin1(make));
    }

    void TearDown() override
    {
        router.reset();
        for (PTPCameraManaging* engine : engines()) engine->disconnect();
        canon.reset();
        nikon.reset();
        sony.reset();
        for (auto& [make, body] : bodies)
            if (body->isPlugged()) body->unplug();
        KivoTest::processEventsFor(50); // let queued device callbacks run out
    }

    template <typename Manager>
    typename Manager::Environment environment()
    {
        typename Manager::Environment env;
        env.clock = &clock;
        env.notifications = &center;
        env.defaults = defaults.get();
        env.deviceBrowser = std::make_shared<Platform::DeviceBrowser>(service);
        env.presets = presets.get();
        return env;
    }

    std::vector<PTPCameraManaging*> engines() const { return {canon.get(), nikon.get(), sony.get()}; }

    void startRouter()
    {
        router = std::make_unique<CameraVendorRouter>(
            std::vector<RoutedEngine*>{routedCanon.get(), routedNikon.get(), routedSony.get()}, *defaults);
        router->start();
    }

    void plug(const char* make)
    {
        KivoCameraSim::VirtualCamera::AttachOptions attach;
        attach.transferTimeoutMs = 1500;
        attach.eventPollMs = 20;
        bodies.at(make)->attach(service, attach);
    }

    ::testing::AssertionResult connected(PTPCameraManaging& engine, const char* what)
    {
        if (KivoTest::waitUntil([&] { return engine.connectionState().isConnected(); }, 15000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << what << " did not connect";
    }

    qsizetype sessionsOpened(const char* make) const { return bodies.at(make)->receivedOperations().count(kOpenSession); }

    // A held engine saw its body (its discovery runs: the engine logs it under its category)
    // and left it closed: no session opened since `opened` sessions.
    void expectNoticedButClosed(PTPCameraManaging& engine, const char* make, const QString& category, qsizetype opened)
    {
        SCOPED_TRACE(make);
        const auto noticed = [&] {
            const QStringList lines = log.messages(category);
            return std::any_of(lines.begin(), lines.end(), [](const QString& line) {
                return line.contains(QStringLiteral(" but holding (connection disabled \u2014 not the active vendor)"));
            });
        };
        EXPECT_TRUE(KivoTest::waitUntil(noticed)) << "the engine never noticed its body";
        KivoTest::processEventsFor(300); // time for a wrongly opened session to show
        EXPECT_FALSE(engine.connectionState().isConnected());
        EXPECT_FALSE(engine.connectionState().kind() == PTPConnectionState::Kind::connecting);
        EXPECT_EQ(sessionsOpened(make), opened);
    }

    QTemporaryDir home;
    Platform::VirtualClock clock;
    Platform::NotificationCenter center;
    std::unique_ptr<Platform::UserDefaults> defaults;
    Platform::ImageCaptureService service;
    std::unique_ptr<CameraPresetLibrary> presets;
    std::unique_ptr<CanonCameraManager> canon;
    std::unique_ptr<NikonCameraManager> nikon;
    std::unique_ptr<SonyCameraManager> sony;
    std::unique_ptr<RoutedEngine> routedCanon, routedNikon, routedSony;
    std::map<std::string, std::shared_ptr<KivoCameraSim::VirtualCamera>> bodies;
    std::unique_ptr<CameraVendorRouter> router;
    KivoTest::LogCapture log;
};

} // namespace

// Automatic: the first camera's engine holds the others; bodies of the other two makes plugged
// in together are noticed and left closed; when the first camera goes, both are opened.
TEST_F(RouterEngineGate, AutomaticHoldsTheOtherRealEnginesUntilTheirTurn)
{
    startRouter();
    plug("canon");
    ASSERT_TRUE(connected(*canon, "Canon"));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return router->heldVendors() == std::set{CameraVendor::nikon, CameraVendor::sony}; }));
    EXPECT_EQ(router->manager(), canon.get());

    plug("nikon");
    plug("sony");
    expectNoticedButClosed(*nikon, "nikon", QStringLiteral("nikon"), 0);
    expectNoticedButClosed(*sony, "sony", QStringLiteral("sony"), 0);
    EXPECT_TRUE(canon->connectionState().isConnected());

    bodies.at("canon")->unplug();
    ASSERT_TRUE(connected(*nikon, "Nikon after the release"));
    ASSERT_TRUE(connected(*sony, "Sony after the release"));
    EXPECT_EQ(sessionsOpened("nikon"), 1);
    EXPECT_EQ(sessionsOpened("sony"), 1);
}

// A Nikon picked while a Canon is attached: the Canon engine closes its session and, with its
// body still on the bus, never opens it again; the Nikon plugged in afterwards connects.
TEST_F(RouterEngineGate, APickedNikonLeavesTheAttachedCanonClosed)
{
    startRouter();
    plug("canon");
    ASSERT_TRUE(connected(*canon, "Canon"));

    router->select(CameraVendorSelection::nikon);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !canon->connectionState().isConnected(); }));
    const qsizetype opened = sessionsOpened("canon");
    plug("nikon");
    ASSERT_TRUE(connected(*nikon, "Nikon"));
    EXPECT_EQ(router->manager(), nikon.get());
    KivoTest::processEventsFor(300);
    EXPECT_FALSE(canon->connectionState().isConnected());
    EXPECT_EQ(sessionsOpened("canon"), opened);
    EXPECT_TRUE(bodies.at("canon")->isPlugged());

    // Replugged, the Canon is noticed and still left closed.
    bodies.at("canon")->unplug();
    log.clear();
    plug("canon");
    expectNoticedButClosed(*canon, "canon", QStringLiteral("ptp"), opened);
}

#endif
