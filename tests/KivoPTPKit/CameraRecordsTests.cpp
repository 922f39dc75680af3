// CameraItem, RawCommandResult, the camera contract's value types and its defaults.

#include "KivoPTPKit/ActivePTPCamera.h"
#include "InertCamera.h"
#include "KivoPTPKit/PTPCameraManaging.h"
#include "KivoPTPKit/RawCommandResult.h"
#include "KivoPTPKit/PTP/PTPDecoder.h"
#include "KivoPTPKit/PTP/PTPEncoder.h"
#include "KivoPTPKit/ScratchFolderListing.h"

#include "PTPTestPrinters.h"
#include "TestSupport/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace KivoPTPKit;

// Name and creation date are changed together and equality still holds; flipping isNew alone ends
// it. Keep this in mind when a comparison decides whether an item has changed.
TEST(CameraItem, EqualityIsIdAndNewFlag)
{
    const CameraItem a{QStringLiteral("0x90000001"), QStringLiteral("IMG_0001.JPG"), std::nullopt, true, nullptr, {}};
    CameraItem b = a;
    b.name = QStringLiteral("other.jpg");
    b.createdAt = QDateTime::currentDateTime();
    EXPECT_EQ(a, b);
    b.isNew = false;
    EXPECT_NE(a, b);
}

// The record is modified in place from stage to stage, so each expected line also depends on the
// assignments of earlier stages.
TEST(RawCommandResult, TextsAndTranscriptLine)
{
    RawCommandResult r;
    r.label = QStringLiteral("GetDeviceInfo");
    r.opcode = 0x1001;
    r.responseCode = 0x2001;
    r.dataLength = 403;
    r.elapsedMs = 12.4;
    EXPECT_TRUE(r.isOK());
    EXPECT_EQ(r.parametersText(), QStringLiteral("—"));
    // A dash stands for an empty parameter list, and the data part appears because the length is
    // not zero.
    EXPECT_EQ(r.transcriptLine(),
              QStringLiteral("0x1001  GetDeviceInfo             params=[—]  → 0x2001 OK  data=403B  12ms"));

    r.label = QStringLiteral("GetEvent10");
    r.opcode = 0x9116;
    r.parameters = {1, 0x00010000};
    r.responseCode = 0x2019;
    r.responseParameters = {0xFFFF0001};
    r.dataLength = 0;
    r.elapsedMs = 0.5;
    r.detail = QStringLiteral("2 records");
    EXPECT_FALSE(r.isOK());
    // Parameters are printed as eight hex digits each, so 1 becomes 0x00000001. The 14 spaces fill
    // the ten-character label up to the 24-column field.
    EXPECT_EQ(r.transcriptLine(), QStringLiteral("0x9116  GetEvent10") + QString(14, u' ')
                                      + QStringLiteral("  params=[0x00000001, 0x00010000]  → 0x2019 Device busy  "
                                                       "resp=[0xFFFF0001]  0ms\n        2 records"));

    r.label = QString(30, u'L');
    r.detail.reset();
    r.responseCode = 0x2001;
    r.failureText = QStringLiteral("No active PTP session");
    // A failure text outranks the response code: 0x2001 alone would be OK, as in the first stage.
    EXPECT_FALSE(r.isOK());
    EXPECT_EQ(r.responseText(), QStringLiteral("send failed: No active PTP session"));
    EXPECT_TRUE(r.transcriptLine().startsWith(QStringLiteral("0x9116  ") + QString(30, u'L') + QStringLiteral("  params=")));
    EXPECT_NE(RawCommandResult().id, RawCommandResult().id);
}

TEST(PTPSetting, TextsAndJson)
{
    EXPECT_EQ(ptpSettingFromRawValue(QStringLiteral("iso")), PTPSetting::iso);
    // The texts must match exactly, including case; a miss is an empty result.
    EXPECT_FALSE(ptpSettingFromRawValue(QStringLiteral("ISO")));
    EXPECT_EQ(ptpExposureSettingFromRawValue(QStringLiteral("whiteBalance")), PTPExposureSetting::whiteBalance);
    QStringList texts;
    for (auto s : allPTPSettings()) texts.append(rawValue(s));
    EXPECT_EQ(texts, (QStringList{"aperture", "shutterSpeed", "iso", "whiteBalance", "imageQuality"}));
    EXPECT_EQ(allPTPExposureSettings().size(), 5);
    // The array is needed because a JSON document in Qt cannot hold a lone string at its top
    // level.
    EXPECT_EQ(QJsonDocument(QJsonArray{toJson(PTPSetting::whiteBalance)}).toJson(QJsonDocument::Compact),
              QByteArray(R"(["whiteBalance"])"));
    EXPECT_EQ(ptpSettingFromJson(QJsonValue(QStringLiteral("shutterSpeed"))), PTPSetting::shutterSpeed);
    EXPECT_FALSE(ptpSettingFromJson(QJsonValue(3)));
}

TEST(PTPConnectionState, Equality)
{
    // Two errors are equal only if their messages are, so the text must be compared along with the
    // kind of state.
    EXPECT_NE(PTPConnectionState::error(QStringLiteral("a")), PTPConnectionState::error(QStringLiteral("b")));
    EXPECT_NE(PTPConnectionState::connected(), PTPConnectionState::connecting());
    EXPECT_EQ(PTPConnectionState(), PTPConnectionState::disconnected());
}

