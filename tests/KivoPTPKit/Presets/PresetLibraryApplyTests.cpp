// Capture, overwrite, apply and the connect-time auto-apply or seeding of the library.

#include "KivoPTPKit/Presets/CameraPresetLibrary.h"
#include "KivoPTPKit/Presets/PresetExactImageQualities.h"
#include "PresetTestSupport.h"
#include "TestSupport/TestSupport.h"

#include "Platform/UserDefaults.h"
#include "Platform/VirtualClock.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KivoPTPKit;
using namespace KivoPresetTest;
using Value = CameraPresetStore::PresetValue;
using Writes = QList<QPair<QString, QString>>;

namespace {

// The Canon engine itself: also offers its exact image qualities.
class FakeCanonEngine : public FakeCamera, public PresetExactImageQualities {
public:
    using FakeCamera::FakeCamera;
    // Independent of the label list in optionLists, so a test can let the two disagree and see
    // which one the library used.
    QList<CanonImageQuality> qualities;
    QList<CanonImageQuality> availableImageQualities() const override { return qualities; }
};

// The second dataset here equals the only one of kLargeFine, so a match has to compare the whole
// list: looking for a shared dataset would confuse the two qualities.
const CanonImageQuality kRawL1{{{6, 0, 0}, {1, 0, 3}}};    // "RAW+L1"
const CanonImageQuality kLargeFine{{{1, 0, 3}}};           // "Jpeg LargeFine"
const CanonImageQuality kMiddleNormal{{{1, 1, 2}}};        // "Jpeg MiddleNormal"

// Runs a real library on a temporary folder with its own defaults, a virtual clock and fake
// cameras. The folder is declared first and the library last, so the library is destroyed before
// the clock, the defaults and the folder it works on. The log capture already listens while the
// library is constructed.
class LibraryApplyTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Platform::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.ini"))};
    Platform::VirtualClock clock{QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC)};
    LogCapture log;
    CameraPresetLibrary library{defaults, clock, dir.filePath(QStringLiteral("CameraPresets")),
                                dir.filePath(QStringLiteral("share"))};

    // Applying a preset can wait for the camera to switch. The clock has to move on by itself
    // then, because the test is blocked inside runTask and cannot advance it.
    LibraryApplyTest() { clock.setAutoAdvance(true); }

    // Sets up a body whose current labels are all among the offered options, so applying a preset
    // captured from it skips nothing unless the test changes something.
    template <typename Camera>
    void fillCanon(Camera& c) {
        c.current = {{PTPSetting::aperture, "f/5.6"}, {PTPSetting::shutterSpeed, "1/125"}, {PTPSetting::iso, "400"},
                     {PTPSetting::whiteBalance, "Daylight"}, {PTPSetting::imageQuality, "RAW+L1"}};
        c.optionLists = {{PTPSetting::aperture, {"f/4", "f/5.6"}}, {PTPSetting::shutterSpeed, {"1/60", "1/125"}},
                         {PTPSetting::iso, {"100", "400"}}, {PTPSetting::whiteBalance, {"Auto", "Daylight"}},
                         {PTPSetting::imageQuality, {"RAW+L1", "Jpeg LargeFine"}}};
        // Knows the two apertures only: "f/5.6" is captured with code 0x30, while the other
        // settings are captured as labels without a code.
        c.codec = std::make_shared<TableCodec>(QList<TableCodec::Entry>{{PTPSetting::aperture, 0x30, "f/5.6"},
                                                                       {PTPSetting::aperture, 0x28, "f/4"}});
    }
    // Runs the apply to its end. If the task gives no report the expectation fails here, and the
    // empty report returned in its place would otherwise look like a complete apply.
    PresetApplyReport apply(const CameraPreset& preset, PTPCameraManaging* camera) {
        const auto report = KivoTest::runTask(library.apply(preset, camera));
        EXPECT_TRUE(report);
        return report.value_or(PresetApplyReport{});
    }
    // Narrows the recorded writes to one setting and keeps their order, for tests that do not care
    // about the rest.
    static Writes writesOf(const FakeCamera& c, const QString& what) {
        Writes out;
        for (const auto& w : c.writes)
            if (w.first == what) out << w;
        return out;
    }
};

} // namespace

