/*
 * Checks the log kept in memory for display, both as it is fed live and as it is filled from an
 * earlier log file. write() only queues an entry; the entry is appended, and old ones trimmed to
 * the capacity, when the event loop runs, so tests call settle() or wait before they look.
 * preload() works at once, parsing lines of a file and putting them in front of what is already
 * kept. Tests that compare local times with text pin the time zone.
 */
#include "LogTestSupport.h"

#include "KivoLog/MemoryLogSink.h"

#include "TestSupport/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace KivoLog;
using namespace KivoLogTest;

namespace {

// Time and category are fixed, so tests can spell out the whole formatted line; under the zone
// XST-2 the instant reads 2024-03-05 14:07:09.042.
LogEntry entry(const QString& message, LogLevel level = LogLevel::info) {
    return LogEntry{QDateTime::fromMSecsSinceEpoch(1709640429042LL, Qt::UTC), level, QStringLiteral("t"), message,
                    QStringLiteral("f.cpp"), 1};
}

QStringList messages(const MemoryLogSink& sink) {
    QStringList out;
    for (const auto& e : sink.entries()) out << e.message;
    return out;
}

// Counts the emissions of one signal.
struct SignalCount {
    int count = 0;
    // The connected lambda holds a pointer to this object, so the object must stay where it is and
    // outlive any emission: a copy would not be counted into.
    template <typename Signal>
    SignalCount(MemoryLogSink* sink, Signal signal) {
        QObject::connect(sink, signal, [this] { ++count; });
    }
};

// Delivers the appends queued by earlier write() calls on this thread. Without it, the sink still
// shows its old entries.
void settle() {
    QCoreApplication::processEvents();
}

TEST(MemoryLogSink, AppendsOnTheEventLoopAndKeepsTheNewest) {
    // The three capacities cover keeping nothing, dropping the oldest, and having room to spare.
    for (const qint64 capacity : {0, 2, 5}) {
        SCOPED_TRACE(capacity);
        MemoryLogSink sink(capacity);
        SignalCount changed(&sink, &MemoryLogSink::entriesChanged);
        for (int i = 1; i <= 4; ++i) sink.write(entry(QString::number(i)));
        // Not yet: the appends wait for the event loop.
        EXPECT_TRUE(sink.entries().isEmpty());
        settle();
        const QStringList all{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")};
        // The expected rest starts at 4 minus the number kept: capacity 2 gives mid(2), which is
        // "3" and "4"; capacity 0 gives mid(4), an empty list; capacity 5 is limited to 4 and
        // gives the whole list.
        EXPECT_EQ(messages(sink), all.mid(4 - std::min<qint64>(capacity, 4)));
        // One signal for each append, even with capacity 0, where no entry remains afterwards.
        EXPECT_EQ(changed.count, 4);
    }
}

TEST(MemoryLogSink, LoweredCapacityTrimsOnlyAtTheNextAppend) {
    MemoryLogSink sink(5);
    for (int i = 1; i <= 4; ++i) sink.write(entry(QString::number(i)));
    settle();
    SignalCount capacityChanged(&sink, &MemoryLogSink::capacityChanged);
    // Announces the new capacity at once but removes nothing: all four entries remain until the
    // next append, which trims 1 to 5 down to 4 and 5.
    sink.setCapacity(2);
    EXPECT_EQ(capacityChanged.count, 1);
    EXPECT_EQ(sink.entries().size(), 4);
    sink.write(entry(QStringLiteral("5")));
    settle();
    EXPECT_EQ(messages(sink), (QStringList{QStringLiteral("4"), QStringLiteral("5")}));
    // Takes effect immediately, with no turn of the event loop in between.
    sink.clear();
    EXPECT_TRUE(sink.entries().isEmpty());
}

TEST(MemoryLogSink, WritesFromOtherThreadsArriveInOrderOnTheGuiThread) {
    // Large enough for all 200 entries, so trimming cannot hide a lost or reordered one.
    MemoryLogSink sink(1000);
    QStringList expected;
    for (int i = 0; i < 200; ++i) expected << QString::number(i);
    std::thread writer([&sink, expected] {
        for (const QString& m : expected) sink.write(entry(m));
    });
    // After the join every write() has returned, but the entries may still be queued for this
    // thread, hence the wait that follows.
    writer.join();
    EXPECT_TRUE(KivoTest::waitUntil([&] { return sink.entries().size() == 200; }))
        << sink.entries().size() << " of 200 entries arrived";
    EXPECT_EQ(messages(sink), expected);
}

class MemoryLogSinkPreload : public testing::Test {
protected:
    // Log lines carry local time without an offset, so the zone must be fixed for a parsed line to
    // give a known instant.
    ScopedTimeZone zone{"XST-2"};
    QTemporaryDir dir;
    // Each call overwrites the same Kivo.log, so a test has one such file at a time and an earlier
    // path then leads to the new content.
    QString file(const QByteArray& content) {
        const QString path = dir.filePath(QStringLiteral("Kivo.log"));
        EXPECT_TRUE(writeFile(path, content));
        return path;
    }
};

TEST_F(MemoryLogSinkPreload, ParsesLinesBackIntoEntries) {
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1709640429042LL, Qt::UTC);   // 14:07:09.042 local
    // A line counts as the log format once a valid time is followed by a bracketed field, even if
    // it is cut off there, as in "[E". An unknown letter such as W becomes info. The message is
    // all that follows the category, so further brackets in it are kept.
    const struct {
        QString line;
        QDateTime timestamp;
        LogLevel level;
        QString category;
        QString message;
    } cases[] = {
        {QStringLiteral("2024-03-05 14:07:09.042 [D] [ptp] opened session"), at, LogLevel::debug,
         QStringLiteral("ptp"), QStringLiteral("opened session")},
        {QStringLiteral("2024-03-05 14:07:09.042 [E] [ptp] a ] b [c] d"), at, LogLevel::error, QStringLiteral("ptp"),
         QStringLiteral("a ] b [c] d")},
        {QStringLiteral("2024-03-05 14:07:09.042 [W] [cam] odd level"), at, LogLevel::info, QStringLiteral("cam"),
         QStringLiteral("odd level")},
        {QStringLiteral("2024-03-05 14:07:09.042 [I] [] "), at, LogLevel::info, QString(), QString()},
        // The texts come back as they were logged; older files wrote a line feed as "\n".
        {QStringLiteral("2024-03-05 14:07:09.042 [I] [save] C:\\\\new\\\\nest \\u202e\\u0007"), at,
         LogLevel::info, QStringLiteral("save"), QStringLiteral("C:\\new\\nest \u202e\u0007")},
        {QStringLiteral("2024-03-05 14:07:09.042 [I] [diagnose] report\\n  line 2"), at, LogLevel::info,
         QStringLiteral("diagnose"), QStringLiteral("report\n  line 2")},
        {QStringLiteral("2024-03-05 14:07:09.042 [E"), at, LogLevel::error, QString(), QString()},
        // Not the log format: the whole line is the message of an info entry at the epoch.
        {QStringLiteral("2024-03-05 14:07:09.042 no fields"), epoch, LogLevel::info, QString(),
         QStringLiteral("2024-03-05 14:07:09.042 no fields")},
        {QStringLiteral(" [E] [ptp] no time"), epoch, LogLevel::info, QString(), QStringLiteral(" [E] [ptp] no time")},
        {QStringLiteral("yesterday [E] [ptp] x"), epoch, LogLevel::info, QString(),
         QStringLiteral("yesterday [E] [ptp] x")},
    };
    QByteArray content;
    for (const auto& c : cases) content += c.line.toUtf8() + "\n\n";   // blank lines yield nothing
    MemoryLogSink sink(100);
    // The ten lines with their blank lines split into 21 pieces, well under the limit of 1000, so
    // every row is read.
    sink.preload(file(content), 1000);
    const auto& entries = sink.entries();
    // Fatal, because the loop uses the index of each entry to look up its row.
    ASSERT_EQ(entries.size(), qsizetype(std::size(cases)));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(entries[i].timestamp.toMSecsSinceEpoch(), c.timestamp.toMSecsSinceEpoch());
        EXPECT_EQ(entries[i].level, c.level);
        EXPECT_EQ(entries[i].category, c.category);
        EXPECT_EQ(entries[i].message, c.message);
        // The text format does not hold the source position, so it comes back empty.
        EXPECT_EQ(entries[i].file, QString());
        EXPECT_EQ(entries[i].line, 0);
    }
    // A parsed line formats back to itself.
    EXPECT_EQ(entries[0].formatted(), cases[0].line);
    // This row has doubled backslashes and escapes, and still comes back the same. The row with
    // the older \n would not: its message now holds a real line feed and would format as two
    // lines.
    EXPECT_EQ(entries[4].formatted(), cases[4].line);
}

