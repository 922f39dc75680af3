// The capture pipeline section: the badge rule and the texts (pure), then the section over a real
// Canon engine and its save folder: the sheet page filling its statistics, RAW side files deleted
// only after the confirmation, a failed probe, and the copied report with its label reset.

#include "KivoPTPKit/CanonEngineTestSupport.h"
#include "KivoPTPUIKit/CapturePipelineSection.h"
#include "TestSupport/FakeCamera.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PlainTextLabels.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

using namespace KivoPTPUIKit;
using KivoPTPKit::CaptureSaveHealth;
using Presenter = CapturePipelinePresenter;

namespace {

// Checks the presenter's rules as plain functions, then runs sections over real files in the
// engine's save folder. The sections of a test share one health object, which holds the last probe
// and any save trouble, so a probe started from one section changes the badge of another. Showing
// a section starts a probe that finishes later, and tests wait for it before they read a result.
// The probe's trigger text tells which action started it, which is how a test knows that a new
// probe has replaced the old one.
TEST(CapturePipelinePresenter, TheFirstBadgeRuleThatAppliesDecides)
{
    const CaptureSaveHealth::ProbeResult passed{QDateTime::currentDateTime(), true, "/p", {}, "launch"};
    const CaptureSaveHealth::ProbeResult failed{QDateTime::currentDateTime(), false, "/p", "POSIX#13 denied", "launch"};
    // The fields are the file count, the total bytes and the date of the newest file.
    const CaptureSaveHealth::ScratchStats two{2, 20, std::nullopt};
    const CaptureSaveHealth::ScratchStats three{3, 30, std::nullopt};
    const CaptureSaveHealth::ScratchStats none{};
    struct Row {
        std::optional<CaptureSaveHealth::ProbeResult> probe;
        bool stranded;
        std::optional<CaptureSaveHealth::ScratchStats> scratch, raw;
        std::optional<QString> text;
        QString symbol;
        Presenter::Tone tone;
        bool bold;
    };
    // The rows fix the precedence: a failed probe beats waiting files, waiting files beat a passed
    // probe, and with neither files nor a probe there is no badge. The stranded flag decides
    // whether the scratch files count: with 2 scratch and 3 RAW files the badge reads 3 when it is
    // off and 5 when it is on. An unknown count adds nothing, as in the row that reads 2.
    const Row rows[] = {
        {failed, true, two, three, "Not writable", "xmark.octagon.fill", Presenter::Tone::error, true},
        {passed, false, two, three, "3", "exclamationmark.triangle.fill", Presenter::Tone::warning, true},
        {passed, true, two, three, "5", "exclamationmark.triangle.fill", Presenter::Tone::warning, true},
        {std::nullopt, true, two, std::nullopt, "2", "exclamationmark.triangle.fill", Presenter::Tone::warning, true},
        {passed, false, two, none, "OK", "checkmark.circle.fill", Presenter::Tone::success, false},
        {passed, true, std::nullopt, std::nullopt, "OK", "checkmark.circle.fill", Presenter::Tone::success, false},
        {std::nullopt, false, two, none, std::nullopt, {}, {}, false},
        {std::nullopt, true, std::nullopt, std::nullopt, std::nullopt, {}, {}, false},
    };
    for (const Row& row : rows) {
        const auto badge = Presenter::badge(row.probe, row.stranded, row.scratch, row.raw);
        // A row without a text expects no badge at all, so its symbol and tone are not compared.
        const std::optional<Presenter::Badge> expected =
            row.text ? std::optional(Presenter::Badge{*row.text, row.symbol, row.tone, row.bold}) : std::nullopt;
        EXPECT_EQ(badge, expected) << row.text.value_or("none").toStdString();
    }
}

TEST(CapturePipelinePresenter, TextsFollowCountsAndState)
{
    EXPECT_EQ(Presenter::deleteTitle(1), "Delete 1 RAW file?");
    EXPECT_EQ(Presenter::deleteTitle(2), "Delete 2 RAW files?");
    EXPECT_EQ(Presenter::copyLabel(false), "Copy Pipeline Report");
    EXPECT_EQ(Presenter::copyLabel(true), "Report Copied");
    EXPECT_NE(Presenter::footer(true), Presenter::footer(false));
    EXPECT_TRUE(Presenter::footer(true).contains("Stranded Photos"));
    EXPECT_FALSE(Presenter::footer(false).contains("Stranded"));
    // The current time is passed in, so the relative texts do not depend on when the test runs.
    const QDateTime now(QDate(2026, 3, 14), QTime(12, 0));
    // Without a newest date there is no line at all, not an empty one.
    EXPECT_EQ(Presenter::newestLine({1, 5, std::nullopt}, now), std::nullopt);
    EXPECT_EQ(Presenter::newestLine({1, 5, now.addSecs(-300)}, now), "newest 5 minutes ago");
    EXPECT_EQ(Presenter::relativeDate(now.addDays(-1), now), "1 day ago");
}

// Sizes in the file manager's decimal style, on the count line and the destructive button alike.
TEST(CapturePipelinePresenter, SizesAreDecimal)
{
    struct Case { qint64 bytes; QString text; };
    // 1,500,000 bytes tells decimal from binary units: divided by 1,000,000 it is 1.5 MB, while
    // 1,048,576 would give about 1.4. Kilobytes are rounded to whole numbers, so 4,880 bytes read
    // as 5 KB, and zero has a wording of its own.
    const QList<Case> cases{{0, "Zero KB"}, {5000, "5 KB"}, {4'880, "5 KB"}, {1'500'000, "1.5 MB"}, {2'500'000'000, "2.5 GB"}};
    for (const Case& c : cases) {
        EXPECT_EQ(Presenter::countLine({3, c.bytes, std::nullopt}), "3 (" + c.text + ")") << c.bytes;
        EXPECT_EQ(Presenter::deleteButton(c.bytes), "Delete " + c.text) << c.bytes;
    }
}

// Adds a health object to the engine fixture. It is given the engine's pointer, so it is created
// after the base SetUp and released before the base TearDown.
class CapturePipelineScreen : public CanonEngineTest::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        ASSERT_TRUE(QDir().mkpath(Engine::saveDirectory()));
        // The folder is passed as a function and not as a path, so a test can change the save
        // directory later and the next probe uses the new one.
        health = std::make_unique<CaptureSaveHealth>([] { return Engine::saveDirectory(); }, center, engine.get());
    }
    void TearDown() override
    {
        health.reset();
        Fixture::TearDown();
    }
    // Creates a file of an exact size, so that counts and byte totals are known in advance. A
    // failed ASSERT here leaves this helper but not the test that called it.
    void put(const QString& name, qsizetype size)
    {
        QFile file(saveDir().filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
    }
    static void shoot(QWidget* widget, const char* name)
    {
        // Rows shown a moment ago lay out on the next turn of the event loop; settle them first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        widget->grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/capture-pipeline-%1.png").arg(QLatin1String(name)));
    }
    bool probed() const { return health->lastProbe().has_value(); }
    std::unique_ptr<CaptureSaveHealth> health;
};