TEST_F(LibraryApplyTest, CaptureFromTheCanonEngineKeepsExactQualityAndAlwaysTheFourValues) {
    FakeCanonEngine engine(&clock);
    fillCanon(engine);
    engine.current[PTPSetting::iso] = QString();
    // The near match comes first on purpose: kLargeFine shares a dataset with the current RAW+L1
    // but must not be picked.
    engine.qualities = {kLargeFine, kRawL1};
    const CameraPreset p = library.capture(engine, QStringLiteral("Studio"));
    EXPECT_EQ(p.name, QStringLiteral("Studio"));
    EXPECT_EQ(p.sourceCameraManufacturer, QStringLiteral("Canon Inc."));
    EXPECT_EQ(p.sourceCameraModel, QStringLiteral("Canon EOS R6 Mark II"));
    EXPECT_EQ(p.createdAt, clock.now());
    EXPECT_EQ(*p.aperture, (Value{"f/5.6", 0x30}));
    EXPECT_EQ(*p.iso, Value{}) << "stored even when empty";
    // The exact form stores the datasets and no raw code, as the next line confirms.
    EXPECT_EQ(p.imageQuality->datasets, kRawL1.datasets);
    EXPECT_FALSE(p.imageQuality->raw);
    EXPECT_FALSE(p.stillFormatFamily);
    EXPECT_FALSE(p.jpegQuality);

    // A quality label the engine does not list: the label form.
    engine.current[PTPSetting::imageQuality] = QStringLiteral("Jpeg Small Fine");
    // The label names none of the listed qualities and the codec has no image quality entry, so
    // neither datasets nor a code can be stored.
    EXPECT_EQ(*library.capture(engine, "x").imageQuality, PresetImageQuality("Jpeg Small Fine", std::nullopt));

    // Through the observable model (not the engine): always the label form.
    FakeCamera model(&clock);
    fillCanon(model);
    EXPECT_EQ(*library.capture(model, "x").imageQuality, PresetImageQuality("RAW+L1", std::nullopt));
    model.current[PTPSetting::imageQuality] = QString();
    // Unlike the ISO above, which is stored even when empty, an empty image quality is left out of
    // the preset.
    EXPECT_FALSE(library.capture(model, "x").imageQuality);
}

TEST_F(LibraryApplyTest, CaptureFromAFamilyBodyStoresFamilyAndFileTypeApart) {
    FakeCamera sony(&clock);
    sony.manufacturer = QStringLiteral("Sony");
    sony.current[PTPSetting::imageQuality] = QStringLiteral("RAW + HEIF 4:2:2");
    // The codec does have a code for the combined label, yet none is expected in the preset: code
    // 9 stands for the label with the family inside, and the stored label has lost the "4:2:2"
    // part.
    sony.codec = std::make_shared<TableCodec>(QList<TableCodec::Entry>{{PTPSetting::imageQuality, 9, "RAW + HEIF 4:2:2"}});
    sony.combines = true;
    sony.family = QStringLiteral("HEIF 4:2:2");
    sony.jpeg = QStringLiteral("Extra fine");
    // The current "Extra fine" is missing from this list, so it is not captured. The size "L" is
    // in its list and is.
    sony.jpegOptions = {"Fine"};
    sony.size = QStringLiteral("L");
    sony.sizeOptions = {"L", "M"};
    CameraPreset p = library.capture(sony, "x");
    EXPECT_EQ(*p.imageQuality, PresetImageQuality("RAW + HEIF", std::nullopt));
    EXPECT_FALSE(p.stillFormatFamily) << "no family options";
    EXPECT_FALSE(p.jpegQuality) << "not among the offered ones";
    EXPECT_EQ(p.imageSize, QStringLiteral("L"));
    // With options present the same family value is now stored; before, it was left out because
    // the camera offered no choice.
    sony.familyOptions = {"JPEG", "HEIF 4:2:2"};
    p = library.capture(sony, "x");
    EXPECT_EQ(p.stillFormatFamily, QStringLiteral("HEIF 4:2:2"));
}

