#include "KivoPtpCamera/AppVersionInfo.h"
#include "KivoPtpCamera/SessionBanner.h"
#include "KivoPtpCamera/WindowSizeMode.h"

#include <QTemporaryDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace KivoPtpCamera;

TEST(WindowSizeMode, RawValuesAreExactAndPresetsMapToModes) {
    for (const WindowSizeMode mode : WindowSizeModes::allCases)
        EXPECT_EQ(WindowSizeModes::fromRawValue(WindowSizeModes::rawValue(mode)), mode);
    EXPECT_EQ(WindowSizeModes::fromRawValue("Mini1"), std::nullopt);
    EXPECT_EQ(WindowSizeModes::fromRawValue("FULL"), std::nullopt);
    EXPECT_EQ(MiniSizePresets::fromRawValue("Default"), std::nullopt);
    EXPECT_EQ(MiniSizePresets::fromRawValue("default"), MiniSizePreset::defaultPreset);
    // "Default" and "Mini 1" both stand for the 360 x 24 strip.
    EXPECT_EQ(MiniSizePresets::windowSizeMode(MiniSizePreset::defaultPreset), WindowSizeMode::mini1);
    EXPECT_EQ(WindowSizeModes::panelSize(MiniSizePresets::windowSizeMode(MiniSizePreset::mini1)), QSize(360, 24));
    EXPECT_EQ(MiniSizePresets::windowSizeMode(MiniSizePreset::mini3), WindowSizeMode::mini3);
    EXPECT_EQ(MiniSizePresets::title(MiniSizePreset::defaultPreset), "Default");
    EXPECT_EQ(MiniSizePresets::title(MiniSizePreset::mini2), "Mini 2");
}

namespace {
AppVersionInfo sample(DistributionChannel channel) {
    AppVersionInfo info;
    info.appName = "Capture";
    info.version = "2.3";
    info.build = "57";
    info.channel = channel;
    info.osDescription = "Debian GNU/Linux 12 (bookworm)";
    info.hardwareModel = "ThinkPad X1";
    info.compiler = "GCC 12.2.0";
    info.qtVersion = "6.4.2";
    return info;
}
} // namespace

TEST(AppVersionInfo, BannerFooterAndCreditsFollowTheChannelAndCommit) {
    AppVersionInfo info = sample(DistributionChannel::unsigned_);
    EXPECT_EQ(info.logBanner(), QString::fromUtf8("Capture v2.3 (57) Unsigned · Debian GNU/Linux 12 (bookworm) · "
                                                  "ThinkPad X1 · GCC 12.2.0 Qt 6.4.2"));
    EXPECT_EQ(info.footer(), "Capture v2.3 (57) Unsigned");
    EXPECT_EQ(info.aboutCredits(), QString::fromUtf8("GCC 12.2.0 · Qt 6.4.2\nUnsigned"));

    info.commitHash = "abc1234";
    EXPECT_TRUE(info.logBanner().startsWith("Capture v2.3 (57) [abc1234] Unsigned"));
    EXPECT_EQ(info.aboutLines().at(1), "Hash abc1234");

    AppVersionInfo store = sample(DistributionChannel::appStore);
    EXPECT_TRUE(store.logBanner().startsWith("Capture v2.3 (57) App Store"));
    EXPECT_EQ(store.footer(), "Capture v2.3 (57)");
    EXPECT_EQ(store.aboutCredits(), QString::fromUtf8("GCC 12.2.0 · Qt 6.4.2"));

    struct Case { std::optional<qint64> count; std::optional<QDate> expiry; QString piece; };
    for (const Case& c : std::vector<Case>{{3, QDate(2026, 5, 1), " AdHoc (3 devices, expires 2026-05-01) ·"},
                                          {1, std::nullopt, " AdHoc (1 device) ·"},
                                          {0, std::nullopt, " AdHoc (0 devices) ·"},
                                          {std::nullopt, QDate(2026, 5, 1), " AdHoc ·"}}) {
        AppVersionInfo adHoc = sample(DistributionChannel::adHoc);
        adHoc.adHocDeviceCount = c.count;
        adHoc.profileExpiry = c.expiry;
        EXPECT_TRUE(adHoc.logBanner().startsWith("Capture v2.3 (57)" + c.piece)) << adHoc.logBanner().toStdString();
    }
}

TEST(AppVersionInfo, CommitProviderUnknownCountsAsNone) {
    AppVersionInfo::setCommitHashProvider([] { return QStringLiteral("unknown"); });
    EXPECT_TRUE(AppVersionInfo::make().commitHash.isEmpty());
    AppVersionInfo::setCommitHashProvider([] { return QStringLiteral("0123abc"); });
    EXPECT_EQ(AppVersionInfo::make().commitHash, "0123abc");
    AppVersionInfo::setCommitHashProvider({});
    EXPECT_TRUE(AppVersionInfo::make().commitHash.isEmpty());
}

TEST(AppVersionInfo, HostFactsComeFromOsReleaseAndDmi) {
    QTemporaryDir dir;
    const QString osRelease = dir.filePath("os-release");
    QFile file(osRelease);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
    file.close();
    EXPECT_EQ(AppVersionInfo::osDescriptionFrom(osRelease), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_FALSE(AppVersionInfo::osDescriptionFrom(dir.filePath("missing")).isEmpty());
    EXPECT_EQ(AppVersionInfo::hardwareModelFrom(dir.filePath("missing")), "?");
}

TEST(SessionBanner, SevenLinesWithRulesOf72Characters) {
    const QStringList lines = SessionBanner::lines("App v1 (2)", "host (?) — os — pid=7",
                                                                   "Verbose (all)", "/logs");
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0], QString(72, QChar(0x2550)));
    EXPECT_EQ(lines[6], lines[0]);
    EXPECT_EQ(lines[1].size(), 72);
    EXPECT_EQ(lines[1], QString::fromUtf8("═══  KivoPtpCamera session start                                     ═══"));
    EXPECT_EQ(lines[2], QString::fromUtf8("═══  App v1 (2)"));
    EXPECT_EQ(lines[3], QString::fromUtf8("═══  host (?) — os — pid=7"));
    EXPECT_EQ(lines[4], QString::fromUtf8("═══  logLevel=Verbose (all)"));
    EXPECT_EQ(lines[5], QString::fromUtf8("═══  logFolder=/logs"));
}
