// The preset library on disk: save, reload, delete, active mappings, replace, share copies
// and the one-time migration of the model-keyed store.

#include "KivoPTPKit/Presets/CameraPresetLibrary.h"
#include "PresetTestSupport.h"

#include "Platform/UserDefaults.h"
#include "Platform/VirtualClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace KivoPTPKit;
using namespace KivoPresetTest;
using Value = CameraPresetStore::PresetValue;

namespace {

// Runs the preset library against a real temporary folder, a private settings file and a clock
// that moves only when told, then checks its list, its files and its log. A test usually opens a
// library, acts on it, and looks both at the list in memory and at the folder on disk. Opening
// already loads the folder and runs the migration, so files or settings meant for that step must
// be in place first. Opening a second library over the same fixture stands for a restart. The
// members depend on their order: dir comes first because the paths and the settings file are built
// from it.
class PresetLibraryTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Only a path: the fixture does not create the folder, so tests that plant files before
    // anything has been saved call mkpath themselves.
    QString folder = dir.filePath(QStringLiteral("CameraPresets"));
    QString shareFolder = dir.filePath(QStringLiteral("private/PresetShare"));
    Platform::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.ini"))};
    Platform::VirtualClock clock{QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC)};
    LogCapture log;

    // Each call builds a new library over the same settings, clock and folders, so what a second
    // one knows comes from disk and settings, not from the first one's memory.
    std::unique_ptr<CameraPresetLibrary> open() {
        return std::make_unique<CameraPresetLibrary>(defaults, clock, folder, shareFolder);
    }
    // Builds a preset without saving it. The random id keeps two presets of the same name
    // distinct, and both dates come from the virtual clock, so advancing the clock between calls
    // decides which is newer.
    CameraPreset preset(const QString& name) {
        CameraPreset p;
        p.id = QUuid::createUuid();
        p.name = name;
        p.createdAt = clock.now();
        p.modifiedAt = clock.now();
        p.sourceCameraManufacturer = QStringLiteral("Maker");
        p.sourceCameraModel = QStringLiteral("Body X1");
        p.iso = Value{QStringLiteral("100"), std::nullopt};
        return p;
    }
    // Keeps the order of the library's list, so comparing the result also checks the sorting.
    QStringList names(const CameraPresetLibrary& library) {
        QStringList out;
        for (const CameraPreset& p : library.presets()) out << p.name;
        return out;
    }
    // Plants a file behind the library's back, replacing what was there. The folder must exist,
    // since QFile does not create it. A failed ASSERT leaves only this helper; the calling test
    // carries on.
    void writeFile(const QString& name, const QByteArray& bytes) {
        QFile f(QDir(folder).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A missing file and an empty one both come back as empty bytes, so tests that care about
    // existence ask QFile::exists instead.
    QByteArray readFile(const QString& name) {
        QFile f(QDir(folder).filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

} // namespace

// Follows the order through timed saves. A is built at 9:30:00 but saved at 9:30:02, B is saved at
// 9:30:04, A again at 9:30:06 and New at 9:30:08. The dates stamped at saving give New, A, B,
// whatever the presets carried when they were built.
TEST_F(PresetLibraryTest, SaveWritesTheFileAndOrdersNewestFirst) {
    auto library = open();
    int changed = 0;
    // Connected after opening, so the count holds just the two saves that follow, one signal each.
    QObject::connect(library.get(), &CameraPresetLibrary::presetsChanged, [&] { ++changed; });
    const CameraPreset a = preset(QStringLiteral("A"));
    clock.advance(std::chrono::seconds(2));
    const CameraPreset b = preset(QStringLiteral("B"));
    ASSERT_TRUE(library->save(a));
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(library->save(b));
    EXPECT_EQ(names(*library), (QStringList{"B", "A"}));
    EXPECT_EQ(changed, 2);
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(a.fileName())));
    EXPECT_TRUE(log.has(QStringLiteral("saved A (%1)").arg(a.idText().left(8))));
    EXPECT_EQ(library->presets().last().modifiedAt, QDateTime(QDate(2025, 3, 1), QTime(9, 30, 2), Qt::UTC))
        << "save stamps modifiedAt";

    // Saving an existing preset re-sorts; a new one goes to the front unsorted.
    clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(library->save(a));
    EXPECT_EQ(names(*library), (QStringList{"A", "B"}));
    clock.advance(std::chrono::seconds(2));
    library->save(preset(QStringLiteral("New")));
    EXPECT_EQ(names(*library).first(), QStringLiteral("New"));

    // A fresh library reads the same back, newest first.
    auto reopened = open();
    // This order can come only from the dates in the files, because the new library has not seen
    // the saves happen.
    EXPECT_EQ(names(*reopened), (QStringList{"New", "A", "B"}));
    EXPECT_TRUE(log.has(QStringLiteral("library loaded 3 preset(s)")));
}

TEST_F(PresetLibraryTest, PresetsAndTheirFolderAreTheOwnersOnly) {
    auto library = open();
    const CameraPreset a = preset(QStringLiteral("A"));
    ASSERT_TRUE(library->save(a));
    // Puts the active map beside the preset, so the loop below checks both kinds of file.
    library->setActive(a, QStringLiteral("Maker"), QStringLiteral("Body X1"));
    const QFileDevice::Permissions ownerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QString presetFile = QDir(folder).filePath(a.fileName());
    // QFile reports the user's bits twice (owner and user); only the others matter here.
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    for (const QString& file : QDir(folder).entryList(QDir::Files)) {
        SCOPED_TRACE(file.toStdString());
        const auto permissions = QFile::permissions(QDir(folder).filePath(file));
        EXPECT_EQ(permissions & others, QFileDevice::Permissions());
        EXPECT_EQ(permissions & ownerFile, ownerFile);
    }
    // If the folder were empty the loop would pass without checking a thing; this shows that the
    // preset file was there.
    EXPECT_TRUE(QFile::exists(presetFile));
    EXPECT_EQ(QFile::permissions(folder) & others, QFileDevice::Permissions());
}

TEST_F(PresetLibraryTest, SaveFailureLeavesTheListAndReturnsFalse) {
    auto library = open();
    // With the folder gone and a plain file at its path, the folder can't be made again, so the
    // write must fail.
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    EXPECT_FALSE(library->save(preset(QStringLiteral("X"))));
    // The list may take a preset only once its file is written; otherwise it would show one that a
    // restart loses.
    EXPECT_TRUE(library->presets().isEmpty());
    // ASSERT rather than EXPECT, because first() on an empty list is not allowed.
    ASSERT_EQ(log.errors().size(), 1);
    EXPECT_TRUE(log.errors().first().startsWith(QStringLiteral("save X failed: ")));
}

// The extension decides what is read, in either case, and the name need not match the id. Hidden
// files, broken JSON, other extensions and the active map are passed over, and two files holding
// the same id give two entries.
TEST_F(PresetLibraryTest, ReloadReadsAnyJsonFileAndSkipsOthers) {
    auto library = open();
    CameraPreset a = preset(QStringLiteral("A"));
    QDir().mkpath(folder);
    writeFile(QStringLiteral("upper.JSON"), a.encode());
    CameraPreset twin = a;
    twin.name = QStringLiteral("Twin");
    writeFile(a.fileName(), twin.encode()); // same id under its own file name
    writeFile(QStringLiteral(".hidden.json"), preset(QStringLiteral("Hidden")).encode());
    writeFile(QStringLiteral("broken.json"), "{");
    writeFile(QStringLiteral("notes.txt"), preset(QStringLiteral("Text")).encode());
    writeFile(CameraPresetLibrary::activeFileName, "{}");
    library->reload();
    QStringList got = names(*library);
    // Both entries share one modifiedAt, so newest first does not settle which comes first;
    // sorting the names keeps the check independent of that.
    got.sort();
    EXPECT_EQ(got, (QStringList{"A", "Twin"}));

    // delete removes both list entries but only the file named by the id.
    library->deletePreset(a);
    EXPECT_TRUE(library->presets().isEmpty());
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(a.fileName())));
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(QStringLiteral("upper.JSON"))));
    EXPECT_TRUE(log.has(QStringLiteral("deleted A")));
}

