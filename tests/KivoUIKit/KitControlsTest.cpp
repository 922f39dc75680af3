/*
 * Drives the kit's small widgets with simulated clicks and keys, then checks their state, text and
 * geometry. Layout happens through posted events, so tests that measure a widget or its elided
 * text first flush the layout requests after show(). Tests with motion give the window a virtual
 * clock, declared before the window so that it outlives the widgets using it. Widgets made without
 * a parent are handed to a layout, whose window deletes them; the two legible surfaces stand alone
 * and are deleted by hand.
 */
#include "KivoUIKit/CollapsibleDescription.h"
#include "KivoUIKit/DisclosureTapTarget.h"
#include "KivoUIKit/FocusResignLayer.h"
#include "KivoUIKit/KitEnvironment.h"
#include "KivoUIKit/LegibleSurface.h"
#include "KivoUIKit/StatusLight.h"
#include "KivoUIKit/TappableDisclosureGroupStyle.h"
#include "Platform/VirtualClock.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

#include "WidgetInput.h"

using namespace KivoUIKit;
using State = StatusLight::State;

TEST(UIKitDisclosureTapTarget, ABlankClickAcrossTheRowToggles)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->addWidget(new QLabel(QStringLiteral("Details")));
    rowLayout->addStretch(1);
    layout->addWidget(row);
    bool expanded = false;
    // The target keeps no state of its own: it reads and writes the test's variable through this
    // pair of functions.
    disclosureTapTarget(row, {[&] { return expanded; }, [&](bool on) { expanded = on; }});
    window.resize(400, 60);
    window.show();
    // Five pixels from the right edge is the stretch, well clear of the label, so the blank part
    // of the row must react too.
    KivoTest::click(row, QPoint(row->width() - 5, row->height() / 2));
    EXPECT_TRUE(expanded);
    // This click lands on the label inside the row. It must toggle exactly once; handled by both
    // label and row, it would leave the value true.
    KivoTest::click(row->findChild<QLabel*>());
    EXPECT_FALSE(expanded);
}

TEST(UIKitCollapsibleDescription, OneLineUntilClickedAndTheHintSaysWhatAClickDoes)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    const QString text = QStringLiteral("A long description of what this setting does, far wider than the row it sits in, "
                                        "so that it has to be cut.\nAnd a second line.");
    auto* row = collapsibleDescription(new QLabel(text, &window), false);
    layout->addWidget(row);
    window.resize(240, 100);
    window.show();
    // The text is cut to the row's width, which is known only after the layout has run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_FALSE(row->isExpanded());
    // U+2026 is the ellipsis that marks the cut. Once open, the row shows the text unchanged, line
    // break included.
    EXPECT_TRUE(row->shownText().endsWith(QChar(0x2026)));
    EXPECT_EQ(row->accessibleDescription(), "Shows the full description");
    KivoTest::click(row, QPoint(row->width() - 2, 4));
    EXPECT_TRUE(row->isExpanded());
    EXPECT_EQ(row->shownText(), text);
    EXPECT_EQ(row->accessibleDescription(), "Collapses the description");
    // The keyboard works like a click, so the open row closes again.
    KivoTest::keyClick(row, Qt::Key_Space);
    EXPECT_FALSE(row->isExpanded());

    auto* open = collapsibleDescription(new QLabel(QStringLiteral("Short"), &window), true);
    EXPECT_TRUE(open->isExpanded());
    EXPECT_EQ(open->shownText(), "Short");
}

TEST(UIKitTappableDisclosureGroup, TheWholeHeaderToggles)
{
    for (const auto placement : {TappableDisclosureGroupStyle::ChevronPlacement::leading,
                                 TappableDisclosureGroupStyle::ChevronPlacement::trailing}) {
        Platform::VirtualClock clock;
        QWidget window;
        // Set before the group is created, so its motion runs on the virtual clock and is not
        // skipped.
        setKitClock(&window, &clock);
        setReduceMotion(&window, false);
        auto* layout = new QVBoxLayout(&window);
        auto* content = new QLabel(QStringLiteral("Inside"));
        auto* group = new TappableDisclosureGroup(new QLabel(QStringLiteral("More")), content,
                                                  TappableDisclosureGroupStyle(placement), true);
        layout->addWidget(group);
        window.resize(300, 80);
        window.show();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_TRUE(content->isVisible());
        EXPECT_TRUE(group->chevron()->isExpanded());
        // QRect::bottom() is the last row inside the rectangle: a header 20 high at y 0 has bottom
        // 19, so content without a gap starts at 20.
        EXPECT_EQ(content->y(), group->header()->geometry().bottom() + 1);  // no gap
        const int chevronX = group->chevron()->geometry().center().x();
        if (placement == TappableDisclosureGroupStyle::ChevronPlacement::trailing)
            EXPECT_GT(chevronX, group->header()->width() - 20);
        else
            EXPECT_LT(chevronX, 20);
        const int openHeight = group->height();
        KivoTest::click(group->header(), QPoint(group->header()->width() / 2, 4));
        // The logical state flips with the click, while the angle and height below still follow
        // the clock.
        EXPECT_FALSE(group->isExpanded());
        EXPECT_FALSE(group->chevron()->isExpanded());
        // The chevron turns back and the group shrinks together over 0.2 s.
        clock.advance(std::chrono::milliseconds(96));
        // 96 ms is inside the 200 ms motion, so the chevron is strictly between open (90) and
        // closed (0), and the height between the open group and the bare header.
        EXPECT_GT(group->chevron()->angle(), 0);
        EXPECT_LT(group->chevron()->angle(), 90);
        EXPECT_LT(group->height(), openHeight);
        EXPECT_GT(group->height(), group->header()->height());
        EXPECT_TRUE(content->isVisible()) << "the content stays under the shrinking group";
        // 296 ms have now passed, beyond the 200 ms. The content is hidden only at this end, and
        // no sleeper may remain on the clock.
        clock.advance(std::chrono::milliseconds(200));
        EXPECT_EQ(group->chevron()->angle(), 0);
        EXPECT_FALSE(content->isVisible());
        EXPECT_EQ(clock.sleeperCount(), 0);
    }
}

