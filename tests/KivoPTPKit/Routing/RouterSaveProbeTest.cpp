/*
 * Runs the save-path probe of CaptureSaveHealth against folders in a temporary directory and
 * checks what it reports and what it leaves on disk. The outcome is compared in three places that
 * must agree: the returned ProbeResult, lastProbe() and a single log line, which is an error line
 * when the probe fails. Most tests call the probe directly through the fixture; the last one lets
 * start() and the camera notifications trigger it. A separate test holds the probe inside its
 * clock callback to see that the GUI thread keeps turning.
 */
#include "KivoPTPKit/Routing/CaptureSaveHealth.h"
#include "Platform/NotificationCenter.h"
#include "RouterTestEngines.h"
#include "TestSupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <QTimeZone>
#include <atomic>
#include <cstring>
#include <functional>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using KivoPTPKit::CaptureSaveHealth;

namespace {

// Declaration order matters: folder is built from dir, and health takes a reference to
// notifications. The callback reads folder at the time of the call, so nothing has to exist on
// disk when health is made.
class SaveProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        lines = std::make_shared<RouterTesting::CapturingSink>(QStringLiteral("diagnose"));
        // The log is shared by the whole process, so the sink is swapped in here and taken out
        // again in TearDown; otherwise a later test would write into this one's lines.
        KivoLog::Log::shared().setSinks({lines});
    }
    void TearDown() override { KivoLog::Log::shared().setSinks({}); }

    // A task that gives no value becomes a default ProbeResult, so the tests can compare fields
    // without unwrapping an optional.
    CaptureSaveHealth::ProbeResult probe(const QString& trigger) {
        return KivoTest::runTask(health.runProbe(trigger)).value_or(CaptureSaveHealth::ProbeResult{});
    }

    QTemporaryDir dir;
    // Two levels deep, and neither exists at first: each test decides what stands in the way.
    QString folder = dir.filePath(QStringLiteral("photos/shoot"));
    Platform::NotificationCenter notifications;
    CaptureSaveHealth health{[this] { return folder; }, notifications};
    std::shared_ptr<RouterTesting::CapturingSink> lines;
};

TEST_F(SaveProbeTest, CreatesTheFolderWritesReadsBackAndRemovesTheProbe) {
    QDir().mkpath(folder);
    QFile again(QDir(folder).filePath(CaptureSaveHealth::probeFileName));
    ASSERT_TRUE(again.open(QIODevice::WriteOnly));
    // Longer than the probe's own text, so bytes of the old file would stay behind if it were only
    // overwritten from the start.
    again.write("a stale probe from an earlier run");
    again.close();

    const auto result = probe(QStringLiteral("manual"));
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.detail.isEmpty());
    EXPECT_EQ(result.path, folder);
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(CaptureSaveHealth::probeFileName)));
    EXPECT_EQ(health.lastProbe(), result);
    EXPECT_EQ(lines->messages(), QStringList{"save-path probe PASS (manual) — " + folder});

    // Removes the parent as well, so the next probe has to make both levels.
    QDir(dir.filePath("photos")).removeRecursively();
    EXPECT_TRUE(probe(QStringLiteral("settings")).ok);  // a missing folder is made
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST_F(SaveProbeTest, AReadOnlyFolderFailsWithTheErrorInDetailAndLog) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    QDir().mkpath(folder);
    // Read and execute without write: the folder can be entered and listed but takes no new file.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    const auto result = probe(QStringLiteral("launch"));
    // Write permission comes back before the checks, so the temporary directory can be cleared
    // whatever they find.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_FALSE(result.ok);
    // 13 is EACCES. Only the prefix is fixed here; the log line below must then repeat the whole
    // detail word for word.
    EXPECT_TRUE(result.detail.startsWith("POSIX#13 ")) << result.detail.toStdString();
    EXPECT_EQ(lines->errorMessages(),
              QStringList{"save-path probe FAIL (launch) — " + folder + ": " + result.detail});
}

TEST_F(SaveProbeTest, ALinkPlantedAtTheProbeNameIsReplacedAndItsTargetLeftAlone) {
    QDir().mkpath(folder);
    const QString outside = dir.filePath(QStringLiteral("outside.txt"));
    QFile target(outside);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("not the probe's");
    target.close();
    const QString probePath = QDir(folder).filePath(CaptureSaveHealth::probeFileName);
    ASSERT_TRUE(QFile::link(outside, probePath));

    const auto result = probe(QStringLiteral("manual"));
    EXPECT_TRUE(result.ok) << result.detail.toStdString();
    // exists() follows a link, so on its own it would miss one whose target is gone; isSymLink()
    // looks at the entry itself.
    EXPECT_FALSE(QFileInfo(probePath).exists() || QFileInfo(probePath).isSymLink());
    // Unchanged content shows that the probe did not write through the link.
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), QByteArray("not the probe's"));
}

