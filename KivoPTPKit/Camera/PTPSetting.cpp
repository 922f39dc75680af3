/*
 * Converts both setting enums to and from their texts through one shared table, using templates
 * that serve either enum.
 */
#include "KivoPTPKit/Camera/PTPSetting.h"

namespace KivoPTPKit {

namespace {
// Indexed by enumerator value, so its order must match both enums: iso has value 2 and reads
// texts[2].
const char* const texts[] = {"aperture", "shutterSpeed", "iso", "whiteBalance", "imageQuality"};

template <typename E>
std::optional<E> fromText(const QString& text)
{
    // The bound must equal the table's length, because a matching index is cast straight to an
    // enumerator.
    for (int i = 0; i < 5; ++i)
        if (text == QLatin1String(texts[i])) return E(i);
    return std::nullopt;
}

template <typename E>
QList<E> allCases()
{
    return {E::aperture, E::shutterSpeed, E::iso, E::whiteBalance, E::imageQuality};
}
} // namespace

QString rawValue(PTPSetting setting) { return QLatin1String(texts[int(setting)]); }
QString rawValue(PTPExposureSetting setting) { return QLatin1String(texts[int(setting)]); }

std::optional<PTPSetting> ptpSettingFromRawValue(const QString& text) { return fromText<PTPSetting>(text); }

std::optional<PTPExposureSetting> ptpExposureSettingFromRawValue(const QString& text)
{
    return fromText<PTPExposureSetting>(text);
}

const QList<PTPSetting>& allPTPSettings()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const auto cases = allCases<PTPSetting>();
    return cases;
}

const QList<PTPExposureSetting>& allPTPExposureSettings()
{
    static const auto cases = allCases<PTPExposureSetting>();
    return cases;
}

} // namespace KivoPTPKit
