#include "LogTestSupport.h"

#include "KivoLog/RotatingFileLogSink.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace KivoLog;
using namespace KivoLogTest;

namespace {

// 2024-03-05 12:00:00 UTC, 14:00:00 in the pinned zone.
const QDateTime start = QDateTime::fromMSecsSinceEpoch(1709640000000LL, Qt::UTC);

class RotatingFileLogSinkTest : public testing::Test {
protected:
    ScopedTimeZone zone{"XST-2"};
    QTemporaryDir dir;
    ManualClock clock{start};
    JournalCapture journal;

    QString path(const QString& name) const { return dir.filePath(name); }

    std::unique_ptr<RotatingFileLogSink> makeSink(const QString& folder, qint64 maxFileSize, qint64 maxFiles) {
        return std::make_unique<RotatingFileLogSink>(
            folder, QStringLiteral("Kivo"), maxFileSize, maxFiles,
            RotatingFileLogSink::Collaborators{[this] { return clock.now(); }, journal.writer()});
    }

    // A line of exactly `bytes` bytes (line feed included) whose message starts with `tag`.
    static LogEntry entryOfSize(const QString& tag, int bytes) {
        const int fixed = 23 + 9 + 1;   // timestamp, " [I] [t] ", line feed
        return LogEntry{start, LogLevel::info, QStringLiteral("t"), tag.leftJustified(bytes - fixed, QLatin1Char('.')),
                        QString(), 0};
    }
    // Hands the entries over and waits until the worker has handled them.
    static void writeAndFlush(RotatingFileLogSink& sink, std::initializer_list<LogEntry> entries) {
        for (const LogEntry& e : entries) sink.write(e);
        sink.flush();
    }
    static QByteArray lineOf(const LogEntry& entry) { return (entry.formatted() + QLatin1Char('\n')).toUtf8(); }

    QStringList filesIn(const QString& folder) const {
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::System, QDir::Name);
        return names;
    }

    // The lines the sink's files say the full queue turned away.
    static qint64 notedDrops(const RotatingFileLogSink& sink) {
        QByteArray all;
        for (const QString& file : sink.allLogFiles()) all += readAll(file);
        qint64 noted = 0;
        const QRegularExpression note(QStringLiteral("^log queue full from .* \\(([0-9]+) lines dropped\\)$"));
        const QByteArray mark = "[E] [log] ";
        for (qsizetype at = all.indexOf(mark); at >= 0; at = all.indexOf(mark, at + 1)) {
            const qsizetype from = at + mark.size();
            const QString text = QString::fromUtf8(all.mid(from, all.indexOf('\n', from) - from));
            if (const auto m = note.match(text); m.hasMatch()) noted += m.captured(1).toLongLong();
        }
        return noted;
    }
};

TEST_F(RotatingFileLogSinkTest, RotatesAtTheLimitKeepingExactlyMaxFiles) {
    // Lines of 50 bytes against a 100-byte limit: a line that brings the file to exactly
    // the limit stays, the next one rotates first, so each file holds two lines. The file the
    // session began in (lines 1 and 2) stays once it is the oldest; below it, file n
    // (0 = current) holds lines 19-2n and 20-2n. With one file nothing can stay.
    for (const qint64 maxFiles : {1, 2, 3, 5}) {
        SCOPED_TRACE(maxFiles);
        const QString folder = path(QStringLiteral("max%1").arg(maxFiles));
        auto sink = makeSink(folder, 100, maxFiles);
        QList<QByteArray> lines;
        for (int i = 1; i <= 20; ++i) {
            const LogEntry entry = entryOfSize(QStringLiteral("line-%1").arg(i), 50);
            lines << lineOf(entry);
            sink->write(entry);
        }
        sink->flush();

        QStringList expected{QStringLiteral("Kivo.log")};
        for (qint64 n = 1; n < maxFiles; ++n) expected << QStringLiteral("Kivo-%1.log").arg(n);
        expected.sort();
        EXPECT_EQ(filesIn(folder), expected);
        for (qint64 n = 0; n < maxFiles; ++n) {
            const QString name = n == 0 ? QStringLiteral("Kivo.log") : QStringLiteral("Kivo-%1.log").arg(n);
            const bool sessionStart = maxFiles > 1 && n == maxFiles - 1;
            EXPECT_EQ(readAll(folder + QLatin1Char('/') + name),
                      sessionStart ? lines[0] + lines[1] : lines[18 - 2 * n] + lines[19 - 2 * n])
                << name.toStdString();
        }
        EXPECT_EQ(sink->totalSize(), 100 * maxFiles);
    }
}