TEST_F(LibraryApplyTest, OverwriteKeepsIdentityAndMovesThePresetToTheFront) {
    FakeCamera camera(&clock);
    fillCanon(camera);
    const CameraPreset original = library.capture(camera, QStringLiteral("Mine"));
    ASSERT_TRUE(library.save(original));
    // The virtual clock stands still between calls, so these steps give the saves distinct times.
    // "Other" is the newer preset until the overwrite brings "Mine" to the front.
    clock.advance(std::chrono::seconds(5));
    library.save(library.capture(camera, QStringLiteral("Other")));
    clock.advance(std::chrono::seconds(5));
    camera.current[PTPSetting::aperture] = QStringLiteral("f/4");
    camera.manufacturer = QStringLiteral("Canon");
    ASSERT_TRUE(library.overwrite(original, camera));
    // A reference into the library's list, fine here because nothing below changes the library.
    const CameraPreset& front = library.presets().first();
    EXPECT_EQ(front.id, original.id);
    EXPECT_EQ(front.name, QStringLiteral("Mine"));
    EXPECT_EQ(front.createdAt, original.createdAt);
    EXPECT_EQ(front.sourceCameraManufacturer, QStringLiteral("Canon"));
    EXPECT_EQ(*front.aperture, (Value{"f/4", 0x28}));
    // The overwrite replaced the saved preset; a copy under a new id would make three.
    EXPECT_EQ(library.presets().size(), 2);
}

TEST_F(LibraryApplyTest, ApplyWritesExactCanonQualityAndClearsItsLabelSkip) {
    FakeCanonEngine engine(&clock);
    fillCanon(engine);
    // Offers the same quality under a different name, so neither the captured label nor the
    // altered one below can be found in the list. What remains is the match by datasets.
    engine.optionLists[PTPSetting::imageQuality] = {"Jpeg LargeFine", "RAW+L1 (new name)"};
    engine.qualities = {kLargeFine, kRawL1};
    CameraPreset p = library.capture(engine, "x");
    p.imageQuality->label = QStringLiteral("RAW+L1 old"); // the label path cannot match it
    const PresetApplyReport report = apply(p, &engine);
    EXPECT_TRUE(report.isComplete()) << report.skippedSummary().toStdString();
    // The written label is the quality's own name, made from its datasets, neither the old label
    // in the preset nor the new name in the option list.
    EXPECT_EQ(writesOf(engine, "imageQuality"), (Writes{{"imageQuality", "RAW+L1"}}));
    EXPECT_EQ(engine.writes.first(), (QPair<QString, QString>{"aperture", "f/5.6"}));

    // A body that does not offer the datasets: an error line and one report entry.
    FakeCanonEngine other(&clock);
    fillCanon(other);
    other.qualities = {kLargeFine, kMiddleNormal};
    log.clear();
    const PresetApplyReport missing = apply(p, &other);
    // Both the label and the datasets fail on this body, but the quality must be reported once,
    // under the label stored in the preset.
    EXPECT_EQ(missing.skipped, (QList<PresetApplyReport::Skipped>{{PTPSetting::imageQuality, "RAW+L1 old"}}));
    EXPECT_TRUE(log.errors().contains(QStringLiteral("imageQuality not available on this camera: RAW+L1")));
    // Now the label path finds its match while the datasets are still not offered. The entry is
    // reported again, this time under the name made from the datasets.
    other.optionLists[PTPSetting::imageQuality] = {"RAW+L1 old"};
    const PresetApplyReport labelSent = apply(p, &other);
    EXPECT_EQ(labelSent.skipped, (QList<PresetApplyReport::Skipped>{{PTPSetting::imageQuality, "RAW+L1"}}));

    // Another make gets only the label; the datasets are not looked at.
    FakeCamera nikon(&clock);
    // A plain FakeCamera does not implement PresetExactImageQualities, which is what leaves the
    // label as the only way to apply the quality.
    fillCanon(nikon);
    nikon.optionLists[PTPSetting::imageQuality] = {"RAW+L1 old"};
    EXPECT_TRUE(apply(p, &nikon).isComplete());
    EXPECT_EQ(writesOf(nikon, "imageQuality"), (Writes{{"imageQuality", "RAW+L1 old"}}));
}

