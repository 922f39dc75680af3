// The controller against the simulated Canon EOS body on the virtual USB port.
// Built once the simulator library is in the tree.
#if __has_include("tools/ptp-camera-sim/VirtualCamera.h")

#include "KivoPTPKit/Engine/CardSlotReader.h"
#include "CanonFakeCamera.h"
#include "SimulatorSession.h"
#include "PTPRealData.h"

#include "KivoPTPKit/Camera/CanonImageQuality.h"
#include "PTPWire/PTPDecoder.h"
#include "KivoPTPKit/Transport/ICCTransport.h"
#include "Platform/ImageCapture/CameraDevice.h"
#include "Platform/ImageCapture/ImageCaptureService.h"
#include "tools/ptp-camera-sim/VirtualCamera.h"
#include "TestSupport/TestSupport.h"
#include "tools/ptp-camera-sim/CanonEOSDialect.h"
#include "tools/ptp-camera-sim/SimulatedBodies.h"

#include <QBuffer>
#include <QMap>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace KivoPTPKit;
using KivoCameraSim::CanonEOSDialect;

namespace {

// Joins both ends of one connection: the controller talks through session, transport and device to
// the virtual camera. Tests act as the host through the controller or raw session requests, then
// check the outcome on the body's side through the dialect and the camera.
class CanonSimulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Waits on this clock pass in virtual time, so a retry loop costs the test no real delay.
        clock.setAutoAdvance(true);
        camera = KivoCameraSim::VirtualCamera::create(KivoCameraSim::VirtualCamera::Identity{});
        // The three photos matter later: new shots are numbered after them, starting at IMG_0004,
        // and the card walk adds them to its total.
        camera->fillCard(3, 1 << 20);
        dialect = CanonEOSDialect::install(*camera);
        // The body goes on the virtual USB port; the device's own session open sends OpenSession.
        device = camera->attach(service);
        const auto openFailure = KivoTest::openDeviceSession(*device);
        // The message is evaluated only when opening failed, so dereferencing the failure here is
        // valid. A fatal failure in SetUp also keeps the test body from running with a null
        // controller.
        ASSERT_FALSE(openFailure) << openFailure->toStdString();
        transport = std::make_shared<ICCTransport>(device.get());
        session = std::make_shared<PTPSession>(transport, clock);
        controller = std::make_unique<CanonCameraController>(session, clock);
    }

    // A poll that gives no value becomes an empty list. That differs from an idle body, which
    // still sends its terminator, so an idle poll has size 1.
    QList<CanonEvent> poll() { return KivoTest::runTask(controller->pollEvents(true)).value_or(QList<CanonEvent>{}); }

    // Later records overwrite earlier ones, so two changes of one property in the same poll yield
    // the second value. The result is empty when the property did not change at all.
    static std::optional<quint32> lastValue(const QList<CanonEvent>& events, quint16 property)
    {
        std::optional<quint32> value;
        for (const auto& e : events)
            if (e.code == CanonEOSEvent::propValueChanged && e.propertyCode() == property) value = e.propertyValue();
        return value;
    }

    // Members are destroyed in reverse order: controller, session and transport go before the
    // device, whose raw pointer the transport was given. Keep this order when adding members.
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
    // Code 0 marks the terminator that closes a poll, which is why the sizes checked below are one
    // more than the number of real records.
    EXPECT_EQ(dump.last().code, 0u);
    EXPECT_EQ(lastValue(dump, 0xD101), 0x30u);
    EXPECT_EQ(lastValue(dump, 0xD103), 0x48u);
    // Optional, so that a dump without the list can be told from one whose list is empty.
    std::optional<QList<quint32>> apertures;
    std::optional<CanonImageQuality> quality;
    QList<CanonImageQuality> qualities;
    for (const auto& e : dump) {
        if (e.code == CanonEOSEvent::availListChanged && e.propertyCode() == 0xD101) apertures = e.availablePropertyValues();
        // The quality property is decoded from its raw bytes instead of being read as plain 32-bit
        // values like the aperture.
        if (e.code == CanonEOSEvent::availListChanged && e.propertyCode() == 0xD120)
            qualities = CanonImageQuality::decodeAvailableList(e.availableValuesData().value_or(QByteArray()));
        if (e.code == CanonEOSEvent::propValueChanged && e.propertyCode() == 0xD120)
            quality = CanonImageQuality::decode(e.propertyValueData().value_or(QByteArray()));
    }
    ASSERT_TRUE(apertures.has_value());
    // This is the value that "f/8.0" must produce below. It differs from the starting 0x30, so the
    // change can be seen.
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
        // Reached only when no exception was thrown; without it a silently accepted value would
        // pass the test.
        ADD_FAILURE() << "accepted";
    } catch (const PTPSession::PTPError& e) {
        EXPECT_EQ(e.code(), PTPResponse::invalidParameter);
    }

    // Capture to the host: no shots until the host capacity is known.
    KivoTest::runTask(controller->setCaptureDestination(4));
    // The poll after each setter is what fetches the new value: the shot count is 0 here and
    // becomes 999 once the capacity has been sent.
    EXPECT_EQ(lastValue(poll(), 0xD11B), 0u);
    KivoTest::runTask(controller->setHostCapacity());
    EXPECT_EQ(lastValue(poll(), 0xD11B), 999u);

    // Release: the new JPEG is announced by a transfer request, downloaded byte-exact, and
    // TransferComplete frees it in the body.
    KivoTest::runTask(controller->takePicture());
    const auto shot = poll();
    // One transfer request plus the terminator. The check is fatal because the lines below index
    // into the list.
    ASSERT_EQ(shot.size(), 2);
    EXPECT_EQ(shot[0].code, CanonEOSEvent::requestObjectTransfer);
    const quint32 handle = shot[0].objectHandle().value();
    EXPECT_EQ(shot[0].objectFormatCode(), 0x3801u);
    EXPECT_EQ(shot[0].objectFileSize(), 2'500'000u);
    // The content has to be read before the transfer is reported complete, because the object is
    // gone from the body afterwards.
    const QByteArray expected = camera->object(handle)->content->readAll();
    EXPECT_EQ(KivoTest::runTask(controller->downloadObject(handle, shot[0].objectFileSize(), false)), expected);
    KivoTest::runTask(controller->notifyTransferComplete(handle));
    EXPECT_EQ(dialect->completedTransfers(), QList<quint32>{handle});
    EXPECT_FALSE(camera->object(handle).has_value());

    // RAW+JPEG to card 1 and host, announced for block-wise reads, streamed to a file.
    KivoTest::runTask(controller->setImageQuality(CanonImageQuality{{{6, 0, 4}, {1, 0, 3}}}));
    auto options = CanonEOSDialect::Options{};
    // With this option the body announces shots with the 64LFN record instead of the plain
    // transfer request, which the loop below expects.
    options.announce64LFN = true;
    dialect->setOptions(options);
    KivoTest::runTask(controller->setCaptureDestination(5));
    // Drains the records caused by the new settings, so that the next poll holds just the two
    // shots and the terminator.
    poll();
    KivoTest::runTask(controller->takePicture());
    const auto pair = poll();
    ASSERT_EQ(pair.size(), 3);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(pair[i].code, CanonEOSEvent::requestObjectTransfer64LFN);
        const quint32 h = pair[i].objectHandle().value();
        QBuffer file;
        file.open(QIODevice::WriteOnly);
        // The download returns the number of bytes written, which must match the announced size;
        // the content is compared separately.
        EXPECT_EQ(KivoTest::runTask(controller->downloadObjectTo(h, pair[i].objectFileSize(), true, &file)),
                  pair[i].objectFileSize());
        // These transfers are not reported complete, so the objects can still be read here and are
        // found by the card walk below.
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
    // Three photos from fillCard plus the RAW and JPEG pair. The first shot went to the host alone
    // and was freed, so it does not count.
    ASSERT_EQ(card.images.size(), 5);
    EXPECT_EQ(card.images[0].folder, QStringLiteral("100KIVO"));
    // The first shot used number 4, so the pair gets 5. The list is not ordered by this key:
    // 100CANON would sort before 100KIVO, yet the old photos come first.
    EXPECT_EQ(card.images[3].sortKey(), QStringLiteral("100CANON/IMG_0005.CR3")); // numbered after the card's files
    EXPECT_EQ(KivoTest::runTask(controller->countCardImages({0x00010001})), std::optional<int>(5));

    KivoTest::runTask(controller->leaveRemoteMode());
    EXPECT_EQ(dialect->remoteMode(), 0u);
}

