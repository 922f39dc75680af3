/*
 * Sorts a raw exposure-mode value into a broad kind and derives from it a display label or the
 * reason why a setting is locked. from() is the base of both: label() tries an exact name first
 * and then falls back on the kind, while reason() decides by the kind and the setting. logText()
 * takes such a reason and swaps the lens sentence for a longer one. No call changes anything a
 * later call depends on.
 */
#include "KivoPTPKit/Sony/Protocol/SonyExposureMode.h"

#include <QMap>

namespace KivoPTPKit {

namespace {
bool inRange(quint32 v, quint32 low, quint32 high)
{
    return v >= low && v <= high;
}
} // namespace

SonyExposureMode SonyExposureMode::from(quint32 raw)
{
    // The upper half is ignored for the choice but kept in raw: 0x00010001 is manual with raw
    // 0x00010001. It compares equal to 0x0001, since equality looks at raw for unknown modes only.
    const quint32 v = raw & 0xFFFF;
    if (v == 0x0001) return {Kind::manual, raw};
    if (v == 0x0002 || v == 0x8008 || v == 0x8009) return {Kind::program, raw};
    if (v == 0x0003) return {Kind::aperturePriority, raw};
    if (v == 0x0004) return {Kind::shutterPriority, raw};
    if (v == 0x8000 || v == 0x8001 || v == 0x8060) return {Kind::automatic, raw};
    // Both ends of a range belong to it. Values in the gaps between the listed ones, such as
    // 0x801D or 0x8089, reach the unknown result at the end.
    if (inRange(v, 0x0005, 0x0007) || inRange(v, 0x8011, 0x801C) || v == 0x8020 || inRange(v, 0x8030, 0x8033)
        || v == 0x8040 || v == 0x8041 || v == 0x8070)
        return {Kind::scene, raw};
    if (inRange(v, 0x8050, 0x805D) || inRange(v, 0x8080, 0x8088) || v == 0x808A || inRange(v, 0x8090, 0x8097))
        return {Kind::movie, raw};
    return {Kind::unknown, raw};
}

QString SonyExposureMode::label(quint32 raw)
{
    // Names finer than the kinds: 0x8053 and 0x8087 are both movie in from(), but read "Movie (M)"
    // and "S&Q (M)" here. The map is static, so it is built once.
    static const QMap<quint32, QString> labels{
        {0x0001, QStringLiteral("Manual")},           {0x0002, QStringLiteral("Program")},
        {0x0003, QStringLiteral("Aperture Priority")}, {0x0004, QStringLiteral("Shutter Priority")},
        {0x8000, QStringLiteral("Intelligent Auto")}, {0x8001, QStringLiteral("Superior Auto")},
        {0x8060, QStringLiteral("Auto (Flash Off)")}, {0x8041, QStringLiteral("Sweep Panorama")},
        {0x8070, QStringLiteral("Picture Effect")},   {0x8050, QStringLiteral("Movie (P)")},
        {0x8051, QStringLiteral("Movie (A)")},        {0x8052, QStringLiteral("Movie (S)")},
        {0x8053, QStringLiteral("Movie (M)")},        {0x8054, QStringLiteral("Movie (Scene)")},
        {0x8059, QStringLiteral("S&Q (P)")},          {0x805A, QStringLiteral("S&Q (A)")},
        {0x805B, QStringLiteral("S&Q (S)")},          {0x805C, QStringLiteral("S&Q (M)")},
        {0x8084, QStringLiteral("S&Q (P)")},          {0x8085, QStringLiteral("S&Q (A)")},
        {0x8086, QStringLiteral("S&Q (S)")},          {0x8087, QStringLiteral("S&Q (M)")},
        {0x8088, QStringLiteral("Movie")},
    };
    const auto it = labels.constFind(raw & 0xFFFF);
    if (it != labels.cend()) return *it;
    // Values without an exact name get the name of their kind: 0x8055 gives "Movie" and 0x8011
    // gives "Scene". An unknown value is printed whole, upper half included, so 0x00019999 gives
    // "Mode 0x19999".
    switch (from(raw).kind) {
    case Kind::automatic: return QStringLiteral("Auto");
    case Kind::scene: return QStringLiteral("Scene");
    case Kind::movie: return QStringLiteral("Movie");
    default: return QStringLiteral("Mode 0x") + QString::number(raw, 16);
    }
}

namespace SonyExposureLock {

std::optional<QString> reason(PTPExposureSetting setting, std::optional<quint8> isEnabled, std::optional<quint32> modeRaw)
{
    // Enabled values 0 and 2 are treated alike here; both go on to the mode.
    if (!isEnabled || *isEnabled == 1 || !modeRaw) return std::nullopt;
    const bool aperture = setting == PTPExposureSetting::aperture;
    const bool shutter = setting == PTPExposureSetting::shutterSpeed;
    switch (SonyExposureMode::from(*modeRaw).kind) {
    case SonyExposureMode::Kind::unknown: return std::nullopt;
    case SonyExposureMode::Kind::manual:
        // In M, as in A below, the mode leaves the aperture to the user, so a locked aperture is
        // put down to the lens. The mode explains no other lock in M.
        if (aperture) return lensReason;
        return std::nullopt;
    case SonyExposureMode::Kind::program:
        if (aperture || shutter) return QStringLiteral("Mode dial is on P \u2014 the camera sets aperture and shutter");
        return std::nullopt;
    case SonyExposureMode::Kind::aperturePriority:
        if (aperture) return lensReason;
        if (shutter) return QStringLiteral("Mode dial is on A \u2014 the camera sets the shutter speed");
        return std::nullopt;
    case SonyExposureMode::Kind::shutterPriority:
        if (aperture) return QStringLiteral("Mode dial is on S \u2014 the camera sets the aperture");
        return std::nullopt;
    case SonyExposureMode::Kind::movie:
        // Movie, automatic and scene modes give one reason for whatever setting is asked about,
        // unlike P, A and S, which explain only aperture or shutter.
        return QStringLiteral("Camera is in a movie mode \u2014 set the Photo/Movie switch to Photo");
    case SonyExposureMode::Kind::automatic:
    case SonyExposureMode::Kind::scene:
        return QStringLiteral("Camera is in AUTO \u2014 turn the mode dial to M to set exposure from the app");
    }
    // Each kind returns inside the switch; this line serves a value outside the enumeration.
    return std::nullopt;
}

bool isDisplayOnly(std::optional<quint8> isEnabled)
{
    // An empty optional compares unequal to a plain value, so an unknown enabled byte is not
    // display-only.
    return isEnabled == quint8(2);
}

QString logText(const QString& reason)
{
    // The match is by text, so a lens reason has to be lensReason itself; other wording passes
    // through unchanged.
    if (reason == lensReason)
        return QStringLiteral("aperture set on the lens (lens ring / manual lens) \u2014 the app shows it but can't change it");
    return reason;
}

} // namespace SonyExposureLock

} // namespace KivoPTPKit
