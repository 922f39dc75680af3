// The property snapshot: every fresh 0x9209 list is applied here, turning raw values into the
// published labels and option lists, the label-to-wire-value maps the writes use, the still
// extras, the exposure mode with its lock reasons, the lens and the Rec. Media setting.

#include "KivoPTPKit/Sony/Engine/SonyCameraManager.h"

#include "KivoPTPKit/Engine/EngineLog.h"
#include "KivoPTPKit/Sony/Protocol/SonyCameraController.h"
#include "KivoPTPKit/Sony/Protocol/SonyCodes.h"
#include "KivoPTPKit/Sony/Protocol/SonyExposureMode.h"
#include "KivoPTPKit/Sony/Protocol/SonyPropertyFormatter.h"
#include "KivoPTPKit/Presets/PresetFormatFamily.h"

#include <algorithm>

namespace KivoPTPKit {

using namespace EngineLog;

namespace {
const QString kNoValue = QStringLiteral("\u2014");
const QString kSession = QStringLiteral("sony.session");

// The built-in aperture list of 2.00 bodies that report no choices: f-number × 100.
const QList<quint16> kApertures{100,  110,  120,  140,  160,  180,  200,  220,  250,  280,  320,  350,  400,
                                450,  500,  560,  630,  710,  800,  900,  1000, 1100, 1300, 1400, 1600, 1800,
                                2000, 2200, 2500, 2900, 3200, 3600, 4200, 4500, 5000, 5700, 6400};

QString hexLower(quint32 v) { return QString::number(v, 16); }

// A wire value in the case of the property's current value.
PTPValue typedLike(const PTPValue& current, quint32 raw)
{
    // The value is cut to the width of the chosen case, and every kind other than the two named is
    // sent as one byte: 0x0103 would become 3.
    switch (current.kind()) {
    case PTPValue::Kind::uint32: return PTPValue::fromUInt32(raw);
    case PTPValue::Kind::uint16: return PTPValue::fromUInt16(quint16(raw));
    default: return PTPValue::fromUInt8(quint8(raw));
    }
}

// Choices without a numeric form are left out; the order and any duplicates stay as the body sent
// them.
QList<quint32> usableChoices(const SonyPropDesc& desc)
{
    QList<quint32> out;
    for (const PTPValue& v : desc.choices)
        if (const auto raw = v.asUInt32()) out.append(*raw);
    return out;
}
} // namespace

// Empty in two cases the caller can't tell apart: the property isn't in the last snapshot, or its
// value has no numeric form.
std::optional<quint32> SonyCameraManager::currentValue(quint16 code) const
{
    const auto it = m_props.constFind(code);
    return it == m_props.cend() ? std::nullopt : it->currentUInt32();
}

// The body's own choices win. An empty list stays empty on protocol 3; on other versions only
// shutter speed and aperture get a built-in list, so any other property without choices offers
// nothing.
QList<PTPValue> SonyCameraManager::offeredChoices(const SonyPropDesc& desc) const
{
    if (!desc.choices.isEmpty() || m_protocolVersion == 3) return desc.choices;
    QList<PTPValue> out;
    if (desc.code == SonyPropCode::shutterSpeed) {
        // Numerator in the upper 16 bits, denominator in the lower 16: 1/250 becomes 0x000100FA.
        // The helpers that step the shutter take the value apart the same way.
        for (const auto& [num, den] : SonyPropertyFormatter::shutterStops) out.append(PTPValue::fromUInt32((num << 16) | den));
    } else if (desc.code == SonyPropCode::fNumber) {
        for (quint16 f : kApertures) out.append(PTPValue::fromUInt16(f));
    }
    return out;
}

// Empty when the property is missing, isn't text or holds nothing printable. Control characters
// are trimmed as well as spaces, which QString::trimmed() alone would not do.
std::optional<QString> SonyCameraManager::lensName(const QMap<quint16, SonyPropDesc>& list)
{
    const auto it = list.constFind(SonyPropCode::lensName);
    if (it == list.cend()) return std::nullopt;
    const auto text = it->current.stringValue();
    if (!text) return std::nullopt;
    // The two ends close in on the text: for a space, "FE" and a NUL, start stops at 1 and end at
    // 3, and mid(1, 2) gives "FE".
    qsizetype start = 0, end = text->size();
    auto trimmed = [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; };
    while (start < end && trimmed(text->at(start))) ++start;
    while (end > start && trimmed(text->at(end - 1))) --end;
    if (start == end) return std::nullopt;
    return text->mid(start, end - start);
}

// Builds what the screen shows together with the way back: the option labels in the body's order,
// the current label, and a map from each label to the typed wire value that writeSetting sends.
SonyCameraManager::Shown SonyCameraManager::buildShown(const SonyPropDesc& desc) const
{
    Shown shown;
    for (const PTPValue& choice : offeredChoices(desc)) {
        const auto raw = choice.asUInt32();
        if (!raw) continue;
        const QString label = SonyPropertyFormatter::label(desc.code, *raw);
        if (shown.map.contains(label)) continue; // the first value with a label wins
        shown.options.append(label);
        shown.map.insert(label, choice);
    }
    const auto current = desc.currentUInt32();
    shown.current = current ? SonyPropertyFormatter::label(desc.code, *current) : kNoValue;
    // A current value outside the choices enters the map but not the options: it is displayed and
    // can be written back, yet isn't offered as a pick.
    if (current && !shown.map.contains(shown.current)) shown.map.insert(shown.current, desc.current);
    return shown;
}

void SonyCameraManager::publishShown(quint16 code, const SonyPropDesc& desc, const Shown& shown)
{
    // Stored before the branches below, because publishStillFormatFamily and publishStillExtra add
    // their fallback values to this same entry. Storing it afterwards would wipe out what they
    // added.
    m_labelValues.insert(code, shown.map);
    using P = PTPCameraManaging;
    if (code == SonyPropCode::fNumber) {
        assign(m_aperture, shown.current, &P::apertureChanged);
        assign(m_apertureOptions, shown.options, &P::apertureOptionsChanged);
    } else if (code == SonyPropCode::shutterSpeed) {
        assign(m_shutterSpeed, shown.current, &P::shutterSpeedChanged);
        assign(m_shutterSpeedOptions, shown.options, &P::shutterSpeedOptionsChanged);
    } else if (code == SonyPropCode::iso) {
        assign(m_iso, shown.current, &P::isoChanged);
        assign(m_isoOptions, shown.options, &P::isoOptionsChanged);
    } else if (code == SonyPropCode::whiteBalance) {
        assign(m_whiteBalance, shown.current, &P::whiteBalanceChanged);
        assign(m_whiteBalanceOptions, shown.options, &P::whiteBalanceOptionsChanged);
    } else if (code == qualityPropertyCode()) {
        // Only remembered here. publishImageQuality turns it into the published label and options
        // once the JPEG/HEIF family is known too.
        m_fileTypeLabel = shown.current;
        m_fileTypeOptions = shown.options;
    } else if (code == SonyPropCode::jpegHeifSwitch) {
        publishStillFormatFamily(desc, shown.current);
    } else {
        // JPEG quality and image size end up here.
        publishStillExtra(desc, shown.current);
    }
}

// Applies one complete property list. First each listed property is published on its own, then
// what the list no longer contains is cleared, and last come the values derived from several
// properties, which rely on both earlier stages.
void SonyCameraManager::applyPropertySnapshot(const QMap<quint16, SonyPropDesc>& list)
{
    if (list.isEmpty()) return; // a body that answered nothing keeps the last settings on screen
    // Replaced before anything is published, since currentValue, the lock reasons and the lens
    // name read m_props and not the argument.
    m_props = list;
    const QList<quint16> order{SonyPropCode::fNumber,       SonyPropCode::shutterSpeed,   SonyPropCode::iso,
                               SonyPropCode::whiteBalance,  qualityPropertyCode(),        SonyPropCode::jpegHeifSwitch,
                               SonyPropCode::jpegQuality,   SonyPropCode::imageSize};
    for (quint16 code : order) {
        const auto it = list.constFind(code);
        if (it == list.cend()) continue;
        publishShown(code, *it, buildShown(*it));
    }
    const bool hasFamily = list.contains(SonyPropCode::jpegHeifSwitch);
    // A list without the switch withdraws the family, and it must do so before
    // publishImageQuality, which reads these options. Testing m_stillFormatFamily limits the
    // clearing to the first such list.
    if (!hasFamily && m_stillFormatFamily) {
        assign(m_stillFormatFamily, std::optional<QString>(), &PTPCameraManaging::stillFormatFamilyChanged);
        assign(m_stillFormatFamilyOptions, QStringList(), &PTPCameraManaging::stillFormatFamilyOptionsChanged);
        assign(m_isStillFormatFamilyDisplayOnly, false, &SonyCameraManager::isStillFormatFamilyDisplayOnlyChanged);
    }
    publishImageQuality(hasFamily);
    // Without this, a size or JPEG quality the body has stopped listing would stay on screen with
    // its old value.
    if (!list.contains(SonyPropCode::jpegQuality)) clearStillExtra(SonyPropCode::jpegQuality);
    if (!list.contains(SonyPropCode::imageSize)) clearStillExtra(SonyPropCode::imageSize);
    publishExposureModeAndLocks();
    publishLensName();
    publishRecordingMedia();
    observeCardWrites();
    handleSlotReadingChange();
}

// --- still extras ----------------------------------------------------------------------------

void SonyCameraManager::publishStillFormatFamily(const SonyPropDesc& desc, const QString& label)
{
    QList<quint32> values = usableChoices(desc);
    // A body that lists no numeric choices still gets the three known values, in display order.
    if (values.isEmpty()) values = {1, 3, 2};
    const QList<quint32> order{1, 3, 2};
    // Known values come first in the order 1, 3, 2; unknown ones follow in ascending order. A body
    // sending 7, 2, 3, 5, 1 ends up as 1, 3, 2, 5, 7.
    std::stable_sort(values.begin(), values.end(), [&order](quint32 a, quint32 b) {
        const qsizetype ia = order.indexOf(a), ib = order.indexOf(b);
        if (ia >= 0 && ib >= 0) return ia < ib;
        if (ia >= 0 || ib >= 0) return ia >= 0;
        return a < b;
    });
    QStringList labels;
    // This entry already holds what buildShown took from the body. The loop fills gaps only, so a
    // typed value the body supplied is never replaced by one built here.
    QMap<QString, PTPValue>& map = m_labelValues[desc.code];
    for (quint32 v : values) {
        const QString text = SonyPropertyFormatter::label(SonyPropCode::jpegHeifSwitch, v);
        if (labels.contains(text)) continue;
        labels.append(text);
        if (!map.contains(text)) map.insert(text, typedLike(desc.current, v));
    }
    assign(m_stillFormatFamilyOptions, labels, &PTPCameraManaging::stillFormatFamilyOptionsChanged);
    // Only the value 2 makes the switch display-only, whereas publishStillExtra treats every value
    // except 1 that way: a 0 leaves this control open and closes those two.
    assign(m_isStillFormatFamilyDisplayOnly, desc.isEnabled == 2, &SonyCameraManager::isStillFormatFamilyDisplayOnlyChanged);
    if (m_stillFormatFamily != label) {
        assign(m_stillFormatFamily, std::optional<QString>(label), &PTPCameraManaging::stillFormatFamilyChanged);
        logInfo(kSession, QStringLiteral("JPEG/HEIF: ") + label);
    }
}

void SonyCameraManager::publishStillExtra(const SonyPropDesc& desc, const QString& label)
{
    const bool isJpeg = desc.code == SonyPropCode::jpegQuality;
    QList<quint32> values = usableChoices(desc);
    // Zero is never offered as a pick. It is removed before the emptiness test, so a list holding
    // nothing but zeros also falls back to the built-in values.
    values.removeAll(0u);
    if (values.isEmpty()) values = isJpeg ? QList<quint32>{1, 2, 3, 4} : QList<quint32>{1, 2, 3};
    QStringList labels;
    QMap<QString, PTPValue>& map = m_labelValues[desc.code];
    for (quint32 v : values) {
        const QString text = SonyPropertyFormatter::label(desc.code, v);
        if (labels.contains(text)) continue;
        labels.append(text);
        if (!map.contains(text)) map.insert(text, typedLike(desc.current, v));
    }
    // Bodies can report values other than 0 and 1 here; whatever isn't 1 is refused by
    // writeSetting as well, so the display and the write agree.
    const bool displayOnly = desc.isEnabled != 1;
    if (isJpeg) {
        assign(m_jpegQualityOptions, labels, &PTPCameraManaging::jpegQualityOptionsChanged);
        assign(m_isJpegQualityDisplayOnly, displayOnly, &SonyCameraManager::isJpegQualityDisplayOnlyChanged);
        assign(m_jpegQuality, std::optional<QString>(label), &PTPCameraManaging::jpegQualityChanged);
    } else {
        assign(m_stillImageSizeOptions, labels, &PTPCameraManaging::stillImageSizeOptionsChanged);
        assign(m_isStillImageSizeDisplayOnly, displayOnly, &SonyCameraManager::isStillImageSizeDisplayOnlyChanged);
        assign(m_stillImageSize, std::optional<QString>(label), &PTPCameraManaging::stillImageSizeChanged);
    }
    QString text = label;
    if (displayOnly) text += QStringLiteral(" (display only, isEnabled %1)").arg(desc.isEnabled);
    // The text includes the display-only note, so a change in writability alone is logged again.
    // contains() distinguishes a property never logged from one whose logged text was empty.
    if (m_lastLoggedStillExtras.value(desc.code) == text && m_lastLoggedStillExtras.contains(desc.code)) return;
    m_lastLoggedStillExtras.insert(desc.code, text);
    logInfo(kSession, (isJpeg ? QStringLiteral("JPEG quality: ") : QStringLiteral("Image size: ")) + text);
}

// --- derived values --------------------------------------------------------------------------

void SonyCameraManager::publishImageQuality(bool listHasFamily)
{
    // Family and file type merge into one control only if the quality property is the file type,
    // this list has the switch and the switch has options. Otherwise the plain file types are
    // published.
    const bool combined =
        qualityPropertyCode() == SonyPropCode::fileType && listHasFamily && !m_stillFormatFamilyOptions.isEmpty();
    assign(m_combinesStillFormatFamily, combined, &SonyCameraManager::combinesStillFormatFamilyChanged);
    QString label = m_fileTypeLabel;
    // The file type says only "HEIF", so the variant is taken from the family. A family label of
    // "HEIF 4:2:2" would turn "RAW + HEIF" into "RAW + HEIF 4:2:2"; a plain "HEIF" adds nothing.
    if (combined && (label == QLatin1String("HEIF") || label == QLatin1String("RAW + HEIF")) && m_stillFormatFamily
        && m_stillFormatFamily->startsWith(QLatin1String("HEIF")))
        label += m_stillFormatFamily->mid(4);
    const QStringList options =
        combined ? PresetFormatFamily::combinedOptions(m_stillFormatFamilyOptions, m_fileTypeOptions, label) : m_fileTypeOptions;
    assign(m_imageQuality, label, &PTPCameraManaging::imageQualityChanged);
    assign(m_imageQualityOptions, options, &PTPCameraManaging::imageQualityOptionsChanged);
}

void SonyCameraManager::publishExposureModeAndLocks()
{
    const auto mode = currentValue(SonyPropCode::exposureMode);
    const std::optional<QString> label = mode ? std::optional<QString>(SonyExposureMode::label(*mode)) : std::nullopt;
    assign(m_exposureModeLabel, label, &PTPCameraManaging::exposureModeLabelChanged);
    // Logged on change only. A snapshot without the mode clears the published label but not this
    // memory, so the same mode coming back isn't logged again.
    if (mode && m_lastLoggedExposureMode != mode) {
        m_lastLoggedExposureMode = mode;
        logInfo(kSession, QStringLiteral("exposure mode: ") + *label + QStringLiteral(" (0x") + hexLower(*mode) + QLatin1Char(')'));
    }
    // The lock of the image quality is read from the file type only on protocol 3 with that
    // property listed; in all other cases it comes from the compression property.
    const quint16 qualityCode = m_protocolVersion == 3 && m_props.contains(SonyPropCode::fileType) ? SonyPropCode::fileType
                                                                                                    : SonyPropCode::compression;
    const QList<std::pair<PTPExposureSetting, quint16>> settings{
        {PTPExposureSetting::aperture, SonyPropCode::fNumber},
        {PTPExposureSetting::shutterSpeed, SonyPropCode::shutterSpeed},
        {PTPExposureSetting::iso, SonyPropCode::iso},
        {PTPExposureSetting::whiteBalance, SonyPropCode::whiteBalance},
        {PTPExposureSetting::imageQuality, qualityCode}};
    // Both collections start empty on every snapshot, so a lock the body has lifted disappears
    // without any explicit removal.
    QMap<PTPExposureSetting, QString> reasons;
    QSet<PTPExposureSetting> displayOnly;
    for (const auto& [setting, code] : settings) {
        const auto it = m_props.constFind(code);
        // A property missing from the list is passed on as "unknown" and not as disabled, and
        // leaves it to SonyExposureLock to judge from the mode.
        const std::optional<quint8> enabled = it == m_props.cend() ? std::nullopt : std::optional<quint8>(it->isEnabled);
        if (enabled == quint8(2)) displayOnly.insert(setting);
        if (const auto reason = SonyExposureLock::reason(setting, enabled, mode)) reasons.insert(setting, *reason);
    }
    assign(m_lockReasons, reasons, &PTPCameraManaging::lockReasonsChanged);
    assign(m_displayOnly, displayOnly, &SonyCameraManager::displayOnlyChanged);
}

// Returns early while the name is unchanged, so observers and the log hear only of real changes. A
// lens taken off is reported as "none".
void SonyCameraManager::publishLensName()
{
    const auto name = lensName(m_props);
    if (name == m_lensName) return;
    assign(m_lensName, name, &PTPCameraManaging::lensNameChanged);
    logInfo(kSession, QStringLiteral("lens: ") + name.value_or(QStringLiteral("none")));
}

// The still setting is published, as a label and as slot numbers, and both are cleared when the
// body doesn't report it. The movie setting only reaches the log.
void SonyCameraManager::publishRecordingMedia()
{
    const auto still = currentValue(SonyPropCode::recordingMediaStill);
    assign(m_recordingMedia, still ? std::optional<QString>(SonyRecMedia::label(*still)) : std::nullopt,
           &SonyCameraManager::recordingMediaChanged);
    assign(m_recordingMediaSlots, still ? SonyRecMedia::slotNumbers(*still) : QList<int>(),
           &SonyCameraManager::recordingMediaSlotsChanged);
    if (still && m_lastLoggedRecMedia != still) {
        m_lastLoggedRecMedia = still;
        logInfo(kSession, QStringLiteral("Rec. Media: ") + SonyRecMedia::label(*still) + QStringLiteral(" (0x") + hexLower(*still)
                              + QLatin1Char(')'));
    }
    const auto movie = currentValue(SonyPropCode::recordingMediaMovie);
    if (movie && m_lastLoggedMovieRecMedia != movie) {
        m_lastLoggedMovieRecMedia = movie;
        logDebug(kSession, QStringLiteral("Rec. Media (movie): ") + SonyRecMedia::label(*movie) + QStringLiteral(" (0x")
                               + hexLower(*movie) + QLatin1Char(')'));
    }
}

// Reads the full list and applies it, or changes nothing: in transfer mode, without a controller,
// or after a failed read the previous snapshot stays. Read failures are not thrown, so callers
// have to judge by the published values.
QCoro::Task<> SonyCameraManager::refreshAllSettings()
{
    auto controller = m_controller;
    if (!controller || m_isInContentsTransfer || m_isSwitchingContentsTransfer) co_return;
    QPointer<SonyCameraManager> self(this);
    const Connection connection = m_connection.current();
    QMap<quint16, SonyPropDesc> list;
    try {
        list = co_await controller->readAllProperties();
    } catch (const std::exception& e) {
        if (self) logError(QStringLiteral("ptp.settings"), QStringLiteral("Sony property read failed: ") + describeError(e));
        co_return;
    }
    // The list may have been requested from a body that has since gone; applying it would show
    // that body's settings for the new one.
    if (!live(self, connection)) co_return;
    applyPropertySnapshot(list);
    logInfo(QStringLiteral("ptp.settings"),
            QStringLiteral("Sony property dump: Av=") + m_aperture + QStringLiteral(" (") + QString::number(m_apertureOptions.size())
                + QStringLiteral(") Tv=") + m_shutterSpeed + QStringLiteral(" (") + QString::number(m_shutterSpeedOptions.size())
                + QStringLiteral(") ISO=") + m_iso + QStringLiteral(" (") + QString::number(m_isoOptions.size())
                + QStringLiteral(") WB=") + m_whiteBalance + QStringLiteral(" (") + QString::number(m_whiteBalanceOptions.size())
                + QStringLiteral(") Q=") + m_imageQuality + QStringLiteral(" (") + QString::number(m_imageQualityOptions.size())
                + QStringLiteral(") [0x") + hexLower(qualityPropertyCode()) + QStringLiteral("] \u2014 ")
                + QString::number(m_props.size()) + QStringLiteral(" properties"));
}

} // namespace KivoPTPKit