TEST_F(MemoryLogSinkPreload, TakesTheLastPiecesInFrontOfKeptEntries) {
    const QByteArray content = "2024-03-05 14:07:09.042 [I] [t] one\n"
                               "2024-03-05 14:07:09.042 [I] [t] two\n"
                               "2024-03-05 14:07:09.042 [I] [t] three\n";
    const QString path = file(content);
    MemoryLogSink sink(10);
    sink.write(entry(QStringLiteral("live")));
    settle();

    // The empty piece after the last line feed is one of the three.
    sink.preload(path, 3);
    // The file splits into "one", "two", "three" and an empty piece. The last three are taken, and
    // the empty one uses up a place without giving an entry.
    EXPECT_EQ(messages(sink), (QStringList{QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("live")}));

    // A second preload puts another copy in front; nothing is de-duplicated.
    sink.preload(path, 4);
    EXPECT_EQ(messages(sink), (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
                                           QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("live")}));

    // maxLines 0 adds nothing but trims to capacity, oldest (preloaded) first.
    sink.setCapacity(2);
    // Unlike setCapacity(), preload() trims even when it reads no lines: of the six entries, only
    // the newest two stay.
    sink.preload(path, 0);
    EXPECT_EQ(messages(sink), (QStringList{QStringLiteral("three"), QStringLiteral("live")}));

    MemoryLogSink none(0);
    none.preload(path, 10);
    EXPECT_TRUE(none.entries().isEmpty());
}