TEST_F(LibraryApplyTest, ApplyOnAFamilyBodyRunsEveryStageInOrder) {
    FakeCamera sony(&clock);
    sony.manufacturer = QStringLiteral("Sony");
    sony.family = QStringLiteral("JPEG");
    sony.familyOptions = {"JPEG", "HEIF 4:2:2"};
    // "RAW + HEIF" is not offered yet and appears with the family switch after 300 ms. Writing the
    // quality before that switch has arrived would skip it.
    sony.optionLists[PTPSetting::imageQuality] = {"JPEG", "RAW + JPEG"};
    sony.switchDelayMs = 300;
    sony.qualityListFor = {{"HEIF 4:2:2", {"HEIF", "RAW + HEIF"}}};
    sony.jpegOptions = {"Standard"};
    sony.jpegOptionsAppearAtMs = 600; // offered only some time after the format switch
    sony.jpegOptionsLater = {"Standard", "Fine"};
    sony.sizeOptions = {"L", "M"};

    CameraPreset p;
    p.id = QUuid::createUuid();
    p.imageQuality = PresetImageQuality("RAW + HEIF", quint16(3));
    p.stillFormatFamily = QStringLiteral("HEIF 4:2:2");
    // Not offered until clock time 600, later than the family switch, so the apply has to wait for
    // the options once more before it writes this value.
    p.jpegQuality = QStringLiteral("Fine");
    p.imageSize = QStringLiteral("M");
    const PresetApplyReport report = apply(p, &sony);
    EXPECT_TRUE(report.isComplete()) << report.skippedSummary().toStdString();
    // The exact order matters, because each stage depends on the lists the earlier ones bring. The
    // preset has no aperture, shutter speed, ISO or white balance, so none of these is written.
    EXPECT_EQ(sony.writes, (Writes{{"family", "HEIF 4:2:2"}, {"imageQuality", "RAW + HEIF"},
                                   {"jpegQuality", "Fine"}, {"imageSize", "M"}}));

    // A body that carries the family inside its quality labels gets the combined label, raw dropped.
    FakeCamera combined(&clock);
    combined.combines = true;
    combined.family = QStringLiteral("HEIF 4:2:2");
    combined.familyOptions = {"JPEG", "HEIF 4:2:2"};
    combined.optionLists[PTPSetting::imageQuality] = {"RAW + HEIF 4:2:2"};
    // Code 3, which the preset also carries, means plain "RAW" on this body. Going by the code
    // would send the wrong quality, so it has to be dropped along with the old label.
    combined.codec = std::make_shared<TableCodec>(QList<TableCodec::Entry>{{PTPSetting::imageQuality, 3, "RAW"}});
    // With no family in the preset the body's current one completes the label: "RAW + HEIF"
    // becomes "RAW + HEIF 4:2:2".
    p.stillFormatFamily.reset();
    p.jpegQuality.reset();
    p.imageSize.reset();
    log.clear();
    EXPECT_TRUE(apply(p, &combined).isComplete());
    EXPECT_EQ(combined.writes, (Writes{{"imageQuality", "RAW + HEIF 4:2:2"}}));
    EXPECT_TRUE(log.has(QStringLiteral("image quality RAW + HEIF + JPEG/HEIF none \u2192 RAW + HEIF 4:2:2")));

    // The line is written only when the combined label differs.
    p.imageQuality = PresetImageQuality("RAW + JPEG", std::nullopt);
    // The body's family is still HEIF 4:2:2, but the preset's label names JPEG, so it is sent
    // unchanged.
    combined.optionLists[PTPSetting::imageQuality] = {"RAW + JPEG"};
    log.clear();
    apply(p, &combined);
    EXPECT_FALSE(log.lines().join('\n').contains(QStringLiteral("image quality RAW + JPEG")));
}

TEST_F(LibraryApplyTest, FirstConnectSeedsAndReconnectAppliesTheActivePreset) {
    FakeCamera camera(&clock);
    fillCanon(camera);
    camera.model = QStringLiteral("R6m2"); // the key uses the reported model
    EXPECT_TRUE(KivoTest::runTask(library.autoApplyOrSeed(&camera)));
    ASSERT_EQ(library.presets().size(), 1);
    const CameraPreset seeded = library.presets().first();
    EXPECT_EQ(seeded.name, QStringLiteral("default Canon EOS R6 Mark II"));
    EXPECT_EQ(seeded.sourceCameraModel, QStringLiteral("Canon EOS R6 Mark II"));
    // The map key is the lower-cased manufacturer and reported model joined by a bar, whereas the
    // preset's name and source model use the camera name.
    EXPECT_EQ(library.activePresetMap().value(QStringLiteral("canon inc.|r6m2")), seeded.id);
    EXPECT_TRUE(log.has(QStringLiteral("Seeded 'default Canon EOS R6 Mark II' preset for R6m2 from current body state")));
    // Seeding only reads the body; its current state becomes the preset, so there is nothing to
    // write back.
    EXPECT_TRUE(camera.writes.isEmpty());

    // The body was changed in between; the next connection puts the preset back.
    camera.current[PTPSetting::aperture] = QStringLiteral("f/4");
    log.clear();
    EXPECT_TRUE(KivoTest::runTask(library.autoApplyOrSeed(&camera)));
    EXPECT_TRUE(log.has(QStringLiteral("Auto-applying 'default Canon EOS R6 Mark II' to R6m2 (manufacturer Canon Inc.)")));
    EXPECT_EQ(camera.aperture(), QStringLiteral("f/5.6"));
    // The second connection found the mapping and applied it, and did not seed another preset.
    EXPECT_EQ(library.presets().size(), 1);
}

