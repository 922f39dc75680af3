// The log viewer over a real rotating file sink: loads and filters off the GUI thread with the
// newest request winning, the debounced search and the copy mark in virtual time, tail and whole
// modes, deleting the log files, the text view's level runs and the style.

#include "KivoLog/Log.h"
#include "KivoUIKit/LogTextView.h"
#include "KivoUIKit/LogViewerModel.h"
#include "KivoUIKit/LogViewerStyle.h"
#include "KivoUIKit/LogViewerView.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using KivoLog::RotatingFileLogSink;
using KivoUIKit::LogLine;
using KivoUIKit::LogTextView;
using KivoUIKit::LogViewerModel;
using KivoUIKit::LogViewerView;
using Level = LogLine::Level;

// Runs the log viewer against real files in a temporary folder: a test prepares the log, lets the
// model load and filter it on worker threads, and then checks the model's lists or the widgets.
// Two kinds of time are in play: the search pause and the copy mark follow a virtual clock that
// moves when a test advances it, while loads and filters take real time and are waited for through
// counters. Prefilled content must be in place before the sink opens the file. The last tests
// cover the coloured text view and the style lookup without files.
QByteArray loggerLine(qint64 n, char level)
{
    return QByteArray("2024-03-05 12:00:00.000 [") + level + "] [ptp] message number " + QByteArray::number(n);
}

void savePng(QWidget* widget, const QString& name)
{
    QApplication::processEvents();  // the last layout request
    const QString path = QStringLiteral(KIVO_TEST_OUTPUT_DIR "/") + name;
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
}

class LogViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sink's folder lives in the test's own state folder.
        ASSERT_TRUE(QDir().mkpath(qEnvironmentVariable("XDG_STATE_HOME")));
        folder = std::make_unique<QTemporaryDir>(qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/logs-XXXXXX"));
        ASSERT_TRUE(folder->isValid());
    }
    // The shared logger may still hold this test's sink. Dropping it here lets the fixture's own
    // members release the sink before the folder, which is declared first and so destroyed last.
    void TearDown() override { KivoLog::Log::shared().setSinks({}); }

    QString currentFile() const { return folder->filePath(QStringLiteral("Kivo.log")); }
    // Writes `bytes` as the current log before the sink opens it (the sink appends).
    void prefill(const QByteArray& bytes)
    {
        QFile file(currentFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    std::shared_ptr<RotatingFileLogSink> openSink()
    {
        sink = std::make_shared<RotatingFileLogSink>(folder->path(), QStringLiteral("Kivo"), 5'000'000, 5);
        return sink;
    }
    LogViewerModel::SinkSource sinkSource()
    {
        // The lambda reads the member at the moment it is called, so a model sees whichever sink
        // is open then, or null before openSink().
        return [this] { return sink; };
    }
    // Waits in real time until no load runs and at least `filters` filter results have been
    // applied. The load flag alone is not enough, as a finished load still has its filter to run.
    // The count starts with the model, so a test names a higher number for a further result it
    // expects.
    bool settled(const LogViewerModel& model, qint64 filters)
    {
        return KivoTest::waitUntil([&] { return !model.isLoading() && model.filterVersion() >= filters; });
    }

    std::unique_ptr<QTemporaryDir> folder;
    std::shared_ptr<RotatingFileLogSink> sink;
    Platform::VirtualClock clock;
};

TEST_F(LogViewerTest, WithoutSinkEverythingIsEmptyAndDisabled)
{
    LogViewerView view(std::nullopt, nullptr, &clock, [] { return std::shared_ptr<RotatingFileLogSink>(); });
    view.resize(760, 520);
    view.show();
    clock.advance(200ms);
    ASSERT_TRUE(settled(view.model(), 1));
    EXPECT_EQ(view.model().countText(), "0 of 0");
    EXPECT_FALSE(view.copyButton()->isEnabled());
    EXPECT_FALSE(view.shareButton()->isEnabled());
    EXPECT_FALSE(view.deleteButton()->isEnabled());
    EXPECT_TRUE(view.emptyState()->isVisible());
    EXPECT_FALSE(view.loadingBadge()->isVisible());
    EXPECT_FALSE(view.tailRow()->isVisible());
    savePng(&view, QStringLiteral("log-viewer-empty.png"));
}

TEST_F(LogViewerTest, NewestLoadAndFilterWinAndVersionCountsAppliedResults)
{
    prefill(loggerLine(1, 'E') + '\n' + loggerLine(2, 'I') + '\n' + loggerLine(3, 'D') + '\n' + "untagged\n");
    openSink();
    LogViewerModel model(std::nullopt, clock, sinkSource());
    // One worker, held while the requests queue up: results come back oldest first, after the
    // newer request was made.
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    model.setThreadPool(&pool);
    QSemaphore gate;
    // Occupies the pool's single thread until gate.release(), so whatever the model asks for
    // meanwhile waits in the queue.
    auto hold = [&] { pool.start([&gate] { gate.acquire(); }); };
    hold();
    model.reload();
    model.reload();  // the first result is dropped when it comes back
    EXPECT_TRUE(model.isLoading());
    gate.release();
    ASSERT_TRUE(settled(model, 1));
    // The generations count requests, the version counts applied results: two loads were asked
    // for, but the dropped one started no filter, so both filter numbers stay at 1.
    EXPECT_EQ(model.loadGeneration(), 2);
    EXPECT_EQ(model.filterGeneration(), 1) << "only the newest load's result may start a filter";
    EXPECT_EQ(model.filterVersion(), 1);
    EXPECT_EQ(model.rawLines().size(), 4);

    // Two toggles before either filter ends: one applied result, the newest selection.
    hold();
    model.setShowDebug(false);
    model.setShowInfo(false);
    gate.release();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return model.filterVersion() == 2; }));
    // Gives a late second result time to arrive, so the next check shows that the older toggle's
    // filter was dropped and not merely slow.
    KivoTest::processEventsFor(50);
    EXPECT_EQ(model.filterVersion(), 2);
    // The untagged line goes away together with the info line, which leaves the error alone out of
    // four.
    ASSERT_EQ(model.filteredLines().size(), 1);
    EXPECT_EQ(model.filteredLines()[0].level, Level::error);
    EXPECT_EQ(model.countText(), "1 of 4");
}