TEST(UIKitFocusResignLayer, ABlankClickEndsEditingAndControlsKeepTheirClicks)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit;
    layout->addWidget(field);
    layout->addStretch(1);
    resignFocusOnTap(&window);
    window.resize(300, 200);
    window.show();
    // A widget has keyboard focus only in the active window, so without this the assertion below
    // could not hold.
    QApplication::setActiveWindow(&window);
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    KivoTest::click(field);
    EXPECT_TRUE(field->hasFocus());
    // In the 300 by 200 window this point lies in the stretch below the field, on no control.
    KivoTest::click(&window, QPoint(150, 180));
    EXPECT_FALSE(field->hasFocus());

    field->setFocus();
    resignFirstResponder();
    // With an active window the field must have lost its focus; where the platform gives none, it
    // is expected to keep it.
    EXPECT_EQ(field->hasFocus(), QApplication::activeWindow() == nullptr);
}

TEST(UIKitLegibleSurface, TheBackdropPadsTheContentInItsShape)
{
    auto* content = new QLabel(QStringLiteral("Over the photo"));
    LegibleSurface* card = legibleOverArtwork(content, LegibleSurfaceShape::card(0), 0);
    card->show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // With no padding the content fills the card exactly.
    EXPECT_EQ(content->geometry(), card->rect());
    EXPECT_EQ(card->cornerRadius(), 0);
    delete card;

    auto* text = new QLabel(QStringLiteral("Over the photo"));
    LegibleSurface* capsule = legibleOverArtwork(text, LegibleSurfaceShape::capsule(), 8);
    capsule->show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Eight pixels of padding on every side: a capsule of 116 by 36 leaves 100 by 20 for the text,
    // starting at (8, 8).
    EXPECT_EQ(text->geometry(), capsule->rect().adjusted(8, 8, -8, -8));
    // Half the height makes the ends full semicircles. Dividing by 2.0 keeps the half pixel of an
    // odd height: 37 gives 18.5.
    EXPECT_EQ(capsule->cornerRadius(), capsule->height() / 2.0);
    delete capsule;
}

TEST(UIKitStatusLight, FourStatesWithBadgeAndAlert)
{
    Platform::VirtualClock clock;
    QWidget sheet;
    setKitClock(&sheet, &clock);
    setReduceMotion(&sheet, true);
    QPalette dark = sheet.palette();
    dark.setColor(QPalette::Window, QColor(60, 64, 72));
    sheet.setPalette(dark);
    sheet.setAutoFillBackground(true);
    auto* grid = new QGridLayout(&sheet);
    int column = 0;
    // Each state fills one column with three lights, so indexes 0 to 2 are ready and 3 to 5 busy.
    for (const State state : {State::ready, State::busy, State::problem, State::attention}) {
        grid->addWidget(new StatusLight(QStringLiteral("arrow.up.circle.fill"), state, 38, {}, 3), 0, column);
        grid->addWidget(new StatusLight(QStringLiteral("arrow.up.circle.fill"), state, 38, {}, 120, {}, 2), 1, column);
        grid->addWidget(new StatusLight(QStringLiteral("photo"), state, 19, {}, 7), 2, column);
        ++column;
    }
    auto* below = new QWidget;
    // The style is set on the parent, and the lights placed inside it take it from there. Only the
    // badge position differs from the preset.
    setStatusLightStyle(below, [] {
        StatusLightStyle s = StatusLightStyle::qorvalN();
        s.badgePosition = StatusLightBadgePosition::below;
        return s;
    }());
    auto* belowRow = new QHBoxLayout(below);
    belowRow->addWidget(new StatusLight(QStringLiteral("photo"), State::ready, 38, {}, 1234));
    belowRow->addWidget(new StatusLight(QStringLiteral("photo"), State::busy, 38, {}, 12));
    grid->addWidget(below, 3, 0, 1, 4);
    sheet.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const auto lights = sheet.findChildren<StatusLight*>();
    // Four states with three lights each, plus the two in the row below, whose indexes are 12 and
    // 13 because that row joins the sheet last.
    ASSERT_EQ(lights.size(), 14);
    EXPECT_EQ(lights[3]->shownState(), State::busy);
    // The plain count needs room under the disc.
    EXPECT_GT(lights[12]->sizeHint().height(), lights[0]->sizeHint().height());
    sheet.grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/status-lights.png"));
}
