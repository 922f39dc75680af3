// The model-keyed store: keys, the user-defaults form, bundles and bundle files; and the
// five-setting apply with its report.

#include "KivoPTPKit/Presets/CameraPresetStore.h"
#include "PresetTestSupport.h"
#include "TestSupport/TestSupport.h"

#include "Platform/UserDefaults.h"
#include "Platform/VirtualClock.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KivoPTPKit;
using namespace KivoPresetTest;
using Value = CameraPresetStore::PresetValue;
using Preset = CameraPresetStore::Preset;

namespace {

// Gives each test its own store over a temporary folder. Members are built in the order they are
// declared, and each depends on earlier ones: the defaults and the export folder need dir, the
// store needs all three before it. Keep this order; it also means that dir and its files are
// removed last.
class PresetStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Platform::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.ini"))};
    // A fixed start time makes the date in export file names and the exportedAt text predictable.
    Platform::VirtualClock clock{QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC)};
    // QTemporaryDir creates just its own folder, so this nested path does not exist yet and a
    // successful export has to create it.
    QString exportFolder = dir.filePath(QStringLiteral("private/PresetShare"));
    CameraPresetStore store{defaults, clock, exportFolder};
    LogCapture log;

    // Varies the aperture label alone. The raw code stays 0x30 whatever the label says, which is
    // enough for tests that store and compare presets without resolving them.
    Preset preset(const QString& aperture) {
        return {{aperture, 0x30}, {QStringLiteral("1/125"), std::nullopt}, {QStringLiteral("400"), std::nullopt},
                {QStringLiteral("Daylight"), std::nullopt}, {QStringLiteral("RAW"), std::nullopt}};
    }
    // The file is closed when f goes out of scope, so the bytes are on disk before the caller
    // opens the returned path.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
};

} // namespace

