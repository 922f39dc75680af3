/*
 * Draws a dot whose opacity and size both follow one pulse value, computed afresh from the
 * motion's elapsed time, so the widget stores no animation position and a stopped motion reads as
 * pulse 0.
 */
#include "KivoPTPUIKit/PulsingDot.h"

#include "KivoUIKit/KitMotion.h"

#include <QPainter>

#include <cmath>

namespace KivoPTPUIKit {

namespace {
constexpr qint64 frameMs = 33;  // a soft pulse needs no more than 30 frames a second
}

PulsingDot::PulsingDot(QColor color, QWidget* parent)
    : QWidget(parent), m_color(color), m_motion(new KivoUIKit::KitMotion(this, frameMs))
{
    setFixedSize(10, 10);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_motion->repeatWhileShown();  // each time it comes on screen it pulses again
}

void PulsingDot::setColor(QColor color)
{
    if (color == m_color) return;
    m_color = color;
    update();
}

double PulsingDot::pulseAt(double seconds)
{
    const double half = halfPeriodMs / 1000.0;
    const double phase = std::fmod(std::max(0.0, seconds), 2 * half);
    // A triangle wave, rising in the first half period and falling in the second: at 2.0 s the
    // phase is 0.4 and x is 0.5, at 1.2 s x is 2 - 1.5 = 0.5 on the way back.
    const double x = phase < half ? phase / half : 2 - phase / half;
    return KivoUIKit::Easing::easeInOut(x);
}

double PulsingDot::pulse() const { return m_motion->isRunning() ? pulseAt(m_motion->elapsedSeconds()) : 0.0; }

bool PulsingDot::isPulsing() const { return m_motion->isRunning(); }

void PulsingDot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setOpacity(opacity());
    p.setBrush(m_color);
    const double d = 10 * scale();
    p.drawEllipse(QRectF((width() - d) / 2, (height() - d) / 2, d, d));
}

} // namespace KivoPTPUIKit
