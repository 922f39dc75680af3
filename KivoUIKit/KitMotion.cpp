/*
 * Runs timed motions on the owner's kit clock and turns elapsed time into values to draw.
 * KitMotion ticks: start launches a coroutine that sleeps a frame, calls onFrame and repaints
 * until the time is up. KitAnimatedValue computes its number from the elapsed time whenever it is
 * read, and HeightTransition uses one to hold a widget's height. A motion that cannot animate
 * calls its end callbacks inside start, so state they read must be set before that call.
 */
#include "KivoUIKit/KitMotion.h"

#include "KivoUIKit/KitEnvironment.h"
#include "Platform/Clock.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace KivoUIKit {

// Two parabolas that meet at the middle: 0.25 gives 0.125, 0.5 gives 0.5 and 0.75 gives 0.875.
double Easing::easeInOut(double x)
{
    x = std::clamp(x, 0.0, 1.0);
    return x < 0.5 ? 2 * x * x : 1 - std::pow(-2 * x + 2, 2) / 2;
}

double Easing::spring(double seconds, double response, double damping)
{
    if (seconds <= 0) return 0;
    // From the settling time on the result is exactly 1, so a value lands on its target without a
    // remainder. A zero, negative or NaN response counts as settled too.
    if (!(response > 0) || seconds * 1000 >= double(springSettleMs(response, damping))) return 1;
    const double omega = 2 * std::numbers::pi / response;
    const double zeta = std::clamp(damping, 0.0, 1.0);
    const double decay = std::exp(-zeta * omega * seconds);
    // Critical damping needs its own formula, because omegaD would be 0 and the general one
    // divides by it.
    if (zeta >= 1) return 1 - decay * (1 + omega * seconds);
    const double omegaD = omega * std::sqrt(1 - zeta * zeta);
    return 1 - decay * (std::cos(omegaD * seconds) + zeta * omega / omegaD * std::sin(omegaD * seconds));
}

qint64 Easing::springSettleMs(double response, double damping)
{
    if (!(response > 0)) return 0;
    const double omega = 2 * std::numbers::pi / response;
    // Without the floor an undamped envelope would never shrink. The loop also stops at ten
    // periods: response 0.5 with damping 0.05 ends there, after about 5 s.
    const double zeta = std::clamp(damping, 0.05, 1.0);
    // The envelope e^(−ζωt)·(1 + ωt) bounds both the damped and the critically damped curve.
    double t = 0;
    while (t < 10 * response && std::exp(-zeta * omega * t) * (1 + omega * t) > 1e-3) t += 0.001;
    return qint64(std::ceil(t * 1000));
}

void setWidgetOpacity(QWidget* widget, double opacity)
{
    if (!widget) return;
    if (opacity >= 1) {
        if (widget->graphicsEffect()) widget->setGraphicsEffect(nullptr);
        return;
    }
    // A widget holds one graphics effect, so an effect of another kind is replaced, and Qt deletes
    // it.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(std::max(0.0, opacity));
}

KitMotion::KitMotion(QWidget* owner, qint64 frameMs) : QObject(owner), m_owner(owner), m_frameMs(frameMs)
{
    owner->installEventFilter(this);
}

// The sleeping coroutine still refers to this object; the cancelled token makes it return before
// it touches a member.
KitMotion::~KitMotion() { m_token.cancel(); }

double KitMotion::elapsedSeconds() const
{
    if (m_startMs < 0) return 0;
    return double(kitClock(m_owner).monotonicMs() - m_startMs) / 1000.0;
}

double KitMotion::progress() const
{
    if (m_startMs < 0 || m_durationMs == endless) return 1;
    if (m_durationMs == 0) return 1;
    return std::clamp(elapsedSeconds() * 1000.0 / double(m_durationMs), 0.0, 1.0);
}

bool KitMotion::start(qint64 durationMs)
{
    m_token.cancel();
    m_startMs = -1;
    // Endless is -1, so it passes the zero test and is stopped only by visibility or reduce
    // motion.
    if (durationMs == 0 || !m_owner->isVisible() || (reduceMotion(m_owner) && !m_movesUnderReduceMotion)) {
        end();
        return false;
    }
    m_durationMs = durationMs;
    // Start time and duration are set before run, which executes at once up to its first sleep and
    // reads them.
    m_startMs = kitClock(m_owner).monotonicMs();
    m_token = Platform::CancelToken();
    run(m_token, m_startMs);
    m_owner->update();
    return true;
}

void KitMotion::finish()
{
    if (!isRunning()) return;
    m_token.cancel();
    // Cleared before end(), so the callbacks find the motion stopped, with progress 1 and values
    // at their target.
    m_startMs = -1;
    end();
}

void KitMotion::cancel()
{
    m_token.cancel();
    m_startMs = -1;
}

void KitMotion::end()
{
    if (onFrame) onFrame();
    m_owner->update();
    if (onFinished) onFinished();
}