TEST_F(CapturePipelineScreen, TheSheetPageFillsItsStatisticsAndDeletesRawOnlyAfterTheConfirmation)
{
    put("a.jpg", 100);
    put("c.CR3", 2000);
    put("d.CR3", 3000);
    using Section = CapturePipelineSection;
    Section summary({std::nullopt, false, Section::Presentation::sheet, {}}, *health, engine.get());
    summary.resize(420, 80);
    // Before the section is shown there is neither a probe nor a count, so there is no badge.
    EXPECT_FALSE(summary.currentBadge().has_value());
    summary.show();
    ASSERT_TRUE(KivoTest::waitUntil([this] { return probed(); }));
    EXPECT_EQ(health->lastProbe()->trigger, "settings");
    // The photo is not counted with the stranded row hidden; the two RAW side files are.
    ASSERT_TRUE(summary.currentBadge().has_value());
    EXPECT_EQ(summary.currentBadge()->text, "2");
    shoot(&summary, "summary");

    summary.summaryButton()->click();
    ASSERT_NE(summary.sheet(), nullptr);
    // The sheet holds a second section with statistics of its own. They arrive after the page is
    // shown, hence the wait before they are read.
    auto* page = summary.sheet()->findChild<Section*>();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(KivoTest::waitUntil([page] { return page->isVisible() && page->rawStats().has_value(); }));
    EXPECT_EQ(page->rawStats()->count, 2);
    EXPECT_TRUE(page->deleteButton()->isVisible());
    shoot(summary.sheet(), "sheet");

    // Cancel goes first because it must leave both RAW files in place for the confirmed round,
    // which then deletes the same two.
    for (const bool confirm : {false, true}) {
        page->deleteButton()->click();
        // The click returns while the box is still open, so the box can be found as a child of the
        // page and answered from here.
        auto* box = page->findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Delete 2 RAW files?");
        if (confirm) shoot(box, "confirm");
        QAbstractButton* choice = nullptr;
        // Comparing the role test with the flag picks the destructive button when confirming and
        // the other one when not.
        for (QAbstractButton* button : box->buttons())
            if ((box->buttonRole(button) == QMessageBox::DestructiveRole) == confirm) choice = button;
        ASSERT_NE(choice, nullptr);
        // The button names the RAW total, 2000 + 3000 = 5000 bytes, shown as 5 KB; the 100-byte
        // photo is not part of it.
        EXPECT_EQ(choice->text(), confirm ? Presenter::deleteButton(5000) : QStringLiteral("Cancel"));
        choice->click();
        // The box has to be gone before the next round, or the search there could find the old
        // one.
        ASSERT_TRUE(KivoTest::waitUntil([page] { return !page->findChild<QMessageBox*>(); }));
        EXPECT_EQ(saveDir().exists("c.CR3"), !confirm);
        EXPECT_EQ(page->rawStats()->count, confirm ? 0 : 2);
    }
    EXPECT_TRUE(saveDir().exists("a.jpg"));
    // With no RAW files left there is nothing to delete, so the button hides.
    EXPECT_FALSE(page->deleteButton()->isVisible());

    auto* done = summary.sheet()->findChild<QPushButton*>();
    for (auto* button : summary.sheet()->findChildren<QPushButton*>())
        if (button->text() == "Done") done = button;
    // The first button found is just a starting value for the search; this check proves that the
    // loop reached the Done button before it is clicked.
    ASSERT_EQ(done->text(), "Done");
    done->click();
    ASSERT_TRUE(KivoTest::waitUntil([&summary] { return summary.sheet() == nullptr; }));
}

