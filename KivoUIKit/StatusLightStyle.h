#pragma once
// Everything about a status light that is a matter of taste: the four state colours, the disc,
// the badge, which motions are on, the minimum busy display and where the count goes. A style
// set on a widget applies to every status light inside it (the innermost setting wins); a light
// with no style above it uses `standard`. GUI thread only.

#include <QColor>
#include <QMetaType>
#include <optional>

class QWidget;

namespace KivoUIKit {

enum class StatusLightBadgePosition { topTrailing, bottomTrailing, below, hidden };

struct StatusLightStyle {
    QColor readyColor;
    QColor busyColor;
    QColor problemColor;
    QColor attentionColor;
    QColor fill;
    QColor badgeText;
    bool busyRing = true;
    bool problemThrob = true;
    bool colorFade = true;
    bool shadow = true;
    double minimumBusyDisplay = 0.6;  // seconds; see holdMilliseconds() for how odd values are used
    StatusLightBadgePosition badgePosition = StatusLightBadgePosition::topTrailing;
    std::optional<QColor> busyCountColor;

    static StatusLightStyle make(QColor readyColor, QColor busyColor, QColor problemColor, QColor fill, QColor badgeText,
                                 bool busyRing, bool problemThrob, bool colorFade, bool shadow,
                                 double minimumBusyDisplay, QColor attentionColor,
                                 StatusLightBadgePosition badgePosition, std::optional<QColor> busyCountColor);

    // The presets, each built once on first use.
    static const StatusLightStyle& standard();
    static const StatusLightStyle& qorvalN();
    static const StatusLightStyle& quiet();

    // A copy with the ring, the throb and the colour fade off; everything else (shadow too) kept.
    StatusLightStyle withoutMotion() const;

    // The busy hold in whole milliseconds: a NaN counts as 0, and the value is clamped to
    // 0…3600 s so that a stray style value can neither overflow the timer nor pin a light busy.
    qint64 holdMilliseconds() const;

    // All thirteen fields equal; a NaN minimum equals nothing.
    friend bool operator==(const StatusLightStyle&, const StatusLightStyle&) = default;
};

// Sets the style for `widget` and the lights inside it. Returns false, and changes nothing,
// when `widget` already carries an equal style of its own.
bool setStatusLightStyle(QWidget* widget, const StatusLightStyle& style);
// The nearest style on the way up, or `standard`.
StatusLightStyle statusLightStyle(const QWidget* widget);

} // namespace KivoUIKit

Q_DECLARE_METATYPE(KivoUIKit::StatusLightStyle)
