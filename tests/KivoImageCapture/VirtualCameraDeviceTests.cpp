// The whole layer above libusb against the simulated camera: browser, device session,
// items, the PTP session over ICCTransport, downloads, events and the failures a shoot
// meets (unplugging, a busy camera, a camera that does not answer).

#include "Platform/ImageCapture/CameraDevice.h"
#include "Platform/ImageCapture/DeviceBrowser.h"
#include "Platform/ImageCapture/ImageCaptureService.h"
#include "Platform/ImageCapture/Usb/LibusbCameraMonitor.h"
#include "Platform/ImageCapture/Usb/UsbCameraDevice.h"
#include "Platform/ImageCapture/UsbPipe.h"
#include "Platform/VirtualClock.h"

#include "KivoPTPKit/Transport/ICCTransport.h"
#include "PTPWire/PTPCodes.h"
#include "PTPWire/PTPDeviceInfo.h"
#include "KivoPTPKit/Transport/PTPSession.h"
#include "PTPWire/PTPStorageInfo.h"

#include "tools/ptp-camera-sim/SimulatedBodies.h"
#include "tools/ptp-camera-sim/VirtualCamera.h"

#include "TestSupport/LogCapture.h"
#include "TestSupport/TestSupport.h"
#include "tests/KivoPTPKit/PTPRealData.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using KivoCameraSim::ObjectContent;
using KivoCameraSim::VirtualCamera;
using KivoPTPKit::ICCTransport;
using KivoPTPKit::PTPSession;
using Platform::CameraDevice;
using Platform::CameraFile;
using Platform::ImageCaptureError;
namespace Op = KivoPTPKit::PTPOpcode;

namespace {

// True when the file holds exactly the object's bytes (compared in chunks).
bool fileMatches(const QString& path, const ObjectContent& content) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || quint64(f.size()) != content.size()) return false;
    QByteArray expected(1 << 20, Qt::Uninitialized);
    for (quint64 offset = 0; offset < content.size();) {
        const auto n = std::size_t(std::min<quint64>(quint64(expected.size()), content.size() - offset));
        content.read(offset, reinterpret_cast<std::uint8_t*>(expected.data()), n);
        if (f.read(qint64(n)) != QByteArrayView(expected.constData(), qsizetype(n))) return false;
        offset += n;
    }
    return true;
}

class VirtualCameraDevice : public ::testing::Test {
protected:
    Platform::ImageCaptureService service;
    std::shared_ptr<VirtualCamera> camera = VirtualCamera::create();
    std::shared_ptr<CameraDevice> device;
    std::shared_ptr<ICCTransport> transport;
    std::unique_ptr<PTPSession> session;
    QTemporaryDir folder;

    // Plugs the camera in, opens the device session and waits for the item catalog.
    void connect(VirtualCamera::AttachOptions options = {}) {
        device = camera->attach(service, options);
        open();
    }

    // Opens the session of the attached device and waits for the item catalog.
    void open() {
        bool ready = false;
        std::optional<ImageCaptureError> openError;
        bool opened = false;
        QObject receiver; // the connections end here, before the locals they write
        QObject::connect(device.get(), &CameraDevice::didOpenSession, &receiver,
                         [&](std::optional<ImageCaptureError> e) { opened = true; openError = e; });
        QObject::connect(device.get(), &CameraDevice::didBecomeReadyWithCompleteContentCatalog, &receiver,
                         [&] { ready = true; });
        device->requestOpenSession();
        ASSERT_TRUE(KivoTest::waitUntil([&] { return opened; })) << "the session did not open";
        ASSERT_FALSE(openError) << openError->description.toStdString();
        ASSERT_TRUE(KivoTest::waitUntil([&] { return ready; })) << "the content catalog never became ready";
        transport = std::make_shared<ICCTransport>(device.get());
        session = std::make_unique<PTPSession>(transport);
    }

    std::shared_ptr<CameraFile> fileNamed(const QString& name) const {
        for (const auto& f : device->mediaFiles())
            if (f->name() == name) return f;
        return nullptr;
    }

