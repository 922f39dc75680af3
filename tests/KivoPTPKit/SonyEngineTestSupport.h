#pragma once
// A Sony engine wired to a simulated a7S III plugged in as a virtual USB camera: the whole road
// from the device browser through the USB framing, the pass-through transport, the PTP session
// and the Sony command layer runs as in the application. The engine's waits run on a virtual
// clock that jumps ahead whenever the event loop is idle (unless a test steps it by hand).
// Every transaction the body answers is recorded.

#include "KivoPTPKit/Presets/CameraPresetLibrary.h"
#include "KivoPTPKit/Sony/Engine/SonyCameraManager.h"
#include "TestSupport/LogCapture.h"
#include "FullVolume.h"
#include "TestSupport/TestSupport.h"

#include "Platform/ImageCapture/CameraDevice.h"
#include "Platform/ImageCapture/DeviceBrowser.h"
#include "Platform/ImageCapture/ImageCaptureService.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualClock.h"
#include "tools/ptp-camera-sim/SimulatedBodies.h"
#include "tools/ptp-camera-sim/SonyDialect.h"
#include "tools/ptp-camera-sim/VirtualCamera.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace SonyEngineTest {

// One transaction as the body saw it.
struct Seen {
    quint16 opcode = 0;
    std::vector<quint32> parameters;
    QByteArray data;
    quint16 response = 0;
};

// A real JPEG padded after its end marker to `size` bytes (decoders ignore the rest).
inline QByteArray decodableJpeg(qsizetype size)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkYellow);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(image);
    if (bytes.size() < size) bytes.append(QByteArray(size - bytes.size(), '\x5A'));
    return bytes;
}

class Fixture : public ::testing::Test {
protected:
    using Engine = KivoPTPKit::SonyCameraManager;

    // A body of `model` and USB product `productID`; `pcRemote` false: a body in its
    // file-transfer mode (no Sony operations at all).
    void makeBody(KivoCameraSim::SonyDialect::Options options = {}, QString model = QStringLiteral("ILCE-7SM3"),
                  quint16 productID = 0x0D18, bool pcRemote = true)
    {
        auto identity = KivoCameraSim::makeSonyBody()->identity();
        identity.model = std::move(model);
        identity.usbProductID = productID;
        camera = KivoCameraSim::VirtualCamera::create(identity);
        if (pcRemote) dialect = KivoCameraSim::SonyDialect::install(*camera, options);
        camera->setTransactionObserver([this](const KivoCameraSim::OperationRequest& request,
                                              const std::optional<KivoCameraSim::OperationReply>& reply) {
            Seen one{request.opcode, request.parameters, request.data.value_or(QByteArray()), reply ? reply->code : quint16(0)};
            {
                std::lock_guard lock(seenMutex);
                seenList.push_back(one);
            }
            if (onTransaction) onTransaction(one);
        });
    }

    void SetUp() override
    {
        clock.setAutoAdvance(true);
        defaults = std::make_unique<Platform::UserDefaults>(QDir(home.path()).filePath(QStringLiteral("defaults.ini")));
        Engine::setSaveDirectory(QDir(home.path()).filePath(QStringLiteral("Pictures/KivoPtpCamera")));
        Engine::autoApplyPresetsOnConnect = false;
        Engine::autoSyncClockOnConnect = false;
        KivoPTPKit::EngineSettings::shared().setTreatsRawAsPhoto(false);
        browser = std::make_shared<Platform::DeviceBrowser>(service);
        Engine::Environment env;
        env.clock = &clock;
        env.notifications = &center;
        env.defaults = defaults.get();
        env.deviceBrowser = browser;
        env.saveVolume = volume.volume();
        presets = std::make_unique<KivoPTPKit::CameraPresetLibrary>(*defaults, clock, QDir(home.path()).filePath(QStringLiteral("presets")),
                                                                    QDir(home.path()).filePath(QStringLiteral("share")));
        env.presets = presets.get();
        engine = std::make_unique<Engine>(env);
        engine->autoStartSessionOnConnect = true;
        center.observe(QString::fromLatin1(Engine::sonyCameraConnected), &context,
                       [this](const QVariantMap& info) { connectedNames << info.value(QStringLiteral("name")).toString(); });
        center.observe(QString::fromLatin1(Engine::sonyCameraDisconnected), &context, [this](const QVariantMap&) { ++disconnects; });
    }