namespace {
// The least an engine must implement: everything without a default (answered inert).
class MinimalCamera : public KivoTest::InertCamera {
public:
    PTPConnectionState connectionState() const override { return PTPConnectionState::connected(); }
    // The default reportedModel answers with this name, which is why DefaultsAreNeutral expects it
    // there.
    QString cameraName() const override { return QStringLiteral("Canon EOS R"); }
    QString cameraManufacturer() const override { return QStringLiteral("Canon Inc."); }
};

// Sets its clock through the explicit form only.
class ClockCamera : public MinimalCamera {
public:
    // Overriding this form hides the base's form without arguments; the using-declaration below
    // makes it callable on a ClockCamera again. The arguments are taken by value, so the coroutine
    // owns its copies even if it is suspended.
    QCoro::Task<bool> syncCameraClock(QDateTime dateTime, QTimeZone zone) override
    {
        received = dateTime;
        receivedZone = zone;
        co_return true;
    }
    using PTPCameraManaging::syncCameraClock;
    QDateTime received;
    QTimeZone receivedZone;
};
} // namespace

// The calls are ordinary virtual ones here, because MinimalCamera overrides just its connection
// state, name and manufacturer. An engine that adds nothing more gives these same answers: empty
// optionals and lists, false flags and no codec.
TEST(PTPCameraManaging, DefaultsAreNeutral)
{
    MinimalCamera camera;
    EXPECT_EQ(camera.reportedModel(), QStringLiteral("Canon EOS R"));
    EXPECT_FALSE(camera.isApplyingPreset());
    EXPECT_FALSE(camera.isExposing());
    EXPECT_EQ(camera.settingCodec(), nullptr);
    EXPECT_FALSE(camera.cameraClock());
    EXPECT_FALSE(camera.supportsClockSync());
    EXPECT_FALSE(camera.cameraClockNote());
    EXPECT_FALSE(camera.exposureModeLabel());
    // Both questions are asked for each exposure setting, so a default that singles out one of
    // them would be caught.
    for (auto s : allPTPExposureSettings()) {
        EXPECT_FALSE(camera.lockReason(s));
        EXPECT_FALSE(camera.isDisplayOnly(s));
    }
    EXPECT_FALSE(camera.lensName());
    EXPECT_FALSE(camera.stillFormatFamily());
    EXPECT_TRUE(camera.stillFormatFamilyOptions().isEmpty());
    EXPECT_FALSE(camera.isStillFormatFamilyDisplayOnly());
    EXPECT_FALSE(camera.combinesStillFormatFamily());
    EXPECT_FALSE(camera.jpegQuality());
    EXPECT_TRUE(camera.jpegQualityOptions().isEmpty());
    EXPECT_FALSE(camera.isJpegQualityDisplayOnly());
    EXPECT_FALSE(camera.stillImageSize());
    EXPECT_TRUE(camera.stillImageSizeOptions().isEmpty());
    EXPECT_FALSE(camera.isStillImageSizeDisplayOnly());
    EXPECT_TRUE(KivoTest::runTask(camera.setStillFormatFamily(QStringLiteral("RAW"))));
    EXPECT_TRUE(KivoTest::runTask(camera.setJpegQuality(QStringLiteral("Fine"))));
    EXPECT_TRUE(KivoTest::runTask(camera.setStillImageSize(QStringLiteral("L"))));
    EXPECT_TRUE(KivoTest::runTask(camera.refreshCameraClock()));

    // The default setter drops the value: true is requested and the getter still says false.
    camera.setTracksShutterRelease(true);
    EXPECT_FALSE(camera.tracksShutterRelease());
    // The flip turns false into true and passes it to the same setter, so nothing changes here
    // either. An engine has to override both getter and setter for this to have an effect.
    camera.changeTracksShutterRelease([](bool& v) { v = !v; });
    EXPECT_FALSE(camera.tracksShutterRelease());

    // The form without arguments ends in the explicit form's default, which answers false because
    // no clock was set.
    EXPECT_EQ(KivoTest::runTask(camera.syncCameraClock()), false);
    // The camera is its own active camera here; the cast gives both sides the same pointer type
    // for comparing addresses.
    EXPECT_EQ(&ActivePTPCamera::resolve(camera), static_cast<PTPCameraManaging*>(&camera));
}

TEST(PTPCameraManaging, CurrentTimeFormOfClockSyncCallsTheExplicitForm)
{
    ClockCamera camera;
    const auto before = QDateTime::currentDateTime();
    // Calling through the contract type shows that the base's short form reaches the derived
    // override by virtual dispatch.
    PTPCameraManaging& contract = camera;
    EXPECT_EQ(KivoTest::runTask(contract.syncCameraClock()), true);
    // The readings before and after the call enclose the time that was passed on, which the test
    // cannot know exactly.
    EXPECT_GE(camera.received, before);
    EXPECT_LE(camera.received, QDateTime::currentDateTime());
    // The short form supplies the system's time zone along with the current time.
    EXPECT_EQ(camera.receivedZone, QTimeZone::systemTimeZone());
}

// A new decoder starts at offset 0 even when it already holds bytes, and a new listing keeps its
// category and has no problem to report.
TEST(CameraKitDefaults, FreshValues)
{
    EXPECT_TRUE(PTPEncoder().data().isEmpty());
    EXPECT_EQ(PTPDecoder(QByteArray("abc")).offset(), 0);
    const ScratchFolderListing listing(QStringLiteral("nikon.download"));
    EXPECT_EQ(listing.category(), QStringLiteral("nikon.download"));
    EXPECT_FALSE(listing.problem());
}
