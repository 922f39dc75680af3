#pragma once
// Points, sizes and rectangles as the user defaults keep them: "{x, y}", "{w, h}" and
// "{{x, y}, {w, h}}". Coordinates here are the desktop's (origin at the top-left of the primary
// screen, y downwards), and a stored panel position is the window frame's top-left corner.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

namespace KivoPtpCamera::GeometryText {

QString fromPoint(QPoint point);
QString fromSize(QSize size);
QString fromRect(QRect rect);
// None for a text that is not two numbers in braces.
std::optional<QPoint> toPoint(const QString& text);
std::optional<QSize> toSize(const QString& text);
std::optional<QRect> toRect(const QString& text);

// Moves `rect` inside `bounds`: right edge, left edge, bottom edge, top edge in that order, so a
// rectangle larger than the bounds keeps its top-left corner (title bar, close button) visible.
QRect keptInside(QRect rect, const QRect& bounds);

} // namespace KivoPtpCamera::GeometryText
