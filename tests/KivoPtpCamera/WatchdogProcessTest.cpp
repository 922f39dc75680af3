// The watchdog child over a stand-in program, and the built application's single-instance lock,
// signals and relaunch, each as real processes with private runtime folders. Every process a
// test causes (relaunches included) is ended before the test returns.

#include "ApplicationProcess.h"
#include "TestSupport/TestSupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace {

#ifdef KIVO_WATCHDOG_BINARY
// WatchedStub pairs a stub program with the real watchdog: start runs the stub, waits for its
// first journal line and only then hands its id to the watchdog. Each start of the stub adds a
// line with its id and arguments, which makes relaunches visible although the test is not their
// parent. The application tests drive the built program through ApplicationProcess and judge it by
// its log, its lock holder and its child processes. Everything runs concurrently with the test, so
// results are polled for with time limits.
class WatchedStub {
public:
    WatchedStub() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both processes get the variable, so a stub started by the watchdog can find the same
        // journal.
        env.insert("KIVO_STUB_JOURNAL", journalPath());
        stub.setProcessEnvironment(env);
        watchdog.setProcessEnvironment(env);
        // Merging the channels lets one readAll see the watchdog's messages whichever stream they
        // are written to.
        watchdog.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~WatchedStub() {
        // Relaunched stubs are not children of this object, so their ids come from the journal.
        // The folder is a member and still exists while this body runs.
        for (qint64 pid : pids()) ShellTesting::endWithoutRelaunch(pid);
        watchdog.kill();
        watchdog.waitForFinished(3000);
        stub.kill();
        stub.waitForFinished(3000);
    }
    bool start() {
        stub.start(KIVO_WATCHDOG_STUB, {});
        // The first journal line proves that the stub is running its own code, not merely that the
        // process was created.
        if (!stub.waitForStarted(5000) || !KivoTest::waitUntil([&] { return lines().size() == 1; })) return false;
        watchdog.start(KIVO_WATCHDOG_BINARY, {QString::number(stub.processId())});
        // Ready once it has read the program to start again and waits.
        return watchdog.waitForStarted(5000) &&
               KivoTest::waitUntil([&] { return (output += watchdog.readAll()).contains("watchdog: watching pid"); });
    }
    QString journalPath() const { return dir.filePath("journal"); }
    // Skipping empty parts keeps the final newline from counting as another start.
    QStringList lines() const {
        return ShellTesting::ApplicationProcess::read(journalPath()).split('\n', Qt::SkipEmptyParts);
    }
    // The id is the first word of a line: "4321 --autorelaunched" gives 4321.
    QList<qint64> pids() const {
        QList<qint64> out;
        for (const QString& line : lines()) out << line.section(' ', 0, 0).toLongLong();
        return out;
    }

    QTemporaryDir dir;
    QProcess stub, watchdog;
    // readAll empties the process's buffer, so the pieces are gathered here; the awaited message
    // may arrive in more than one.
    QByteArray output;
};

TEST(WatchdogProcess, AKilledProgramIsStartedAgainWithTheRelaunchArgument)
{
    WatchedStub w;
    ASSERT_TRUE(w.start());
    ::kill(pid_t(w.stub.processId()), SIGKILL);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return w.lines().size() == 2; }, 5000)) << w.lines().join('|').toStdString();
    // section from 1 takes everything after the id, so any further argument would fail the
    // comparison too.
    EXPECT_EQ(w.lines()[1].section(' ', 1), "--autorelaunched");
    EXPECT_TRUE(ShellTesting::isRunning(w.pids()[1]));
    // After starting the program again the watchdog ends by itself with status 0; it does not stay
    // to watch the new process.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return w.watchdog.state() == QProcess::NotRunning; }, 3000));
    EXPECT_EQ(w.watchdog.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(w.watchdog.exitCode(), 0);
}

