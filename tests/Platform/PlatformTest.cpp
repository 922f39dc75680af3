/*
 * Exercises the async and storage helpers of the platform layer: cancellable sleeps on virtual and
 * real clocks, a coroutine mutex, the settings store, named notifications and the folder paths.
 * The coroutine tests start several tasks whose results they drop, then drive them by advancing a
 * VirtualClock or cancelling a token, and compare an ordered log with the expected one. Tasks that
 * return something the test needs go through KivoTest::runTask with a time limit. The settings
 * tests each work on a path in their own temporary folder and check both what the store answers
 * and what ends up on disk.
 */
#include "Platform/AsyncMutex.h"
#include "Platform/CancelToken.h"
#include "Platform/Clock.h"
#include "Platform/Folders.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Platform::CancelToken;
using Platform::VirtualClock;

namespace {

// Callers drop the returned task: a QCoro task starts running at the call and goes on without its
// owner. The token and the name are therefore taken by value, to live in the coroutine's frame,
// while the clock and the log are pointers that must outlive the sleep.
QCoro::Task<bool> sleepAndRecord(Platform::Clock* clock, std::chrono::milliseconds ms, CancelToken token,
                                 QStringList* log, QString name) {
    // True when the time ran out, false when the token ended the sleep.
    const bool slept = co_await Platform::sleepFor(*clock, ms, token);
    // The clock is read after the sleep resumes, so the entry tells the time the sleeper itself
    // saw: "a:woke@100" for a 100 ms sleep begun at 0.
    log->append(name + (slept ? QStringLiteral(":woke@") : QStringLiteral(":cancelled@")) +
                QString::number(clock->monotonicMs()));
    co_return slept;
}

} // namespace

// Cancelling twice must run a callback once, and a removed callback not at all. The counters are
// captured by reference and outlive every use of the token here.
TEST(CancelToken, CallbacksRunOnceAndLateRegistrationRunsAtOnce) {
    CancelToken token;
    int calls = 0;
    const auto id = token.onCancel([&] { ++calls; });
    int removedCalls = 0;
    const auto removed = token.onCancel([&] { ++removedCalls; });
    token.removeOnCancel(removed);
    EXPECT_FALSE(token.isCancelled());
    token.cancel();
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(removedCalls, 0);
    (void)id;
    // Registered after the cancel, the callback runs inside onCancel itself. Without that, code
    // that registers too late would wait for a cancel that has already happened.
    int late = 0;
    token.onCancel([&] { ++late; });
    EXPECT_EQ(late, 1);

    // The none() token ignores cancel(), which is why the other tests can pass it for sleeps that
    // must run to their end.
    CancelToken none = CancelToken::none();
    none.cancel();
    EXPECT_FALSE(none.isCancelled());
}

// The longest sleep is started first, so waking in order of creation would give c, a, b and fail.
// The equal deadlines of a and b are settled by who slept first.
TEST(VirtualClock, WakesInDeadlineOrderWithTiesFirstComeFirstServed) {
    VirtualClock clock;
    QStringList log;
    sleepAndRecord(&clock, 300ms, CancelToken::none(), &log, "c");
    sleepAndRecord(&clock, 100ms, CancelToken::none(), &log, "a");
    sleepAndRecord(&clock, 100ms, CancelToken::none(), &log, "b");
    EXPECT_EQ(clock.sleeperCount(), 3);
    // One millisecond short of the earliest deadline, so nobody may wake yet.
    clock.advance(99ms);
    EXPECT_TRUE(log.isEmpty());
    // One step from 99 to 349 passes both deadlines. Each sleeper must still see the clock at its
    // own deadline, 100 or 300, and not at the end of the step.
    clock.advance(250ms);
    EXPECT_EQ(log, (QStringList{"a:woke@100", "b:woke@100", "c:woke@300"}));
    EXPECT_EQ(clock.monotonicMs(), 349);
    // The wall clock moves along with the monotonic one: it starts at noon UTC on 5 March 2024 and
    // is 349 ms further on.
    EXPECT_EQ(clock.now(), QDateTime(QDate(2024, 3, 5), QTime(12, 0), Qt::UTC).addMSecs(349));
}

