// Still format families (pure label functions and the staged family write) and the still
// extras, against a fake camera whose lists switch some time after a write. Waits run on
// a virtual clock.

#include "KivoPTPKit/Presets/PresetFormatFamily.h"
#include "KivoPTPKit/Presets/PresetStillExtras.h"
#include "PresetTestSupport.h"
#include "TestSupport/TestSupport.h"

#include "Platform/VirtualClock.h"

#include <gtest/gtest.h>

using namespace KivoPTPKit;
using namespace KivoPresetTest;
using namespace std::chrono_literals;
namespace Family = KivoPTPKit::PresetFormatFamily;
namespace Extras = KivoPTPKit::PresetStillExtras;

namespace {
// Em dash U+2014 and right arrow U+2192, spelled as code points. The expected log lines below are
// compared whole, so both must match the logged characters exactly.
const QString kDash = QString(QChar(0x2014));
const QString kArrow = QString(QChar(0x2192));
// Both lists contain plain RAW, which belongs to neither family, so it takes the JPEG or HEIF
// entries to tell which family a quality list goes with.
const QStringList kJpegQualities{"JPEG", "RAW + JPEG", "RAW"};
const QStringList kHeifQualities{"HEIF", "RAW + HEIF", "RAW"};
} // namespace

TEST(PresetFormatFamilyLabels, SplitAndJoin) {
    struct Case { QString combined; std::optional<QString> family; QString fileType; };
    // A family comes back only when the label spells one out. "RAW + HEIF" lacks the 4:2:x part
    // and gives none, while "RAW + JPEG" is enough to give JPEG. A label outside the scheme, such
    // as "Extra Fine", passes through unchanged as the file type.
    const Case cases[] = {
        {"RAW + HEIF 4:2:2", QStringLiteral("HEIF 4:2:2"), "RAW + HEIF"},
        {"RAW + HEIF", std::nullopt, "RAW + HEIF"},
        {"RAW", std::nullopt, "RAW"},
        {"RAW + JPEG", QStringLiteral("JPEG"), "RAW + JPEG"},
        {"HEIF 4:2:0", QStringLiteral("HEIF 4:2:0"), "HEIF"},
        {"Extra Fine", std::nullopt, "Extra Fine"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Family::split(c.combined), (Family::Split{c.family, c.fileType})) << c.combined.toStdString();

    // The family replaces the HEIF part of a file type: "RAW + HEIF" with "HEIF 4:2:2" becomes
    // "RAW + HEIF 4:2:2". A JPEG file type ignores a HEIF family, and without a family the file
    // type stays as it is.
    EXPECT_EQ(Family::combined("JPEG", QStringLiteral("HEIF 4:2:0")), "JPEG");
    EXPECT_EQ(Family::combined("HEIF", std::nullopt), "HEIF");
    EXPECT_EQ(Family::combined("RAW + HEIF", QStringLiteral("HEIF 4:2:2")), "RAW + HEIF 4:2:2");

    // The third argument is a fallback for when the first does not fit the file type. For "HEIF"
    // with family JPEG the fallback "HEIF 4:2:2" is taken; for "RAW + HEIF" with no family and a
    // JPEG fallback neither fits, and the result settles on 4:2:0.
    EXPECT_EQ(Family::combinedLabel(QStringLiteral("HEIF 4:2:2"), "JPEG", QStringLiteral("HEIF 4:2:2")), "JPEG");
    EXPECT_EQ(Family::combinedLabel(std::nullopt, "RAW + JPEG", std::nullopt), "RAW + JPEG");
    EXPECT_EQ(Family::combinedLabel(QStringLiteral("JPEG"), "HEIF", QStringLiteral("HEIF 4:2:2")), "HEIF 4:2:2");
    EXPECT_EQ(Family::combinedLabel(std::nullopt, "RAW + HEIF", QStringLiteral("JPEG")), "RAW + HEIF 4:2:0");
}

TEST(PresetFormatFamilyLabels, InferOptionsAndMatch) {
    // The arguments are the quality, the current family and the offered families. The quality is
    // matched without regard to case, and a current family of the wrong kind (JPEG here) gives way
    // to an offered HEIF one.
    EXPECT_EQ(Family::inferred("raw + heif", QStringLiteral("JPEG"), {"JPEG", "HEIF 4:2:2"}), QStringLiteral("HEIF 4:2:2"));
    // A current family that already fits the quality is kept, even though the offered list holds
    // just 4:2:0.
    EXPECT_EQ(Family::inferred("HEIF", QStringLiteral("HEIF 4:2:2"), {"HEIF 4:2:0"}), QStringLiteral("HEIF 4:2:2"));
    // With no current family to keep, 4:2:0 wins over 4:2:2 although it is listed second, so the
    // order of the camera's list does not decide.
    EXPECT_EQ(Family::inferred("HEIF", std::nullopt, {"HEIF 4:2:2", "HEIF 4:2:0"}), QStringLiteral("HEIF 4:2:0"));
    EXPECT_EQ(Family::inferred("Jpeg LargeFine", std::nullopt, {"JPEG"}), QStringLiteral("JPEG"));
    // No family results when the needed kind is not offered, nor when the quality is plain RAW,
    // which fits either kind.
    EXPECT_EQ(Family::inferred("JPEG", std::nullopt, {"HEIF 4:2:0"}), std::nullopt);
    EXPECT_EQ(Family::inferred("RAW", std::nullopt, {"JPEG"}), std::nullopt);

    const QStringList allTypes{"RAW", "JPEG", "RAW + JPEG", "HEIF", "RAW + HEIF"};
    // With every family and file type present the result is the full fixed order. The dash passed
    // as the current value means "no value" and is not appended as an entry.
    EXPECT_EQ(Family::combinedOptions({"JPEG", "HEIF 4:2:0", "HEIF 4:2:2"}, allTypes, kDash), Family::combinedOrder());
    EXPECT_EQ(Family::combinedOptions({"JPEG"}, {"RAW", "JPEG", "RAW + JPEG"}, kDash),
              (QStringList{"JPEG", "RAW + JPEG", "RAW"}));
    // An empty file type list does not empty the result: RAW and the HEIF forms are derived from
    // the offered family. A current label that is not among them, "Custom", goes at the end so
    // that it can still be shown.
    EXPECT_EQ(Family::combinedOptions({"HEIF 4:2:2"}, {}, "Custom"),
              (QStringList{"RAW", "HEIF 4:2:2", "RAW + HEIF 4:2:2", "Custom"}));
    // Duplicates collapse to one entry, the unknown type "Extra" survives, and a current value
    // already in the list is not added again.
    EXPECT_EQ(Family::combinedOptions({"JPEG"}, {"JPEG", "Extra", "JPEG"}, "JPEG"), (QStringList{"JPEG", "Extra"}));

    // This is the test for whether a quality list has caught up with a family. An empty list never
    // counts as a match, which is what keeps the staged write waiting while the camera has no list
    // to show.
    EXPECT_FALSE(Family::qualityOptions({}, "JPEG"));
    EXPECT_FALSE(Family::qualityOptions({"raw + heif"}, "JPEG"));
    EXPECT_TRUE(Family::qualityOptions(kJpegQualities, "JPEG"));
    EXPECT_TRUE(Family::qualityOptions(kHeifQualities, "HEIF 4:2:2"));
    EXPECT_FALSE(Family::qualityOptions(kJpegQualities, "HEIF 4:2:0"));
}

namespace {

// Runs the staged family write against a camera that starts on JPEG with the JPEG quality list.
// The clock is declared before the camera, which is given its address, so it is built first and
// destroyed last.
class StagedTest : public ::testing::Test {
protected:
    Platform::VirtualClock clock;
    LogCapture log;
    FakeCamera camera{&clock};

    StagedTest() {
        // Auto-advance lets the waits inside apply finish by moving virtual time, so the elapsed
        // times checked below are exact steps and not real delays.
        clock.setAutoAdvance(true);
        camera.family = QStringLiteral("JPEG");
        camera.familyOptions = {"JPEG", "HEIF 4:2:0", "HEIF 4:2:2"};
        camera.optionLists[PTPSetting::imageQuality] = kJpegQualities;
        // Gives the quality list that goes with each HEIF family. Both share one list, since
        // quality labels carry no 4:2:x part.
        camera.qualityListFor = {{"HEIF 4:2:0", kHeifQualities}, {"HEIF 4:2:2", kHeifQualities}};
    }
    // Returns the virtual milliseconds that apply took. The time-out is 2000 ms and the poll step
    // 100 ms, so a wait that runs out is expected to end between 2000 and 2100.
    qint64 runFamily(std::optional<QString> family, std::optional<QString> quality) {
        const qint64 start = clock.monotonicMs();
        EXPECT_TRUE(KivoTest::runTask(Family::apply(family, quality, &camera, 2000ms, 100ms, &clock)));
        return clock.monotonicMs() - start;
    }
    // Counts family writes alone, so a write of another setting would not disturb the number.
    int familyWrites() const {
        int n = 0;
        for (const auto& w : camera.writes) n += w.first == QStringLiteral("family");
        return n;
    }
};

} // namespace

TEST_F(StagedTest, FamilyWriteWaitsUntilTheQualityListFollows) {
    // The switch lands at 500 ms and is noticed at the next 100 ms poll at the latest, which gives
    // the 500 to 600 window. Returning earlier would mean that the old JPEG list was taken as
    // ready.
    camera.switchDelayMs = 500;
    const qint64 waited = runFamily(QStringLiteral("HEIF 4:2:2"), QStringLiteral("RAW + HEIF"));
    EXPECT_EQ(familyWrites(), 1);
    EXPECT_GE(waited, 500);
    EXPECT_LE(waited, 600);
    EXPECT_EQ(log.lines(), QStringList{"JPEG/HEIF " + kArrow + " HEIF 4:2:2 (sent OK)"});
}

TEST_F(StagedTest, FamilyWriteTimesOutOnAQualityListThatStaysEmptyOrAFamilyThatNeverSwitches) {
    camera.switchDelayMs = 300;
    // The family does switch after 300 ms, but its quality list stays empty, so the whole time-out
    // passes. The log still says "sent OK" because the family itself arrived.
    camera.qualityListFor = {{"HEIF 4:2:2", {}}};
    qint64 waited = runFamily(QStringLiteral("HEIF 4:2:2"), std::nullopt);
    EXPECT_GE(waited, 2000);
    EXPECT_LE(waited, 2100);
    EXPECT_EQ(log.lines(), QStringList{"JPEG/HEIF " + kArrow + " HEIF 4:2:2 (sent OK; timed out waiting for quality list)"});

    log.clear();
    // A delay of -1 stands for a camera that never switches. It still holds HEIF 4:2:2 from the
    // first half, so this run must aim at a different family; asking for the same one would end as
    // "already set" without a write.
    camera.switchDelayMs = -1;
    waited = runFamily(QStringLiteral("HEIF 4:2:0"), std::nullopt);
    EXPECT_LE(waited, 2100);
    EXPECT_EQ(log.lines(), QStringList{"JPEG/HEIF " + kArrow + " HEIF 4:2:0 (timed out waiting for the camera " + kDash +
                                       " still HEIF 4:2:2)"});
}

TEST_F(StagedTest, FamilyRefusalsWriteNothing) {
    struct Case { const char* what; std::function<void(FakeCamera&)> setup; std::optional<QString> family;
                  std::optional<QString> quality; QStringList lines; };
    // The first four cases are refused silently, the others leave a log line. A missing family and
    // an empty one are not the same: an empty QString asks for the family to be inferred from the
    // quality, so "RAW" gives nothing while "RAW + JPEG" gives JPEG and logs that first.
    const Case cases[] = {
        {"combined body", [](FakeCamera& c) { c.combines = true; }, QStringLiteral("HEIF 4:2:0"), std::nullopt, {}},
        {"no family options", [](FakeCamera& c) { c.familyOptions.clear(); }, QStringLiteral("HEIF 4:2:0"), std::nullopt, {}},
        {"nothing to aim at", [](FakeCamera&) {}, std::nullopt, std::nullopt, {}},
        {"quality gives no family", [](FakeCamera&) {}, QString(), QStringLiteral("RAW"), {}},
        {"not offered", [](FakeCamera&) {}, QStringLiteral("HEIF 4:4:4"), std::nullopt,
         {"JPEG/HEIF 'HEIF 4:4:4' not offered by this camera " + kDash + " skipped"}},
        {"already set", [](FakeCamera&) {}, QStringLiteral("JPEG"), std::nullopt,
         {"JPEG/HEIF " + kArrow + " JPEG (already set)"}},
        {"display only", [](FakeCamera& c) { c.familyDisplayOnly = true; }, QStringLiteral("HEIF 4:2:0"), std::nullopt,
         {"JPEG/HEIF " + kArrow + " HEIF 4:2:0 (not writable)"}},
        {"empty family inferred from quality, already set", [](FakeCamera&) {}, QString(), QStringLiteral("RAW + JPEG"),
         {"JPEG/HEIF JPEG (inferred from quality RAW + JPEG)", "JPEG/HEIF " + kArrow + " JPEG (already set)"}},
    };
    for (const Case& c : cases) {
        // A new camera for each case keeps one setup from leaking into the next. The fixture's
        // family and options are copied before setup runs, because a setup may clear or change
        // them.
        FakeCamera fresh(&clock);
        fresh.family = camera.family;
        fresh.familyOptions = camera.familyOptions;
        c.setup(fresh);
        log.clear();
        EXPECT_TRUE(KivoTest::runTask(Family::apply(c.family, c.quality, &fresh, 2000ms, 100ms, &clock)));
        EXPECT_TRUE(fresh.writes.isEmpty()) << c.what;
        EXPECT_EQ(log.lines(), c.lines) << c.what;
    }
}

// ---- still extras ----

TEST(PresetStillExtrasCapture, KeepsOnlyOfferedValues) {
    // A value is kept for a preset only if the camera also lists it as an option; "Extra" against
    // {"Fine"} is dropped and not stored as something that could never be applied.
    EXPECT_EQ(Extras::captured(QStringLiteral("Fine"), {"Fine", "Standard"}), QStringLiteral("Fine"));
    EXPECT_EQ(Extras::captured(QStringLiteral("Extra"), {"Fine"}), std::nullopt);
    EXPECT_EQ(Extras::captured(std::nullopt, {"Fine"}), std::nullopt);
}

namespace {

class ExtrasTest : public ::testing::Test {
protected:
    Platform::VirtualClock clock;
    LogCapture log;
    FakeCamera camera{&clock};

    ExtrasTest() { clock.setAutoAdvance(true); }
    // Returns the outcome together with the virtual time spent. If the task gives no result the
    // expectation fails, and value_or lets the test carry on with "skipped" instead of reading an
    // empty optional.
    std::pair<Extras::Outcome, qint64> run(Extras::Extra extra, std::optional<QString> value) {
        const qint64 start = clock.monotonicMs();
        const auto outcome = KivoTest::runTask(Extras::apply(extra, value, &camera, 2000ms, 100ms, &clock));
        EXPECT_TRUE(outcome);
        return {outcome.value_or(Extras::Outcome::skipped), clock.monotonicMs() - start};
    }
};

} // namespace

TEST_F(ExtrasTest, WritesAValueAsSoonAsTheCameraOffersIt) {
    camera.jpeg = QStringLiteral("Standard");
    camera.jpegOptions = {"Standard"};
    // An absolute point on the virtual clock, not a delay, so it has to be worked out from the
    // present time just before the run.
    camera.jpegOptionsAppearAtMs = clock.monotonicMs() + 500;
    camera.jpegOptionsLater = {"Standard", "Fine"};
    const auto [outcome, waited] = run(Extras::Extra::jpegQuality, QStringLiteral("Fine"));
    EXPECT_EQ(outcome, Extras::Outcome::sent);
    // "Fine" appears at 500 ms. The upper bound leaves room for less than two 100 ms polls after
    // that and is far below the time-out, so the write must follow the list and not the deadline.
    EXPECT_GE(waited, 500);
    EXPECT_LT(waited, 700);
    EXPECT_EQ(camera.writes, (QList<QPair<QString, QString>>{{"jpegQuality", "Fine"}}));
    EXPECT_EQ(log.lines(), QStringList{"JPEG quality " + kArrow + " Fine (sent; camera reports Fine)"});
    EXPECT_EQ(Extras::outcomeWord(outcome), QStringLiteral("sent"));
}

TEST_F(ExtrasTest, OutcomesWithoutAWrite) {
    // No stored value: skipped silently.
    EXPECT_EQ(run(Extras::Extra::jpegQuality, std::nullopt).first, Extras::Outcome::skipped);
    // An empty string counts as no stored value, just like nullopt, and leaves no log line either.
    EXPECT_EQ(run(Extras::Extra::imageSize, QString()).first, Extras::Outcome::skipped);
    EXPECT_TRUE(log.lines().isEmpty());

    // A camera without the extra: skipped at once.
    auto [outcome, waited] = run(Extras::Extra::imageSize, QStringLiteral("L"));
    // With no size and no options the extra is taken as absent, so there is nothing to wait for
    // and the elapsed time is exactly 0. Waiting here would cost every such camera the full 2000
    // ms.
    EXPECT_EQ(outcome, Extras::Outcome::skipped);
    EXPECT_EQ(waited, 0);
    EXPECT_EQ(log.lines(), QStringList{"Image size 'L' " + kDash + " this camera doesn't report it, skipped"});

    // Already current and writable: not written again.
    log.clear();
    camera.size = QStringLiteral("L");
    camera.sizeOptions = {"L", "M"};
    std::tie(outcome, waited) = run(Extras::Extra::imageSize, QStringLiteral("L"));
    EXPECT_EQ(outcome, Extras::Outcome::already);
    EXPECT_EQ(waited, 0);
    EXPECT_EQ(log.lines(), QStringList{"Image size " + kArrow + " L (already set)"});

    // Display-only: waits the whole time-out, then gives up.
    log.clear();
    // M is in the option list, so the missing write access is the sole thing that holds this up.
    // That state is polled to the deadline, unlike an absent extra, which is skipped at once.
    camera.sizeDisplayOnly = true;
    std::tie(outcome, waited) = run(Extras::Extra::imageSize, QStringLiteral("M"));
    EXPECT_EQ(outcome, Extras::Outcome::skipped);
    EXPECT_GE(waited, 2000);
    EXPECT_LE(waited, 2100);
    EXPECT_EQ(log.lines(), QStringList{"Image size " + kArrow + " M (not writable in the camera's current mode) " + kDash + " skipped"});

    // Never offered.
    log.clear();
    // Must be reset first, or the run for S would still meet a display-only setting and not just
    // an unlisted value.
    camera.sizeDisplayOnly = false;
    std::tie(outcome, waited) = run(Extras::Extra::imageSize, QStringLiteral("S"));
    EXPECT_EQ(outcome, Extras::Outcome::skipped);
    EXPECT_EQ(log.lines(), QStringList{"Image size 'S' not offered by this camera " + kDash + " skipped"});
    // The same camera served all the runs above, so this one check covers them together.
    EXPECT_TRUE(camera.writes.isEmpty());
}

TEST_F(ExtrasTest, ASetterThatLeavesNoValueShowsAQuestionMark) {
    camera.jpegOptions = {"Fine"};
    // The write goes through but nothing can be read back. The outcome stays "sent", since it
    // describes the write and not the value the camera reports, and the log puts "?" in place of
    // the value.
    camera.setterLeavesNoValue = true;
    EXPECT_EQ(run(Extras::Extra::jpegQuality, QStringLiteral("Fine")).first, Extras::Outcome::sent);
    EXPECT_EQ(log.lines(), QStringList{"JPEG quality " + kArrow + " Fine (sent; camera reports ?)"});
}
