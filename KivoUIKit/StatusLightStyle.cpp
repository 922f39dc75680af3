/*
 * Builds the preset styles and attaches styles to widgets through the view environment. Setting a
 * style stores it under one key and then tells the lights at and below the widget to refresh; each
 * light looks its style up again whenever it needs it, so no light keeps a copy that could go
 * stale.
 */
#include "KivoUIKit/StatusLightStyle.h"

#include "KivoUIKit/StatusLight.h"
#include "KivoUIKit/ViewEnvironment.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace KivoUIKit {

namespace {

// Writing and lookup must use the same key, or lights would fall back to the standard style.
constexpr const char* styleKey = "statusLightStyle";

// The named system colours of the look these lights were designed in.
const QColor white(255, 255, 255);
const QColor yellow(255, 204, 0);
const QColor red(255, 59, 48);
const QColor orange(255, 149, 0);
const QColor black(0, 0, 0);

QColor discFill()
{
    QColor c = black;
    c.setAlphaF(0.45f);
    return c;
}

// One switch covers ring, throb and colour fade; the shadow and the 0.6 s minimum stay in either
// case.
StatusLightStyle preset(QColor ready, bool motion)
{
    return StatusLightStyle::make(ready, yellow, red, discFill(), black, motion, motion, motion, true, 0.6, orange,
                                  StatusLightBadgePosition::topTrailing, std::nullopt);
}

} // namespace

// The parameters are not in field order: attentionColor comes late here but is the fourth field.
// The braces below fill fields by position, so a new or moved field must be matched there.
StatusLightStyle StatusLightStyle::make(QColor readyColor, QColor busyColor, QColor problemColor, QColor fill,
                                        QColor badgeText, bool busyRing, bool problemThrob, bool colorFade, bool shadow,
                                        double minimumBusyDisplay, QColor attentionColor,
                                        StatusLightBadgePosition badgePosition, std::optional<QColor> busyCountColor)
{
    return StatusLightStyle{readyColor, busyColor,    problemColor, attentionColor,     fill,
                            badgeText,  busyRing,     problemThrob, colorFade,          shadow,
                            minimumBusyDisplay, badgePosition, std::move(busyCountColor)};
}

const StatusLightStyle& StatusLightStyle::standard()
{
    static const StatusLightStyle style = preset(white, true);
    return style;
}

const StatusLightStyle& StatusLightStyle::qorvalN()
{
    static const StatusLightStyle style = preset(QColor::fromRgbF(57.0f / 255, 1.0f, 20.0f / 255), true);
    return style;
}

const StatusLightStyle& StatusLightStyle::quiet()
{
    static const StatusLightStyle style = preset(white, false);
    return style;
}

StatusLightStyle StatusLightStyle::withoutMotion() const
{
    StatusLightStyle copy = *this;
    copy.busyRing = false;
    copy.problemThrob = false;
    copy.colorFade = false;
    return copy;
}

qint64 StatusLightStyle::holdMilliseconds() const
{
    // Tested first because clamp passes a NaN through, and rounding that to an integer has no
    // defined result. Otherwise 0.6 gives 600, -1 gives 0 and 5000 gives 3600000.
    if (std::isnan(minimumBusyDisplay)) return 0;
    return qint64(std::llround(std::clamp(minimumBusyDisplay, 0.0, 3600.0) * 1000.0));
}

bool setStatusLightStyle(QWidget* widget, const StatusLightStyle& style)
{
    if (!widget) return false;
    // Compares only the widget's own style: one equal to an inherited style is still stored, so it
    // holds if the outer one changes later.
    const QVariant own = ViewEnvironment::readOwn(widget, styleKey);
    if (own.canConvert<StatusLightStyle>() && own.value<StatusLightStyle>() == style) return false;
    ViewEnvironment::set(widget, styleKey, QVariant::fromValue(style));
    if (auto* light = qobject_cast<StatusLight*>(widget)) light->environmentChanged();
    for (StatusLight* light : widget->findChildren<StatusLight*>()) light->environmentChanged();
    return true;
}

StatusLightStyle statusLightStyle(const QWidget* widget)
{
    const QVariant value = ViewEnvironment::read(widget, styleKey);
    return value.canConvert<StatusLightStyle>() ? value.value<StatusLightStyle>() : StatusLightStyle::standard();
}

} // namespace KivoUIKit