TEST(VirtualClock, CancelledSleepResolvesFalseWithoutTimePassing) {
    VirtualClock clock;
    QStringList log;
    CancelToken token;
    sleepAndRecord(&clock, 60s, token, &log, "long");
    token.cancel();
    // Waits in real time, up to a second, so the test does not depend on the sleeper resuming
    // inside cancel(). Virtual time stays put, hence the "@0" below.
    EXPECT_TRUE(KivoTest::waitUntil([&] { return !log.isEmpty(); }, 1000)) << "the cancelled sleep did not end";
    EXPECT_EQ(log, QStringList{"long:cancelled@0"});
    EXPECT_EQ(clock.sleeperCount(), 0);
    // An already-cancelled token does not suspend at all.
    auto result = KivoTest::runTask(Platform::sleepFor(clock, 10s, token), 1000);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
}

TEST(VirtualClock, AutoAdvanceRunsLongLoopsQuickly) {
    VirtualClock clock;
    clock.setAutoAdvance(true);
    // The clock comes in as a parameter, not a capture: a coroutine copies its parameters into its
    // frame, but captures stay in the lambda object.
    auto loop = [](VirtualClock* c) -> QCoro::Task<int> {
        int n = 0;
        for (int i = 0; i < 600; ++i)
            if (co_await Platform::sleepFor(*c, 1s)) ++n;
        co_return n;
    };
    QElapsedTimer real;
    real.start();
    auto n = KivoTest::runTask(loop(&clock), 10000);
    ASSERT_TRUE(n.has_value());
    // 600 sleeps of 1 s each, all run to their end, make 600000 ms of virtual time, while the real
    // time spent must stay below 8 s.
    EXPECT_EQ(*n, 600);
    EXPECT_EQ(clock.monotonicMs(), 600000);
    EXPECT_LT(real.elapsed(), 8000);
}

TEST(SystemClock, SleepsForRealAndCancelsEarly) {
    auto& clock = Platform::Clock::system();
    const qint64 start = clock.monotonicMs();
    auto slept = KivoTest::runTask(Platform::sleepFor(clock, 30ms), 2000);
    ASSERT_TRUE(slept.has_value());
    EXPECT_TRUE(*slept);
    EXPECT_GE(clock.monotonicMs() - start, 29);

    CancelToken token;
    // The timer's lambda holds a copy of the token, so this also shows that copies share one
    // state. The timer can fire only while runTask below runs the event loop.
    QTimer::singleShot(20, [token] { token.cancel(); });
    const qint64 before = clock.monotonicMs();
    auto cancelled = KivoTest::runTask(Platform::sleepFor(clock, 10s, token), 3000);
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_FALSE(*cancelled);
    // Far below the 10 s asked for, so only a sleep cut short can pass, with room for a slow
    // machine.
    EXPECT_LT(clock.monotonicMs() - before, 2000);
}

// Three workers contend for one lock, each holding it across a suspension, which is where an
// overlap would show.
TEST(AsyncMutex, ServesWaitersInArrivalOrderAndNeverOverlaps) {
    Platform::AsyncMutex mutex;
    VirtualClock clock;
    QStringList log;
    int inside = 0;
    int maxInside = 0;
    auto worker = [](Platform::AsyncMutex* m, VirtualClock* c, QStringList* log, int* inside, int* maxInside,
                     QString name) -> QCoro::Task<> {
        // The guard is a local of the coroutine and lives until its end. The lock is thus released
        // after the count of those inside has gone down, so the next worker cannot find it still
        // raised.
        auto guard = co_await m->lock();
        *maxInside = std::max(*maxInside, ++*inside);
        log->append(name + ">");
        co_await Platform::sleepFor(*c, 10ms);
        log->append("<" + name);
        --*inside;
    };
    worker(&mutex, &clock, &log, &inside, &maxInside, "1");
    worker(&mutex, &clock, &log, &inside, &maxInside, "2");
    worker(&mutex, &clock, &log, &inside, &maxInside, "3");
    // The first worker took the lock at once and sleeps while holding it; the other two queue.
    EXPECT_EQ(mutex.waiterCount(), 2);
    // Each worker begins its 10 ms only once it has the lock, so one long step is not relied on.
    // Three steps are the least needed; the limit of five keeps a stuck mutex from looping
    // forever.
    for (int i = 0; i < 5 && log.size() < 6; ++i) clock.advance(10ms);
    EXPECT_EQ(log, (QStringList{"1>", "<1", "2>", "<2", "3>", "<3"}));
    EXPECT_EQ(maxInside, 1);
    EXPECT_FALSE(mutex.isLocked());
}

