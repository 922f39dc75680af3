// The Nikon command layer against the simulated Nikon body on the virtual USB port.
#if __has_include("tools/ptp-camera-sim/VirtualCamera.h")

#include "KivoPTPKit/Transport/ICCTransport.h"
#include "KivoPTPKit/Nikon/Protocol/NikonCameraController.h"
#include "KivoPTPKit/Nikon/Protocol/NikonPropertyFormatter.h"
#include "PTPWire/PTPDecoder.h"
#include "PTPWire/PTPDeviceInfo.h"
#include "SimulatorSession.h"
#include "Platform/ImageCapture/ImageCaptureService.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/LogCapture.h"
#include "tools/ptp-camera-sim/NikonDialect.h"
#include "tools/ptp-camera-sim/SimulatedBodies.h"

#include <gtest/gtest.h>

using namespace KivoPTPKit;
using KivoCameraSim::NikonDialect;
using PTPError = PTPSession::PTPError;

namespace {

// The body serves its SDRAM images through this single handle, one after another, so the handle
// alone does not tell which shot is being read.
constexpr quint32 sdramHandle = NikonCapture::sdramHandle;

// Commands go from the controller through a PTP session and an ICC transport to a simulated body
// attached to the image capture service. Tests drive the controller and then compare its answers
// with the state of the body, read directly through camera and dialect.
class NikonSimulator : public ::testing::Test {
protected:
    // The clock moves on by itself, so the controller's waits between retries end without a test
    // stepping it.
    void SetUp() override { clock.setAutoAdvance(true); }

    // Plugs in a body with `options`, opens its session and sets the controller up.
    void plugIn(NikonDialect::Options options = {})
    {
        // The body is returned and its Nikon part is handed out through the second argument; tests
        // use that part to script answers and read properties.
        camera = KivoCameraSim::makeNikonBody(options, &dialect);
        device = camera->attach(service);
        // A value here is the text of a failure, so an empty result means the session is open.
        const auto openFailure = KivoTest::openDeviceSession(*device);
        ASSERT_FALSE(openFailure) << openFailure->toStdString();
        // The transport gets a plain pointer, so the device member has to stay alive for as long
        // as the transport is used.
        transport = std::make_shared<ICCTransport>(device.get());
        session = std::make_shared<PTPSession>(transport, clock);
        controller = std::make_unique<NikonCameraController>(session, clock);
        ASSERT_TRUE(KivoTest::runTask(controller->initializeSession(true)));
    }

    // One call is one poll, and the events it returns are gone from the body afterwards. A poll
    // without a value reads as an empty list.
    QList<NikonEvent> events() { return KivoTest::runTask(controller->getEvents()).value_or(QList<NikonEvent>{}); }

    // The handles the next poll announces.
    QList<quint32> announced()
    {
        QList<quint32> handles;
        // Events without an object handle are skipped, so the CaptureComplete that follows a shot
        // adds nothing. An 0xC101 event with parameter 0 gives the SDRAM handle.
        for (const auto& e : events())
            if (const auto h = e.objectHandle()) handles.append(*h);
        return handles;
    }

    // Members are destroyed in reverse order: the controller goes first, then session, transport
    // and device, and the clock they were given goes last. Moving a declaration changes that
    // order.
    Platform::VirtualClock clock;
    Platform::ImageCaptureService service;
    std::shared_ptr<KivoCameraSim::VirtualCamera> camera;
    std::shared_ptr<NikonDialect> dialect;
    std::shared_ptr<Platform::CameraDevice> device;
    std::shared_ptr<ICCTransport> transport;
    std::shared_ptr<PTPSession> session;
    std::unique_ptr<NikonCameraController> controller;
    // Capturing starts with the fixture, before plugIn(), so lines logged while the session is set
    // up can be checked too.
    KivoTest::LogCapture log{KivoLog::LogLevel::info};
};

} // namespace

