// The card-backup picker: the Canon rows, the shared view over any make's model, and the
// settings screen's section chosen through the make's registered picker.

#include "TestSupport/FakeCamera.h"
#include "KivoPTPKit/Camera/VendorPieces.h"
#include "KivoPTPUIKit/CardBackupPicker.h"
#include "KivoPTPUIKit/CardBackupPickerView.h"
#include "KivoPTPUIKit/PTPCameraSettingsScreen.h"
#include "KivoPTPUIKit/PTPViewStyle.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace KivoPTPUIKit;
using KivoPTPKit::CardSlot;

namespace {

using Option = CardBackupOption;

// These checks call the picker's static rules directly, with no widget and no camera: connection
// state and slot list go in, the three rows come out.
TEST(CanonCardBackupPicker, RowsFollowConnectionAndSlots)
{
    // The slot passed here holds a 64 GB card, yet both card rows ask for a connection and are
    // disabled. Being offline therefore outranks whatever the slot list still says.
    const auto offline = CardBackupPicker::options(false, {CardSlot{1, true, 64'000'000'000ULL, {}, {}}});
    EXPECT_EQ(offline, (QList<Option>{{"off", "Off", "Connect a camera to change", false},
                                      {"card1", "Card 1", "Connect a camera to detect", false},
                                      {"card2", "Card 2", "Connect a camera to detect", false}}));

    struct Case { QList<CardSlot> cardSlotList; QString card1; bool card1Enabled; QString card2; };
    // Sizes are decimal: 64'000'000'000 bytes reads "64 GB" and 1'500'000'000'000 reads "1.5 TB".
    // An unknown size drops out and leaves the quoted name alone, and with neither size nor name
    // the row says "Card detected". A slot missing from the list is "Not present on this camera",
    // which differs from a listed slot without a card, "Slot empty".
    const QList<Case> cases{
        {{CardSlot{1, true, 64'000'000'000ULL, {}, QString("CARD1")}}, "64 GB \"CARD1\"", true, "Not present on this camera"},
        {{CardSlot{1, true, 1'500'000'000'000ULL, {}, QString()}}, "1.5 TB", true, "Not present on this camera"},
        {{CardSlot{1, true, {}, {}, QString()}}, "Card detected", true, "Not present on this camera"},
        {{CardSlot{1, false, {}, {}, {}}, CardSlot{2, true, {}, {}, QString("B")}}, "Slot empty", false, "\"B\""},
    };
    for (const auto& c : cases) {
        const auto options = CardBackupPicker::options(true, c.cardSlotList);
        // The rows are indexed below, so a wrong count has to end the test here.
        ASSERT_EQ(options.size(), 3);
        EXPECT_EQ(options[0], (Option{"off", "Off", "Photos transfer to this device only", true}));
        EXPECT_EQ(options[1].subtitle, c.card1);
        EXPECT_EQ(options[1].enabled, c.card1Enabled) << c.card1.toStdString();
        EXPECT_EQ(options[2].subtitle, c.card2);
    }
    // Even an empty slot list yields both card rows, so "card2" still finds its title. A key that
    // matches no row, such as "card3", falls back to "Off".
    const auto options = CardBackupPicker::options(true, {});
    EXPECT_EQ(CardBackupPicker::selectedTitle(options, "card2"), "Card 2");
    EXPECT_EQ(CardBackupPicker::selectedTitle(options, "card3"), "Off");
}

// A make's model as the shared view sees it, recording what the view asks of it.
class FakePickerModel : public CardBackupPickerModel {
public:
    using CardBackupPickerModel::CardBackupPickerModel;
    QList<Option> opts{{"off", "Off", "Photos transfer to this device only", true},
                       {"card1", "Card 1", "64 GB", true},
                       {"card2", "Card 2", "Slot empty", false}};
    // The starting key matches none of the options, which lets the first test see how the view
    // draws an unknown choice.
    QString key = "card3";
    QList<CardBackupInfoRow> info;
    QStringList calls;
    QList<Option> options() const override { return opts; }
    QString selectedTitle() const override { return CardBackupPicker::selectedTitle(opts, key); }
    bool isMarked(const Option& o) const override { return o.value == key; }
    // The call is recorded before the guard, so choosing the marked option again shows up in
    // `calls` but emits no change.
    void choose(const Option& o) override
    {
        calls << "choose " + o.value;
        if (isMarked(o)) return;
        key = o.value;
        emit changed();
    }
    QString footerText() const override { return "Footer of this make."; }
    QList<CardBackupInfoRow> infoRows() const override { return info; }
    void refreshCardSlots() override { calls << "refresh"; }
};

TEST(CardBackupPickerView, DrawsAnyModelAndRefreshesEachTimeItIsShown)
{
    // The model is declared before the window that owns the view, so it is destroyed after the
    // view that points to it.
    FakePickerModel model;
    QWidget window;
    auto* view = new CardBackupPickerView(&model, true, PTPViewStyle::unstyled(), &window);
    ASSERT_NE(view->footer(), nullptr);
    EXPECT_EQ(view->footer()->text(), "Footer of this make.");
    EXPECT_EQ(view->menuButton()->text(), "Off") << "a key no option has shows Off";
    auto actions = view->menu()->actions();
    ASSERT_EQ(actions.size(), 3);
    for (QAction* a : actions) EXPECT_FALSE(a->isChecked()) << "card3 marks nothing";
    EXPECT_EQ(actions[1]->text(), "Card 1\t64 GB");
    EXPECT_FALSE(actions[2]->isEnabled());

    window.show();
    // Exactly one entry means that building the view asks for nothing and that the refresh comes
    // from showing it. No events are run in between, so the refresh must happen within show().
    EXPECT_EQ(model.calls, QStringList{"refresh"});
    view->choose("card1");
    QApplication::processEvents();
    EXPECT_EQ(view->menuButton()->text(), "Card 1");
    // The actions are fetched again, since the pointers taken before the choice need not survive a
    // rebuilt menu.
    EXPECT_TRUE(view->menu()->actions()[1]->isChecked());
    window.hide();
    window.show();
    // Hiding adds no call, while the second show adds its own refresh.
    EXPECT_EQ(model.calls, (QStringList{"refresh", "choose card1", "refresh"}));

    model.info = {{"Recording to", "Slot 1"}};
    emit model.changed();
    QApplication::processEvents();
    EXPECT_EQ(view->shownInfoRows(), model.info);

    CardBackupPickerView bare(&model, false, PTPViewStyle::unstyled());
    EXPECT_EQ(bare.footer(), nullptr);
}

// Re-choosing the marked item, or a choice the model does not take, leaves exactly the model's
// choice marked (Qt would flip the clicked item's mark otherwise).
TEST(CardBackupPickerView, AClickNeverMarksWhatTheModelDidNotChoose)
{
    // It records the request but keeps its key and emits nothing, so the view gets no signal that
    // would prompt it to redraw the marks.
    class RefusingModel : public FakePickerModel {
    public:
        void choose(const Option& o) override { calls << "choose " + o.value; }
    };
    struct Case { QString clicked; bool refuses; QString marked; };
    // With the key at "off", the first case moves the mark. The second reaches the early return in
    // choose() and emits no change, and the third is refused. In the last two the view must put
    // the mark right without a signal.
    const QList<Case> cases{{"card1", false, "card1"}, {"off", false, "off"}, {"card1", true, "off"}};
    for (const Case& c : cases) {
        std::unique_ptr<FakePickerModel> model = c.refuses ? std::make_unique<RefusingModel>() : std::make_unique<FakePickerModel>();
        // Writing the key emits nothing, so it is set before the view is built and first reads it.
        model->key = "off";
        CardBackupPickerView view(model.get(), false, PTPViewStyle::unstyled());
        view.choose(c.clicked);
        QApplication::processEvents();
        EXPECT_EQ(model->calls, QStringList{"choose " + c.clicked});
        QStringList marked;
        // Collecting every checked action also catches a second mark left beside the right one.
        for (QAction* a : view.menu()->actions()) if (a->isChecked()) marked << a->data().toString();
        EXPECT_EQ(marked, QStringList{c.marked}) << c.clicked.toStdString() << " refused " << c.refuses;
    }
}

TEST(CardBackupSection, TheScreenShowsTheMakesPickerOrNoSection)
{
    using Section = PTPCameraSettingsScreen::Rules::Section;
    // The block below ends the lifetime of the first screen and registration before the same
    // camera gets another make's pieces.
    KivoTest::FakeCamera camera;
    {
        auto pieces = camera.vendorPieces(KivoPTPKit::CameraVendor::sony);
        auto registration = KivoPTPKit::VendorPieceProvider::shared().add(camera, pieces);
        PTPCameraSettingsScreen screen({&camera});
        screen.show();
        EXPECT_FALSE(screen.shownSections().contains(Section::cardBackup)) << "a make without a picker has no section";
        EXPECT_EQ(screen.cardBackupPicker(), nullptr);
    }
    auto pieces = camera.vendorPieces(KivoPTPKit::CameraVendor::nikon);
    // The factory hands back a plain QObject, and passing the parent on leaves ownership of the
    // model with that parent.
    pieces.makeCardBackupPicker = [](QObject* parent) -> QObject* { return new FakePickerModel(parent); };
    auto registration = KivoPTPKit::VendorPieceProvider::shared().add(camera, pieces);
    PTPCameraSettingsScreen screen({&camera});
    screen.show();
    EXPECT_TRUE(screen.shownSections().contains(Section::cardBackup));
    ASSERT_NE(screen.cardBackupPicker(), nullptr);
    // The section shows the footer text in a label of its own, so the picker inside it is built
    // without one.
    EXPECT_EQ(screen.cardBackupPicker()->footer(), nullptr);
    EXPECT_EQ(screen.cardBackupFooter()->text(), "Footer of this make.");
    EXPECT_EQ(screen.shownSections(), PTPCameraSettingsScreen::Rules::sections(screen.facts()));
}

} // namespace
