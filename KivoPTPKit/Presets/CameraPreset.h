#pragma once
// A named set of shooting settings taken from one camera body, and its JSON file form
// (one file per preset, named by the preset's id).

#include "KivoPTPKit/Presets/CameraPresetStore.h"
#include "KivoPTPKit/Camera/CanonImageQuality.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace KivoPTPKit {

struct PresetImageQuality {
    QString label;
    std::optional<quint16> raw;
    // The exact Canon encoding, kept when the preset was taken from the Canon engine itself.
    std::optional<QList<CanonImageQualityDataset>> datasets;

    PresetImageQuality() = default;
    PresetImageQuality(QString label, std::optional<quint16> raw) : label(std::move(label)), raw(raw) {}
    explicit PresetImageQuality(const CanonImageQuality& canon);

    std::optional<CanonImageQuality> canonQuality() const;
    bool isEmpty() const { return label.isEmpty() && !datasets; }
    bool operator==(const PresetImageQuality&) const = default;

    // With datasets only {"datasets": [...]}; else {"label", "raw"?}. Decoding also takes a
    // bare string as the label, and labels datasets by the current Canon vocabulary.
    QJsonObject toJson() const;
    static std::optional<PresetImageQuality> fromJson(const QJsonValue& json);
};

struct CameraPreset {
    QUuid id;
    QString name;
    QDateTime createdAt;
    QDateTime modifiedAt;
    QString sourceCameraManufacturer;
    QString sourceCameraModel;
    std::optional<CameraPresetStore::PresetValue> aperture;
    std::optional<CameraPresetStore::PresetValue> shutterSpeed;
    std::optional<CameraPresetStore::PresetValue> iso;
    std::optional<CameraPresetStore::PresetValue> whiteBalance;
    std::optional<PresetImageQuality> imageQuality;
    std::optional<QString> stillFormatFamily;
    std::optional<QString> jpegQuality;
    std::optional<QString> imageSize;

    bool operator==(const CameraPreset&) const = default;

    // A new preset (fresh id, created and modified `now`) holding the four exposure values of
    // `values`; image quality and the extras are left for the caller.
    static CameraPreset make(const QString& name, const QDateTime& now, const QString& manufacturer,
                             const QString& model, const CameraPresetStore::Preset& values);

    // "f/2.8 • 1/125 • ISO 400"; "Empty" when nothing is held.
    QString summary() const;
    // The five exposure values as the model-keyed store's record (absent → empty value,
    // image quality without its datasets).
    CameraPresetStore::Preset asStorePreset() const;

    // "0F1E…-….json"-style file name: the id in upper-case canonical text plus ".json".
    QString fileName() const;
    QString idText() const; // upper-case canonical text
    QJsonObject toJson() const;
    static std::optional<CameraPreset> fromJson(const QJsonObject& json);
    // Pretty-printed, sorted keys, "/" escaped.
    QByteArray encode() const;
    static std::optional<CameraPreset> decode(const QByteArray& bytes);
};

// Parses a UUID in canonical 8-4-4-4-12 text form, any case; none otherwise.
std::optional<QUuid> parseUuidText(const QJsonValue& value);

} // namespace KivoPTPKit