TEST(PresetStoreKeys, ModelAndMapKeys) {
    struct Case { QString maker, model; std::optional<QString> key; };
    // Spaces and punctuation vanish from the maker ("Canon Inc." gives "canoninc"), while in the
    // model spaces become underscores and hyphens are dropped. "EOS" is left out only as a
    // separate word: "Canon EOS R6 Mark II" loses it, "CANON EOSR5" keeps it. Accented letters
    // stay. If either part ends up empty, as "..." does, there is no key.
    const Case cases[] = {
        {"Canon Inc.", "Canon EOS R6 Mark II", QStringLiteral("canoninc_canon_r6_mark_ii")},
        {"Canon Inc.", "Canon EOS 5D Mark IV", QStringLiteral("canoninc_canon_5d_mark_iv")},
        {"Sony", "ILCE-7M4", QStringLiteral("sony_ilce7m4")},
        {"Canon", "CANON EOSR5", QStringLiteral("canon_canon_eosr5")},
        {"Nikon Corporation", "Z 8", QStringLiteral("nikoncorporation_z_8")},
        {"Caméra", "Modèle Ü", QStringLiteral("caméra_modèle_ü")},
        {"Sony", "", std::nullopt},
        {"...", "A7", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(CameraPresetStore::modelKey(c.maker, c.model), c.key) << c.model.toStdString();
    // The map key is much more literal than the model key: lower case and a "|" between the parts,
    // with inner and trailing spaces kept.
    EXPECT_EQ(CameraPresetStore::mapKey(QStringLiteral("Maker"), QStringLiteral("Body X1 ")), QStringLiteral("maker|body x1 "));
}

TEST(PresetStoreRecords, SummaryLeavesOutEmptyAndNoValueParts) {
    const QString dash(QChar(0x2014));
    // The dash is what a setting shows when it has no value, so five dashes summarise to nothing,
    // the same as five empty labels.
    EXPECT_EQ((Preset{{dash, {}}, {dash, {}}, {dash, {}}, {dash, {}}, {dash, {}}}).summary(), QString());
    EXPECT_EQ(Preset{}.summary(), QString());
    // Empty parts in the middle leave no doubled separators, and the ISO number gets its prefix
    // because "800" alone would be unclear.
    EXPECT_EQ((Preset{{"f/4", {}}, {}, {"800", {}}, {}, {"RAW", {}}}).summary(),
              QStringLiteral("f/4 \u2022 ISO 800 \u2022 RAW"));
}

TEST_F(PresetStoreTest, SaveLoadAndSnapshotThroughTheCameraKey) {
    FakeCamera camera;
    camera.current = {{PTPSetting::aperture, "f/5.6"}, {PTPSetting::iso, "400"}, {PTPSetting::imageQuality, "RAW"}};
    // The codec knows the aperture alone, so the saved aperture carries raw code 0x30 while ISO is
    // saved with its label and no code.
    camera.codec = std::make_shared<TableCodec>(QList<TableCodec::Entry>{{PTPSetting::aperture, 0x30, "f/5.6"}});
    EXPECT_FALSE(store.hasPreset(camera));
    EXPECT_TRUE(store.savePreset(camera));
    EXPECT_TRUE(log.has(QStringLiteral("saved preset for canoninc_canon_r6_mark_ii")));
    const auto loaded = store.loadPreset(camera);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->aperture, (Value{"f/5.6", 0x30}));
    EXPECT_EQ(loaded->iso, (Value{"400", std::nullopt}));
    // A setting the camera did not report is saved as an empty value and does not make the save
    // fail.
    EXPECT_EQ(loaded->shutterSpeed, Value{});

    FakeCamera nameless;
    // Without a maker no key can be formed, so both saving and loading must refuse; otherwise
    // nameless cameras would share one slot.
    nameless.manufacturer.clear();
    EXPECT_FALSE(store.savePreset(nameless));
    EXPECT_FALSE(store.loadPreset(nameless));
}

TEST_F(PresetStoreTest, StoredFormIsCompactJsonAndAcceptsBareStrings) {
    // Mixes the accepted forms: a bare string for the aperture, an object with a raw code, an
    // object with an empty label, and an unknown member "x" that must be ignored.
    defaults.set(CameraPresetStore::storageKey,
                 QByteArray(R"({"sony_a7":{"aperture":"f/4.0","shutterSpeed":{"label":"1/60","raw":12},)"
                            R"("iso":{"label":""},"whiteBalance":{"label":"Auto"},"imageQuality":{"label":"RAW","x":1}}})"));
    const auto all = store.allStoredPresets();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all["sony_a7"].aperture, (Value{"f/4.0", std::nullopt}));
    EXPECT_EQ(all["sony_a7"].shutterSpeed, (Value{"1/60", 12}));

    // Importing rewrites the stored data. The size of 2 below shows that the entry with the bare
    // string was read and merged with the new one, not lost.
    store.importBundle({2, clock.now(), {{"canon_r5", preset("f/2")}}});
    const QByteArray stored = defaults.data(CameraPresetStore::storageKey);
    EXPECT_FALSE(stored.contains('\n'));
    EXPECT_EQ(store.allStoredPresets().size(), 2);

    // One broken entry (a missing key) makes the whole store unreadable: it reads as empty.
    defaults.set(CameraPresetStore::storageKey, QByteArray(R"({"a":{"aperture":"f/4"}})"));
    EXPECT_TRUE(store.allStoredPresets().isEmpty());
    // Data that is not JSON at all reads as an empty store too, with no exception reaching the
    // caller.
    defaults.set(CameraPresetStore::storageKey, QByteArray("not json"));
    EXPECT_TRUE(store.allStoredPresets().isEmpty());
}

TEST_F(PresetStoreTest, ImportCountsAddedAndReplacedAndKeepsOtherKeys) {
    store.importBundle({2, clock.now(), {{"keep", preset("f/8")}, {"same", preset("f/4")}}});
    log.clear();
    // "same" counts as replaced although its preset is equal to the stored one, because the count
    // goes by key and not by content. "keep" is absent from this bundle and must survive, so an
    // import merges and does not replace the store.
    const auto summary = store.importBundle({3, clock.now(), {{"same", preset("f/4")}, {"new", preset("f/2")}}});
    EXPECT_EQ(summary.added, QSet<QString>{"new"});
    EXPECT_EQ(summary.overwritten, QSet<QString>{"same"});
    EXPECT_EQ(summary.totalImported(), 2);
    EXPECT_TRUE(log.has(QStringLiteral("imported bundle v3: 1 added, 1 replaced")));
    EXPECT_EQ(store.allStoredPresets().keys(), (QStringList{"keep", "new", "same"}));
}

