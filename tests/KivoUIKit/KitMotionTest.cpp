// The kit's timed motions in virtual time: the curves, the upload lamp fading in and out, a
// collapsible description growing and shrinking with its chevron, and the activity spinner;
// reduce motion makes each change at once, and nothing keeps ticking afterwards.

#include "KivoUIKit/ActivitySpinner.h"
#include "KivoUIKit/CollapsibleDescription.h"
#include "KivoUIKit/KitEnvironment.h"
#include "KivoUIKit/KitMotion.h"
#include "KivoUIKit/UploadStatusLight.h"
#include "KivoUIKit/UploadStatusPopover.h"
#include "Platform/VirtualClock.h"

#include <QAccessible>
#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "WidgetInput.h"

using namespace KivoUIKit;
using namespace std::chrono_literals;

TEST(UIKitMotionCurves, EaseInOutAndSpring)
{
    const struct {
        double x, eased;
    } ease[] = {{-1, 0}, {0, 0}, {0.25, 0.125}, {0.5, 0.5}, {0.75, 0.875}, {1, 1}, {2, 1}};
    for (const auto& c : ease) EXPECT_DOUBLE_EQ(Easing::easeInOut(c.x), c.eased) << c.x;

    // The detail drawer's spring: 0.25 s response, damping 0.85.
    const qint64 settle = Easing::springSettleMs(0.25, 0.85);
    EXPECT_GT(settle, 250);
    EXPECT_LT(settle, 600);
    EXPECT_EQ(Easing::spring(0, 0.25, 0.85), 0);
    EXPECT_GT(Easing::spring(0.05, 0.25, 0.85), 0.1);
    EXPECT_LT(Easing::spring(0.05, 0.25, 0.85), 0.9);
    double peak = 0;
    for (qint64 ms = 0; ms <= settle; ms += 5) peak = std::max(peak, Easing::spring(ms / 1000.0, 0.25, 0.85));
    EXPECT_LT(peak, 1.01) << "a damping of 0.85 barely overshoots";
    EXPECT_EQ(Easing::spring(settle / 1000.0, 0.25, 0.85), 1);
    // A critically damped spring never passes its target.
    for (qint64 ms = 0; ms <= 1000; ms += 5) EXPECT_LE(Easing::spring(ms / 1000.0, 0.25, 1.0), 1.0);
}

namespace {

// A window on its own virtual clock, with reduce motion on or off.
struct KitWindow {
    Platform::VirtualClock clock;
    QWidget window;
    explicit KitWindow(bool reduce)
    {
        setKitClock(&window, &clock);
        setReduceMotion(&window, reduce);
    }
};

struct LampHost : KitWindow {
    UploadStatusLight* light = nullptr;
    explicit LampHost(bool reduce) : KitWindow(reduce)
    {
        auto* layout = new QVBoxLayout(&window);
        UploadStatusLight::Options options;
        options.name = QStringLiteral("Cloud");
        light = new UploadStatusLight(UploadStatusLight::Status{}, options, &window);
        layout->addWidget(light);
        window.show();
    }
};

UploadStatusLight::Status pending(qint64 n)
{
    UploadStatusLight::Status status;
    status.pendingCount = n;
    return status;
}

} // namespace

TEST(UIKitUploadStatusLight, TheLampFadesInAndOut)
{
    LampHost host(false);
    EXPECT_EQ(host.light->lampOpacity(), 0);
    EXPECT_FALSE(host.light->lamp()->isVisible());

    host.light->setStatus(pending(3));
    EXPECT_TRUE(host.light->lamp()->isVisible());
    host.clock.advance(175ms);
    EXPECT_GT(host.light->lampOpacity(), 0.2);
    EXPECT_LT(host.light->lampOpacity(), 0.8);
    host.clock.advance(200ms);
    EXPECT_EQ(host.light->lampOpacity(), 1);
    EXPECT_EQ(host.light->lamp()->graphicsEffect(), nullptr) << "a fully shown lamp is drawn plainly";

    host.light->setStatus(UploadStatusLight::Status{});
    EXPECT_TRUE(host.light->isQuiet());
    host.light->openDetail();
    EXPECT_FALSE(host.light->showsDetail()) << "a fading lamp opens nothing";
    host.clock.advance(175ms);
    EXPECT_TRUE(host.light->lamp()->isVisible()) << "the lamp keeps its place while it fades out";
    EXPECT_LT(host.light->lampOpacity(), 0.8);
    host.clock.advance(200ms);
    EXPECT_EQ(host.light->lampOpacity(), 0);
    EXPECT_FALSE(host.light->lamp()->isVisible());
}

