// CameraItem, RawCommandResult, the camera contract's value types and its defaults.

#include "KivoPTPKit/Camera/ActivePTPCamera.h"
#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "KivoPTPKit/Camera/RawCommandResult.h"
#include "PTPWire/PTPDecoder.h"
#include "PTPWire/PTPEncoder.h"
#include "KivoPTPKit/Engine/ScratchFolderListing.h"

#include "TestSupport/FakeCamera.h"
#include "TestSupport/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace KivoPTPKit;

// Two items are equal when id and isNew match, whatever their name or creation time say. Code that
// detects changes by comparing items will therefore not notice a new name or a date filled in
// later.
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

// One record is reused for three stages, so fields that a stage does not set carry over. The last
// stage still prints opcode 0x9116 from the second one.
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
    // The label is padded to 24 columns and followed by two spaces: GetDeviceInfo has 13
    // characters, so 11 are added. The elapsed 12.4 is printed as 12ms.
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
    // GetEvent10 has 10 characters and gets 14 of padding. A data length of 0 drops the data=
    // part, response parameters add resp=, an elapsed 0.5 prints as 0ms, and the detail goes on a
    // line of its own, indented by eight spaces.
    EXPECT_EQ(r.transcriptLine(), QStringLiteral("0x9116  GetEvent10") + QString(14, u' ')
                                      + QStringLiteral("  params=[0x00000001, 0x00010000]  → 0x2019 Device busy  "
                                                       "resp=[0xFFFF0001]  0ms\n        2 records"));

    // A label longer than the 24 columns is printed whole, so the columns after it shift instead
    // of the text being cut.
    r.label = QString(30, u'L');
    r.detail.reset();
    r.responseCode = 0x2001;
    r.failureText = QStringLiteral("No active PTP session");
    // The response code is 0x2001 again, yet a failure text alone makes the result not OK and
    // replaces the code in the response text.
    EXPECT_FALSE(r.isOK());
    EXPECT_EQ(r.responseText(), QStringLiteral("send failed: No active PTP session"));
    EXPECT_TRUE(r.transcriptLine().startsWith(QStringLiteral("0x9116  ") + QString(30, u'L') + QStringLiteral("  params=")));
    // Each new record gets its own id, so two entries with the same content can still be told
    // apart.
    EXPECT_NE(RawCommandResult().id, RawCommandResult().id);
}

TEST(PTPSetting, TextsAndJson)
{
    EXPECT_EQ(ptpSettingFromRawValue(QStringLiteral("iso")), PTPSetting::iso);
    // Lookup by text is case-sensitive, and an unknown text gives an empty result instead of a
    // fallback setting.
    EXPECT_FALSE(ptpSettingFromRawValue(QStringLiteral("ISO")));
    EXPECT_EQ(ptpExposureSettingFromRawValue(QStringLiteral("whiteBalance")), PTPExposureSetting::whiteBalance);
    QStringList texts;
    for (auto s : allPTPSettings()) texts.append(rawValue(s));
    // The order is checked along with the spelling, so reordering the list breaks this test as
    // well.
    EXPECT_EQ(texts, (QStringList{"aperture", "shutterSpeed", "iso", "whiteBalance", "imageQuality"}));
    EXPECT_EQ(allPTPExposureSettings().size(), 5);
    // The value is wrapped in an array because a QJsonDocument holds an array or an object at its
    // top level, not a bare string.
    EXPECT_EQ(QJsonDocument(QJsonArray{toJson(PTPSetting::whiteBalance)}).toJson(QJsonDocument::Compact),
              QByteArray(R"(["whiteBalance"])"));
    EXPECT_EQ(ptpSettingFromJson(QJsonValue(QStringLiteral("shutterSpeed"))), PTPSetting::shutterSpeed);
    // A JSON value that is not a string is answered with an empty result, not converted.
    EXPECT_FALSE(ptpSettingFromJson(QJsonValue(3)));
}

// The message is part of an error state's identity, so going from one error to another counts as a
// change. A default-constructed state is the disconnected one.
TEST(PTPConnectionState, Equality)
{
    EXPECT_NE(PTPConnectionState::error(QStringLiteral("a")), PTPConnectionState::error(QStringLiteral("b")));
    EXPECT_NE(PTPConnectionState::connected(), PTPConnectionState::connecting());
    EXPECT_EQ(PTPConnectionState(), PTPConnectionState::disconnected());
}

