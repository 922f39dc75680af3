/*
 * Drives the pill tab control with simulated clicks inside shown windows and checks what it
 * displays, what it writes back and what it leaves waiting. Time comes from a virtual clock, so a
 * slide or a spinner moves on when a test advances that clock and its midpoint can be examined
 * exactly. The first tests build on one fixture that holds the bound value and logs the writes to
 * it; the spinner test also walks the accessibility tree. The last one lays out three sizes by
 * three styles and saves a picture of them.
 */
#include "KivoUIKit/KitEnvironment.h"
#include "KivoUIKit/PillTabs.h"
#include "Platform/VirtualClock.h"

#include <QAccessible>
#include <QGridLayout>
#include <QLabel>
#include <functional>
#include <gtest/gtest.h>

#include "WidgetInput.h"

using namespace KivoUIKit;
using namespace std::chrono_literals;

namespace {

// The tests give no tab to `stack`, so selecting it stands for a value the control cannot display.
enum class Mode { photo, video, timelapse, stack };

// A control in a shown window on a virtual clock, its bound value and every write to it.
struct Tabs {
    // Declared before the window so that it is destroyed after it: the control goes with the
    // window, and may still be sleeping on this clock at that moment.
    Platform::VirtualClock clock;
    QWidget window;
    Mode selection = Mode::photo;
    QList<Mode> writes;
    // Owned by `window`, which is passed as its parent, so nothing here deletes it.
    PillTabs<Mode>* tabs = nullptr;

