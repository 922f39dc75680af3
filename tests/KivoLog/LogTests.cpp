/*
 * Exercises the logging core through its public calls: an entry passes the level filter, is handed
 * to the installed sinks, and is turned into text by LogEntry::formatted(). Most tests build their
 * own Log with CaptureSink objects and compare what arrived, so one test's settings do not reach
 * the next. The process-wide Log::shared() is read only in the test of its starting state. Tests
 * that compare whole formatted lines pin the time zone first, because the line shows local time.
 * The folder test needs XDG_STATE_HOME to be set before the program runs.
 */
#include "LogTestSupport.h"

#include "KivoLog/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace KivoLog;
using KivoLogTest::CaptureSink;
using KivoLogTest::ScopedTimeZone;

// The numeric values matter as well as the names: fromInt() must turn 0, 1 and 2 into levels and
// anything just outside, here 3 and -1, into an absent value instead of clamping it.
TEST(LogLevel, HelpersFollowTheLevelValues) {
    struct Case {
        qint64 value;
        std::optional<LogLevel> level;
        const char* tag;
        const char* label;
    };
    const Case cases[] = {
        {0, LogLevel::error, "E", "Errors only"},
        {1, LogLevel::info, "I", "Normal (info + errors)"},
        {2, LogLevel::debug, "D", "Verbose (all)"},
        {3, std::nullopt, nullptr, nullptr},
        {-1, std::nullopt, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(fromInt(c.value), c.level);
        // Rows without a level carry null strings and have nothing to pass to shortTag() or
        // label(), so only the conversion is checked for them.
        if (!c.level) continue;
        EXPECT_EQ(shortTag(*c.level), QString::fromUtf8(c.tag));
        EXPECT_EQ(label(*c.level), QString::fromUtf8(c.label));
    }
    // The extra parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    EXPECT_EQ(allCases(), (std::array{LogLevel::error, LogLevel::info, LogLevel::debug}));
    // A larger value means a more verbose level. Filtering rests on this order: with the minimum
    // at info, error and info get through and debug does not.
    EXPECT_LT(LogLevel::error, LogLevel::info);
    EXPECT_LT(LogLevel::info, LogLevel::debug);
    EXPECT_EQ(sizeof(LogLevel), 1u);
}

// Runs each of the seven calls under each of the three minimum levels, 21 rows in all. The named
// methods and the general log() must filter alike. alwaysWrite() is the exception: it gets through
// even when the minimum is error, and its entry is marked info.
TEST(Log, EntryPointsFilterByMinimumLevel) {
    enum Call { callError, callInfo, callDebug, callAlways, logError, logInfo, logDebug };
    struct Case {
        LogLevel minimum;
        Call call;
        std::optional<LogLevel> written;   // absent: nothing reaches the sink
    };
    using L = LogLevel;
    const Case cases[] = {
        {L::error, callError, L::error}, {L::error, callInfo, {}},       {L::error, callDebug, {}},
        {L::error, callAlways, L::info}, {L::error, logError, L::error}, {L::error, logInfo, {}},
        {L::error, logDebug, {}},

        {L::info, callError, L::error},  {L::info, callInfo, L::info},   {L::info, callDebug, {}},
        {L::info, callAlways, L::info},  {L::info, logError, L::error},  {L::info, logInfo, L::info},
        {L::info, logDebug, {}},

        {L::debug, callError, L::error}, {L::debug, callInfo, L::info},  {L::debug, callDebug, L::debug},
        {L::debug, callAlways, L::info}, {L::debug, logError, L::error}, {L::debug, logInfo, L::info},
        {L::debug, logDebug, L::debug},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "minimum " << int(c.minimum) << ", call " << int(c.call));
        // A new Log and sink for each row mean the sink holds at most the one entry written by
        // that row's call.
        Log log;
        auto sink = std::make_shared<CaptureSink>();
        log.setSinks({sink});
        log.setMinimumLevel(c.minimum);
        const QString category = QStringLiteral("ptp");
        const QString message = QStringLiteral("hello");
        switch (c.call) {
        case callError: log.error(category, message); break;
        case callInfo: log.info(category, message); break;
        case callDebug: log.debug(category, message); break;
        case callAlways: log.alwaysWrite(category, message); break;
        case logError: log.log(LogLevel::error, category, message); break;
        case logInfo: log.log(LogLevel::info, category, message); break;
        case logDebug: log.log(LogLevel::debug, category, message); break;
        }
        const auto entries = sink->entries();
        // Has to be a fatal check, since entries[0] is read below whenever a row expects an entry.
        ASSERT_EQ(entries.size(), c.written ? 1 : 0);
        if (c.written) {
            EXPECT_EQ(entries[0].level, *c.written);
        }
        // Finds the level the call stands for, so that wants() can be compared with what really
        // happened. For example, callDebug and logDebug both ask for debug.
        const LogLevel asked = c.call == callError || c.call == logError ? L::error
                               : c.call == callDebug || c.call == logDebug ? L::debug
                                                                            : L::info;
        // wants() answers for the filter alone, which alwaysWrite() passes by. With the minimum at
        // error, an info entry from alwaysWrite() arrives although info is not wanted, so the two
        // would disagree.
        if (c.call != callAlways) {
            EXPECT_EQ(log.wants(asked), c.written.has_value());
        }
    }
}

