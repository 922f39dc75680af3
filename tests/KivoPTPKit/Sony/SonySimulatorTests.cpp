// The Sony command layer against the simulated Sony body on the virtual USB port.
#if __has_include("tools/ptp-camera-sim/VirtualCamera.h")

#include "SimulatorSession.h"
#include "KivoPTPKit/Transport/ICCTransport.h"
#include "KivoPTPKit/Sony/Protocol/SonyCameraController.h"
#include "KivoPTPKit/Sony/Protocol/SonyClock.h"
#include "KivoPTPKit/Sony/Protocol/SonyCodes.h"
#include "KivoPTPKit/Sony/Protocol/SonyContentsTransfer.h"
#include "PTPWire/PTPCodes.h"
#include "PTPWire/PTPEncoder.h"
#include "PTPWire/PTPStorageInfo.h"
#include "Platform/ImageCapture/CameraDevice.h"
#include "Platform/ImageCapture/ImageCaptureService.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TestSupport.h"
#include "tools/ptp-camera-sim/SimulatedBodies.h"
#include "tools/ptp-camera-sim/SonyDialect.h"

#include <QImage>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

using namespace KivoPTPKit;
using KivoCameraSim::SonyDialect;

namespace {

class SonySimulator : public ::testing::Test {
protected:
    void start(SonyDialect::Options options)
    {
        clock.setAutoAdvance(true);
        camera = KivoCameraSim::VirtualCamera::create(KivoCameraSim::makeSonyBody()->identity());
        dialect = SonyDialect::install(*camera, options);
        device = camera->attach(service);
        const auto openFailure = KivoTest::openDeviceSession(*device);
        ASSERT_FALSE(openFailure) << openFailure->toStdString();
        transport = std::make_shared<ICCTransport>(device.get());
        session = std::make_shared<PTPSession>(transport, clock);
        controller = std::make_unique<SonyCameraController>(session, clock);
    }

    QMap<quint16, SonyPropDesc> read()
    {
        return KivoTest::runTask(controller->readAllProperties()).value_or(QMap<quint16, SonyPropDesc>{});
    }
    // One operation straight to the body, with exactly the bytes given.
    KivoCameraSim::OperationReply execute(quint16 opcode, std::vector<quint32> parameters, std::optional<QByteArray> data = std::nullopt)
    {
        KivoCameraSim::OperationRequest request;
        request.opcode = opcode;
        request.parameters = std::move(parameters);
        request.data = std::move(data);
        return camera->execute(request).value_or(KivoCameraSim::OperationReply::error(0));
    }
    QByteArray propertyList() { return execute(SonyOpCode::sdioGetAllExtDevicePropInfo, {}).data.value_or(QByteArray()); }

    Platform::VirtualClock clock;
    KivoTest::LogCapture log{KivoLog::LogLevel::info};
    std::shared_ptr<KivoCameraSim::VirtualCamera> camera;
    std::shared_ptr<SonyDialect> dialect;
    Platform::ImageCaptureService service;
    std::shared_ptr<Platform::CameraDevice> device;
    std::shared_ptr<ICCTransport> transport;
    std::shared_ptr<PTPSession> session;
    std::unique_ptr<SonyCameraController> controller;
};

} // namespace

TEST(SonySimulatedBody, RegisteredForTheSonyMake)
{
    const auto body = KivoCameraSim::makeBody(QStringLiteral("sony"));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->identity().model, QStringLiteral("ILCE-7SM3"));
    EXPECT_EQ(body->identity().usbVendorID, SonyUSB::vendorID);
    for (quint16 op : {0x9201, 0x9202, 0x9205, 0x9207, 0x9209, 0x9248}) EXPECT_TRUE(body->operationsSupported().contains(op)) << op;
}