// Two shots wait in SDRAM behind one handle. Reading returns the oldest as often as it is asked
// for, and only releasing it brings up the next.
TEST_F(NikonSimulator, SdramShotsAreServedOldestFirstUntilFreed)
{
    // A failed ASSERT inside plugIn() returns from plugIn() only. This wrapper ends the test as
    // well, which would otherwise go on with a null controller.
    ASSERT_NO_FATAL_FAILURE(plugIn());
    EXPECT_TRUE(log.contains(QStringLiteral("capture path: 0x9207 (SDRAM or card)")));
    // Setting up the session has already switched the body to mode 1.
    EXPECT_EQ(dialect->cameraMode(), 1u);
    EXPECT_TRUE(controller->deviceInfo()->devicePropertiesSupported.contains(NikonPropCode::recordingMedia));
    EXPECT_TRUE(events().isEmpty());

    EXPECT_EQ(KivoTest::runTask(controller->setRecordingMedia(NikonRecordingMedia::sdram)), true);
    ASSERT_TRUE(KivoTest::runTask(controller->capture(false, NikonRecordingMedia::sdram)));
    const auto shot = events();
    // One event for the image and one for the end of the capture, both with parameter 0.
    EXPECT_EQ(shot, (QList<NikonEvent>{NikonEvent(0xC101, 0), NikonEvent(0xC102, 0)}));
    // The release carries two parameters: no autofocus, and SDRAM as the destination.
    EXPECT_EQ(dialect->releases().back(), (std::vector<quint32>{NikonCapture::noAutofocus, NikonCapture::toSDRAM}));
    ASSERT_EQ(shot.first().objectHandle(), sdramHandle);

    const auto info = KivoTest::runTask(controller->getObjectInfo(sdramHandle));
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isInSDRAM());
    EXPECT_TRUE(info->isJPEG());
    EXPECT_EQ(info->objectSize, 1'500'000u);
    EXPECT_EQ(info->filename, QStringLiteral("DSC_0004.JPG")); // after the card's three files
    // The expected bytes come straight from the simulated body and are kept for the comparison
    // after the second shot.
    const QByteArray first = camera->object(sdramHandle)->content->readAll();
    EXPECT_EQ(KivoTest::runTask(controller->downloadObject(sdramHandle)), first);

    // A second shot waits behind the first under the same handle.
    ASSERT_TRUE(KivoTest::runTask(controller->capture(true, NikonRecordingMedia::sdram)));
    EXPECT_EQ(announced(), QList<quint32>{sdramHandle});
    EXPECT_EQ(dialect->sdramImageCount(), 2);
    // The second shot does not replace the first, and the earlier download did not free it.
    EXPECT_EQ(KivoTest::runTask(controller->downloadObject(sdramHandle)), first);
    ASSERT_TRUE(KivoTest::runTask(controller->releaseObject(sdramHandle)));
    EXPECT_EQ(dialect->sdramImageCount(), 1);
    const auto second = KivoTest::runTask(controller->downloadObject(sdramHandle));
    ASSERT_TRUE(second);
    // Were both images the same, the checks on their order would pass without proving anything.
    EXPECT_NE(*second, first);
    EXPECT_EQ(*second, camera->object(sdramHandle)->content->readAll());
    ASSERT_TRUE(KivoTest::runTask(controller->releaseObject(sdramHandle)));
    EXPECT_EQ(dialect->sdramImageCount(), 0);
    // With the last image released, the handle leads to nothing and the command ends in an error.
    EXPECT_THROW(KivoTest::runTask(controller->getObjectInfo(sdramHandle)), PTPError);

    // The next shot is 0xFFFF0001 again.
    ASSERT_TRUE(KivoTest::runTask(controller->capture(false, NikonRecordingMedia::sdram)));
    EXPECT_EQ(announced(), QList<quint32>{sdramHandle});
    // The three shots took the numbers 4, 5 and 6, so freeing SDRAM does not reset the file
    // counter.
    EXPECT_EQ(KivoTest::runTask(controller->getObjectInfo(sdramHandle))->filename, QStringLiteral("DSC_0006.JPG"));
    // The controller logs DeleteObject when a body refuses it, so no such line means that both
    // releases worked without the fallback.
    EXPECT_FALSE(log.contains(QStringLiteral("DeleteObject")));
}

