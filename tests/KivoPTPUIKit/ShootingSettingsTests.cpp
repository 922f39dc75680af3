/*
 * Checks the camera settings UI against FakeCamera, a scripted engine whose fields a test fills in
 * and whose `calls` list records the commands it receives. The tests follow the data in both
 * directions: engine state becomes rows, rows become pickers, and a chosen option goes back to the
 * engine as one setter call. Row rules are tested without widgets through the static `rows()` and
 * the picker's Model, while the widget tests trigger real menu actions. The rule throughout is
 * that what is displayed changes when the camera publishes a value, not when the user picks one.
 */
#include "TestSupport/FakeCamera.h"
#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoPTPUIKit/SettingPicker.h"
#include "KivoPTPUIKit/ShootingSettingsSection.h"
#include "TestSupport/TestSupport.h"

#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

using KivoPTPKit::PTPConnectionState;
using KivoPTPKit::PTPExposureSetting;
using KivoPTPUIKit::SettingPicker;
using KivoPTPUIKit::ShootingSettingsSection;
using KivoTest::FakeCamera;

namespace {

// Keeps the order of `rows()`, so comparing against a whole list catches a moved, missing or extra
// row alike.
QStringList labels(FakeCamera& camera)
{
    QStringList out;
    for (const auto& row : ShootingSettingsSection::rows(camera)) out << row.label;
    return out;
}

TEST(ShootingSettingsSection, ContractDefaultsShowOnlyTheFiveBasicRows)
{
    FakeCamera camera;
    EXPECT_EQ(labels(camera), (QStringList{"Aperture", "Shutter Speed", "ISO", "White Balance", "Quality / Resolution"}));
}

TEST(ShootingSettingsSection, VendorExtrasAppearWhereTheEngineSuppliesThem)
{
    FakeCamera camera;
    camera.modeLabel = QString();        // an empty mode still shows the line
    camera.lens = QString();             // an empty lens does not
    camera.familyOptions = {"JPEG", "HEIF"};
    // The family text picks the quality row's label: "HEIF 4:2:2" gives "HEIF Quality", while
    // "heif" and an unset family below both give "JPEG Quality".
    camera.family = "HEIF 4:2:2";
    camera.qualityOptions = {"Fine", "Standard"};
    camera.sizeOptions = {"L", "M"};
    EXPECT_EQ(labels(camera), (QStringList{"Camera Mode", "Aperture", "Shutter Speed", "ISO", "White Balance",
                                           "JPEG / HEIF", "Quality / Resolution", "HEIF Quality", "Image Size"}));

    camera.lens = "FE 24-70mm F2.8 GM II";
    // `familyOptions` is still filled here, so this flag alone removes the "JPEG / HEIF" row.
    camera.combinesFamily = true;
    camera.family = "heif";              // lower case is not HEIF
    const auto rows = ShootingSettingsSection::rows(camera);
    EXPECT_EQ(rows[1].label, "Lens");
    EXPECT_EQ(rows[1].value, "FE 24-70mm F2.8 GM II");
    EXPECT_FALSE(labels(camera).contains("JPEG / HEIF"));
    EXPECT_TRUE(labels(camera).contains("JPEG Quality"));
    camera.family.reset();
    EXPECT_TRUE(labels(camera).contains("JPEG Quality"));
}

TEST(ShootingSettingsSection, RowsCarryLocksAndDisplayOnlyFlagsPerSetting)
{
    FakeCamera camera;
    camera.locks[int(PTPExposureSetting::iso)] = "Auto ISO is on";
    camera.displayOnly[int(PTPExposureSetting::whiteBalance)] = true;
    const auto rows = ShootingSettingsSection::rows(camera);
    // With neither a mode nor a lens row the indexes are 0 Aperture, 2 ISO and 3 White Balance; an
    // extra row ahead of them would shift these.
    EXPECT_EQ(rows[2].lockReason, std::optional<QString>("Auto ISO is on"));
    EXPECT_FALSE(rows[2].isDisplayOnly);
    EXPECT_TRUE(rows[3].isDisplayOnly);
    EXPECT_FALSE(rows[0].lockReason.has_value());
}

TEST(SettingPicker, ValueMenuAndCheckRules)
{
    SettingPicker::Model model{"ISO", "", {}, {}, std::nullopt, false};
    EXPECT_EQ(model.displayedValue(), QStringLiteral("—"));
    EXPECT_FALSE(model.isMenuEnabled());
    EXPECT_EQ(model.menuEntries(), QStringList{"No options available"});

    model.options = {"100", "200"};
    model.value = "200";
    EXPECT_TRUE(model.isMenuEnabled());
    EXPECT_TRUE(model.isChecked("200"));
    EXPECT_FALSE(model.isChecked("200 "));
    // Value and options stay valid from here on, and the lock is cleared before the display-only
    // flag is set, so each one is shown to disable the menu by itself.
    model.lockReason = "Locked";
    EXPECT_FALSE(model.isMenuEnabled());
    model.lockReason.reset();
    model.isDisplayOnly = true;
    EXPECT_FALSE(model.isMenuEnabled());
}

TEST(SettingPicker, WidgetShowsBadgeLockReasonAndChecksTheCurrentOption)
{
    SettingPicker picker("White Balance", "Daylight", {"Auto", "Daylight"}, true, QStringLiteral("Set on the body"), {});
    picker.show();
    EXPECT_TRUE(picker.showsDisplayOnlyBadge());
    EXPECT_TRUE(picker.showsLockReason());
    EXPECT_FALSE(picker.menuButton()->isEnabled());
    EXPECT_EQ(picker.menuButton()->text(), "Daylight");
    const auto actions = picker.menu()->actions();
    // Stops the test before the indexing below could run past a shorter list.
    ASSERT_EQ(actions.size(), 2);
    EXPECT_FALSE(actions[0]->isChecked());
    EXPECT_TRUE(actions[1]->isChecked());
}

// The mark shows what the camera publishes: neither re-choosing the marked value nor a value the
// camera refuses (the engine publishes nothing new) may move or clear it.
TEST(SettingPicker, AClickLeavesTheMarkOnThePublishedValue)
{
    for (int clicked : {0, 1, 2}) {
        // Declared before the picker because the handler holds a reference to it.
        QStringList chosen;
        // The handler records the option and publishes nothing, which is how a refused value looks
        // to the picker.
        SettingPicker picker("ISO", "200", {"100", "200", "400"}, false, std::nullopt,
                             [&chosen](QString option) -> QCoro::Task<> { chosen << option; co_return; });
        const auto actions = picker.menu()->actions();
        ASSERT_EQ(actions.size(), 3);
        // Qt itself may change a checkable action's mark on trigger, so the picker has to end up
        // with "200" (index 1) marked whichever item was clicked.
        actions[clicked]->trigger();
        EXPECT_EQ(chosen, QStringList{actions[clicked]->data().toString()});
        for (int i = 0; i < 3; ++i) EXPECT_EQ(actions[i]->isChecked(), i == 1) << "clicked " << clicked << " item " << i;
    }
}

TEST(ShootingSettingsSection, ChoosingAnOptionAwaitsTheMatchingSetterOnce)
{
    FakeCamera camera;
    camera.state = PTPConnectionState::connected();
    camera.values[0] = "f/4";
    camera.options[0] = {"f/2.8", "f/4", "f/5.6"};
    camera.options[2] = {"100", "200"};
    camera.familyOptions = {"JPEG", "HEIF"};
    ShootingSettingsSection section(&camera, KivoPTPUIKit::PTPViewStyle::unstyled());
    ASSERT_NE(section.picker("Aperture"), nullptr);
    EXPECT_EQ(section.picker("Aperture")->menuButton()->text(), "f/4");

    section.picker("Aperture")->menu()->actions()[2]->trigger();
    section.picker("ISO")->choose("200");
    section.picker("JPEG / HEIF")->choose("HEIF");
    // ISO offers only "100" and "200", so this choice must reach no setter: four choices, three
    // recorded calls.
    section.picker("ISO")->choose("not offered");
    EXPECT_EQ(camera.calls, (QStringList{"setAperture f/5.6", "setISO 200", "setStillFormatFamily HEIF"}));

    // The row follows what the engine publishes, never a value of its own.
    camera.setValue(PTPExposureSetting::aperture, "f/5.6");
    // The picker is looked up again instead of being kept in a variable, so the check holds
    // whether the section updates it or replaces it.
    EXPECT_EQ(section.picker("Aperture")->menuButton()->text(), "f/5.6");
}

TEST(RefreshSection, EnabledOnlyWhileConnectedAndRefreshesOnce)
{
    FakeCamera camera;
    KivoPTPUIKit::RefreshSection section(&camera, KivoPTPUIKit::PTPViewStyle::unstyled());
    for (auto state : {PTPConnectionState::disconnected(), PTPConnectionState::searching(),
                       PTPConnectionState::connecting(), PTPConnectionState::error("x")}) {
        // The state changes after the section is built, so the button must follow the change and
        // not just read the state once.
        camera.setState(state);
        EXPECT_FALSE(section.button()->isEnabled());
    }
    camera.setState(PTPConnectionState::connected());
    // `click()` does nothing on a disabled button, so continuing would only produce a misleading
    // failure on `calls`.
    ASSERT_TRUE(section.button()->isEnabled());
    section.button()->click();
    // An exact match also proves that the state changes, connecting included, sent no command of
    // their own.
    EXPECT_EQ(camera.calls, QStringList{"refreshAllSettings"});
}

} // namespace