TEST_F(CapturePipelineScreen, AFailedProbeShowsNotWritableWithItsDetailOverWaitingFiles)
{
    put("c.CR3", 10);
    const QString blocker = saveDir().filePath("blocker");
    // An ordinary file stands where the new save path needs a folder, so nothing can be created
    // below it and the probe has to fail. It does not add to the badge, which counts 1 for the RAW
    // file.
    put("blocker", 1);
    using Section = CapturePipelineSection;
    Section section({std::nullopt, true, Section::Presentation::inlineRows, {}}, *health, engine.get());
    Section summary({std::nullopt, true, Section::Presentation::sheet, {}}, *health, engine.get());
    section.show();
    ASSERT_TRUE(KivoTest::waitUntil([this] { return probed(); }));
    summary.show();
    ASSERT_TRUE(summary.currentBadge().has_value());
    EXPECT_EQ(summary.currentBadge()->text, "1");
    // The change alone starts nothing that the test relies on; the click on the test button starts
    // the probe that meets the new path.
    Engine::setSaveDirectory(blocker + "/inside");
    section.testButton()->click();
    // The earlier wait made sure that a probe exists, so its result can be read here without
    // checking for one.
    ASSERT_TRUE(KivoTest::waitUntil([this] { return !health->lastProbe()->ok; }));
    EXPECT_EQ(health->lastProbe()->trigger, "manual");
    ASSERT_TRUE(summary.currentBadge().has_value());
    // The summary was not clicked or shown again. It reads the shared health object, and the
    // failed probe now outranks the waiting file that gave the 1.
    EXPECT_EQ(summary.currentBadge()->text, "Not writable");
    const auto labels = section.findChildren<QLabel*>();
    const bool detailShown = std::any_of(labels.begin(), labels.end(), [this](QLabel* label) {
        return label->isVisible() && label->text() == health->lastProbe()->detail;
    });
    EXPECT_TRUE(detailShown);
    section.resize(480, section.sizeHint().height());
    shoot(&section, "failed");
}

// The probe's small file fits on a disk too full for a photo: a real save that failed shows on
// the folder row and the badge over a passing probe, starts a probe, and goes with the backlog.
TEST_F(CapturePipelineScreen, ARealSaveFailureShowsOnTheFolderRowAndStartsAProbe)
{
    KivoTest::FakeCamera camera;
    camera.state = KivoPTPKit::PTPConnectionState::connected();
    // The camera is a local that is destroyed before the fixture's health object, so the watch is
    // ended with a null pointer at the end of the test.
    health->watchSaves(&camera);
    using Section = CapturePipelineSection;
    Section section({std::nullopt, true, Section::Presentation::inlineRows, {}}, *health, engine.get());
    Section summary({std::nullopt, true, Section::Presentation::sheet, {}}, *health, engine.get());
    section.show();
    ASSERT_TRUE(KivoTest::waitUntil([this] { return probed() && health->lastProbe()->ok; }));
    // Looks for a visible label with exactly this text, so a hidden label that still holds an old
    // text does not count.
    auto shownOnRow = [&section](const QString& text) {
        const auto labels = section.findChildren<QLabel*>();
        return std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->isVisible() && l->text() == text; });
    };
    EXPECT_TRUE(shownOnRow(QStringLiteral("Writable")));

    camera.setSaveBacklog(2, QStringLiteral("Not saving — disk full"));
    // The camera supplies the reason and the number 2; the health object joins them into this one
    // line, which the folder row and the badge both show.
    const QString trouble = QStringLiteral("Not saving — disk full · 2 photos waiting");
    // The wait looks at the trigger because the probe passes both before and after the failure, so
    // its result would not show that a new one ran.
    ASSERT_TRUE(KivoTest::waitUntil([this] { return health->lastProbe()->trigger == "save failure"; }));
    EXPECT_TRUE(health->lastProbe()->ok) << "the probe passes where the photo did not fit";
    EXPECT_EQ(health->saveTrouble(), trouble);
    EXPECT_TRUE(shownOnRow(trouble));
    EXPECT_FALSE(shownOnRow(QStringLiteral("Writable")));
    ASSERT_TRUE(summary.currentBadge().has_value());
    EXPECT_EQ(summary.currentBadge()->text, trouble);
    EXPECT_EQ(summary.currentBadge()->tone, Presenter::Tone::error);

    // An empty backlog without a reason ends the trouble and starts another probe, after which the
    // row returns to the probe's own result.
    camera.setSaveBacklog(0, std::nullopt);
    ASSERT_TRUE(KivoTest::waitUntil([this] { return health->lastProbe()->trigger == "saves resumed"; }));
    EXPECT_EQ(health->saveTrouble(), std::nullopt);
    EXPECT_TRUE(shownOnRow(QStringLiteral("Writable")));
    health->watchSaves(nullptr);
}