TEST_F(PresetStoreTest, ExportFileRoundTripsThroughImport) {
    store.importBundle({2, clock.now(), {{"canon_r5", preset("f/2.8")}}});
    // The slash in the app name must become a dash, or the name would point into a subfolder;
    // "Kivo/App" gives "Kivo-App-presets-2025-03-01.json".
    const auto path = store.writeExportFile(QStringLiteral("Kivo/App"));
    ASSERT_TRUE(path);
    EXPECT_EQ(QFileInfo(*path).fileName(), QStringLiteral("Kivo-App-presets-2025-03-01.json"));
    EXPECT_EQ(QFileInfo(*path).absolutePath(), QDir(exportFolder).absolutePath());
    EXPECT_TRUE(log.has(QStringLiteral("export staged at ") + *path));

    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    // Exports carry version 2, even though imports of versions 1 and 3 are accepted elsewhere in
    // these tests.
    EXPECT_EQ(json.value("version").toInt(), 2);
    EXPECT_EQ(json.value("exportedAt").toString(), QStringLiteral("2025-03-01T09:30:00Z"));

    const auto bundle = CameraPresetStore::readImportFile(*path);
    // Compared before the clock is advanced, while the exportedAt in the file still equals the
    // present virtual time.
    EXPECT_EQ(bundle, store.exportBundle());

    // A second export on the same day replaces the first.
    clock.advance(std::chrono::hours(1));
    // The file name holds the date and no time, so an export at 10:30 lands on the same path as
    // the one at 09:30.
    EXPECT_EQ(store.writeExportFile(QStringLiteral("Kivo/App")), path);
}

TEST_F(PresetStoreTest, ExportWithoutAPrivateFolderFailsWithALogLine) {
    // An empty folder path means that no private place is available. The export then returns
    // nothing and logs one error, and it must not fall back to some other folder.
    CameraPresetStore noFolder(defaults, clock, QString());
    EXPECT_FALSE(noFolder.writeExportFile(QStringLiteral("Kivo")));
    ASSERT_EQ(log.errors().size(), 1);
    // Just the prefix is checked, so the reason that follows it may change freely.
    EXPECT_TRUE(log.errors().first().startsWith(QStringLiteral("failed to stage preset export: ")));
}

TEST_F(PresetStoreTest, ImportFileRefusesBadFilesWithClearMessages) {
    // The smallest accepted file: an older version number and an empty preset map, with all three
    // top-level members present.
    const QByteArray valid = R"({"exportedAt":"2025-03-01T09:30:00Z","version":1,"presets":{}})";
    EXPECT_EQ(CameraPresetStore::readImportFile(writeFile("v1.json", valid)).version, 1);

    struct Case { const char* what; QString path; const char* message; };
    // Each file breaks one rule, and the message must name that rule. The large file is one byte
    // over the limit and holds only spaces, so "too large" also shows that size is checked before
    // parsing. The bad preset lacks four of its five settings, and its key "x" must appear in the
    // message.
    const Case cases[] = {
        {"missing", dir.filePath("nope.json"), "could not be found"},
        {"folder", dir.path(), "not a regular file"},
        {"too large", writeFile("big.json", QByteArray(CameraPresetStore::maxImportFileBytes + 1, ' ')), "too large"},
        {"not JSON", writeFile("bad.json", "{"), "not a valid preset bundle: not JSON"},
        {"no exportedAt", writeFile("noDate.json", R"({"version":2,"presets":{}})"), "\"exportedAt\""},
        {"bad preset", writeFile("badPreset.json",
                                 R"({"exportedAt":"2025-03-01T09:30:00Z","version":2,"presets":{"x":{"iso":"100"}}})"),
         "invalid preset \"x\""},
        {"no version", writeFile("noVersion.json", R"({"exportedAt":"2025-03-01T09:30:00Z","presets":{}})"), "\"version\""},
    };
    for (const Case& c : cases) {
        try {
            CameraPresetStore::readImportFile(c.path);
            // Reached only when nothing was thrown. An exception of a type other than ImportError
            // is not caught here and fails the test as well.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const CameraPresetStore::ImportError& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.message))) << c.what << ": " << e.what();
        }
    }
    EXPECT_TRUE(store.allStoredPresets().isEmpty()) << "reading never changes the store";
}