// Whatever lies in the folder under a preset's extension, reading it never stalls or fills the
// memory: a file over the import cap, a link to an endless device and a pipe are skipped, each
// with a line naming it, and the good preset beside them still loads.
TEST_F(PresetLibraryTest, OversizedOrSpecialPresetFilesAreSkippedAndNamed) {
    QDir().mkpath(folder);
    const CameraPreset good = preset(QStringLiteral("Good"));
    writeFile(good.fileName(), good.encode());
    QByteArray padded = preset(QStringLiteral("Huge")).encode();
    // The padding alone is as long as the cap, so the preset's own bytes push the file over it.
    // JSON allows trailing spaces, so only the size can be the reason for skipping it.
    padded.append(QByteArray(CameraPresetStore::maxImportFileBytes, ' ')); // still valid JSON
    writeFile(QStringLiteral("huge.json"), padded);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), QDir(folder).filePath(QStringLiteral("zero.json"))));
    // A plain open for reading blocks on a pipe that has no writer, so a loader that did this
    // would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("fifo")), QDir(folder).filePath(QStringLiteral("pipe.json"))));

    // Opened only now, because the folder is read while the library is being built.
    auto library = open();
    EXPECT_EQ(names(*library), QStringList{QStringLiteral("Good")});
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {{"huge.json", "larger than 4 MB"}, {"zero.json", "not a regular file"}, {"pipe.json", "not a regular file"}};
    for (const auto& c : cases)
        EXPECT_TRUE(log.has(QStringLiteral("preset file skipped: ") + QDir(folder).filePath(QString::fromLatin1(c.file))
                            + QStringLiteral(" — ") + QString::fromLatin1(c.reason)))
            << c.file;
}

