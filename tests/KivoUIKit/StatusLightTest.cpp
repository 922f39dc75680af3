/*
 * Checks the status light from its plain values up to the live widget: style presets and their
 * lookup through parent widgets, geometry and count texts, the minimum time a busy state stays
 * shown, and the widget's timers and colours. Timing runs on a virtual clock that moves when a
 * test advances it, so hold limits can be checked to the millisecond. The clock's sleeper count
 * reveals whether an idle light still has a timer waiting.
 */
#include "KivoUIKit/KitEnvironment.h"
#include "KivoUIKit/StatusLight.h"
#include "KivoUIKit/StatusLightHold.h"
#include "KivoUIKit/StatusLightStyle.h"
#include "Platform/VirtualClock.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace KivoUIKit;
using namespace std::chrono_literals;
using State = StatusLight::State;

TEST(UIKitStatusLightStyle, PresetsAndTheMotionlessVariant)
{
    const StatusLightStyle& standard = StatusLightStyle::standard();
    EXPECT_EQ(standard.readyColor, QColor(Qt::white));
    EXPECT_TRUE(standard.busyRing && standard.problemThrob && standard.colorFade && standard.shadow);
    EXPECT_NEAR(standard.fill.alphaF(), 0.45, 1e-3);
    EXPECT_EQ(standard.badgePosition, StatusLightBadgePosition::topTrailing);

    // Quiet is the standard preset with its motion taken away. The same call on another preset
    // keeps that preset's colours and shadow and clears the ring, throb and fade flags.
    EXPECT_EQ(standard.withoutMotion(), StatusLightStyle::quiet());
    EXPECT_NE(standard, StatusLightStyle::quiet());
    const StatusLightStyle calmN = StatusLightStyle::qorvalN().withoutMotion();
    EXPECT_EQ(calmN.readyColor, StatusLightStyle::qorvalN().readyColor);
    EXPECT_NEAR(calmN.readyColor.redF(), 57.0 / 255, 1e-3);
    EXPECT_TRUE(calmN.shadow);
    EXPECT_FALSE(calmN.busyRing || calmN.problemThrob || calmN.colorFade);

    StatusLightStyle black = standard;
    black.busyCountColor = QColor(Qt::black);
    EXPECT_NE(black, standard);
    StatusLightStyle nan = standard;
    // NaN is unequal to itself, and style comparison follows that, so a style with such a field
    // differs even from itself.
    nan.minimumBusyDisplay = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(nan, nan);
}

TEST(UIKitStatusLightStyle, HoldTimeIsFiniteAndBounded)
{
    // Seconds become whole milliseconds within 0 to 3,600,000, which is one hour: 0.6 gives 600,
    // -3 and NaN give 0, and both 1e12 and infinity stop at the upper limit.
    const struct {
        double seconds;
        qint64 ms;
    } cases[] = {{0.6, 600}, {0, 0}, {-3, 0}, {std::numeric_limits<double>::quiet_NaN(), 0},
                 {1e12, 3'600'000}, {std::numeric_limits<double>::infinity(), 3'600'000}};
    for (const auto& c : cases) {
        StatusLightStyle style = StatusLightStyle::standard();
        style.minimumBusyDisplay = c.seconds;
        EXPECT_EQ(style.holdMilliseconds(), c.ms) << c.seconds;
    }
}

TEST(UIKitStatusLightStyle, TheInnermostSettingWinsAndAnEqualStyleIsNoChange)
{
    QWidget outer;
    auto* inner = new QWidget(&outer);
    auto* light = new StatusLight(QStringLiteral("photo"), State::ready, 38, {}, {}, {}, {}, inner);
    EXPECT_EQ(statusLightStyle(light), StatusLightStyle::standard());
    // The result tells whether anything changed, so setting an equal style a second time gives
    // false. Lookup climbs from the light through inner to outer, and the nearest widget with a
    // style decides.
    EXPECT_TRUE(setStatusLightStyle(&outer, StatusLightStyle::qorvalN()));
    EXPECT_FALSE(setStatusLightStyle(&outer, StatusLightStyle::qorvalN()));
    EXPECT_EQ(statusLightStyle(light), StatusLightStyle::qorvalN());
    EXPECT_TRUE(setStatusLightStyle(inner, StatusLightStyle::quiet()));
    EXPECT_EQ(statusLightStyle(light), StatusLightStyle::quiet());
    EXPECT_EQ(statusLightStyle(&outer), StatusLightStyle::qorvalN());
}