// ---- the five-setting apply ----

TEST(PresetApplyReportTest, SummaryAndCompleteness) {
    EXPECT_TRUE(PresetApplyReport{}.isComplete());
    EXPECT_EQ(PresetApplyReport{}.skippedSummary(), QString());
    // An empty label leaves its separating space behind, so the summary is "aperture " with a
    // trailing blank. The expectation fixes that exact text.
    const PresetApplyReport one{{{PTPSetting::aperture, QString()}}};
    EXPECT_FALSE(one.isComplete());
    EXPECT_EQ(one.skippedSummary(), QStringLiteral("aperture "));
    const PresetApplyReport two{{{PTPSetting::iso, "25600"}, {PTPSetting::imageQuality, "RAW"}}};
    EXPECT_EQ(two.skippedSummary(), QStringLiteral("ISO 25600, image quality RAW"));
    EXPECT_EQ(displayName(PTPSetting::shutterSpeed), QStringLiteral("shutter speed"));
    EXPECT_EQ(displayName(PTPSetting::whiteBalance), QStringLiteral("white balance"));
}

TEST(PresetResolveLabel, RawCodeFirstThenLabelElseSkipped) {
    // Two known aperture codes: 0x30 reads as "f/5.6" and 0x2D as "f/5".
    const TableCodec codec({{PTPSetting::aperture, 0x30, "f/5.6"}, {PTPSetting::aperture, 0x2D, "f/5"}});
    struct Case {
        const char* what;
        QString label;
        std::optional<quint16> raw;
        QStringList options;
        bool withCodec;
        std::optional<QString> sent;
        QString line; // the one line expected, or empty for none
    };
    // The raw code is tried first: stored "F5.6" with 0x30 decodes to "f/5.6", which is offered
    // and sent even though "F5.6" is offered too. If the decoded label is not offered, or the code
    // is unknown like 0x99, the stored label is tried with an exact, case-sensitive match. If that
    // fails as well, the setting is skipped and logged.
    const Case cases[] = {
        {"drifted label, codec label offered", "F5.6", 0x30, {"f/5.6", "F5.6"}, true, QStringLiteral("f/5.6"),
         QStringLiteral("aperture: label drifted 'F5.6' \u2192 'f/5.6' (raw 0x30) \u2014 applying current")},
        {"lower-case hex without zeros", "f/5.0", 0x2D, {"f/5"}, true, QStringLiteral("f/5"),
         QStringLiteral("aperture: label drifted 'f/5.0' \u2192 'f/5' (raw 0x2d) \u2014 applying current")},
        {"codec label not offered, stored label is", "F5.6", 0x30, {"F5.6"}, true, QStringLiteral("F5.6"), {}},
        {"neither offered", "F5.6", 0x30, {"f/8"}, true, std::nullopt,
         QStringLiteral("aperture: 'F5.6' not offered by this camera \u2014 skipped")},
        {"codec agrees", "f/5.6", 0x30, {"f/5.6"}, true, QStringLiteral("f/5.6"), {}},
        {"unknown code, label matches", "f/4", 0x99, {"f/4"}, true, QStringLiteral("f/4"), {}},
        {"empty value stands for nothing", "", std::nullopt, {}, true, std::nullopt, {}},
        {"raw without codec, empty label", "", 0x30, {"f/5.6"}, false, std::nullopt,
         QStringLiteral("aperture: '' not offered by this camera \u2014 skipped")},
        {"empty option list skips a stored label", "f/4", std::nullopt, {}, false, std::nullopt,
         QStringLiteral("aperture: 'f/4' not offered by this camera \u2014 skipped")},
        {"case-sensitive match", "F/4", std::nullopt, {"f/4"}, false, std::nullopt,
         QStringLiteral("aperture: 'F/4' not offered by this camera \u2014 skipped")},
    };
    for (const Case& c : cases) {
        // Made anew in each pass, so the log lines compared below belong to this case alone.
        LogCapture log;
        QList<PresetApplyReport::Skipped> skipped;
        const auto sent = CameraPresetStore::resolveLabel(c.label, c.raw, PTPSetting::aperture, c.options,
                                                          c.withCodec ? &codec : nullptr, skipped);
        EXPECT_EQ(sent, c.sent) << c.what;
        EXPECT_EQ(log.lines(), c.line.isEmpty() ? QStringList() : QStringList{c.line}) << c.what;
        // Nothing sent is a skip unless the value stood for nothing, meaning an empty label and no
        // raw code. An empty label with code 0x30 and no codec therefore counts as a skip, while
        // an empty label without a code does not.
        const bool expectSkip = !c.sent && !(c.label.isEmpty() && !c.raw);
        EXPECT_EQ(skipped.size(), expectSkip ? 1 : 0) << c.what;
        if (expectSkip) { EXPECT_EQ(skipped.first(), (PresetApplyReport::Skipped{PTPSetting::aperture, c.label})); }
    }
}

