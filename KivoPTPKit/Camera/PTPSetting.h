#pragma once
// The five exposure and quality settings: PTPSetting names one for the setting codec and the
// presets (stored in JSON as its text), PTPExposureSetting keys the lock reasons and the
// display-only test of the camera contract.

#include <QHashFunctions>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

namespace KivoPTPKit {

enum class PTPSetting { aperture, shutterSpeed, iso, whiteBalance, imageQuality };
enum class PTPExposureSetting { aperture, shutterSpeed, iso, whiteBalance, imageQuality };

// "aperture", "shutterSpeed", "iso", "whiteBalance", "imageQuality".
QString rawValue(PTPSetting setting);
QString rawValue(PTPExposureSetting setting);
// Exact text match; nullopt for any other text ("ISO" is not "iso").
std::optional<PTPSetting> ptpSettingFromRawValue(const QString& text);
std::optional<PTPExposureSetting> ptpExposureSettingFromRawValue(const QString& text);
const QList<PTPSetting>& allPTPSettings();
const QList<PTPExposureSetting>& allPTPExposureSettings();

// JSON form of a PTPSetting: its bare text.
inline QJsonValue toJson(PTPSetting setting) { return QJsonValue(rawValue(setting)); }
inline std::optional<PTPSetting> ptpSettingFromJson(const QJsonValue& value)
{
    return value.isString() ? ptpSettingFromRawValue(value.toString()) : std::nullopt;
}

inline size_t qHash(PTPSetting s, size_t seed = 0) noexcept { return ::qHash(rawValue(s), seed); }
inline size_t qHash(PTPExposureSetting s, size_t seed = 0) noexcept { return ::qHash(rawValue(s), seed); }

} // namespace KivoPTPKit
