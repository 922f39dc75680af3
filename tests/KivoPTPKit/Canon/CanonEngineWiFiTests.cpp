// A session the Wi-Fi link opened: the engine runs its connect sequence over it, reads the
// transport's event channel and lets the body go when that channel ends.

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"
#include "PTPWire/PTPCodes.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TestSupport.h"

#include "KivoPTPKit/Presets/CameraPresetLibrary.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualClock.h"
#include "tools/ptp-camera-sim/CanonEOSDialect.h"
#include "tools/ptp-camera-sim/VirtualCamera.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KivoPTPKit;

namespace {

// Hands each operation to the simulated body's responder, as its PTP/IP server would, and
// offers an event channel the test feeds and ends.
class NetworkTransport final : public PTPTransport {
public:
    explicit NetworkTransport(std::shared_ptr<KivoCameraSim::VirtualCamera> camera)
        : m_camera(std::move(camera)), m_events(std::make_shared<PTPEventStream>()) {}
    PTPTransportKind kind() const override { return PTPTransportKind::wifi; }
    bool isOpen() const override { return m_camera != nullptr; }
    std::shared_ptr<PTPEventStream> events() const override { return m_events; }
    void close() override
    {
        m_camera.reset();
        m_events->finish();
    }
    QCoro::Task<PTPTransportReply> transact(quint16 opcode, QList<quint32> parameters, std::optional<QByteArray> payload) override
    {
        auto camera = m_camera;
        if (!camera) throw PTPSession::PTPError::notConnected();
        if (opcode == cutAt) {
            // The link goes silent in the middle of this transfer.
            close();
            throw PTPSession::PTPError::osError(QStringLiteral("connection lost"));
        }
        KivoCameraSim::OperationRequest request{opcode, ++m_transactionID,
                                                std::vector<quint32>(parameters.begin(), parameters.end()), payload};
        const auto reply = camera->execute(request);
        if (!reply) throw PTPSession::PTPError::osError(QStringLiteral("no answer"));
        QByteArray data = reply->data.value_or(QByteArray());
        if (reply->stream) {
            data.resize(qsizetype(reply->streamLength));
            reply->stream->read(reply->streamOffset, reinterpret_cast<std::uint8_t*>(data.data()), size_t(data.size()));
        }
        co_return PTPTransportReply{reply->code, QList<quint32>(reply->parameters.begin(), reply->parameters.end()), data};
    }

    // An operation whose transfer the link cuts (0: none).
    quint16 cutAt = 0;

private:
    std::shared_ptr<KivoCameraSim::VirtualCamera> m_camera;
    std::shared_ptr<PTPEventStream> m_events;
    quint32 m_transactionID = 0;
};

class CanonEngineWiFi : public ::testing::Test {
protected:
    CanonEngineWiFi()
    {
        CanonCameraManager::setSaveDirectory(dir.path());
        CanonCameraManager::autoApplyPresetsOnConnect = false;
        clock.setAutoAdvance(true);
        CanonCameraManager::Environment env;
        env.clock = &clock;
        env.notifications = &center;
        engine = std::make_unique<CanonCameraManager>(env);
        engine->autoStartSessionOnConnect = false; // manual mode: only the event channel feeds the queue
        camera->fillCard(1, 1 << 20);
    }

    // Opens the session as the Wi-Fi link does and hands it to the engine.
    bool connect()
    {
        const auto opened = KivoTest::runTask(session->send(PTPOpcode::openSession, {1}));
        if (!opened || !opened->isOK()) return false;
        engine->adoptSession(session, std::make_shared<CanonCameraController>(session, clock), transport);
        return KivoTest::waitUntil([&] { return engine->connectionState().isConnected(); }, 10000);
    }

    qsizetype received(quint16 opcode) const { return camera->receivedOperations().count(opcode); }

    QTemporaryDir dir;
    Platform::VirtualClock clock;
    Platform::NotificationCenter center;
    std::unique_ptr<CanonCameraManager> engine;
    std::shared_ptr<KivoCameraSim::VirtualCamera> camera = KivoCameraSim::VirtualCamera::create();
    std::shared_ptr<KivoCameraSim::CanonEOSDialect> dialect = KivoCameraSim::CanonEOSDialect::install(*camera);
    std::shared_ptr<NetworkTransport> transport = std::make_shared<NetworkTransport>(camera);
    std::shared_ptr<PTPSession> session = std::make_shared<PTPSession>(transport, clock);
};

} // namespace

TEST_F(CanonEngineWiFi, ConnectsOverAnOpenedSessionAndLetsGoWhenTheEventChannelEnds)
{
    KivoTest::LogCapture log;
    ASSERT_TRUE(connect()) << "the Wi-Fi session did not connect";
    EXPECT_EQ(engine->transportKind(), PTPTransportKind::wifi);
    EXPECT_EQ(dialect->propertyValue(0xD11C), 4u);

    // A transfer request pushed on the event channel reaches the transfer queue.
    EXPECT_FALSE(engine->isPollerRunning());
    transport->events()->yield(PTPContainer::event(0xC186, 0, {0x00004321}));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->lastPollHandles().contains(0x00004321); }, 5000))
        << "the pushed transfer request was not queued";
    EXPECT_EQ(engine->debugLog(), QStringLiteral("Interrupt: handle 0x00004321 — press Download"));

    transport->events()->finish();
    ASSERT_TRUE(KivoTest::waitUntil(
        [&] { return engine->connectionState().kind() == PTPConnectionState::Kind::disconnected; }, 5000))
        << "the engine stayed connected after the event channel ended";
    EXPECT_TRUE(log.contains(QStringLiteral("Wi-Fi camera went away — disconnecting")));
    EXPECT_FALSE(engine->transportKind().has_value());
    EXPECT_EQ(engine->wifiTransport(), nullptr);
}

