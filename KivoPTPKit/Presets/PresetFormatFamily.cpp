/*
 * Translates between combined image-quality labels and the pair of family and file type, and
 * writes a preset's family to the camera ahead of its quality. The label functions are pure string
 * work: combined rebuilds the entries of combinedOrder that split takes apart. The coroutine apply
 * uses inferred to pick a target when the preset names none, and qualityOptions to tell when the
 * camera's list has caught up with the new family. It reads the camera afresh after each wait.
 */
#include "KivoPTPKit/Presets/PresetFormatFamily.h"

#include "KivoPTPKit/Presets/PresetLog.h"
#include "KivoPTPKit/Presets/PresetCamera.h"
#include "Platform/Clock.h"

namespace KivoPTPKit::PresetFormatFamily {

namespace {
const QString kRaw = QStringLiteral("RAW");
const QString kRawPlusJpeg = QStringLiteral("RAW + JPEG");
const QString kHeif = QStringLiteral("HEIF");
const QString kRawPlusHeif = QStringLiteral("RAW + HEIF");
const QString kNoValue = QString(QChar(0x2014));
const QString kArrow = QString(QChar(0x2192));
const QString kDash = QString(QChar(0x2014));
} // namespace

const QStringList& combinedOrder() {
    static const QStringList order{jpeg, kRawPlusJpeg, kRaw, heif420, QStringLiteral("HEIF 4:2:2"),
                                   QStringLiteral("RAW + HEIF 4:2:0"), QStringLiteral("RAW + HEIF 4:2:2")};
    return order;
}

bool isHEIF(const QString& label) { return label.startsWith(kHeif); }

Split split(const QString& combined) {
    if (combined == kRaw) return {std::nullopt, kRaw};
    if (combined == jpeg || combined == kRawPlusJpeg) return {jpeg, combined};
    // mid(6) drops "RAW + ", so "RAW + HEIF 4:2:2" splits into family "HEIF 4:2:2" and file type
    // "RAW + HEIF".
    if (combined.startsWith(kRawPlusHeif + u' ')) return {combined.mid(6), kRawPlusHeif};
    if (combined.startsWith(kHeif + u' ')) return {combined, kHeif};
    // A label that fits no case, such as a bare "HEIF", passes through as the file type with no
    // family.
    return {std::nullopt, combined};
}

QString combined(const QString& fileType, const std::optional<QString>& family) {
    // mid(4) keeps what follows "HEIF": "RAW + HEIF" with family "HEIF 4:2:0" gives "RAW + HEIF
    // 4:2:0". Without a HEIF family the file type stays as it is.
    if ((fileType == kHeif || fileType == kRawPlusHeif) && family && isHEIF(*family))
        return fileType + family->mid(4);
    return fileType;
}

QString combinedLabel(const std::optional<QString>& family, const QString& quality,
                      const std::optional<QString>& currentFamily) {
    if (quality != kHeif && quality != kRawPlusHeif) return quality;
    QString chosen = heif420;
    if (family && isHEIF(*family)) chosen = *family;
    else if (currentFamily && isHEIF(*currentFamily)) chosen = *currentFamily;
    return quality + chosen.mid(4);
}

std::optional<QString> inferred(const QString& quality, const std::optional<QString>& current,
                                const QStringList& options) {
    const QString upper = quality.toUpper();
    if (upper.contains(kHeif)) {
        // A current HEIF family wins over the 4:2:0 default, so a guess doesn't change the
        // subsampling the camera already uses.
        if (current && isHEIF(*current)) return current;
        if (options.contains(heif420)) return heif420;
        for (const QString& option : options)
            if (isHEIF(option)) return option;
        return std::nullopt;
    }
    if (upper.contains(jpeg)) return options.contains(jpeg) ? std::optional<QString>(jpeg) : std::nullopt;
    return std::nullopt;
}

QStringList combinedOptions(const QStringList& familyOptions, const QStringList& fileTypeOptions,
                            const QString& current) {
    // An empty file-type list means no restriction; then only the family list filters.
    const bool anyType = fileTypeOptions.isEmpty();
    const bool raw = anyType || fileTypeOptions.contains(kRaw);
    bool rawPlus = anyType;
    for (const QString& type : fileTypeOptions)
        if (type.startsWith(QStringLiteral("RAW + "))) rawPlus = true;
    const bool plain = anyType || fileTypeOptions.contains(jpeg) || fileTypeOptions.contains(kHeif);

    QStringList result;
    for (const QString& entry : combinedOrder()) {
        // With families JPEG and HEIF 4:2:0 and file types RAW and RAW + JPEG, the loop yields RAW
        // + JPEG, RAW and RAW + HEIF 4:2:0. One type that starts with "RAW + " admits both kinds
        // of pair, and the family check removes the 4:2:2 entries.
        const Split parts = split(entry);
        if (parts.family && !familyOptions.contains(*parts.family)) continue;
        const bool wanted = parts.fileType == kRaw ? raw
                          : (parts.fileType == kRawPlusJpeg || parts.fileType == kRawPlusHeif) ? rawPlus
                          : plain;
        if (wanted) result << entry;
    }
    // Types with no place in the fixed order go to the end, in the camera's own order, rather than
    // being lost.
    static const QStringList known{kRaw, kRawPlusJpeg, jpeg, kRawPlusHeif, kHeif};
    for (const QString& type : fileTypeOptions)
        if (!known.contains(type) && !result.contains(type)) result << type;
    // The current value stays listed even when the camera doesn't offer it, unless it is the dash
    // that stands for no value.
    if (current != kNoValue && !result.contains(current)) result << current;
    return result;
}

bool qualityOptions(const QStringList& options, const QString& family) {
    if (options.isEmpty()) return false;
    // Searches for the other family's name: for "HEIF 4:2:2", a list holding "JPEG Fine" fails. A
    // list of plain RAW labels passes for either family.
    const QString marker = isHEIF(family) ? jpeg : kHeif;
    for (const QString& option : options)
        if (option.toUpper().contains(marker)) return false;
    return true;
}

QCoro::Task<> apply(std::optional<QString> family, std::optional<QString> qualityLabel,
                    QPointer<PTPCameraManaging> camera, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds pollInterval, Platform::Clock* clock) {
    if (!camera || camera->combinesStillFormatFamily()) co_return;
    const QStringList options = camera->stillFormatFamilyOptions();
    if (options.isEmpty()) co_return;

    QString target;
    if (family && !family->isEmpty()) {
        target = *family;
    } else if (qualityLabel && !qualityLabel->isEmpty()) {
        const auto guess = inferred(*qualityLabel, camera->stillFormatFamily(), options);
        if (!guess) co_return;
        target = *guess;
        PresetLog::info(QStringLiteral("JPEG/HEIF %1 (inferred from quality %2)").arg(target, *qualityLabel));
    } else {
        co_return;
    }

    // Covers a stored family and also a guess, since inferred may return the current family
    // without checking it against the options.
    if (!options.contains(target)) {
        PresetLog::info(QStringLiteral("JPEG/HEIF '%1' not offered by this camera %2 skipped").arg(target, kDash));
        co_return;
    }
    const QString sent = QStringLiteral("JPEG/HEIF %1 %2").arg(kArrow, target);
    // Returns without waiting: with no family write there is no list switch to wait for.
    if (camera->stillFormatFamily() == target) {
        PresetLog::info(sent + QStringLiteral(" (already set)"));
        co_return;
    }
    if (camera->isStillFormatFamilyDisplayOnly()) {
        PresetLog::info(sent + QStringLiteral(" (not writable)"));
        co_return;
    }

    co_await camera->setStillFormatFamily(target);

    // The body switches its quality list some polls after the family write; the quality
    // write that follows must meet the new list, so wait (bounded) until it shows.
    const qint64 deadline = clock->monotonicMs() + timeout.count();
    // At least 1 ms, so that a zero interval still sleeps between polls.
    const auto pause = std::max(pollInterval, std::chrono::milliseconds(1));
    for (;;) {
        // Tested after each suspension, both the write above and the sleep below, because the
        // camera may be destroyed meanwhile.
        if (!camera) co_return;
        const std::optional<QString> current = camera->stillFormatFamily();
        if (clock->monotonicMs() < deadline) {
            // The family alone isn't enough: it can already match while the quality list still
            // holds labels of the old one.
            if (current == target && qualityOptions(camera->imageQualityOptions(), target)) {
                PresetLog::info(sent + QStringLiteral(" (sent OK)"));
                co_return;
            }
            co_await Platform::sleepFor(*clock, pause);
            continue;
        }
        // Past the deadline the last reading only chooses the log line; the coroutine returns
        // normally either way.
        if (current == target)
            PresetLog::info(sent + QStringLiteral(" (sent OK; timed out waiting for quality list)"));
        else
            PresetLog::info(sent + QStringLiteral(" (timed out waiting for the camera %1 still %2)")
                                       .arg(kDash, current.value_or(QStringLiteral("?"))));
        co_return;
    }
}

} // namespace KivoPTPKit::PresetFormatFamily