TEST_F(CanonSimulator, BusyBodyAndCardOnlyShots)
{
    KivoTest::runTask(controller->enterRemoteMode());
    // Discards the initial dump, so that the next poll holds only what the shutter button caused.
    poll();
    // A body busy for a while: the busy-retried download waits it out in virtual time.
    dialect->pressShutterButton();
    const auto added = poll();
    ASSERT_EQ(added.size(), 2);
    EXPECT_EQ(added[0].code, CanonEOSEvent::objectAddedEx); // card only: no transfer request
    const quint32 handle = added[0].objectHandle().value();
    // The opcode must be the one the download sends, or the busy answers would not reach it and no
    // retry would be exercised.
    camera->scriptBusy(0x9104, 3);
    // A card-only shot comes without a transfer request, so the download is started with no known
    // size.
    EXPECT_EQ(KivoTest::runTask(controller->downloadObject(handle, std::nullopt, false)),
              camera->object(handle)->content->readAll());

    // Events for a dial turned on the body.
    dialect->turnDial(0xD103, 0x60);
    EXPECT_EQ(lastValue(poll(), 0xD103), 0x60u);
}

namespace {

// The extended device information as EOS bodies lay it out: its own length, then 32-bit lists
// of events and of properties, then a last 32-bit list. Absent when the bytes do not hold it.
struct DeviceInfoEx {
    QList<quint32> events;
    QList<quint32> properties;
    // Kept without a meaning of its own; the test only compares it with the recorded one.
    QList<quint32> last;
};

// Strict on purpose: a wrong length, a truncated list or a leftover byte makes the whole result
// absent, so a value means the entire block fits the layout.
std::optional<DeviceInfoEx> readDeviceInfoEx(const QByteArray& data)
{
    PTPDecoder d(data);
    const auto length = d.readUInt32();
    // The length counts its own four bytes. Three empty lists take 4 + 3 * 4 = 16 bytes, so the
    // first field must then read 16.
    if (!length || *length != quint32(data.size())) return std::nullopt;
    auto list = [&]() -> std::optional<QList<quint32>> {
        const auto count = d.readUInt32();
        // An entry takes four bytes, so a larger count cannot fit and is refused before reading. A
        // count that passes may still overrun what is left, which the check on each read catches.
        if (!count || *count > quint32(data.size()) / 4) return std::nullopt;
        QList<quint32> out;
        for (quint32 i = 0; i < *count; ++i) {
            const auto v = d.readUInt32();
            if (!v) return std::nullopt;
            out.append(*v);
        }
        return out;
    };
    DeviceInfoEx info;
    // The lists are read in the order they are stored, because each call to list() continues where
    // the shared decoder stopped.
    for (auto* target : {&info.events, &info.properties, &info.last}) {
        auto values = list();
        if (!values) return std::nullopt;
        *target = *values;
    }
    // A successful read means bytes remain. For example, 17 bytes with a length of 17 and three
    // empty lists pass the first check and fail here.
    if (d.readUInt8()) return std::nullopt;   // nothing may follow
    return info;
}

} // namespace

