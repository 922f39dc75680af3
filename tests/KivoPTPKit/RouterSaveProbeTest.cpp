#include "KivoPTPKit/Routing/CaptureSaveHealth.h"
#include "Platform/NotificationCenter.h"
#include "RouterTestEngines.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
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

    const auto result = health.runProbe(QStringLiteral("manual"));
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.detail.isEmpty());
    EXPECT_EQ(result.path, folder);
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath(CaptureSaveHealth::probeFileName)));
    EXPECT_EQ(health.lastProbe(), result);
    EXPECT_EQ(lines->messages(), QStringList{"save-path probe PASS (manual) — " + folder});

    QDir(dir.filePath("photos")).removeRecursively();
    EXPECT_TRUE(health.runProbe(QStringLiteral("settings")).ok);  // a missing folder is made
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST_F(SaveProbeTest, AReadOnlyFolderFailsWithTheErrorInDetailAndLog) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    const auto result = health.runProbe(QStringLiteral("launch"));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.detail.startsWith("POSIX#13 ")) << result.detail.toStdString();
    EXPECT_EQ(lines->errorMessages(),
              QStringList{"save-path probe FAIL (launch) — " + folder + ": " + result.detail});
}

TEST_F(SaveProbeTest, StartProbesOnceAtLaunchAndOnEveryCanonConnection) {
    health.start();
    health.start();
    notifications.post(QStringLiteral("NikonCameraConnected"));
    notifications.post(QStringLiteral("CanonCameraConnected"), {{"name", "Canon EOS R"}});
    EXPECT_EQ(lines->messages(), (QStringList{"save-path probe PASS (launch) — " + folder,
                                              "save-path probe PASS (camera connect) — " + folder}));
}

} // namespace