// The demo body keeps its card to itself in PC Remote mode (no storage, and no object of the
// card by any handle, as a responder without storage answers) and shows it, folders and photos
// with their thumbnails, in contents-transfer mode.
TEST(SonySimulatedBody, ShowsItsCardInContentsTransferModeOnly)
{
    const auto body = KivoCameraSim::makeBody(QStringLiteral("sony"));
    ASSERT_TRUE(body);
    auto run = [&](quint16 opcode, std::vector<quint32> parameters) {
        KivoCameraSim::OperationRequest request;
        request.opcode = opcode;
        request.parameters = std::move(parameters);
        return body->execute(request).value_or(KivoCameraSim::OperationReply::error(0));
    };
    auto storageIDs = [&] { return PTPStorageInfo::parseStorageIDs(run(0x1004, {}).data.value_or(QByteArray())); };
    ASSERT_EQ(run(0x1002, {1}).code, PTPResponse::ok);
    EXPECT_TRUE(storageIDs().isEmpty());
    const QList<quint32> cardFiles = body->objectHandles(0x00010001);
    ASSERT_FALSE(cardFiles.isEmpty());
    const quint32 photo = cardFiles.last();
    ASSERT_FALSE(body->object(photo)->isFolder());
    for (quint32 storage : {0xFFFFFFFFu, 0x00010001u}) {
        const auto listing = run(0x1007, {storage, 0, 0});
        EXPECT_EQ(listing.code, PTPResponse::ok);
        EXPECT_TRUE(PTPStorageInfo::parseStorageIDs(listing.data.value_or(QByteArray())).isEmpty()) << Qt::hex << storage;
        EXPECT_EQ(run(0x1006, {storage, 0, 0}).parameters, std::vector<quint32>{0}) << Qt::hex << storage;
    }
    const std::pair<quint16, std::vector<quint32>> refused[] = {
        {0x1005, {0x00010001}}, {0x1008, {photo}}, {0x1009, {photo}}, {0x101B, {photo, 0, 100}}, {0x100A, {photo}}, {0x100B, {photo}},
    };
    for (const auto& [opcode, parameters] : refused) {
        const auto reply = run(opcode, parameters);
        EXPECT_EQ(reply.code, opcode == 0x1005 ? PTPResponse::invalidStorageID : PTPResponse::invalidObjectHandle) << Qt::hex << opcode;
        EXPECT_FALSE(reply.hasData()) << Qt::hex << opcode;
    }
    EXPECT_TRUE(body->object(photo)) << "a refused DeleteObject deletes nothing";
    ASSERT_EQ(run(0x1003, {}).code, PTPResponse::ok);
    ASSERT_EQ(run(SonyContentsTransfer::openSessionOpcode, {1, 1}).code, PTPResponse::ok);
    ASSERT_EQ(run(SonyContentsTransfer::opcode, {1, 0}).code, PTPResponse::ok);
    EXPECT_EQ(storageIDs(), QList<quint32>{0x00010001});

    const auto folders = SonyContentsTransfer::propListNames(
        run(SonyContentsTransfer::getObjectPropList, {0, SonyContentsTransfer::associationFormat, SonyContentsTransfer::objectFileName, 0, 1})
            .data.value_or(QByteArray()),
        SonyContentsTransfer::objectFileName);
    ASSERT_TRUE(folders);
    EXPECT_TRUE(folders->names.contains(QStringLiteral("100MSDCF"))) << folders->names.join(QLatin1Char(' ')).toStdString();
    QStringList photos;
    for (quint32 handle : PTPStorageInfo::parseStorageIDs(run(0x1007, {0xFFFFFFFF, 0, 0}).data.value_or(QByteArray()))) {
        const auto object = body->object(handle);
        ASSERT_TRUE(object);
        if (object->isFolder()) continue;
        photos.append(object->filename);
        EXPECT_FALSE(QImage::fromData(run(0x100A, {handle}).data.value_or(QByteArray()), "jpeg").isNull());
    }
    EXPECT_EQ(photos, (QStringList{"DSC00001.JPG", "DSC00002.JPG", "DSC00003.JPG"}));
}

// A shot fired while the host reads the property lists: the body runs the host's operation under
// its own lock and the list read takes the dialect's, while a shot takes them the other way round.
// Neither may wait on the other (it stalled a test run once).
TEST(SonySimulatedBody, AShotWhileTheHostReadsItsListsNeverStalls)
{
    const auto camera = KivoCameraSim::VirtualCamera::create(KivoCameraSim::makeSonyBody()->identity());
    const auto dialect = SonyDialect::install(*camera, {});
    KivoCameraSim::OperationRequest open;
    open.opcode = PTPOpcode::openSession;
    open.parameters = {1};
    ASSERT_EQ(camera->execute(open).value_or(KivoCameraSim::OperationReply::error(0)).code, PTPResponse::ok);

    std::atomic<bool> stop{false};
    std::atomic<int> lists{0};
    std::thread host([&] {
        KivoCameraSim::OperationRequest read;
        read.opcode = SonyOpCode::sdioGetAllExtDevicePropInfo;
        while (!stop) {
            camera->execute(read);
            ++lists;
        }
    });
    std::promise<void> shotsDone;
    std::thread shutter([&] {
        for (int i = 0; i < 300; ++i) dialect->pressShutterButton(*camera);
        shotsDone.set_value();
    });
    const bool finished = shotsDone.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    stop = true;
    if (!finished) {
        // Both threads wait on each other for good: nothing can be joined, so end the run here.
        std::fprintf(stderr, "the shutter and the host's list reads stalled each other after %d reads\n", lists.load());
        std::fflush(nullptr);
        std::_Exit(1);
    }
    shutter.join();
    host.join();
    EXPECT_GT(lists.load(), 0);
}

