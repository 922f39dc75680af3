// The presets section: its texts and rules, and the section over a scripted camera, a preset
// library in a temporary folder and a recording host presenter.

#include "TestSupport/FakeCamera.h"
#include "TestSupport/PlainTextLabels.h"
#include "TestSupport/TestSupport.h"
#include "KivoPTPKit/Presets/CameraPresetLibrary.h"
#include "KivoPTPUIKit/PTPHostPresenter.h"
#include "KivoPTPUIKit/PTPViewStyle.h"
#include "KivoPTPUIKit/PresetsSection.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualClock.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QMessageBox>
#include <gtest/gtest.h>

using namespace KivoPTPUIKit;
using KivoPTPKit::CameraPreset;
using KivoPTPKit::PTPConnectionState;
using KivoPTPKit::PTPSetting;
using Model = PresetsSectionModel;

namespace {

// Tests the presets section on two levels: the model's static text and name rules are called
// directly, and whole sections run over a shared fixture. The fixture joins a fake camera, a
// preset library in a temporary folder, a clock that moves only when told to, and a presenter that
// notes each request and keeps its completion. A test clicks a button or triggers a menu action,
// answers the dialog by calling the kept completion, lets events run and then reads the rows, the
// library or the camera's calls. Sections whose parent has no presenter show their own dialogs
// instead, and the tests find these as child widgets.
TEST(PresetsSectionTexts, ShareTitleDefaultNameAndTrim)
{
    EXPECT_EQ(Model::shareAllTitle(1), "Share 1 Preset as JSON");
    EXPECT_EQ(Model::shareAllTitle(2), "Share 2 Presets as JSON");
    EXPECT_EQ(Model::shareAllTitle(0), "Share 0 Presets as JSON");
    // The locale is passed in, so the expected text does not depend on the machine's default:
    // 14:07 has to come out as 2:07 PM.
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QDateTime afternoon(QDate(2025, 3, 5), QTime(14, 7), Qt::LocalTime);
    EXPECT_EQ(Model::defaultPresetName("Canon EOS R6", afternoon, us), "Canon EOS R6 — Mar 5, 2:07 PM");
    // An empty camera name falls back to the word Camera, so a default name never starts with the
    // dash.
    EXPECT_EQ(Model::defaultPresetName({}, afternoon, us), "Camera — Mar 5, 2:07 PM");
    EXPECT_EQ(Model::trimmedName(" \tStudio\t "), "Studio");
    EXPECT_EQ(Model::trimmedName("Studio\n"), "Studio\n") << "line breaks are not blanks here";
    // A name of blanks alone trims to an empty string, the case in which saving is refused further
    // down.
    EXPECT_EQ(Model::trimmedName(" \t "), "");
}

TEST(PresetsSectionTexts, ModelMismatchIgnoresCaseOnlyAndNeedsBothNamesAndAConnection)
{
    // The expected value is the connected camera's name when there is a mismatch to report, and
    // nullopt when there is none.
    struct Case { bool connected; QString camera, preset; std::optional<QString> expected; };
    const QList<Case> cases{
        {true, "Canon EOS R6", "canon eos r6", std::nullopt},
        {true, "Canon EOS R6", "Canon EOS R5", QString("Canon EOS R6")},
        {true, "Canon EOS R6", "Canon EOS R6 ", QString("Canon EOS R6")},   // no trimming
        {false, "Canon EOS R6", "Canon EOS R5", std::nullopt},
        {true, "", "Canon EOS R5", std::nullopt},
        {true, "Canon EOS R6", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Model::mismatchedCameraName(c.connected, c.camera, c.preset), c.expected)
            << c.camera.toStdString() << " / " << c.preset.toStdString();
    }
}

TEST(PresetsSectionTexts, ApplyStatusWithAndWithoutSkippedSettings)
{
    KivoPTPKit::PresetApplyReport report;
    EXPECT_EQ(Model::applyStatusText("Studio", "Canon EOS R6", report), "Applied \"Studio\" to Canon EOS R6.");
    // Skipped settings are listed in report order, each as the setting's word and the wanted
    // value. With an empty report, as above, the whole second sentence is left out.
    report.skipped = {{PTPSetting::iso, "25600"}, {PTPSetting::imageQuality, "RAW"}};
    EXPECT_EQ(Model::applyStatusText("Studio", "Canon EOS R6", report),
              "Applied \"Studio\" to Canon EOS R6. Not available on this camera: ISO 25600, image quality RAW.");
    // Only the name and the source model are filled in, which is enough for the texts below.
    CameraPreset preset;
    preset.name = "Studio";
    preset.sourceCameraModel = "Canon EOS R5";
    EXPECT_EQ(Model::crossModelMessage(preset, "Canon EOS R6"),
              "\"Studio\" was saved from the Canon EOS R5. The connected camera is the Canon EOS R6. Apply its "
              "settings anyway?");
    EXPECT_EQ(Model::deleteMessage(preset), "Permanently delete \"Studio\"? This cannot be undone.");
    EXPECT_EQ(Model::overwriteTitle(preset, QString("Canon EOS R6")),
              "Overwrite with Current — preset is for Canon EOS R5, connected: Canon EOS R6");
    // The second argument has the form that mismatchedCameraName returns, so nullopt means no
    // mismatch and the title stays plain.
    EXPECT_EQ(Model::overwriteTitle(preset, std::nullopt), "Overwrite with Current");
}

// Stands in for the host's dialogs without showing anything. Each request adds one string to
// calls, starting with its kind, so a test can check both the number of requests and their
// wording. Prompts and confirmations stay open until the test calls the stored completion, and it
// may call one more than once.
struct RecordingPresenter : PTPHostPresenting {
    QStringList calls;
    // Holds the latest prompt's completion. It is empty until a prompt has been requested, so
    // tests check calls before they invoke it.
    std::function<void(std::optional<QString>)> promptCompletion;
    std::function<void(bool)> confirmCompletion;
    QList<QUrl> shared;
    void share(QList<QUrl> urls) override { calls << "share"; shared = urls; }
    void message(QString title, QString) override { calls << "message " + title; }
    void prompt(QString title, QString, QString initial, QString action,
                std::function<void(std::optional<QString>)> completion) override
    {
        // The fields are joined with a bar in the order title, initial text, action. The prompt's
        // message is not recorded.
        calls << QStringList{"prompt", title, initial, action}.join('|');
        promptCompletion = std::move(completion);
    }
    void confirm(QString title, QString message, QString action, bool destructive,
                 std::function<void(bool)> completion) override
    {
        // The destructive flag goes last as a word, so a test can check the button and its style
        // by the end of the string alone.
        calls << QStringList{"confirm", title, message, action, destructive ? "destructive" : "plain"}.join('|');
        confirmCompletion = std::move(completion);
    }
    // The completion is dropped, so an import request gets no answer here.
    void importFiles(QStringList, std::function<void(std::optional<QUrl>)>) override { calls << "importFiles"; }
    void screen(QString title, std::unique_ptr<QWidget>) override { calls << "screen " + title; }
};

// Member order matters: the folder must exist before the defaults and the library build paths in
// it, and the clock before the library that takes it. Destruction runs the other way, so the host
// widget goes before the presenter it points to.
struct PresetsFixture : ::testing::Test {
    QTemporaryDir dir;
    Platform::UserDefaults defaults{dir.filePath("defaults.ini")};
    // Time stands still until a test calls advance, which makes list order and timers exact.
    Platform::VirtualClock clock{QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC)};
    KivoPTPKit::CameraPresetLibrary library{defaults, clock, dir.filePath("CameraPresets"), dir.filePath("share")};
    KivoTest::FakeCamera camera;
    RecordingPresenter presenter;
    QWidget host;