    PTPSession::Response send(quint16 opcode, QList<quint32> params = {}) {
        auto r = KivoTest::runTask(session->send(opcode, params), 30000);
        return r ? *r : PTPSession::Response{};
    }
};

// The Qt warnings written while alive (they still reach the handler before it as well).
class QtWarnings {
public:
    QtWarnings() { s_previous = qInstallMessageHandler(&QtWarnings::handle); }
    ~QtWarnings() { qInstallMessageHandler(s_previous); }
    QtWarnings(const QtWarnings&) = delete;
    QtWarnings& operator=(const QtWarnings&) = delete;

    QStringList take() {
        std::lock_guard lock(s_mutex);
        return std::exchange(s_lines, {});
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (type == QtWarningMsg) {
            std::lock_guard lock(s_mutex);
            s_lines.append(message);
        }
        if (s_previous) s_previous(type, context, message);
    }
    static inline std::mutex s_mutex;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace

TEST_F(VirtualCameraDevice, BrowserReportsCameraVendorsOnlyAndFollowsUnplugging) {
    VirtualCamera::Identity phone;
    phone.usbVendorID = 0x05AC;
    auto other = VirtualCamera::create(phone);
    other->attach(service);
    camera->attach(service);

    Platform::DeviceBrowser browser(service);
    QList<std::shared_ptr<CameraDevice>> added, removed;
    bool deviceSaidGone = false;
    QObject::connect(&browser, &Platform::DeviceBrowser::didAddDevice, &browser,
                     [&](std::shared_ptr<CameraDevice> d, bool) { added.append(d); });
    QObject::connect(&browser, &Platform::DeviceBrowser::didRemoveDevice, &browser,
                     [&](std::shared_ptr<CameraDevice> d, bool) { removed.append(d); });
    browser.start();
    EXPECT_TRUE(added.isEmpty());   // reported through the event loop, not inside start()
    ASSERT_TRUE(KivoTest::waitUntil([&] { return added.size() == 1; }))
        << "the browser did not announce the plugged-in body";
    EXPECT_EQ(added[0]->usbVendorID(), 0x04A9);
    EXPECT_EQ(added[0]->name(), QStringLiteral("Canon EOS R6"));
    EXPECT_EQ(added[0]->serialNumberString(), std::optional<QString>(QStringLiteral("0123456789AB")));

    QObject::connect(added[0].get(), &CameraDevice::didRemoveDevice, &browser, [&] { deviceSaidGone = true; });
    camera->unplug();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return removed.size() == 1; }))
        << "the browser did not announce the unplugged body";
    EXPECT_TRUE(deviceSaidGone);
    EXPECT_EQ(removed[0], added[0]);
    EXPECT_TRUE(browser.devices().isEmpty());
}

