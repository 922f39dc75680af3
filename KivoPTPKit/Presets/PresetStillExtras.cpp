/*
 * Reads and writes two optional still-image settings through one Extra value, so that the waiting
 * logic exists once for both. The coroutine apply polls read until the target is offered and
 * writable or time runs out, and then decides from the last reading whether to write, to report
 * the value as already set, or to skip it. The camera is held by a QPointer and tested again after
 * each suspension.
 */
#include "KivoPTPKit/Presets/PresetStillExtras.h"

#include "KivoPTPKit/Presets/PresetCamera.h"
#include "KivoPTPKit/Presets/PresetLog.h"
#include "Platform/Clock.h"

namespace KivoPTPKit::PresetStillExtras {

namespace {
const QString kArrow = QString(QChar(0x2192));
const QString kDash = QString(QChar(0x2014));
} // namespace

QString outcomeWord(Outcome outcome) {
    switch (outcome) {
    case Outcome::sent: return QStringLiteral("sent");
    case Outcome::already: return QStringLiteral("already");
    case Outcome::skipped: break;
    }
    return QStringLiteral("skipped");
}

QString name(Extra extra) {
    return extra == Extra::jpegQuality ? QStringLiteral("JPEG quality") : QStringLiteral("Image size");
}

Reading read(const PTPCameraManaging& camera, Extra extra) {
    if (extra == Extra::jpegQuality)
        return {camera.jpegQuality(), camera.jpegQualityOptions(), camera.isJpegQualityDisplayOnly()};
    return {camera.stillImageSize(), camera.stillImageSizeOptions(), camera.isStillImageSizeDisplayOnly()};
}

QCoro::Task<> write(QPointer<PTPCameraManaging> camera, Extra extra, QString label) {
    if (!camera) co_return;
    if (extra == Extra::jpegQuality) co_await camera->setJpegQuality(label);
    else co_await camera->setStillImageSize(label);
}

std::optional<QString> captured(const std::optional<QString>& value, const QStringList& options) {
    if (value && options.contains(*value)) return value;
    return std::nullopt;
}

QCoro::Task<Outcome> apply(Extra extra, std::optional<QString> value, QPointer<PTPCameraManaging> camera,
                           std::chrono::milliseconds timeout, std::chrono::milliseconds pollInterval,
                           Platform::Clock* clock) {
    if (!value || value->isEmpty() || !camera) co_return Outcome::skipped;
    const QString extraName = name(extra);
    const QString target = *value;
    Reading reading = read(*camera, extra);
    // An empty list is taken as a camera without this extra, so the call returns at once instead
    // of waiting out the timeout.
    if (reading.options.isEmpty()) {
        PresetLog::info(QStringLiteral("%1 '%2' %3 this camera doesn't report it, skipped")
                            .arg(extraName, target, kDash));
        co_return Outcome::skipped;
    }

    // The extra often becomes offered or writable only after the camera has switched its
    // file format earlier in the same apply.
    const qint64 deadline = clock->monotonicMs() + timeout.count();
    // At least 1 ms, so that a zero interval still sleeps between polls.
    const auto pause = std::max(pollInterval, std::chrono::milliseconds(1));
    for (;;) {
        // Reads before testing the deadline, so even a zero timeout gets a fresh look at the
        // camera.
        reading = read(*camera, extra);
        if (reading.options.contains(target) && !reading.displayOnly) break;
        // Leaves the loop, not the function: the reading just taken selects the outcome below.
        if (clock->monotonicMs() >= deadline) break;
        co_await Platform::sleepFor(*clock, pause);
        if (!camera) co_return Outcome::skipped;
    }

    const QString prefix = QStringLiteral("%1 %2 %3").arg(extraName, kArrow, target);
    // Tested before the options and writability, so a target that is already current counts as
    // already even when the extra is display-only.
    if (reading.current == target) {
        PresetLog::info(prefix + QStringLiteral(" (already set)"));
        co_return Outcome::already;
    }
    if (reading.options.contains(target)) {
        if (!reading.displayOnly) {
            co_await write(camera, extra, target);
            // The write has been awaited by now, so the outcome stays sent; there is just no
            // camera left to read back from.
            if (!camera) co_return Outcome::sent;
            // The read-back serves the log only. A camera that still reports the old value doesn't
            // change the outcome.
            const Reading after = read(*camera, extra);
            PresetLog::info(prefix + QStringLiteral(" (sent; camera reports %1)")
                                         .arg(after.current.value_or(QStringLiteral("?"))));
            co_return Outcome::sent;
        }
        PresetLog::info(prefix + QStringLiteral(" (not writable in the camera's current mode) %1 skipped").arg(kDash));
        co_return Outcome::skipped;
    }
    PresetLog::info(QStringLiteral("%1 '%2' not offered by this camera %3 skipped").arg(extraName, target, kDash));
    co_return Outcome::skipped;
}

} // namespace KivoPTPKit::PresetStillExtras
