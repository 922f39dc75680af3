// The log file reader: tail window and line bounds, line endings, blank lines, the level tag
// and the viewer's filter.

#include "KivoLog/Log.h"
#include "KivoUIKit/LogFileReader.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using KivoUIKit::LogFileContents;
using KivoUIKit::LogLine;
namespace Reader = KivoUIKit::LogFileReader;
using Level = LogLine::Level;

// A line as the logger writes it: 23-byte timestamp, tag, category, message.
QByteArray loggerLine(qint64 n, char level = 'I')
{
    return QByteArray("2024-03-05 12:00:00.000 [") + level + "] [ptp] message number " + QByteArray::number(n);
}

class LogFileReaderTest : public ::testing::Test {
protected:
    QString write(const QByteArray& bytes)
    {
        const QString path = dir.filePath(QStringLiteral("Kivo.log"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
    // `count` logger lines, each ended by a line feed.
    QString writeLines(qint64 count)
    {
        QByteArray bytes;
        for (qint64 i = 0; i < count; ++i) bytes += loggerLine(i) + '\n';
        return write(bytes);
    }
    QTemporaryDir dir;
};

TEST_F(LogFileReaderTest, EmptyMissingAndSmallFiles)
{
    EXPECT_EQ(Reader::read(write({}), false), LogFileContents::empty());
    EXPECT_EQ(Reader::read(dir.filePath("absent.log"), false), LogFileContents::empty());

    const LogFileContents small = Reader::read(write("0123456789"), false);  // 10 bytes, no line feed
    ASSERT_EQ(small.lines.size(), 1);
    EXPECT_EQ(small.lines[0].text, "0123456789");
    EXPECT_FALSE(small.isTail);
    EXPECT_EQ(small.totalLines, 1);
}

TEST_F(LogFileReaderTest, TailWindowOfALargeFileStartsAtSizeMinusMaxBytes)
{
    // 1,500,000 bytes of 100-byte lines: the window starts at byte 500,000, which is the start
    // of line 5000; that first piece is dropped all the same.
    QByteArray bytes;
    for (int i = 0; i < 15000; ++i) {
        QByteArray line = loggerLine(i);
        line += QByteArray(99 - line.size(), '.') + '\n';
        bytes += line;
    }
    ASSERT_EQ(bytes.size(), 1500000);
    const LogFileContents tail = Reader::read(write(bytes), false);
    EXPECT_TRUE(tail.isTail);
    EXPECT_EQ(tail.totalLines, 15000);
    ASSERT_EQ(tail.lines.size(), 5000);  // 9,999 pieces in the window, the newest 5,000 kept
    EXPECT_TRUE(tail.lines.back().text.startsWith(QString::fromLatin1(loggerLine(14999))));

    // With room for more lines, the first line shown is the one after the window's first piece.
    const LogFileContents wide = Reader::read(dir.filePath("Kivo.log"), false, 20000, 1000000);
    ASSERT_FALSE(wide.lines.isEmpty());
    EXPECT_TRUE(wide.lines.front().text.startsWith(QString::fromLatin1(loggerLine(5001))));
    EXPECT_EQ(wide.lines.size(), 9999);

    // A cut inside a line drops the partial line.
    const LogFileContents cut = Reader::read(dir.filePath("Kivo.log"), false, 20000, 1000050);
    EXPECT_TRUE(cut.lines.front().text.startsWith(QString::fromLatin1(loggerLine(5000))));
}

TEST_F(LogFileReaderTest, LineCountBounds)
{
    const QString path = writeLines(20000);
    const LogFileContents whole = Reader::read(path, true);
    EXPECT_EQ(whole.lines.size(), 20000);
    EXPECT_FALSE(whole.isTail);
    EXPECT_EQ(whole.totalLines, 20000);

    const QString window = writeLines(8000);
    const LogFileContents tail = Reader::read(window, false);
    ASSERT_EQ(tail.lines.size(), 5000);
    EXPECT_TRUE(tail.isTail);
    EXPECT_EQ(tail.lines.front().text, QString::fromLatin1(loggerLine(3000)));
    EXPECT_EQ(tail.lines.back().text, QString::fromLatin1(loggerLine(7999)));
    EXPECT_EQ(tail.totalLines, 8000);
}

TEST_F(LogFileReaderTest, LineEndingsAndBlankLines)
{
    const QByteArray nbsp = "\xC2\xA0";
    const LogFileContents read =
        Reader::read(write("one\r\n\n\n  \t \r\ntwo\rstill two\n" + nbsp + "\n\x0B\x0C\nthree"), false);
    QStringList texts;
    for (const LogLine& line : read.lines) texts << line.text;
    EXPECT_EQ(texts, (QStringList{"one", "two\rstill two", "three"}));
    // The no-break space line is blank as text but counts as content in the byte scan.
    EXPECT_EQ(read.totalLines, 4);
    EXPECT_FALSE(read.isTail);
}

TEST_F(LogFileReaderTest, IllFormedBytesBecomeReplacementCharacters)
{
    const LogFileContents read = Reader::read(write("2024-03-05 12:00:00.000 [E] [ptp] bad \xFF byte\n"), false);
    ASSERT_EQ(read.lines.size(), 1);
    EXPECT_EQ(read.lines[0].level, Level::error);
    EXPECT_TRUE(read.lines[0].text.contains(QChar(0xFFFD)));
}

// An entry of several lines and a folder name holding a backslash and "\n", written by the
// logger's own file sink, and the same report as older versions wrote it: line feeds as "\n"
// on one line.
TEST_F(LogFileReaderTest, EntriesOfSeveralLinesReadTheSameFromNewAndOlderFiles)
{
    const QDateTime at = QDateTime::currentDateTimeUtc();
    const QString report = QStringLiteral("=== Capture pipeline ===\nSave folder: /home/p/Shots\n\n  Last error: none");
    const QString typed = QStringLiteral("cannot write into /home/p/a\\nb\\u202e");
    {
        KivoLog::RotatingFileLogSink sink(dir.filePath(QStringLiteral("new")), QStringLiteral("Kivo"), 5'000'000, 5);
        sink.write(KivoLog::LogEntry{at, KivoLog::LogLevel::info, QStringLiteral("diagnose"), report, QString(), 0});
        sink.write(KivoLog::LogEntry{at, KivoLog::LogLevel::error, QStringLiteral("save"), typed, QString(), 0});
        sink.flush();
    }
    const LogFileContents fresh = Reader::read(dir.filePath(QStringLiteral("new/Kivo.log")), false);
    ASSERT_FALSE(fresh.lines.isEmpty());
    const QString time = fresh.lines[0].text.left(23);
    const QList<LogLine> expectedReport{LogLine(time + QStringLiteral(" [I] [diagnose] === Capture pipeline ===")),
                                        LogLine(time + QStringLiteral(" [I] [diagnose] Save folder: /home/p/Shots")),
                                        LogLine(time + QStringLiteral(" [I] [diagnose] ")),
                                        LogLine(time + QStringLiteral(" [I] [diagnose]   Last error: none"))};
    // The typed backslashes come back as typed, on the error's one line: no line break, no escape.
    const LogLine typedLine(time + QStringLiteral(" [E] [save] ") + typed);
    EXPECT_EQ(fresh.lines, expectedReport + QList<LogLine>{typedLine});
    EXPECT_EQ(typedLine.level, Level::error);
    EXPECT_EQ(fresh.totalLines, 5);

    const QByteArray older = time.toUtf8() + " [D] [ptp] before\n" + time.toUtf8() +
                             " [I] [diagnose] === Capture pipeline ===\\nSave folder: /home/p/Shots\\n\\n  Last error: none\n" +
                             time.toUtf8() + " [E] [ptp] old escapes stay \\u0007\\r\n" + "plain \\n text\n";
    const LogFileContents old = Reader::read(write(older), false);
    const QList<LogLine> expectedOld = QList<LogLine>{LogLine(time + QStringLiteral(" [D] [ptp] before"))} + expectedReport +
                                       QList<LogLine>{LogLine(time + QStringLiteral(" [E] [ptp] old escapes stay \\u0007\\r")),
                                                      LogLine(QStringLiteral("plain \\n text"))};
    EXPECT_EQ(old.lines, expectedOld);
    EXPECT_EQ(old.lines[1].level, Level::info);
}

TEST(LogLineTest, Classification)
{
    const struct {
        const char* text;
        Level level;
    } cases[] = {
        {"2024-03-05 12:00:00.000 [E] [ptp] failed", Level::error},
        {"2024-03-05 12:00:00.000 [I] [ptp] ok", Level::info},
        {"2024-03-05 12:00:00.000 [D] [ptp] trace", Level::debug},
        // The tag at byte 23 decides, whatever the message holds later.
        {"2024-03-05 12:00:00.000 [D] [ptp] quoted [E] tag", Level::debug},
        // Short line: searched in the order E, D, I.
        {"x [I] then [E] y", Level::error},
        {"x [I] then [D] y", Level::debug},
        {"x [I] y", Level::info},
        {"[E] no space before it", Level::plain},
        {"plain text without a tag at all, but long enough", Level::plain},
        // A long line without the tag at 23 falls back to the search.
        {"some other program wrote this line [I] here", Level::info},
    };
    for (const auto& c : cases) EXPECT_EQ(LogLine(QString::fromUtf8(c.text)).level, c.level) << c.text;
}

TEST(LogLineTest, FastPathReadsUtf8BytesNotUtf16Positions)
{
    // "é" is two UTF-8 bytes: the tag sits at UTF-16 position 22 but at byte 23.
    const QString shifted = QString::fromUtf8("2024-03-05 12:00:00.0é [D] [x] message with [E] inside");
    EXPECT_EQ(LogLine(shifted).level, Level::debug);
    // The tag at UTF-16 position 23 is at byte 24, so the search decides: the error tag wins.
    const QString behind = QString::fromUtf8("2024-03-05 12:00:00.00é [D] [x] message with [E] inside");
    EXPECT_EQ(LogLine(behind).level, Level::error);
    // The reader's byte road agrees with the text road.
    EXPECT_EQ(LogLine::classify(shifted.toUtf8()), Level::debug);
    EXPECT_EQ(LogLine::classify(behind.toUtf8()), Level::error);
}

TEST(LogFileReaderFilter, TogglesAndSearch)
{
    const QList<LogLine> lines{LogLine("a [E] Disk Full"), LogLine("b [I] camera ready"), LogLine("c [D] poll"),
                               LogLine("untagged camera line")};
    auto texts = [](const QList<LogLine>& shown) {
        QStringList out;
        for (const LogLine& line : shown) out << line.text.left(1);
        return out;
    };
    const struct {
        bool e, i, d;
        const char* search;
        QStringList expected;
    } cases[] = {
        {true, true, true, "", {"a", "b", "c", "u"}},
        {true, true, true, "  \t ", {"a", "b", "c", "u"}},
        {true, false, true, "", {"a", "c"}},
        {false, true, false, "", {"b", "u"}},
        {true, true, true, "CAMERA", {"b", "u"}},
        {true, true, true, " disk full\t", {"a"}},
        {true, true, true, "disk\n", {}},
        {false, false, false, "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(texts(Reader::filter(lines, c.e, c.i, c.d, QString::fromUtf8(c.search))), c.expected) << c.search;
}

} // namespace