// A body found on the bus is named by the model its DeviceInfo reports (real DeviceInfo bytes
// of Canon bodies), not by its USB strings, which every Canon body gives alike. A DeviceInfo
// cut short, or refused, leaves the USB strings' name, and the body still opens as before.
TEST_F(VirtualCameraDevice, AFoundBodyIsNamedByItsDeviceInfoElseByItsUsbStrings) {
    const QString usbName = QStringLiteral("Canon Inc. Canon Digital Camera");
    const QByteArray eos60d = KivoTest::RealData::dataset(QStringLiteral("canon-eos-60d-deviceinfo.hex"));
    ASSERT_EQ(eos60d.size(), 391);
    const struct {
        const char* what;
        std::optional<QByteArray> deviceInfo;   // none: GetDeviceInfo is refused
        QString name;
        QString serial;
    } cases[] = {
        {"EOS 60D over USB", eos60d, QStringLiteral("Canon EOS 60D"), QStringLiteral("596bbf9a935147d6842d8d8e28fe8fb5")},
        {"EOS R, as it answers over PTP/IP", KivoTest::RealData::dataset(QStringLiteral("canon-eos-r-ptpip-deviceinfo.hex")),
         QStringLiteral("Canon EOS R"), QStringLiteral("36f2378d151f4f6db3af5463e6b6d575")},
        {"Rebel T6, cut after its model", KivoTest::RealData::dataset(QStringLiteral("canon-eos-rebelt6-deviceinfo-TRUNCATED.hex")),
         QStringLiteral("Canon EOS Rebel T6"), QString()},
        {"60D cut inside its model", eos60d.left(290), usbName, QString()},
        {"60D cut inside its operation list", eos60d.left(100), usbName, QString()},
        {"DeviceInfo refused", std::nullopt, usbName, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualCamera::Identity id;
        id.usbManufacturer = QStringLiteral("Canon Inc.");
        id.usbProduct = QStringLiteral("Canon Digital Camera");
        id.model = QStringLiteral("Canon EOS R6");   // not what the body answers below
        camera = VirtualCamera::create(id);
        camera->fillCard(1, 1000);
        const std::optional<QByteArray> answer = c.deviceInfo;
        camera->registerOperation(Op::getDeviceInfo, [answer](VirtualCamera&, const KivoCameraSim::OperationRequest&) {
            return answer ? KivoCameraSim::OperationReply::withData(*answer)
                          : KivoCameraSim::OperationReply::error(KivoPTPKit::PTPResponse::operationNotSupported);
        });
        connect();
        EXPECT_EQ(device->name(), c.name);
        EXPECT_EQ(device->description().usbName, usbName);
        EXPECT_EQ(device->description().deviceSerial, c.serial);
        EXPECT_EQ(device->mediaFiles().size(), 1) << "the body opens and lists its card as before";
        session.reset();
        transport.reset();
        camera->unplug();
        KivoTest::processEventsFor(50);
    }
}

// PTP gives an operation outside a session transaction id 0, and bodies answer it with 0
// whatever the host sent: the DeviceInfo asked at plug-in is read however the body numbers its
// answer, at once. A body that fails that request keeps its USB name, and the log says why.
TEST_F(VirtualCameraDevice, ThePlugInDeviceInfoIsReadOutsideASessionAndAFailureIsLogged) {
    using Outside = VirtualCamera::OutsideSession;
    const QString usbName = QStringLiteral("Canon Inc. Canon Digital Camera");
    const struct {
        const char* what;
        Outside answer;
        bool named;
        const char* why;   // in the log line of a body left unnamed
    } cases[] = {
        {"answers with transaction id 0", Outside::transactionZero, true, nullptr},
        {"echoes the host's transaction id", Outside::echo, true, nullptr},
        {"refuses", Outside::refuse, false, "(refused with 0x2003)"},
        {"stays silent", Outside::silent, false, "(no answer within 1500 ms)"},
        {"sends garbage", Outside::garbage, false, "96 bytes that do not read as a DeviceInfo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualCamera::Identity id;
        id.usbManufacturer = QStringLiteral("Canon Inc.");
        id.usbProduct = QStringLiteral("Canon Digital Camera");
        id.model = QStringLiteral("Canon EOS Rebel T6");
        id.serialNumber = QStringLiteral("0123456789AB");
        camera = VirtualCamera::create(id);
        camera->fillCard(1, 1000);
        camera->setOutsideSession(c.answer);
        KivoTest::LogCapture log;
        VirtualCamera::AttachOptions options;
        options.transferTimeoutMs = 1500;
        QElapsedTimer plugIn;
        plugIn.start();
        device = camera->attach(service, options);
        const qint64 plugInMs = plugIn.elapsed();
        const QStringList lines = log.messages(QStringLiteral("ptp")).filter(QStringLiteral("no DeviceInfo at plug-in"));
        if (c.named) {
            EXPECT_EQ(device->name(), id.model);
            EXPECT_EQ(device->description().deviceSerial, id.serialNumber);
            EXPECT_LT(plugInMs, 1000) << "a body that answered was waited for";
            EXPECT_TRUE(lines.isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();
        } else {
            EXPECT_EQ(device->name(), usbName);
            EXPECT_TRUE(device->description().deviceSerial.isEmpty());
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines[0].startsWith(QStringLiteral("USB camera ") + usbName)) << lines[0].toStdString();
            EXPECT_TRUE(lines[0].contains(QLatin1String(c.why))) << lines[0].toStdString();
        }
        // On the wire: the plug-in request and OpenSession carry 0, the session counts from 1.
        open();
        auto info = send(Op::getDeviceInfo);
        EXPECT_TRUE(info.isOK()) << "inside the session the body answers its DeviceInfo";
        const auto ids = camera->receivedTransactionIDs();
        ASSERT_GE(ids.size(), 3);
        EXPECT_EQ(ids[0], 0u) << "the plug-in DeviceInfo";
        EXPECT_EQ(ids[1], 0u) << "OpenSession";
        for (qsizetype i = 2; i < ids.size(); ++i) EXPECT_EQ(ids[i], quint32(i - 1));
        EXPECT_EQ(device->mediaFiles().size(), 1);
        session.reset();
        transport.reset();
        camera->unplug();
        KivoTest::processEventsFor(50);
    }
}

TEST_F(VirtualCameraDevice, SessionOverICCTransportReadsDeviceInfoStoragesAndObjects) {
    const auto handles = camera->fillCard(4, 100000, 200000);
    connect();

    EXPECT_TRUE(device->hasOpenSession());
    EXPECT_EQ(device->mediaFiles().size(), 8);
    ASSERT_EQ(device->contents().size(), 1);
    EXPECT_EQ(device->contents()[0]->name(), QStringLiteral("EOS_DIGITAL"));
    auto jpeg = fileNamed(QStringLiteral("IMG_0002.JPG"));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->fileSize(), 100000);
    EXPECT_EQ(jpeg->width(), 480) << "the width its ObjectInfo gives: the generated picture's own";
    EXPECT_EQ(jpeg->parentFolder()->name(), QStringLiteral("100KIVO"));
    EXPECT_TRUE(jpeg->creationDate().has_value());

    auto info = send(Op::getDeviceInfo);
    EXPECT_TRUE(info.isOK());
    const auto deviceInfo = KivoPTPKit::PTPDeviceInfo::parse(info.data);
    ASSERT_TRUE(deviceInfo);
    EXPECT_EQ(deviceInfo->model, QStringLiteral("Canon EOS R6"));
    EXPECT_TRUE(deviceInfo->supports(Op::getPartialObject));

    auto ids = send(Op::getStorageIDs);
    EXPECT_EQ(KivoPTPKit::PTPStorageInfo::parseStorageIDs(ids.data), QList<quint32>{0x00010001});
    auto list = send(Op::getObjectHandles, {0x00010001, 0x3801, 0});
    EXPECT_EQ(KivoPTPKit::PTPStorageInfo::parseStorageIDs(list.data).size(), 4);

    // The pass-through hands over transaction id 0; the wire carries the layer's numbers.
    // The DeviceInfo asked when the body was plugged in went over a link of its own, before.
    const auto tids = camera->receivedTransactionIDs().mid(1);
    ASSERT_FALSE(tids.isEmpty());
    EXPECT_EQ(tids.first(), 0u);   // OpenSession
    for (qsizetype i = 1; i < tids.size(); ++i) EXPECT_EQ(tids[i], quint32(i));
    EXPECT_EQ(handles.size(), 8);
}

TEST_F(VirtualCameraDevice, DownloadsA40MegabyteObjectByteExactAndDeletesFiles) {
    camera->fillCard(1, 40 << 20);
    camera->fillCard(1, 1000);
    connect();
    auto big = fileNamed(QStringLiteral("IMG_0001.JPG"));
    ASSERT_TRUE(big);

    // Through the item: streamed to disk.
    auto name = KivoTest::runTask(big->download({folder.path(), QStringLiteral("../../escape.jpg"), true}), 60000);
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, QStringLiteral("escape.jpg"));   // a name from outside is a base name
    EXPECT_TRUE(fileMatches(QDir(folder.path()).filePath(*name), *camera->object(big->objectHandle())->content));
    // Not overwriting picks a free name.
    auto second = KivoTest::runTask(big->download({folder.path(), QStringLiteral("escape.jpg"), false}), 60000);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, QStringLiteral("escape_1.jpg"));

    // Through the PTP session: the in-data in memory.
    auto object = send(Op::getObject, {big->objectHandle()});
    EXPECT_TRUE(object.isOK());
    EXPECT_EQ(object.data, camera->object(big->objectHandle())->content->readAll());

    // Deleting through the device: the file leaves the items and the card.
    auto small = fileNamed(QStringLiteral("IMG_0002.JPG"));
    ASSERT_TRUE(small);
    std::optional<CameraDevice::DeleteResult> result;
    Platform::CameraItemList removedItems;
    QObject receiver; // the connection ends with the test, before the locals it writes
    QObject::connect(device.get(), &CameraDevice::didRemoveItems, &receiver,
                     [&](Platform::CameraItemList items) { removedItems = items; });
    device->requestDeleteFiles({small}, [&](CameraDevice::DeleteResult r) { result = r; });
    ASSERT_TRUE(KivoTest::waitUntil([&] { return result.has_value(); })) << "the request never completed";
    EXPECT_EQ(result->deleted.size(), 1);
    EXPECT_TRUE(result->failed.isEmpty());
    EXPECT_EQ(removedItems.size(), 1);
    EXPECT_FALSE(camera->object(small->objectHandle()));
    EXPECT_FALSE(fileNamed(QStringLiteral("IMG_0002.JPG")));

    // Deleting through the session; a second delete is the camera's "invalid handle".
    EXPECT_TRUE(send(Op::deleteObject, {big->objectHandle(), 0}).isOK());
    EXPECT_EQ(send(Op::deleteObject, {big->objectHandle(), 0}).code, KivoPTPKit::PTPResponse::invalidObjectHandle);
}