TEST(WatchdogProcess, AnOrderlyStopEndsTheWatchdogWithoutARelaunch)
{
    // SIGTERM first, then the program ends at once: the stop wins. And SIGTERM alone ends it too.
    for (bool programEndsToo : {true, false}) {
        SCOPED_TRACE(programEndsToo);
        WatchedStub w;
        ASSERT_TRUE(w.start());
        ::kill(pid_t(w.watchdog.processId()), SIGTERM);
        if (programEndsToo) ::kill(pid_t(w.stub.processId()), SIGKILL);
        ASSERT_TRUE(KivoTest::waitUntil([&] { return w.watchdog.state() == QProcess::NotRunning; }, 3000));
        EXPECT_EQ(w.watchdog.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(w.watchdog.exitCode(), 0);
        // A wrong relaunch could come a little late, so the journal is counted only after a pause.
        KivoTest::processEventsFor(300);
        EXPECT_EQ(w.lines().size(), 1) << w.lines().join('|').toStdString();
    }
}
#endif

#if defined(KIVO_APP_BINARY) && defined(KIVO_WATCHDOG_BINARY)
// An instance writes this line once when its panel is up, so the number of occurrences tells how
// many starts got that far.
const QString startedLine = QStringLiteral("applicationDidFinishLaunching: created + showed FloatingHostPanel");

TEST(ApplicationInstances, OfTwoLaunchesAtOnceOneStaysAndTheOtherExitsQuietly)
{
    ShellTesting::ApplicationProcess first({});
    // The second instance is built on the first, since both have to contend for one lock and the
    // checks below find both in one log.
    ShellTesting::ApplicationProcess second({}, {}, &first);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    // QProcess reports 0 as the id of a process that has ended, so both ids are taken while the
    // two are running.
    const qint64 firstPid = first.process().processId();
    const qint64 secondPid = second.process().processId();
    // Either launch may win the lock, so the test finds out which one left instead of assuming an
    // order.
    ShellTesting::ApplicationProcess* gone = nullptr;
    ASSERT_TRUE(KivoTest::waitUntil([&] {
        if (first.process().state() == QProcess::NotRunning) gone = &first;
        if (second.process().state() == QProcess::NotRunning) gone = &second;
        return gone != nullptr;
    }, 30000));
    ShellTesting::ApplicationProcess* stays = gone == &first ? &second : &first;
    EXPECT_EQ(gone->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(gone->process().exitCode(), 0);
    ASSERT_TRUE(stays->waitForLog(startedLine, 20000)) << stays->log().toStdString();
    EXPECT_EQ(stays->process().state(), QProcess::Running);
    EXPECT_EQ(stays->lockHolder(), stays->process().processId());

    const qint64 gonePid = gone == &first ? firstPid : secondPid;
    // The expected line names the lock holder first and then the instance that wrote it.
    const QString goneLines = QStringLiteral("[I] [siGuard] check: matching running count=2 (pids=[") +
                              QString::number(stays->process().processId()) + ", " + QString::number(gonePid) + "])";
    const QString log = stays->log();
    EXPECT_TRUE(log.contains(goneLines)) << log.toStdString();
    EXPECT_TRUE(log.contains("[I] [siGuard] check: duplicate detected → exit(0) silently"));
    EXPECT_EQ(log.count("[I] [siGuard] check: args=["), 2);
    // The duplicate never armed a watchdog: nothing relaunches it.
    EXPECT_EQ(log.count("watchdog auto-relaunch requested"), 1);
    // Nor did it build the hub (camera discovery, the Wi-Fi dialler) before it went.
    const QString goneConsole = QString::fromUtf8(gone->process().readAll());
    // This shows that the console text was really captured; without it the two absences below
    // would prove nothing.
    EXPECT_TRUE(goneConsole.contains("check: duplicate detected")) << goneConsole.toStdString();
    EXPECT_FALSE(goneConsole.contains(QString::fromUtf8("Save folder →"))) << goneConsole.toStdString();
    EXPECT_FALSE(goneConsole.contains("launch: no Wi-Fi camera paired")) << goneConsole.toStdString();
}

TEST(ApplicationSignals, HangupAndPipeAreSurvivedInterruptEndsWithStatus2AndRelaunches)
{
    ShellTesting::ApplicationProcess app({});
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForLog(startedLine, 20000)) << app.log().toStdString();
    const qint64 pid = app.process().processId();
    // The single child is the watchdog. It must be there before the interrupt, or nothing could
    // start the application again.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return ShellTesting::childrenOf(pid).size() == 1; }, 5000));

    ::kill(pid_t(pid), SIGHUP);
    ::kill(pid_t(pid), SIGPIPE);
    KivoTest::processEventsFor(500);
    EXPECT_EQ(app.process().state(), QProcess::Running);
    EXPECT_TRUE(QString::fromLocal8Bit(app.process().readAll()).contains("Caught Hangup ... ignoring."));

    ::kill(pid_t(pid), SIGINT);
    ASSERT_TRUE(app.process().waitForFinished(5000));
    // NormalExit means that the program handled the signal and exited itself, instead of being
    // ended by it.
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process().exitCode(), 2);

    // The watchdog starts the application again; the new instance takes the lock.
    qint64 relaunched = 0;
    // The lock file can still name the old instance for a while, so the new id counts only when it
    // differs, is alive and the started line has been logged a second time.
    const bool back = KivoTest::waitUntil([&] {
        relaunched = app.lockHolder();
        return relaunched != pid && ShellTesting::isRunning(relaunched) &&
               app.log().count(startedLine) == 2;
    }, 30000);
    // The relaunched instance was started by the watchdog, so no QProcess here ends it. This
    // object stands before the first ASSERT that could leave the test early, and it reads the id
    // through a reference when it is destroyed.
    struct End {
        qint64& pid;
        ~End() { ShellTesting::endWithoutRelaunch(pid); }
    } end{relaunched};
    ASSERT_TRUE(back) << app.log().toStdString();
    // The closing bracket in the text requires the relaunch argument to be the last in the logged
    // list.
    EXPECT_TRUE(app.log().contains("\"--autorelaunched\"]"));

    // An orderly quit of the relaunched instance stops its watchdog: nothing comes back.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return ShellTesting::childrenOf(relaunched).size() == 1; }, 5000));
    // The id is taken before the signal, because once the parent has ended the watchdog can no
    // longer be found as its child.
    const qint64 watchdog = ShellTesting::childrenOf(relaunched).first();
    ::kill(pid_t(relaunched), SIGTERM);
    EXPECT_TRUE(KivoTest::waitUntil([&] { return !ShellTesting::isRunning(relaunched); }, 5000));
    EXPECT_TRUE(KivoTest::waitUntil([&] { return !ShellTesting::isRunning(watchdog); }, 5000));
    KivoTest::processEventsFor(500);
    // Still 2 after the pause: the start by the test and the one relaunch, with no third.
    EXPECT_EQ(app.log().count(startedLine), 2);
    EXPECT_TRUE(app.log().contains("terminateWithoutConfirm: SIGTERM → terminating immediately"));
}
#endif

} // namespace
