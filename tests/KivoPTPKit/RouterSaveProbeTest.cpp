/*
 * Runs the save-path probe of CaptureSaveHealth against a real temporary folder: it makes the
 * folder if needed, writes a file, reads it back and removes it. The fixture hands over the folder
 * through a callback and collects the "diagnose" log lines, so a test can compare the returned
 * result with what was logged. Failures are provoked with permissions or a file in the way, a slow
 * disk with a named pipe served by a second thread. The last test lets start() and camera
 * notifications trigger the probe instead of calling it.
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

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using KivoPTPKit::CaptureSaveHealth;

namespace {

class SaveProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        lines = std::make_shared<RouterTesting::CapturingSink>(QStringLiteral("diagnose"));
        KivoLog::Log::shared().setSinks({lines});
    }
    void TearDown() override { KivoLog::Log::shared().setSinks({}); }

    CaptureSaveHealth::ProbeResult probe(const QString& trigger) {
        // A task that yields no value becomes a default-made result, so the test goes on to its
        // expectations instead of reading an empty optional.
        return KivoTest::runTask(health.runProbe(trigger)).value_or(CaptureSaveHealth::ProbeResult{});
    }

    // Declaration order matters: `folder` is computed from `dir`. Neither "photos" nor "shoot"
    // exists yet, so each test decides what the probe finds.
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("photos/shoot"));
    Platform::NotificationCenter notifications;
    CaptureSaveHealth health{[this] { return folder; }, notifications};
    std::shared_ptr<RouterTesting::CapturingSink> lines;
};

TEST_F(SaveProbeTest, CreatesTheFolderWritesReadsBackAndRemovesTheProbe) {
    QDir().mkpath(folder);
    QFile again(QDir(folder).filePath(CaptureSaveHealth::probeFileName));
    ASSERT_TRUE(again.open(QIODevice::WriteOnly));
    again.write("a stale probe from an earlier run");
    again.close();

    const auto result = probe(QStringLiteral("manual"));
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.detail.isEmpty());
    EXPECT_EQ(result.path, folder);
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(CaptureSaveHealth::probeFileName)));
    EXPECT_EQ(health.lastProbe(), result);
    EXPECT_EQ(lines->messages(), QStringList{"save-path probe PASS (manual) — " + folder});

    QDir(dir.filePath("photos")).removeRecursively();
    EXPECT_TRUE(probe(QStringLiteral("settings")).ok);  // a missing folder is made
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST_F(SaveProbeTest, AReadOnlyFolderFailsWithTheErrorInDetailAndLog) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    QDir().mkpath(folder);
    // Without the write bit the folder can still be listed and entered, but no file can be created
    // in it.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    const auto result = probe(QStringLiteral("launch"));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_FALSE(result.ok);
    // 13 is EACCES on Linux.
    EXPECT_TRUE(result.detail.startsWith("POSIX#13 ")) << result.detail.toStdString();
    EXPECT_EQ(lines->errorMessages(),
              QStringList{"save-path probe FAIL (launch) — " + folder + ": " + result.detail});
}

TEST_F(SaveProbeTest, AFolderThatCannotBeMadeFailsWithTheErrorInDetailAndLog) {
    QFile blocker(dir.filePath("photos"));  // a file where the folder's parent should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto result = probe(QStringLiteral("camera connect"));
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.detail.startsWith("POSIX#")) << result.detail.toStdString();
    EXPECT_EQ(health.lastProbe(), result);
    EXPECT_EQ(lines->errorMessages(),
              QStringList{"save-path probe FAIL (camera connect) — " + folder + ": " + result.detail});
}

// The probe file is a pipe here, standing in for a disk that answers slowly: a helper thread
// takes what the probe writes and, while the probe waits to read it back, looks whether the
// GUI thread still turns before it hands the bytes back.
TEST_F(SaveProbeTest, TheProbeWaitsForItsFileOffTheGuiThread) {
    using namespace std::chrono;
    QDir().mkpath(folder);
    const QByteArray probePath = QFile::encodeName(QDir(folder).filePath(CaptureSaveHealth::probeFileName));
    ASSERT_EQ(::mkfifo(probePath.constData(), 0600), 0);
    std::atomic<bool> probeWaits{false}, guiTurned{false};
    std::thread disk([&] {
        const auto start = steady_clock::now();
        QByteArray written;
        // A non-blocking open for reading succeeds before any writer exists. Until the probe opens
        // its end, read() returns 0, so 0 counts as the end only once bytes have arrived.
        if (const int in = ::open(probePath.constData(), O_RDONLY | O_NONBLOCK); in >= 0) {
            char buffer[256];
            while (steady_clock::now() - start < seconds(5)) {
                const ssize_t n = ::read(in, buffer, sizeof buffer);
                if (n > 0) written.append(buffer, qsizetype(n));
                else if (n == 0 && !written.isEmpty()) break;  // the probe closed the file
                else std::this_thread::sleep_for(milliseconds(1));
            }
            ::close(in);
        }
        // Set only after the probe's bytes are in. The wait for a GUI turn ends 2 seconds after
        // the start, so a blocked GUI thread makes the test fail rather than hang.
        probeWaits = true;
        while (!guiTurned && steady_clock::now() - start < seconds(2)) std::this_thread::sleep_for(milliseconds(1));
        int out = -1;  // opens once the probe waits to read
        // A non-blocking open for writing fails while nobody has the pipe open for reading, so
        // success means the probe has come to its read.
        while ((out = ::open(probePath.constData(), O_WRONLY | O_NONBLOCK)) < 0 && steady_clock::now() - start < seconds(5))
            std::this_thread::sleep_for(milliseconds(1));
        if (out >= 0) {
            EXPECT_EQ(::write(out, written.constData(), size_t(written.size())), ssize_t(written.size()));
            ::close(out);
        }
    });
    QTimer tick;
    // The timer fires only if this thread's event loop runs during probe(), and ticks before the
    // probe waits do not count.
    QObject::connect(&tick, &QTimer::timeout, [&] { guiTurned = guiTurned || probeWaits; });
    tick.start(1);
    const auto result = probe(QStringLiteral("manual"));
    // The helper uses this function's locals by reference, so it must end before they go.
    disk.join();
    EXPECT_TRUE(guiTurned) << "the GUI thread stood still while the probe waited for its file";
    EXPECT_TRUE(result.ok) << result.detail.toStdString();
    EXPECT_FALSE(QFile::exists(QFile::decodeName(probePath)));
}

TEST_F(SaveProbeTest, StartProbesOnceAtLaunchAndOnEveryCanonConnection) {
    health.start();
    // The second start() and the Nikon notification must add no line: the whole list is compared
    // once two lines are in.
    health.start();
    notifications.post(QStringLiteral("NikonCameraConnected"));
    notifications.post(QStringLiteral("CanonCameraConnected"), {{"name", "Canon EOS R"}});
    ASSERT_TRUE(KivoTest::waitUntil([&] { return lines->messages().size() >= 2; })) << "the probes did not end";
    EXPECT_EQ(lines->messages(), (QStringList{"save-path probe PASS (launch) — " + folder,
                                              "save-path probe PASS (camera connect) — " + folder}));
}

} // namespace
