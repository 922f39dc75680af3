/*
 * Draws a ring whose position is worked out from elapsed time at each paint, with no angle stored
 * between frames. A late or dropped frame therefore makes the ring jump ahead but never slows its
 * turn.
 */
#include "KivoPTPUIKit/ActivitySpinner.h"

#include "KivoUIKit/KitMotion.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace KivoPTPUIKit {

namespace {
constexpr qint64 frameMs = 33;  // a small ring turns smoothly at 30 frames a second
}

ActivitySpinner::ActivitySpinner(int diameter, QWidget* parent)
    : QWidget(parent), m_diameter(diameter), m_color(palette().color(QPalette::WindowText)),
      m_motion(new KivoUIKit::KitMotion(this, frameMs))
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_motion->repeatWhileShown();
}

void ActivitySpinner::setColor(QColor color)
{
    if (color == m_color) return;
    m_color = color;
    update();
}

bool ActivitySpinner::isTurning() const { return m_motion->isRunning(); }

double ActivitySpinner::angle() const
{
    if (!m_motion->isRunning()) return 0;
    // fmod() keeps the fraction of the current turn: after 1250 ms the quotient is 1.25, 0.25
    // remains, and the angle is 90 degrees.
    return std::fmod(m_motion->elapsedSeconds() * 1000.0 / double(turnMs), 1.0) * 360.0;
}

void ActivitySpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = std::max(1.5, m_diameter / 9.0);
    QPen pen(m_color, stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // A pen stroke is centred on its path, so half of it would fall outside the widget without
    // this inset. At diameter 18 the stroke is 2 and the inset 1.5.
    const qreal inset = stroke / 2 + 0.5;
    const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Qt counts arc angles counter-clockwise in sixteenths of a degree.
    p.drawArc(ring, int(-angle() * 16), 270 * 16);
}

} // namespace KivoPTPUIKit
