// The controller against the simulated Canon EOS body on the virtual USB port.
// Built once the simulator library is in the tree.
#if __has_include("tools/ptp-camera-sim/VirtualCamera.h")

#include "KivoPTPKit/Engine/CardSlotReader.h"
#include "CanonFakeCamera.h"

#include "KivoPTPKit/PTP/CanonImageQuality.h"
#include "KivoPTPKit/PTP/ICCTransport.h"
#include "Platform/ImageCapture/CameraDevice.h"
#include "Platform/ImageCapture/ImageCaptureService.h"
#include "tools/ptp-camera-sim/VirtualCamera.h"
#include "TestSupport/TestSupport.h"
#include "tools/ptp-camera-sim/CanonEOSDialect.h"

#include <QBuffer>
#include <gtest/gtest.h>

using namespace KivoPTPKit;
using KivoCameraSim::CanonEOSDialect;

namespace {

class CanonSimulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock.setAutoAdvance(true);
        camera = KivoCameraSim::VirtualCamera::create(KivoCameraSim::VirtualCamera::Identity{});
        camera->fillCard(3, 1 << 20);
        dialect = CanonEOSDialect::install(*camera);
        // The body goes on the virtual USB port; the device's own session open sends OpenSession.
        device = camera->attach(service);
        bool opened = false;
        std::optional<Platform::ImageCaptureError> openError;
        QObject::connect(device.get(), &Platform::CameraDevice::didOpenSession, device.get(),
                         [&](std::optional<Platform::ImageCaptureError> e) { opened = true; openError = e; });
        device->requestOpenSession();
        ASSERT_TRUE(KivoTest::waitUntil([&] { return opened; }));
        ASSERT_FALSE(openError) << openError->description.toStdString();
        QObject::disconnect(device.get(), nullptr, device.get(), nullptr);
        transport = std::make_shared<ICCTransport>(device.get());
        session = std::make_shared<PTPSession>(transport, clock);
        controller = std::make_unique<CanonCameraController>(session, clock);
    }

    QList<CanonEvent> poll() { return KivoTest::runTask(controller->pollEvents(true)).value_or(QList<CanonEvent>{}); }

    static std::optional<quint32> lastValue(const QList<CanonEvent>& events, quint16 property)
    {
        std::optional<quint32> value;
        for (const auto& e : events)
            if (e.code == CanonEOSEvent::propValueChanged && e.propertyCode() == property) value = e.propertyValue();
        return value;
    }

    Platform::VirtualClock clock;
    std::shared_ptr<KivoCameraSim::VirtualCamera> camera;
    std::shared_ptr<CanonEOSDialect> dialect;
    Platform::ImageCaptureService service;
    std::shared_ptr<Platform::CameraDevice> device;
    std::shared_ptr<ICCTransport> transport;
    std::shared_ptr<PTPSession> session;
    std::unique_ptr<CanonCameraController> controller;
};

} // namespace

