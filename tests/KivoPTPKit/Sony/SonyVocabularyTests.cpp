// Sony labels, shutter stops, object kinds, exposure modes with their lock reasons, card-slot
// readings and texts, Rec. Media, and the card-write counter.

#include "KivoPTPKit/Sony/Protocol/SonyCodes.h"
#include "KivoPTPKit/Sony/Protocol/SonyExposureMode.h"
#include "KivoPTPKit/Sony/Protocol/SonyPropDesc.h"
#include "KivoPTPKit/Sony/Protocol/SonyPropertyFormatter.h"
#include "KivoPTPKit/Sony/Protocol/SonySlotState.h"
#include "PTPRealData.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace KivoPTPKit;

// The first check pins only the distance between the two shutter codes, so moving both together
// would still pass. The other three compare against literals and fail on any change of value.
TEST(SonyCodes, NumbersTheOtherPartsRelyOn)
{
    EXPECT_EQ(SonyPropCode::shutterRelease - 1, SonyPropCode::shutterHalfRelease);
    EXPECT_EQ(SonyObject::inMemory, 0xFFFFC001u);
    EXPECT_EQ(SonyProtocol::v3_00, 300u);
    EXPECT_EQ(SonyUSB::vendorID, 0x054C);
}

// Each row is one property code, one raw value and the exact text expected, so a changed label or
// number format shows up as a single failing row.
TEST(SonyLabels, Table)
{
    struct Case {
        quint16 code;
        quint32 raw;
        const char* label;
    };
    // Shutter values (0xD20D) pack numerator and denominator into the high and low 16 bits:
    // 0x000D000A is 13/10 and reads 1.3", 0x00010FA0 is 1/4000. A zero denominator falls back to
    // hex unless the whole value is 0, which is Bulb. Apertures (0x5007) are hundredths, so 350 is
    // f/3.5, and 1001 still reads f/10. ISO (0xD21E) keeps the number in the low 24 bits and a
    // mode in the top byte: 0x10000064 is 100 with the ext suffix, while 0xFFFFFF there means Auto
    // under either top byte tried.
    const Case cases[] = {
        {0xD20D, 0, "Bulb"},           {0xD20D, 0xFFFFFFFF, "\u2014"},   {0xD20D, 0x00010000, "0x10000"},
        {0xD20D, 0x000A000A, "1\""},   {0xD20D, 0x00010001, "1\""},      {0xD20D, 0x000D000A, "1.3\""},
        {0xD20D, 0x00010FA0, "1/4000"}, {0xD20D, 0x00030002, "3/2"},     {0xD20D, 0x012C000A, "30\""},
        {0x5005, 0x8024, "0x8024"},    {0x5005, 0x0003, "0x3"},          {0x5005, 0x8021, "Custom 2"},
        {0x5005, 0x8011, "Shade"},     {0x5007, 0xFFFD, "Closed"},       {0x5007, 0, "\u2014"},
        {0x5007, 350, "f/3.5"},        {0x5007, 1000, "f/10"},           {0x5007, 1001, "f/10"},
        {0x5007, 280, "f/2.8"},        {0xD21E, 0x00FFFFFF, "Auto"},     {0xD21E, 0x13FFFFFF, "Auto"},
        {0xD21E, 0x20000190, "400"},   {0xD21E, 0x10000064, "100 (ext)"}, {0xD21E, 0x01000C80, "3200 (MFNR)"},
        {0xD21E, 0x02000C80, "3200 (MFNR High)"}, {0xD21E, 0x05000064, "100 (mode 5)"},
        {0x5004, 0x13, "RAW + JPEG Fine"}, {0x5004, 0x05, "0x5"},        {0xD252, 0, "n/a"},
        {0xD203, 4, "VGA"},            {0xD253, 4, "RAW + HEIF"},        {0xD287, 3, "HEIF 4:2:0"},
        {0x500A, 2, "0x2"},
    };
    // Some labels hold a dash outside ASCII, hence fromUtf8. The std::hex affects only the failure
    // message, which then shows code and value in the notation of the table.
    for (const auto& c : cases)
        EXPECT_EQ(SonyPropertyFormatter::label(c.code, c.raw), QString::fromUtf8(c.label)) << std::hex << c.code << " " << c.raw;
}

