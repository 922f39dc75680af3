// The file sink's queue: bounded under a flood, written in batches, and a flush for a process
// about to end that never waits past its limit.

#include "LogTestSupport.h"

#include "KivoLog/RotatingFileLogSink.h"
#include "TestSupport/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>
#include <numeric>
#include <thread>

using namespace KivoLog;
using namespace KivoLogTest;
using namespace std::chrono_literals;

namespace {

class FileSinkQueueTest : public testing::Test {
protected:
    QTemporaryDir dir;
    JournalCapture journal;
    QString folder = dir.filePath(QStringLiteral("logs"));
    QString current = folder + QStringLiteral("/Kivo.log");

    void SetUp() override { ASSERT_TRUE(QDir().mkpath(folder)); }

    std::unique_ptr<RotatingFileLogSink> makeSink(qint64 maxFileSize, qint64 maxFiles, FileSinkLimits limits) {
        return std::make_unique<RotatingFileLogSink>(folder, QStringLiteral("Kivo"), maxFileSize, maxFiles,
                                                     RotatingFileLogSink::Collaborators{{}, journal.writer()}, limits);
    }
    static LogEntry entry(LogLevel level, const QString& message) {
        return LogEntry{QDateTime::currentDateTimeUtc(), level, QStringLiteral("ptpip"), message, QString(), 0};
    }
    // The lines of `text` whose message is exactly `message`.
    static qint64 count(const QList<QByteArray>& lines, const QByteArray& message) {
        return std::count_if(lines.cbegin(), lines.cend(), [&](const QByteArray& l) { return l.endsWith("] " + message); });
    }
    // The line counts of the notes in `lines` matching `pattern`, whose first group is the count.
    static QList<qint64> noteCounts(const QList<QByteArray>& lines, const QString& pattern) {
        const QRegularExpression note(pattern);
        QList<qint64> counts;
        for (const QByteArray& line : lines) {
            if (!line.contains(" [E] [log] ")) continue;
            const auto match = note.match(QString::fromUtf8(line));
            if (match.hasMatch()) counts << match.captured(1).toLongLong();
        }
        return counts;
    }
    static QList<QByteArray> linesOf(const QByteArray& text) {
        QList<QByteArray> lines = text.split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }
};

const QString queueFullNote = QStringLiteral("log queue full from [-0-9: .]+ to [-0-9: .]+ \\((\\d+) lines dropped\\)$");

TEST_F(FileSinkQueueTest, AFloodWhileTheWriterIsStalledIsBoundedCountedAndNoted) {
    PipeFile pipe(current);
    ASSERT_TRUE(pipe.isOpen());
    const FileSinkLimits limits{1 << 20, 50ms};
    auto sink = makeSink(1LL << 40, 2, limits);
    // However the test ends, the pipe is read before the sink goes: its writer, blocked in write(2),
    // is what the sink's end waits for.
    const auto unblockWriter = qScopeGuard([&] {
        pipe.startDraining();
        sink.reset();
    });
    sink->write(entry(LogLevel::info, QStringLiteral("session banner")));

    // A million event lines at debug level; the writer stalls within the first pipe's worth.
    const qint64 total = 1'000'000;
    const LogEntry event = entry(LogLevel::debug, QStringLiteral("event 0x4006 params 0x1 0x2"));
    for (qint64 i = 0; i < total; ++i) sink->write(event);
    EXPECT_TRUE(pipe.waitUntilStalled()) << "the writer never filled the pipe";

    const FileSinkQueueStats flooded = sink->queueStats();
    // Debug lines take at most half of the queue; its buffers at most double what they hold.
    EXPECT_LE(flooded.peakQueuedBytes, limits.queueBytes / 2);
    EXPECT_LE(flooded.peakMemoryBytes, limits.queueBytes + limits.queueBytes / 8);
    EXPECT_GT(flooded.droppedLines, total * 9 / 10);
    // Lines that matter more still get in.
    sink->write(entry(LogLevel::info, QStringLiteral("level change")));
    sink->write(entry(LogLevel::error, QStringLiteral("transfer failed")));
    EXPECT_EQ(sink->queueStats().droppedLines, flooded.droppedLines);

    pipe.startDraining();
    sink->flush();
    const QList<QByteArray> lines = linesOf(pipe.stopDraining());
    const QList<qint64> notes = noteCounts(lines, queueFullNote);
    ASSERT_FALSE(notes.isEmpty()) << "no line tells of the dropped lines";
    const qint64 noted = std::accumulate(notes.cbegin(), notes.cend(), qint64(0));
    // Every line of the flood was either written or counted in a note.
    EXPECT_EQ(noted, flooded.droppedLines);
    EXPECT_EQ(count(lines, "event 0x4006 params 0x1 0x2") + noted, total);
    EXPECT_EQ(count(lines, "session banner"), 1);
    EXPECT_EQ(count(lines, "level change"), 1);
    EXPECT_EQ(count(lines, "transfer failed"), 1);

    // Written out, the queue holds no memory at all.
    const FileSinkQueueStats after = sink->queueStats();
    EXPECT_EQ(after.queuedBytes, 0);
    EXPECT_EQ(after.memoryBytes, 0);
    std::cout << "stalled flood of " << total << " lines: peak queue " << flooded.peakQueuedBytes << " bytes, peak queue memory "
              << flooded.peakMemoryBytes << " bytes, " << flooded.droppedLines << " dropped in " << notes.size() << " notes\n";
}

TEST_F(FileSinkQueueTest, AFlushBeforeTheEndNeverWaitsPastItsLimit) {
    PipeFile pipe(current);
    ASSERT_TRUE(pipe.isOpen());
    auto sink = makeSink(1LL << 40, 2, FileSinkLimits{1 << 20, 50ms});
    // However the test ends, the pipe is read before the sink goes: its writer, blocked in write(2),
    // is what the sink's end waits for.
    const auto unblockWriter = qScopeGuard([&] {
        pipe.startDraining();
        sink.reset();
    });
    for (int i = 0; i < 20000; ++i) sink->write(entry(LogLevel::info, QStringLiteral("line %1").arg(i)));
    ASSERT_TRUE(pipe.waitUntilStalled()) << "the writer never filled the pipe";
    const FileSinkQueueStats held = sink->queueStats();
    ASSERT_GT(held.queuedLines, 0);

    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(sink->flushWithin(2s));
    const qint64 firstMs = timer.elapsed();
    std::cout << "flush with a blocked writer: " << firstMs << " ms, " << held.queuedLines << " queued lines dropped\n";
    EXPECT_GE(firstMs, 1900);
    EXPECT_LT(firstMs, 2500);
    // What still waited is dropped, counted and reported; nothing of it stays in memory.
    const FileSinkQueueStats dropped = sink->queueStats();
    EXPECT_EQ(dropped.droppedLines - held.droppedLines, held.queuedLines);
    EXPECT_EQ(dropped.memoryBytes, 0);
    const QByteArray report = QStringLiteral("MESSAGE=log writer did not finish within 2000 ms of a flush (%1 queued lines dropped)")
                                  .arg(held.queuedLines)
                                  .toUtf8();
    const auto records = journal.records();
    EXPECT_TRUE(std::any_of(records.cbegin(), records.cend(), [&](const QList<QByteArray>& r) { return r.value(0) == report; }));

    // The writer has not moved since: a second flush does not wait for it again.
    timer.restart();
    EXPECT_FALSE(sink->flushWithin(2s));
    EXPECT_LT(timer.elapsed(), 500);

    // Should the writer get going again, the file tells of the gap.
    pipe.startDraining();
    sink->flush();
    const QList<QByteArray> lines = linesOf(pipe.stopDraining());
    EXPECT_EQ(noteCounts(lines, QStringLiteral("log writer did not finish within 2000 ms of a flush \\((\\d+) queued lines dropped\\)$")),
              QList<qint64>{held.queuedLines});
    const qint64 written = std::count_if(lines.cbegin(), lines.cend(), [](const QByteArray& l) { return l.contains("] line "); });
    EXPECT_EQ(written + held.queuedLines + held.droppedLines, 20000);
    EXPECT_TRUE(sink->flushWithin(2s));
}

TEST_F(FileSinkQueueTest, LinesWaitForTheirBatchAndAnErrorLineTakesItAtOnce) {
    auto sink = makeSink(5'000'000, 5, FileSinkLimits{8 << 20, 60s});
    for (int i = 0; i < 100; ++i) sink->write(entry(LogLevel::info, QStringLiteral("waits %1").arg(i)));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(readAll(current), QByteArray()) << "lines were written before their batch was due";
    EXPECT_EQ(sink->queueStats().batchesWritten, 0);

    sink->write(entry(LogLevel::error, QStringLiteral("failed")));
    EXPECT_TRUE(KivoTest::waitUntil(
        [&] { return linesOf(readAll(current)).size() == 101 && sink->queueStats().batchesWritten > 0; }, 5000))
        << "an error line did not take its batch to the file";
    // The hundred and one lines went in one batch: one write and one sync.
    EXPECT_EQ(sink->queueStats().batchesWritten, 1);

    // With a short interval, lines reach the file without anyone asking.
    auto quick = std::make_unique<RotatingFileLogSink>(dir.filePath(QStringLiteral("quick")), QStringLiteral("Kivo"),
                                                       5'000'000, 5, RotatingFileLogSink::Collaborators{},
                                                       FileSinkLimits{8 << 20, 100ms});
    quick->write(entry(LogLevel::debug, QStringLiteral("on its own")));
    EXPECT_TRUE(KivoTest::waitUntil(
        [&] { return readAll(dir.filePath(QStringLiteral("quick/Kivo.log"))).endsWith("on its own\n"); }, 5000));
}

// The sizes the application uses, on the real file system: what a flood costs. (The million
// lines of the flood above cost little, turned away before formatting; here every line is
// formatted, so fewer keep the sanitized test quick. The log bench floods a million.)
TEST_F(FileSinkQueueTest, AFloodIntoTheRealFileKeepsMemoryAndQuitBounded) {
    auto sink = makeSink(5'000'000, 5, FileSinkLimits{});
    const FileSinkLimits limits{};
    const qint64 total = 250'000;
    QElapsedTimer timer;
    timer.start();
    for (qint64 i = 0; i < total; ++i)
        sink->write(entry(LogLevel::debug, QStringLiteral("event 0x4006 params 0x%1").arg(i, 0, 16)));
    const qint64 floodMs = timer.elapsed();
    const FileSinkQueueStats flooded = sink->queueStats();
    timer.restart();
    const bool allWritten = sink->flushWithin(2s);
    const qint64 quitMs = timer.elapsed();

    EXPECT_LT(quitMs, 2500);
    EXPECT_LE(flooded.peakQueuedBytes, limits.queueBytes / 2);
    EXPECT_LE(flooded.peakMemoryBytes, limits.queueBytes + limits.queueBytes / 8);
    const FileSinkQueueStats after = sink->queueStats();
    EXPECT_EQ(after.memoryBytes, 0);
    const QStringList files = sink->allLogFiles();
    EXPECT_GE(files.size(), 3);
    EXPECT_LE(files.size(), 5);
    QStringList sizes;
    for (const QString& file : files) {
        const qint64 size = QFileInfo(file).size();
        EXPECT_LE(size, 5'000'000 + 1000) << file.toStdString();
        sizes << QString::number(size);
    }
    std::cout << "flood of " << total << " lines: " << floodMs << " ms to log, peak queue " << flooded.peakQueuedBytes
              << " bytes, peak queue memory " << flooded.peakMemoryBytes << " bytes, " << after.droppedLines
              << " dropped, " << after.batchesWritten << " batches; flush " << quitMs << " ms ("
              << (allWritten ? "all written" : "cut") << "); files " << sizes.join(QLatin1Char(' ')).toStdString()
              << " bytes\n";
}

} // namespace
