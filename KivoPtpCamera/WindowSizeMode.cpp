/*
 * Maps the panel forms and the mini presets to stored texts, menu labels and sizes, with no state
 * of its own. Parsing goes back through rawValue(), so each text is written once and both
 * directions agree. Presets borrow their labels from the window modes, which they reach through
 * windowSizeMode().
 */
#include "KivoPtpCamera/WindowSizeMode.h"

namespace KivoPtpCamera {

namespace WindowSizeModes {

QString rawValue(WindowSizeMode mode) {
    switch (mode) {
    case WindowSizeMode::full: return QStringLiteral("full");
    case WindowSizeMode::mini1: return QStringLiteral("mini1");
    case WindowSizeMode::mini2: return QStringLiteral("mini2");
    case WindowSizeMode::mini3: return QStringLiteral("mini3");
    }
    // Reached only by a value outside the enumerators, such as a bad cast; the result is then a
    // null string.
    return {};
}

// Only modes listed in allCases can be found, so a new mode must be added there as well as in the
// switch. "mini2" gives mini2; "Mini2" and an empty text give no value.
std::optional<WindowSizeMode> fromRawValue(const QString& raw) {
    for (const WindowSizeMode mode : allCases)
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

QString menuLabel(WindowSizeMode mode) {
    switch (mode) {
    case WindowSizeMode::full: return QStringLiteral("Full");
    case WindowSizeMode::mini1: return QStringLiteral("Mini 1");
    case WindowSizeMode::mini2: return QStringLiteral("Mini 2");
    case WindowSizeMode::mini3: return QStringLiteral("Mini 3");
    }
    return {};
}

// A value outside the enumerators yields a default QSize, which is invalid (-1 by -1) rather than
// zero.
QSize panelSize(WindowSizeMode mode) {
    switch (mode) {
    case WindowSizeMode::full: return {560, 420};
    case WindowSizeMode::mini1: return {360, 24};
    case WindowSizeMode::mini2: return {320, 20};
    case WindowSizeMode::mini3: return {64, 64};
    }
    return {};
}

} // namespace WindowSizeModes

namespace MiniSizePresets {

QString rawValue(MiniSizePreset preset) {
    switch (preset) {
    case MiniSizePreset::defaultPreset: return QStringLiteral("default");
    case MiniSizePreset::mini1: return QStringLiteral("mini1");
    case MiniSizePreset::mini2: return QStringLiteral("mini2");
    case MiniSizePreset::mini3: return QStringLiteral("mini3");
    }
    return {};
}

std::optional<MiniSizePreset> fromRawValue(const QString& raw) {
    for (const MiniSizePreset preset : allCases)
        if (rawValue(preset) == raw) return preset;
    return std::nullopt;
}

// The default preset needs its own title, since its window mode would label it "Mini 1".
QString title(MiniSizePreset preset) {
    return preset == MiniSizePreset::defaultPreset ? QStringLiteral("Default")
                                                   : WindowSizeModes::menuLabel(windowSizeMode(preset));
}

// Two presets share mini1, so the preset cannot be recovered from the mode: default and mini1 both
// give the 360 by 24 panel.
WindowSizeMode windowSizeMode(MiniSizePreset preset) {
    switch (preset) {
    case MiniSizePreset::defaultPreset:
    case MiniSizePreset::mini1: return WindowSizeMode::mini1;
    case MiniSizePreset::mini2: return WindowSizeMode::mini2;
    case MiniSizePreset::mini3: return WindowSizeMode::mini3;
    }
    return WindowSizeMode::mini1;
}

} // namespace MiniSizePresets

} // namespace KivoPtpCamera
