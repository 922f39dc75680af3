#pragma once
// A Nikon engine wired to a simulated Nikon body plugged in as a virtual USB camera: the
// device browser, the USB framing, the pass-through transport, the PTP session and the Nikon
// command layer run as in the application. Waits run on a virtual clock that jumps ahead
// whenever the event loop is idle.

#include "CanonEngineTestSupport.h" // decodableJpeg
#include "KivoPTPKit/Nikon/Engine/NikonCameraManager.h"
#include "KivoPTPKit/Nikon/Protocol/NikonCameraController.h"
#include "KivoPTPKit/Presets/CameraPresetLibrary.h"
#include "TestSupport/LogCapture.h"
#include "FullVolume.h"
#include "TestSupport/TestSupport.h"

#include "Platform/ImageCapture/DeviceBrowser.h"
#include "Platform/ImageCapture/ImageCaptureService.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualClock.h"
#include "tools/ptp-camera-sim/NikonDialect.h"
#include "tools/ptp-camera-sim/ObjectContent.h"
#include "tools/ptp-camera-sim/VirtualCamera.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace NikonEngineTest {

using CanonEngineTest::decodableJpeg;

class Fixture : public ::testing::Test {
protected:
    using Engine = KivoPTPKit::NikonCameraManager;

    void SetUp() override
    {
        clock.setAutoAdvance(true);
        defaults = std::make_unique<Platform::UserDefaults>(QDir(home.path()).filePath(QStringLiteral("defaults.ini")));
        Engine::setSaveDirectory(QDir(home.path()).filePath(QStringLiteral("Pictures/KivoPtpCamera")));
        Engine::autoApplyPresetsOnConnect = false;
        Engine::autoSyncClockOnConnect = false;
        KivoPTPKit::EngineSettings::shared().setTreatsRawAsPhoto(false);
        Engine::capturesToSDRAM = true;
        Engine::entersHostControl = true;
        // Every SDRAM image decodes, and differs from the others in its colour.
        options.sdramContent = [](quint32 number) {
            return KivoCameraSim::ObjectContent::fromBytes(
                decodableJpeg(kJpegSize, QColor::fromHsv(int(number * 37 % 360), 200, 200)));
        };
    }

    void TearDown() override
    {
        if (engine) engine->disconnect();
        engine.reset();
        if (camera && camera->isPlugged()) camera->unplug();
        KivoTest::processEventsFor(50); // let queued device callbacks run out
    }

    // Builds the body (with `options`) and the engine over a device browser; nothing plugged.
    void makeEngine()
    {
        camera = KivoCameraSim::makeNikonBody(options, &dialect);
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
        center.observe(QString::fromLatin1(Engine::nikonCameraStateChanged), &context,
                       [this](const QVariantMap& info) { stateTexts << info.value(QStringLiteral("state")).toString(); });
        center.observe(QString::fromLatin1(Engine::nikonCameraConnected), &context,
                       [this](const QVariantMap& info) { connectedNames << info.value(QStringLiteral("name")).toString(); });
        center.observe(QString::fromLatin1(Engine::nikonCameraDisconnected), &context,
                       [this](const QVariantMap&) { ++disconnectedPosts; });
    }

    void plugIn()
    {
        KivoCameraSim::VirtualCamera::AttachOptions attach;
        attach.transferTimeoutMs = 1500;
        attach.eventPollMs = 20;
        camera->attach(service, attach);
    }

    // Starts discovery, plugs the body in and waits until the engine reports it connected.
    ::testing::AssertionResult plugInAndConnect()
    {
        if (!engine) makeEngine();
        engine->startAutoMonitor();
        plugIn();
        if (KivoTest::waitUntil([this] { return engine->connectionState().isConnected(); }, 15000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the body did not connect; states: "
                                             << stateTexts.join(QStringLiteral(", ")).toStdString();
    }

    QDir saveDir() const { return QDir(Engine::saveDirectory()); }
    // Every entry of the save folder, hidden ones included.
    QStringList saveFolderEntries() const
    {
        return saveDir().entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // The same once no look at the folder is under way. While photos wait, the engine tries the
    // folder every few seconds with a hidden temporary file that it removes at once; a file left
    // behind by a save stays, and is listed.
    QStringList saveFolderEntriesBetweenLooks() const
    {
        QStringList entries;
        (void)KivoTest::waitUntil([&] {
            entries = saveFolderEntries();
            return entries.filter(QStringLiteral(".kivo-")).isEmpty();
        }, 2000);
        return entries;
    }
    QByteArray fileBytes(const QString& name) const
    {
        QFile file(saveDir().filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    ::testing::AssertionResult waitForSavedCount(int n, int timeoutMs = 15000)
    {
        if (KivoTest::waitUntil([&] { return engine->savedPhotoCount() >= n && !engine->isDownloading(); }, timeoutMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << engine->savedPhotoCount() << " of " << n << " photos saved"
                                             << (engine->isDownloading() ? ", still downloading" : "");
    }
    // The bytes the n-th SDRAM image (from 1) of this body holds: the body numbers its shots
    // after the three files on its card.
    QByteArray sdramImage(quint32 n) const { return options.sdramContent(3 + n)->readAll(); }
    // Operations of `opcode` the body received so far.
    int received(quint16 opcode) const { return int(camera->receivedOperations().count(opcode)); }

    static constexpr quint64 kJpegSize = 200'000;

    QTemporaryDir home;
    KivoTest::FullVolume volume; // full while *volume.full
    Platform::VirtualClock clock;
    Platform::NotificationCenter center;
    QObject context;
    std::unique_ptr<Platform::UserDefaults> defaults;
    Platform::ImageCaptureService service;
    std::shared_ptr<Platform::DeviceBrowser> browser;
    KivoCameraSim::NikonDialect::Options options;
    std::shared_ptr<KivoCameraSim::VirtualCamera> camera;
    std::shared_ptr<KivoCameraSim::NikonDialect> dialect;
    std::unique_ptr<KivoPTPKit::CameraPresetLibrary> presets;
    std::unique_ptr<Engine> engine;
    QStringList stateTexts;
    QStringList connectedNames;
    int disconnectedPosts = 0;
};

} // namespace NikonEngineTest
