#pragma once
// Still format families (JPEG, HEIF 4:2:0, HEIF 4:2:2) and file types (RAW, JPEG, RAW + JPEG,
// HEIF, RAW + HEIF) of bodies that describe the still format with two properties, the pure
// label functions over them, and the staged write of a preset's family before its quality.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace Platform { class Clock; }

namespace KivoPTPKit {

class PTPCameraManaging;

namespace PresetFormatFamily {

inline const QString jpeg = QStringLiteral("JPEG");
inline const QString heif420 = QStringLiteral("HEIF 4:2:0");
// The order in which a body with separate family and file-type properties lists its
// combined image-quality choices.
const QStringList& combinedOrder();

struct Split {
    std::optional<QString> family;
    QString fileType;
    bool operator==(const Split&) const = default;
};

bool isHEIF(const QString& label);
Split split(const QString& combined);
QString combined(const QString& fileType, const std::optional<QString>& family);
// For bodies that carry the family inside their image-quality labels: "HEIF" / "RAW + HEIF"
// get the subsampling of the stored or current HEIF family (else 4:2:0); others unchanged.
QString combinedLabel(const std::optional<QString>& family, const QString& quality,
                      const std::optional<QString>& currentFamily);
// A family guessed from an image-quality label, for presets that store none.
std::optional<QString> inferred(const QString& quality, const std::optional<QString>& current,
                                const QStringList& options);
QStringList combinedOptions(const QStringList& familyOptions, const QStringList& fileTypeOptions,
                            const QString& current);
// True when a non-empty quality list holds no label of the other family.
bool qualityOptions(const QStringList& options, const QString& family);

// Writes the preset's family (or one inferred from its quality label) and waits, polling the
// camera's published values every `pollInterval` on `clock`, until the camera reports the
// family with a matching quality list or `timeout` passes. GUI thread. Only logs; never throws.
// Does nothing on bodies without a family property or with a combined quality list.
QCoro::Task<> apply(std::optional<QString> family, std::optional<QString> qualityLabel,
                    QPointer<PTPCameraManaging> camera, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds pollInterval, Platform::Clock* clock);

} // namespace PresetFormatFamily
} // namespace KivoPTPKit