TEST_F(CanonSimulator, DeviceInfoExHasTheShapeOfARealBody)
{
    const auto real = readDeviceInfoEx(KivoTest::RealData::dataset(QStringLiteral("canon-eos-r-getdeviceinfoex-9108.hex")));
    ASSERT_TRUE(real);
    // The counts pin the parser to the recorded reply, so the comparison below rests on a block
    // that was read in full.
    EXPECT_EQ(real->events.size(), 19);
    EXPECT_EQ(real->properties.size(), 127);

    const auto reply = KivoTest::runTask(session->send(0x9108));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->code, PTPResponse::ok);
    const auto simulated = readDeviceInfoEx(reply->data);
    ASSERT_TRUE(simulated) << reply->data.toHex().toStdString();
    // Only this list must match exactly. For events and properties the simulated body just has to
    // include the codes named below.
    EXPECT_EQ(simulated->last, real->last);
    for (quint32 event : {0xC181u, 0xC186u, 0xC189u, 0xC18Au})
        EXPECT_TRUE(simulated->events.contains(event) && real->events.contains(event)) << std::hex << event;
    // Every property the body reports in its events is listed, as real bodies list theirs.
    for (quint32 property : {0xD101u, 0xD102u, 0xD103u, 0xD105u, 0xD109u, 0xD11Bu, 0xD11Cu, 0xD120u})
        EXPECT_TRUE(simulated->properties.contains(property)) << std::hex << property;
}