TEST_F(VirtualCameraDevice, PushedEventsReachTheHandlerAndTetheredItemsAppear) {
    camera->fillCard(1, 1000);
    connect({20000, 20});
    QList<QByteArray> events;
    device->setPtpEventHandler([&](const QByteArray& e) { events.append(e); });
    const auto unhandle = qScopeGuard([this] { device->setPtpEventHandler({}); }); // the device outlives `events`
    Platform::CameraItemList added;
    bool gotThumb = false;
    QObject receiver; // the connections end with the test, before the locals they write
    QObject::connect(device.get(), &CameraDevice::didAddItems, &receiver,
                     [&](Platform::CameraItemList items) { added += items; });
    device->requestEnableTethering();

    const auto handles = camera->capture(5000);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !added.isEmpty(); })) << "no file was added for the new object";
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0], KivoPTPKit::PTPContainer::event(0x4002, 0, {handles[0]}));
    EXPECT_EQ(added[0]->name(), QStringLiteral("IMG_0002.JPG"));
    EXPECT_EQ(device->mediaFiles().size(), 2);

    // Thumbnails of the new file come through the same device.
    auto file = std::static_pointer_cast<CameraFile>(added[0]);
    QObject::connect(device.get(), &CameraDevice::didReceiveThumbnail, &receiver,
                     [&](std::shared_ptr<CameraFile> f, std::optional<ImageCaptureError> e) { gotThumb = f == file && !e; });
    file->requestThumbnail();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return gotThumb; })) << "no thumbnail arrived";
    EXPECT_EQ(file->thumbnailIfAvailable(), camera->object(handles[0])->thumbnail);
}

