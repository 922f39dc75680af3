/*
 * Turns a camera's five main settings into label-and-code records, keeps one record per model key,
 * and writes records back to a camera. snapshot builds a record, and encodePreset and decodePreset
 * carry it to and from JSON, in the same form for the stored value and for bundle files. Saving
 * and importing read the whole map, change it and write it back. Decoding is all or nothing: one
 * malformed preset rejects its map. Applying needs no store: each value is resolved against the
 * camera's present options just before it is sent.
 */
#include "KivoPTPKit/Presets/CameraPresetStore.h"
#include "KivoCore/ByteCount.h"

#include "KivoPTPKit/Presets/PresetCamera.h"
#include "KivoPTPKit/Presets/PresetJson.h"
#include "KivoPTPKit/Presets/PresetLog.h"
#include "Platform/Clock.h"
#include "Platform/Folders.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStringList>

#include <cmath>

namespace KivoPTPKit {

namespace {

// The em dash stands for "no value" in a label; summary leaves such parts out.
const QString kNoValue = QString(QChar(0x2014));

// The order must match allPTPSettings(), which encodePreset walks by the same index, and the field
// order of Preset, which decodePreset fills by position.
const char* const kPresetKeys[] = {"aperture", "shutterSpeed", "iso", "whiteBalance", "imageQuality"};

// Keeps Unicode letters and numbers (and, for the model part, "_"), lower-cased first.
QString keepLettersAndNumbers(const QString& text, bool keepUnderscore) {
    QString out;
    // Walks whole code points, so a letter outside the basic plane is judged as one character and
    // not as two surrogates.
    for (char32_t c : text.toUcs4()) {
        if (QChar::isLetterOrNumber(c) || (keepUnderscore && c == U'_')) out += QString::fromUcs4(&c, 1);
    }
    return out;
}

} // namespace

// ---- records ----

const CameraPresetStore::PresetValue& CameraPresetStore::Preset::value(PTPSetting setting) const {
    // Image quality leaves the switch for the final return, so there is a result on every path.
    // The reference points into this Preset and is valid only as long as the Preset is.
    switch (setting) {
    case PTPSetting::aperture: return aperture;
    case PTPSetting::shutterSpeed: return shutterSpeed;
    case PTPSetting::iso: return iso;
    case PTPSetting::whiteBalance: return whiteBalance;
    case PTPSetting::imageQuality: break;
    }
    return imageQuality;
}

QString CameraPresetStore::Preset::summary() const {
    // With aperture "f/2.8", shutter "—", ISO "100", an empty white balance and quality "RAW", the
    // result is "f/2.8 • ISO 100 • RAW".
    const QStringList candidates{aperture.label, shutterSpeed.label, QStringLiteral("ISO ") + iso.label,
                                 whiteBalance.label, imageQuality.label};
    QStringList parts;
    for (const QString& part : candidates) {
        if (part.isEmpty() || part == kNoValue || part == QStringLiteral("ISO ") + kNoValue) continue;
        // An ISO part with an empty label is "ISO " and says nothing either.
        if (part == QStringLiteral("ISO ") && iso.label.isEmpty()) continue;
        parts << part;
    }
    return parts.join(QStringLiteral(" \u2022 "));
}

// ---- construction ----

CameraPresetStore::CameraPresetStore(Platform::UserDefaults& defaults, Platform::Clock& clock, QString exportFolder)
    : m_defaults(defaults), m_clock(clock), m_exportFolder(std::move(exportFolder)) {}

CameraPresetStore& CameraPresetStore::shared() {
    // Built on the first call. Without a private temporary folder the export folder stays empty,
    // which writeExportFile reports as a failure; the rest of the store does not use it.
    static CameraPresetStore store(Platform::UserDefaults::standard(), Platform::Clock::system(), [] {
        const QString temp = Platform::Folders::privateTempFolder();
        return temp.isEmpty() ? QString() : temp + QStringLiteral("/PresetShare");
    }());
    return store;
}

// ---- keys ----

std::optional<QString> CameraPresetStore::modelKey(const QString& manufacturer, const QString& model) {
    const QString maker = keepLettersAndNumbers(manufacturer.toLower(), false);
    QString body = model.toLower();
    // Must run before spaces become underscores, or the pattern would no longer match. "canon eos
    // r6 mark ii" turns into "canon_r6 mark ii" here and "canon_r6_mark_ii" on the next line.
    body.replace(QStringLiteral("canon eos "), QStringLiteral("canon_"));
    body.replace(u' ', u'_');
    // Other punctuation is dropped, so "x-t5" becomes "xt5", and models that differ only in
    // punctuation share a key.
    body = keepLettersAndNumbers(body, true);
    if (maker.isEmpty() || body.isEmpty()) return std::nullopt;
    return maker + u'_' + body;
}

std::optional<QString> CameraPresetStore::presetKey(const PTPCameraManaging& camera) {
    return modelKey(camera.cameraManufacturer(), camera.reportedModel());
}

// Only lower-cases, keeping spaces and punctuation, so these keys are not interchangeable with
// those of modelKey. Empty parts are accepted: two empty strings give "|".
QString CameraPresetStore::mapKey(const QString& manufacturer, const QString& model) {
    return manufacturer.toLower() + u'|' + model.toLower();
}

CameraPresetStore::Preset CameraPresetStore::snapshot(const PTPCameraManaging& camera) {
    const auto codec = camera.settingCodec();
    auto value = [&](PTPSetting setting) {
        PresetValue v{PresetCamera::currentLabel(camera, setting), std::nullopt};
        // The code is looked up from the label and stays unset when the codec does not know it.
        if (codec) v.raw = codec->raw(v.label, setting);
        return v;
    };
    // Filled by position, so the order must follow the fields of Preset.
    return {value(PTPSetting::aperture), value(PTPSetting::shutterSpeed), value(PTPSetting::iso),
            value(PTPSetting::whiteBalance), value(PTPSetting::imageQuality)};
}

// ---- JSON ----

QJsonObject CameraPresetStore::encodeValue(const PresetValue& value) {
    QJsonObject object{{QStringLiteral("label"), value.label}};
    // Left out when unknown; decodeValue reads a missing "raw" and a null one alike, as no code.
    if (value.raw) object.insert(QStringLiteral("raw"), int(*value.raw));
    return object;
}

std::optional<CameraPresetStore::PresetValue> CameraPresetStore::decodeValue(const QJsonValue& json) {
    if (json.isString()) return PresetValue{json.toString(), std::nullopt};
    if (!json.isObject()) return std::nullopt;
    const QJsonObject object = json.toObject();
    const QJsonValue label = object.value(QStringLiteral("label"));
    if (!label.isString()) return std::nullopt;
    PresetValue value{label.toString(), std::nullopt};
    const QJsonValue raw = object.value(QStringLiteral("raw"));
    if (!raw.isUndefined() && !raw.isNull()) {
        // The limit is the largest quint16. A code that is present but invalid rejects the whole
        // value instead of falling back to the label alone.
        const auto code = PresetJson::unsignedInteger(raw, 0xFFFF);
        if (!code) return std::nullopt;
        value.raw = quint16(*code);
    }
    return value;
}

QJsonObject CameraPresetStore::encodePreset(const Preset& preset) {
    QJsonObject object;
    for (int i = 0; i < 5; ++i)
        object.insert(QLatin1String(kPresetKeys[i]), encodeValue(preset.value(allPTPSettings()[i])));
    return object;
}

// All five keys are required: a missing one comes back as an undefined value, which decodeValue
// refuses. Extra keys are ignored.
std::optional<CameraPresetStore::Preset> CameraPresetStore::decodePreset(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject object = json.toObject();
    PresetValue values[5];
    for (int i = 0; i < 5; ++i) {
        const auto value = decodeValue(object.value(QLatin1String(kPresetKeys[i])));
        if (!value) return std::nullopt;
        values[i] = *value;
    }
    return Preset{values[0], values[1], values[2], values[3], values[4]};
}

namespace {
QJsonObject encodePresetMap(const QMap<QString, CameraPresetStore::Preset>& presets) {
    QJsonObject object;
    for (auto it = presets.cbegin(); it != presets.cend(); ++it)
        object.insert(it.key(), CameraPresetStore::encodePreset(it.value()));
    return object;
}

// The first bad preset ends the decoding and names itself in badKey. When the JSON is not an
// object at all, badKey is left untouched, and decodeBundle uses that to choose its message.
std::optional<QMap<QString, CameraPresetStore::Preset>> decodePresetMap(const QJsonValue& json, QString* badKey) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject object = json.toObject();
    QMap<QString, CameraPresetStore::Preset> presets;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto preset = CameraPresetStore::decodePreset(it.value());
        if (!preset) {
            if (badKey) *badKey = it.key();
            return std::nullopt;
        }
        presets.insert(it.key(), *preset);
    }
    return presets;
}
} // namespace