TEST(SonyLabels, EveryRealChoiceHasALabel)
{
    // Every choice the a7S III offers for the labelled settings reads as a label, never as
    // the unknown-value text.
    const auto props = SonyPropDesc::parseAll(KivoTest::RealData::dataset(QStringLiteral("sony-ilce-7sm3-9209.hex")));
    // The casts give the braced list a single quint16 element type; bare literals would make it a
    // list of int.
    for (quint16 code : {quint16(0x5005), quint16(0xD20D), quint16(0xD21E)}) {
        const auto choices = props.value(code).choiceUInt32s();
        // With an empty choice list the loop below would check nothing and the test would pass, so
        // this stops the test instead.
        ASSERT_FALSE(choices.isEmpty()) << code;
        for (quint32 raw : choices)
            EXPECT_FALSE(SonyPropertyFormatter::label(code, raw).startsWith(QStringLiteral("0x"))) << code << " " << raw;
    }
}

TEST(SonyLabels, ShutterIndexAndFileKind)
{
    EXPECT_EQ(SonyPropertyFormatter::shutterStops.size(), 61u);
    // Indices run from the slowest stop to the fastest. Times beyond either end clamp: 100 s gives
    // 0, and 0.00001 s gives 60, the last of the 61 entries. A time between stops still gets an
    // index, as 0.9 s gives 16.
    const std::pair<double, int> indices[] = {{30.0, 0}, {1.0, 15}, {0.002, 42}, {100.0, 0}, {0.00001, 60}, {0.9, 16}};
    for (const auto& [seconds, index] : indices) EXPECT_EQ(SonyPropertyFormatter::shutterIndex(seconds), index) << seconds;

    using K = SonyFileKind::Kind;
    // A specific format code outranks the file name: 0x3801 stays JPEG even for photo.ARW, and
    // 0xB110 needs no name at all. With 0x3000 the extension decides, in either letter case. An
    // extension that is not a known image type is kept in lower case as the second field, and a
    // name without one yields "bin".
    const std::tuple<quint16, const char*, SonyFileKind> kinds[] = {
        {0x3801, "photo.ARW", {K::jpeg, {}}},  {0x3000, "IMG.HIF", {K::heif, {}}}, {0xB101, "x.jpg", {K::raw, {}}},
        {0x3000, "DSC1.arw", {K::raw, {}}},    {0x3000, "clip.MP4", {K::other, QStringLiteral("mp4")}},
        {0x3000, "README", {K::other, QStringLiteral("bin")}}, {0xB110, "", {K::heif, {}}},
    };
    for (const auto& [format, name, kind] : kinds) EXPECT_EQ(SonyFileKind::of(format, QString::fromLatin1(name)), kind) << name;
}

TEST(SonyExposure, ModesAndLabels)
{
    using K = SonyExposureMode::Kind;
    // Kind and label are resolved separately, so a mode may have a known kind without a name of
    // its own: 0x8008 counts as program yet reads "Mode 0x8008".
    const std::tuple<quint32, K, const char*> cases[] = {
        {0x00018001, K::automatic, "Superior Auto"}, {0, K::unknown, "Mode 0x0"},     {0x8008, K::program, "Mode 0x8008"},
        {0x0003, K::aperturePriority, "Aperture Priority"}, {0x8015, K::scene, "Scene"}, {0x8058, K::movie, "Movie"},
        {0x805A, K::movie, "S&Q (A)"},   {0x8089, K::unknown, "Mode 0x8089"},       {0x8060, K::automatic, "Auto (Flash Off)"},
    };
    for (const auto& [raw, kind, label] : cases) {
        EXPECT_EQ(SonyExposureMode::from(raw).kind, kind) << raw;
        EXPECT_EQ(SonyExposureMode::label(raw), QString::fromUtf8(label)) << raw;
    }
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(SonyExposureMode::from(0), (SonyExposureMode{K::unknown, 0}));
    // An unrecognised code such as 0x8089 must still differ from another code, so comparing two
    // modes can't rest on a shared unknown kind.
    EXPECT_NE(SonyExposureMode::from(0x8089), SonyExposureMode::from(0x808B));
}