TEST_F(LogViewerTest, SearchSettlesAfterAPauseAndCopyMarkClears)
{
    prefill("2024-03-05 12:00:00.000 [I] [ptp] Camera ready\n2024-03-05 12:00:00.000 [I] [ptp] poll\n");
    openSink();
    LogViewerModel model(std::nullopt, clock, sinkSource());
    model.start();
    ASSERT_TRUE(settled(model, 1));
    clock.advance(200ms);  // the first showing's search settling
    ASSERT_TRUE(settled(model, 2));

    model.setSearchText(QStringLiteral("cam"));
    clock.advance(150ms);
    model.setSearchText(QStringLiteral("CAMERA"));
    // 300 ms have passed since "cam" but 150 since "CAMERA": the second edit restarted the pause.
    // The 50 ms below complete the 200, and the two edits together cost one filter, number 3.
    clock.advance(150ms);
    KivoTest::processEventsFor(30);
    EXPECT_EQ(model.filterGeneration(), 2) << "no filter before a 0.2 s pause";
    clock.advance(50ms);
    ASSERT_TRUE(settled(model, 3));
    EXPECT_EQ(model.filterGeneration(), 3);
    ASSERT_EQ(model.filteredLines().size(), 1);

    model.setSearchText(QStringLiteral("   "));
    clock.advance(200ms);
    ASSERT_TRUE(settled(model, 4));
    EXPECT_EQ(model.filteredLines().size(), 2) << "spaces only search like an empty search";

    model.copyFilteredLines();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "2024-03-05 12:00:00.000 [I] [ptp] Camera ready\n2024-03-05 12:00:00.000 [I] [ptp] poll");
    EXPECT_TRUE(model.justCopied());
    clock.advance(1100ms);
    EXPECT_TRUE(model.justCopied());
    clock.advance(100ms);
    EXPECT_FALSE(model.justCopied());
}