TEST_F(CanonSimulator, ShutterButtonPressesAsOnABody)
{
    constexpr quint16 on = 0x9128;
    constexpr quint16 off = 0x9129;
    // One request with its expected response code and the number of files it should add. A
    // scripted value of 0 leaves the answer to the simulator.
    struct Step {
        quint16 opcode;
        QList<quint32> parameters;
        quint16 code;
        int newObjects;
        quint16 scripted = 0;   // an answer scripted for this request
    };
    // The rows form one sequence, each starting from the button state the previous one left. The
    // final press succeeds and adds a file, which shows that the refused and scripted presses
    // before it did not leave the button held.
    const Step steps[] = {
        {on, {3, 0}, PTPResponse::generalError, 0},      // not in remote mode yet
        {0x9114, {1}, PTPResponse::ok, 0},
        {on, {1, 0}, PTPResponse::ok, 0},                 // half press: focus only
        {on, {1, 0}, PTPResponse::deviceBusy, 0},         // still held
        {off, {1}, PTPResponse::ok, 0},
        {on, {2, 0}, PTPResponse::ok, 1},                 // full press takes the picture
        {on, {3, 0}, PTPResponse::deviceBusy, 0},         // the button is still down
        {off, {2}, PTPResponse::ok, 0},
        {on, {3, 0}, PTPResponse::ok, 1},
        {off, {3}, PTPResponse::ok, 0},
        {on, {4, 0}, PTPResponse::invalidParameter, 0},
        {on, {3, 0}, CanonEOSDialect::notReady, 0, CanonEOSDialect::notReady},
        {on, {3, 0}, PTPResponse::deviceBusy, 0, PTPResponse::deviceBusy},
        {on, {3, 0}, PTPResponse::ok, 1},
    };
    const auto files = [&] {
        int count = 0;
        // Folders are left out, so a shot that also creates a folder still counts as one new file.
        for (quint32 h : camera->objectHandles()) count += camera->object(h)->isFolder() ? 0 : 1;
        return count;
    };
    int index = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(index++);
        if (step.scripted) camera->scriptAnswer(step.opcode, step.scripted, 1);
        const int before = files();
        // A refusal comes back as a reply with its code and not as an exception, so the check
        // below only establishes that an answer arrived.
        const auto reply = KivoTest::runTask(session->send(step.opcode, step.parameters));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->code, step.code);
        EXPECT_EQ(files() - before, step.newObjects);
    }
}

TEST_F(CanonSimulator, ReplugStartsTheBodyOutOfRemoteMode)
{
    KivoTest::runTask(controller->enterRemoteMode());
    ASSERT_EQ(dialect->remoteMode(), 1u);
    // Leaves the shutter half pressed, so the replug happens in the middle of an operation and not
    // from an idle body.
    const auto reply = KivoTest::runTask(session->send(0x9128, {1, 0}));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->code, PTPResponse::ok);
    camera->unplug();
    // No session is opened on the new connection, so the checks below see the state the body
    // itself starts with.
    camera->attach(service);
    EXPECT_EQ(dialect->remoteMode(), 0u);
    EXPECT_EQ(dialect->eventMode(), 0u);
    EXPECT_FALSE(camera->isSessionOpen());
}

namespace {

// The first property whose allowed list comes before its value; none when every list that has
// a value follows it.
std::optional<quint16> listBeforeItsValue(const QList<CanonEvent>& events)
{
    // Both maps hold the index of a property's first record. A value at 4 and a list at 9 are in
    // order; a list at 2 and a value at 7 make the function return that property.
    QMap<quint16, qsizetype> firstValue;
    QMap<quint16, qsizetype> firstList;
    for (qsizetype i = 0; i < events.size(); ++i) {
        const auto code = events[i].propertyCode();
        // Records without a property code, such as the terminator, play no part in the order.
        if (!code) continue;
        // Whatever carries a property code and is not a value change is counted as a list.
        auto& first = events[i].code == CanonEOSEvent::propValueChanged ? firstValue : firstList;
        if (!first.contains(*code)) first.insert(*code, i);
    }
    // QMap iterates by key, so with several offenders the lowest property code is returned, not
    // the one earliest in the dump.
    for (auto it = firstList.cbegin(); it != firstList.cend(); ++it)
        if (firstValue.contains(it.key()) && firstValue.value(it.key()) > it.value()) return it.key();
    return std::nullopt;
}

// Does no bounds check; the caller must make sure that four bytes exist at the offset.
quint32 le32(const QByteArray& data, qsizetype at) { return qFromLittleEndian<quint32>(data.constData() + at); }

} // namespace

