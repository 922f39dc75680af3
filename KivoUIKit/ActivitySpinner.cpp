/*
 * Draws a turning three-quarter ring as a busy indicator. KitMotion supplies the running state and
 * elapsed time; each paint works out the angle from that time instead of counting frames, so a
 * late or dropped frame does not slow the turn.
 */
#include "KivoUIKit/ActivitySpinner.h"

#include "KivoUIKit/KitMotion.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace KivoUIKit {

namespace {
constexpr qint64 frameMs = 33;  // a small ring turns smoothly at 30 frames a second
}

ActivitySpinner::Look ActivitySpinner::Look::standard(int diameter, std::function<QColor()> color)
{
    // A diameter of 18 gives a stroke of 2 and an inset of 1.5; at 9 the stroke is held at 1.5 and
    // the inset is 1.25. Half the stroke plus half a pixel keeps the line inside the widget.
    const qreal stroke = std::max(1.5, diameter / 9.0);
    return {diameter, stroke, stroke / 2 + 0.5, std::move(color)};
}

ActivitySpinner::ActivitySpinner(Look look, QWidget* parent)
    : QProgressBar(parent), m_look(std::move(look)), m_motion(new KitMotion(this, frameMs))
{
    // Equal minimum and maximum put a QProgressBar in its busy state, with no percentage.
    setRange(0, 0);
    setTextVisible(false);
    setAccessibleName(QStringLiteral("Busy"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(m_look.diameter, m_look.diameter);
    m_motion->repeatWhileShown(KitMotion::UnderReduceMotion::moves);
}

bool ActivitySpinner::isTurning() const { return m_motion->isRunning(); }

double ActivitySpinner::angle() const
{
    if (!m_motion->isRunning()) return 0;
    // The remainder keeps the fraction of the current turn: 2.25 turns give 0.25, thus 90 degrees.
    return std::fmod(m_motion->elapsedSeconds() * 1000.0 / double(turnMs), 1.0) * 360.0;
}

void ActivitySpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The colour function is called at each paint, so a changed colour shows with the next frame.
    QPen pen(m_look.color ? m_look.color() : palette().color(QPalette::WindowText), m_look.stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const qreal inset = m_look.inset;
    const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Qt counts arc angles counter-clockwise in sixteenths of a degree.
    p.drawArc(ring, int(-angle() * 16), 270 * 16);
}

} // namespace KivoUIKit