TEST(PresetStoreApply, SendsResolvedLabelsInOrderAndReportsTheRest) {
    FakeCamera camera;
    // White balance has no option list here, yet it stays out of the report because the preset
    // holds no value for it.
    camera.optionLists = {{PTPSetting::aperture, {"f/4"}}, {PTPSetting::shutterSpeed, {"1/60"}},
                          {PTPSetting::iso, {"100", "200"}}, {PTPSetting::imageQuality, {"JPEG"}}};
    const Preset preset{{"f/4", {}}, {"1/60", {}}, {"25600", {}}, {"", {}}, {"RAW", {}}};
    const auto report = KivoTest::runTask(CameraPresetStore::apply(preset, &camera));
    ASSERT_TRUE(report);
    // Writes go out in the order aperture, then shutter speed. The refused ISO 25600 does not stop
    // the run, as image quality is still tried and reported after it.
    EXPECT_EQ(camera.writes, (QList<QPair<QString, QString>>{{"aperture", "f/4"}, {"shutterSpeed", "1/60"}}));
    EXPECT_EQ(report->skipped, (QList<PresetApplyReport::Skipped>{{PTPSetting::iso, "25600"},
                                                                  {PTPSetting::imageQuality, "RAW"}}));

    FakeCamera untouched;
    // An empty preset writes nothing and still counts as complete, since no wanted setting was
    // left out.
    const auto empty = KivoTest::runTask(CameraPresetStore::apply(Preset{}, &untouched));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isComplete());
    EXPECT_TRUE(untouched.writes.isEmpty());
}

TEST(PresetStoreApply, ReadsEachOptionListJustBeforeItsSetting) {
    // A camera whose ISO list appears only once the shutter speed has been written.
    class Camera : public FakeCamera {
    public:
        // Replaces the fake's own setter, so it has to record the write itself before it makes the
        // ISO list appear.
        QCoro::Task<> setShutterSpeed(QString l) override {
            record(PTPSetting::shutterSpeed, QStringLiteral("shutterSpeed"), l);
            optionLists[PTPSetting::iso] = {"3200"};
            co_return;
        }
    } camera;
    // ISO has no list at the start. Were the lists read up front, 3200 would be checked against an
    // empty list and skipped, and both expectations below would fail.
    camera.optionLists = {{PTPSetting::shutterSpeed, {"1/60"}}};
    const Preset preset{{}, {"1/60", {}}, {"3200", {}}, {}, {}};
    const auto report = KivoTest::runTask(CameraPresetStore::apply(preset, &camera));
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->isComplete());
    EXPECT_EQ(camera.writes.last(), (QPair<QString, QString>{"iso", "3200"}));
}