// The contract's own defaults, called past the scriptable camera's overrides.
TEST(PTPCameraManaging, DefaultsAreNeutral)
{
    // The fake is filled with values that differ from the neutral answers. A call that ended in
    // one of its overrides instead of the contract's own body would then fail its check.
    KivoTest::FakeCamera camera;
    camera.name = QStringLiteral("Canon EOS R");
    camera.lens = camera.family = camera.quality = camera.size = camera.modeLabel = QStringLiteral("scripted");
    camera.clock = QDateTime::currentDateTime();
    camera.clockSync = camera.combinesFamily = camera.familyDisplayOnly = camera.tracksRelease = true;
    for (bool& b : camera.displayOnly) b = true;
    for (auto& reason : camera.locks) reason = QStringLiteral("locked");
    camera.familyOptions = camera.qualityOptions = camera.sizeOptions = {QStringLiteral("scripted")};
    using M = PTPCameraManaging;
    // The qualified name switches off virtual dispatch for this call. The default model is not
    // empty: it is the camera name, which here comes from the fake.
    EXPECT_EQ(camera.M::reportedModel(), QStringLiteral("Canon EOS R"));
    EXPECT_FALSE(camera.M::isApplyingPreset());
    EXPECT_FALSE(camera.M::isExposing());
    EXPECT_EQ(camera.M::settingCodec(), nullptr);
    EXPECT_FALSE(camera.M::cameraClock());
    EXPECT_FALSE(camera.M::supportsClockSync());
    EXPECT_FALSE(camera.M::cameraClockNote());
    EXPECT_FALSE(camera.M::exposureModeLabel());
    for (auto s : allPTPExposureSettings()) {
        EXPECT_FALSE(camera.M::lockReason(s));
        EXPECT_FALSE(camera.M::isDisplayOnly(s));
    }
    EXPECT_FALSE(camera.M::lensName());
    EXPECT_FALSE(camera.M::stillFormatFamily());
    EXPECT_TRUE(camera.M::stillFormatFamilyOptions().isEmpty());
    EXPECT_FALSE(camera.M::isStillFormatFamilyDisplayOnly());
    EXPECT_FALSE(camera.M::combinesStillFormatFamily());
    EXPECT_FALSE(camera.M::jpegQuality());
    EXPECT_TRUE(camera.M::jpegQualityOptions().isEmpty());
    EXPECT_FALSE(camera.M::isJpegQualityDisplayOnly());
    EXPECT_FALSE(camera.M::stillImageSize());
    EXPECT_TRUE(camera.M::stillImageSizeOptions().isEmpty());
    EXPECT_FALSE(camera.M::isStillImageSizeDisplayOnly());
    EXPECT_FALSE(camera.M::tracksShutterRelease());

    // The default commands do nothing: no call reaches the camera and nothing is announced.
    int announcements = 0;
    // The signals can share one loop because these member pointers have the same type. One counter
    // is enough, since the expected total is zero.
    for (auto signal : {&M::tracksShutterReleaseChanged, &M::stillFormatFamilyChanged, &M::jpegQualityChanged,
                        &M::stillImageSizeChanged, &M::cameraClockChanged}) {
        QObject::connect(&camera, signal, &camera, [&announcements] { ++announcements; });
    }
    EXPECT_TRUE(KivoTest::runTask(camera.M::setStillFormatFamily(QStringLiteral("RAW"))));
    EXPECT_TRUE(KivoTest::runTask(camera.M::setJpegQuality(QStringLiteral("Fine"))));
    EXPECT_TRUE(KivoTest::runTask(camera.M::setStillImageSize(QStringLiteral("L"))));
    EXPECT_TRUE(KivoTest::runTask(camera.M::refreshCameraClock()));
    // The fake's flag was set to true above, so false is the value that would show if the default
    // setter stored anything.
    camera.M::setTracksShutterRelease(false);
    EXPECT_EQ(KivoTest::runTask(camera.M::syncCameraClock(QDateTime::currentDateTime(), QTimeZone::utc())), false);
    EXPECT_TRUE(camera.tracksRelease);
    EXPECT_EQ(announcements, 0);
    EXPECT_TRUE(camera.calls.isEmpty()) << camera.calls.join(u',').toStdString();
    // Comparing addresses proves that resolve hands back this very camera and not a copy or a
    // wrapper.
    EXPECT_EQ(&ActivePTPCamera::resolve(camera), static_cast<PTPCameraManaging*>(&camera));
}

// The lambda edits a bool in place, and the result must be visible through the getter. The fake
// starts at false, so the first flip gives true. The second gives false only if it starts from the
// value stored by the first.
TEST(PTPCameraManaging, ChangeTracksShutterReleaseGoesThroughGetterAndSetter)
{
    KivoTest::FakeCamera camera;
    camera.changeTracksShutterRelease([](bool& v) { v = !v; });
    EXPECT_TRUE(camera.tracksShutterRelease());
    camera.changeTracksShutterRelease([](bool& v) { v = !v; });
    EXPECT_FALSE(camera.tracksShutterRelease());
}

TEST(PTPCameraManaging, CurrentTimeFormOfClockSyncCallsTheExplicitForm)
{
    KivoTest::FakeCamera camera;
    camera.clockSetResult = true;
    // The time chosen inside the call cannot be predicted, so it is bracketed by one reading
    // before and one after.
    const auto before = QDateTime::currentDateTime();
    PTPCameraManaging& contract = camera;
    EXPECT_EQ(KivoTest::runTask(contract.PTPCameraManaging::syncCameraClock()), true);
    // A single recorded call shows that the short form went through the fake's explicit override
    // exactly once.
    EXPECT_EQ(camera.calls, QStringList{QStringLiteral("syncCameraClock")});
    // The test stops here if no time arrived, because the comparisons below mean nothing for an
    // invalid date.
    ASSERT_TRUE(camera.clockSetTime.isValid());
    EXPECT_GE(camera.clockSetTime, before);
    EXPECT_LE(camera.clockSetTime, QDateTime::currentDateTime());
    EXPECT_EQ(camera.clockSetZone, QTimeZone::systemTimeZone());
    // Its answer is the explicit form's.
    camera.clockSetResult = false;
    EXPECT_EQ(KivoTest::runTask(contract.PTPCameraManaging::syncCameraClock()), false);
}

TEST(CameraKitDefaults, FreshValues)
{
    EXPECT_TRUE(PTPEncoder().data().isEmpty());
    EXPECT_EQ(PTPDecoder(QByteArray("abc")).offset(), 0);
    const ScratchFolderListing listing(QStringLiteral("nikon.download"));
    EXPECT_EQ(listing.category(), QStringLiteral("nikon.download"));
    EXPECT_FALSE(listing.problem());
}
