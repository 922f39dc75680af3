// The property snapshot turned into published labels, options and wire values, on an engine
// with no body: lists built by hand.

#include "KivoPTPKit/Sony/Protocol/SonyCodes.h"
#include "KivoPTPKit/Sony/Engine/SonyCameraManager.h"
#include "SonyEngineTestAccess.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/LogCapture.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KivoPTPKit;

namespace {

// Builds one entry of the list a body would report. The defaults, no choices and enabled 1, stand
// for an ordinary changeable property; tests pass 0 or 2 for the other two states the engine tells
// apart.
SonyPropDesc desc(quint16 code, PTPValue current, QList<PTPValue> choices = {}, quint8 enabled = 1)
{
    SonyPropDesc d;
    d.code = code;
    d.current = std::move(current);
    d.choices = std::move(choices);
    d.isEnabled = enabled;
    return d;
}

// Holds an engine that no camera ever reaches. The clock, the notification center and the settings
// file are all private to the test, so each test starts from empty settings in its own temporary
// folder.
class SonySnapshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        defaults = std::make_unique<Platform::UserDefaults>(QDir(home.path()).filePath(QStringLiteral("d.ini")));
        SonyCameraManager::Environment env;
        env.clock = &clock;
        env.notifications = &center;
        env.defaults = defaults.get();
        engine = std::make_unique<SonyCameraManager>(env);
    }
    // The order of the members matters. They are destroyed from the last to the first, so the
    // engine goes before the settings, center and clock whose addresses SetUp gave it, and the
    // temporary folder goes after the settings file's owner.
    QTemporaryDir home;
    Platform::VirtualClock clock;
    Platform::NotificationCenter center;
    std::unique_ptr<Platform::UserDefaults> defaults;
    std::unique_ptr<SonyCameraManager> engine;
    KivoTest::LogCapture log{KivoLog::LogLevel::info};
};

} // namespace

TEST_F(SonySnapshot, LabelsOptionsAndWireValues)
{
    const auto u16 = [](quint16 v) { return PTPValue::fromUInt16(v); };
    const auto u32 = [](quint32 v) { return PTPValue::fromUInt32(v); };
    QMap<quint16, SonyPropDesc> list;
    // F-numbers travel in hundredths, so 320 reads as f/3.2. That value is deliberately not among
    // the three choices: the options list stays at three, while the label map gets a fourth entry
    // for the current value.
    list.insert(SonyPropCode::fNumber, desc(SonyPropCode::fNumber, u16(320), {u16(280), u16(350), u16(400)}));
    // Two raw values share the label Auto. The option appears once, and writing Auto back would
    // use 0x00FFFFFF, the first choice, even though the current value is 0x01FFFFFF.
    list.insert(SonyPropCode::iso, desc(SonyPropCode::iso, u32(0x01FFFFFF), {u32(0x00FFFFFF), u32(0x01FFFFFF), u32(800)}));
    // The upper 16 bits are the numerator and the lower 16 the denominator: 0x0001 over 0x003C is
    // 1/60. There are no choices here, which is what makes the fallback to the built-in table
    // visible below.
    list.insert(SonyPropCode::shutterSpeed, desc(SonyPropCode::shutterSpeed, u32(0x1003C)));
    // The three raw choices give only two labels, and enabled 0 makes the property display only.
    // The current value 2 is what the log line calls Fine.
    list.insert(SonyPropCode::jpegQuality, desc(SonyPropCode::jpegQuality, PTPValue::fromUInt8(2),
                                                {PTPValue::fromUInt8(0), PTPValue::fromUInt8(2), PTPValue::fromUInt8(3)}, 0));
    list.insert(SonyPropCode::jpegHeifSwitch, desc(SonyPropCode::jpegHeifSwitch, PTPValue::fromUInt8(1)));
    engine->applyPropertySnapshot(list);

    EXPECT_EQ(engine->aperture(), QStringLiteral("f/3.2"));
    EXPECT_EQ(engine->apertureOptions(), (QStringList{"f/2.8", "f/3.5", "f/4"}));
    EXPECT_EQ(engine->labelValues().value(SonyPropCode::fNumber).size(), 4) << "the current value is mapped too";
    EXPECT_EQ(engine->iso(), QStringLiteral("Auto"));
    EXPECT_EQ(engine->isoOptions(), (QStringList{"Auto", "800"})) << "the first value with a label wins";
    EXPECT_EQ(engine->labelValues().value(SonyPropCode::iso).value(QStringLiteral("Auto")), u32(0x00FFFFFF));
    EXPECT_EQ(engine->shutterSpeedOptions().size(), 61) << "protocol not yet known: the built-in table";
    EXPECT_EQ(engine->shutterSpeedOptions().first(), QStringLiteral("30\""));
    EXPECT_EQ(engine->jpegQualityOptions(), (QStringList{"Fine", "Standard"}));
    EXPECT_TRUE(engine->isJpegQualityDisplayOnly());
    EXPECT_TRUE(log.contains(QStringLiteral("JPEG quality: Fine (display only, isEnabled 0)")));
    EXPECT_EQ(engine->stillFormatFamilyOptions(), (QStringList{"JPEG", "HEIF 4:2:0", "HEIF 4:2:2"}));

    // A list without JPEG quality withdraws it; an empty list changes nothing.
    list.remove(SonyPropCode::jpegQuality);
    engine->applyPropertySnapshot(list);
    EXPECT_FALSE(engine->jpegQuality());
    EXPECT_TRUE(engine->jpegQualityOptions().isEmpty());
    engine->applyPropertySnapshot({});
    EXPECT_EQ(engine->aperture(), QStringLiteral("f/3.2"));

    // On protocol 3 a shutter without choices offers nothing.
    SonyEngineTestAccess::setProtocol(*engine, 3);
    engine->applyPropertySnapshot(list);
    EXPECT_TRUE(engine->shutterSpeedOptions().isEmpty());
}

