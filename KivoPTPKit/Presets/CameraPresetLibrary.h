#pragma once
// The user's camera presets, one JSON file per preset in the library folder, listed newest
// first, with one active preset per camera (manufacturer and model) kept in "_active.json".
// Also moves settings between a camera and the library: capture, overwrite, apply and the
// connect-time auto-apply or seeding that every engine runs once a body has connected.
//
// GUI thread. File work is synchronous (a handful of small files). Creation converts the
// older model-keyed store once ("prefCameraPresetLibraryMigrated") and loads the folder.

#include "KivoPTPKit/Presets/CameraPreset.h"
#include "KivoPTPKit/Presets/CameraPresetStore.h"
#include "KivoPTPKit/Presets/PresetApplyReport.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <chrono>
#include <optional>

namespace Platform {
class Clock;
class UserDefaults;
}

namespace KivoPTPKit {

class PTPCameraManaging;

class CameraPresetLibrary : public QObject {
    Q_OBJECT
public:
    static inline const QString migratedKey = QStringLiteral("prefCameraPresetLibraryMigrated");
    static inline const QString activeFileName = QStringLiteral("_active.json");
    // How long the staged parts of an apply wait for the camera, and how often they look.
    static constexpr std::chrono::milliseconds stageTimeout{2000};
    static constexpr std::chrono::milliseconds stagePollInterval{100};

    // `folder`: the library folder (created when missing). `shareFolder`: where share copies
    // go (production: "PresetShare" in the private per-user temporary folder; empty refuses).
    // `defaults` holds the legacy store and the migration flag; `clock` stamps presets and
    // paces the staged waits of an apply.
    CameraPresetLibrary(Platform::UserDefaults& defaults, Platform::Clock& clock, QString folder,
                        QString shareFolder, QObject* parent = nullptr);
    ~CameraPresetLibrary() override;

    // The process-wide library over the standard defaults, the system clock and
    // $XDG_DATA_HOME/KivoPtpCamera/CameraPresets; created on first use.
    static CameraPresetLibrary& shared();

    const QList<CameraPreset>& presets() const { return m_presets; }
    const QMap<QString, QUuid>& activePresetMap() const { return m_activePresetMap; }
    QString folder() const { return m_folder; }
    // Every store, also of the same folder, reloads.
    void setFolder(const QString& folder);

    void reload();
    // Writes the preset's file with a fresh modifiedAt; false (logged) when it could not.
    bool save(const CameraPreset& preset);
    // Removes the preset's file, its list entries and the mappings that point to it.
    void deletePreset(const CameraPreset& preset);
    void replaceAll(const QList<CameraPreset>& presets, const QMap<QString, QUuid>& activeMap);

    static QString mapKey(const QString& manufacturer, const QString& model) {
        return CameraPresetStore::mapKey(manufacturer, model);
    }
    std::optional<CameraPreset> activePreset(const QString& manufacturer, const QString& model) const;
    void setActive(const CameraPreset& preset, const QString& manufacturer, const QString& model);
    void clearActive(const QString& manufacturer, const QString& model);

    // A copy of the preset's file named after the preset, for the host to hand out; none
    // when the preset has no file or the copy failed (logged).
    std::optional<QString> shareFile(const CameraPreset& preset);
    QStringList allShareFiles();

    // A new, unsaved preset of the camera's current settings.
    CameraPreset capture(const PTPCameraManaging& camera, const QString& name) const;
    // Refreshes the preset's values from the camera (id, name, createdAt kept) and saves it.
    bool overwrite(const CameraPreset& preset, const PTPCameraManaging& camera);
    // Writes the preset into the camera: family stage, five settings, exact Canon quality,
    // JPEG quality, image size. Reports what the camera did not offer. Never throws.
    QCoro::Task<PresetApplyReport> apply(CameraPreset preset, QPointer<PTPCameraManaging> camera);
    // The connect-time routine each engine awaits once a body is connected (with its option
    // lists known and its isApplyingPreset raised): applies the camera's active preset, or
    // takes "default <camera name>" from the body, saves it and makes it active.
    QCoro::Task<> autoApplyOrSeed(QPointer<PTPCameraManaging> manager);

signals:
    void presetsChanged();
    void activePresetMapChanged();
    void folderChanged();

private:
    void migrateFromStore();
    void writeActiveMap();
    QString presetPath(const CameraPreset& preset) const;
    void setPresets(QList<CameraPreset> presets);
    void setActivePresetMap(QMap<QString, QUuid> map);

    Platform::UserDefaults& m_defaults;
    Platform::Clock& m_clock;
    QString m_folder;
    QString m_shareFolder;
    QList<CameraPreset> m_presets;
    QMap<QString, QUuid> m_activePresetMap;
};

} // namespace KivoPTPKit
