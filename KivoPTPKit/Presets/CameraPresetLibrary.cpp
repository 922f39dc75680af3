/*
 * Keeps the preset files of one folder and an in-memory list of them in step. Construction
 * converts the older store, then reload fills the list and the active map from disk, reading each
 * file through readLibraryFile. Later edits change both disk and memory, and memory changes only
 * through setPresets and setActivePresetMap, which emit their signal just when the content
 * differs. The active map holds ids, not presets, so activePreset looks the preset up in the
 * current list on each call. Share copies are made from the files on disk.
 */
#include "KivoPTPKit/Presets/CameraPresetLibrary.h"
#include "KivoCore/ByteCount.h"

#include "KivoPTPKit/Presets/PresetJson.h"
#include "KivoPTPKit/Presets/PresetLog.h"
#include "Platform/Clock.h"
#include "Platform/Folders.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <algorithm>
#include <sys/stat.h>

namespace KivoPTPKit {

namespace {
// The presets folder is its owner's only, like the presets in it.
void makePrivateFolder(const QString& folder) {
    // Made private from the start (no moment open to others), and made private again when an
    // earlier version left it open.
    QDir().mkpath(QFileInfo(folder).path());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    // mkdir leaves an existing folder as it is, so the permissions are set separately for that
    // case.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
} // namespace

namespace {

// The stable sort keeps presets with the same modifiedAt in the order they had before.
void sortNewestFirst(QList<CameraPreset>& presets) {
    std::stable_sort(presets.begin(), presets.end(),
                     [](const CameraPreset& a, const CameraPreset& b) { return a.modifiedAt > b.modifiedAt; });
}

QString shortId(const CameraPreset& preset) { return preset.idText().left(8); }

// The bytes of a file of the library's folder, at most the import cap: anything else in the
// folder (a link to a device, a pipe, a huge file) must not stall the GUI thread or fill the
// memory. nullopt with the reason when the file is not read.
std::optional<QByteArray> readLibraryFile(const QString& path, QString* why) {
    // QFileInfo follows links, so a link to a regular file is accepted while a link to a device or
    // a pipe is refused. This is checked before opening, because opening a pipe can block.
    const QFileInfo info(path);
    if (!info.isFile()) {
        *why = QStringLiteral("not a regular file");
        return std::nullopt;
    }
    const QString tooLarge =
        QStringLiteral("larger than ") + KivoCore::ByteCount::text(CameraPresetStore::maxImportFileBytes);
    if (info.size() > CameraPresetStore::maxImportFileBytes) {
        *why = tooLarge;
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("unreadable: ") + file.errorString();
        return std::nullopt;
    }
    // The size was checked before the file was opened, and the file may have grown since. Asking
    // for one byte more than the cap reveals this: a file of exactly the cap returns that many
    // bytes and passes, a larger one returns cap + 1 and is refused.
    QByteArray bytes = file.read(CameraPresetStore::maxImportFileBytes + 1);
    if (bytes.size() > CameraPresetStore::maxImportFileBytes) {
        *why = tooLarge;
        return std::nullopt;
    }
    return bytes;
}

// "_active.json": camera key → UUID text. Rejected as a whole when any value is no UUID.
std::optional<QMap<QString, QUuid>> readActiveMapFile(const QString& path) {
    QString why;
    const std::optional<QByteArray> bytes = readLibraryFile(path, &why);
    if (!bytes) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    QMap<QString, QUuid> map;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto id = parseUuidText(it.value());
        if (!id) return std::nullopt;
        map.insert(it.key(), *id);
    }
    return map;
}

} // namespace

// The migration must come before reload, so that the files it writes are part of the first list
// loaded from the folder.
CameraPresetLibrary::CameraPresetLibrary(Platform::UserDefaults& defaults, Platform::Clock& clock, QString folder,
                                         QString shareFolder, QObject* parent)
    : QObject(parent),
      m_defaults(defaults),
      m_clock(clock),
      m_folder(std::move(folder)),
      m_shareFolder(std::move(shareFolder)) {
    migrateFromStore();
    reload();
}

CameraPresetLibrary::~CameraPresetLibrary() = default;

CameraPresetLibrary& CameraPresetLibrary::shared() {
    // The library is held by pointer and not deleted, so it is not destroyed during static
    // destruction at exit, when objects it refers to might already be gone.
    static CameraPresetLibrary* library = [] {
        // The application's data folder holds what the presets name (cameras, their owner's
        // settings): its owner's only, like the presets folder in it, also when an earlier
        // version made it open to others.
        makePrivateFolder(Platform::Folders::applicationData());
        const QString temp = Platform::Folders::privateTempFolder();
        return new CameraPresetLibrary(Platform::UserDefaults::standard(), Platform::Clock::system(),
                                       Platform::Folders::applicationData() + QStringLiteral("/CameraPresets"),
                                       temp.isEmpty() ? QString() : temp + QStringLiteral("/PresetShare"));
    }();
    return *library;
}

// folderChanged goes out before the reload, so a directly connected slot sees the new folder() but
// still the old presets().
void CameraPresetLibrary::setFolder(const QString& folder) {
    const bool changed = folder != m_folder;
    m_folder = folder;
    if (changed) emit folderChanged();
    reload();
}

QString CameraPresetLibrary::presetPath(const CameraPreset& preset) const {
    return QDir(m_folder).filePath(preset.fileName());
}

// The comparison covers every field, modifiedAt included, so a reload that finds the same presets
// in the same order stays silent. The member is replaced before the signal, so listeners read the
// new list.
void CameraPresetLibrary::setPresets(QList<CameraPreset> presets) {
    if (presets == m_presets) return;
    m_presets = std::move(presets);
    emit presetsChanged();
}

// Changes memory only. A caller whose change must outlast the process calls writeActiveMap()
// afterwards; reload does not, since its map has just come from that file.
void CameraPresetLibrary::setActivePresetMap(QMap<QString, QUuid> map) {
    if (map == m_activePresetMap) return;
    m_activePresetMap = std::move(map);
    emit activePresetMapChanged();
}

// ---- migration of the model-keyed store ----

void CameraPresetLibrary::migrateFromStore() {
    if (m_defaults.boolean(migratedKey)) return;
    const CameraPresetStore store(m_defaults, m_clock, QString());
    const auto legacy = store.allStoredPresets();
    // With nothing to convert the flag is still set, so later starts skip the lookup in the old
    // store.
    if (legacy.isEmpty()) {
        m_defaults.set(migratedKey, true);
        return;
    }
    for (auto it = legacy.cbegin(); it != legacy.cend(); ++it) {
        const CameraPresetStore::Preset& stored = it.value();
        // The old store knows only the model, so the key serves as both the preset's name and its
        // source model, and the manufacturer stays empty.
        CameraPreset preset = CameraPreset::make(it.key(), m_clock.now(), QString(), it.key(), stored);
        // make() leaves image quality out, so it is added here. The old record has just a label
        // and a raw code, so the preset gets no Canon datasets.
        preset.imageQuality = PresetImageQuality(stored.imageQuality.label, stored.imageQuality.raw);
        save(preset); // a failure is logged there; the others still migrate
    }
    PresetLog::info(QStringLiteral("migrated %1 preset(s) from the model-keyed store; prefCameraPresets left intact")
                        .arg(legacy.size()));
    m_defaults.set(migratedKey, true);
}

// ---- folder ----

void CameraPresetLibrary::reload() {
    makePrivateFolder(m_folder);
    const QDir dir(m_folder);
    // A missing or malformed map file leaves the map in memory as it is; only a file that parses
    // completely replaces it.
    if (auto map = readActiveMapFile(dir.filePath(activeFileName))) setActivePresetMap(std::move(*map));

    if (!dir.exists() || !QFileInfo(m_folder).isReadable()) {
        setPresets({});
        return;
    }
    QList<CameraPreset> loaded;
    {
        // No directory order is requested because the list is sorted by modifiedAt below. Hidden
        // files are not listed without QDir::Hidden.
        for (const QFileInfo& info : dir.entryInfoList(QDir::Files, QDir::NoSort)) {
            // "_active.json" passes this test too, but it holds camera keys and not the fields a
            // preset requires, so decode returns none and it is not listed.
            if (info.suffix().toLower() != QStringLiteral("json")) continue;
            QString why;
            const std::optional<QByteArray> bytes = readLibraryFile(info.filePath(), &why);
            if (!bytes) {
                PresetLog::error(QStringLiteral("preset file skipped: ") + info.filePath() + QStringLiteral(" — ") + why);
                continue;
            }
            if (auto preset = CameraPreset::decode(*bytes)) loaded.append(std::move(*preset));
        }
    }
    sortNewestFirst(loaded);
    setPresets(std::move(loaded));
    PresetLog::info(QStringLiteral("library loaded %1 preset(s)").arg(m_presets.size()));
}

// Works on a copy, so the caller's object keeps its old modifiedAt. The list is touched only after
// the file has been written; on failure it still shows what was there before.
bool CameraPresetLibrary::save(const CameraPreset& preset) {
    CameraPreset copy = preset;
    copy.modifiedAt = m_clock.now();
    const QByteArray bytes = copy.encode();
    makePrivateFolder(m_folder);
    QString error;
    if (!PresetJson::writeAtomically(presetPath(copy), bytes, &error)) {
        PresetLog::error(QStringLiteral("save %1 failed: %2").arg(copy.name, error));
        return false;
    }
    QList<CameraPreset> presets = m_presets;
    const auto it = std::find_if(presets.begin(), presets.end(),
                                 [&](const CameraPreset& p) { return p.id == copy.id; });
    if (it != presets.end()) {
        *it = copy;
        // The fresh modifiedAt moves an edited preset to the front, so the list has to be sorted
        // again.
        sortNewestFirst(presets);
    } else {
        // A new preset has just been stamped with the current time, so the front is normally its
        // place without sorting.
        presets.prepend(copy);
    }
    setPresets(std::move(presets));
    PresetLog::info(QStringLiteral("saved %1 (%2)").arg(copy.name, shortId(copy)));
    return true;
}

// The list is updated before the map, so for a moment a mapping may name a preset that is gone;
// activePreset answers none in that case.
void CameraPresetLibrary::deletePreset(const CameraPreset& presetRef) {
    const CameraPreset preset = presetRef; // may be an element of the list about to change
    QFile::remove(presetPath(preset));
    QList<CameraPreset> presets = m_presets;
    presets.removeIf([&](const CameraPreset& p) { return p.id == preset.id; });
    setPresets(std::move(presets));

    QMap<QString, QUuid> map = m_activePresetMap;
    // Several cameras can share one preset, so every mapping with this id is dropped. The map file
    // is rewritten only when at least one was.
    if (map.removeIf([&](auto it) { return it.value() == preset.id; }) > 0) {
        setActivePresetMap(std::move(map));
        writeActiveMap();
    }
    PresetLog::info(QStringLiteral("deleted %1").arg(preset.name));
}

void CameraPresetLibrary::writeActiveMap() {
    makePrivateFolder(m_folder);
    QJsonObject object;
    for (auto it = m_activePresetMap.cbegin(); it != m_activePresetMap.cend(); ++it)
        object.insert(it.key(), it.value().toString(QUuid::WithoutBraces).toUpper());
    PresetJson::writeAtomically(QDir(m_folder).filePath(activeFileName), PresetJson::pretty(object));
}

// Files are written directly and not through save(), which would stamp each preset with the
// current time and lose the imported modifiedAt and the order that follows from it.
void CameraPresetLibrary::replaceAll(const QList<CameraPreset>& presets, const QMap<QString, QUuid>& activeMap) {
    makePrivateFolder(m_folder);
    const QDir dir(m_folder);
    // Hidden and System widen the listing beyond what reload sees, so JSON-named leftovers such as
    // hidden files or dangling links are removed too.
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (info.suffix().toLower() == QStringLiteral("json") && info.fileName() != activeFileName)
            QFile::remove(info.filePath());
    }
    for (const CameraPreset& preset : presets) PresetJson::writeAtomically(presetPath(preset), preset.encode());
    setActivePresetMap(activeMap);
    // Must come before reload, which reads this file again and would otherwise bring the previous
    // mappings back.
    writeActiveMap();
    reload();
    PresetLog::info(QStringLiteral("replaced library with %1 imported preset(s), %2 active mapping(s)")
                        .arg(presets.size())
                        .arg(activeMap.size()));
}