TEST_F(SonySnapshot, ExposureModeLocksLensAndRecMedia)
{
    QMap<quint16, SonyPropDesc> list;
    list.insert(SonyPropCode::exposureMode, desc(SonyPropCode::exposureMode, PTPValue::fromUInt16(3)));
    // Enabled 0 and enabled 2 have different effects. The shutter with 0 is locked by the exposure
    // mode yet is not display only, while the aperture with 2 is display only and its lock reason
    // names the lens.
    list.insert(SonyPropCode::shutterSpeed, desc(SonyPropCode::shutterSpeed, PTPValue::fromUInt32(0x100FA), {}, 0));
    list.insert(SonyPropCode::fNumber, desc(SonyPropCode::fNumber, PTPValue::fromUInt16(400), {}, 2));
    // The surrounding spaces and the line break must be trimmed before the name is published.
    list.insert(SonyPropCode::lensName, desc(SonyPropCode::lensName, PTPValue::fromString(QStringLiteral("  FE 35mm\n"))));
    list.insert(SonyPropCode::recordingMediaStill, desc(SonyPropCode::recordingMediaStill, PTPValue::fromUInt16(0x102)));
    engine->applyPropertySnapshot(list);
    // The second, identical snapshot is what gives the log counts at the end their meaning: a line
    // written on every snapshot would be found twice.
    engine->applyPropertySnapshot(list);
    EXPECT_EQ(engine->exposureModeLabel(), QStringLiteral("Aperture Priority"));
    EXPECT_EQ(engine->lockReason(PTPExposureSetting::shutterSpeed), QStringLiteral("Mode dial is on A \u2014 the camera sets the shutter speed"));
    EXPECT_EQ(engine->lockReason(PTPExposureSetting::aperture), QStringLiteral("Aperture is set on the lens"));
    EXPECT_TRUE(engine->isDisplayOnly(PTPExposureSetting::aperture));
    EXPECT_FALSE(engine->isDisplayOnly(PTPExposureSetting::shutterSpeed));
    EXPECT_EQ(engine->lensName(), QStringLiteral("FE 35mm"));
    EXPECT_EQ(engine->recordingMedia(), QStringLiteral("Sort (RAW and JPEG/HEIF to different slots)"));
    EXPECT_EQ(engine->recordingMediaSlots(), (QList<int>{1, 2}));
    EXPECT_EQ(log.messages(QStringLiteral("sony.session")).filter(QStringLiteral("Rec. Media:")).size(), 1) << "logged once per value";
    EXPECT_EQ(log.messages(QStringLiteral("sony.session")).filter(QStringLiteral("exposure mode:")).size(), 1);
}
