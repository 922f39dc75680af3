/*
 * Turns a preset into JSON text and back, and derives its other shapes: a one-line summary, a file
 * name and the record used by the model-keyed store. Writing goes from encode through toJson,
 * which leaves out settings the preset does not hold. Reading goes from decode through fromJson
 * and down to the image quality and its datasets. Reading is all or nothing: a field that is read
 * and has the wrong form fails the whole preset, while a missing or null optional field simply
 * stays unset.
 */
#include "KivoPTPKit/Presets/CameraPreset.h"

#include "KivoPTPKit/Presets/PresetJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>

namespace KivoPTPKit {

namespace {

QJsonArray encodeDatasets(const QList<CanonImageQualityDataset>& datasets) {
    QJsonArray array;
    for (const CanonImageQualityDataset& d : datasets) array.append(d.toJson());
    return array;
}

// One bad entry rejects the whole list, so a quality is never rebuilt from part of its datasets.
// An empty array is accepted and gives an empty list, which is still distinct from nullopt.
std::optional<QList<CanonImageQualityDataset>> decodeDatasets(const QJsonValue& json) {
    if (!json.isArray()) return std::nullopt;
    QList<CanonImageQualityDataset> datasets;
    for (const QJsonValue& entry : json.toArray()) {
        if (!entry.isObject()) return std::nullopt;
        const auto dataset = CanonImageQualityDataset::fromJson(entry.toObject());
        if (!dataset) return std::nullopt;
        datasets.append(*dataset);
    }
    return datasets;
}

// A missing key reads as undefined and an explicit null reads as null; decoding treats both as
// "not held" and not as an error.
bool absent(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

} // namespace

// ---- PresetImageQuality ----

PresetImageQuality::PresetImageQuality(const CanonImageQuality& canon)
    : label(canon.label()), raw(std::nullopt), datasets(canon.datasets) {}

// None when the preset knows its quality only by label or raw code, because the Canon form cannot
// be rebuilt from those.
std::optional<CanonImageQuality> PresetImageQuality::canonQuality() const {
    if (!datasets) return std::nullopt;
    CanonImageQuality quality;
    quality.datasets = *datasets;
    return quality;
}

// Datasets win over label and raw. The label is not written beside them because fromJson derives
// it again from the datasets.
QJsonObject PresetImageQuality::toJson() const {
    if (datasets) return QJsonObject{{QStringLiteral("datasets"), encodeDatasets(*datasets)}};
    QJsonObject object{{QStringLiteral("label"), label}};
    if (raw) object.insert(QStringLiteral("raw"), int(*raw));
    return object;
}

// Accepts three shapes, tried in order: a bare string, an object with datasets, an object with
// label and raw. For example {"label": "Fine", "raw": 4} gives label "Fine", raw 4 and no
// datasets. An object with none of these keys gives an empty quality, not nullopt.
std::optional<PresetImageQuality> PresetImageQuality::fromJson(const QJsonValue& json) {
    if (json.isString()) return PresetImageQuality(json.toString(), std::nullopt);
    if (!json.isObject()) return std::nullopt;
    const QJsonObject object = json.toObject();
    const QJsonValue datasetsJson = object.value(QStringLiteral("datasets"));
    // Once datasets are present they decide alone: a label or raw beside them is ignored, and
    // malformed datasets fail the decode without falling back to the label.
    if (!absent(datasetsJson)) {
        const auto datasets = decodeDatasets(datasetsJson);
        if (!datasets) return std::nullopt;
        CanonImageQuality canon;
        canon.datasets = *datasets;
        return PresetImageQuality(canon); // label from today's Canon vocabulary
    }
    PresetImageQuality quality;
    const QJsonValue label = object.value(QStringLiteral("label"));
    if (!absent(label)) {
        if (!label.isString()) return std::nullopt;
        quality.label = label.toString();
    }
    const QJsonValue raw = object.value(QStringLiteral("raw"));
    if (!absent(raw)) {
        // 0xFFFF is the largest quint16, so a code within this limit survives the cast below
        // unchanged.
        const auto code = PresetJson::unsignedInteger(raw, 0xFFFF);
        if (!code) return std::nullopt;
        quality.raw = quint16(*code);
    }
    return quality;
}

// ---- CameraPreset ----

CameraPreset CameraPreset::make(const QString& name, const QDateTime& now, const QString& manufacturer,
                                const QString& model, const CameraPresetStore::Preset& values) {
    // Each of the four values is stored as held, even when its label is empty; summary() skips
    // such values later. The image quality in `values` is not copied, so a caller that wants it
    // must set it afterwards, as the library's migration does.
    CameraPreset preset;
    preset.id = QUuid::createUuid();
    preset.name = name;
    preset.createdAt = now;
    preset.modifiedAt = now;
    preset.sourceCameraManufacturer = manufacturer;
    preset.sourceCameraModel = model;
    preset.aperture = values.aperture;
    preset.shutterSpeed = values.shutterSpeed;
    preset.iso = values.iso;
    preset.whiteBalance = values.whiteBalance;
    return preset;
}

QString CameraPreset::summary() const {
    QStringList parts;
    // Skips both absent and empty text, so no stray separator or lone prefix appears. With
    // aperture "f/4", no shutter speed, iso "200" and image size "L" the result is "f/4 • ISO 200
    // • L".
    auto add = [&](const std::optional<QString>& text, const QString& prefix = {}) {
        if (text && !text->isEmpty()) parts << prefix + *text;
    };
    auto label = [](const std::optional<CameraPresetStore::PresetValue>& value) {
        return value ? std::optional<QString>(value->label) : std::nullopt;
    };
    add(label(aperture));
    add(label(shutterSpeed));
    add(label(iso), QStringLiteral("ISO "));
    add(label(whiteBalance));
    add(stillFormatFamily);
    add(imageQuality ? std::optional<QString>(imageQuality->label) : std::nullopt);
    add(jpegQuality);
    add(imageSize);
    // "Empty" also results when values are held but all their labels are empty, for instance an
    // image quality with only a raw code.
    return parts.isEmpty() ? QStringLiteral("Empty") : parts.join(QStringLiteral(" \u2022 "));
}

CameraPresetStore::Preset CameraPreset::asStorePreset() const {
    const CameraPresetStore::PresetValue none;
    // The initialisers are positional, so their order must follow the field order of
    // CameraPresetStore::Preset. The last one is image quality, which starts empty and is filled
    // below when the preset has one.
    CameraPresetStore::Preset preset{aperture.value_or(none), shutterSpeed.value_or(none), iso.value_or(none),
                                     whiteBalance.value_or(none), none};
    if (imageQuality) preset.imageQuality = {imageQuality->label, imageQuality->raw};
    return preset;
}

// The text has no braces because parseUuidText refuses them. The fixed upper case matters for
// fileName(): on a case-sensitive file system the same id must always lead to the same file.
QString CameraPreset::idText() const { return id.toString(QUuid::WithoutBraces).toUpper(); }

QString CameraPreset::fileName() const { return idText() + QStringLiteral(".json"); }

QJsonObject CameraPreset::toJson() const {
    // These six keys are written unconditionally because fromJson refuses a preset that lacks one
    // of them.
    QJsonObject object{
        {QStringLiteral("id"), idText()},
        {QStringLiteral("name"), name},
        {QStringLiteral("createdAt"), PresetJson::isoDate(createdAt)},
        {QStringLiteral("modifiedAt"), PresetJson::isoDate(modifiedAt)},
        {QStringLiteral("sourceCameraManufacturer"), sourceCameraManufacturer},
        {QStringLiteral("sourceCameraModel"), sourceCameraModel},
    };
    // An unset value gets no key at all, which keeps it distinct from an empty one: a jpegQuality
    // of "" is written and read back as held, an absent one stays absent.
    auto putValue = [&](const char* key, const std::optional<CameraPresetStore::PresetValue>& value) {
        if (value) object.insert(QLatin1String(key), CameraPresetStore::encodeValue(*value));
    };
    auto putText = [&](const char* key, const std::optional<QString>& text) {
        if (text) object.insert(QLatin1String(key), *text);
    };
    putValue("aperture", aperture);
    putValue("shutterSpeed", shutterSpeed);
    putValue("iso", iso);
    putValue("whiteBalance", whiteBalance);
    if (imageQuality) object.insert(QStringLiteral("imageQuality"), imageQuality->toJson());
    putText("stillFormatFamily", stillFormatFamily);
    putText("jpegQuality", jpegQuality);
    putText("imageSize", imageSize);
    return object;
}

// The pattern is checked first because QUuid::fromString also takes text in braces and answers
// malformed text with a null id, which would otherwise pass as a real one. The library uses this
// for the values of its active map too.
std::optional<QUuid> parseUuidText(const QJsonValue& value) {
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!value.isString() || !form.match(value.toString()).hasMatch()) return std::nullopt;
    return QUuid::fromString(value.toString());
}

std::optional<CameraPreset> CameraPreset::fromJson(const QJsonObject& json) {
    CameraPreset preset;
    const auto id = parseUuidText(json.value(QStringLiteral("id")));
    const auto created = PresetJson::parseIsoDate(json.value(QStringLiteral("createdAt")));
    const auto modified = PresetJson::parseIsoDate(json.value(QStringLiteral("modifiedAt")));
    const QJsonValue name = json.value(QStringLiteral("name"));
    const QJsonValue maker = json.value(QStringLiteral("sourceCameraManufacturer"));
    const QJsonValue model = json.value(QStringLiteral("sourceCameraModel"));
    // The identity fields are checked together before the optional ones are read, so the
    // dereferences below are valid. Empty strings pass; the migration, for one, writes an empty
    // manufacturer.
    if (!id || !created || !modified || !name.isString() || !maker.isString() || !model.isString()) return std::nullopt;
    preset.id = *id;
    preset.name = name.toString();
    preset.createdAt = *created;
    preset.modifiedAt = *modified;
    preset.sourceCameraManufacturer = maker.toString();
    preset.sourceCameraModel = model.toString();

    // The readers below clear this flag instead of returning, since a lambda cannot leave fromJson
    // itself. It is checked once, after the last field.
    bool ok = true;
    auto readValue = [&](const char* key, std::optional<CameraPresetStore::PresetValue>& field) {
        const QJsonValue value = json.value(QLatin1String(key));
        if (absent(value)) return;
        field = CameraPresetStore::decodeValue(value);
        // Absent values have already returned, so an empty field here can only mean that the value
        // was present but could not be decoded.
        if (!field) ok = false;
    };
    auto readText = [&](const char* key, std::optional<QString>& field) {
        const QJsonValue value = json.value(QLatin1String(key));
        if (absent(value)) return;
        if (!value.isString()) ok = false;
        else field = value.toString();
    };
    readValue("aperture", preset.aperture);
    readValue("shutterSpeed", preset.shutterSpeed);
    readValue("iso", preset.iso);
    readValue("whiteBalance", preset.whiteBalance);
    const QJsonValue quality = json.value(QStringLiteral("imageQuality"));
    if (!absent(quality)) {
        preset.imageQuality = PresetImageQuality::fromJson(quality);
        if (!preset.imageQuality) ok = false;
    }
    readText("stillFormatFamily", preset.stillFormatFamily);
    readText("jpegQuality", preset.jpegQuality);
    readText("imageSize", preset.imageSize);
    if (!ok) return std::nullopt;
    return preset;
}

QByteArray CameraPreset::encode() const { return PresetJson::pretty(toJson(), true); }

std::optional<CameraPreset> CameraPreset::decode(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Valid JSON with an array at the top level is refused as well, since a preset is always an
    // object.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return fromJson(document.object());
}

} // namespace KivoPTPKit