// A session that floods its log (a million distinct lines) keeps its first lines: the file they
// went to stays while the later files rotate, and so does the next file when the first was
// mostly an earlier session's. Every line the queue could not take is counted in a note.
TEST_F(RotatingFileLogSinkTest, TheSessionsFirstLinesOutliveAFlood) {
    const struct {
        qint64 limit;
        qint64 earlier;   // bytes an earlier session left in the current file
        int flood;
    } cases[] = {{5'000'000, 0, 1'000'000}, {1'000'000, 1'000'000 - 4000, 200'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.earlier);
        const qint64 limit = c.limit;
        const QString folder = path(QStringLiteral("flood-%1").arg(c.earlier));
        ASSERT_TRUE(QDir().mkpath(folder));
        if (c.earlier > 0) {
            ASSERT_TRUE(writeFile(folder + QStringLiteral("/Kivo.log"), QByteArray(c.earlier - 1, 'x') + '\n'));
        }
        auto sink = makeSink(folder, limit, 5);
        // The banner and the lines before the flood: 250 of 80 bytes, more than the earlier
        // session left room for.
        QList<QByteArray> first;
        for (int i = 0; i < 250; ++i) {
            const LogEntry entry = entryOfSize(QStringLiteral("first-%1").arg(i), 80);
            first << lineOf(entry);
            sink->write(entry);
        }
        for (int i = 0; i < c.flood; ++i)
            sink->write(LogEntry{start, LogLevel::debug, QStringLiteral("ptpip"),
                                 QStringLiteral("event 0x4006 params=0x%1").arg(i, 8, 16, QLatin1Char('0')), QString(), 0});
        sink->flush();

        // Oldest first.
        QByteArray all;
        for (const QString& file : sink->allLogFiles()) all.prepend(readAll(file));
        // Written one after the other, in the oldest files.
        EXPECT_TRUE(all.contains(first.join())) << "the session's first lines are gone";
        EXPECT_LE(sink->allLogFiles().size(), 5);
        EXPECT_LE(sink->totalSize(), 5 * (limit + 100));
        // The rotation went on below the kept files: the middle of the flood is gone, and its
        // newest lines are there unless the queue turned them away.
        EXPECT_TRUE(all.contains(QStringLiteral("params=0x%1\n").arg(c.flood - 1, 8, 16, QLatin1Char('0')).toUtf8()) ||
                    sink->queueStats().droppedLines > 0);
        EXPECT_FALSE(all.contains(QStringLiteral("params=0x%1\n").arg(c.flood / 2, 8, 16, QLatin1Char('0')).toUtf8()));
        EXPECT_EQ(notedDrops(*sink), sink->queueStats().droppedLines);
    }
}

// A flood in bursts, each noted as it ends (here a flush; on a busy machine, the writer catching
// up while the caller waits for a CPU), into files so small that later bursts rotate the earlier
// notes away: a rotated note's count is noted again, so the kept files account for every line.
TEST_F(RotatingFileLogSinkTest, DroppedLinesStayNotedWhenTheirNotesRotateAway) {
    const QString folder = path(QStringLiteral("bursts"));
    auto sink = std::make_unique<RotatingFileLogSink>(
        folder, QStringLiteral("Kivo"), 4000, 3,
        RotatingFileLogSink::Collaborators{[this] { return clock.now(); }, journal.writer()},
        FileSinkLimits{2048, std::chrono::milliseconds(200)});
    for (int burst = 0; burst < 20; ++burst) {
        for (int i = 0; i < 2000; ++i)
            sink->write(LogEntry{start, LogLevel::debug, QStringLiteral("ptpip"),
                                 QStringLiteral("event 0x4006 burst %1 line %2").arg(burst).arg(i), QString(), 0});
        sink->flush();
        clock.advanceMs(1000);
    }
    const qint64 dropped = sink->queueStats().droppedLines;
    ASSERT_GT(dropped, 0) << "the queue took every line: no note to rotate away";
    EXPECT_EQ(notedDrops(*sink), dropped);
    EXPECT_EQ(sink->allLogFiles().size(), 3);
}

TEST_F(RotatingFileLogSinkTest, OversizedLineGetsAFileOfItsOwn) {
    const QString folder = path(QStringLiteral("logs"));
    auto sink = makeSink(folder, 100, 3);
    const LogEntry small1 = entryOfSize(QStringLiteral("small-1"), 50);
    const LogEntry big = entryOfSize(QStringLiteral("big"), 150);
    const LogEntry small2 = entryOfSize(QStringLiteral("small-2"), 50);
    writeAndFlush(*sink, {small1, big, small2});
    EXPECT_EQ(readAll(folder + QStringLiteral("/Kivo-2.log")), lineOf(small1));
    EXPECT_EQ(readAll(folder + QStringLiteral("/Kivo-1.log")), lineOf(big));
    EXPECT_EQ(readAll(folder + QStringLiteral("/Kivo.log")), lineOf(small2));
}

TEST_F(RotatingFileLogSinkTest, ExistingFileIsAppendedAndItsSizeCounts) {
    const QString folder = path(QStringLiteral("logs"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray earlier(60, 'x');
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/Kivo.log"), earlier));
    auto sink = makeSink(folder, 100, 2);
    const LogEntry first = entryOfSize(QStringLiteral("a"), 40);    // 60 + 40 = limit: appended
    const LogEntry second = entryOfSize(QStringLiteral("b"), 40);   // rotates
    writeAndFlush(*sink, {first, second});
    EXPECT_EQ(readAll(folder + QStringLiteral("/Kivo-1.log")), earlier + lineOf(first));
    EXPECT_EQ(readAll(folder + QStringLiteral("/Kivo.log")), lineOf(second));
}

TEST_F(RotatingFileLogSinkTest, FoldersAndFilesAreTheOwnersOnly) {
    // A new folder (and its new parent), and a file an older version left readable by others.
    struct Case { const char* name; bool earlierFile; };
    for (const Case& c : {Case{"fresh", false}, Case{"left by an older version", true}}) {
        SCOPED_TRACE(c.name);
        const QString parent = path(QString::fromLatin1(c.name).replace(' ', '-'));
        const QString folder = parent + QStringLiteral("/Logs");
        if (c.earlierFile) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_TRUE(writeFile(folder + QStringLiteral("/Kivo.log"), "old\n"));
            ::chmod(QFile::encodeName(folder + QStringLiteral("/Kivo.log")).constData(), 0644);
        }
        auto sink = makeSink(folder, 1000, 2);
        writeAndFlush(*sink, {entryOfSize(QStringLiteral("serial"), 50)});
        struct stat info{};
        ASSERT_EQ(::stat(QFile::encodeName(folder + QStringLiteral("/Kivo.log")).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        if (!c.earlierFile) {
            for (const QString& made : {parent, folder}) {
                ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &info), 0);
                EXPECT_EQ(info.st_mode & 0777, 0700u) << made.toStdString();
            }
        }
    }
}

TEST_F(RotatingFileLogSinkTest, UnwritableFolderDropsCountsAndNotesTheGap) {
    // Tests run as root, so permissions do not stop a write: the folder lies under a regular file.
    ASSERT_TRUE(writeFile(path(QStringLiteral("blocker")), "x"));
    const QString folder = path(QStringLiteral("blocker/Logs"));
    const QString current = folder + QStringLiteral("/Kivo.log");
    auto sink = makeSink(folder, 1'000'000, 5);

    const QString openFailure = QStringLiteral("log file cannot be opened: %1 — POSIX#20 — Not a directory; "
                                               "creating %2 failed: POSIX#20 — Not a directory; file logging is OFF")
                                    .arg(current, folder);
    EXPECT_EQ(sink->fileLoggingError(), openFailure);

    auto lineAt = [](const QString& message) {
        return LogEntry{start, LogLevel::info, QStringLiteral("t"), message, QString(), 0};
    };
    // The worker reads the clock, so each line is handled before time moves on.
    sink->write(lineAt(QStringLiteral("lost 1")));   // first retry, fails
    sink->flush();
    clock.advanceMs(1000);
    sink->write(lineAt(QStringLiteral("lost 2")));   // within 5 s of the retry: no attempt
    sink->flush();

    // The folder becomes writable, but the next retry waits for 5 s after the last one.
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("blocker"))));
    ASSERT_TRUE(QDir().mkpath(folder));
    clock.advanceMs(3999);
    sink->write(lineAt(QStringLiteral("lost 3")));
    sink->flush();
    EXPECT_FALSE(QFile::exists(current));
    EXPECT_EQ(sink->fileLoggingError(), openFailure);

    clock.advanceMs(1);
    const LogEntry kept = lineAt(QStringLiteral("kept"));
    sink->write(kept);
    sink->flush();
    const QByteArray gapNote = QStringLiteral("2024-03-05 14:00:05.000 [E] [log] log file was unwritable from "
                                              "2024-03-05 14:00:00 to 2024-03-05 14:00:05 (3 lines lost): %1\n")
                                   .arg(openFailure)
                                   .toUtf8();
    EXPECT_EQ(readAll(current), gapNote + lineOf(kept));
    EXPECT_EQ(sink->fileLoggingError(), std::nullopt);

    // The journal hears of the period twice: its start and its end.
    const auto records = journal.records();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0][0], "MESSAGE=" + openFailure.toUtf8());
    EXPECT_EQ(records[0][1], "PRIORITY=2");
    EXPECT_EQ(records[0][3], "CATEGORY=KivoLog");
    EXPECT_EQ(records[1][0], QStringLiteral("MESSAGE=log file writable again: %1 (3 lines lost)").arg(current).toUtf8());
    EXPECT_EQ(records[1][1], "PRIORITY=5");
}

