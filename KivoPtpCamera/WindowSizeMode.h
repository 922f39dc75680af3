#pragma once
// The host panel's forms and the user's preferred mini form ("prefMiniSize").
// Raw values are compared exactly: a text that differs only in letter case is no value.

#include <QSize>
#include <QString>
#include <array>
#include <optional>

namespace KivoPtpCamera {

enum class WindowSizeMode { full, mini1, mini2, mini3 };

namespace WindowSizeModes {
inline constexpr std::array<WindowSizeMode, 4> allCases{WindowSizeMode::full, WindowSizeMode::mini1,
                                                        WindowSizeMode::mini2, WindowSizeMode::mini3};
QString rawValue(WindowSizeMode mode);
std::optional<WindowSizeMode> fromRawValue(const QString& raw);
// "Full", "Mini 1", "Mini 2", "Mini 3".
QString menuLabel(WindowSizeMode mode);
// The panel's size in points; `full` gives the default full size (a stored full size wins there).
QSize panelSize(WindowSizeMode mode);
} // namespace WindowSizeModes

enum class MiniSizePreset { defaultPreset, mini1, mini2, mini3 };

namespace MiniSizePresets {
inline constexpr std::array<MiniSizePreset, 4> allCases{MiniSizePreset::defaultPreset, MiniSizePreset::mini1,
                                                        MiniSizePreset::mini2, MiniSizePreset::mini3};
QString rawValue(MiniSizePreset preset);  // "default", "mini1", "mini2", "mini3"
std::optional<MiniSizePreset> fromRawValue(const QString& raw);
QString title(MiniSizePreset preset);     // "Default", "Mini 1", "Mini 2", "Mini 3"
WindowSizeMode windowSizeMode(MiniSizePreset preset);
} // namespace MiniSizePresets

} // namespace KivoPtpCamera