// A camera that floods its interrupt pipe, with one event over and over or each one different,
// gets its events to the handler in order and none lost, while the GUI thread keeps turning and
// a transaction goes through; the events waiting for the GUI thread stay within their bound (the
// pipe is read no further meanwhile), and repeats of a waiting event are kept once.
TEST_F(VirtualCameraDevice, AnInterruptFloodIsTakenInSlicesWithinItsBound) {
    connect({20000, 20});
    auto* usb = dynamic_cast<KivoImageCapture::UsbCameraDevice*>(device.get());
    ASSERT_NE(usb, nullptr);
    // A pipe reader that never steps aside holds the GUI thread: no time-out of the event loop
    // fires then, and the guard's thread ends the test instead.
    KivoTest::HangGuard guard;
    for (const bool distinct : {false, true}) {
        SCOPED_TRACE(distinct ? "distinct" : "identical");
        const auto step = [&guard, distinct](const char* what) {
            guard.expect(std::string(what) + (distinct ? " (distinct flood)" : " (identical flood)"), std::chrono::seconds(60));
        };
        qint64 got = 0;
        quint32 last = 0;
        bool inOrder = true;
        std::size_t mostWaiting = 0;
        device->setPtpEventHandler([&](const QByteArray& e) {
            const quint32 parameter = qFromLittleEndian<quint32>(e.constData() + 12);
            if (distinct && got > 0 && parameter != last + 1) inOrder = false;
            last = parameter;
            ++got;
            mostWaiting = std::max(mostWaiting, usb->waitingEventCount());
            // A handler slower than the camera, as an engine's is.
            QElapsedTimer busy;
            busy.start();
            while (busy.nsecsElapsed() < 50'000) {
            }
        });
        std::atomic<bool> flooding{true};
        std::atomic<quint32> posted{0};
        std::thread pipeFlood([&] {
            while (flooding) {
                if (camera->pendingEventCount() >= 256) {
                    std::this_thread::yield();
                    continue;
                }
                camera->postEvent(0x4006, {distinct ? posted.load() : 0xD101u});
                ++posted;
            }
        });
        if (distinct) {
            // The GUI thread held off: the events waiting reach their bound and the pipe is read no
            // further. (Left to the event loop, a handler on a busy machine may keep up by itself.)
            const auto waiting = [&] { return usb->waitingEventCount(); };
            QElapsedTimer held;
            held.start();
            while (waiting() < KivoImageCapture::UsbCameraDevice::maxWaitingEvents && held.elapsed() < 20000)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const quint32 postedAtBound = posted;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(waiting(), KivoImageCapture::UsbCameraDevice::maxWaitingEvents);
            // The camera holds at most 256 unread (the flood's own limit), plus what is in transit.
            EXPECT_LT(posted - postedAtBound, 512u) << "the pipe was read past the bound";
        }
        KivoTest::EventLoopWatch watch;
        step("the flood's first 20,000 events");
        EXPECT_TRUE(KivoTest::waitUntil([&] { return posted > 20'000; }, 20000)) << posted;
        step("a transaction during the flood");
        EXPECT_TRUE(send(Op::getStorageIDs).isOK());
        flooding = false;
        pipeFlood.join();
        step("the last flooded events' delivery");
        ASSERT_TRUE(KivoTest::waitUntil([&] { return camera->pendingEventCount() == 0 && usb->waitingEventCount() == 0; }, 20000));
        KivoTest::processEventsFor(20);
        guard.done();
        EXPECT_LT(watch.longestStallMs(), 250);
        EXPECT_LE(mostWaiting, KivoImageCapture::UsbCameraDevice::maxWaitingEvents);
        if (distinct) {
            EXPECT_TRUE(inOrder);
            EXPECT_EQ(got, qint64(posted));
        } else {
            EXPECT_LE(mostWaiting, 1u);
            EXPECT_LT(got, qint64(posted));
        }
    }
    device->setPtpEventHandler({});
}

TEST_F(VirtualCameraDevice, UnplugDuringATransferEndsInAClearErrorWithoutHanging) {
    camera->fillCard(1, 40 << 20);
    connect();
    auto big = fileNamed(QStringLiteral("IMG_0001.JPG"));
    ASSERT_TRUE(big);
    camera->unplugAfterBytes(8 << 20);
    try {
        KivoTest::runTask(big->download({folder.path(), {}, true}), 30000);
        ADD_FAILURE() << "the download succeeded";
    } catch (const Platform::ImageCaptureException& e) {
        EXPECT_EQ(e.error().code, ImageCaptureError::Code::deviceRemoved);
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf(QStringLiteral("disconnected")), -1) << e.what();
    }
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());   // no partial photo left
    ASSERT_TRUE(KivoTest::waitUntil([&] { return service.devices().isEmpty(); }))
        << "the unplugged device is still listed";
    EXPECT_FALSE(device->hasOpenSession());

    // The session over the gone device fails at once.
    try {
        send(Op::getStorageIDs);
        ADD_FAILURE() << "send succeeded";
    } catch (const PTPSession::PTPError& e) {
        EXPECT_EQ(e.kind(), PTPSession::PTPError::Kind::osError);
    }
}

TEST_F(VirtualCameraDevice, BusyCameraIsRetriedBySessionAndAnsweredAsItIs) {
    connect();
    camera->scriptBusy(Op::getStorageIDs, 1);
    EXPECT_EQ(send(Op::getStorageIDs).code, KivoPTPKit::PTPResponse::deviceBusy);

    Platform::VirtualClock clock;
    clock.setAutoAdvance(true);
    PTPSession retrying(transport, clock);
    camera->scriptBusy(Op::getStorageIDs, 3);
    const auto before = camera->receivedOperations().count(Op::getStorageIDs);
    auto r = KivoTest::runTask(retrying.sendWithBusyRetry(Op::getStorageIDs, {}, std::nullopt, false, 0.1, 50));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->isOK());
    EXPECT_EQ(camera->receivedOperations().count(Op::getStorageIDs) - before, 4);   // three busy answers, then OK
}