TEST_F(RotatingFileLogSinkTest, FailedRotationNotesItAndGoesOnInTheOldFile) {
    const QString folder = path(QStringLiteral("logs"));
    // A non-empty folder named like the first rotated file cannot be deleted or replaced.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Kivo-1.log/inside")));
    auto sink = makeSink(folder, 100, 2);
    const LogEntry a = entryOfSize(QStringLiteral("a"), 50);
    const LogEntry b = entryOfSize(QStringLiteral("b"), 50);
    const LogEntry c = entryOfSize(QStringLiteral("c"), 50);
    writeAndFlush(*sink, {a, b, c});

    const QString failure = QStringLiteral("log rotate failed: Kivo.log → Kivo-1.log — POSIX#21 — Is a directory");
    const QByteArray note = ("2024-03-05 14:00:00.000 [E] [log] " + failure + "\n").toUtf8();
    EXPECT_EQ(readAll(folder + QStringLiteral("/Kivo.log")), lineOf(a) + lineOf(b) + note + lineOf(c));
    EXPECT_EQ(sink->fileLoggingError(), std::nullopt);
    const auto records = journal.records();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0][0], "MESSAGE=" + failure.toUtf8());
    EXPECT_EQ(records[0][1], "PRIORITY=3");

    // Once the obstacle is gone the next line rotates the full file away.
    ASSERT_TRUE(QDir(folder + QStringLiteral("/Kivo-1.log")).removeRecursively());
    const LogEntry d = entryOfSize(QStringLiteral("d"), 50);
    sink->write(d);
    sink->flush();
    EXPECT_EQ(readAll(folder + QStringLiteral("/Kivo-1.log")), lineOf(a) + lineOf(b) + note + lineOf(c));
    EXPECT_EQ(readAll(folder + QStringLiteral("/Kivo.log")), lineOf(d));
}