    void SetUp() override
    {
        camera.state = PTPConnectionState::connected();
        camera.name = "Canon EOS R6";
        camera.manufacturer = "Canon Inc.";
        // Slot 2 is the ISO: capture reads it into the preset's iso, and applying such a preset
        // reaches the camera as "setISO 400".
        camera.values[2] = "400";
        camera.options[2] = {"100", "400", "800"};
        // Sections built with host as their parent send their dialogs to the recorder. A test that
        // wants the section's own dialogs uses another parent.
        setPtpHostPresenter(&host, &presenter);
    }
    // Saves a preset of the camera's present settings under a chosen source model and returns it,
    // so a test can use its id later.
    CameraPreset stored(const QString& name, const QString& model)
    {
        CameraPreset preset = library.capture(camera, name);
        preset.sourceCameraModel = model;
        // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
        // returns void.
        EXPECT_TRUE(library.save(preset));
        // Gives the next preset a later time. The list shows the newest first, so the order of
        // these calls fixes the order of the rows.
        clock.advance(std::chrono::seconds(1));
        return preset;
    }
    // Matches by prefix, so "Overwrite with Current" also finds the item when a mismatch note
    // follows those words. Returns null when no item fits.
    static QAction* action(QMenu* menu, const QString& prefix)
    {
        for (QAction* a : menu->actions()) {
            if (a->text().startsWith(prefix)) return a;
        }
        return nullptr;
    }
};