TEST_F(CanonSimulator, FirstDumpSendsEachValueBeforeItsListAsRealBodiesDo)
{
    for (const char* name : {"canon-eos-5dmark3-getevent-initial.hex", "canon-eos-5dsr-getevent-initial.hex",
                             "canon-eos-60d-getevent-initial.hex", "canon-eos-m50-getevent-initial.hex"}) {
        const auto events = CanonEvent::parseAll(KivoTest::RealData::dataset(QString::fromLatin1(name)));
        // A recording that parsed to nothing would satisfy the order check trivially, so a real
        // number of events is required first.
        EXPECT_GT(events.size(), 100) << name;
        EXPECT_EQ(listBeforeItsValue(events), std::nullopt) << name;
    }
    ASSERT_EQ(KivoTest::runTask(session->send(0x9114, {1}))->code, PTPResponse::ok);
    ASSERT_EQ(KivoTest::runTask(session->send(0x9115, {1}))->code, PTPResponse::ok);
    // Sent raw instead of through the controller, so the reply goes through the same parser as the
    // recordings and its record order is compared directly.
    const auto reply = KivoTest::runTask(session->send(0x9116));
    ASSERT_TRUE(reply);
    const auto events = CanonEvent::parseAll(reply->data);
    // Without at least one list in the dump, the order check below would prove nothing.
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const auto& e) { return e.code == CanonEOSEvent::availListChanged; }));
    EXPECT_EQ(listBeforeItsValue(events), std::nullopt);
}

