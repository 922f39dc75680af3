#pragma once
// The older model-keyed preset store: at most one five-setting preset per camera model, kept
// as one compact JSON value in the user defaults under "prefCameraPresets", with export to and
// import from bundle files. Also the value records that every preset apply writes through.
// GUI thread; every operation reads or rewrites the whole store (no cache).

#include "KivoPTPKit/Presets/PresetApplyReport.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <exception>
#include <optional>

namespace Platform {
class Clock;
class UserDefaults;
}

namespace KivoPTPKit {

class PTPCameraManaging;
class PTPSettingCodec;

class CameraPresetStore {
public:
    // One stored setting: the engine's label and, when its codec knew it, the camera's code.
    struct PresetValue {
        QString label;
        std::optional<quint16> raw;
        bool operator==(const PresetValue&) const = default;
    };

    struct Preset {
        PresetValue aperture;
        PresetValue shutterSpeed;
        PresetValue iso;
        PresetValue whiteBalance;
        PresetValue imageQuality;
        bool operator==(const Preset&) const = default;
        const PresetValue& value(PTPSetting setting) const;
        // Non-empty labels (not "—") joined by " • "; ISO prefixed with "ISO ".
        QString summary() const;
    };

    struct PresetBundle {
        int version = 2;
        QDateTime exportedAt;
        QMap<QString, Preset> presets; // model key → preset
        bool operator==(const PresetBundle&) const = default;
    };

    struct ImportSummary {
        QSet<QString> added;
        QSet<QString> overwritten;
        int totalImported() const { return int(added.size() + overwritten.size()); }
    };

    // A bundle file that cannot be taken; what() is the text to show.
    class ImportError : public std::exception {
    public:
        explicit ImportError(QString message) : m_message(message.toUtf8()) {}
        const char* what() const noexcept override { return m_message.constData(); }
    private:
        QByteArray m_message;
    };

    static inline const QString storageKey = QStringLiteral("prefCameraPresets");
    static constexpr int bundleVersion = 2;
    // Bundles hold a handful of small presets; anything far larger is not one.
    static constexpr qint64 maxImportFileBytes = 4'000'000;

    // `exportFolder`: where export bundles are staged (production: "PresetShare" in the private
    // per-user temporary folder).
    CameraPresetStore(Platform::UserDefaults& defaults, Platform::Clock& clock, QString exportFolder);
    static CameraPresetStore& shared();

    // "canoninc_canon_r6_mark_ii" from "Canon Inc." and "Canon EOS R6 Mark II"; none when
    // either part comes out empty.
    static std::optional<QString> modelKey(const QString& manufacturer, const QString& model);
    static std::optional<QString> presetKey(const PTPCameraManaging& camera);
    // "maker|body x1": the key of the library's active-preset map.
    static QString mapKey(const QString& manufacturer, const QString& model);
    // The camera's five current labels, each with its code when the camera has a codec.
    static Preset snapshot(const PTPCameraManaging& camera);

    bool savePreset(const PTPCameraManaging& camera);
    std::optional<Preset> loadPreset(const PTPCameraManaging& camera) const;
    bool hasPreset(const PTPCameraManaging& camera) const;
    QMap<QString, Preset> allStoredPresets() const;

    PresetBundle exportBundle() const;
    ImportSummary importBundle(const PresetBundle& bundle);
    // Stages the whole store as "<appName>-presets-<yyyy-MM-dd>.json"; the file path, or
    // none (logged) when it could not be written.
    std::optional<QString> writeExportFile(const QString& appName) const;
    // Reads a bundle file; throws ImportError for a missing, oversized or malformed file.
    static PresetBundle readImportFile(const QString& path);

    // Writes the five settings through the camera's setters, each resolved against what the
    // camera offers at that moment; GUI thread; never throws. Stops early when the camera
    // object is destroyed.
    static QCoro::Task<PresetApplyReport> apply(Preset preset, QPointer<PTPCameraManaging> camera);
    // The label to send for one stored value, or none (appending to `skipped` when the value
    // stood for something the camera does not offer).
    static std::optional<QString> resolveLabel(const QString& label, std::optional<quint16> raw, PTPSetting setting,
                                               const QStringList& options, const PTPSettingCodec* codec,
                                               QList<PresetApplyReport::Skipped>& skipped);

    // JSON forms shared with the preset files. Decoders accept a bare string as a label.
    static QJsonObject encodeValue(const PresetValue& value);
    static std::optional<PresetValue> decodeValue(const QJsonValue& json);
    static QJsonObject encodePreset(const Preset& preset);
    static std::optional<Preset> decodePreset(const QJsonValue& json);
    static QByteArray encodeBundle(const PresetBundle& bundle);
    static std::optional<PresetBundle> decodeBundle(const QByteArray& bytes, QString* reason = nullptr);

private:
    QMap<QString, Preset> readStore() const;
    void writeStore(const QMap<QString, Preset>& store);

    Platform::UserDefaults& m_defaults;
    Platform::Clock& m_clock;
    QString m_exportFolder;
};

} // namespace KivoPTPKit