TEST_F(SonySimulator, HandshakeListWritesStepsCaptureAndClock)
{
    start({});
    ASSERT_TRUE(KivoTest::runTask(controller->initializeSession(false)));
    EXPECT_EQ(dialect->connectPhases(), (QList<quint32>{1, 2, 3}));
    EXPECT_EQ(controller->protocolVersion(), 3);
    EXPECT_EQ(controller->deviceInfo()->model, QStringLiteral("ILCE-7SM3"));
    EXPECT_TRUE(controller->supports(SonyPropCode::shutterRelease));
    EXPECT_TRUE(controller->listsAreaTimeZoneRead());
    EXPECT_TRUE(log.messages(QStringLiteral("sony.session"))
                    .contains(QStringLiteral("protocol 3.00 (direct writes); vendor list 328 codes")));

    // The list the body was seeded with: every kept property of the real list.
    auto props = read();
    EXPECT_EQ(props.size(), 314);
    EXPECT_EQ(props.value(SonyPropCode::objectInMemory).currentUInt32(), 0x8000u);
    EXPECT_EQ(props.value(0x500C).choices.size(), 5);

    // A direct write, read back; a display-only property refuses.
    const auto apertures = props.value(SonyPropCode::fNumber).choiceUInt32s();
    ASSERT_GE(apertures.size(), 2);
    const quint16 wanted = quint16(apertures.last());
    ASSERT_NE(props.value(SonyPropCode::fNumber).currentUInt32(), wanted);
    EXPECT_TRUE(KivoTest::runTask(controller->setDirect(SonyPropCode::fNumber, PTPValue::fromUInt16(wanted))));
    EXPECT_EQ(read().value(SonyPropCode::fNumber).currentUInt32(), wanted);
    try {
        KivoTest::runTask(controller->setDirect(SonyPropCode::exposureMode, PTPValue::fromUInt32(1)));
        ADD_FAILURE() << "display-only property written";
    } catch (const PTPSession::PTPError& e) {
        EXPECT_EQ(e.code(), PTPResponse::accessDenied);
    }

    // The body locks a property: the write is refused and the list shows it.
    dialect->setEnabled(SonyPropCode::iso, 0);
    EXPECT_THROW(KivoTest::runTask(controller->setDirect(SonyPropCode::iso, PTPValue::fromUInt32(0x00FFFFFF))),
                 PTPSession::PTPError);
    EXPECT_FALSE(read().value(SonyPropCode::iso).isWritable());

    // One notch of the shutter speed moves to the next choice.
    props = read();
    const auto speeds = props.value(SonyPropCode::shutterSpeed).choiceUInt32s();
    const qsizetype at = speeds.indexOf(*props.value(SonyPropCode::shutterSpeed).currentUInt32());
    ASSERT_GE(at, 0);
    ASSERT_LT(at + 1, speeds.size());
    EXPECT_TRUE(KivoTest::runTask(controller->step(SonyPropCode::shutterSpeed, 1)));
    EXPECT_EQ(read().value(SonyPropCode::shutterSpeed).currentUInt32(), speeds.at(at + 1));

    // A press: one image waits, served byte-exact under the in-memory handle.
    EXPECT_TRUE(KivoTest::runTask(controller->shutter(true, true)));
    EXPECT_TRUE(dialect->halfPressed());
    EXPECT_TRUE(KivoTest::runTask(controller->shutter(false, true)));
    EXPECT_TRUE(KivoTest::runTask(controller->shutter(false, false)));
    EXPECT_TRUE(KivoTest::runTask(controller->shutter(true, false)));
    EXPECT_FALSE(dialect->halfPressed());
    EXPECT_EQ(read().value(SonyPropCode::objectInMemory).currentUInt32(), 0x8001u);
    const auto info = KivoTest::runTask(controller->getObjectInfo(SonyObject::inMemory));
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isJPEG());
    EXPECT_EQ(info->filename, QStringLiteral("DSC00001.JPG"));
    const QByteArray expected = camera->object(SonyObject::inMemory)->content->readAll();
    EXPECT_EQ(qsizetype(info->objectSize), expected.size());
    EXPECT_EQ(KivoTest::runTask(controller->downloadObject(SonyObject::inMemory)), expected);
    EXPECT_EQ(read().value(SonyPropCode::objectInMemory).currentUInt32(), 0x8000u);
    EXPECT_THROW(KivoTest::runTask(controller->downloadObject(SonyObject::inMemory)), PTPSession::PTPError);

    // The clock: the packings are tried in order until the body takes one; the read gives
    // back what was written.
    const QDateTime chosen(QDate(2030, 1, 2), QTime(3, 4, 5), QTimeZone::utc());
    std::optional<SonyClock::Encoding> taken;
    for (auto encoding : SonyClock::allEncodings) {
        const auto response =
            KivoTest::runTask(controller->setDateTimeRaw(SonyClock::payload(chosen, QTimeZone(3600), encoding)));
        ASSERT_TRUE(response);
        if (response->isOK()) {
            taken = encoding;
            break;
        }
    }
    EXPECT_EQ(taken, SonyClock::Encoding::standard);
    const auto reply = KivoTest::runTask(controller->readAreaTimeZone());
    ASSERT_TRUE(reply && reply->isOK());
    const auto reading = SonyClock::parseAreaTimeZone(reply->data);
    ASSERT_TRUE(reading);
    EXPECT_LT(std::abs(chosen.secsTo(reading->date)), 5);
}