TEST_F(LibraryApplyTest, AutoApplySkipsNamelessCamerasAndReseedsStaleMappings) {
    FakeCamera camera(&clock);
    fillCanon(camera);
    const CameraPreset mapped = library.capture(camera, "mapped");
    library.save(mapped);
    // Stores a mapping under an empty manufacturer on purpose: the skip below must come before the
    // lookup, or this preset would be applied.
    library.setActive(mapped, QString(), camera.reportedModel());
    camera.manufacturer.clear();
    log.clear();
    EXPECT_TRUE(KivoTest::runTask(library.autoApplyOrSeed(&camera)));
    // Compares the complete list, so any further preset line, such as one about applying or
    // seeding, would fail the test.
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Auto-apply skipped \u2014 empty manufacturer/model (mfr='' model='Canon EOS R6 Mark II')")});
    EXPECT_TRUE(camera.writes.isEmpty());

    // A mapping whose preset is gone: seeded again, the mapping replaced.
    camera.manufacturer = QStringLiteral("Canon Inc.");
    CameraPreset ghost = mapped;
    // A fresh id that was never saved, so the mapping points to a preset the library does not
    // have.
    ghost.id = QUuid::createUuid();
    library.setActive(ghost, camera.manufacturer, camera.reportedModel());
    EXPECT_TRUE(KivoTest::runTask(library.autoApplyOrSeed(&camera)));
    const QUuid now = library.activePresetMap().value(CameraPresetLibrary::mapKey(camera.manufacturer, camera.reportedModel()));
    // The ghost's mapping was replaced, not kept beside the new one; the key now leads to the
    // freshly seeded preset checked below.
    EXPECT_NE(now, ghost.id);
    EXPECT_EQ(library.activePreset(camera.manufacturer, camera.reportedModel())->name,
              QStringLiteral("default Canon EOS R6 Mark II"));
}

TEST_F(LibraryApplyTest, ASeedThatCannotBeSavedMakesNoMapping) {
    FakeCamera camera(&clock);
    fillCanon(camera);
    QDir(library.folder()).removeRecursively();
    // A plain file takes the place of the preset folder, so the library can neither create the
    // folder nor write into it.
    QFile blocker(library.folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_TRUE(KivoTest::runTask(library.autoApplyOrSeed(&camera)));
    // The mapping must not be set before the save has succeeded, or the next connection would find
    // an id without a preset.
    EXPECT_TRUE(library.activePresetMap().isEmpty());
    // One failure gives two lines in a fixed order: first the save with its cause, then the
    // seeding that depended on it.
    ASSERT_EQ(log.errors().size(), 2);
    EXPECT_TRUE(log.errors()[0].startsWith(QStringLiteral("save default Canon EOS R6 Mark II failed: ")));
    EXPECT_EQ(log.errors()[1], QStringLiteral("Failed to seed 'default Canon EOS R6 Mark II' preset for Canon EOS R6 Mark II"));
}

TEST_F(LibraryApplyTest, ACameraDestroyedDuringTheApplyEndsItQuietly) {
    // Allocated on the heap because the event loop deletes it through deleteLater(); an object on
    // the stack would be destroyed twice.
    auto* camera = new FakeCamera(&clock);
    fillCanon(*camera);
    camera->family = QStringLiteral("JPEG");
    camera->familyOptions = {"JPEG", "HEIF 4:2:0"};
    camera->switchDelayMs = -1; // never switches: the family stage waits
    CameraPreset p = library.capture(*camera, "x");
    // Differs from the current "JPEG", so the apply has to request a switch and wait for it. That
    // keeps it suspended long enough for the deletion to happen.
    p.stillFormatFamily = QStringLiteral("HEIF 4:2:0");
    // Fires from the event loop that runTask runs, so the camera disappears while the apply is
    // under way and not before it starts.
    QTimer::singleShot(0, camera, [camera] { camera->deleteLater(); });
    const auto report = KivoTest::runTask(library.apply(p, camera));
    ASSERT_TRUE(report);
    // The stages that could no longer run are not reported as skipped. From here on the camera
    // pointer is dangling and must not be used.
    EXPECT_TRUE(report->isComplete());
}