// ---- active presets ----

std::optional<CameraPreset> CameraPresetLibrary::activePreset(const QString& manufacturer,
                                                              const QString& model) const {
    // Two steps can fail: the camera has no mapping, or the mapped id is not in the list. Both
    // give none, and the mapping itself is left in place.
    const auto mapped = m_activePresetMap.constFind(mapKey(manufacturer, model));
    if (mapped == m_activePresetMap.cend()) return std::nullopt;
    for (const CameraPreset& preset : m_presets)
        if (preset.id == *mapped) return preset;
    return std::nullopt;
}

// Replaces the camera's earlier mapping, if it had one. Only the id is recorded, so later edits of
// the preset apply without mapping it again.
void CameraPresetLibrary::setActive(const CameraPreset& preset, const QString& manufacturer, const QString& model) {
    QMap<QString, QUuid> map = m_activePresetMap;
    map.insert(mapKey(manufacturer, model), preset.id);
    setActivePresetMap(std::move(map));
    writeActiveMap();
    PresetLog::info(QStringLiteral("active for (%1, %2) \u2192 %3 [%4]")
                        .arg(manufacturer, model, preset.name, shortId(preset)));
}

void CameraPresetLibrary::clearActive(const QString& manufacturer, const QString& model) {
    QMap<QString, QUuid> map = m_activePresetMap;
    map.remove(mapKey(manufacturer, model));
    setActivePresetMap(std::move(map));
    writeActiveMap();
}