namespace {
QByteArray encoded(const PTPValue& value)
{
    PTPEncoder e;
    e.writeValue(value);
    return e.takeData();
}
QByteArray le64(quint64 n)
{
    QByteArray bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[i] = char((n >> (8 * i)) & 0xFF);
    return bytes;
}
// The current value of `code` as a 0x9209 list carries it. The reader keeps every type of the
// a7S III list but the 64-bit ones, whose entries are code, type, flags, default, current.
QByteArray currentBytes(const QByteArray& list, quint16 code)
{
    const auto dump = SonyPropDesc::parseAllDetailed(list, {code});
    if (const auto kept = dump.props.constFind(code); kept != dump.props.cend()) return encoded(kept->current);
    return dump.raw.value(code).mid(6 + 8, 8);
}
} // namespace

// A direct write meets what the real a7S III list says of each property: its get/set flag, its
// type, and its range or settable (first) list, whichever layout the host reads; a value the list
// allows only in its second list (what the body may report) is refused as any value outside is,
// with Invalid DeviceProp Value. A 3.00 session also takes a 16-bit value sent as 32 bits (how the
// f-number goes to these bodies), an older session only the listed width.
TEST_F(SonySimulator, WritesFollowTheListsFlagsTypesAndChoices)
{
    start({});
    struct Case {
        const char* what;
        quint16 code;
        QByteArray data;
        quint16 response;
        QByteArray currentAfter;
        quint32 sessionVersion = 300;
    };
    const auto text = [](const char* t) { return encoded(PTPValue::fromString(QString::fromLatin1(t))); };
    const Case cases[] = {
        {"get-only text (firmware)", 0xD040, text("9.99"), PTPResponse::accessDenied, text("3.00")},
        {"get-only count (images waiting)", SonyPropCode::objectInMemory, encoded(PTPValue::fromUInt16(0x8005)),
         PTPResponse::accessDenied, encoded(PTPValue::fromUInt16(0x8000))},
        {"16-bit f-number as 32 bits", SonyPropCode::fNumber, encoded(PTPValue::fromUInt32(560)), PTPResponse::ok,
         encoded(PTPValue::fromUInt16(560))},
        {"32 bits beyond 16", SonyPropCode::fNumber, encoded(PTPValue::fromUInt32(0x10000 + 450)), PTPResponse::invalidParameter,
         encoded(PTPValue::fromUInt16(560))},
        {"32 bits on a 2.00 session", SonyPropCode::fNumber, encoded(PTPValue::fromUInt32(450)), PTPResponse::invalidParameter,
         encoded(PTPValue::fromUInt16(560)), 200},
        {"64-bit from its list (1/500)", 0xD19F, le64(0x1000001F4), PTPResponse::ok, le64(0x1000001F4)},
        {"64-bit off its list", 0xD19F, le64(12345), KivoCameraSim::Code::invalidDevicePropValue, le64(0x1000001F4)},
        {"64-bit of the wrong size", 0xD04B, QByteArray(4, '\x01'), PTPResponse::invalidParameter, le64(0)},
        {"64-bit range", 0xD04B, le64(0x0123456789ABCDEF), PTPResponse::ok, le64(0x0123456789ABCDEF)},
        {"settable text", 0xD04C, text("Studio A"), PTPResponse::ok, text("Studio A")},
        // Ranges: 0xD210 164 to 220, 0xD16A 1 to 5999, 0xD16B 10 to 600 in steps of 10, 0xD0FB -9 to 9.
        {"range at its maximum", 0xD210, encoded(PTPValue::fromUInt8(220)), PTPResponse::ok, encoded(PTPValue::fromUInt8(220))},
        {"range above its maximum", 0xD210, encoded(PTPValue::fromUInt8(221)), KivoCameraSim::Code::invalidDevicePropValue,
         encoded(PTPValue::fromUInt8(220))},
        {"16-bit range far above", 0xD16A, encoded(PTPValue::fromUInt16(60000)), KivoCameraSim::Code::invalidDevicePropValue,
         encoded(PTPValue::fromUInt16(1))},
        {"range between its steps", 0xD16B, encoded(PTPValue::fromUInt16(35)), KivoCameraSim::Code::invalidDevicePropValue,
         encoded(PTPValue::fromUInt16(30))},
        {"range on a step", 0xD16B, encoded(PTPValue::fromUInt16(40)), PTPResponse::ok, encoded(PTPValue::fromUInt16(40))},
        {"signed range below its minimum", 0xD0FB, encoded(PTPValue::fromInt8(-10)), KivoCameraSim::Code::invalidDevicePropValue,
         encoded(PTPValue::fromInt8(0))},
        {"signed range at its minimum", 0xD0FB, encoded(PTPValue::fromInt8(-9)), PTPResponse::ok, encoded(PTPValue::fromInt8(-9))},
        // 0x500C lists 3, 0x8001, 0x8003 as settable and 2, 1, 3, 0x8001, 0x8003 as reported.
        {"only in the second list", 0x500C, encoded(PTPValue::fromUInt16(2)), KivoCameraSim::Code::invalidDevicePropValue,
         encoded(PTPValue::fromUInt16(3))},
        {"only in the second list, a 2.00 session", 0x500C, encoded(PTPValue::fromUInt16(1)), KivoCameraSim::Code::invalidDevicePropValue,
         encoded(PTPValue::fromUInt16(3)), 200},
        {"in the first list", 0x500C, encoded(PTPValue::fromUInt16(0x8001)), PTPResponse::ok, encoded(PTPValue::fromUInt16(0x8001))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(execute(SonyOpCode::sdioGetExtDeviceInfo, {c.sessionVersion}).code, PTPResponse::ok);
        EXPECT_EQ(execute(SonyOpCode::sdioSetExtDevicePropValue, {c.code}, c.data).code, c.response);
        EXPECT_EQ(currentBytes(propertyList(), c.code).toHex(), c.currentAfter.toHex());
    }

    // Every property the list does not let the host set (get-only, or not enabled now) refuses
    // a write in its own width and a dial step, whatever its form (a range, an empty or a full
    // list, none), and the list stays as it was.
    ASSERT_EQ(execute(SonyOpCode::sdioGetExtDeviceInfo, {300}).code, PTPResponse::ok);
    const QByteArray before = propertyList();
    const auto first = SonyPropDesc::parseAllDetailed(before);
    QSet<quint16> codes(first.skippedCodes.cbegin(), first.skippedCodes.cend());
    for (auto it = first.props.cbegin(); it != first.props.cend(); ++it) codes.insert(it.key());
    QList<quint16> notSettable;
    const auto entries = SonyPropDesc::parseAllDetailed(before, codes).raw;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (it->at(4) != 0 && it->at(5) == 1) continue;
        const auto type = quint16(quint8(it->at(2)) | (quint8(it->at(3)) << 8));
        const auto width = byteWidth(PTPDataType(type));
        notSettable << it.key();
        const QByteArray value = width ? QByteArray(*width, '\x01') : text("9.99");
        EXPECT_EQ(execute(SonyOpCode::sdioSetExtDevicePropValue, {it.key()}, value).code, PTPResponse::accessDenied)
            << Qt::hex << it.key();
        EXPECT_EQ(execute(SonyOpCode::sdioControlDevice, {it.key()}, QByteArray(1, '\x01')).code, PTPResponse::accessDenied)
            << "step " << Qt::hex << it.key();
    }
    // 0xD218 is a get-only range (-1 to 100), 0xD20F a range not enabled, 0xD040 a get-only text.
    for (quint16 code : {quint16(0xD040), quint16(0xD218), quint16(0xD20F), SonyPropCode::objectInMemory})
        EXPECT_TRUE(notSettable.contains(code)) << Qt::hex << code;
    EXPECT_EQ(propertyList(), before);
}