TEST_F(PresetsFixture, SavingThroughTheHostPromptTrimsAndIgnoresBlankNames)
{
    PresetsSection section(library, &camera, clock, PTPViewStyle::unstyled(), &host);
    // The host is never shown, so isVisible would be false for every child; isHidden tells only
    // whether the section hid the widget itself.
    EXPECT_EQ(section.emptyLabel()->isHidden(), false);
    EXPECT_TRUE(section.shareAllButton()->isHidden());
    ASSERT_TRUE(section.saveButton()->isEnabled());
    section.saveButton()->click();
    ASSERT_EQ(presenter.calls.size(), 1);
    // Only the start is compared; the date and time after the dash are left out of the check.
    EXPECT_TRUE(presenter.calls[0].startsWith("prompt|Save Preset|Canon EOS R6 — ")) << presenter.calls[0].toStdString();
    // The same completion gets a padded name, a blank one and a cancel. Only the first may save,
    // which the single row below confirms.
    presenter.promptCompletion(QString("  Studio \t"));
    presenter.promptCompletion(QString(" \t "));
    presenter.promptCompletion(std::nullopt);
    QApplication::processEvents();
    EXPECT_EQ(section.rowNames(), QStringList{"Studio"});
    EXPECT_EQ(library.presets()[0].iso->label, "400");
    EXPECT_EQ(section.shareAllButton()->text(), "Share 1 Preset as JSON");
    EXPECT_FALSE(section.shareAllButton()->isHidden());
    section.shareAllButton()->click();
    EXPECT_EQ(presenter.shared.size(), 1);

    // Without a connection, saving and applying are off, while Delete needs only the library and
    // stays on.
    camera.setState(PTPConnectionState::searching());
    QApplication::processEvents();
    EXPECT_FALSE(section.saveButton()->isEnabled());
    EXPECT_FALSE(action(section.rowMenu(0), "Apply")->isEnabled());
    EXPECT_TRUE(action(section.rowMenu(0), "Delete")->isEnabled());
}

TEST_F(PresetsFixture, WithoutAHostTheSectionsOwnPromptRefusesABlankName)
{
    QWidget plain;
    auto* section = new PresetsSection(library, &camera, clock, PTPViewStyle::unstyled(), &plain);
    plain.show();
    // The click returns while the prompt is still open, so the test can go on and fill it in.
    section->saveButton()->click();
    auto* prompt = section->findChild<QDialog*>("savePresetPrompt");
    ASSERT_NE(prompt, nullptr);
    auto* field = prompt->findChild<QLineEdit*>();
    QPushButton* save = nullptr;
    for (QPushButton* button : prompt->findChildren<QPushButton*>()) {
        if (button->text() == "Save") save = button;
    }
    ASSERT_TRUE(field && save);
    EXPECT_TRUE(field->text().startsWith("Canon EOS R6 — "));
    EXPECT_EQ(field->placeholderText(), "Preset name");
    // The host path drops a blank name after the answer; here the Save button is disabled, so no
    // such answer can be given.
    field->setText(" \t ");
    EXPECT_FALSE(save->isEnabled());
    field->setText("  Night ");
    save->click();
    QApplication::processEvents();
    EXPECT_EQ(section->rowNames(), QStringList{"Night"});
    // The recorder belongs to host, not to plain, so it must have seen nothing.
    EXPECT_TRUE(presenter.calls.isEmpty());
}