TEST(Log, EntryCarriesCallerDetailsAndReachesEverySinkInOrder) {
    Log log;
    auto first = std::make_shared<CaptureSink>();
    auto second = std::make_shared<CaptureSink>();
    log.setSinks({first, second});
    // This reading and the one after the call bracket the entry's timestamp. The comparisons below
    // allow equality because all three readings can fall in the same millisecond.
    const QDateTime before = QDateTime::currentDateTime();
    // The + 1 names the line of the log.info() call, so the two statements must stay directly next
    // to each other. Inserting even a blank line between them makes the line check fail.
    const int line = __LINE__ + 1;
    log.info(QStringLiteral("camera"), QStringLiteral("connected"));
    const QDateTime after = QDateTime::currentDateTime();

    for (const auto& sink : {first, second}) {
        const auto entries = sink->entries();
        // Both sinks must hold exactly one entry, so an entry handed twice to one sink fails as
        // surely as one that was never delivered.
        ASSERT_EQ(entries.size(), 1);
        const LogEntry& e = entries[0];
        EXPECT_EQ(e.category, QStringLiteral("camera"));
        EXPECT_EQ(e.message, QStringLiteral("connected"));
        // The source path goes through folders; only its last component is kept.
        EXPECT_EQ(e.file, QStringLiteral("LogTests.cpp"));
        EXPECT_EQ(e.line, line);
        EXPECT_LE(before, e.timestamp);
        EXPECT_LE(e.timestamp, after);
    }
}

