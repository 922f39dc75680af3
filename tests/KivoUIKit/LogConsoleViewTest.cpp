// The log console over a memory sink: its filter, categories, level choice, following new
// lines, copying, clearing and revealing its file.

#include "KivoLog/Log.h"
#include "KivoUIKit/LogConsoleView.h"
#include "KivoUIKit/LogTextView.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using KivoLog::LogEntry;
using KivoLog::LogLevel;
using KivoUIKit::LogConsoleView;

// Checks the log console in two ways: its filter and category list as static functions over four
// fixed entries, and the whole widget over memory sinks that the tests set up. Lines written to a
// sink reach the console once the event loop runs, and the results are read back through the
// footer, the clipboard and the pickers. Because the level picker also changes the process-wide
// logger, the fixture puts that level back after a test.
LogEntry entry(LogLevel level, const char* category, const char* message)
{
    LogEntry e;
    e.timestamp = QDateTime(QDate(2024, 3, 5), QTime(12, 0), Qt::UTC);
    e.level = level;
    e.category = QString::fromUtf8(category);
    e.message = QString::fromUtf8(message);
    return e;
}

// "ptp" is a prefix of "ptp.wire" and "Zeta" starts with a capital, so a whole-name category match
// and the sort order can be told apart from looser ones. Order matters: a sink with room for three
// loses the error.
const QList<LogEntry> sample{entry(LogLevel::error, "ptp", "Transfer failed"), entry(LogLevel::info, "camera", "Ready"),
                             entry(LogLevel::debug, "ptp.wire", "send 0x9116"), entry(LogLevel::info, "Zeta", "late")};

QStringList messages(const QList<LogEntry>& entries)
{
    QStringList out;
    for (const LogEntry& e : entries) out << e.message;
    return out;
}

TEST(LogConsoleFilter, LevelCategoryAndSearch)
{
    // An entry must pass all three conditions. With "ptp" chosen, "ptp.wire" is left out, so the
    // category is compared whole, while the search matches part of a text without regard to case.
    const struct {
        LogLevel level;
        const char* category;
        const char* search;
        QStringList expected;
    } cases[] = {
        {LogLevel::debug, "All", "", {"Transfer failed", "Ready", "send 0x9116", "late"}},
        {LogLevel::info, "All", "", {"Transfer failed", "Ready", "late"}},
        {LogLevel::error, "All", "", {"Transfer failed"}},
        {LogLevel::debug, "ptp", "", {"Transfer failed"}},
        {LogLevel::debug, "All", "PTP", {"Transfer failed", "send 0x9116"}},   // the category matches too
        {LogLevel::debug, "All", "READY", {"Ready"}},
        {LogLevel::debug, "gone", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messages(LogConsoleView::shown(sample, c.level, c.category, c.search)), c.expected)
            << c.category << " " << c.search;
    // Each category once, by character code ("Z" before "c"), after "All".
    EXPECT_EQ(LogConsoleView::categories(sample + sample), (QStringList{"All", "Zeta", "camera", "ptp", "ptp.wire"}));
}

class LogConsoleViewTest : public ::testing::Test {
protected:
    void SetUp() override { level = KivoLog::Log::shared().minimumLevel(); }
    void TearDown() override { KivoLog::Log::shared().setMinimumLevel(level); }
    LogLevel level{};
};

TEST_F(LogConsoleViewTest, ControlsDriveTheListLoggerAndPasteboard)
{
    KivoLog::Log::shared().setMinimumLevel(LogLevel::debug);
    // Room for three of the four entries: the error is pushed out, leaving "Ready", "send 0x9116"
    // and "late". Hence the picker lacks "ptp", and the error level shows 0 of 3 below.
    KivoLog::MemoryLogSink sink(3);
    for (const LogEntry& e : sample) sink.write(e);
    QApplication::processEvents();  // the sink appends on the GUI thread
    LogConsoleView console(sink, std::nullopt);
    console.resize(700, 300);
    console.show();
    EXPECT_EQ(console.revealButton(), nullptr);
    EXPECT_EQ(console.footer()->text(), "3 of 3 lines");
    EXPECT_EQ(console.categoryPicker()->count(), 4);  // All, Zeta, camera, ptp.wire

    console.levelPicker()->setCurrentIndex(0);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a user's choice, so the test
    // emits it to run the console's handler.
    emit console.levelPicker()->activated(0);
    EXPECT_EQ(KivoLog::Log::shared().minimumLevel(), LogLevel::error);
    EXPECT_EQ(console.footer()->text(), "0 of 3 lines");
    console.copyAllButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");

    console.levelPicker()->setCurrentIndex(2);
    emit console.levelPicker()->activated(2);
    console.searchField()->setText(QStringLiteral("rea"));
    console.copyAllButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), entry(LogLevel::info, "camera", "Ready").formatted());

    // A full sink: each new line removes the oldest, the count stays, the list does not move.
    console.searchField()->clear();
    const int scroll = console.list()->verticalScrollBar()->value();
    sink.write(entry(LogLevel::info, "camera", "another"));
    QApplication::processEvents();
    // The sink now holds "send 0x9116", "late" and "another". The debug line counts as shown, so
    // picker index 2 lets all three levels through.
    EXPECT_EQ(console.footer()->text(), "3 of 3 lines");
    EXPECT_EQ(console.list()->verticalScrollBar()->value(), scroll);
    console.grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/log-console.png"));

    console.categoryPicker()->setCurrentText(QStringLiteral("Zeta"));
    emit console.categoryPicker()->activated(console.categoryPicker()->currentIndex());
    console.clearButton()->click();
    EXPECT_TRUE(sink.entries().isEmpty());
    EXPECT_EQ(console.categoryPicker()->currentText(), "Zeta") << "a chosen category stays after its lines are gone";
    EXPECT_EQ(console.footer()->text(), "0 of 0 lines");
}

TEST_F(LogConsoleViewTest, RevealSelectsTheFileOrItsFolderOnceDeleted)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Kivo.log"));
    // Opening for writing creates the file, so the first click finds it on disk.
    QFile(file).open(QIODevice::WriteOnly);
    KivoLog::MemoryLogSink sink(10);
    LogConsoleView console(sink, file);
    QList<QUrl> revealed;
    console.reveal = [&](const QList<QUrl>& urls) { revealed = urls; };
    ASSERT_NE(console.revealButton(), nullptr);
    console.revealButton()->click();
    EXPECT_EQ(revealed, QList<QUrl>{QUrl::fromLocalFile(file)});
    QFile::remove(file);
    // The file's existence is looked up at the click, not when the console is built, so the same
    // console now hands over the folder.
    console.revealButton()->click();
    EXPECT_EQ(revealed, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
}

} // namespace