TEST_F(MemoryLogSinkPreload, UnreadableOrNonUtf8FileChangesNothing) {
    MemoryLogSink sink(10);
    sink.write(entry(QStringLiteral("live")));
    settle();
    // Connected after the live entry has been delivered, so that its signal is not counted.
    SignalCount changed(&sink, &MemoryLogSink::entriesChanged);
    sink.preload(dir.filePath(QStringLiteral("missing.log")), 10);
    // The byte E9 followed by a line feed is not valid UTF-8. The line is otherwise well formed,
    // so its absence shows that the file is refused and not read with a replacement character.
    sink.preload(file("2024-03-05 14:07:09.042 [I] [t] caf\xe9\n"), 10);
    EXPECT_EQ(messages(sink), QStringList{QStringLiteral("live")});
    EXPECT_EQ(changed.count, 0);
}

// Line feeds stand only between entries: an empty list gives an empty text, and the last line has
// none after it.
TEST(MemoryLogSinkText, JoinsFormattedLines) {
    ScopedTimeZone zone("XST-2");
    EXPECT_EQ(MemoryLogSink::text({}), QString());
    EXPECT_EQ(MemoryLogSink::text({entry(QStringLiteral("a"))}), QStringLiteral("2024-03-05 14:07:09.042 [I] [t] a"));
    EXPECT_EQ(MemoryLogSink::text({entry(QStringLiteral("a")), entry(QStringLiteral("b"), LogLevel::error)}),
              QStringLiteral("2024-03-05 14:07:09.042 [I] [t] a\n2024-03-05 14:07:09.042 [E] [t] b"));
}

} // namespace