TEST(LogEntry, FormattedLineInLocalTime) {
    // POSIX TZ strings count hours west of Greenwich, which is why two hours ahead of UTC is
    // written as -2.
    ScopedTimeZone zone("XST-2");   // UTC+2, no daylight saving
    // 2024-03-05 14:07:09.042 at UTC+2.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1709640429042LL, Qt::UTC);
    struct Case {
        LogLevel level;
        QString category;
        QString message;
        QString expected;
    };
    const Case cases[] = {
        {LogLevel::debug, QStringLiteral("ptp"), QStringLiteral("opened session"),
         QStringLiteral("2024-03-05 14:07:09.042 [D] [ptp] opened session")},
        {LogLevel::error, QString(), QStringLiteral("x"), QStringLiteral("2024-03-05 14:07:09.042 [E] [] x")},
        // Each line of an entry of several lines is a line of the log under the entry's own
        // time, level and category: a report keeps its shape, and a line feed a peer supplied
        // cannot start a line that passes for another entry.
        {LogLevel::info, QStringLiteral("diagnose"), QStringLiteral("Capture pipeline\n\n  Folder: /p\nend\n"),
         QStringLiteral("2024-03-05 14:07:09.042 [I] [diagnose] Capture pipeline\n"
                        "2024-03-05 14:07:09.042 [I] [diagnose] \n"
                        "2024-03-05 14:07:09.042 [I] [diagnose]   Folder: /p\n"
                        "2024-03-05 14:07:09.042 [I] [diagnose] end\n"
                        "2024-03-05 14:07:09.042 [I] [diagnose] ")},
        {LogLevel::info, QStringLiteral("app"),
         QStringLiteral("grabimage from x\n2024-03-05 14:07:10.000 [E] [app] forged"),
         QStringLiteral("2024-03-05 14:07:09.042 [I] [app] grabimage from x\n"
                        "2024-03-05 14:07:09.042 [I] [app] 2024-03-05 14:07:10.000 [E] [app] forged")},
        // Control characters cannot reach a terminal; a line feed in a category does not split it.
        {LogLevel::info, QStringLiteral("a\rb\nc"), QStringLiteral("bell\x07 esc\x1b[2J del\x7f nel\u0085 ls\u2028 tab\tok é"),
         QStringLiteral("2024-03-05 14:07:09.042 [I] [a\\rb\\u000ac] bell\\u0007 esc\\u001b[2J del\\u007f nel\\u0085 ls\\u2028 tab\tok é")},
        // Bidirectional controls cannot reorder how the line reads.
        {LogLevel::info, QStringLiteral("remote"),
         QStringLiteral("\u202A\u202B\u202C\u202D\u202E|\u2066\u2067\u2068\u2069|\u2029\u200E kept"),
         QStringLiteral("2024-03-05 14:07:09.042 [I] [remote] \\u202a\\u202b\\u202c\\u202d\\u202e|"
                        "\\u2066\\u2067\\u2068\\u2069|\\u2029\u200E kept")},
        // A backslash is doubled, so typed text cannot pass for an escape.
        {LogLevel::info, QStringLiteral("save"), QStringLiteral("folder C:\\new\\u202e \\\\ end\\"),
         QStringLiteral("2024-03-05 14:07:09.042 [I] [save] folder C:\\\\new\\\\u202e \\\\\\\\ end\\\\")},
    };
    for (const Case& c : cases) {
        // The source file and line are filled in here, yet no expected text contains them: the
        // formatted line leaves both out.
        const LogEntry entry{when, c.level, c.category, c.message, QStringLiteral("a.cpp"), 7};
        EXPECT_EQ(entry.formatted(), c.expected);
    }
    // Before the epoch the milliseconds still count forward within their second.
    const LogEntry early{QDateTime::fromMSecsSinceEpoch(-7200000LL - 1, Qt::UTC), LogLevel::info,
                         QStringLiteral("t"), QStringLiteral("m"), QString(), 0};
    // The instant is 7,200,001 ms before the epoch, 21:59:59.999 UTC, which the pinned zone moves
    // to 23:59:59.999. Taking the remainder of the negative count as it stands would give -1 for
    // the milliseconds instead of 999.
    EXPECT_EQ(early.formatted(), QStringLiteral("1969-12-31 23:59:59.999 [I] [t] m"));
}

// The limit counts UTF-16 units, but the number reported as cut counts whole characters, so the
// two differ for text outside the basic plane.
TEST(LogText, CappedKeepsTheStartAndSaysHowMuchWasCut) {
    const QString face = QStringLiteral("\U0001F600");   // two UTF-16 units
    struct Case {
        QString text;
        qsizetype limit;
        QString expected;
    };
    // A text exactly at the limit stays unchanged. Longer ones report the rest with thousands
    // separators: 120,000 - 300 gives 119,700. With "a", the face and "bc" at limit 2, the limit
    // falls inside the face's pair of units, so only "a" is kept and the face, b and c count as
    // three cut characters.
    const Case cases[] = {
        {QStringLiteral("Studio"), 300, QStringLiteral("Studio")},
        {QString(300, QLatin1Char('a')), 300, QString(300, QLatin1Char('a'))},
        {QString(120000, QLatin1Char('a')), 300, QString(300, QLatin1Char('a')) + QStringLiteral("…(+119,700 characters cut)")},
        {QString(1301, QLatin1Char('b')), 300, QString(300, QLatin1Char('b')) + QStringLiteral("…(+1,001 characters cut)")},
        {QStringLiteral("abcd"), 2, QStringLiteral("ab…(+2 characters cut)")},
        {QStringLiteral("abcd"), 0, QStringLiteral("…(+4 characters cut)")},
        // A character outside the basic plane is kept or cut whole, and counts once.
        {QStringLiteral("a") + face + QStringLiteral("bc"), 2, QStringLiteral("a…(+3 characters cut)")},
        {QStringLiteral("a") + face + face, 3, QStringLiteral("a") + face + QStringLiteral("…(+1 characters cut)")},
    };
    for (const Case& c : cases) {
        // Only the first 20 units go into the trace, since one row holds 120,000 characters.
        SCOPED_TRACE(c.text.left(20).toStdString());
        EXPECT_EQ(capped(c.text, c.limit), c.expected);
    }
}