// ---- share copies ----

std::optional<QString> CameraPresetLibrary::shareFile(const CameraPreset& preset) {
    // The copy is taken from the file, not from the object passed in, so changes that have not
    // been saved are not shared.
    QFile source(presetPath(preset));
    if (!source.exists()) return std::nullopt;
    if (m_shareFolder.isEmpty()) {
        PresetLog::error(QStringLiteral("share copy failed: no private temporary folder is available"));
        return std::nullopt;
    }
    QDir().mkpath(m_shareFolder);
    const QString target = QDir(m_shareFolder).filePath(PresetJson::safeFileStem(preset.name) + QStringLiteral(".json"));
    // QFile::copy does not overwrite an existing file, so the copy from an earlier share has to go
    // first.
    QFile::remove(target);
    if (!source.copy(target)) {
        PresetLog::error(QStringLiteral("share copy failed: %1").arg(source.errorString()));
        return std::nullopt;
    }
    return target;
}

// Presets whose copy could not be made are left out, so the result may be shorter than the list.
QStringList CameraPresetLibrary::allShareFiles() {
    QStringList files;
    const QList<CameraPreset> presets = m_presets;
    for (const CameraPreset& preset : presets)
        if (auto file = shareFile(preset)) files << *file;
    return files;
}

} // namespace KivoPTPKit