// Failures that hold whoever runs the tests, root included.
TEST_F(SaveProbeTest, FailuresGiveTheSystemErrorInDetailAndLog) {
    struct Case {
        const char* name;
        std::function<void()> plant;
        int code;
        QString kept;  // a file the probe must leave alone
    };
    // Only a path string so far; the lambdas below capture it by reference and create what they
    // need.
    const QString probePath = QDir(folder).filePath(CaptureSaveHealth::probeFileName);
    const Case cases[] = {
        {"folder under a regular file",
         [&] {
             // With photos a regular file, photos/shoot cannot be made below it: ENOTDIR.
             QFile blocker(dir.filePath("photos"));
             ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
         },
         ENOTDIR, dir.filePath("photos")},
        {"probe name taken by a folder",
         [&] {
             ASSERT_TRUE(QDir().mkpath(probePath));
             // A file inside keeps the folder from being removed as an empty one, and its survival
             // is checked at the end of the case.
             QFile inside(QDir(probePath).filePath("keep.jpg"));
             ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
         },
         EEXIST, QDir(probePath).filePath("keep.jpg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty directory, since the first leaves a file where the second
        // needs a folder.
        QDir(dir.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir.path()));
        // An ASSERT inside plant returns from the lambda only; the failure is recorded and the
        // loop goes on.
        c.plant();
        lines->clear();
        const auto result = probe(QStringLiteral("camera connect"));
        EXPECT_FALSE(result.ok);
        // For ENOTDIR, number 20 on Linux, this gives "POSIX#20 Not a directory".
        EXPECT_EQ(result.detail, "POSIX#" + QString::number(c.code) + ' ' + QString::fromLocal8Bit(std::strerror(c.code)));
        EXPECT_EQ(health.lastProbe(), result);
        EXPECT_EQ(lines->errorMessages(),
                  QStringList{"save-path probe FAIL (camera connect) — " + folder + ": " + result.detail});
        EXPECT_TRUE(QFileInfo::exists(c.kept));
    }
}

// Trailing zeros go but one decimal stays: 250 ms gives .25, 100 ms gives .1 and 0 ms gives .0.
TEST(SaveProbeContent, IsTheShortestDecimalOfTheSeconds) {
    const std::pair<qint64, QByteArray> cases[] = {
        {1700000000250, "save-path probe 1700000000.25"},
        {1700000000100, "save-path probe 1700000000.1"},
        {1700000000000, "save-path probe 1700000000.0"},
        {1001, "save-path probe 1.001"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(CaptureSaveHealth::probeContent(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)), text);
}

// The clock is read by the probe's file work; here it holds that work until the GUI thread has
// turned, as a slow save volume would.
TEST(SaveProbeThread, TheFileWorkRunsOffTheGuiThread) {
    using namespace std::chrono;
    QTemporaryDir dir;
    Platform::NotificationCenter notifications;
    // Atomic because the probe's thread and the GUI thread both touch them while the probe waits.
    std::atomic<bool> probeWaits{false}, guiTurned{false};
    const QDateTime fixed = QDateTime::fromMSecsSinceEpoch(1700000000250, Qt::UTC);
    CaptureSaveHealth health{[&] { return dir.path(); }, notifications, nullptr, [&] {
                                 probeWaits = true;
                                 const auto start = steady_clock::now();
                                 // The two-second limit lets a probe that blocks the GUI thread
                                 // end with guiTurned still false, as a failed check and not a
                                 // hang.
                                 while (!guiTurned && steady_clock::now() - start < seconds(2))
                                     std::this_thread::sleep_for(milliseconds(1));
                                 return fixed;
                             }};
    QTimer tick;
    // A tick counts only once the probe is waiting, so turns of the event loop before the clock is
    // read prove nothing.
    QObject::connect(&tick, &QTimer::timeout, [&] { guiTurned = guiTurned || probeWaits; });
    tick.start(1);
    const auto result = KivoTest::runTask(health.runProbe(QStringLiteral("manual")));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(guiTurned) << "the GUI thread stood still while the probe did its file work";
    EXPECT_TRUE(result->ok) << result->detail.toStdString();
    EXPECT_EQ(result->date, fixed);
}

TEST_F(SaveProbeTest, StartProbesOnceAtLaunchAndOnEveryCanonConnection) {
    health.start();
    // The exact list below shows that the second start() adds no launch probe and that the Nikon
    // notification triggers none.
    health.start();
    notifications.post(QStringLiteral("NikonCameraConnected"));
    notifications.post(QStringLiteral("CanonCameraConnected"), {{"name", "Canon EOS R"}});
    ASSERT_TRUE(KivoTest::waitUntil([&] { return lines->messages().size() >= 2; })) << "the probes did not end";
    EXPECT_EQ(lines->messages(), (QStringList{"save-path probe PASS (launch) — " + folder,
                                              "save-path probe PASS (camera connect) — " + folder}));
}

} // namespace