TEST_F(PresetsFixture, ACaseOnlyMismatchAppliesUnaskedAndAnotherModelAsksFirst)
{
    stored("Other body", "Canon EOS R5");
    stored("Same body", "canon eos r6");
    // Both presets hold ISO 400. Moving the camera to 800 gives Apply a real change to make.
    camera.values[2] = "800";
    PresetsSection section(library, &camera, clock, PTPViewStyle::unstyled(), &host);
    // "Same body" was saved a second later, so it is row 0.
    ASSERT_EQ(section.rowNames(), (QStringList{"Same body", "Other body"}));

    action(section.rowMenu(0), "Apply")->trigger();
    EXPECT_TRUE(presenter.calls.isEmpty()) << "a name that differs only in case needs no confirmation";
    // Applying finishes after trigger returns, so the test waits for the status text.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return section.model().applyStatus().has_value(); }));
    EXPECT_EQ(section.model().applyStatus()->text, "Applied \"Same body\" to Canon EOS R6.");
    EXPECT_TRUE(camera.calls.contains("setISO 400")) << camera.calls.join(", ").toStdString();

    QMenu* other = section.rowMenu(1);
    QAction* overwrite = action(other, "Overwrite with Current");
    EXPECT_EQ(overwrite->text(), "Overwrite with Current — preset is for Canon EOS R5, connected: Canon EOS R6");
    EXPECT_FALSE(overwrite->isEnabled());
    action(other, "Apply")->trigger();
    ASSERT_EQ(presenter.calls.size(), 1);
    EXPECT_TRUE(presenter.calls[0].startsWith("confirm|Apply to a Different Camera?|\"Other body\" was saved"));
    EXPECT_TRUE(presenter.calls[0].endsWith("|Apply|plain"));
    // Empties the log, so that a call found after the refusal could only come from the refused
    // apply.
    camera.calls.clear();
    presenter.confirmCompletion(false);
    QApplication::processEvents();
    EXPECT_TRUE(camera.calls.isEmpty());
}

TEST_F(PresetsFixture, OverwritingAThenBKeepsBsMarkForItsOwnTwoSeconds)
{
    const CameraPreset a = stored("A", "Canon EOS R6");
    const CameraPreset b = stored("B", "Canon EOS R6");
    Model& model = *new Model(library, &camera, clock, &host);
    // Times from here: A is marked at 0 ms and B at 1500 ms, so A's two seconds end at 2000 ms and
    // B's at 3500 ms.
    model.overwritePreset(a);
    EXPECT_EQ(model.justOverwrote(), a.id);
    clock.advance(std::chrono::milliseconds(1500));
    model.overwritePreset(b);
    EXPECT_EQ(model.justOverwrote(), b.id);
    clock.advance(std::chrono::milliseconds(500));   // A's timer ends: B's mark stays
    QApplication::processEvents();
    EXPECT_EQ(model.justOverwrote(), b.id);
    // Reaches 3499 ms, the last millisecond of B's mark; the next step of 1 ms ends it.
    clock.advance(std::chrono::milliseconds(1499));
    QApplication::processEvents();
    EXPECT_EQ(model.justOverwrote(), b.id);
    clock.advance(std::chrono::milliseconds(1));
    QApplication::processEvents();
    EXPECT_EQ(model.justOverwrote(), std::nullopt);

    // The same preset twice: the mark goes 2 s after the first overwrite.
    model.overwritePreset(a);
    clock.advance(std::chrono::milliseconds(1000));
    // This second overwrite does not extend the mark: it comes 1000 ms after the first and the
    // mark is gone 1000 ms later.
    model.overwritePreset(a);
    clock.advance(std::chrono::milliseconds(1000));
    QApplication::processEvents();
    EXPECT_EQ(model.justOverwrote(), std::nullopt);
    EXPECT_EQ(library.presets()[0].id, a.id) << "an overwrite moves the preset to the top";
}