    explicit Tabs(bool reduce = false, QList<PillTab<Mode>> list = {{"Photo", Mode::photo}, {"Video", Mode::video},
                                                                    {"Timelapse", Mode::timelapse}})
    {
        // Both settings go on the window before the control is built and shown, so it never starts
        // on another clock or with the wrong motion setting.
        setKitClock(&window, &clock);
        setReduceMotion(&window, reduce);
        // The setter logs each call, even one that repeats the current value, so a double commit
        // shows up in `writes`. Assigning `selection` directly bypasses the log, and the control
        // then has to be told through `selectionChanged()`.
        tabs = new PillTabs<Mode>({[this] { return selection; }, [this](Mode m) {
                                       selection = m;
                                       writes << m;
                                   }},
                                  std::move(list), PillTabsSize::medium, PillTabsStyle::accent, &window);
        window.show();
        // Delivers the pending layout requests now, for all receivers, so the buttons have their
        // final geometry before a test reads `frameOf`.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    // `m` must be the value of one of the tabs, because the button is dereferenced unchecked.
    QRectF frameOf(Mode m) const { return tabs->buttonFor(m)->geometry(); }
};

} // namespace

TEST(UIKitPillTabs, ASlideCommitsOnceWhenItEndsAndTheLastTapWins)
{
    Tabs t;
    ASSERT_EQ(t.tabs->indicatorRect(), t.frameOf(Mode::photo));
    KivoTest::click(t.tabs->buttonFor(Mode::video));
    EXPECT_EQ(t.tabs->shownValue(), Mode::video);
    EXPECT_TRUE(t.writes.isEmpty());
    EXPECT_TRUE(t.tabs->buttonFor(Mode::photo)->isChecked());  // selection still the old value
    // The slide's length is bracketed rather than named. At 100 ms the indicator is strictly
    // between the two tabs; the second tap then starts a new slide, which has not committed after
    // 200 ms but has after 300 ms.
    t.clock.advance(100ms);
    EXPECT_TRUE(t.tabs->isSliding());
    const QRectF midway = *t.tabs->indicatorRect();
    EXPECT_GT(midway.x(), t.frameOf(Mode::photo).x());
    EXPECT_LT(midway.x(), t.frameOf(Mode::video).x());
    KivoTest::click(t.tabs->buttonFor(Mode::timelapse));
    t.clock.advance(200ms);  // the first slide's end has passed: it never commits
    EXPECT_TRUE(t.writes.isEmpty());
    t.clock.advance(100ms);
    EXPECT_EQ(t.writes, QList<Mode>{Mode::timelapse});
    EXPECT_EQ(t.tabs->indicatorRect(), t.frameOf(Mode::timelapse));
    EXPECT_TRUE(t.tabs->buttonFor(Mode::timelapse)->isChecked());
    // Neither the replaced slide nor the finished one still waits on the clock.
    EXPECT_EQ(t.clock.sleeperCount(), 0);

    // Tapping what is displayed does nothing, even while the selection is still older.
    KivoTest::click(t.tabs->buttonFor(Mode::photo));
    KivoTest::click(t.tabs->buttonFor(Mode::photo));
    // Long enough for a second slide to end too, so a commit from the repeated tap would appear as
    // a third entry in the list below.
    t.clock.advance(1s);
    EXPECT_EQ(t.writes, (QList<Mode>{Mode::timelapse, Mode::photo}));
}

TEST(UIKitPillTabs, ReduceMotionCommitsAtOnceAndOutsideChangesMove)
{
    Tabs calm(true);
    // The clock is not advanced after this click, so the write and the indicator's move must both
    // happen without waiting.
    KivoTest::click(calm.tabs->buttonFor(Mode::video));
    EXPECT_EQ(calm.writes, QList<Mode>{Mode::video});
    EXPECT_EQ(calm.tabs->indicatorRect(), calm.frameOf(Mode::video));
    EXPECT_EQ(calm.clock.sleeperCount(), 0);

    Tabs t;
    // A change from outside slides the indicator like a tap does, but the value is already in
    // place, so the end of the slide must not write it back.
    t.selection = Mode::timelapse;
    t.tabs->selectionChanged();
    EXPECT_TRUE(t.tabs->isSliding());
    t.clock.advance(300ms);
    EXPECT_EQ(t.tabs->indicatorRect(), t.frameOf(Mode::timelapse));
    EXPECT_TRUE(t.writes.isEmpty());
}

TEST(UIKitPillTabs, NoIndicatorWithoutAMatchingTabAndATapStillCommits)
{
    Tabs t;
    t.selection = Mode::stack;
    t.tabs->selectionChanged();
    t.clock.advance(300ms);
    EXPECT_FALSE(t.tabs->indicatorRect());
    for (QAbstractButton* b : t.tabs->buttons()) EXPECT_FALSE(b->isChecked());
    KivoTest::click(t.tabs->buttonFor(Mode::video));
    t.clock.advance(300ms);
    EXPECT_EQ(t.writes, QList<Mode>{Mode::video});
    EXPECT_EQ(t.tabs->indicatorRect(), t.frameOf(Mode::video));

    Tabs empty(false, {});
    // With no tabs there is no indicator rectangle at all, yet the control keeps a positive width.
    EXPECT_FALSE(empty.tabs->indicatorRect());
    EXPECT_GT(empty.tabs->width(), 0);
}

TEST(UIKitPillTabs, SpinnerRoomIsKeptWhileTheSpinnerIsOff)
{
    // The labels are equal, so a difference in width can only come from the last field: true is a
    // turning spinner, false a spinner that is off but keeps its room, and unset no spinner.
    Tabs t(true, {{"Sync", Mode::photo, std::nullopt, true},
                  {"Sync", Mode::video, std::nullopt, false},
                  {"Sync", Mode::timelapse}});
    const int busy = t.tabs->buttonFor(Mode::photo)->sizeHint().width();
    const int idle = t.tabs->buttonFor(Mode::video)->sizeHint().width();
    const int plain = t.tabs->buttonFor(Mode::timelapse)->sizeHint().width();
    EXPECT_EQ(busy, idle);
    EXPECT_EQ(idle - plain, 14 + 6);  // the spinner and the row spacing of the medium size
}

namespace {

// What a screen reader finds under `widget`: each visible accessible element as its role and name,
// with the name of the element that holds it.
struct Element {
    QAccessible::Role role;
    QString name;
    QString holder;
};

// Goes depth first, listing a parent before its children. `widget` itself is not listed, though
// its name appears as the holder of its direct children.
QList<Element> readableElements(QWidget* widget)
{
    QList<Element> found;
    // A `std::function` because the lambda has to call itself by name; it captures by reference
    // and is used only during this call.
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        for (int i = 0; i < node->childCount(); ++i) {
            QAccessibleInterface* child = node->child(i);
            // An invisible element is skipped together with everything below it.
            if (!child || child->state().invisible) continue;
            found.append({child->role(), child->text(QAccessible::Name), node->text(QAccessible::Name)});
            walk(child);
        }
    };
    walk(QAccessible::queryAccessibleInterface(widget));
    return found;
}

// Matches on the name alone, so the role is left for the caller to check.
QList<Element> busyElements(QWidget* widget)
{
    QList<Element> busy;
    for (const Element& e : readableElements(widget)) {
        if (e.name == QStringLiteral("Busy")) busy.append(e);
    }
    return busy;
}

} // namespace