// A reason depends on three inputs together: the setting, the camera's enabled value and the
// exposure mode. The same enabled value can give a text in one mode and none in another.
TEST(SonyExposure, LockReasons)
{
    using S = PTPExposureSetting;
    const QString program = QStringLiteral("Mode dial is on P \u2014 the camera sets aperture and shutter");
    const QString movie = QStringLiteral("Camera is in a movie mode \u2014 set the Photo/Movie switch to Photo");
    const QString autoText = QStringLiteral("Camera is in AUTO \u2014 turn the mode dial to M to set exposure from the app");
    struct Case {
        S setting;
        std::optional<quint8> enabled;
        std::optional<quint32> mode;
        std::optional<QString> reason;
    };
    // Enabled value 1 gives no reason, even for white balance in a movie mode, and neither does a
    // missing enabled value, a missing mode or the unlisted mode 0x9999. In P, aperture and
    // shutter share one text but ISO gets none. In A and S only the setting the camera controls
    // names the dial; a locked aperture in A points to the lens instead, as does aperture with
    // value 2 in mode 0x0001.
    const Case cases[] = {
        {S::iso, 0, 0x0002, std::nullopt},
        {S::aperture, 0, 0x0002, program},
        {S::shutterSpeed, 2, 0x0002, program},
        {S::whiteBalance, 2, 0x8050, movie},
        {S::whiteBalance, 1, 0x8050, std::nullopt},
        {S::aperture, 1, 0x0001, std::nullopt},
        {S::aperture, 2, 0x0001, SonyExposureLock::lensReason},
        {S::shutterSpeed, 2, 0x0001, std::nullopt},
        {S::aperture, 0, 0x0003, SonyExposureLock::lensReason},
        {S::shutterSpeed, 0, 0x0003, QStringLiteral("Mode dial is on A \u2014 the camera sets the shutter speed")},
        {S::aperture, 0, 0x0004, QStringLiteral("Mode dial is on S \u2014 the camera sets the aperture")},
        {S::shutterSpeed, 0, 0x0004, std::nullopt},
        {S::imageQuality, 0, 0x8000, autoText},
        {S::iso, 0, 0x8030, autoText},
        {S::aperture, std::nullopt, 0x0002, std::nullopt},
        {S::aperture, 0, std::nullopt, std::nullopt},
        {S::aperture, 0, 0x9999, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SonyExposureLock::reason(c.setting, c.enabled, c.mode), c.reason);
    // Only 2 counts as display-only here; 0 and a missing value do not.
    EXPECT_TRUE(SonyExposureLock::isDisplayOnly(2));
    EXPECT_FALSE(SonyExposureLock::isDisplayOnly(0));
    EXPECT_FALSE(SonyExposureLock::isDisplayOnly(std::nullopt));
    // The lens reason gets its own wording for the log, while the program text passes through
    // unchanged.
    EXPECT_EQ(SonyExposureLock::logText(SonyExposureLock::lensReason),
              QStringLiteral("aperture set on the lens (lens ring / manual lens) \u2014 the app shows it but can't change it"));
    EXPECT_EQ(SonyExposureLock::logText(program), program);
}

TEST(SonySlots, Readings)
{
    using R = SonySlotState::Reading;
    PTPStorageInfo card64;
    // Sizes are decimal: 64'000'000'000 bytes reads as 64 GB and 12'500'000'000 as 12.5 GB.
    card64.maxCapacity = 64'000'000'000;
    card64.freeSpaceBytes = 12'500'000'000;
    struct Case {
        const char* name;
        SonySlotState state;
        R reading;
        std::optional<bool> hasCard;
        QString summary;
    };
    // State fields are slot number, status, enabled value, shots left and storage. Shots left on
    // an enabled slot prove a card even while status is 4; with zero shots, 4 means checking and 0
    // can't tell a missing card from a full one. Storage with capacity proves a card without any
    // status. A disabled slot's 50 shots are ignored. Expected counts go through QLocale because
    // digit grouping, as in 1234, varies with the locale.
    const Case cases[] = {
        {"checking", {1, 4, 1, 0, std::nullopt}, {R::Kind::checking, 0}, std::nullopt, "Slot 1: checking card\u2026"},
        {"no card or full", {1, 0, 1, 0, std::nullopt}, {R::Kind::noCardOrFull, 0}, false, "Slot 1: no card or card full"},
        {"shots left whatever the status", {2, 4, 1, 120, std::nullopt}, {R::Kind::cardIn, 120}, true,
         "Slot 2: card in, " + QLocale().toString(120) + " shots left"},
        {"status missing, storage with capacity", {1, std::nullopt, 0, std::nullopt, card64}, {R::Kind::cardIn, 0}, true,
         "Slot 1: 64 GB card, 12.5 GB free"},
        {"disabled, no storage", {2, 0, 0, 50, std::nullopt}, {R::Kind::notReported, 0}, std::nullopt,
         "Slot 2: not reported by the camera"},
        {"storage and shots", {1, 0, 1, 1234, card64}, {R::Kind::cardIn, 1234}, true,
         "Slot 1: 64 GB card, 12.5 GB free \u00B7 " + QLocale().toString(1234) + " shots left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.state.reading(), c.reading);
        // This answer has three states: while checking or not reported it stays empty rather than
        // false, so callers must not read empty as "no card".
        EXPECT_EQ(c.state.hasCard(), c.hasCard);
        EXPECT_EQ(c.state.summary(), c.summary);
    }
    EXPECT_EQ(SonySlotState({1, 4, 1, 0, std::nullopt}).category(), QStringLiteral("checking"));
    // The storage is checked on the value that with() returns, so callers should use that result.
    EXPECT_EQ(SonySlotState({1, std::nullopt, 0, 0, std::nullopt}).with(card64).storage, card64);
}

TEST(SonySlots, RealBodySlotOne)
{
    // The RX100M7 list: slot 1 status OK with a card and 116 shots left.
    const auto props = SonyPropDesc::parseAll(KivoTest::RealData::dataset(QStringLiteral("sony-dsc-rx100m7-ptpip-9209.hex")));
    const auto& status = props.value(SonyPropCode::mediaSlot1Status);
    // The enabled value goes in as the camera reported it, and storage is left empty, so the
    // reading must come from the property list alone.
    const SonySlotState slot{1, status.currentUInt32(), status.isEnabled,
                             props.value(SonyPropCode::mediaSlot1RemainingShots).currentUInt32(), std::nullopt};
    EXPECT_EQ(slot.reading(), (SonySlotState::Reading{SonySlotState::Reading::Kind::cardIn, 116}));
    EXPECT_EQ(SonySlotState::onCardText({slot}), QStringLiteral("Card in slot 1"));
}

TEST(SonySlots, BodyTexts)
{
    PTPStorageInfo card64;
    card64.maxCapacity = 64'000'000'000;
    const SonySlotState in1{1, 0, 1, 10, card64};
    const SonySlotState in2{2, 0, 1, 10, std::nullopt};
    const SonySlotState checking{2, 4, 1, 0, std::nullopt};
    const SonySlotState empty{1, 1, 1, 0, std::nullopt};
    const SonySlotState unreported1{1, std::nullopt, 0, std::nullopt, std::nullopt};
    const SonySlotState unreported2{2, std::nullopt, 0, std::nullopt, std::nullopt};
    // One card with known storage is named by size; with two cards the text lists the slots and
    // drops the size.
    EXPECT_EQ(SonySlotState::onCardText({in1}), QStringLiteral("64 GB card in slot 1"));
    EXPECT_EQ(SonySlotState::onCardText({in1, in2}), QStringLiteral("Cards in slots 1 + 2"));
    // A slot still being checked outranks an empty one, so "No card" is not announced too early.
    EXPECT_EQ(SonySlotState::onCardText({empty, checking}), QStringLiteral("Checking card\u2026"));
    EXPECT_EQ(SonySlotState::onCardText({empty}), QStringLiteral("No card"));
    // With no slots, the session count stands alone; with a card it is appended after a dot. A
    // count of 0 adds nothing, which leaves just the dash for an unreported slot.
    EXPECT_EQ(SonySlotState::onCardText({}, 3), QStringLiteral("3 saved this session"));
    EXPECT_EQ(SonySlotState::onCardText({in2}, 2), QStringLiteral("Card in slot 2 \u00B7 2 saved this session"));
    EXPECT_EQ(SonySlotState::onCardText({unreported1}, 0), QStringLiteral("\u2014"));
    // An unreported slot is blamed on Rec. Media only when the other slot does report. When both
    // are silent, as in the next check, each reads "not reported by the camera".
    EXPECT_EQ(SonySlotState::summaries({empty, unreported2}),
              QStringLiteral("Slot 1: no card or card full \u00B7 Slot 2: not used by the camera's current Rec. Media setting"));
    EXPECT_EQ(SonySlotState::summaries({unreported1, unreported2}),
              QStringLiteral("Slot 1: not reported by the camera \u00B7 Slot 2: not reported by the camera"));
    EXPECT_EQ(SonySlotStatus::name(4), QStringLiteral("DB error"));
    EXPECT_EQ(SonySlotStatus::name(9), QStringLiteral("unknown"));
}

TEST(SonySlots, RecMediaAndCardWriteCounter)
{
    EXPECT_EQ(SonyRecMedia::label(0x101), QStringLiteral("Both slots"));
    EXPECT_EQ(SonyRecMedia::label(0x1ab), QStringLiteral("Unknown (0x1ab)"));
    // Both 0x101 and 0x102 involve two slots, while an unlisted value such as 7 gives an empty
    // list rather than a guess.
    EXPECT_EQ(SonyRecMedia::slotNumbers(0x102), (QList<int>{1, 2}));
    EXPECT_EQ(SonyRecMedia::slotNumbers(2), QList<int>{2});
    EXPECT_TRUE(SonyRecMedia::slotNumbers(7).isEmpty());

    SonyCardWriteCounter counter;
    // A pulse is a rise from 0 to 2. The sequence 0, 2, 2, 0, 2 has two, since the repeated 2 is
    // the same write still showing.
    for (quint32 v : {0u, 2u, 2u, 0u, 2u}) counter.observe({{1, v}});
    EXPECT_EQ(counter.pulses(), 2);
    for (quint32 v : {2u, 0u, 2u}) counter.observe({{2, v}}); // the first 2 is only seen
    EXPECT_EQ(counter.pulses(), 3);
    // Stems are compared without regard to case and an empty one is ignored, so these three calls
    // leave a single entry.
    counter.noteCardBackedShot(QStringLiteral("dsc01234"));
    counter.noteCardBackedShot(QStringLiteral("DSC01234"));
    counter.noteCardBackedShot(QString());
    EXPECT_EQ(counter.cardBackedStems.size(), 1);
    EXPECT_EQ(counter.count(), 3);
    // This adds DSC00 to DSC03, making five stems against three pulses. The count becomes 5, the
    // larger of the two and not their sum, so a shot seen both ways isn't counted twice.
    for (int i = 0; i < 4; ++i) counter.noteCardBackedShot(QStringLiteral("DSC0%1").arg(i));
    EXPECT_EQ(counter.count(), 5);
}