TEST(UIKitStatusLight, GeometryScalesWithTheDiameterAndKeepsItsFloors)
{
    const StatusLight::Metrics full = StatusLight::metrics(38, true);
    EXPECT_DOUBLE_EQ(full.pillFont, 11);
    EXPECT_DOUBLE_EQ(full.pillPadding, 5);
    EXPECT_DOUBLE_EQ(full.pillMinimum, 18);
    EXPECT_DOUBLE_EQ(full.pillOffset, 7);
    EXPECT_DOUBLE_EQ(full.belowFont, 13);
    // The sum is half the 13 point text, the radius of 19 and a gap of 3.5, which makes 29.
    EXPECT_DOUBLE_EQ(full.belowOffset, 13 / 2.0 + 19 + 3.5);

    // Half the diameter gives a unit of 0.5, and padding and offset halve with it. The pill font
    // stays at 7.5 instead of 5.5 and the pill minimum at 11 instead of 9, because plain scaling
    // would make them too small.
    const StatusLight::Metrics half = StatusLight::metrics(19, false);
    EXPECT_DOUBLE_EQ(half.unit, 0.5);
    EXPECT_DOUBLE_EQ(half.pillFont, 7.5);
    EXPECT_DOUBLE_EQ(half.pillPadding, 2.5);
    EXPECT_DOUBLE_EQ(half.pillMinimum, 11);
    EXPECT_DOUBLE_EQ(half.pillOffset, 3.5);
    EXPECT_DOUBLE_EQ(half.belowFont, 8.55);
    EXPECT_DOUBLE_EQ(half.belowOffset, 8.55 / 2 + 9.5 + 1);
}

TEST(UIKitStatusLight, CountTexts)
{
    EXPECT_EQ(StatusLight::pillText(1), "1");
    EXPECT_EQ(StatusLight::pillText(99), "99");
    // The pill stops counting at 99, while the text below the light shows the full number with the
    // locale's group separators.
    EXPECT_EQ(StatusLight::pillText(100), "99+");
    EXPECT_EQ(StatusLight::belowText(1234, QLocale(QLocale::English, QLocale::UnitedStates)), "1,234");
    EXPECT_EQ(StatusLight::belowText(1234567, QLocale(QLocale::German, QLocale::Germany)), "1.234.567");
}

namespace {

// A hold driven on a virtual clock with the standard 0.6 s minimum.
struct HoldRun {
    // Declared before the hold, so it is destroyed after it; the hold is handed this clock with
    // each request.
    Platform::VirtualClock clock;
    StatusLightHold hold;
    void request(State s) { hold.request(s, 600, clock); }
};

} // namespace

TEST(UIKitStatusLightHold, BusyStaysShownForTheMinimumTime)
{
    HoldRun run;
    run.request(State::busy);
    run.clock.advance(50ms);
    // Ready arrives at 50 ms but has to wait. At 590 ms busy is still shown, and at exactly 600 ms
    // the waiting state takes over without another request.
    run.request(State::ready);
    EXPECT_EQ(run.hold.shown(), State::busy);
    run.clock.advance(540ms);
    EXPECT_EQ(run.hold.shown(), State::busy);
    run.clock.advance(10ms);
    EXPECT_EQ(run.hold.shown(), State::ready);
    EXPECT_FALSE(run.hold.isHolding());
}

TEST(UIKitStatusLightHold, EachBusyRestartsTheHold)
{
    HoldRun run;
    run.request(State::busy);
    run.clock.advance(100ms);
    run.request(State::ready);
    run.clock.advance(100ms);
    run.request(State::busy);  // at 200 ms: the hold now ends at 800 ms
    run.clock.advance(100ms);
    run.request(State::ready);
    run.clock.advance(450ms);  // 750 ms
    // The first hold would have ended at 600 ms, so busy at 750 ms proves that the second busy
    // request moved the end.
    EXPECT_EQ(run.hold.shown(), State::busy);
    run.clock.advance(50ms);
    EXPECT_EQ(run.hold.shown(), State::ready);
}

