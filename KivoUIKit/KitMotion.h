#pragma once
// One timed motion of a kit control: it runs on the kit clock of its owner (so tests drive it in
// virtual time), redraws the owner every frame, and ends at once when reduce motion is on or the
// owner is not on screen. A motion may also repeat without end (a pulse) until stopped; hiding
// the owner stops it, so nothing ticks for a control nobody sees. GUI thread only.

#include "Platform/CancelToken.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>

class QWidget;

namespace KivoUIKit {

namespace Easing {
// Slow at both ends, x and the result in [0, 1].
double easeInOut(double x);
// A damped spring released from 0 towards 1 after `seconds`: `response` is its period in seconds,
// `damping` its damping fraction (1 = no overshoot). 1 exactly once it has settled.
double spring(double seconds, double response, double damping);
// How long such a spring takes to come within a thousandth of its target, in milliseconds.
qint64 springSettleMs(double response, double damping);
} // namespace Easing

// Draws `widget` (and its children) at `opacity`, or plainly again once it is fully opaque.
void setWidgetOpacity(QWidget* widget, double opacity);

class KitMotion : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 endless = -1;

    // The motion belongs to `owner` (its parent) and reads the owner's kit clock and motion setting.
    explicit KitMotion(QWidget* owner, qint64 frameMs = 16);
    ~KitMotion() override;

    // Starts a motion of `durationMs` (or `endless`) from now, replacing a running one. When it
    // cannot animate (reduce motion, owner off screen) it finishes at once and returns false.
    bool start(qint64 durationMs);
    // Ends a running motion now: onFrame and onFinished run as at its natural end.
    void finish();
    // Drops a running motion without its end callbacks (the owner took another course).
    void cancel();
    // Repeats without end whenever the owner comes on screen, from now on (hiding still stops
    // it): a pulse or a spinner that moves for as long as it is seen. A progress indicator's
    // motion is its message, not a transition: it moves under reduce motion too.
    enum class UnderReduceMotion { stands, moves };
    void repeatWhileShown(UnderReduceMotion underReduceMotion = UnderReduceMotion::stands);

    bool isRunning() const { return m_startMs >= 0; }
    // Seconds since the running motion started; 0 when none runs.
    double elapsedSeconds() const;
    // Linear progress of a timed motion, 0 to 1; 1 when none runs.
    double progress() const;

    // Each frame, and once more at the end (progress 1).
    std::function<void()> onFrame;
    std::function<void()> onFinished;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> run(Platform::CancelToken token, qint64 startMs);
    void end();

    QWidget* m_owner;
    qint64 m_frameMs;
    qint64 m_durationMs = 0;
    qint64 m_startMs = -1;
    bool m_repeatWhileShown = false;
    bool m_movesUnderReduceMotion = false;
    Platform::CancelToken m_token = Platform::CancelToken::none();
};

// A number a control draws with (a height, an opacity, a slide's progress) that moves from where
// it is to a new target along a curve, on the owner's kit clock; at once under reduce motion or
// off screen. GUI thread only.
class KitAnimatedValue : public QObject {
    Q_OBJECT
public:
    // `curve` maps the seconds since the motion started to its progress (0 to 1, 1 at the end);
    // the motion lasts `durationMs`.
    KitAnimatedValue(QWidget* owner, double initial, qint64 durationMs, std::function<double(double)> curve);
    // Ease-in-out over `durationMs`.
    static std::function<double(double)> easeInOut(qint64 durationMs);
    // A spring of `response` seconds and `damping` fraction; lasts until it settles.
    static KitAnimatedValue* spring(QWidget* owner, double initial, double response, double damping);

    // Moves towards `target` from the value shown now; returns whether it animates.
    bool setTarget(double target);
    // Jumps to `value` without motion.
    void jumpTo(double value);
    double value() const;
    double target() const { return m_to; }
    bool isMoving() const { return m_motion->isRunning(); }

    // Every frame of a motion and once at its end (or after a jump).
    std::function<void()> onChange;

private:
    KitMotion* m_motion;
    qint64 m_durationMs;
    std::function<double(double)> m_curve;
    double m_from;
    double m_to;
};

// A widget growing or shrinking to a new height: its height is held and moved from one value to
// the other (ease-in-out), then its own size rules apply again. GUI thread only.
class HeightTransition : public QObject {
    Q_OBJECT
public:
    HeightTransition(QWidget* widget, qint64 durationMs);

    // The height the widget's layout asks for at its current width.
    static int naturalHeight(QWidget* widget);
    // Moves from `from` to `to`; `atEnd` runs when the height is released (at once when the
    // motion cannot run). A new run takes over from the height shown now.
    void run(int from, int to, std::function<void()> atEnd = {});
    bool isRunning() const;
    // The height held now, or the widget's own height when none is held.
    int height() const;

private:
    void apply();

    QWidget* m_widget;
    KitAnimatedValue* m_value;
    bool m_holding = false;
    int m_minimum = 0;
    int m_maximum = 0;
    std::function<void()> m_atEnd;
};

} // namespace KivoUIKit