namespace {
// The images a press leaves in the buffer, taken out one by one: name, format and first bytes.
struct Served {
    QString name;
    quint16 format = 0;
    bool wellFormed = false; // an ARW is a little-endian TIFF, a HEIF an ISO media file, a JPEG starts with SOI
};
QCoro::Task<QList<Served>> takeEveryImage(SonyCameraController& controller, const SonyDialect& dialect)
{
    QList<Served> out;
    for (;;) {
        const auto waiting = dialect.propertyValue(SonyPropCode::objectInMemory).value_or(PTPValue()).asUInt32().value_or(0);
        if (waiting <= SonyObject::readyThreshold) co_return out;
        const SonyObjectInfo info = co_await controller.getObjectInfo(SonyObject::inMemory);
        const QByteArray bytes = co_await controller.downloadObject(SonyObject::inMemory);
        const bool sized = qsizetype(info.objectSize) == bytes.size();
        const bool shaped = info.objectFormat == SonyObject::rawFormat    ? bytes.startsWith(QByteArray("II*\0", 4))
                            : info.objectFormat == SonyObject::heifFormat ? bytes.mid(4, 4) == "ftyp"
                                                                          : bytes.startsWith("\xFF\xD8");
        out.append({info.filename, info.objectFormat, sized && shaped});
    }
}
} // namespace