// Over Wi-Fi too, a body that answers the first GetEvent empty and sends its property dump with
// the next poll has its lists waited for and its preset seeded.
TEST_F(CanonEngineWiFi, TheAutoApplyWaitsForADumpThatComesOnALaterPoll)
{
    Platform::UserDefaults defaults(QDir(dir.path()).filePath(QStringLiteral("defaults.ini")));
    CameraPresetLibrary presets(defaults, clock, QDir(dir.path()).filePath(QStringLiteral("presets")),
                                QDir(dir.path()).filePath(QStringLiteral("share")));
    CanonCameraManager::Environment env;
    env.clock = &clock;
    env.notifications = &center;
    env.defaults = &defaults;
    env.presets = &presets;
    engine = std::make_unique<CanonCameraManager>(env);
    const auto release = qScopeGuard([this] {
        engine.reset(); // before the library and the defaults it uses
        CanonCameraManager::autoApplyPresetsOnConnect = false;
    });
    engine->autoStartSessionOnConnect = false;
    KivoCameraSim::CanonEOSDialect::Options options;
    options.dumpsOnSecondPoll = true;
    dialect->setOptions(options);
    CanonCameraManager::autoApplyPresetsOnConnect = true;
    KivoTest::LogCapture log;
    ASSERT_TRUE(connect()) << "the Wi-Fi session did not connect";
    // This bare session names no model, so the apply itself stops at the empty name; what
    // counts here is that it got past the dump.
    const auto presetLines = [&] { return log.messages(QStringLiteral("preset")); };
    ASSERT_TRUE(KivoTest::waitUntil([&] {
        return !presetLines().isEmpty() || presets.activePreset(engine->cameraManufacturer(), engine->cameraName()).has_value();
    }, 10000));
    EXPECT_TRUE(presetLines().filter(QStringLiteral("property dump")).isEmpty()) << presetLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(engine->apertureOptions().isEmpty());
    EXPECT_TRUE(KivoTest::waitUntil([&] { return !engine->isApplyingPreset(); }, 5000));
}

// The smartphone door's keep-alive: 0x902F every 5 s while the transport is the engine's.
TEST_F(CanonEngineWiFi, TheKeepAliveHelloRunsUntilTheDisconnect)
{
    ASSERT_TRUE(connect());
    const qsizetype before = received(0x902F);
    const qint64 start = clock.monotonicMs();
    engine->startWiFiKeepalive(transport);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return received(0x902F) >= before + 2; }, 5000));
    EXPECT_GE(clock.monotonicMs() - start, 10000);

    engine->disconnect();
    KivoTest::processEventsFor(100);
    const qsizetype after = received(0x902F);
    KivoTest::processEventsFor(100);
    EXPECT_EQ(received(0x902F), after);

    // Started for a transport that is not the engine's, it sends nothing.
    auto other = std::make_shared<NetworkTransport>(camera);
    engine->startWiFiKeepalive(other);
    KivoTest::processEventsFor(100);
    EXPECT_EQ(received(0x902F), after);
}

// After a failed Wi-Fi connect: CloseSession, then the transport is closed.
TEST_F(CanonEngineWiFi, AFailedPipeIsClosed)
{
    ASSERT_TRUE(KivoTest::runTask(session->send(PTPOpcode::openSession, {1}))->isOK());
    engine->closeFailedPipe(session, transport);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !transport->isOpen(); }, 5000));
    EXPECT_EQ(camera->receivedOperations().last(), PTPOpcode::closeSession);
}

// A download cut by the link going away lands after the next Wi-Fi connect: the body announces
// the photo it still holds in its first event dump.
TEST_F(CanonEngineWiFi, ADownloadCutByTheLinkLandsAfterTheReconnect)
{
    KivoCameraSim::CanonEOSDialect::Options options;
    options.reannounceWaitingShots = true;
    dialect->setOptions(options);
    ASSERT_TRUE(connect());
    const QList<quint32> handles = dialect->pressShutterButton();
    ASSERT_EQ(handles.size(), 1);
    const QByteArray photo = camera->object(handles[0])->content->readAll();
    ASSERT_TRUE(KivoTest::runTask(engine->debugPollEvents()));
    ASSERT_EQ(engine->lastPollHandles(), handles);
    transport->cutAt = 0x9104;
    ASSERT_TRUE(KivoTest::runTask(engine->debugDownloadAll()));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !engine->connectionState().isConnected(); }, 5000));
    EXPECT_TRUE(dialect->completedTransfers().isEmpty());
    EXPECT_EQ(engine->savedPhotoCount(), 0);

    // The body sees its link drop; the link comes back: a new transport and session.
    camera->resetLink();
    transport = std::make_shared<NetworkTransport>(camera);
    session = std::make_shared<PTPSession>(transport, clock);
    ASSERT_TRUE(connect());
    ASSERT_TRUE(KivoTest::waitUntil([&] { return engine->savedPhotoCount() == 1; }, 10000));
    EXPECT_EQ(dialect->completedTransfers(), handles);
    QFile file(engine->savedPhotoURLs().value(0).toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), photo);
}