// A save replaces a file at the end of its links: what stands at a preset file's path and is not
// a regular file (here a link to a pipe) is left as it is, not replaced by the preset.
TEST_F(PresetLibraryTest, ASaveNeverReplacesWhatIsNotARegularFile) {
    auto library = open();
    const CameraPreset p = preset(QStringLiteral("Studio"));
    library->save(p);
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString active = QDir(folder).filePath(CameraPresetLibrary::activeFileName);
    // QFile::link does not overwrite, so the name must be free before the link to the pipe can
    // take it.
    QFile::remove(active);
    ASSERT_TRUE(QFile::link(fifo, active));
    // Makes the library write its active map, whose path now leads to the pipe.
    library->setActive(p, QStringLiteral("Maker"), QStringLiteral("Body X1"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the pipe was replaced";
    // Asks about the path itself, not its target: a new file renamed over the link would leave the
    // pipe whole and still fail here.
    EXPECT_TRUE(QFileInfo(active).isSymLink());
}

TEST_F(PresetLibraryTest, ActiveMappingsFollowSetClearAndDelete) {
    auto library = open();
    const CameraPreset p = preset(QStringLiteral("Studio"));
    const CameraPreset other = preset(QStringLiteral("Other"));
    library->save(p);
    library->save(other);

    library->setActive(p, QStringLiteral("Maker"), QStringLiteral("Body X1"));
    // One preset may be active for several cameras; this adds a second mapping beside the first.
    library->setActive(p, QStringLiteral("Maker"), QStringLiteral("Body X2"));
    EXPECT_TRUE(log.has(QStringLiteral("active for (Maker, Body X1) \u2192 Studio [%1]").arg(p.idText().left(8))));
    // Manufacturer and model are matched without regard to case. The key is the lower-cased pair
    // joined by a bar, "maker|body x1", as the file check below shows.
    EXPECT_EQ(library->activePreset(QStringLiteral("MAKER"), QStringLiteral("body x1"))->id, p.id);
    const QJsonObject file = QJsonDocument::fromJson(readFile(CameraPresetLibrary::activeFileName)).object();
    EXPECT_EQ(file.value(QStringLiteral("maker|body x1")).toString(), p.idText());

    // Deleting a preset that is active for nobody leaves the file alone.
    QFile::remove(QDir(folder).filePath(CameraPresetLibrary::activeFileName));
    library->deletePreset(other);
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(CameraPresetLibrary::activeFileName)));
    // Deleting the active one drops both mappings and rewrites the file.
    library->deletePreset(p);
    EXPECT_TRUE(library->activePresetMap().isEmpty());
    EXPECT_EQ(readFile(CameraPresetLibrary::activeFileName).trimmed(), QByteArray("{\n}"));

    // clearActive rewrites the file even without a mapping.
    QFile::remove(QDir(folder).filePath(CameraPresetLibrary::activeFileName));
    library->clearActive(QStringLiteral("Nobody"), QStringLiteral("None"));
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(CameraPresetLibrary::activeFileName)));
}

