#pragma once
// The two still-image extras a preset may carry (JPEG quality, image size): which captured
// values to keep, and the write at the end of a preset apply that waits briefly for the
// camera to offer the value (it often appears only after a file-format switch).

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace Platform { class Clock; }

namespace KivoPTPKit {

class PTPCameraManaging;

namespace PresetStillExtras {

enum class Extra { jpegQuality, imageSize };

// What the camera reports of one extra now.
struct Reading {
    std::optional<QString> current;
    QStringList options;
    bool displayOnly = false;
};

enum class Outcome { sent, already, skipped };
QString outcomeWord(Outcome outcome); // "sent", "already", "skipped"

// The extra's name in log lines: "JPEG quality", "Image size".
QString name(Extra extra);
Reading read(const PTPCameraManaging& camera, Extra extra);
QCoro::Task<> write(QPointer<PTPCameraManaging> camera, Extra extra, QString label);

// The value when the camera offers it, else none.
std::optional<QString> captured(const std::optional<QString>& value, const QStringList& options);

// Writes `value` to the extra once the camera offers it writable, polling every `pollInterval`
// on `clock` for at most `timeout`. GUI thread; only logs, never throws.
QCoro::Task<Outcome> apply(Extra extra, std::optional<QString> value, QPointer<PTPCameraManaging> camera,
                           std::chrono::milliseconds timeout, std::chrono::milliseconds pollInterval,
                           Platform::Clock* clock);

} // namespace PresetStillExtras
} // namespace KivoPTPKit