TEST(UIKitUploadStatusLight, ReduceMotionShowsAndHidesTheLampAtOnce)
{
    LampHost host(true);
    host.light->setStatus(pending(1));
    EXPECT_EQ(host.light->lampOpacity(), 1);
    EXPECT_TRUE(host.light->lamp()->isVisible());
    host.light->setStatus(UploadStatusLight::Status{});
    EXPECT_EQ(host.light->lampOpacity(), 0);
    EXPECT_FALSE(host.light->lamp()->isVisible());
}

// Every host's spinner reads as an indeterminate progress bar named "Busy"; it turns a quarter in
// 250 ms on screen, stands still under reduce motion, and ticks only while it turns.
// An indeterminate progress spinner says "busy" by turning: it turns whenever it is on screen,
// under reduce motion too, and nothing ticks once it is hidden.
TEST(UIKitActivitySpinner, ReadsBusyAndTurnsOnlyWhileOnScreen)
{
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduce motion" : "motion");
        KitWindow host(reduce);
        auto* spinner = new ActivitySpinner(ActivitySpinner::Look::standard(16), &host.window);
        host.window.show();
        QAccessibleInterface* readable = QAccessible::queryAccessibleInterface(spinner);
        ASSERT_NE(readable, nullptr);
        EXPECT_EQ(readable->role(), QAccessible::ProgressBar);
        EXPECT_EQ(readable->text(QAccessible::Name), QStringLiteral("Busy"));

        EXPECT_TRUE(spinner->isTurning());
        EXPECT_EQ(host.clock.sleeperCount(), 1);
        const QImage before = spinner->grab().toImage();
        host.clock.advance(250ms);
        EXPECT_NEAR(spinner->angle(), 90, 1);
        EXPECT_NE(spinner->grab().toImage(), before);
        host.window.hide();
        QCoreApplication::processEvents();  // a cancelled sleep leaves the clock on the next turn
        EXPECT_FALSE(spinner->isTurning());
        EXPECT_EQ(host.clock.sleeperCount(), 0);
    }
}

TEST(UIKitCollapsibleDescription, TheHeightFollowsTheChevronOverAFifthOfASecond)
{
    for (const bool reduce : {false, true}) {
        SCOPED_TRACE(reduce ? "reduce motion" : "motion");
        Platform::VirtualClock clock;
        QWidget window;
        setKitClock(&window, &clock);
        setReduceMotion(&window, reduce);
        auto* layout = new QVBoxLayout(&window);
        const QString text = QStringLiteral("A long description of what this setting does, far wider than the row it "
                                            "sits in, so that it wraps onto several lines when it is open.");
        auto* row = collapsibleDescription(new QLabel(text, &window), false);
        layout->addWidget(row);
        layout->addStretch(1);
        window.resize(240, 300);
        window.show();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const int closed = row->height();

        KivoTest::click(row);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (!reduce) {
            clock.advance(100ms);
            EXPECT_GT(row->height(), closed);
            EXPECT_TRUE(row->heightTransition()->isRunning());
            clock.advance(150ms);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const int open = row->height();
        EXPECT_GT(open, 2 * closed);
        EXPECT_EQ(row->shownText(), text);

        KivoTest::click(row);
        if (!reduce) {
            clock.advance(100ms);
            EXPECT_LT(row->height(), open);
            EXPECT_GT(row->height(), closed);
            EXPECT_EQ(row->shownText(), text) << "the whole text stays under the shrinking row";
            clock.advance(150ms);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_EQ(row->height(), closed);
        EXPECT_TRUE(row->shownText().endsWith(QChar(0x2026)));
        EXPECT_EQ(row->maximumHeight(), QWIDGETSIZE_MAX) << "the row's own size rules are back";
        EXPECT_EQ(clock.sleeperCount(), 0);
    }
}