TEST_F(CapturePipelineScreen, CopyPutsTheReportOnTheClipboardAndTheLabelReturnsAfterTheFirstCopysDelay)
{
    KivoTest::LogCapture log;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> jobs;
    // Stands in for the timer: it keeps the delay and the job, so the test can check the two
    // seconds without waiting and choose when the label resets.
    auto schedule = [&jobs](QObject*, std::chrono::milliseconds delay, std::function<void()> job) {
        jobs.emplace_back(delay, std::move(job));
    };
    int extraCalls = 0;
    using Section = CapturePipelineSection;
    Section section({QStringLiteral("KivoPtpCamera 9.9 (build 42)"), true, Section::Presentation::inlineRows,
                     [&extraCalls] {
                         ++extraCalls;
                         return QList<CaptureSaveHealth::PipelineReportSection>{
                             {QStringLiteral("Upload"), {QStringLiteral("queue empty")},
                              CaptureSaveHealth::PipelineReportSection::Placement::bottom}};
                     }},
                    *health, engine.get(), nullptr, schedule);
    section.show();
    // A known text is put there first, so a report found afterwards must come from this copy.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    section.copyButton()->click();
    ASSERT_TRUE(KivoTest::waitUntil([&section] { return section.reportCopied(); }));
    const QString report = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(report.contains("KivoPtpCamera 9.9 (build 42)"));
    EXPECT_TRUE(report.contains("--- Upload ---\nqueue empty"));
    // Copying runs a probe of its own, so the report is built on a new result and not on the one
    // from showing the section.
    EXPECT_EQ(health->lastProbe()->trigger, "report");
    EXPECT_TRUE(log.messages("diagnose").contains(QStringLiteral("pipeline report generated:\n") + report));
    EXPECT_EQ(section.copyButton()->text(), "Report Copied");
    shoot(&section, "copied");

    section.copyButton()->click();
    // The label already reads as copied from the first click, so it cannot show that the second
    // copy is done; the second scheduled job can.
    ASSERT_TRUE(KivoTest::waitUntil([&jobs] { return jobs.size() == 2; }));
    // The extra sections are asked for again with each report, one call per copy, and not kept
    // from the first.
    EXPECT_EQ(extraCalls, 2);
    for (const auto& job : jobs) EXPECT_EQ(job.first, std::chrono::milliseconds(2000));
    jobs.front().second();  // the first copy's reset: the later copy does not hold the label
    EXPECT_FALSE(section.reportCopied());
    EXPECT_EQ(section.copyButton()->text(), "Copy Pipeline Report");
}

} // namespace

// A save folder whose name looks like markup shows as typed on the folder row.
TEST_F(CapturePipelineScreen, ASaveFolderNamedWithMarkupShowsAsTyped)
{
    const QString name = QStringLiteral("<b>Shoot &amp; co");   // a folder name holds no slash
    const QString folder = saveDir().filePath(name);
    ASSERT_TRUE(QDir().mkpath(folder));
    // The folder is set before the section is shown, because showing it starts the probe that the
    // test waits for.
    Engine::setSaveDirectory(folder);
    CapturePipelineSection section({std::nullopt, true, CapturePipelineSection::Presentation::inlineRows, {}}, *health,
                                   engine.get());
    section.show();
    ASSERT_TRUE(KivoTest::waitUntil([this] { return probed(); }));
    // Read as rich text, the label would lose the tag and turn the entity into a bare ampersand;
    // the full path has to appear unchanged.
    EXPECT_TRUE(KivoTest::showsAsPlainText(section, folder));
}
