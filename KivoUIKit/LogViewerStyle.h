#pragma once
// Lets a host restyle every log viewer inside a widget without touching the viewer: backdrop,
// forced light or dark look, control tint and the colours of error, info and debug lines. Each
// field is optional; an absent one leaves the viewer's default. Carried down the widget tree as a
// view-environment value (the innermost setting wins). GUI thread only.

#include <QColor>
#include <QMetaType>

#include <optional>

class QWidget;

namespace KivoUIKit {

struct LogViewerStyle {
    enum class ColorScheme { light, dark };

    std::optional<QColor> background;
    std::optional<ColorScheme> colorScheme;
    std::optional<QColor> tint;
    std::optional<QColor> errorColor;
    std::optional<QColor> infoColor;
    std::optional<QColor> debugColor;

    static LogViewerStyle unstyled() { return {}; }

    // The level colours with the standard red, blue and gray in place of absent ones.
    QColor resolvedError() const;
    QColor resolvedInfo() const;
    QColor resolvedDebug() const;

    friend bool operator==(const LogViewerStyle&, const LogViewerStyle&) = default;

    // Sets the style for `widget` and every log viewer inside it, and restyles those viewers.
    // Returns false (and does nothing) when `widget` already carries an equal style of its own.
    static bool set(QWidget* widget, const LogViewerStyle& style);
    // The style in force at `widget`: the nearest setting on the way up, else unstyled().
    static LogViewerStyle of(const QWidget* widget);
};

} // namespace KivoUIKit

Q_DECLARE_METATYPE(KivoUIKit::LogViewerStyle)