// What a shot gives follows the image quality the host set: a JPEG, a NEF, or the NEF then the
// JPEG of the same shot as two SDRAM images; on the card the same files beside each other.
TEST_F(NikonSimulator, ShotsFollowTheImageQuality)
{
    ASSERT_NO_FATAL_FAILURE(plugIn());
    // DeviceInfo lists NEF (0x3000) among the capture formats and the image formats.
    KivoCameraSim::OperationRequest getDeviceInfo;
    // The request goes to the body directly, because the format lists are checked in the bytes it
    // sends.
    getDeviceInfo.opcode = 0x1001;
    const QByteArray deviceInfo = camera->execute(getDeviceInfo).value_or(KivoCameraSim::OperationReply{}).data.value_or(QByteArray());
    PTPDecoder decoder(deviceInfo);
    // The data has no offsets to jump to: five leading fields, one of them a string of variable
    // length, have to be read in order before the first code list is reached.
    decoder.readUInt16();
    decoder.readUInt32();
    decoder.readUInt16();
    decoder.readString();
    decoder.readUInt16();
    QList<QList<quint16>> sets; // operations, events, properties, capture formats, image formats
    // A list that cannot be read becomes an empty one, so the indexes below stay valid and the
    // comparison reports the failure.
    for (int i = 0; i < 5; ++i) sets.append(PTPDeviceInfo::readCodeSet(decoder).value_or(QList<quint16>{}));
    EXPECT_EQ(sets[3], (QList<quint16>{0x3801, 0x3000}));
    EXPECT_TRUE(sets[4].contains(0x3000)) << "image formats";

    // One quality setting with the names its two shots must give. Each shot takes one file number,
    // so at quality 7 the SDRAM shot gives DSC_0008 as NEF and JPEG, and the card shot DSC_0009 as
    // both.
    struct Case {
        quint32 quality;
        QStringList sdram; // file names as served, oldest first
        QStringList card;
    };
    // The card holds DSC_0001 to DSC_0003; each case's shots go on from there.
    const Case cases[] = {
        {2, {"DSC_0004.JPG"}, {"DSC_0005.JPG"}},
        {4, {"DSC_0006.NEF"}, {"DSC_0007.NEF"}},
        {7, {"DSC_0008.NEF", "DSC_0008.JPG"}, {"DSC_0009.NEF", "DSC_0009.JPG"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        ASSERT_TRUE(KivoTest::runTask(controller->setProperty(NikonPropCode::compressionSetting, c.quality, PTPDataType::uint8)));
        // Read from the body, to show that the setting arrived there before the shots depend on
        // it.
        EXPECT_EQ(dialect->property(NikonPropCode::compressionSetting)->current, PTPValue::fromUInt8(quint8(c.quality)));

        ASSERT_TRUE(KivoTest::runTask(controller->setRecordingMedia(NikonRecordingMedia::sdram)));
        ASSERT_TRUE(KivoTest::runTask(controller->capture(false, NikonRecordingMedia::sdram)));
        // One event for each image, then a single one for the end of the capture: at quality 7
        // that is 0xC101 twice and 0xC102 once.
        QList<NikonEvent> expected(c.sdram.size(), NikonEvent(0xC101, 0));
        expected.append(NikonEvent(0xC102, 0));
        EXPECT_EQ(events(), expected);
        QStringList served;
        // The loop ends only because each round releases the image it has read; otherwise the same
        // one would be served again.
        while (dialect->sdramImageCount() > 0) {
            const auto object = KivoTest::runTask(controller->getObjectInfo(sdramHandle));
            ASSERT_TRUE(object);
            const auto bytes = KivoTest::runTask(controller->downloadObject(sdramHandle));
            ASSERT_TRUE(bytes);
            // The size announced in the object info has to match what the download delivers.
            EXPECT_EQ(qsizetype(object->objectSize), bytes->size());
            // The name decides which format code and first bytes to expect. The TIFF header is
            // given with its length, 4, because it contains a zero byte that would end a plain C
            // string.
            const bool nef = object->filename.endsWith(QLatin1String(".NEF"));
            EXPECT_EQ(object->objectFormat, nef ? 0x3000 : 0x3801) << object->filename.toStdString();
            // A NEF is a big-endian TIFF file, a JPEG starts with its SOI marker.
            EXPECT_TRUE(bytes->startsWith(nef ? QByteArray("MM\0*", 4) : QByteArray("\xFF\xD8", 2))) << object->filename.toStdString();
            served.append(object->filename);
            ASSERT_TRUE(KivoTest::runTask(controller->releaseObject(sdramHandle)));
        }
        EXPECT_EQ(served, c.sdram);

        ASSERT_TRUE(KivoTest::runTask(controller->setRecordingMedia(NikonRecordingMedia::card)));
        ASSERT_TRUE(KivoTest::runTask(controller->capture(false, NikonRecordingMedia::card)));
        QStringList onCard;
        // Card images have handles of their own. One that is missing on the body gives an empty
        // name, which shows up as a mismatch.
        for (quint32 handle : announced()) onCard.append(camera->object(handle).value_or(KivoCameraSim::SimObject{}).filename);
        EXPECT_EQ(onCard, c.card);
    }
}

namespace {
// The other bench commands return a plain result, while this one also returns the description. The
// adapter checks that and passes on the result, so it fits the table. It uses EXPECT because
// ASSERT contains a plain return, which a coroutine does not allow.
QCoro::Task<RawCommandResult> descResult(NikonCameraController* c, quint16 code)
{
    auto reply = co_await c->rawGetPropDesc(code);
    EXPECT_TRUE(reply.desc.has_value());
    co_return reply.result;
}
} // namespace

// Each bench command has to be listed in the body's DeviceInfo and answered with 0x2001. The
// commands share one session, so an earlier one prepares what a later one needs.
TEST_F(NikonSimulator, AnswersEveryBenchOperation)
{
    ASSERT_NO_FATAL_FAILURE(plugIn());
    using Command = std::function<QCoro::Task<RawCommandResult>(NikonCameraController*)>;
    // In an order a bench session takes: the SDRAM image exists before it is read and freed.
    const std::pair<quint16, Command> commands[] = {
        {0x1001, [](auto* c) { return c->rawGetDeviceInfo(); }},
        {0x90CA, [](auto* c) { return c->rawGetVendorPropCodes(); }},
        {0x1004, [](auto* c) { return c->rawGetStorageIDs(); }},
        {0x1007, [](auto* c) { return c->rawGetObjectHandles(); }},
        {0x90C2, [](auto* c) { return c->rawChangeCameraMode(1); }},
        {0x1016, [](auto* c) { return c->rawSetPropValue(0xD10B, 1, PTPDataType::uint8); }},
        {0x1015, [](auto* c) { return c->rawGetPropValue(0xD1A4, PTPDataType::uint32); }},
        {0x1014, [](auto* c) { return descResult(c, 0xD1A4); }},
        {0x90C8, [](auto* c) { return c->rawDeviceReady(); }},
        {0x9207, [](auto* c) { return c->rawInitiateCaptureRecInMedia(false, true); }},
        {0x90CB, [](auto* c) { return c->rawAfCaptureSDRAM(); }},
        {0x90C0, [](auto* c) { return c->rawInitiateCaptureRecInSdram(); }},
        {0x100E, [](auto* c) { return c->rawInitiateCapture(); }},
        {0x90C1, [](auto* c) { return c->rawAfDrive(); }},
        {0x920C, [](auto* c) { return c->rawTerminateCapture(); }},
        {0x90C7, [](auto* c) { return c->rawGetEvent(); }},
        {0x941C, [](auto* c) { return c->rawGetEventEx(); }},
        {0x1008, [](auto* c) { return c->rawGetObjectInfo(sdramHandle); }},
        {0x9201, [](auto* c) { return c->rawStartLiveView(); }},
        {0x9202, [](auto* c) { return c->rawEndLiveView(); }},
        {0x90C3, [](auto* c) { return c->rawDelImageSDRAM(sdramHandle); }},
        {0x100B, [](auto* c) { return c->rawDeleteObject(sdramHandle); }},
    };
    for (const auto& [opcode, command] : commands) {
        SCOPED_TRACE(QString::asprintf("0x%04X", opcode).toStdString());
        EXPECT_TRUE(controller->deviceInfo()->supports(opcode));
        const auto result = KivoTest::runTask(command(controller.get()));
        // No value would mean that no answer came back. A refusal is a value with a different
        // response code, which the next check catches.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->responseCode, 0x2001);
    }
    // GetObject stays out of the table because it returns data beside the result. The captures
    // above left more SDRAM images than the two deletes removed, so one can still be read.
    const auto object = KivoTest::runTask(controller->rawGetObject(sdramHandle));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->result.responseCode, 0x2001);
    EXPECT_FALSE(object->data.isEmpty());

    // Any of them can be refused by script, once.
    camera->scriptAnswer(0x9202, NikonResponseCode::notLiveView, 1);
    EXPECT_EQ(KivoTest::runTask(controller->rawEndLiveView())->responseCode, NikonResponseCode::notLiveView);
    // Live view ended in the table already, yet the body answers 0x2001, so the refusal before
    // came from the script alone.
    EXPECT_EQ(KivoTest::runTask(controller->rawEndLiveView())->responseCode, 0x2001);
}

// The same release is sent to card, then to card and SDRAM together, and the events, the handles
// and the image counts show where each shot went.
TEST_F(NikonSimulator, RecordingMediaDecidesWhereTheShotGoes)
{
    ASSERT_NO_FATAL_FAILURE(plugIn());
    // The count covers both storages. The three images are all on the card in slot 1, since slot 2
    // is empty.
    EXPECT_EQ(KivoTest::runTask(controller->countCardImages({0x00010001, 0x00020000})).value(), 3);

    // Card: an object in a folder of the card, announced by ObjectAdded and CaptureComplete.
    ASSERT_TRUE(KivoTest::runTask(controller->capture(false, NikonRecordingMedia::card)));
    const auto shot = events();
    // Asserted, because the lines below index both events.
    ASSERT_EQ(shot.size(), 2);
    EXPECT_EQ(shot[0].code, 0x4002);
    EXPECT_TRUE(shot[1].isCaptureComplete());
    const auto info = KivoTest::runTask(controller->getObjectInfo(*shot[0].objectHandle()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->storageID, 0x00010001u);
    EXPECT_FALSE(info->isInSDRAM());
    EXPECT_EQ(dialect->sdramImageCount(), 0);

    // Card and SDRAM: delivered through SDRAM, kept on the card too.
    EXPECT_EQ(KivoTest::runTask(controller->setRecordingMedia(NikonRecordingMedia::cardAndSDRAM)), true);
    ASSERT_TRUE(KivoTest::runTask(controller->capture(false, NikonRecordingMedia::cardAndSDRAM)));
    // Although the shot is also kept on the card, only its SDRAM copy is announced, so a host does
    // not fetch it twice.
    EXPECT_EQ(announced(), QList<quint32>{sdramHandle});
    // Three images at the start, one from the card shot and one from the shot to both make five.
    EXPECT_EQ(KivoTest::runTask(controller->countCardImages({0x00010001})).value(), 5);

    // Slots: card 1 with its figures, slot 2 empty and never asked.
    const auto slots_ = KivoTest::runTask(controller->cardSlots());
    ASSERT_TRUE(slots_);
    ASSERT_EQ(slots_->size(), 2);
    EXPECT_TRUE(slots_->at(0).hasMedia);
    // 64 GiB, or 68,719,476,736 bytes. The ull suffix matters, as the value does not fit in 32
    // bits.
    EXPECT_EQ(slots_->at(0).capacityBytes, 64ull << 30);
    EXPECT_EQ(slots_->at(0).label, QStringLiteral("SD"));
    // An empty slot is still listed under its number, with its three further values left unset.
    EXPECT_EQ(slots_->at(1), (CardSlot{2, false, std::nullopt, std::nullopt, std::nullopt}));
}

// Values travel from the body through the description to a label and back, for number, text and
// signed types, and a date is written and read back.
TEST_F(NikonSimulator, PropertiesAndClock)
{
    ASSERT_NO_FATAL_FAILURE(plugIn());
    const auto aperture = KivoTest::runTask(controller->getPropDesc(NikonPropCode::fNumber));
    ASSERT_TRUE(aperture);
    EXPECT_TRUE(aperture->isWritable);
    // The aperture is held in hundredths, so a raw 560 is shown as f/5.6.
    EXPECT_EQ(NikonPropertyFormatter::label(aperture->code, *aperture->currentUInt32(), aperture->choiceUInt32s()),
              QStringLiteral("f/5.6"));
    // The way back from label to raw value: "f/8" becomes 800, and it has to be one of the values
    // the body offers.
    const auto f8 = NikonPropertyFormatter::raw(NikonPropCode::fNumber, QStringLiteral("f/8"), aperture->choiceUInt32s());
    ASSERT_TRUE(f8 && aperture->choiceUInt32s().contains(*f8));
    ASSERT_TRUE(KivoTest::runTask(controller->setProperty(NikonPropCode::fNumber, *f8, PTPDataType::uint16)));
    EXPECT_EQ(KivoTest::runTask(controller->getPropertyUInt32(NikonPropCode::fNumber, PTPDataType::uint16)).value(), 800u);
    try {
        // 123 would be f/1.23, which is not among the choices, so the body has to refuse it.
        KivoTest::runTask(controller->setProperty(NikonPropCode::fNumber, 123, PTPDataType::uint16));
        ADD_FAILURE() << "a value outside the choices was taken";
    } catch (const PTPError& e) {
        EXPECT_EQ(e.code(), PTPResponse::invalidParameter);
    }

    const auto sizes = KivoTest::runTask(controller->getPropDesc(NikonPropCode::imageSize));
    ASSERT_TRUE(sizes);
    EXPECT_EQ(sizes->dataType, PTPDataType::string);
    EXPECT_EQ(sizes->choices.size(), 3);
    EXPECT_EQ(sizes->current, PTPValue::fromString(QStringLiteral("6048x4024")));
    const auto bias = KivoTest::runTask(controller->getPropDesc(NikonPropCode::exposureBias));
    ASSERT_TRUE(bias);
    EXPECT_EQ(bias->current, PTPValue::fromInt16(0));
    // A range has limits and a step instead of a list, so code that offers choices finds none
    // here.
    EXPECT_TRUE(bias->choices.isEmpty()); // a range
    const auto battery = KivoTest::runTask(controller->getPropDesc(NikonPropCode::batteryLevel));
    ASSERT_TRUE(battery);
    EXPECT_FALSE(battery->isWritable);

    // The text sent to the body carries no time zone. The moment is built in the system's zone,
    // the same one passed to setDateTime(), so it reads back unchanged.
    const QDateTime moment(QDate(2025, 6, 7), QTime(8, 9, 10), QTimeZone::systemTimeZone());
    ASSERT_TRUE(KivoTest::runTask(controller->setDateTime(moment, QTimeZone::systemTimeZone())));
    EXPECT_EQ(dialect->property(NikonPropCode::dateTime)->current, PTPValue::fromString(QStringLiteral("20250607T080910")));
    EXPECT_EQ(KivoTest::runTask(controller->getDateTime()).value(), moment);
}

// This body takes a release with one parameter only and refuses DeleteObject. The controller has
// to find out both by trying, go on with the other form, and wait out busy answers on the way.
TEST_F(NikonSimulator, OlderBodiesAndBusyAnswers)
{
    NikonDialect::Options options;
    options.refusesTwoParamRelease = true;
    options.refusesDeleteObject = true;
    ASSERT_NO_FATAL_FAILURE(plugIn(options));
    // A release with one parameter cannot name a destination, so this property alone sends the
    // shot to SDRAM.
    ASSERT_TRUE(KivoTest::runTask(controller->setRecordingMedia(NikonRecordingMedia::sdram)));
    // These three answers are used up by the one-parameter release; the refusal of two parameters
    // comes before them.
    dialect->scriptReleaseAnswers({0x2019, 0xA004, 0xA207});
    dialect->scriptDeviceReadyAnswers({0x2019, 0xA200});
    ASSERT_TRUE(KivoTest::runTask(controller->capture(false, NikonRecordingMedia::sdram)));
    EXPECT_TRUE(log.contains(QStringLiteral("0x9207 rejected 2 params — retrying with 1 (body cannot pick SDRAM vs card)")));
    EXPECT_TRUE(log.contains(QStringLiteral("release accepted after 3 retries")));
    const auto releases = dialect->releases();
    ASSERT_EQ(releases.size(), 5); // refused with two, then one parameter: busy three times, then taken
    EXPECT_EQ(releases[0].size(), 2u);
    // Once two parameters have been refused, the retries stay with one and do not try the longer
    // form again.
    for (int i = 1; i < 5; ++i) EXPECT_EQ(releases[i], std::vector<quint32>{NikonCapture::noAutofocus});
    const auto received = camera->receivedOperations();
    // Two scripted busy answers and the ready one that ends the waiting.
    EXPECT_EQ(received.count(0x90C8), 3);
    EXPECT_EQ(announced(), QList<quint32>{sdramHandle});

    ASSERT_TRUE(KivoTest::runTask(controller->releaseObject(sdramHandle)));
    // The body refuses with 0x2009, and the controller turns to DelImageSDRAM within the same
    // call, so the release still succeeds.
    EXPECT_TRUE(log.contains(QStringLiteral("DeleteObject unsupported on this body (0x2009) — using DelImageSDRAM")));
    EXPECT_EQ(dialect->sdramImageCount(), 0);
    ASSERT_TRUE(KivoTest::runTask(controller->capture(false, NikonRecordingMedia::sdram)));
    ASSERT_TRUE(KivoTest::runTask(controller->releaseObject(sdramHandle)));
    // The count stays at 1 after a second release, which therefore went straight to DelImageSDRAM.
    EXPECT_EQ(camera->receivedOperations().count(0x100B), 1); // learned once
    EXPECT_EQ(dialect->sdramImageCount(), 0);
}

TEST_F(NikonSimulator, UnpluggingDuringADownloadEndsItWithTheTransportsError)
{
    NikonDialect::Options options;
    // Eight times the number of bytes after which the cable is pulled, so the download is cut off
    // well before its end.
    options.jpegSize = 8'000'000;
    ASSERT_NO_FATAL_FAILURE(plugIn(options));
    ASSERT_TRUE(KivoTest::runTask(controller->setRecordingMedia(NikonRecordingMedia::sdram)));
    ASSERT_TRUE(KivoTest::runTask(controller->capture(false, NikonRecordingMedia::sdram)));
    ASSERT_EQ(announced(), QList<quint32>{sdramHandle});
    // Armed after the shot and its events have been read, so that the download is the transfer
    // that crosses the mark.
    camera->unplugAfterBytes(1'000'000);
    try {
        KivoTest::runTask(controller->downloadObject(sdramHandle), 15000);
        ADD_FAILURE() << "the download succeeded";
    } catch (const PTPError& e) {
        // The kind separates a broken connection from a refusal by the body, which would carry a
        // PTP response code.
        EXPECT_EQ(e.kind(), PTPError::Kind::osError) << e.what();
    }
    EXPECT_FALSE(camera->isPlugged());
    // After the unplugging, further commands have to fail with the same error type instead of
    // returning an empty list.
    EXPECT_THROW(KivoTest::runTask(controller->getEvents()), PTPError);
}

// No session is opened here: the body made for the name "nikon" is asked directly for the
// operations and storages the other tests rely on.
TEST(NikonSimulatedBody, IsTheBodyForTheNikonMake)
{
    const auto camera = KivoCameraSim::makeBody(QStringLiteral("nikon"));
    ASSERT_TRUE(camera);
    const auto ops = camera->operationsSupported();
    // Capture, polling, readiness, SDRAM deletion and the vendor property list all depend on these
    // codes being announced.
    for (quint16 op : {0x9207, 0x90C0, 0x90CB, 0x90C7, 0x90C8, 0x90C3, 0x90CA})
        EXPECT_TRUE(ops.contains(op)) << std::hex << op;
    QList<quint32> ids;
    for (const auto& storage : camera->storages()) ids.append(storage.storageID);
    // The order counts too: the first is the slot with the card, the second the empty one.
    EXPECT_EQ(ids, (QList<quint32>{0x00010001, 0x00020000}));
}

#endif
