#pragma once
// The view style: how a host colours the camera screens without changing them. Every field is
// optional; an absent field keeps the platform's look, and the five roles the screens always
// colour (accent and four status colours) resolve to fixed fallbacks. A host sets a style for a
// subtree with setPtpViewStyle(); screens read it with ptpViewStyle(). GUI thread only.

#include <QColor>
#include <functional>
#include <optional>

class QWidget;

namespace KivoPTPUIKit {

enum class ColorScheme { light, dark };

struct PTPViewStyle {
    std::optional<QColor> listRowBackground;
    std::optional<QColor> formBackground;
    std::optional<ColorScheme> colorScheme;
    std::optional<QColor> tint;
    std::optional<QColor> accent;
    std::optional<QColor> statusActive;
    std::optional<QColor> statusSuccess;
    std::optional<QColor> statusWarning;
    std::optional<QColor> statusError;

    // The style with every field absent; built once and shared.
    static const PTPViewStyle& unstyled();

    QColor resolvedAccent() const;         // the platform's accent (highlight) colour when absent
    QColor resolvedStatusActive() const;   // blue
    QColor resolvedStatusSuccess() const;  // green
    QColor resolvedStatusWarning() const;  // orange
    QColor resolvedStatusError() const;    // red

    friend bool operator==(const PTPViewStyle&, const PTPViewStyle&) = default;
};

// Environment: the style for `widget` and everything inside it (an inner style replaces the
// whole outer one for its subtree). Reading where nobody set one yields `unstyled`. Setting a
// style that differs from the one `widget` had tells the screens inside it (observePtpViewStyle).
void setPtpViewStyle(QWidget* widget, const PTPViewStyle& style);
PTPViewStyle ptpViewStyle(const QWidget* widget);

// Calls `restyle` whenever the style `screen` reads changes after it was built: a host sets
// another style on it or above it, or the screen moves under a parent with another style. An
// equal style calls nothing. Lives as long as `screen`.
void observePtpViewStyle(QWidget* screen, std::function<void()> restyle);

// Applies the form-wide parts of a style to a form container: the background behind the form
// (transparent when absent), the forced colour scheme (else the inherited one stays) and the
// tint of the controls (cleared to the platform default when absent, so an outer tint does not
// reach through a styled form). Row backgrounds are applied per section (applyRowBackground).
class PTPStyledFormModifier {
public:
    explicit PTPStyledFormModifier(PTPViewStyle style) : m_style(std::move(style)) {}
    void apply(QWidget* form) const;
    const PTPViewStyle& style() const { return m_style; }

private:
    PTPViewStyle m_style;
};

// A section's rows take `listRowBackground` when present; the platform's otherwise (also when
// an earlier style had given them one).
void applyRowBackground(QWidget* section, const PTPViewStyle& style);

// For a screen told of a new style (observePtpViewStyle): every section inside `root` that
// applyRowBackground styled before takes the new style's row background.
void restyleRowBackgrounds(QWidget* root, const PTPViewStyle& style);

} // namespace KivoPTPUIKit
