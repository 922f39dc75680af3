// Setting writes: a label picked on screen becomes the wire value the snapshot mapped to it,
// written directly (protocol 3.00) or reached by turning the body's dial one notch at a time
// (protocol 2.00), then read back. The combined image-quality write switches the JPEG/HEIF
// family first and the file type second.

#include "KivoPTPKit/Sony/Engine/SonyCameraManager.h"

#include "KivoPTPKit/Engine/EngineLog.h"
#include "KivoPTPKit/Sony/Protocol/SonyCameraController.h"
#include "KivoPTPKit/Sony/Protocol/SonyCodes.h"
#include "KivoPTPKit/Sony/Protocol/SonyExposureMode.h"
#include "KivoPTPKit/Sony/Protocol/SonyPropertyFormatter.h"
#include "KivoPTPKit/Presets/PresetFormatFamily.h"

namespace KivoPTPKit {

using namespace EngineLog;

namespace {
const QString kSettings = QStringLiteral("ptp.settings");
const QString kNoValue = QStringLiteral("\u2014");
// Upper bound of every stepping loop, so a body that keeps moving without ever landing on the
// target can't hold the walk open forever.
constexpr int kMaxNudges = 100;

QString hexLower(quint32 v) { return QString::number(v, 16); }

// "white balance" → "White Balance", "ISO" → "Iso".
QString capitalized(const QString& name)
{
    QStringList words = name.split(QLatin1Char(' '));
    for (QString& w : words)
        if (!w.isEmpty()) w = w.left(1).toUpper() + w.mid(1).toLower();
    return words.join(QLatin1Char(' '));
}

// Two empty values compare equal, so the answer is also true when neither side has a number.
bool sameNumber(const std::optional<quint32>& a, const std::optional<quint32>& b) { return a == b; }

// A packed shutter speed that is a real speed (not Bulb, not "no value", no zero denominator).
bool isSpeed(quint32 v) { return v != 0 && v != 0xFFFFFFFF && (v & 0xFFFF) != 0; }
// Needs a value that passed isSpeed, otherwise the denominator may be zero. 0x000100FA gives 1 /
// 250 = 0.004.
double seconds(quint32 v) { return double(v >> 16) / double(v & 0xFFFF); }
// Compares two fractions by cross-multiplying, which avoids rounding: for 1/2 and 5/10 both
// products are 10. A zero product never counts as equal, which rules out zero numerators and
// denominators.
bool sameLength(quint32 a, quint32 b)
{
    const quint64 lhs = quint64(a & 0xFFFF) * quint64(b >> 16), rhs = quint64(a >> 16) * quint64(b & 0xFFFF);
    return lhs != 0 && lhs == rhs;
}
} // namespace

// For the quality property this is the bare file type, not the combined label on screen, because
// writeSetting writes just the file type and checks its result against this text.
QString SonyCameraManager::currentLabel(quint16 code) const
{
    if (code == SonyPropCode::whiteBalance) return m_whiteBalance;
    if (code == SonyPropCode::fNumber) return m_aperture;
    if (code == SonyPropCode::shutterSpeed) return m_shutterSpeed;
    if (code == SonyPropCode::iso) return m_iso;
    if (code == qualityPropertyCode()) return m_fileTypeLabel;
    if (code == SonyPropCode::imageSize) return m_stillImageSize.value_or(kNoValue);
    if (code == SonyPropCode::jpegQuality) return m_jpegQuality.value_or(kNoValue);
    if (code == SonyPropCode::jpegHeifSwitch) return m_stillFormatFamily.value_or(kNoValue);
    return QStringLiteral("?");
}

// Resolves the label to a wire value, refuses if the body has the property locked, sends it by the
// way the protocol needs, then reads everything back. Success is judged by the label the body
// reports afterwards, not by the absence of an error.
QCoro::Task<> SonyCameraManager::writeSetting(quint16 code, QString label, QString name)
{
    auto controller = m_controller;
    if (!controller) co_return;
    if (m_isInContentsTransfer) {
        logInfo(kSettings, name + QStringLiteral(": not sent \u2014 camera is in transfer mode"));
        co_return;
    }
    const auto map = m_labelValues.constFind(code);
    if (map == m_labelValues.cend() || !map->contains(label)) {
        logError(kSettings, name + QStringLiteral(": no wire value for label '") + label + QLatin1Char('\''));
        co_return;
    }
    // A copy, because the waits below apply new snapshots, and those replace the map the value
    // came from.
    const PTPValue wire = map->value(label);
    // A property missing from the snapshot isn't blocked here; only a reported state other than 1
    // stops the write.
    if (const auto entry = m_props.constFind(code); entry != m_props.cend() && entry->isEnabled != 1) {
        std::optional<PTPExposureSetting> setting;
        if (code == SonyPropCode::fNumber) setting = PTPExposureSetting::aperture;
        else if (code == SonyPropCode::shutterSpeed) setting = PTPExposureSetting::shutterSpeed;
        else if (code == SonyPropCode::iso) setting = PTPExposureSetting::iso;
        else if (code == SonyPropCode::whiteBalance) setting = PTPExposureSetting::whiteBalance;
        else if (code == qualityPropertyCode()) setting = PTPExposureSetting::imageQuality;
        const auto reason = setting ? SonyExposureLock::reason(*setting, entry->isEnabled, currentValue(SonyPropCode::exposureMode))
                                    : std::nullopt;
        QString line = name + QStringLiteral(": not writable now (isEnabled=%1) \u2014 not sent").arg(entry->isEnabled);
        if (reason) line += QStringLiteral(" \u2014 ") + SonyExposureLock::logText(*reason);
        logInfo(kSettings, line);
        // The specific lock reason is preferred. Properties outside the five exposure settings,
        // such as image size, have none and get the general sentence.
        setLastErrorMessage(reason ? *reason
                                   : capitalized(name) + QStringLiteral(" can't be changed from the computer in the camera's current mode"));
        co_return;
    }
    QPointer<SonyCameraManager> self(this);
    const Connection connection = m_connection.current();
    const QString before = currentLabel(code);
    const bool protocol3 = m_protocolVersion == 3;
    try {
        // On protocol 2 these three are moved like a dial. Aperture steps by number, ISO walks the
        // body's own choices, and the shutter has a direct route where the body offers one.
        if (!protocol3 && (code == SonyPropCode::fNumber || code == SonyPropCode::iso || code == SonyPropCode::shutterSpeed)) {
            if (code == SonyPropCode::fNumber) {
                co_await nudgeByValue(code, wire, controller);
            } else if (code == SonyPropCode::iso) {
                co_await nudgeThroughChoices(code, wire, controller);
            } else if (m_props.contains(SonyPropCode::shutterSpeed2) && wire.asUInt32()) {
                // The write goes to shutterSpeed2, while the result is awaited on shutterSpeed,
                // the property the screen shows.
                co_await controller->setDirect(SonyPropCode::shutterSpeed2, PTPValue::fromUInt32(*wire.asUInt32()));
                if (!live(self, connection)) co_return;
                co_await waitForValue(SonyPropCode::shutterSpeed, wire, controller);
            } else {
                co_await nudgeShutter(wire, controller);
            }
        } else {
            PTPValue send = wire;
            // On protocol 3 the aperture is sent as 32 bits whatever width the snapshot had.
            // "wire" itself stays unchanged for the comparison afterwards.
            if (protocol3 && code == SonyPropCode::fNumber && wire.asUInt32()) send = PTPValue::fromUInt32(*wire.asUInt32());
            co_await controller->setDirect(code, send);
            if (!live(self, connection)) co_return;
            co_await waitForValue(code, wire, controller);
            if (!live(self, connection)) co_return;
            // waitForValue returns silently whether or not the value arrived, so the outcome is
            // tested here. On protocol 2 a size or JPEG quality that didn't change gets a second
            // chance by stepping.
            if (!protocol3 && (code == SonyPropCode::jpegQuality || code == SonyPropCode::imageSize)
                && !sameNumber(currentValue(code), wire.asUInt32())) {
                logInfo(kSettings, name + QStringLiteral(": direct write didn't take on protocol 2 \u2014 stepping"));
                co_await nudgeThroughChoices(code, wire, controller);
            }
        }
    } catch (const std::exception& e) {
        if (!self) co_return;
        logError(kSettings, name + QStringLiteral(": ") + before + QStringLiteral(" \u2192 ") + label + QStringLiteral(" FAILED \u2014 ")
                                + describeError(e));
        setLastErrorMessage(capitalized(name) + QStringLiteral(": ") + describeError(e));
        co_return;
    }
    if (!live(self, connection)) co_return;
    co_await refreshAllSettings();
    if (!live(self, connection)) co_return;
    // The stepping helpers simply return when they overshoot, stall or run out of tries; comparing
    // the labels here is what turns such an ending into a message for the user.
    const QString now = currentLabel(code);
    if (now == label) {
        logInfo(kSettings, name + QStringLiteral(": ") + before + QStringLiteral(" \u2192 ") + label + QStringLiteral(" (sent OK)"));
        co_return;
    }
    logError(kSettings, name + QStringLiteral(": ") + before + QStringLiteral(" \u2192 ") + label
                            + QStringLiteral(" did not take \u2014 body reports ") + now);
    setLastErrorMessage(QStringLiteral("The camera kept ") + name + QStringLiteral(" at ") + now);
}

// Polls up to ten times with 200 ms between reads, so it gives up after about two seconds plus
// reading time. Every list read is applied, which keeps the screen current meanwhile. No result is
// returned; the caller has to look at currentValue.
QCoro::Task<> SonyCameraManager::waitForValue(quint16 code, PTPValue value, std::shared_ptr<SonyCameraController> controller)
{
    QPointer<SonyCameraManager> self(this);
    const Connection connection = m_connection.current();
    for (int attempt = 0; attempt < 10; ++attempt) {
        try {
            const auto list = co_await controller->readAllProperties();
            if (!live(self, connection)) co_return;
            applyPropertySnapshot(list);
            if (sameNumber(currentValue(code), value.asUInt32())) co_return;
        } catch (const std::exception&) {
            // A failed read merely uses up one attempt, unlike in waitForChange, where it is
            // thrown to the caller.
            if (!live(self, connection)) co_return;
        }
        co_await pause(200);
        if (!live(self, connection)) co_return;
    }
}

// --- stepping --------------------------------------------------------------------------------

QCoro::Task<std::optional<quint32>> SonyCameraManager::waitForChange(quint16 code, quint32 before,
                                                                     std::shared_ptr<SonyCameraController> controller)
{
    QPointer<SonyCameraManager> self(this);
    const Connection connection = m_connection.current();
    // Fifteen rounds of 200 ms allow the body about three seconds, plus reading time, to react.
    // The pause comes first because the step has only just been sent.
    for (int attempt = 0; attempt < 15; ++attempt) {
        co_await pause(200);
        if (!live(self, connection)) co_return std::nullopt;
        const auto list = co_await controller->readAllProperties(); // a failed read ends the walk
        if (!live(self, connection)) co_return std::nullopt;
        applyPropertySnapshot(list);
        const auto now = currentValue(code);
        // Any value other than the starting one counts, even one the body is only passing through;
        // the caller decides whether it is the target. An empty result means nothing moved or the
        // connection ended.
        if (now && *now != before) co_return now;
    }
    co_return std::nullopt;
}

// Covers the whole distance with the first step, then corrects by single steps. With choices 100,
// 200, 400, 800 and a move from 100 to 800 the first step is +3; if the body lands on 400, the
// next round sends +1.
QCoro::Task<> SonyCameraManager::nudgeThroughChoices(quint16 code, PTPValue value, std::shared_ptr<SonyCameraController> controller)
{
    const auto target = value.asUInt32();
    if (!target) co_return;
    QPointer<SonyCameraManager> self(this);
    const QString hex = QStringLiteral("0x") + hexLower(code);
    bool first = true;
    for (int nudges = 0;; ++nudges) {
        if (!self) co_return;
        const auto entry = m_props.constFind(code);
        if (entry == m_props.cend()) co_return;
        // Read anew each round: waitForChange has applied a fresh snapshot, and position and
        // direction must follow from where the body really is.
        const auto current = entry->currentUInt32();
        if (!current || *current == *target) co_return;
        const QList<quint32> list = entry->choiceUInt32s();
        const qsizetype i = list.indexOf(*current), j = list.indexOf(*target);
        // Without a position for both values no distance can be counted, so the walk is handed
        // over to plain numeric stepping for good.
        if (i < 0 || j < 0) {
            logInfo(kSettings, hex + QStringLiteral(": value not in enumeration \u2014 numeric steps"));
            co_await nudgeByValue(code, value, controller);
            co_return;
        }
        const bool up = i < j;
        co_await controller->step(code, first ? int(j - i) : (up ? 1 : -1));
        if (!self) co_return;
        const auto now = co_await waitForChange(code, *current, controller);
        if (!self) co_return;
        if (!now) {
            logError(kSettings, hex + QStringLiteral(" did not move after a nudge \u2014 stopping"));
            co_return;
        }
        if (*now == *target) co_return;
        const qsizetype k = list.indexOf(*now);
        // A value outside the list can't be placed, so both checks are skipped and the next round
        // decides with the then current choices.
        if (k >= 0) {
            // Going past the target is tolerated after the first jump, since single steps can walk
            // back. Once stepping singly, passing it means the body doesn't stop there, and going
            // on would swing back and forth.
            if (!first && ((up && k > j) || (!up && k < j))) {
                logInfo(kSettings, hex + QStringLiteral(" overshot \u2014 the body skips that value"));
                co_return;
            }
            const bool down = first ? i > j : i >= j;
            // At the end of the list in the direction of travel, further steps have nowhere to go.
            if ((down && k == 0) || (up && k == list.size() - 1)) {
                logError(kSettings, hex + QStringLiteral(" hit the end of its list \u2014 value not accepted"));
                co_return;
            }
        }
        if (nudges + 1 >= kMaxNudges) co_return;
        first = false;
    }
}

// Walks one notch at a time, taking the direction from a numeric comparison, so it needs values
// that rise as the dial turns up. From 280 to 400 it might pass 320 and 350.
QCoro::Task<> SonyCameraManager::nudgeByValue(quint16 code, PTPValue value, std::shared_ptr<SonyCameraController> controller)
{
    const auto target = value.asUInt32();
    if (!target) co_return;
    QPointer<SonyCameraManager> self(this);
    const QString hex = QStringLiteral("0x") + hexLower(code);
    for (int nudges = 0;; ++nudges) {
        if (!self) co_return;
        const auto entry = m_props.constFind(code);
        if (entry == m_props.cend()) co_return;
        const auto current = entry->currentUInt32();
        if (!current || *current == *target) co_return;
        co_await controller->step(code, *current < *target ? 1 : -1);
        if (!self) co_return;
        const auto now = co_await waitForChange(code, *current, controller);
        if (!self) co_return;
        if (!now) {
            logError(kSettings, hex + QStringLiteral(" did not move after a nudge \u2014 stopping"));
            co_return;
        }
        if (*now == *target) co_return;
        // Stops as soon as the target has been passed: going from 350 to 400, a body that lands on
        // 450 has no 400. The body is left at 450, and writeSetting reports the mismatch.
        if ((*current < *target && *now > *target) || (*current >= *target && *now < *target)) {
            logInfo(kSettings, hex + QStringLiteral(" overshot \u2014 exact value not available"));
            co_return;
        }
        if (nudges + 1 >= kMaxNudges) co_return;
    }
}

QCoro::Task<> SonyCameraManager::nudgeShutter(PTPValue value, std::shared_ptr<SonyCameraController> controller)
{
    const auto target = value.asUInt32();
    // Bulb and "no value" have no length to compare, so no direction could be worked out for them.
    if (!target || !isSpeed(*target)) {
        logInfo(kSettings, QStringLiteral("shutter: Bulb / unknown target can't be stepped to"));
        co_return;
    }
    QPointer<SonyCameraManager> self(this);
    // The walk is over on the exact value, on the same length written as another fraction, or on a
    // reading that isn't a real speed and so can't be compared.
    auto ends = [target](quint32 v) { return v == *target || sameLength(*target, v) || !isSpeed(v); };
    auto current = currentValue(SonyPropCode::shutterSpeed);
    if (!current || ends(*current)) co_return;
    // The first nudge covers the whole distance in the table; one notch is one stop third.
    int notches = SonyPropertyFormatter::shutterIndex(seconds(*target)) - SonyPropertyFormatter::shutterIndex(seconds(*current));
    // Two different speeds may share a table position, and a step of 0 would move nothing. A
    // positive notch shortens the exposure, so the sign is +1 when the current speed is the longer
    // one.
    if (notches == 0) notches = seconds(*current) > seconds(*target) ? 1 : -1;
    for (int nudges = 0;; ++nudges) {
        co_await controller->step(SonyPropCode::shutterSpeed, notches);
        if (!self) co_return;
        const auto now = co_await waitForChange(SonyPropCode::shutterSpeed, *current, controller);
        if (!self) co_return;
        if (!now) {
            logError(kSettings, QStringLiteral("shutter did not move after a nudge \u2014 stopping"));
            co_return;
        }
        if (ends(*now)) co_return;
        const bool wasLonger = seconds(*current) > seconds(*target);
        // Unlike nudgeThroughChoices, this check applies to the first jump too. From 1/60 towards
        // 1/250, landing on 1/320 (0.003125 s against 0.004 s) ends the walk without a step back.
        if ((wasLonger && seconds(*now) < seconds(*target)) || (!wasLonger && seconds(*now) > seconds(*target))) {
            logInfo(kSettings, QStringLiteral("shutter overshot \u2014 that speed isn't available"));
            co_return;
        }
        if (nudges + 1 >= kMaxNudges) co_return;
        // waitForChange has just applied a snapshot, so this is the new starting point for
        // direction, overshoot check and the next wait.
        current = currentValue(SonyPropCode::shutterSpeed);
        if (!current || ends(*current)) co_return;
        notches = seconds(*current) > seconds(*target) ? 1 : -1;
    }
}

// --- combined image quality ------------------------------------------------------------------

QCoro::Task<> SonyCameraManager::writeCombinedImageQuality(QString label)
{
    QPointer<SonyCameraManager> self(this);
    const QString before = m_imageQuality;
    // Breaks the combined label into an optional family and a file type. Without a family, the
    // switch is left as it is and only the file type is written.
    const PresetFormatFamily::Split split = PresetFormatFamily::split(label);
    logInfo(kSettings, QStringLiteral("image quality: ") + before + QStringLiteral(" \u2192 ") + label + QStringLiteral(" (JPEG/HEIF ")
                           + split.family.value_or(QStringLiteral("unchanged")) + QStringLiteral(", file type ") + split.fileType
                           + QLatin1Char(')'));
    if (split.family && split.family != m_stillFormatFamily) {
        const QString family = *split.family;
        // Both refusals come before anything is sent, so the body isn't left with a changed family
        // and an old file type.
        if (!m_stillFormatFamilyOptions.contains(family)) {
            logError(kSettings, QStringLiteral("image quality: ") + family + QStringLiteral(" isn't offered by this camera \u2014 not sent"));
            co_return;
        }
        if (m_isStillFormatFamilyDisplayOnly) {
            logInfo(kSettings, QStringLiteral("image quality: JPEG/HEIF switch not writable now \u2014 not sent"));
            setLastErrorMessage(QStringLiteral("The JPEG/HEIF switch can't be changed from the computer right now"));
            co_return;
        }
        co_await writeSetting(SonyPropCode::jpegHeifSwitch, family, QStringLiteral("JPEG/HEIF"));
        // If the switch didn't take, the file type isn't sent either, as it would be applied under
        // the wrong family. writeSetting has already reported the reason.
        if (!self || m_stillFormatFamily != family) co_return;
        // The body offers the file types of the new family only after a moment.
        const QString other = family.startsWith(QLatin1String("HEIF")) ? QStringLiteral("JPEG") : QStringLiteral("HEIF");
        // The options count as outdated while there are none, or while any of them still names the
        // other family, in upper or lower case.
        auto stale = [this, &other] {
            return m_fileTypeOptions.isEmpty()
                   || std::any_of(m_fileTypeOptions.cbegin(), m_fileTypeOptions.cend(),
                                  [&other](const QString& o) { return o.toUpper().contains(other); });
        };
        // At most ten rounds of 200 ms, about two seconds plus reading time. A failed read is
        // ignored and only uses up its round.
        for (int i = 0; i < 10 && m_controller && stale(); ++i) {
            co_await pause(200);
            if (!self) co_return;
            auto controller = m_controller;
            if (!controller) break;
            try {
                const auto list = co_await controller->readAllProperties();
                if (!self) co_return;
                applyPropertySnapshot(list);
            } catch (const std::exception&) {
                if (!self) co_return;
            }
        }
        if (!PresetFormatFamily::qualityOptions(m_fileTypeOptions, family)) {
            QStringList quoted;
            for (const QString& o : m_fileTypeOptions) quoted << QLatin1Char('"') + o + QLatin1Char('"');
            logInfo(kSettings, QStringLiteral("image quality: file types still [") + quoted.join(QStringLiteral(", "))
                                   + QStringLiteral("] after the switch \u2014 trying anyway"));
        }
    }
    // Compared after the switch, since changing the family may already have changed the file type.
    // If it matches, no second write is needed.
    if (m_fileTypeLabel != split.fileType) {
        co_await writeSetting(qualityPropertyCode(), split.fileType, QStringLiteral("image quality"));
        if (!self) co_return;
    } else {
        logInfo(kSettings, QStringLiteral("image quality: file type already ") + split.fileType);
    }
    // The final check uses the combined label, so it confirms family and file type together, as
    // republished by the snapshots applied above.
    if (m_imageQuality == label)
        logInfo(kSettings, QStringLiteral("image quality: ") + before + QStringLiteral(" \u2192 ") + label + QStringLiteral(" (done)"));
    else
        logError(kSettings, QStringLiteral("image quality: ") + before + QStringLiteral(" \u2192 ") + label
                                + QStringLiteral(" did not take \u2014 body reports ") + m_imageQuality);
}

} // namespace KivoPTPKit