TEST_F(PresetLibraryTest, StaleOrBrokenActiveMapsAreHandled) {
    auto library = open();
    const CameraPreset p = preset(QStringLiteral("P"));
    library->save(p);
    library->setActive(p, QStringLiteral("Maker"), QStringLiteral("Body X1"));

    // A file with one non-UUID value is ignored as a whole; the map from before stays.
    writeFile(CameraPresetLibrary::activeFileName, R"({"a|b":"nope","maker|body x1":"00000000-0000-0000-0000-000000000001"})");
    library->reload();
    EXPECT_EQ(library->activePresetMap().value(QStringLiteral("maker|body x1")), p.id);

    // A mapped preset removed by hand: no active preset after a reload, the mapping stays.
    QFile::remove(QDir(folder).filePath(p.fileName()));
    // The broken map is still on disk, so this reload too leaves the earlier map in memory. A
    // lookup needs both a mapping and a loaded preset, and here only the mapping is left.
    library->reload();
    EXPECT_FALSE(library->activePreset(QStringLiteral("Maker"), QStringLiteral("Body X1")));
    EXPECT_TRUE(library->activePresetMap().contains(QStringLiteral("maker|body x1")));
}

TEST_F(PresetLibraryTest, ReplaceAllCleansJsonFilesButKeepsTheActiveFile) {
    auto library = open();
    library->save(preset(QStringLiteral("Gone")));
    QDir().mkpath(folder);
    // A reload skips hidden files, yet replaceAll clears them when they end in .json, while
    // keep.txt is left alone.
    writeFile(QStringLiteral(".hidden.json"), "{}");
    writeFile(QStringLiteral("keep.txt"), "x");
    CameraPreset a = preset(QStringLiteral("A"));
    // Makes A an hour older than B. It is passed first but must be listed last, so replaceAll has
    // to sort, and unlike save it must not stamp a new date.
    a.modifiedAt = a.modifiedAt.addSecs(-3600);
    const CameraPreset b = preset(QStringLiteral("B"));
    int mapChanged = 0;
    QObject::connect(library.get(), &CameraPresetLibrary::activePresetMapChanged, [&] { ++mapChanged; });
    library->replaceAll({a, b}, {{QStringLiteral("maker|body x1"), a.id}});
    EXPECT_EQ(names(*library), (QStringList{"B", "A"}));
    EXPECT_EQ(library->presets().last().modifiedAt, a.modifiedAt) << "modifiedAt written unchanged";
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(QStringLiteral(".hidden.json"))));
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath(QStringLiteral("keep.txt"))));
    EXPECT_EQ(library->activePreset(QStringLiteral("Maker"), QStringLiteral("Body X1"))->name, QStringLiteral("A"));
    EXPECT_EQ(mapChanged, 1);
    EXPECT_TRUE(log.has(QStringLiteral("replaced library with 2 imported preset(s), 1 active mapping(s)")));
}