TEST_F(CanonSimulator, RemoteModeSettingsReleaseDownloadAndCardWalk)
{
    // Remote mode, then the initial dump: values and allowed lists.
    KivoTest::runTask(controller->enterRemoteMode());
    EXPECT_EQ(dialect->remoteMode(), 1u);
    EXPECT_EQ(dialect->eventMode(), 1u);
    const auto dump = poll();
    ASSERT_FALSE(dump.isEmpty());
    EXPECT_EQ(dump.last().code, 0u);
    EXPECT_EQ(lastValue(dump, 0xD101), 0x30u);
    EXPECT_EQ(lastValue(dump, 0xD103), 0x48u);
    std::optional<QList<quint32>> apertures;
    std::optional<CanonImageQuality> quality;
    QList<CanonImageQuality> qualities;
    for (const auto& e : dump) {
        if (e.code == CanonEOSEvent::availListChanged && e.propertyCode() == 0xD101) apertures = e.availablePropertyValues();
        if (e.code == CanonEOSEvent::availListChanged && e.propertyCode() == 0xD120)
            qualities = CanonImageQuality::decodeAvailableList(e.availableValuesData().value_or(QByteArray()));
        if (e.code == CanonEOSEvent::propValueChanged && e.propertyCode() == 0xD120)
            quality = CanonImageQuality::decode(e.propertyValueData().value_or(QByteArray()));
    }
    ASSERT_TRUE(apertures.has_value());
    EXPECT_TRUE(apertures->contains(0x38u));
    ASSERT_TRUE(quality.has_value());
    EXPECT_EQ(quality->label(), QStringLiteral("Jpeg LargeFine"));
    EXPECT_EQ(qualities.size(), 4);
    EXPECT_TRUE(poll().size() == 1); // nothing pending: the terminator alone

    // Aperture by label; the change comes back as a 0xC189 record.
    KivoTest::runTask(controller->setAperture(QStringLiteral("f/8.0")));
    EXPECT_EQ(lastValue(poll(), 0xD101), 0x38u);
    // A value the body does not allow is refused.
    try {
        KivoTest::runTask(controller->setAperture(QStringLiteral("f/1.0")));
        ADD_FAILURE() << "accepted";
    } catch (const PTPSession::PTPError& e) {
        EXPECT_EQ(e.code(), PTPResponse::invalidParameter);
    }

    // Capture to the host: no shots until the host capacity is known.
    KivoTest::runTask(controller->setCaptureDestination(4));
    EXPECT_EQ(lastValue(poll(), 0xD11B), 0u);
    KivoTest::runTask(controller->setHostCapacity());
    EXPECT_EQ(lastValue(poll(), 0xD11B), 999u);

    // Release: the new JPEG is announced by a transfer request, downloaded byte-exact, and
    // TransferComplete frees it in the body.
    KivoTest::runTask(controller->takePicture());
    const auto shot = poll();
    ASSERT_EQ(shot.size(), 2);
    EXPECT_EQ(shot[0].code, CanonEOSEvent::requestObjectTransfer);
    const quint32 handle = shot[0].objectHandle().value();
    EXPECT_EQ(shot[0].objectFormatCode(), 0x3801u);
    EXPECT_EQ(shot[0].objectFileSize(), 2'500'000u);
    const QByteArray expected = camera->object(handle)->content->readAll();
    EXPECT_EQ(KivoTest::runTask(controller->downloadObject(handle, shot[0].objectFileSize(), false)), expected);
    KivoTest::runTask(controller->notifyTransferComplete(handle));
    EXPECT_EQ(dialect->completedTransfers(), QList<quint32>{handle});
    EXPECT_FALSE(camera->object(handle).has_value());

    // RAW+JPEG to card 1 and host, announced for block-wise reads, streamed to a file.
    KivoTest::runTask(controller->setImageQuality(CanonImageQuality{{{6, 0, 4}, {1, 0, 3}}}));
    auto options = CanonEOSDialect::Options{};
    options.announce64LFN = true;
    dialect->setOptions(options);
    KivoTest::runTask(controller->setCaptureDestination(5));
    poll();
    KivoTest::runTask(controller->takePicture());
    const auto pair = poll();
    ASSERT_EQ(pair.size(), 3);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(pair[i].code, CanonEOSEvent::requestObjectTransfer64LFN);
        const quint32 h = pair[i].objectHandle().value();
        QBuffer file;
        file.open(QIODevice::WriteOnly);
        EXPECT_EQ(KivoTest::runTask(controller->downloadObjectTo(h, pair[i].objectFileSize(), true, &file)),
                  pair[i].objectFileSize());
        EXPECT_EQ(file.data(), camera->object(h)->content->readAll());
    }
    EXPECT_EQ(pair[0].objectFormatCode(), 0xB108u);
    EXPECT_EQ(pair[0].objectFileSize(), 6'000'000u);

    // The card: one slot with media; the walk finds the three old photos and the two new ones.
    const auto slots_ = KivoTest::runTask(KivoPTPKit::CardSlotReader::read(controller->session(), QStringLiteral("ptp"))).value();
    ASSERT_EQ(slots_.size(), 1);
    EXPECT_TRUE(slots_[0].hasMedia);
    EXPECT_EQ(slots_[0].label, QStringLiteral("SD"));
    const auto card = KivoTest::runTask(controller->listCardImagesChecked({0x00010001})).value();
    EXPECT_FALSE(card.failed);
    ASSERT_EQ(card.images.size(), 5);
    EXPECT_EQ(card.images[0].folder, QStringLiteral("100KIVO"));
    EXPECT_EQ(card.images[3].sortKey(), QStringLiteral("100CANON/IMG_0002.CR3"));
    EXPECT_EQ(KivoTest::runTask(controller->countCardImages({0x00010001})), std::optional<int>(5));

    KivoTest::runTask(controller->leaveRemoteMode());
    EXPECT_EQ(dialect->remoteMode(), 0u);
}

TEST_F(CanonSimulator, BusyBodyAndCardOnlyShots)
{
    KivoTest::runTask(controller->enterRemoteMode());
    poll();
    // A body busy for a while: the busy-retried download waits it out in virtual time.
    dialect->pressShutterButton();
    const auto added = poll();
    ASSERT_EQ(added.size(), 2);
    EXPECT_EQ(added[0].code, CanonEOSEvent::objectAddedEx); // card only: no transfer request
    const quint32 handle = added[0].objectHandle().value();
    camera->scriptBusy(0x9104, 3);
    EXPECT_EQ(KivoTest::runTask(controller->downloadObject(handle, std::nullopt, false)),
              camera->object(handle)->content->readAll());

    // Events for a dial turned on the body.
    dialect->turnDial(0xD103, 0x60);
    EXPECT_EQ(lastValue(poll(), 0xD103), 0x60u);
}

#endif