TEST(UIKitPillTabs, ABusyTabsSpinnerReadsBusyAndTurnsOnlyWhileBusyAndShown)
{
    const struct {
        std::optional<bool> busy;
        bool readsBusy;
    } cases[] = {{true, true}, {false, false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.busy ? (*c.busy ? "busy" : "idle") : "no spinner");
        Tabs t(false, {{"Sync", Mode::photo, std::nullopt, c.busy}, {"Video", Mode::video}});
        const QList<Element> busy = busyElements(t.tabs);
        ASSERT_EQ(busy.size(), c.readsBusy ? 1 : 0);
        // The selected tab is the first one from the start and nothing has been tapped, so no
        // slide adds a sleeper to this count.
        EXPECT_EQ(t.clock.sleeperCount(), c.readsBusy ? 1 : 0) << "only a busy spinner on screen turns";
        if (!c.readsBusy) continue;
        EXPECT_EQ(busy[0].role, QAccessible::ProgressBar);
        EXPECT_EQ(busy[0].holder, QStringLiteral("Sync")) << "the spinner belongs to its tab";
        // The spinner lies over its tab's capsule without taking its clicks.
        QWidget* tab = t.tabs->buttonFor(Mode::photo);
        const QList<QWidget*> spinners = tab->findChildren<QWidget*>();
        ASSERT_EQ(spinners.size(), 1);
        const QPoint onSpinner = spinners[0]->mapTo(&t.window, spinners[0]->rect().center());
        // `childAt` passes over widgets that are transparent to the mouse, so getting the tab at
        // the spinner's centre shows that a click there reaches the tab.
        EXPECT_EQ(t.window.childAt(onSpinner), tab);

        // It turns while shown, and stops with the window and when the tab is no longer busy.
        const QImage before = tab->grab().toImage();
        t.clock.advance(250ms);
        EXPECT_NE(tab->grab().toImage(), before);
        t.window.hide();
        QCoreApplication::processEvents();  // a cancelled sleep leaves the clock on the next turn
        EXPECT_EQ(t.clock.sleeperCount(), 0);
        t.window.show();
        // No events are processed in between: the spinner must be sleeping again by the time
        // `show()` returns.
        EXPECT_EQ(t.clock.sleeperCount(), 1);
        t.tabs->setTabs({{"Sync", Mode::photo, std::nullopt, false}, {"Video", Mode::video}});
        QCoreApplication::processEvents();  // new tabs show on the next turn
        EXPECT_TRUE(busyElements(t.tabs).isEmpty());
        EXPECT_EQ(t.clock.sleeperCount(), 0);
        t.tabs->setTabs({{"Sync", Mode::photo, std::nullopt, true}, {"Video", Mode::video}});
        QCoreApplication::processEvents();
        EXPECT_EQ(busyElements(t.tabs).size(), 1);
    }
}

TEST(UIKitPillTabs, ThreeSizesByThreeStyles)
{
    Platform::VirtualClock clock;
    QWidget sheet;
    setKitClock(&sheet, &clock);
    setReduceMotion(&sheet, true);
    // The grid takes the controls into `sheet` as they are added, which is why they are created
    // without a parent.
    auto* grid = new QGridLayout(&sheet);
    Mode selection = Mode::video;
    // All nine controls share this one binding, so they all show the same tab as selected.
    const Binding<Mode> bound{[&selection] { return selection; }, [&selection](Mode m) { selection = m; }};
    int row = 0;
    for (const auto& [size, sizeName] : {std::pair{PillTabsSize::small, "small"}, std::pair{PillTabsSize::medium, "medium"},
                                        std::pair{PillTabsSize::regular, "regular"}}) {
        grid->addWidget(new QLabel(QString::fromLatin1(sizeName)), row, 0);
        int column = 1;
        for (const PillTabsStyle style : {PillTabsStyle::accent, PillTabsStyle::neutral, PillTabsStyle::raised}) {
            auto* tabs = new PillTabs<Mode>(bound,
                                            {{"Photo", Mode::photo, "photo"},
                                             {"Video", Mode::video, std::nullopt, false},
                                             {"Timelapse", Mode::timelapse, std::nullopt, true}},
                                            size, style);
            // Column 0 holds the size's label, so the styles fill columns 1 to 3.
            grid->addWidget(tabs, row, column++);
        }
        ++row;
    }
    sheet.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The controls come back in the order they were added, three to a row: index 0 is the small
    // accent one and index 3 the medium accent one.
    const auto all = sheet.findChildren<PillTabsView*>();
    ASSERT_EQ(all.size(), 9);
    // Bigger sizes are taller; every control stands at its ideal size.
    EXPECT_LT(all[0]->height(), all[3]->height());
    for (PillTabsView* tabs : all) {
        EXPECT_EQ(tabs->size(), tabs->sizeHint());
        EXPECT_TRUE(tabs->indicatorRect());
    }
    // The picture is for looking at; no check compares it. The directory macro must be a string
    // literal, as it is joined to the file name at compile time.
    sheet.grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/pill-tabs.png"));
}