TEST_F(PresetsFixture, DeleteAsksAsDestructiveAndTheLastDeleteEmptiesTheList)
{
    stored("Only", "Canon EOS R6");
    PresetsSection section(library, &camera, clock, PTPViewStyle::unstyled(), &host);
    action(section.rowMenu(0), "Delete")->trigger();
    ASSERT_EQ(presenter.calls.size(), 1);
    EXPECT_EQ(presenter.calls[0],
              "confirm|Delete Preset?|Permanently delete \"Only\"? This cannot be undone.|Delete|destructive");
    // Answers yes to the recorded request; the delete happens only through this completion.
    presenter.confirmCompletion(true);
    QApplication::processEvents();
    EXPECT_TRUE(section.rowNames().isEmpty());
    EXPECT_FALSE(section.emptyLabel()->isHidden());
    EXPECT_TRUE(section.shareAllButton()->isHidden());
}

// A row's time reads as the user's locale writes an abbreviated month, day, hour and minute: its
// order and month words, its own clock (24-hour where it keeps one, its AM/PM marker where not),
// no year and no seconds. The time is local, so the machine's time zone does not matter.
TEST_F(PresetsFixture, ARowsTimeFollowsTheUsersLocale)
{
    // A default QLocale is a copy of the current default, so the old one is kept here and put back
    // even when an ASSERT leaves the test early.
    struct Restore {
        QLocale before;
        ~Restore() { QLocale::setDefault(before); }
    } restore;
    // The values make mistakes visible: 15:05 tells a 24-hour clock from a 12-hour one, day 18
    // cannot be read as a month, and the 42 seconds must not appear.
    Platform::VirtualClock afternoon{QDateTime(QDate(2025, 12, 18), QTime(15, 5, 42), Qt::LocalTime)};
    KivoPTPKit::CameraPresetLibrary presets{defaults, afternoon, dir.filePath("Afternoon"), dir.filePath("AfternoonShare")};
    CameraPreset preset = presets.capture(camera, "Studio");
    ASSERT_TRUE(presets.save(preset));
    const struct {
        const char* locale;
        QString time;
    } cases[] = {
        {"en_US", QString::fromUtf8("Dec 18, 3:05\u202FPM")},
        {"en_AU", QString::fromUtf8("18 Dec, 3:05\u202Fpm")},
        {"en_GB", QStringLiteral("18 Dec, 15:05")},
        {"de_DE", QStringLiteral("18. Dez., 15:05")},
        {"fr_FR", QString::fromUtf8("18 déc., 15:05")},
        {"ja_JP", QString::fromUtf8("12月18日 15:05")},
    };
    for (const auto& c : cases) {
        // The default is changed before the section is built, so its rows are written in this
        // locale.
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        PresetsSection section(presets, &camera, afternoon, PTPViewStyle::unstyled());
        QStringList lines;
        // Picks the row's detail line by the camera name it starts with. With one preset stored,
        // exactly one such line is expected.
        for (const QLabel* label : section.findChildren<QLabel*>()) {
            if (label->text().startsWith(camera.name)) lines << label->text();
        }
        EXPECT_EQ(lines, QStringList{camera.name + " • " + c.time}) << c.locale << ": " << lines.join(" | ").toStdString();
    }
}

// A preset named with markup (typed, or from an imported file) and the camera model it came from
// show as typed in its row and in the section's own delete confirmation.
TEST_F(PresetsFixture, NamesWithMarkupShowAsTyped)
{
    const QString name = KivoTest::markupName();
    // The markup goes into the source model too, so both texts of the row are covered.
    stored(name, "EOS " + name);
    QWidget plain;
    auto* section = new PresetsSection(library, &camera, clock, PTPViewStyle::unstyled(), &plain);
    plain.show();
    EXPECT_TRUE(KivoTest::showsAsPlainText(*section, name));
    // plain has no presenter, so the confirmation is the section's own message box, found among
    // plain's children.
    action(section->rowMenu(0), "Delete")->trigger();
    auto* box = plain.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(KivoTest::showsAsPlainText(*box, name));
    box->reject();
}

} // namespace