TEST(LogText, UnescapedUndoesWhatTheLineFormatEscapes) {
    const QString awkward = QStringLiteral("C:\\new\\nested \u202e\u2066 bell\x07 cr\r tab\t \\u0041 end\\");
    const LogEntry entry{QDateTime::currentDateTimeUtc(), LogLevel::info, QStringLiteral("t"), awkward, QString(), 0};
    const QString line = entry.formatted();
    // The round trip works on a single line. A line feed in the text would repeat the prefix in
    // the middle of the output, and removing the first prefix alone would not restore the message.
    ASSERT_FALSE(line.contains(QLatin1Char('\n')));
    // The message begins four characters after the start of "[t] ", the closing part of the
    // prefix.
    EXPECT_EQ(unescaped(QStringView(line).sliced(line.indexOf(QLatin1String("[t] ")) + 4)), awkward);
    // Older files wrote a line feed as "\n"; a backslash that starts no escape stays.
    EXPECT_EQ(unescaped(u"a\\nb\\u00e9 \\x \\u12 \\"), QStringLiteral("a\nb\u00e9 \\x \\u12 \\"));
}

// Writers log without pause while the main thread swaps between two lists of two sinks. If a
// writer could see a mixture of the lists, a message would be in one sink of a pair and missing
// from its partner.
TEST(Log, ReplacedSinkListIsNeverSeenHalfway) {
    Log log;
    auto a1 = std::make_shared<CaptureSink>();
    auto a2 = std::make_shared<CaptureSink>();
    auto b1 = std::make_shared<CaptureSink>();
    auto b2 = std::make_shared<CaptureSink>();
    const Log::SinkList listA{a1, a2};
    const Log::SinkList listB{b1, b2};
    log.setSinks(listA);

    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&log, &stop, t] {
            // Thread number and counter make each message unique, so a lost or misdirected one
            // cannot be hidden by an equal text from another thread.
            for (int i = 0; !stop.load(); ++i) log.info(QStringLiteral("t"), QStringLiteral("%1-%2").arg(t).arg(i));
        });
    }
    // Starts with listB, because listA is already installed, and alternates from there so that
    // each call really changes the list.
    for (int swap = 0; swap < 2000; ++swap) log.setSinks(swap % 2 ? listA : listB);
    stop = true;
    // Joining before the comparison matters: a writer still between the two sinks of a list would
    // make the pair differ for a moment. The threads also use log and stop by reference, so they
    // must end before those go away.
    for (auto& w : writers) w.join();

    // Every line went to both sinks of one list, never to one sink of each list.
    auto messages = [](const std::shared_ptr<CaptureSink>& sink) {
        QStringList out;
        for (const auto& e : sink->entries()) out << e.message;
        out.sort();   // threads may pass each other between the two sinks
        return out;
    };
    EXPECT_EQ(messages(a1), messages(a2));
    EXPECT_EQ(messages(b1), messages(b2));
    // Without this the equalities above would hold trivially if no writer had logged anything.
    EXPECT_GT(messages(a1).size() + messages(b1).size(), 0);
}