TEST(UserDefaults, TheSettingsFileIsTheOwnersOnly) {
    // A new file, and one an older version left readable by others: after saves, 0600 both.
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier);
        QTemporaryDir dir;
        const QString path = dir.filePath("defaults.conf");
        if (earlier) {
            QFile old(path);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("[General]\nprefOld=1\n");
            old.close();
            ::chmod(QFile::encodeName(path).constData(), 0644);
        }
        {
            Platform::UserDefaults defaults(path);
            defaults.set("prefPairedCamera", "EOS R6 serial 0123");
            defaults.sync();
            // Set after the sync and left for the store's destruction to save, so the mode is
            // checked after more than the first write.
            defaults.set("prefOther", 2);
        }
        struct stat info{};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        Platform::UserDefaults reread(path);
        EXPECT_EQ(reread.string("prefPairedCamera"), "EOS R6 serial 0123");
        // The old key must survive the tightening of the mode; in the new file it is absent and
        // reads as 0.
        EXPECT_EQ(reread.integer("prefOld"), earlier ? 1 : 0);
    }
}

// What stands at a settings path, and whether the store may use it.
struct PathCase {
    const char* name;
    // Makes the thing at `path` (`dir` is a private folder); false when this machine can't.
    std::function<bool(const QString& dir, const QString& path)> make;
    const char* problem;  // the end of fileProblem(), or nullptr when the file is used
};

