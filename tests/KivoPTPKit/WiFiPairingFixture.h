#pragma once
// A Canon engine on a scripted network beside the simulated body's PTP/IP server on a free
// loopback port, and a pairing controller that dials that port and keeps pass phrases in memory
// (the keyring stand-in). For the pairing screens' tests.

#include "KivoPTPKit/CanonEngineTestSupport.h"
#include "KivoPTPKit/Canon/Engine/WiFiPairing.h"
#include "KivoPTPKit/WiFiTestSupport.h"
#include "tools/ptp-camera-sim/PtpIpServer.h"

namespace WiFiTesting {

// The simulated body's identity, as its handshake gives it.
inline QString simulatedBodyID() { return QStringLiteral("0000000000000000000158d50a13a80b"); }

class PairingFixture : public CanonEngineTest::Fixture {
protected:
    void SetUp() override
    {
        link = std::make_shared<FakeWiFiLink>(clock);
        wifi = link;
        Fixture::SetUp();
        engine->autoStartSessionOnConnect = false;
        server = std::make_unique<KivoCameraSim::PtpIpServer>(camera);
        ASSERT_TRUE(server->listen());
        controller = std::make_unique<KivoPTPKit::WiFiPairingController>(*defaults, engine.get(), passphrases);
        controller->dialPort = server->port();
    }
    void TearDown() override
    {
        engine->stopWiFiMonitor(true);
        controller.reset();
        engine->disconnect();
        KivoTest::processEventsFor(50);
        server.reset();
        Fixture::TearDown();
    }

    std::shared_ptr<FakeWiFiLink> link;
    std::shared_ptr<KivoPTPKit::MemoryPassphraseStore> passphrases = std::make_shared<KivoPTPKit::MemoryPassphraseStore>();
    std::unique_ptr<KivoCameraSim::PtpIpServer> server;
    std::unique_ptr<KivoPTPKit::WiFiPairingController> controller;
};

} // namespace WiFiTesting
