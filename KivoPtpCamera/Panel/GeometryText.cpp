/*
 * Converts integer points, sizes and rectangles to brace-delimited text and back, and clamps a
 * rectangle into bounds. Parsing a rectangle splits it into two inner brace groups and hands them
 * to the point and size parsers, which share one number-pair parser; a failure at any stage comes
 * back as nullopt.
 */
#include "KivoPtpCamera/Panel/GeometryText.h"

#include <QRegularExpression>

namespace KivoPtpCamera::GeometryText {

namespace {
std::optional<std::pair<double, double>> pair(const QString& text)
{
    static const QRegularExpression re(QStringLiteral(R"(^\s*\{\s*(-?[0-9.]+)\s*,\s*(-?[0-9.]+)\s*\}\s*$)"));
    const auto match = re.match(text);
    if (!match.hasMatch()) return std::nullopt;
    bool okX = false, okY = false;
    const double x = match.captured(1).toDouble(&okX);
    const double y = match.captured(2).toDouble(&okY);
    if (!okX || !okY) return std::nullopt;
    return std::make_pair(x, y);
}
QString two(int a, int b) { return QStringLiteral("{%1, %2}").arg(a).arg(b); }
} // namespace

QString fromPoint(QPoint point) { return two(point.x(), point.y()); }
QString fromSize(QSize size) { return two(size.width(), size.height()); }
QString fromRect(QRect rect)
{
    return QStringLiteral("{%1, %2}").arg(fromPoint(rect.topLeft()), fromSize(rect.size()));
}

std::optional<QPoint> toPoint(const QString& text)
{
    const auto p = pair(text);
    if (!p) return std::nullopt;
    // Fractions are rounded to whole pixels: "{10.6, -3}" becomes (11, -3).
    return QPoint(qRound(p->first), qRound(p->second));
}

std::optional<QSize> toSize(const QString& text)
{
    const auto p = pair(text);
    if (!p) return std::nullopt;
    return QSize(qRound(p->first), qRound(p->second));
}

std::optional<QRect> toRect(const QString& text)
{
    // The captures keep their own braces, since toPoint and toSize expect them.
    static const QRegularExpression re(QStringLiteral(R"(^\s*\{\s*(\{[^}]*\})\s*,\s*(\{[^}]*\})\s*\}\s*$)"));
    const auto match = re.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const auto origin = toPoint(match.captured(1));
    const auto size = toSize(match.captured(2));
    if (!origin || !size) return std::nullopt;
    return QRect(*origin, *size);
}

// Uses x + width because QRect::right() is one less. In bounds (0, 0, 1920, 1080), a 400 wide
// rectangle at (1800, -10) goes to x 1520, then y 0. One 2000 wide goes to x -80 first, and the
// left-edge step brings it back to 0.
QRect keptInside(QRect rect, const QRect& bounds)
{
    if (rect.x() + rect.width() > bounds.x() + bounds.width()) rect.moveLeft(bounds.x() + bounds.width() - rect.width());
    if (bounds.x() > rect.x()) rect.moveLeft(bounds.x());
    if (rect.y() + rect.height() > bounds.y() + bounds.height()) rect.moveTop(bounds.y() + bounds.height() - rect.height());
    if (bounds.y() > rect.y()) rect.moveTop(bounds.y());
    return rect;
}

} // namespace KivoPtpCamera::GeometryText