// A card shot's ObjectAddedEx and a host shot's transfer request put size, parent and name
// where the bodies put them.
TEST_F(CanonSimulator, ObjectRecordsCarrySizeParentAndNameAtTheBodiesOffsets)
{
    ASSERT_EQ(KivoTest::runTask(session->send(0x9114, {1}))->code, PTPResponse::ok);
    ASSERT_EQ(KivoTest::runTask(session->send(0x9115, {1}))->code, PTPResponse::ok);
    poll();
    // Both records hold the same fields at different offsets: the size is at 20 in the card record
    // but at 12 in the transfer request. The handle is at 0 in both.
    const struct {
        quint32 destination;
        quint32 record;
        qsizetype storageAt;
        qsizetype formatAt;
        qsizetype sizeAt;
        qsizetype parentAt;
        qsizetype nameAt;
        const char* name;
    } cases[] = {
        {1, CanonEOSEvent::objectAddedEx, 4, 8, 20, 24, 32, "IMG_0004.JPG"},
        {4, CanonEOSEvent::requestObjectTransfer, 8, 4, 12, 16, 20, "IMG_0005.JPG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        dialect->turnDial(CanonEOSDialect::captureDestination, c.destination);
        // Sent after the destination is set, because a host destination allows no shots until the
        // host's capacity is known.
        ASSERT_TRUE(KivoTest::runTask(session->send(0x911A, {0x0FFFFFFF, 0x1000, 1})));
        const QList<quint32> handles = dialect->pressShutterButton();
        ASSERT_EQ(handles.size(), 1);
        const auto object = camera->object(handles[0]);
        ASSERT_TRUE(object);
        const auto events = poll();
        // Searched by code and not by index, because turning the dial can put its own records
        // ahead of the shot.
        const auto record = std::find_if(events.begin(), events.end(), [&](const auto& e) { return e.code == c.record; });
        ASSERT_NE(record, events.end());
        const QByteArray& p = record->payload;
        // The names have 12 characters and a terminating zero, hence 13. This also covers the
        // reads below, since the other fields lie before the name.
        ASSERT_GE(p.size(), c.nameAt + 13);
        EXPECT_EQ(le32(p, 0), handles[0]);
        EXPECT_EQ(le32(p, c.sizeAt), quint32(object->size()));
        EXPECT_EQ(le32(p, c.parentAt), object->parent);
        EXPECT_EQ(QString::fromLatin1(p.constData() + c.nameAt), QString::fromLatin1(c.name));
        EXPECT_EQ(object->filename, QString::fromLatin1(c.name));
        EXPECT_EQ(le32(p, c.storageAt), object->storageID);
        EXPECT_EQ(qFromLittleEndian<quint16>(p.constData() + c.formatAt), KivoCameraSim::Code::formatJpeg);
    }
}

// The demo body: a clock the host reads and sets, and the standard properties its DeviceInfo
// lists, each answered.
TEST(CanonSimulatedBody, HasAClockAndAnswersTheStandardPropertiesItLists)
{
    const auto body = KivoCameraSim::makeBody(QStringLiteral("canon"));
    ASSERT_TRUE(body);
    // Runs requests directly on the body, with no port or transport between. A missing reply turns
    // into code 0, so it fails the checks for ok.
    auto run = [&](quint16 opcode, std::vector<quint32> parameters, std::optional<QByteArray> data = std::nullopt) {
        KivoCameraSim::OperationRequest request;
        request.opcode = opcode;
        request.parameters = std::move(parameters);
        request.data = std::move(data);
        return body->execute(request).value_or(KivoCameraSim::OperationReply::error(0));
    };
    auto valueOf = [](const QList<CanonEvent>& events, quint16 property) {
        std::optional<quint32> value;
        for (const auto& e : events)
            if (e.code == CanonEOSEvent::propValueChanged && e.propertyCode() == property) value = e.propertyValue();
        return value;
    };
    // No device opens the session here as it does in the fixture, so OpenSession is sent by hand.
    ASSERT_EQ(run(0x1002, {1}).code, PTPResponse::ok);
    ASSERT_EQ(run(0x9114, {1}).code, PTPResponse::ok);
    ASSERT_EQ(run(0x9115, {1}).code, PTPResponse::ok);
    const auto first = CanonEvent::parseAll(run(0x9116, {}).data.value_or(QByteArray()));
    const auto utc = valueOf(first, 0xD17C);
    ASSERT_TRUE(utc);
    // Converted to signed before subtracting, so a body clock slightly behind the host gives a
    // small negative difference and not a huge unsigned one.
    EXPECT_LE(std::llabs(qint64(*utc) - QDateTime::currentSecsSinceEpoch()), 60);
    EXPECT_TRUE(valueOf(first, 0xD113));

    const quint32 set = 1'800'000'000;
    QByteArray write;
    // The block starts with its own length: three 32-bit fields make 12 bytes, followed by the
    // property and the new value.
    for (quint32 v : {12u, 0xD17Cu, set}) write.append(reinterpret_cast<const char*>(&v), 4);
    EXPECT_EQ(run(0x9110, {}, write).code, PTPResponse::ok);
    // Written through 0xD17C and read back through 0xD113, which shows that both properties follow
    // the same clock.
    EXPECT_EQ(valueOf(CanonEvent::parseAll(run(0x9116, {}).data.value_or(QByteArray())), 0xD113), set);

    const auto properties = body->identity().devicePropertiesSupported;
    EXPECT_FALSE(properties.isEmpty());
    for (quint16 code : properties) {
        const auto description = run(0x1014, {code});
        ASSERT_EQ(description.code, PTPResponse::ok) << std::hex << code;
        const QByteArray d = description.data.value_or(QByteArray());
        // The default follows a 2-byte property code, a 2-byte data type and a 1-byte access flag,
        // so it starts at offset 5.
        ASSERT_GE(d.size(), 5);
        EXPECT_EQ(qFromLittleEndian<quint16>(d.constData()), code);
        const QByteArray value = run(0x1015, {code}).data.value_or(QByteArray());
        // An empty value would match any description in the comparison below, so it is ruled out
        // first.
        EXPECT_FALSE(value.isEmpty()) << std::hex << code;
        EXPECT_EQ(d.mid(5, value.size()), value) << std::hex << code;   // the description's default
    }
    const quint32 storage = body->storages().first().storageID;
    const auto standard = run(0x1005, {storage}).data.value_or(QByteArray());
    const auto eos = run(0x9102, {storage}).data.value_or(QByteArray());
    // The EOS reply is the standard storage information with two more bytes. Checking the size
    // also catches two missing replies, since an empty array starts with an empty array.
    EXPECT_EQ(eos.size(), standard.size() + 2);
    EXPECT_TRUE(eos.startsWith(standard));
    for (quint16 op : {0x1004, 0x1005, 0x1007, 0x1014, 0x1015, 0x9102})
        EXPECT_TRUE(body->operationsSupported().contains(op)) << std::hex << op;
}

#endif