// A press gives what the file type asks for: the ARW first, then the JPEG or HEIF of the same
// shot, each its own image in the buffer.
TEST_F(SonySimulator, ShotsFollowTheFileType)
{
    start({});
    ASSERT_TRUE(KivoTest::runTask(controller->initializeSession(false)));
    struct Case {
        quint8 family; // 0xD287: 1 JPEG, 2 HEIF 4:2:2
        quint8 fileType;
        QList<std::pair<QString, quint16>> images;
    };
    const Case cases[] = {
        {1, 1, {{"DSC00001.ARW", SonyObject::rawFormat}}},
        {1, 2, {{"DSC00002.ARW", SonyObject::rawFormat}, {"DSC00002.JPG", SonyObject::jpegFormat}}},
        {1, 3, {{"DSC00003.JPG", SonyObject::jpegFormat}}},
        {2, 4, {{"DSC00004.ARW", SonyObject::rawFormat}, {"DSC00004.HIF", SonyObject::heifFormat}}},
        {2, 5, {{"DSC00005.HIF", SonyObject::heifFormat}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.fileType));
        ASSERT_TRUE(KivoTest::runTask(controller->setDirect(SonyPropCode::jpegHeifSwitch, PTPValue::fromUInt8(c.family))));
        ASSERT_TRUE(KivoTest::runTask(controller->setDirect(SonyPropCode::fileType, PTPValue::fromUInt8(c.fileType))));
        ASSERT_TRUE(KivoTest::runTask(controller->control(SonyPropCode::shutterRelease, 2)));
        ASSERT_TRUE(KivoTest::runTask(controller->control(SonyPropCode::shutterRelease, 1)));
        EXPECT_EQ(read().value(SonyPropCode::objectInMemory).currentUInt32(), SonyObject::readyThreshold + quint32(c.images.size()));
        const auto served = KivoTest::runTask(takeEveryImage(*controller, *dialect));
        ASSERT_TRUE(served);
        QList<std::pair<QString, quint16>> got;
        for (const Served& image : *served) {
            got.append({image.name, image.format});
            EXPECT_TRUE(image.wellFormed) << image.name.toStdString();
        }
        EXPECT_EQ(got, c.images);
    }
}