TEST_F(RotatingFileLogSinkTest, PlantedLinkIsNotFollowed) {
    const QString folder = path(QStringLiteral("logs"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString target = path(QStringLiteral("elsewhere.txt"));
    ASSERT_TRUE(writeFile(target, "precious"));
    ASSERT_TRUE(QFile::link(target, folder + QStringLiteral("/Kivo.log")));
    auto sink = makeSink(folder, 1000, 2);
    sink->write(entryOfSize(QStringLiteral("x"), 50));
    sink->flush();
    EXPECT_EQ(readAll(target), "precious");
    ASSERT_TRUE(sink->fileLoggingError().has_value());
    EXPECT_TRUE(sink->fileLoggingError()->contains(QStringLiteral("POSIX#40")));
}

// A pipe nobody reads would hold the writer in open() for good, and a device node would be
// written and chmodded: neither is used as the log file.
TEST_F(RotatingFileLogSinkTest, APipeNobodyReadsOrADeviceIsNoLogFile) {
    struct Case {
        const char* name;
        bool (*make)(const QByteArray& path);
    };
    const Case cases[] = {
        {"pipe without a reader", [](const QByteArray& p) { return ::mkfifo(p.constData(), 0644) == 0; }},
        // A node like /dev/null in the test's own folder: the real /dev is never at risk.
        {"character device", [](const QByteArray& p) { return ::mknod(p.constData(), S_IFCHR | 0644, makedev(1, 3)) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir logs;
        const QByteArray file = QFile::encodeName(logs.filePath(QStringLiteral("Kivo.log")));
        if (!c.make(file)) {
            std::printf("[ note ] %s: not possible on this machine, case skipped\n", c.name);
            continue;
        }
        struct stat before {};
        ASSERT_EQ(::stat(file.constData(), &before), 0);
        auto sink = makeSink(logs.path(), 1000, 2);
        sink->write(entryOfSize(QStringLiteral("x"), 50));
        sink->flush();
        ASSERT_TRUE(sink->fileLoggingError().has_value());
        EXPECT_TRUE(sink->fileLoggingError()->contains(QStringLiteral("file logging is OFF")));
        struct stat after {};
        ASSERT_EQ(::stat(file.constData(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

TEST_F(RotatingFileLogSinkTest, ListsSumsAndClearsItsOwnFiles) {
    const QString folder = path(QStringLiteral("logs"));
    auto sink = makeSink(folder, 1000, 5);
    const QString ownNames[] = {QStringLiteral("Kivo-2.log"), QStringLiteral("Kivo-10.log"), QStringLiteral("Kivo-1.log"),
                                QStringLiteral("Kivo-old.log")};
    const QString foreignNames[] = {QStringLiteral("Other-1.log"), QStringLiteral("Kivo-1.txt"), QStringLiteral("Kivo.log.bak"),
                                    QStringLiteral("Kivolog.log")};
    for (const QString& name : ownNames) ASSERT_TRUE(writeFile(folder + QLatin1Char('/') + name, "12345"));
    for (const QString& name : foreignNames) ASSERT_TRUE(writeFile(folder + QLatin1Char('/') + name, "keep"));
    sink->write(entryOfSize(QStringLiteral("x"), 50));
    sink->flush();

    const QStringList expected{folder + QStringLiteral("/Kivo.log"), folder + QStringLiteral("/Kivo-1.log"),
                               folder + QStringLiteral("/Kivo-2.log"), folder + QStringLiteral("/Kivo-10.log"),
                               folder + QStringLiteral("/Kivo-old.log")};
    EXPECT_EQ(sink->allLogFiles(), expected);
    EXPECT_EQ(sink->totalSize(), 50 + 4 * 5);

    sink->clearAll();
    QStringList remaining{QStringLiteral("Kivo.log")};
    for (const QString& name : foreignNames) remaining << name;
    remaining.sort();
    EXPECT_EQ(filesIn(folder), remaining);
    EXPECT_EQ(readAll(folder + QStringLiteral("/Kivo.log")), QByteArray());
    EXPECT_EQ(sink->totalSize(), 0);

    // Logging goes on into the fresh file, counted from zero.
    const LogEntry after = entryOfSize(QStringLiteral("after"), 50);
    sink->write(after);
    sink->flush();
    EXPECT_EQ(readAll(folder + QStringLiteral("/Kivo.log")), lineOf(after));
}

TEST_F(RotatingFileLogSinkTest, StalledDiskNeverHoldsUpTheCaller) {
    const QString folder = path(QStringLiteral("logs"));
    ASSERT_TRUE(QDir().mkpath(folder));
    PipeFile pipe(folder + QStringLiteral("/Kivo.log"));
    ASSERT_TRUE(pipe.isOpen());
    const int capacity = pipe.capacity();
    ASSERT_GT(capacity, 0);

    auto sink = makeSink(folder, 1LL << 40, 2);
    const LogEntry entry = entryOfSize(QStringLiteral("stall"), 100);
    // A thread logs three pipes' worth of lines and then a long burst; the writer stalls
    // early in it, so most of these calls happen while the file does not move.
    const int lines = 3 * capacity / 100 + 20000;
    auto logging = std::async(std::launch::async, [&sink, entry, lines] {
        for (int i = 0; i < lines; ++i) sink->write(entry);
    });
    EXPECT_TRUE(pipe.waitUntilStalled()) << "the writer never filled the pipe";
    const int stalledAt = pipe.buffered();
    const bool returned = logging.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "write() waited for the stalled file";
    EXPECT_EQ(pipe.buffered(), stalledAt) << "the writer was not actually stalled";

    // Let the writer go so the sink can stop.
    pipe.startDraining();
    logging.wait();
    sink.reset();
}

TEST(RotatingFileLogSinkName, DefaultBaseNameIsTheApplicationNameMadeSafe) {
    const QString saved = QCoreApplication::applicationName();
    const struct {
        QString name;
        QString expected;
    } cases[] = {
        {QStringLiteral("Kivo Ptp Camera!"), QStringLiteral("KivoPtpCamera")},
        {QStringLiteral("Kamera-Ü_2.0"), QStringLiteral("Kamera-Ü_20")},
        {QStringLiteral("!?. "), QStringLiteral("app")},
    };
    for (const auto& c : cases) {
        QCoreApplication::setApplicationName(c.name);
        EXPECT_EQ(RotatingFileLogSink::defaultBaseName(), c.expected) << c.name.toStdString();
    }
    QCoreApplication::setApplicationName(saved);
}

} // namespace