TEST_F(LogViewerTest, AReportShowsLineByLineFromAnOlderFileAndFromTheSink)
{
    // An older version wrote the report on one line, its line feeds as "\n".
    prefill("2024-03-05 12:00:00.000 [I] [diagnose] === Capture pipeline ===\\nSave folder: /old\\n  Last error: none\n");
    openSink();
    sink->write(KivoLog::LogEntry{QDateTime::currentDateTimeUtc(), KivoLog::LogLevel::info, QStringLiteral("diagnose"),
                                  QStringLiteral("=== Capture pipeline ===\nSave folder: /new\n  Last error: none"), QString(), 0});
    sink->write(KivoLog::LogEntry{QDateTime::currentDateTimeUtc(), KivoLog::LogLevel::error, QStringLiteral("save"),
                                  QStringLiteral("folder \\n\u202e typed"), QString(), 0});
    sink->flush();
    LogViewerView view(std::nullopt, nullptr, &clock, sinkSource());
    view.resize(760, 520);
    view.show();
    ASSERT_TRUE(settled(view.model(), 1));
    clock.advance(200ms);  // the first showing's search settling
    ASSERT_TRUE(settled(view.model(), 2));
    QStringList messages;
    // Drops the 23-character timestamp, which for the sink's lines is the current time. The old
    // line and the two entries make seven lines: 3 + 3 + 1.
    for (const LogLine& line : view.model().rawLines()) messages << line.text.mid(23);
    EXPECT_EQ(messages, (QStringList{" [I] [diagnose] === Capture pipeline ===", " [I] [diagnose] Save folder: /old",
                                     " [I] [diagnose]   Last error: none", " [I] [diagnose] === Capture pipeline ===",
                                     " [I] [diagnose] Save folder: /new", " [I] [diagnose]   Last error: none",
                                     " [E] [save] folder \\n\\u202e typed"}));

    // A search finds the report's line in either file, and only that line.
    view.model().setSearchText(QStringLiteral("save folder"));
    clock.advance(200ms);
    ASSERT_TRUE(settled(view.model(), 3));
    // The error line does not match: it reads "[save] folder", with a bracket between the words.
    ASSERT_EQ(view.model().filteredLines().size(), 2);
    EXPECT_TRUE(view.model().filteredLines()[0].text.endsWith("Save folder: /old"));
    EXPECT_TRUE(view.model().filteredLines()[1].text.endsWith("Save folder: /new"));
    view.model().setSearchText(QString());
    clock.advance(200ms);
    ASSERT_TRUE(settled(view.model(), 4));
    savePng(&view, QStringLiteral("log-viewer-report-lines.png"));
}

// The file doubles a backslash; the viewer shows and searches the line as it was logged, and
// copies it so. A control character keeps the file's escaped form on screen.
TEST_F(LogViewerTest, ALineHoldingABackslashIsShownAndFoundAsItWasLogged)
{
    openSink();
    const QDateTime at = QDateTime::currentDateTimeUtc();
    sink->write(KivoLog::LogEntry{at, KivoLog::LogLevel::error, QStringLiteral("save"),
                                  QStringLiteral("cannot write into /home/p/pics\\back"), QString(), 0});
    sink->write(KivoLog::LogEntry{at, KivoLog::LogLevel::info, QStringLiteral("ptp"),
                                  QStringLiteral("name \\\\server\\share\x1b[0m"), QString(), 0});
    sink->write(KivoLog::LogEntry{at, KivoLog::LogLevel::info, QStringLiteral("ptp"), QStringLiteral("poll"), QString(), 0});
    sink->flush();
    QFile file(currentFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Read raw, past the viewer: one logged backslash stands as two in the file, so the checks
    // below prove that the reader undoes the doubling.
    EXPECT_TRUE(file.readAll().contains("cannot write into /home/p/pics\\\\back\n")) << "the file keeps the escape";

    LogViewerView view(std::nullopt, nullptr, &clock, sinkSource());
    view.resize(760, 320);
    view.show();
    ASSERT_TRUE(settled(view.model(), 1));
    clock.advance(200ms);
    ASSERT_TRUE(settled(view.model(), 2));
    QStringList shown;
    for (const LogLine& line : view.model().rawLines()) shown << line.text.mid(23);
    EXPECT_EQ(shown, (QStringList{" [E] [save] cannot write into /home/p/pics\\back",
                                  " [I] [ptp] name \\\\server\\share\\u001b[0m", " [I] [ptp] poll"}));
    EXPECT_TRUE(view.textView()->toPlainText().contains(QStringLiteral("/home/p/pics\\back\n")));

    // Typed into the field instead of set on the model, so the path from the widget to the search
    // is covered too. The backslash is matched as an ordinary character.
    view.searchField()->setText(QStringLiteral("pics\\back"));
    clock.advance(200ms);
    ASSERT_TRUE(settled(view.model(), 3));
    ASSERT_EQ(view.model().filteredLines().size(), 1);
    EXPECT_EQ(view.model().filteredLines()[0].level, Level::error);
    view.model().copyFilteredLines();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().endsWith(QStringLiteral(" [E] [save] cannot write into /home/p/pics\\back")));

    view.searchField()->setText(QStringLiteral("\\\\server\\share"));
    clock.advance(200ms);
    ASSERT_TRUE(settled(view.model(), 4));
    EXPECT_EQ(view.model().filteredLines().size(), 1);
    savePng(&view, QStringLiteral("log-viewer-backslash.png"));
}