TEST(UIKitStatusLightHold, ProblemShowsAtOnceAndEndsTheHold)
{
    HoldRun run;
    run.request(State::busy);
    run.clock.advance(100ms);
    run.request(State::problem);
    EXPECT_EQ(run.hold.shown(), State::problem);
    EXPECT_FALSE(run.hold.isHolding());
    // The problem state has already ended the hold, so ready shows at once although just 100 ms of
    // the 600 have passed.
    run.request(State::ready);
    EXPECT_EQ(run.hold.shown(), State::ready);
    // Runs past the old end at 600 ms to show that no leftover wake-up changes the state.
    run.clock.advance(1s);
    EXPECT_EQ(run.hold.shown(), State::ready);
    EXPECT_EQ(run.clock.sleeperCount(), 0);
}

TEST(UIKitStatusLightHold, DisappearingCancelsTheHold)
{
    HoldRun run;
    run.request(State::busy);
    run.hold.disappear();
    // With the hold cancelled by disappear(), ready is shown immediately, and the later attention
    // state survives the moment at which the old hold would have ended.
    run.request(State::ready);
    EXPECT_EQ(run.hold.shown(), State::ready);
    run.request(State::attention);
    run.clock.advance(1s);
    EXPECT_EQ(run.hold.shown(), State::attention);
}

TEST(UIKitStatusLight, ALightCreatedBusyHoldsFromItsAppearanceAndIdlesWithoutFrames)
{
    Platform::VirtualClock clock;
    QWidget window;
    // Clock and motion setting go on the window before the light exists; the light, as its child,
    // picks them up from there.
    setKitClock(&window, &clock);
    setReduceMotion(&window, false);
    auto* light = new StatusLight(QStringLiteral("photo"), State::busy, 38, {}, 3, {}, {}, &window);
    EXPECT_EQ(light->shownState(), State::ready);  // nothing happens before it is on screen
    window.show();
    EXPECT_EQ(light->shownState(), State::busy);
    EXPECT_TRUE(light->isSpinning());
    light->setState(State::ready);
    // Ready was requested right after the window appeared, so the light stays busy through 599 ms
    // and changes on the next millisecond.
    clock.advance(599ms);
    EXPECT_EQ(light->shownState(), State::busy);
    clock.advance(1ms);
    EXPECT_EQ(light->shownState(), State::ready);
    EXPECT_FALSE(light->isSpinning());
    // After the colour fade, a ready light leaves no timer behind.
    clock.advance(300ms);
    EXPECT_EQ(clock.sleeperCount(), 0);

    light->setState(State::problem);
    EXPECT_TRUE(light->isThrobbing());
    setReduceMotion(&window, true);
    // The setting was changed on the window, and this call makes the light read it again and stop
    // its throb.
    light->environmentChanged();
    EXPECT_FALSE(light->isThrobbing());
    clock.advance(300ms);
    EXPECT_EQ(clock.sleeperCount(), 0);

    // An alert mark grows in over a fifth of a second, then nothing ticks.
    light->setAlert(2);
    // Reduced motion is still on here, yet the growing mark uses a timer for its short run.
    EXPECT_GT(clock.sleeperCount(), 0);
    clock.advance(300ms);
    EXPECT_EQ(clock.sleeperCount(), 0);

    setReduceMotion(&window, false);
    light->setState(State::busy);
    window.hide();  // leaving the screen drops the hold and the motion
    light->setState(State::ready);
    window.show();
    // Busy was never held for its 600 ms, but hiding the window ended that hold, so the light
    // comes back as ready.
    EXPECT_EQ(light->shownState(), State::ready);
    clock.advance(300ms);
    EXPECT_EQ(clock.sleeperCount(), 0);
}

TEST(UIKitStatusLight, ColoursFollowTheShownStateAndTheReadyTint)
{
    QWidget window;
    setReduceMotion(&window, true);
    setStatusLightStyle(&window, StatusLightStyle::quiet());
    auto* light = new StatusLight(QStringLiteral("photo"), State::ready, 38, {}, {}, QColor(Qt::green), 2, &window);
    window.show();
    // The green tint replaces the style's colour for ready alone; attention and problem still take
    // theirs from the style.
    EXPECT_EQ(light->stateColor(), QColor(Qt::green));
    light->setState(State::attention);
    EXPECT_EQ(light->stateColor(), StatusLightStyle::quiet().attentionColor);
    light->setState(State::problem);
    EXPECT_EQ(light->stateColor(), StatusLightStyle::quiet().problemColor);
}