TEST_F(VirtualCameraDevice, SilentOrStallingCameraFailsTheTransactionAndTheNextOneWorks) {
    camera->fillCard(1, 5000);
    connect({300, 500});
    camera->scriptSilence(Op::getObjectHandles);
    camera->scriptBusyStatusPolls(2);
    try {
        send(Op::getObjectHandles, {0xFFFFFFFF, 0, 0});
        ADD_FAILURE() << "no time-out";
    } catch (const PTPSession::PTPError& e) {
        EXPECT_EQ(e.kind(), PTPSession::PTPError::Kind::osError);
        EXPECT_NE(e.errorDescription().indexOf(QStringLiteral("did not answer")), -1) << e.what();
    }
    EXPECT_TRUE(send(Op::getStorageIDs).isOK());

    camera->scriptStall(Op::getObject);
    auto file = device->mediaFiles().first();
    EXPECT_THROW(send(Op::getObject, {file->objectHandle()}), PTPSession::PTPError);
    auto again = send(Op::getObject, {file->objectHandle()});
    EXPECT_TRUE(again.isOK());
    EXPECT_EQ(again.data.size(), 5000);
}

TEST(UsbCameraDeviceOpen, RefusedClaimNamesTheCauseAndRestrictsAccess) {
    Platform::CameraDevice::Description description;
    description.name = QStringLiteral("Canon EOS R6");
    description.usbVendorID = 0x04A9;
    KivoImageCapture::UsbCameraDevice device(description, [](ImageCaptureError& error) -> std::unique_ptr<Platform::UsbPipe> {
        error = {ImageCaptureError::Code::deviceInUse, QStringLiteral("in use by another program"), 0};
        return nullptr;
    });
    std::optional<std::optional<ImageCaptureError>> result;
    bool restricted = false;
    QObject::connect(&device, &CameraDevice::didOpenSession, &device, [&](std::optional<ImageCaptureError> e) { result = e; });
    QObject::connect(&device, &CameraDevice::didEnableAccessRestriction, &device, [&] { restricted = true; });
    device.requestOpenSession();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return result.has_value(); })) << "the request never completed";
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->code, ImageCaptureError::Code::deviceInUse);
    EXPECT_TRUE(restricted);
    EXPECT_TRUE(device.isAccessRestricted());
    EXPECT_FALSE(device.hasOpenSession());

    // Without a session the pass-through answers with an error, never silently.
    std::optional<ImageCaptureError> error;
    bool done = false;
    device.requestSendPTPCommand(KivoPTPKit::PTPContainer::command(0x1001, {}, 0), std::nullopt,
                                 [&](QByteArray, QByteArray, std::optional<ImageCaptureError> e) { error = e; done = true; });
    EXPECT_FALSE(done);   // completions come through the event loop
    ASSERT_TRUE(KivoTest::waitUntil([&] { return done; })) << "the request never completed";
    EXPECT_EQ(error->code, ImageCaptureError::Code::sessionNotOpen);
}

