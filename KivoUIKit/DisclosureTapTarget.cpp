/*
 * Turns mouse and key events on a row into calls of one toggle function, and draws the arrow that
 * shows the state. The event filter remembers a left press until its release, and
 * disclosureTapTarget() puts a filter on a row with a toggle that flips a binding. The chevron is
 * not wired to either: its owner calls setExpanded(), which gives the animated angle a new target
 * that paintEvent() reads back.
 */
#include "KivoUIKit/DisclosureTapTarget.h"

#include "KivoUIKit/KitMotion.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace KivoUIKit {

TapToggle::TapToggle(QWidget* target, std::function<void()> toggle)
    : QObject(target), m_target(target), m_toggle(std::move(toggle))
{
    target->installEventFilter(this);
}

bool TapToggle::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_target) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_pressed = true;
            return true;
        }
        break;
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A release whose press was not seen here, such as one a child took, is passed on and
        // toggles nothing.
        if (mouse->button() != Qt::LeftButton || !m_pressed) break;
        m_pressed = false;
        // Letting go outside the target cancels the click, but the release is still consumed
        // because its press was.
        if (m_target->rect().contains(mouse->position().toPoint())) m_toggle();
        return true;
    }
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            m_toggle();
            return true;
        }
        break;
    }
    default: break;
    }
    return false;
}

TapToggle* disclosureTapTarget(QWidget* row, Binding<bool> expanded)
{
    QSizePolicy policy = row->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Expanding);
    row->setSizePolicy(policy);
    row->setMaximumWidth(QWIDGETSIZE_MAX);
    // The binding is copied into the lambda, which outlives this call, so whatever its two
    // functions refer to must live as long as the row.
    return new TapToggle(row, [expanded] { expanded.set(!expanded.get()); });
}

DisclosureChevron::DisclosureChevron(int size, QWidget* parent)
    : QWidget(parent), m_size(size), m_angle(new KitAnimatedValue(this, 0, turnMs, KitAnimatedValue::easeInOut(turnMs)))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

qreal DisclosureChevron::angle() const { return m_angle->value(); }

void DisclosureChevron::setExpanded(bool expanded)
{
    if (m_expanded == expanded) return;
    m_expanded = expanded;
    m_angle->setTarget(expanded ? 90 : 0);
    update();
}

void DisclosureChevron::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor color = palette().color(QPalette::WindowText);
    color.setAlphaF(0.6f);
    // Size 10 gives a pen about 1.67 wide; below size 9 the minimum of 1.5 takes over.
    QPen pen(color, std::max(1.5, m_size / 6.0));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(angle());
    // For size 10, s is 2.5: the stroke runs from (-1.25, -2.5) through the tip (1.25, 0) to
    // (-1.25, 2.5). The origin is the widget's centre, so at 90 degrees the tip lands on (0,
    // 1.25), pointing down.
    const qreal s = m_size / 4.0;
    QPainterPath path;
    path.moveTo(-s / 2, -s);
    path.lineTo(s / 2, 0);
    path.lineTo(-s / 2, s);
    p.drawPath(path);
}

} // namespace KivoUIKit
