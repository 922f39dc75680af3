#include "KivoUIKit/DisclosureTapTarget.h"

#include "KivoUIKit/KitEnvironment.h"
#include "Platform/Clock.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace KivoUIKit {

namespace {
constexpr qint64 turnMs = 200;
constexpr qint64 turnFrameMs = 16;
} // namespace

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
        if (mouse->button() != Qt::LeftButton || !m_pressed) break;
        m_pressed = false;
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
    return new TapToggle(row, [expanded] { expanded.set(!expanded.get()); });
}

DisclosureChevron::DisclosureChevron(int size, QWidget* parent) : QWidget(parent), m_size(size)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

DisclosureChevron::~DisclosureChevron() { m_turn.cancel(); }

qreal DisclosureChevron::angle() const
{
    const qreal target = m_expanded ? 90 : 0;
    if (m_turnStartMs < 0) return target;
    const qreal x = std::clamp(qreal(kitClock(this).monotonicMs() - m_turnStartMs) / turnMs, 0.0, 1.0);
    const qreal eased = x < 0.5 ? 2 * x * x : 1 - std::pow(-2 * x + 2, 2) / 2;
    return m_fromAngle + (target - m_fromAngle) * eased;
}

void DisclosureChevron::setExpanded(bool expanded)
{
    if (m_expanded == expanded) return;
    const qreal from = angle();
    m_turn.cancel();
    m_expanded = expanded;
    m_turnStartMs = -1;
    if (isVisible() && !reduceMotion(this)) {
        m_fromAngle = from;
        m_turnStartMs = kitClock(this).monotonicMs();
        m_turn = Platform::CancelToken();
        turn(m_turn);
    }
    update();
}

QCoro::Task<> DisclosureChevron::turn(Platform::CancelToken token)
{
    Platform::Clock* clock = &kitClock(this);
    const qint64 start = m_turnStartMs;
    for (;;) {
        const bool slept = co_await Platform::sleepFor(*clock, std::chrono::milliseconds(turnFrameMs), token);
        if (!slept || token.isCancelled()) co_return;  // turned again, or the chevron is gone
        update();
        if (clock->monotonicMs() - start >= turnMs) break;
    }
    m_turnStartMs = -1;
    update();
}

void DisclosureChevron::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor color = palette().color(QPalette::WindowText);
    color.setAlphaF(0.6f);
    QPen pen(color, std::max(1.5, m_size / 6.0));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(angle());
    const qreal s = m_size / 4.0;
    QPainterPath path;
    path.moveTo(-s / 2, -s);
    path.lineTo(s / 2, 0);
    path.lineTo(-s / 2, s);
    p.drawPath(path);
}

} // namespace KivoUIKit