TEST_F(LogViewerTest, LargeLogShowsTailRowUntilWholeLogIsLoaded)
{
    QByteArray bytes;
    // A line takes about 55 bytes, so 3,000,000 bytes make over 54,000 lines. The last 1,000,000
    // bytes alone hold about 18,000, so it is the limit of 5,000 lines that cuts the list here.
    for (qint64 i = 0; bytes.size() < 3'000'000; ++i) bytes += loggerLine(i, i % 7 == 0 ? 'E' : 'I') + '\n';
    prefill(bytes);
    openSink();
    LogViewerView view(std::nullopt, nullptr, &clock, sinkSource());
    view.resize(760, 520);
    view.show();
    ASSERT_TRUE(settled(view.model(), 1));
    const qint64 total = view.model().totalLines();
    EXPECT_TRUE(view.tailRow()->isVisible());
    EXPECT_EQ(view.model().rawLines().size(), 5000);
    EXPECT_TRUE(view.model().countText().endsWith(" lines · newest"));
    EXPECT_EQ(view.model().tailText(), "Showing the newest 5,000 of " + QLocale().toString(total) + " lines.");
    savePng(&view, QStringLiteral("log-viewer-tail.png"));

    view.loadWholeButton()->click();
    // The virtual clock stands still in this test, so the first showing's search pause never ends
    // and adds no filter: result 2 belongs to this load and result 3 to the reload.
    ASSERT_TRUE(settled(view.model(), 2));
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !view.model().isLoading(); }));
    EXPECT_FALSE(view.tailRow()->isVisible());
    EXPECT_EQ(view.model().rawLines().size(), total);
    EXPECT_EQ(view.model().countText(), QLocale().toString(total) + " of " + QLocale().toString(total));

    view.reloadButton()->click();
    ASSERT_TRUE(settled(view.model(), 3));
    EXPECT_FALSE(view.model().isTail()) << "whole mode survives a reload";
    EXPECT_EQ(view.model().rawLines().size(), total);
}

TEST_F(LogViewerTest, ConfirmedDeleteLeavesAFreshLogWithTheNote)
{
    prefill(loggerLine(1, 'I') + '\n');
    // The shared logger writes to the sink under test and lets info lines through, since the note
    // expected at the end is an info line.
    KivoLog::Log::shared().setSinks({openSink()});
    KivoLog::Log::shared().setMinimumLevel(KivoLog::LogLevel::info);
    QFile rotated(folder->filePath(QStringLiteral("Kivo-1.log")));
    ASSERT_TRUE(rotated.open(QIODevice::WriteOnly));
    rotated.write("old\n");
    rotated.close();

    LogViewerView view(std::nullopt, nullptr, &clock, sinkSource());
    int asked = 0;
    bool answer = false;
    // Takes the place of the question to the user and replies at once, inside the click, so a
    // refusal can be checked right after it.
    view.confirmDelete = [&](std::function<void(bool)> reply) {
        ++asked;
        reply(answer);
    };
    view.show();
    ASSERT_TRUE(settled(view.model(), 1));
    EXPECT_TRUE(view.deleteButton()->isEnabled());

    view.deleteButton()->click();  // "Cancel": nothing changes
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(QFile::exists(rotated.fileName()));

    answer = true;
    view.deleteButton()->click();
    // Generation 1 was the first load and the confirmed deletion asks for the second; the refusal
    // before it must not have asked for one.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return view.model().loadGeneration() == 2 && !view.model().isLoading(); }));
    EXPECT_FALSE(QFile::exists(rotated.fileName()));
    ASSERT_EQ(view.model().rawLines().size(), 1);
    EXPECT_TRUE(view.model().rawLines()[0].text.endsWith(" [I] [log] log cleared by user"));
}

TEST_F(LogViewerTest, ReturnAndDoneDismiss)
{
    LogViewerView view(currentFile(), nullptr, &clock, [] { return std::shared_ptr<RotatingFileLogSink>(); });
    int dismissed = 0;
    view.dismiss = [&] { ++dismissed; };
    view.doneButton()->click();
    // sendEvent() delivers before it returns and does not take ownership, so the event can live on
    // the stack. One dismissal from the button and one from Return make 2.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(view.searchField(), &enter);
    EXPECT_EQ(dismissed, 2);
}