QByteArray CameraPresetStore::encodeBundle(const PresetBundle& bundle) {
    return PresetJson::pretty(QJsonObject{{QStringLiteral("exportedAt"), PresetJson::isoDate(bundle.exportedAt)},
                                          {QStringLiteral("presets"), encodePresetMap(bundle.presets)},
                                          {QStringLiteral("version"), bundle.version}});
}

// Checks syntax, version, date and presets in that order and reports the first problem. The
// version may be any whole number up to a billion either way, which fits an int; it is kept as
// read and not compared with bundleVersion. A version of 2.5 fails because truncation changes it,
// and a string fails because it is not a number.
std::optional<CameraPresetStore::PresetBundle> CameraPresetStore::decodeBundle(const QByteArray& bytes,
                                                                                QString* reason) {
    auto fail = [&](const QString& why) -> std::optional<PresetBundle> {
        if (reason) *reason = why;
        return std::nullopt;
    };
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) return fail(QStringLiteral("not JSON (%1)").arg(error.errorString()));
    if (!document.isObject()) return fail(QStringLiteral("not a JSON object"));
    const QJsonObject object = document.object();

    const QJsonValue version = object.value(QStringLiteral("version"));
    const double number = version.toDouble();
    // The range first: converting a double beyond any integer (1e19) is undefined.
    if (!version.isDouble() || !(std::abs(number) <= 1e9) || number != std::trunc(number))
        return fail(QStringLiteral("missing or invalid \"version\""));
    const auto exportedAt = PresetJson::parseIsoDate(object.value(QStringLiteral("exportedAt")));
    if (!exportedAt) return fail(QStringLiteral("missing or invalid \"exportedAt\""));
    QString badKey;
    const auto presets = decodePresetMap(object.value(QStringLiteral("presets")), &badKey);
    if (!presets) {
        return fail(badKey.isEmpty() ? QStringLiteral("missing or invalid \"presets\"")
                                     : QStringLiteral("invalid preset \"%1\"").arg(badKey));
    }
    return PresetBundle{int(number), *exportedAt, *presets};
}