// The type and permission bits of the path itself: lstat does not follow a link, so a link is told
// apart from its target. Gives 0 when nothing is there.
mode_t modeOf(const QString& path) {
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

// Each case builds one thing at the settings path, runs a store on it, then compares the modes
// from before and after. A refused path must leave the store working from memory.
TEST(UserDefaults, OnlyARegularFileOfASettingsSizeIsReadOrWritten) {
    const auto writeFile = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    const PathCase cases[] = {
        {"a named pipe (opening it would hang the start)", [](const QString&, const QString& path) {
             return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
         }, " is a named pipe"},
        {"a directory", [](const QString&, const QString& path) { return QDir().mkdir(path); },
         " is a directory"},
        {"a link to a character device made here", [](const QString& dir, const QString& path) {
             // A node like /dev/null in the private folder: the real /dev is never at risk.
             const QByteArray node = QFile::encodeName(dir + "/null-like");
             // Making a device node usually needs privileges; where it fails, the case is skipped.
             return ::mknod(node.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
                    QFile::link(dir + "/null-like", path);
         }, " is a character device"},
        {"a file of 9 MB", [&](const QString&, const QString& path) {
             // The key stands ahead of the padding, so a store that read even the start of the
             // file would answer 1 for prefBig instead of 0.
             return writeFile(path, "[General]\nprefBig=1\n" + QByteArray(9'000'000, '#'));
         }, " is larger than 8 MB"},
        {"a link to a regular file (a linked dotfile folder)", [&](const QString& dir, const QString& path) {
             return writeFile(dir + "/real.conf", "[General]\nprefOld=7\n") && QFile::link(dir + "/real.conf", path);
         }, nullptr},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("defaults.conf");
        if (!c.make(dir.path(), path)) {
            std::printf("[ note ] %s: not possible on this machine (%s), case skipped\n", c.name, std::strerror(errno));
            continue;
        }
        const mode_t before = modeOf(path);
        // Resolves links, so for the device case this is the node behind the link, and both ends
        // can be compared afterwards.
        const QString target = QFileInfo(path).canonicalFilePath();
        const mode_t targetBefore = modeOf(target);
        {
            Platform::UserDefaults defaults(path);
            defaults.set("prefPairedCamera", "EOS R6");
            defaults.sync();
            EXPECT_EQ(defaults.string("prefPairedCamera"), "EOS R6") << "the running store keeps what is set";
            if (c.problem) {
                ASSERT_TRUE(defaults.fileProblem());
                // The message names the settings path as given, made absolute, and not the target
                // of a link.
                EXPECT_EQ(*defaults.fileProblem(), QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()) + c.problem);
                EXPECT_EQ(defaults.integer("prefBig"), 0) << "nothing is read from it";
            } else {
                EXPECT_FALSE(defaults.fileProblem());
                EXPECT_EQ(defaults.integer("prefOld"), 7);
            }
        }
        // The file type is part of the mode, so a pipe or link swapped for a regular file shows
        // here as well as a chmod.
        EXPECT_EQ(modeOf(path), before) << "the path is neither replaced nor chmodded";
        if (c.problem) {
            EXPECT_EQ(modeOf(target), targetBefore) << "nothing is written through to the target";
        } else {
            EXPECT_TRUE(S_ISLNK(modeOf(path))) << "the link stays a link";
            QFile real(dir.filePath("real.conf"));
            ASSERT_TRUE(real.open(QIODevice::ReadOnly));
            EXPECT_TRUE(real.readAll().contains("prefPairedCamera=EOS R6")) << "written through the link";
        }
    }
}

// The path is good when the store opens and turns bad later, so a check made only at the start
// would miss it.
TEST(UserDefaults, AFileReplacedByAPipeWhileRunningIsNotWrittenAgain) {
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.conf");
    Platform::UserDefaults defaults(path);
    defaults.set("prefA", 1);
    defaults.sync();
    EXPECT_FALSE(defaults.fileProblem());
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    defaults.set("prefA", 2);
    defaults.sync();  // a save would open the pipe and wait for a writer forever
    ASSERT_TRUE(defaults.fileProblem());
    EXPECT_TRUE(defaults.fileProblem()->endsWith(" is a named pipe"));
    EXPECT_EQ(defaults.integer("prefA"), 2);
    EXPECT_TRUE(S_ISFIFO(modeOf(path)));
}

TEST(UserDefaults, ChangesReachTheFileInOrderWithoutTheGuiThreadSaving) {
    // A save forces a lock file and the new file to disk, which a busy disk makes slow: the
    // store's own thread does it, so the file fills while this (GUI) thread runs no event loop.
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.conf");
    Platform::UserDefaults defaults(path);
    defaults.set("prefSlot", 1);
    defaults.set("prefSlot", 2);
    defaults.set("prefGroup/inner", 1);
    // Removing a group's name takes the keys below it too, here "prefGroup/inner".
    defaults.remove("prefGroup");
    defaults.set("prefGone", "x");
    defaults.remove("prefGone");
    // Set last, so it serves as the marker: once it is in the file, every earlier change must be
    // there as well.
    defaults.set("prefLast", true);
    auto fileText = [&] {
        QFile file(path);
        // Empty while the file does not exist yet, so the loop below just tries again.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QElapsedTimer timer;
    timer.start();
    while (!fileText().contains("prefLast") && timer.elapsed() < 10000) QThread::msleep(10);
    const QByteArray text = fileText();
    EXPECT_TRUE(text.contains("prefLast=true")) << text.constData();
    EXPECT_TRUE(text.contains("prefSlot=2")) << text.constData();
    EXPECT_FALSE(text.contains("prefGroup")) << text.constData();
    EXPECT_FALSE(text.contains("prefGone")) << text.constData();
    // The store answers from memory, as the file now says.
    EXPECT_EQ(defaults.integer("prefSlot"), 2);
    EXPECT_FALSE(defaults.hasStoredValue("prefGroup/inner"));
    EXPECT_EQ(defaults.storedKeys(), (QStringList{"prefLast", "prefSlot"}));
}

TEST(UserDefaults, TypedValuesDefaultsPersistenceAndChangeSignal) {
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.conf");
    {
        Platform::UserDefaults defaults(path);
        // Registered defaults answer reads but do not count as stored. A key with neither a value
        // nor a default reads as an empty string or 0.
        defaults.registerDefaults({{"prefLogLevel", 2}, {"prefAlwaysStartInMini", true}});
        EXPECT_EQ(defaults.integer("prefLogLevel"), 2);
        EXPECT_TRUE(defaults.boolean("prefAlwaysStartInMini"));
        EXPECT_FALSE(defaults.hasStoredValue("prefLogLevel"));
        EXPECT_EQ(defaults.string("missing"), QString());
        EXPECT_EQ(defaults.integer("missing"), 0);

        QStringList changes;
        QObject context;
        // Watches one key, so of the six sets that follow only the one of prefLogLevel may add an
        // entry.
        defaults.observe("prefLogLevel", &context, [&] { changes << "level"; });
        defaults.set("prefLogLevel", 0);
        defaults.set("prefAlwaysStartInMini", false);
        defaults.set("KivoPTPKit.ptpip.clientGUID", QByteArray::fromHex("00112233445566778899aabbccddeeff"));
        defaults.set("prefCardBackupSlotByModel", QVariantMap{{"Canon EOS R", 1}});
        // The comma inside "b,c" must not split the item in two when the list is read back from
        // the file.
        defaults.set("prefNames", QStringList{"a", "b,c"});
        defaults.set("prefScale", 1.5);
        EXPECT_EQ(changes, QStringList{"level"});
        // A removal is announced like a change, and the value falls back to the registered 2.
        defaults.remove("prefLogLevel");
        EXPECT_EQ(changes, (QStringList{"level", "level"}));
        EXPECT_EQ(defaults.integer("prefLogLevel"), 2);
        defaults.set("prefLogLevel", 1);
    }
    // No defaults are registered on this second store, so what it answers for these keys comes
    // from the file.
    Platform::UserDefaults reread(path);
    EXPECT_EQ(reread.integer("prefLogLevel"), 1);
    EXPECT_FALSE(reread.boolean("prefAlwaysStartInMini"));
    EXPECT_EQ(reread.data("KivoPTPKit.ptpip.clientGUID").toHex(), QByteArray("00112233445566778899aabbccddeeff"));
    EXPECT_EQ(reread.dictionary("prefCardBackupSlotByModel").value("Canon EOS R").toInt(), 1);
    EXPECT_EQ(reread.stringList("prefNames"), (QStringList{"a", "b,c"}));
    EXPECT_DOUBLE_EQ(reread.doubleValue("prefScale"), 1.5);
    EXPECT_TRUE(reread.storedKeys().contains("KivoPTPKit.ptpip.clientGUID"));
}

TEST(NotificationCenter, DeliversByNameWhileContextLives) {
    Platform::NotificationCenter center;
    QVariantMap received;
    int count = 0;
    {
        // The observer's lifetime: when the context goes at the end of this block, the last post
        // finds no one to call, and the count stays at 1.
        QObject context;
        center.observe("CanonCameraConnected", &context, [&](const QVariantMap& info) {
            received = info;
            ++count;
        });
        center.post("CanonCameraDisconnected");
        center.post("CanonCameraConnected", {{"name", "Canon EOS R"}});
    }
    center.post("CanonCameraConnected", {{"name", "again"}});
    EXPECT_EQ(count, 1);
    EXPECT_EQ(received.value("name").toString(), "Canon EOS R");
}

TEST(Folders, FollowXdgVariables) {
    const QString home = KivoTest::tempHome();
    EXPECT_EQ(Platform::Folders::logs(), home + "/.local/state/Kivo/Logs");
    EXPECT_EQ(Platform::Folders::applicationData(), home + "/.local/share/KivoPtpCamera");
    EXPECT_EQ(Platform::Folders::defaultSaveFolder(), home + "/Pictures/KivoPtpCamera");
    // The environment belongs to the whole process, so the earlier value is kept to be put back
    // for the tests that follow.
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    // The XDG rules accept only absolute paths, so a relative one falls back to the default under
    // the home folder.
    qputenv("XDG_STATE_HOME", "relative/is/ignored");
    EXPECT_EQ(Platform::Folders::logs(), home + "/.local/state/Kivo/Logs");
    qputenv("XDG_STATE_HOME", saved);

    const QString temp = Platform::Folders::privateTempFolder();
    ASSERT_FALSE(temp.isEmpty());
    EXPECT_EQ(QFileInfo(temp).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther), 0);
}