TEST(LogTextViewTest, RunsCountUtf16UnitsAndMergeEqualLevels)
{
    // The camera sign takes two UTF-16 units, so the first line has 6 + 2 + 1 + 4 = 13. A line's
    // feed counts as well, and the two error lines merge into one run of 13 + 1 + 7 + 1 = 22.
    const QList<LogLine> lines{LogLine(QString::fromUtf8("a [E] 📷 shot")), LogLine("b [E] x"), LogLine("plain"),
                               LogLine("c [D] y")};
    const QList<LogTextView::Run> runs = LogTextView::runs(lines);
    const QList<LogTextView::Run> expected{{Level::error, 13 + 1 + 7 + 1}, {Level::plain, 6}, {Level::debug, 8}};
    EXPECT_EQ(runs, expected);
    EXPECT_EQ(LogTextView::text(lines).size(), 13 + 1 + 7 + 1 + 6 + 8);

    QList<LogLine> same;
    for (int i = 0; i < 5000; ++i) same.append(LogLine("x [I] line"));
    EXPECT_EQ(LogTextView::runs(same).size(), 1);
}

TEST(LogTextViewTest, RebuildsOnlyForANewVersionAndColoursToTheEnd)
{
    LogTextView view;
    const LogTextView::Colors colors{Qt::red, Qt::blue, Qt::gray};
    view.setLines({LogLine(QString::fromUtf8("a [E] 📷📷 end")), LogLine("b [I] info")}, 0, false, colors);
    EXPECT_EQ(view.toPlainText(), QString::fromUtf8("a [E] 📷📷 end\nb [I] info\n"));
    // The character just before the error line's end still carries the error colour.
    QTextCursor cursor(view.document());
    // charFormat() gives the format of the character before the cursor. The text measured here has
    // 13 units, so position 14 asks about the "d", the line's last character; counting a camera
    // sign as one unit would end the colour two units too early.
    cursor.setPosition(int(QString::fromUtf8("a [E] 📷📷 en").size()) + 1);
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(Qt::red));
    // Position 17 asks about the space after "b", already inside the info line.
    cursor.setPosition(int(QString::fromUtf8("a [E] 📷📷 end\nb").size()) + 1);
    EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(Qt::blue));

    // The version is still 0, so the new lines are ignored: whoever changes the content must also
    // change the version, as the next call does.
    view.setLines({LogLine("other")}, 0, false, colors);
    EXPECT_TRUE(view.toPlainText().startsWith("a [E]"));
    view.setLines({}, 1, false, colors);
    EXPECT_TRUE(view.toPlainText().isEmpty());
}

TEST(LogViewerStyleTest, DefaultsAndEnvironment)
{
    const KivoUIKit::LogViewerStyle unstyled;
    KivoUIKit::LogViewerStyle debugOnly;
    debugOnly.debugColor = QColor(Qt::green);
    // Colours resolve one by one: setting the debug colour leaves the error and info colours at
    // their defaults.
    EXPECT_EQ(debugOnly.resolvedError(), unstyled.resolvedError());
    EXPECT_EQ(debugOnly.resolvedInfo(), unstyled.resolvedInfo());
    EXPECT_EQ(debugOnly.resolvedDebug(), QColor(Qt::green));

    QWidget host;
    auto* inner = new QWidget(&host);
    EXPECT_EQ(KivoUIKit::LogViewerStyle::of(inner), unstyled);
    EXPECT_TRUE(KivoUIKit::LogViewerStyle::set(&host, debugOnly));
    EXPECT_FALSE(KivoUIKit::LogViewerStyle::set(&host, debugOnly)) << "an equal style is no change";
    EXPECT_EQ(KivoUIKit::LogViewerStyle::of(inner), debugOnly);
    KivoUIKit::LogViewerStyle dark;
    dark.colorScheme = KivoUIKit::LogViewerStyle::ColorScheme::dark;
    EXPECT_TRUE(KivoUIKit::LogViewerStyle::set(inner, dark));
    // The nearest style replaces the outer one as a whole: the host's green debug colour is not
    // mixed into `dark`, and the host keeps its own style.
    EXPECT_EQ(KivoUIKit::LogViewerStyle::of(inner), dark);
    EXPECT_EQ(KivoUIKit::LogViewerStyle::of(&host), debugOnly);
}

} // namespace