TEST_F(SonySimulator, StepWritesBodyWithTheOlderListAndBusyReads)
{
    start({.protocolVersion = 200, .busyListReadsAfterCapture = 3});
    ASSERT_TRUE(KivoTest::runTask(controller->initializeSession(true)));
    EXPECT_EQ(controller->protocolVersion(), 2);
    EXPECT_EQ(dialect->propertyValue(SonyPropCode::priorityMode), PTPValue::fromUInt8(1));
    const auto props = read();
    EXPECT_EQ(props.size(), 315); // with the compression setting 2.00 bodies list
    EXPECT_EQ(props.value(0x500C).choices.size(), 3); // the first list only

    EXPECT_TRUE(KivoTest::runTask(controller->control(SonyPropCode::shutterRelease, 2)));
    log.clear();
    EXPECT_EQ(read().value(SonyPropCode::objectInMemory).currentUInt32(), 0x8001u);
    EXPECT_EQ(log.messages(QStringLiteral("ptp")), QStringList{QStringLiteral("opcode 0x9209 ready after 3 retries (0.30s)")});
}

// A host that speaks 2.00 finds the compression setting listed settable and enabled, whether the
// body is a 2.00 one or a newer one answering in 2.00; its write is taken, read back, and the
// shots follow it. A host that speaks 3.00 to the newer body finds no such setting.
TEST_F(SonySimulator, TheCompressionSettingAHostOf200SeesItCanWrite)
{
    for (const quint16 bodyVersion : {quint16(200), quint16(300)}) {
        SCOPED_TRACE(bodyVersion);
        start({.protocolVersion = bodyVersion});
        auto run = [this](quint16 opcode, std::vector<quint32> parameters, std::optional<QByteArray> data = std::nullopt) {
            return execute(opcode, std::move(parameters), std::move(data));
        };
        ASSERT_EQ(run(SonyOpCode::sdioGetExtDeviceInfo, {200}).code, PTPResponse::ok);
        const auto listed = SonyPropDesc::parseAll(run(SonyOpCode::sdioGetAllExtDevicePropInfo, {}).data.value_or(QByteArray()));
        ASSERT_TRUE(listed.contains(0x5004));
        EXPECT_TRUE(listed.value(0x5004).isWritable());
        EXPECT_EQ(listed.value(0x5004).choiceUInt32s(), (QList<quint32>{0x02, 0x03, 0x10, 0x13}));
        EXPECT_EQ(listed.value(0x5004).currentUInt32(), 0x03u) << "Fine while the body shoots JPEG";

        EXPECT_EQ(run(SonyOpCode::sdioSetExtDevicePropValue, {0x5004}, QByteArray(1, char(0x13))).code, PTPResponse::ok);
        EXPECT_EQ(SonyPropDesc::parseAll(run(SonyOpCode::sdioGetAllExtDevicePropInfo, {}).data.value_or(QByteArray())).value(0x5004).currentUInt32(),
                  0x13u);
        EXPECT_EQ(run(SonyOpCode::sdioSetExtDevicePropValue, {0x5004}, QByteArray(1, char(0x04))).code,
                  KivoCameraSim::Code::invalidDevicePropValue)
            << "a value off the list";
        dialect->pressShutterButton(*camera);
        EXPECT_EQ(dialect->propertyValue(SonyPropCode::objectInMemory), PTPValue::fromUInt16(0x8002)) << "RAW + JPEG: an ARW and a JPEG";
        EXPECT_EQ(camera->object(SonyObject::inMemory)->format, SonyObject::rawFormat);

        if (bodyVersion == 300) {
            ASSERT_EQ(run(SonyOpCode::sdioGetExtDeviceInfo, {300}).code, PTPResponse::ok);
            EXPECT_FALSE(SonyPropDesc::parseAll(run(SonyOpCode::sdioGetAllExtDevicePropInfo, {}).data.value_or(QByteArray())).contains(0x5004));
            EXPECT_EQ(run(SonyOpCode::sdioSetExtDevicePropValue, {0x5004}, QByteArray(1, char(0x03))).code, PTPResponse::devicePropNotSupported);
        }
    }
}

#endif