TEST(SimulatedBodies, EnvironmentAttachesTheBodyOfTheNamedMake) {
    struct Case {
        const char* value;
        std::optional<quint16> vendor;
    };
    for (const Case& c : {Case{"canon", 0x04A9}, Case{"Nikon", 0x04B0}, Case{"sony", 0x054C}, Case{"leica", std::nullopt},
                          Case{"", std::nullopt}}) {
        SCOPED_TRACE(c.value);
        Platform::ImageCaptureService service;
        qputenv("KIVO_SIMULATED_CAMERA", c.value);
        auto body = KivoCameraSim::attachFromEnvironment(service);
        EXPECT_EQ(bool(body), c.vendor.has_value());
        if (c.vendor) {
            ASSERT_EQ(service.devices().size(), 1);
            EXPECT_EQ(service.devices()[0]->usbVendorID(), *c.vendor);
        } else {
            EXPECT_TRUE(service.devices().isEmpty());
        }
    }
    qunsetenv("KIVO_SIMULATED_CAMERA");
}

// KIVO_SIMULATED_PLUG_IN_AFTER plugs the body in later, as a cable plugged in while the
// application runs; a value that is no finite number of seconds the simulator can wait (up to
// a day) is named in a warning and plugs it in at once.
TEST(SimulatedBodies, ThePlugInCanComeLater) {
    const auto restore = qScopeGuard([] {
        qunsetenv("KIVO_SIMULATED_CAMERA");
        qunsetenv("KIVO_SIMULATED_PLUG_IN_AFTER");
    });
    qputenv("KIVO_SIMULATED_CAMERA", "nikon");
    QtWarnings warnings;
    const struct {
        const char* value;
        int laterMs;
        bool usable;
    } cases[] = {
        {"0.4", 400, true}, {"0", 0, true},
        {"soon", 0, false}, {"nan", 0, false}, {"-nan", 0, false}, {"inf", 0, false},
        {"-1", 0, false},   {"1e9", 0, false}, {"", 0, false},     {"0x10", 0, false},
    };
    for (const auto& [value, laterMs, usable] : cases) {
        SCOPED_TRACE(value);
        Platform::ImageCaptureService service;
        qputenv("KIVO_SIMULATED_PLUG_IN_AFTER", value);
        QElapsedTimer clock;
        clock.start();
        auto body = KivoCameraSim::attachFromEnvironment(service);
        ASSERT_TRUE(body);
        const QString unusable = QStringLiteral("KIVO_SIMULATED_PLUG_IN_AFTER=%1 is not a number of seconds: the body is "
                                                "plugged in at once").arg(QLatin1String(value));
        EXPECT_EQ(warnings.take().filter(QStringLiteral("KIVO_SIMULATED_PLUG_IN_AFTER")),
                  usable ? QStringList() : QStringList(unusable));
        if (laterMs > 0) {
            EXPECT_TRUE(service.devices().isEmpty());
            EXPECT_FALSE(body->isPlugged());
        }
        ASSERT_TRUE(KivoTest::waitUntil([&] { return service.devices().size() == 1; }, 10000));
        EXPECT_GE(clock.elapsed(), laterMs);
        EXPECT_EQ(service.devices()[0]->usbVendorID(), 0x04B0);
        EXPECT_EQ(service.devices()[0]->name(), body->identity().model);
    }
}

TEST(LibusbCameraMonitor, StartsAndStopsCleanlyWithoutCameras) {
    // The machines that run the tests have no camera attached; what matters here is that
    // enumeration, hot-plug registration and the prober thread come up and go down.
    Platform::ImageCaptureService service;
    KivoImageCapture::LibusbCameraMonitor monitor(service);
    monitor.setVendorFilter({0xFFFF});   // no real device can answer to this vendor
    const bool started = monitor.start();
    EXPECT_EQ(started, monitor.lastError().isEmpty());
    QCoreApplication::processEvents();
    monitor.stop();
    EXPECT_TRUE(service.devices().isEmpty());
}