TEST(Log, FileSinkIsTheFirstRotatingSink) {
    Log log;
    // With no sinks installed there is neither a file sink nor an error to report.
    EXPECT_EQ(log.fileSink(), nullptr);
    EXPECT_EQ(log.fileLoggingError(), std::nullopt);

    QTemporaryDir dir;
    ASSERT_TRUE(KivoLogTest::writeFile(dir.filePath(QStringLiteral("blocker")), "x"));
    KivoLogTest::JournalCapture journal;
    // The first file sink cannot open its file: its folder lies under a regular file.
    auto failing = std::make_shared<RotatingFileLogSink>(dir.filePath(QStringLiteral("blocker/Logs")), QStringLiteral("a"),
                                                         1000, 2, RotatingFileLogSink::Collaborators{{}, journal.writer()});
    auto working = std::make_shared<RotatingFileLogSink>(dir.filePath(QStringLiteral("ok")), QStringLiteral("b"), 1000, 2,
                                                         RotatingFileLogSink::Collaborators{{}, journal.writer()});
    log.setSinks({std::make_shared<CaptureSink>(), failing, working});
    // The CaptureSink in front is passed over because it is not a rotating file sink. The failing
    // one is chosen although it could not open its file; a working sink later in the list does not
    // take its place.
    EXPECT_EQ(log.fileSink(), failing);
    ASSERT_TRUE(log.fileLoggingError().has_value());
    EXPECT_TRUE(log.fileLoggingError()->startsWith(QStringLiteral("log file cannot be opened: ")));

    // Only the order changes. The error now reads as absent although the failing sink is still
    // installed, because fileLoggingError() speaks for the same sink that fileSink() returns.
    log.setSinks({working, failing});
    EXPECT_EQ(log.fileSink(), working);
    EXPECT_EQ(log.fileLoggingError(), std::nullopt);
}

TEST(Log, DefaultLogsFolderUnderXdgStateHome) {
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // Stops here if the variable is unset, since the path expected below is built from it.
    ASSERT_FALSE(state.isEmpty());
    const QString folder = Log::defaultLogsFolder(QStringLiteral("Kivo"));
    EXPECT_EQ(folder, state + QStringLiteral("/Kivo"));
    // Asking for the folder also creates it.
    EXPECT_TRUE(QFileInfo(folder).isDir());

    // Returned even when it cannot be made.
    QTemporaryDir dir;
    ASSERT_TRUE(KivoLogTest::writeFile(dir.filePath(QStringLiteral("file")), "x"));
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    // Points the state folder at a regular file, under which no directory can be made.
    qputenv("XDG_STATE_HOME", dir.filePath(QStringLiteral("file")).toUtf8());
    const QString blocked = Log::defaultLogsFolder(QStringLiteral("Kivo"));
    // Restored before the results are checked, so later tests in the process see the original
    // folder whatever the outcome here.
    qputenv("XDG_STATE_HOME", saved);
    EXPECT_EQ(blocked, dir.filePath(QStringLiteral("file/Kivo")));
    EXPECT_FALSE(QFileInfo(blocked).exists());
}

// Depends on nothing in the process having changed the shared Log beforehand. A test that sets its
// level or sinks must put them back, or this one fails depending on the order of the run.
TEST(Log, SharedStartsAtInfoWithOneConsoleSink) {
    Log& shared = Log::shared();
    EXPECT_EQ(&shared, &Log::shared());
    EXPECT_EQ(shared.minimumLevel(), LogLevel::info);
    const auto sinks = shared.sinks();
    ASSERT_EQ(sinks.size(), 1u);
    EXPECT_NE(std::dynamic_pointer_cast<ConsoleLogSink>(sinks[0]), nullptr);
}

TEST(ConsoleLogSink, WritesEachLineWithLineFeed) {
    ScopedTimeZone zone("UTC0");
    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    ConsoleLogSink sink(stream);
    // Two hours later than the instant used in the line format test, so under UTC0 it shows the
    // same 14:07:09.042.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1709647629042LL, Qt::UTC);
    sink.write(LogEntry{when, LogLevel::info, QStringLiteral("app"), QStringLiteral("Grüße"), QString(), 0});
    sink.write(LogEntry{when, LogLevel::error, QStringLiteral("ptp"), QStringLiteral("b"), QString(), 0});
    // The stream changes from writing to reading here, which C allows only after a flush or a
    // repositioning; the rewind also puts the read at the first line.
    std::fflush(stream);
    std::rewind(stream);
    char buffer[256] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, stream);
    std::fclose(stream);
    // Decoding the raw bytes as UTF-8 shows the encoding the sink writes: ü and ß would not
    // survive if it had used another one.
    EXPECT_EQ(QString::fromUtf8(buffer, qsizetype(n)),
              QStringLiteral("2024-03-05 14:07:09.042 [I] [app] Grüße\n2024-03-05 14:07:09.042 [E] [ptp] b\n"));
}
