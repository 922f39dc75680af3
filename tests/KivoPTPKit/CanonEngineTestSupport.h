#pragma once
// A Canon engine wired to a simulated Canon EOS body plugged in as a virtual USB camera:
// the whole road from the device browser through the USB framing, the pass-through
// transport, the PTP session and the Canon controller runs as in the application.
// Waits of the engine run on a virtual clock that jumps ahead whenever the event loop
// is idle.

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPKit/Canon/Protocol/CanonCodes.h"
#include "KivoPTPKit/Presets/CameraPresetLibrary.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TestSupport.h"

#include "Platform/ImageCapture/CameraDevice.h"
#include "Platform/ImageCapture/DeviceBrowser.h"
#include "Platform/ImageCapture/ImageCaptureService.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualClock.h"
#include "tools/ptp-camera-sim/CanonEOSDialect.h"
#include "tools/ptp-camera-sim/VirtualCamera.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace CanonEngineTest {

// A real JPEG padded after its end marker to exactly `size` bytes (decoders ignore the rest).
inline QByteArray decodableJpeg(quint64 size, QColor color = Qt::darkCyan)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(image);
    if (quint64(bytes.size()) < size) bytes.append(QByteArray(qsizetype(size - quint64(bytes.size())), '\x5A'));
    return bytes;
}

class Fixture : public ::testing::Test {
protected:
    using Engine = KivoPTPKit::CanonCameraManager;

    void SetUp() override
    {
        clock.setAutoAdvance(true);
        defaults = std::make_unique<Platform::UserDefaults>(QDir(home.path()).filePath(QStringLiteral("defaults.ini")));
        Engine::setSaveDirectory(QDir(home.path()).filePath(QStringLiteral("Pictures/KivoPtpCamera")));
        Engine::autoApplyPresetsOnConnect = false;
        Engine::treatsRawAsPhoto = false;

        KivoCameraSim::VirtualCamera::Identity identity;
        identity.usbVendorID = 0x04A9;
        identity.model = QStringLiteral("Canon EOS R6");
        identity.usbManufacturer = QStringLiteral("Canon Inc.");   // what a real Canon body's USB strings say
        identity.usbProduct = QStringLiteral("Canon Digital Camera");
        camera = KivoCameraSim::VirtualCamera::create(identity);
        camera->fillCard(2, 1 << 20);
        KivoCameraSim::CanonEOSDialect::Options options;
        options.jpegSize = kJpegSize;
        dialect = KivoCameraSim::CanonEOSDialect::install(*camera, options);

        browser = std::make_shared<Platform::DeviceBrowser>(service);
        Engine::Environment env;
        env.clock = &clock;
        env.notifications = &center;
        env.defaults = defaults.get();
        env.deviceBrowser = browser;
        env.wifi = wifi;
        presets = std::make_unique<KivoPTPKit::CameraPresetLibrary>(*defaults, clock, QDir(home.path()).filePath(QStringLiteral("presets")),
                                                                    QDir(home.path()).filePath(QStringLiteral("share")));
        env.presets = presets.get();
        engine = std::make_unique<Engine>(env);
        engine->autoStartSessionOnConnect = true;
        center.observe(QString::fromLatin1(Engine::canonCameraStateChanged), &context,
                       [this](const QVariantMap& info) { stateTexts << info.value(QStringLiteral("state")).toString(); });
        center.observe(QString::fromLatin1(Engine::canonCameraConnected), &context,
                       [this](const QVariantMap& info) { connectedNames << info.value(QStringLiteral("name")).toString(); });
    }

    void TearDown() override
    {
        engine->disconnect();
        engine.reset(); // cancels the engine's remaining tasks
        if (camera->isPlugged()) camera->unplug();
        KivoTest::processEventsFor(50); // let queued device callbacks run out
    }

    // Plugs the body in and waits until the engine reports it connected.
    ::testing::AssertionResult plugInAndConnect()
    {
        engine->startAutoMonitor();
        KivoCameraSim::VirtualCamera::AttachOptions attach;
        attach.transferTimeoutMs = 1500;
        attach.eventPollMs = 20;
        camera->attach(service, attach);
        if (KivoTest::waitUntil([this] { return engine->connectionState().isConnected(); }, 15000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the body did not connect; states: "
                                             << stateTexts.join(QStringLiteral(", ")).toStdString();
    }

    // The body's own shutter button, with the new JPEG made decodable so a preview exists.
    QList<quint32> pressShutterButton()
    {
        const QList<quint32> handles = dialect->pressShutterButton();
        makeDecodable(handles);
        return handles;
    }

    // Every full release from now on makes a decodable JPEG, as a real body would.
    void releasesMakeDecodablePhotos()
    {
        const auto dialectRef = dialect;
        camera->registerOperation(KivoPTPKit::CanonEOSOpcode::remoteReleaseOn,
                                  [this, dialectRef](KivoCameraSim::VirtualCamera&, const KivoCameraSim::OperationRequest& r) {
                                      if (r.param(0) == 3) {
                                          const auto handles = dialectRef->pressShutterButton();
                                          makeDecodable(handles);
                                          released << handles;
                                      }
                                      return KivoCameraSim::OperationReply::ok();
                                  });
    }

    void makeDecodable(const QList<quint32>& handles)
    {
        for (quint32 h : handles) {
            auto object = camera->object(h);
            if (!object || object->format != KivoCameraSim::Code::formatJpeg || !object->content) continue;
            object->content = KivoCameraSim::ObjectContent::fromBytes(decodableJpeg(object->size()));
            camera->removeObject(h);
            camera->addObject(*object);
        }
    }

    QByteArray contentOf(quint32 handle) const
    {
        const auto object = camera->object(handle);
        return object && object->content ? object->content->readAll() : QByteArray();
    }

    QDir saveDir() const { return QDir(Engine::saveDirectory()); }
    // Every entry of the save folder, hidden ones included.
    QStringList saveFolderEntries() const
    {
        return saveDir().entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    ::testing::AssertionResult waitForSavedCount(int n, int timeoutMs = 15000)
    {
        if (KivoTest::waitUntil([&] { return engine->savedPhotoCount() >= n && !engine->isDownloading(); }, timeoutMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << engine->savedPhotoCount() << " of " << n << " photos saved"
                                             << (engine->isDownloading() ? ", still downloading" : "");
    }

    static constexpr quint64 kJpegSize = 300'000;

    QTemporaryDir home;
    Platform::VirtualClock clock;
    Platform::NotificationCenter center;
    QObject context;
    std::unique_ptr<Platform::UserDefaults> defaults;
    Platform::ImageCaptureService service;
    std::shared_ptr<Platform::DeviceBrowser> browser;
    std::shared_ptr<KivoCameraSim::VirtualCamera> camera;
    std::shared_ptr<KivoCameraSim::CanonEOSDialect> dialect;
    std::unique_ptr<KivoPTPKit::CameraPresetLibrary> presets;
    std::unique_ptr<Engine> engine;
    // The network the engine's Wi-Fi monitor sees; set before SetUp() (null: none is used).
    std::shared_ptr<KivoPTPKit::WiFiLinkServices> wifi;
    QStringList stateTexts;
    QStringList connectedNames;
    QList<quint32> released;
};

} // namespace CanonEngineTest