// Share copies are named after the preset, not its id, so names need cleaning: "a/b:c" becomes
// "a-b-c", and ".." falls back to "preset". Presets whose names clean to the same text share one
// file.
TEST_F(PresetLibraryTest, ShareCopiesUseSanitizedNamesInThePrivateFolder) {
    auto library = open();
    const CameraPreset slashy = preset(QStringLiteral("a/b:c"));
    const CameraPreset twin = preset(QStringLiteral("a/b:c"));
    const CameraPreset dots = preset(QStringLiteral(".."));
    library->save(slashy);
    library->save(twin);
    library->save(dots);
    const auto copy = library->shareFile(slashy);
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, QDir(shareFolder).filePath(QStringLiteral("a-b-c.json")));
    EXPECT_EQ(library->shareFile(dots), QDir(shareFolder).filePath(QStringLiteral("preset.json")));
    // New presets go to the front, so the list runs dots, twin, slashy. Three presets give two
    // distinct paths, and slashy, written after twin, is the one left in the shared copy.
    const QStringList all = library->allShareFiles();
    EXPECT_EQ(all.size(), 3);
    EXPECT_EQ(all.count(*copy), 2) << "same name, one copy, listed twice";
    EXPECT_EQ(CameraPreset::decode([&] { QFile f(*copy); f.open(QIODevice::ReadOnly); return f.readAll(); }())->id,
              slashy.id) << "the later copy replaced the earlier";

    // Asking for a preset that was never saved gives no path and logs no error.
    EXPECT_FALSE(library->shareFile(preset(QStringLiteral("unsaved"))));
    EXPECT_TRUE(log.errors().isEmpty());

    // Opened over the same folder, so slashy is known here and the refusal comes from the share
    // folder. This case does log an error.
    CameraPresetLibrary noShare(defaults, clock, folder, QString());
    EXPECT_FALSE(noShare.shareFile(slashy));
    EXPECT_EQ(log.errors().size(), 1);
}

TEST_F(PresetLibraryTest, MigrationRunsOnceAndLeavesTheStoreIntact) {
    const QByteArray legacy = R"({"canoninc_canon_r6":{"aperture":{"label":"f/4","raw":40},"shutterSpeed":"1/60",)"
                              R"("iso":"","whiteBalance":"Auto","imageQuality":{"label":"RAW","raw":7}},)"
                              R"("sony_a7":{"aperture":"f/2","shutterSpeed":"1/8","iso":"100","whiteBalance":"","imageQuality":""}})";
    // Must be set before opening, since the migration runs while the library is built. The records
    // mix bare strings with label and raw objects, and both forms have to be read.
    defaults.set(CameraPresetStore::storageKey, legacy);
    auto library = open();
    EXPECT_TRUE(defaults.boolean(CameraPresetLibrary::migratedKey));
    EXPECT_EQ(defaults.data(CameraPresetStore::storageKey), legacy);
    ASSERT_EQ(library->presets().size(), 2);
    EXPECT_TRUE(log.has(QStringLiteral("migrated 2 preset(s) from the model-keyed store; prefCameraPresets left intact")));
    EXPECT_TRUE(library->activePresetMap().isEmpty());
    CameraPreset canon;
    for (const CameraPreset& p : library->presets())
        if (p.name == QStringLiteral("canoninc_canon_r6")) canon = p;
    // The old key serves whole as both name and model; it is not split, so the manufacturer stays
    // empty.
    EXPECT_EQ(canon.sourceCameraModel, QStringLiteral("canoninc_canon_r6"));
    EXPECT_EQ(canon.sourceCameraManufacturer, QString());
    EXPECT_EQ(*canon.aperture, (Value{QStringLiteral("f/4"), 40}));
    EXPECT_EQ(*canon.iso, Value{}) << "kept even when empty";
    EXPECT_EQ(*canon.imageQuality, PresetImageQuality(QStringLiteral("RAW"), quint16(7)));
    EXPECT_FALSE(canon.stillFormatFamily);

    // A second library does not migrate again.
    const QList<CameraPreset> migrated = library->presets();
    for (const CameraPreset& p : migrated) library->deletePreset(p);
    // The old data is still in the settings, so an empty list here shows that the flag alone stops
    // a second run.
    auto again = open();
    EXPECT_TRUE(again->presets().isEmpty());
}

// The flag is set even when there is nothing to convert, so old-style data that turns up later is
// not migrated.
TEST_F(PresetLibraryTest, EmptyLegacyStoreOnlySetsTheFlag) {
    auto library = open();
    EXPECT_TRUE(defaults.boolean(CameraPresetLibrary::migratedKey));
    EXPECT_TRUE(library->presets().isEmpty());
    EXPECT_FALSE(log.lines().join('\n').contains(QStringLiteral("migrated")));
}