QCoro::Task<> KitMotion::run(Platform::CancelToken token, qint64 startMs)
{
    Platform::Clock* clock = &kitClock(m_owner);
    for (;;) {
        // The last frame falls exactly on the motion's end.
        qint64 wait = m_frameMs;
        // With 16 ms frames and a 100 ms motion, the wait at 96 ms is 4 instead of 16. The minimum
        // of 1 keeps the loop from sleeping for zero time.
        if (m_durationMs != endless) wait = std::clamp<qint64>(startMs + m_durationMs - clock->monotonicMs(), 1, m_frameMs);
        const bool slept = co_await Platform::sleepFor(*clock, std::chrono::milliseconds(wait), token);
        if (!slept || token.isCancelled()) co_return;  // replaced, finished, or the owner is gone
        if (m_durationMs != endless && clock->monotonicMs() - startMs >= m_durationMs) break;
        if (onFrame) onFrame();
        m_owner->update();
    }
    m_startMs = -1;
    end();
}

void KitMotion::repeatWhileShown(UnderReduceMotion underReduceMotion)
{
    m_repeatWhileShown = true;
    m_movesUnderReduceMotion = underReduceMotion == UnderReduceMotion::moves;
    if (m_owner->isVisible() && !isRunning()) start(endless);
}

bool KitMotion::eventFilter(QObject* watched, QEvent* event)
{
    // Nothing moves off screen: a hidden owner jumps to the motion's end.
    if (watched == m_owner && event->type() == QEvent::Hide) finish();
    if (watched == m_owner && event->type() == QEvent::Show && m_repeatWhileShown && !isRunning()) start(endless);
    return false;
}

KitAnimatedValue::KitAnimatedValue(QWidget* owner, double initial, qint64 durationMs, std::function<double(double)> curve)
    : QObject(owner), m_motion(new KitMotion(owner)), m_durationMs(durationMs), m_curve(std::move(curve)), m_from(initial),
      m_to(initial)
{
    // onChange is looked up at each frame, so it can be assigned after construction.
    m_motion->onFrame = [this] {
        if (onChange) onChange();
    };
}

std::function<double(double)> KitAnimatedValue::easeInOut(qint64 durationMs)
{
    return [durationMs](double seconds) { return Easing::easeInOut(seconds * 1000.0 / double(durationMs)); };
}

KitAnimatedValue* KitAnimatedValue::spring(QWidget* owner, double initial, double response, double damping)
{
    return new KitAnimatedValue(owner, initial, Easing::springSettleMs(response, damping),
                                [response, damping](double seconds) { return Easing::spring(seconds, response, damping); });
}

double KitAnimatedValue::value() const
{
    if (!m_motion->isRunning()) return m_to;
    // From 100 to 200 with ease-in-out, a quarter of the way through the time gives 112.5.
    return m_from + (m_to - m_from) * m_curve(m_motion->elapsedSeconds());
}

bool KitAnimatedValue::setTarget(double target)
{
    if (target == m_to) return m_motion->isRunning();  // already on its way there
    // Taken before m_to changes and the clock restarts, as value() depends on both; a motion
    // turned around midway then continues without a jump.
    m_from = value();
    m_to = target;
    return m_motion->start(m_durationMs);
}

void KitAnimatedValue::jumpTo(double v)
{
    m_motion->cancel();
    m_from = v;
    m_to = v;
    // cancel() runs no callbacks, so the change is reported here.
    if (onChange) onChange();
}

HeightTransition::HeightTransition(QWidget* widget, qint64 durationMs)
    : QObject(widget), m_widget(widget),
      m_value(new KitAnimatedValue(widget, 0, durationMs, KitAnimatedValue::easeInOut(durationMs)))
{
    m_value->onChange = [this] { apply(); };
}

int HeightTransition::naturalHeight(QWidget* widget)
{
    QLayout* layout = widget->layout();
    if (!layout) return widget->sizeHint().height();
    layout->invalidate();  // children shown or hidden a moment ago count already
    // A layout with wrapped text gets taller as it gets narrower, so it is asked about the current
    // width.
    if (layout->hasHeightForWidth()) return layout->totalHeightForWidth(widget->width());
    return layout->totalSizeHint().height();
}

bool HeightTransition::isRunning() const { return m_holding && m_value->isMoving(); }

int HeightTransition::height() const { return m_holding ? int(std::lround(m_value->value())) : m_widget->height(); }

void HeightTransition::run(int from, int to, std::function<void()> atEnd)
{
    if (m_holding) {
        from = height();  // a reversal starts where the last motion is now
    } else {
        // Saved only when no height is held. During a motion both limits equal the held height,
        // and saving that would freeze the widget there.
        m_minimum = m_widget->minimumHeight();
        m_maximum = m_widget->maximumHeight();
    }
    m_holding = false;  // the jump below is no end of a motion
    m_value->jumpTo(from);
    m_holding = true;
    m_atEnd = std::move(atEnd);
    m_value->setTarget(to);  // a motion that cannot run ends here, releasing the height
    // Sets the first height without waiting for a frame. When from equals to, setTarget starts
    // nothing and this call releases the height and runs atEnd.
    apply();
}

void HeightTransition::apply()
{
    if (!m_holding) return;
    if (m_value->isMoving()) {
        m_widget->setFixedHeight(height());
        return;
    }
    m_holding = false;
    m_widget->setMinimumHeight(m_minimum);
    m_widget->setMaximumHeight(m_maximum);
    // Emptied before the call, so atEnd may start a new run and store its own callback.
    if (auto atEnd = std::exchange(m_atEnd, {})) atEnd();
}

} // namespace KivoUIKit