    void TearDown() override
    {
        engine->disconnect();
        engine.reset(); // cancels the engine's remaining tasks
        if (camera && camera->isPlugged()) camera->unplug();
        KivoTest::processEventsFor(50); // let queued device callbacks run out
    }

    void plugIn()
    {
        engine->startAutoMonitor();
        KivoCameraSim::VirtualCamera::AttachOptions attach;
        attach.transferTimeoutMs = 1500;
        attach.eventPollMs = 20;
        camera->attach(service, attach);
        clearSeen();   // the DeviceInfo the USB layer asks when it finds the body, before any engine
    }

    ::testing::AssertionResult plugInAndConnect()
    {
        if (!camera) makeBody();
        plugIn();
        if (KivoTest::waitUntil([this] { return engine->connectionState().isConnected(); }, 15000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the body did not connect";
    }

    std::vector<Seen> seen() const
    {
        std::lock_guard lock(seenMutex);
        return seenList;
    }
    void clearSeen()
    {
        std::lock_guard lock(seenMutex);
        seenList.clear();
    }
    int count(quint16 opcode) const
    {
        std::lock_guard lock(seenMutex);
        return int(std::count_if(seenList.begin(), seenList.end(), [opcode](const Seen& s) { return s.opcode == opcode; }));
    }
    // The 0x9207 controls sent, as "code=value" (two-byte values) or "code:notches" (steps).
    QStringList controls() const
    {
        QStringList out;
        for (const Seen& s : seen()) {
            if (s.opcode != 0x9207 || s.parameters.empty()) continue;
            const QString code = QString::number(s.parameters[0], 16).toUpper();
            if (s.data.size() == 2)
                out << code + QLatin1Char('=') + QString::number(quint8(s.data[0]) | (quint8(s.data[1]) << 8));
            else if (s.data.size() == 1)
                out << code + QLatin1Char(':') + QString::number(qint8(s.data[0]));
        }
        return out;
    }
    // The properties written through 0x9205, in order.
    QList<quint32> writes() const
    {
        QList<quint32> out;
        for (const Seen& s : seen())
            if (s.opcode == 0x9205 && !s.parameters.empty()) out << s.parameters[0];
        return out;
    }

    QDir saveDir() const { return QDir(Engine::saveDirectory()); }
    QStringList saveFolderEntries() const
    {
        return saveDir().entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    ::testing::AssertionResult waitForSaved(int n, int timeoutMs = 15000)
    {
        if (KivoTest::waitUntil([&] { return engine->savedPhotoCount() >= n && !engine->isDownloading(); }, timeoutMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << engine->savedPhotoCount() << " of " << n << " photos saved";
    }

    QTemporaryDir home;
    KivoTest::FullVolume volume; // full while *volume.full
    Platform::VirtualClock clock;
    Platform::NotificationCenter center;
    QObject context;
    std::unique_ptr<Platform::UserDefaults> defaults;
    Platform::ImageCaptureService service;
    std::shared_ptr<Platform::DeviceBrowser> browser;
    std::shared_ptr<KivoCameraSim::VirtualCamera> camera;
    std::shared_ptr<KivoCameraSim::SonyDialect> dialect;
    std::unique_ptr<KivoPTPKit::CameraPresetLibrary> presets;
    std::unique_ptr<Engine> engine;
    KivoTest::LogCapture log{KivoLog::LogLevel::debug};
    QStringList connectedNames;
    int disconnects = 0;
    mutable std::mutex seenMutex;
    std::vector<Seen> seenList;
    // Runs on the camera's side after each transaction (the body acting on what it was sent);
    // set before the body is plugged in.
    std::function<void(const Seen&)> onTransaction;
};

} // namespace SonyEngineTest