// ---- the store in the user defaults ----

QMap<QString, CameraPresetStore::Preset> CameraPresetStore::readStore() const {
    // Missing, unparsable or malformed data all read as an empty store, without an error to the
    // caller.
    const QByteArray data = m_defaults.data(storageKey);
    if (data.isEmpty()) return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return {};
    return decodePresetMap(document.object(), nullptr).value_or(QMap<QString, Preset>{});
}

// Replaces the entire stored value, so callers must pass the complete map and not just their
// changes. The map is stored bare, without the version and date of a bundle.
void CameraPresetStore::writeStore(const QMap<QString, Preset>& store) {
    m_defaults.set(storageKey, QJsonDocument(encodePresetMap(store)).toJson(QJsonDocument::Compact));
}

// False means the camera gave no usable model key, and nothing was written. An earlier preset
// under the same key is replaced.
bool CameraPresetStore::savePreset(const PTPCameraManaging& camera) {
    const auto key = presetKey(camera);
    if (!key) return false;
    auto store = readStore();
    store.insert(*key, snapshot(camera));
    writeStore(store);
    PresetLog::info(QStringLiteral("saved preset for %1").arg(*key));
    return true;
}

std::optional<CameraPresetStore::Preset> CameraPresetStore::loadPreset(const PTPCameraManaging& camera) const {
    const auto key = presetKey(camera);
    if (!key) return std::nullopt;
    const auto store = readStore();
    const auto it = store.constFind(*key);
    if (it == store.cend()) return std::nullopt;
    // Copies the preset into the result, since the map it came from is local.
    return *it;
}

bool CameraPresetStore::hasPreset(const PTPCameraManaging& camera) const { return loadPreset(camera).has_value(); }

QMap<QString, CameraPresetStore::Preset> CameraPresetStore::allStoredPresets() const { return readStore(); }

// ---- bundles ----

CameraPresetStore::PresetBundle CameraPresetStore::exportBundle() const {
    return {bundleVersion, m_clock.now(), readStore()};
}

CameraPresetStore::ImportSummary CameraPresetStore::importBundle(const PresetBundle& bundle) {
    auto store = readStore();
    ImportSummary summary;
    // Each key is sorted into added or overwritten before its insert; afterwards every key would
    // look as if it had been there. With a and b stored and b and c in the bundle, c is added, b
    // is overwritten and a stays as it was.
    for (auto it = bundle.presets.cbegin(); it != bundle.presets.cend(); ++it) {
        (store.contains(it.key()) ? summary.overwritten : summary.added).insert(it.key());
        store.insert(it.key(), it.value());
    }
    writeStore(store);
    PresetLog::info(QStringLiteral("imported bundle v%1: %2 added, %3 replaced")
                        .arg(bundle.version)
                        .arg(summary.added.size())
                        .arg(summary.overwritten.size()));
    return summary;
}

