// Moving settings between a camera and the library: capture, overwrite, apply, and the
// connect-time auto-apply or seeding.

#include "KivoPTPKit/Presets/CameraPresetLibrary.h"

#include "KivoPTPKit/Presets/PresetCamera.h"
#include "KivoPTPKit/Presets/PresetExactImageQualities.h"
#include "KivoPTPKit/Presets/PresetFormatFamily.h"
#include "KivoPTPKit/Presets/PresetLog.h"
#include "KivoPTPKit/Presets/PresetStillExtras.h"
#include "Platform/Clock.h"

namespace KivoPTPKit {

// Moves settings both ways between a connected camera and preset records. capture reads the camera
// into a new preset without saving it, and overwrite reuses capture to refresh the settings of an
// existing one. apply writes a preset back in a fixed order: format family, the five store
// settings, exact Canon datasets where the camera offers them, then JPEG quality and image size.
// autoApplyOrSeed chooses between applying the active preset and seeding one from the camera. The
// coroutines hold the camera through a QPointer, so it is tested again after an await before it is
// dereferenced.
CameraPreset CameraPresetLibrary::capture(const PTPCameraManaging& camera, const QString& name) const {
    const CameraPresetStore::Preset snapshot = CameraPresetStore::snapshot(camera);

    QString qualityLabel = snapshot.imageQuality.label;
    std::optional<quint16> qualityRaw = snapshot.imageQuality.raw;
    if (camera.combinesStillFormatFamily()) {
        // The family is stored on its own; keep only the file-type part of the combined label.
        qualityLabel = PresetFormatFamily::split(qualityLabel).fileType;
        // The code was looked up for the combined label and does not describe the file-type part
        // alone. If kept, it would be tried before the label when the preset is applied.
        qualityRaw.reset();
    }
    std::optional<PresetImageQuality> quality;
    if (const PresetExactImageQualities* exact = PresetExactImageQualities::of(camera)) {
        // Compared with the camera's full label, not the split one above. A match stores the
        // offered quality itself, so that apply can later look for its datasets.
        const QString current = camera.imageQuality();
        for (const CanonImageQuality& offered : exact->availableImageQualities()) {
            if (offered.label() == current) {
                quality = PresetImageQuality(offered);
                break;
            }
        }
    }
    // Without an exact match the label and code are stored. An empty label leaves the quality
    // unset.
    if (!quality && !qualityLabel.isEmpty()) quality = PresetImageQuality(qualityLabel, qualityRaw);

    CameraPreset preset =
        CameraPreset::make(name, m_clock.now(), camera.cameraManufacturer(), camera.cameraName(), snapshot);
    // Assigned after make, so the exact or split quality replaces whatever make took from the
    // snapshot.
    preset.imageQuality = quality;
    if (!camera.stillFormatFamilyOptions().isEmpty()) preset.stillFormatFamily = camera.stillFormatFamily();
    preset.jpegQuality = PresetStillExtras::captured(camera.jpegQuality(), camera.jpegQualityOptions());
    preset.imageSize = PresetStillExtras::captured(camera.stillImageSize(), camera.stillImageSizeOptions());
    return preset;
}

// Replaces only the source camera and the settings, so the other fields stay as passed in. A
// setting added to CameraPreset must be copied here too, or an overwrite would keep its old value.
// The result is that of save.
bool CameraPresetLibrary::overwrite(const CameraPreset& preset, const PTPCameraManaging& camera) {
    const CameraPreset captured = capture(camera, preset.name);
    CameraPreset copy = preset;
    copy.sourceCameraManufacturer = captured.sourceCameraManufacturer;
    copy.sourceCameraModel = captured.sourceCameraModel;
    copy.aperture = captured.aperture;
    copy.shutterSpeed = captured.shutterSpeed;
    copy.iso = captured.iso;
    copy.whiteBalance = captured.whiteBalance;
    copy.imageQuality = captured.imageQuality;
    copy.stillFormatFamily = captured.stillFormatFamily;
    copy.jpegQuality = captured.jpegQuality;
    copy.imageSize = captured.imageSize;
    return save(copy);
}

// Takes the preset by value, so the coroutine owns its copy across the awaits. The report covers
// the five store settings, including the exact Canon quality; results of the format family and the
// two JPEG extras are not added to it.
QCoro::Task<PresetApplyReport> CameraPresetLibrary::apply(CameraPreset preset, QPointer<PTPCameraManaging> camera) {
    // Only the clock is needed after the first await; the library itself is not touched again.
    Platform::Clock* clock = &m_clock;
    const std::optional<QString> qualityLabel =
        preset.imageQuality ? std::optional<QString>(preset.imageQuality->label) : std::nullopt;

    // The family goes first, because the combined label below is built with the family the camera
    // has by then.
    co_await PresetFormatFamily::apply(preset.stillFormatFamily, qualityLabel, camera, stageTimeout,
                                       stagePollInterval, clock);
    if (!camera) co_return PresetApplyReport{};

    CameraPresetStore::Preset record = preset.asStorePreset();
    // The reverse of the split in capture: such a camera names family and file type in one label.
    if (camera->combinesStillFormatFamily() && !record.imageQuality.label.isEmpty()) {
        const QString label = record.imageQuality.label;
        const QString combined =
            PresetFormatFamily::combinedLabel(preset.stillFormatFamily, label, camera->stillFormatFamily());
        if (combined != label) {
            PresetLog::info(QStringLiteral("image quality %1 + JPEG/HEIF %2 \u2192 %3")
                                .arg(label, preset.stillFormatFamily.value_or(QStringLiteral("none")), combined));
        }
        // The combined label carries no code, so resolveLabel matches it by text alone.
        record.imageQuality = {combined, std::nullopt};
    }

    PresetApplyReport report = co_await CameraPresetStore::apply(record, camera);
    if (!camera) co_return report;

    // The Canon engine takes the exact datasets, whatever the label path made of them.
    if (PresetExactImageQualities::of(*camera) && preset.imageQuality && preset.imageQuality->datasets) {
        const QList<CanonImageQualityDataset>& wanted = *preset.imageQuality->datasets;
        std::optional<CanonImageQuality> match;
        for (const CanonImageQuality& offered : PresetExactImageQualities::of(*camera)->availableImageQualities()) {
            // Comparing datasets instead of labels finds the quality even when its label differs
            // from the stored one.
            if (offered.datasets == wanted) {
                match = offered;
                break;
            }
        }
        auto isQuality = [](const PresetApplyReport::Skipped& s) { return s.setting == PTPSetting::imageQuality; };
        if (match) {
            co_await PresetCamera::set(camera, PTPSetting::imageQuality, match->label());
            // The label path may have listed image quality as skipped; the exact quality has now
            // been sent, so that entry is dropped.
            report.skipped.removeIf(isQuality);
        } else {
            const QString label = preset.imageQuality->canonQuality()->label();
            PresetLog::error(QStringLiteral("imageQuality not available on this camera: %1").arg(label));
            // The store's apply may already have reported this setting, and it should appear once.
            if (std::none_of(report.skipped.cbegin(), report.skipped.cend(), isQuality))
                report.skipped.append({PTPSetting::imageQuality, label});
        }
        if (!camera) co_return report;
    }

    co_await PresetStillExtras::apply(PresetStillExtras::Extra::jpegQuality, preset.jpegQuality, camera, stageTimeout,
                                      stagePollInterval, clock);
    co_await PresetStillExtras::apply(PresetStillExtras::Extra::imageSize, preset.imageSize, camera, stageTimeout,
                                      stagePollInterval, clock);
    co_return report;
}

// A camera without a manufacturer or model is left alone; an active preset for that pair is
// applied; otherwise the current state becomes the new active preset. Nothing awaits before
// capture, so the null test at the top also covers the seeding path.
QCoro::Task<> CameraPresetLibrary::autoApplyOrSeed(QPointer<PTPCameraManaging> manager) {
    if (!manager) co_return;
    const QString manufacturer = manager->cameraManufacturer();
    const QString model = manager->reportedModel();
    const QString cameraName = manager->cameraName();
    if (manufacturer.isEmpty() || model.isEmpty()) {
        PresetLog::info(QStringLiteral("Auto-apply skipped \u2014 empty manufacturer/model (mfr='%1' model='%2')")
                            .arg(manufacturer, model));
        co_return;
    }
    if (const auto active = activePreset(manufacturer, model)) {
        PresetLog::info(QStringLiteral("Auto-applying '%1' to %2 (manufacturer %3)").arg(active->name, model, manufacturer));
        co_await apply(*active, manager);
        co_return;
    }
    const QString name = QStringLiteral("default ") + cameraName;
    const CameraPreset seed = capture(*manager, name);
    // Made active only after a successful save, so the active entry does not point at a preset
    // that was not stored.
    if (save(seed)) {
        setActive(seed, manufacturer, model);
        PresetLog::info(QStringLiteral("Seeded '%1' preset for %2 from current body state").arg(name, model));
    } else {
        PresetLog::error(QStringLiteral("Failed to seed '%1' preset for %2").arg(name, model));
    }
}

} // namespace KivoPTPKit