std::optional<QString> CameraPresetStore::writeExportFile(const QString& appName) const {
    // Read once, so the file name and exportedAt come from the same moment. The name uses the
    // local date, so exports for the same app on one day share a path.
    const QDateTime now = m_clock.now();
    const QString fileName = PresetJson::safeFileStem(appName + QStringLiteral("-presets-") +
                                                      now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"))) +
                             QStringLiteral(".json");
    const QByteArray bytes = encodeBundle({bundleVersion, now, readStore()});
    auto fail = [](const QString& why) -> std::optional<QString> {
        PresetLog::error(QStringLiteral("failed to stage preset export: %1").arg(why));
        return std::nullopt;
    };
    if (m_exportFolder.isEmpty()) return fail(QStringLiteral("no private temporary folder is available"));
    if (!QDir().mkpath(m_exportFolder))
        return fail(QStringLiteral("could not create the folder %1").arg(m_exportFolder));
    const QString path = QDir(m_exportFolder).filePath(fileName);
    QString error;
    if (!PresetJson::writeAtomically(path, bytes, &error)) return fail(error);
    PresetLog::info(QStringLiteral("export staged at %1").arg(path));
    return path;
}

CameraPresetStore::PresetBundle CameraPresetStore::readImportFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) throw ImportError(QStringLiteral("The preset file could not be found."));
    if (!info.isFile()) throw ImportError(QStringLiteral("The preset file is not a regular file."));
    const QString tooLarge = QStringLiteral("The file is too large to be a preset bundle (more than %1).")
                                 .arg(KivoCore::ByteCount::text(maxImportFileBytes));
    // Refuses a large file by its reported size before it is opened.
    if (info.size() > maxImportFileBytes) throw ImportError(tooLarge);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ImportError(QStringLiteral("The preset file could not be read: %1").arg(file.errorString()));
    // Asks for one byte over the limit, so a file that grew after the size check is still noticed:
    // 4,000,001 bytes read means too large, while exactly 4,000,000 is accepted.
    const QByteArray bytes = file.read(maxImportFileBytes + 1);
    if (bytes.size() > maxImportFileBytes) throw ImportError(tooLarge);
    QString reason;
    const auto bundle = decodeBundle(bytes, &reason);
    if (!bundle) throw ImportError(QStringLiteral("The file is not a valid preset bundle: %1.").arg(reason));
    return *bundle;
}

// ---- apply ----

std::optional<QString> CameraPresetStore::resolveLabel(const QString& label, std::optional<quint16> raw,
                                                       PTPSetting setting, const QStringList& options,
                                                       const PTPSettingCodec* codec,
                                                       QList<PresetApplyReport::Skipped>& skipped) {
    // Labels drift between vocabulary versions and bodies; the camera's code does not.
    if (raw && codec) {
        // Asks for today's label of the stored code. If "A" was saved with a code the codec now
        // calls "B", and the camera offers "B", then "B" is sent. If the codec does not know the
        // code, or its label is not offered, the stored label gets its turn below.
        const auto current = codec->label(*raw, setting);
        if (current && options.contains(*current)) {
            if (*current != label) {
                PresetLog::info(QStringLiteral("%1: label drifted '%2' \u2192 '%3' (raw 0x%4) \u2014 applying current")
                                    .arg(rawValue(setting), label, *current,
                                         QString::number(*raw, 16)));
            }
            return current;
        }
    }
    if (options.contains(label)) return label;
    // No code and no label means nothing was stored, so there is nothing to report. An empty label
    // with a code did stand for a value and is listed as skipped.
    if (!raw && label.isEmpty()) return std::nullopt;
    skipped.append({setting, label});
    PresetLog::info(QStringLiteral("%1: '%2' not offered by this camera \u2014 skipped")
                        .arg(rawValue(setting), label));
    return std::nullopt;
}

// The report lists values the camera did not offer; the outcome of each set call is not recorded
// in it. A camera that is already gone gives an empty report.
QCoro::Task<PresetApplyReport> CameraPresetStore::apply(Preset preset, QPointer<PTPCameraManaging> camera) {
    PresetApplyReport report;
    if (!camera) co_return report;
    const auto codec = camera->settingCodec();
    for (PTPSetting setting : allPTPSettings()) {
        // Tested on each pass, because the camera may have been destroyed during the previous
        // one's await. Its options are also read anew each time, so they reflect the settings
        // already sent.
        if (!camera) break;
        // Refers into the by-value parameter, which lives in the coroutine frame and so outlasts
        // the await below.
        const PresetValue& value = preset.value(setting);
        const auto label = resolveLabel(value.label, value.raw, setting, PresetCamera::options(*camera, setting),
                                        codec ? &*codec : nullptr, report.skipped);
        if (label) co_await PresetCamera::set(camera, setting, *label);
    }
    co_return report;
}

} // namespace KivoPTPKit
