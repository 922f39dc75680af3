// The description of the build: texts by channel and commit, the facts handed in by the
// application, the host facts, and the channel rules.

#include "KivoCore/AppVersionInfo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QColor>
#include <gtest/gtest.h>

using namespace KivoCore;

namespace {
// Shared starting point: commitHash, adHocDeviceCount and profileExpiry keep their defaults, so a
// test sets just the fact it is about and compares against the same name, version and build.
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
    // The middle dot is not ASCII, so the expected text is decoded explicitly as UTF-8. Compiler
    // and Qt version share one banner part, joined by a space, whereas the credits below put a dot
    // between them.
    EXPECT_EQ(info.logBanner(), QString::fromUtf8("Capture v2.3 (57) Unsigned · Debian GNU/Linux 12 (bookworm) · "
                                                  "ThinkPad X1 · GCC 12.2.0 Qt 6.4.2"));
    EXPECT_EQ(info.footer(), "Capture v2.3 (57) Unsigned");
    EXPECT_EQ(info.aboutCredits(), QString::fromUtf8("GCC 12.2.0 · Qt 6.4.2\nUnsigned"));

    // The attributed form carries the same lines as aboutCredits, joined by a markup break instead
    // of a newline. The colour is written as hex, so three components of 0x80 give #808080.
    EXPECT_EQ(info.aboutCreditsAttributed(QColor(0x80, 0x80, 0x80)),
              QString::fromUtf8("<p align=\"center\" style=\"font-size: small; color: #808080\">"
                                "GCC 12.2.0 · Qt 6.4.2<br>Unsigned</p>"));

    // A commit hash appears in square brackets between build and channel. In the about lines it
    // takes index 1, after the compiler and Qt line and before the channel.
    info.commitHash = "abc1234";
    EXPECT_TRUE(info.logBanner().startsWith("Capture v2.3 (57) [abc1234] Unsigned"));
    EXPECT_EQ(info.aboutLines().at(1), "Hash abc1234");
    // Characters with a meaning in markup must come out as entities, while the break that follows
    // the hash stays real markup. Escaping therefore has to happen per line, before the lines are
    // joined.
    info.commitHash = "a<b&c";
    EXPECT_TRUE(info.aboutCreditsAttributed(Qt::gray).contains("Hash a&lt;b&amp;c<br>")) << "lines are escaped";
    info.commitHash = "abc1234";

    // For the App Store channel the banner still names the channel, but the footer ends at the
    // build number and the credits lose their last line.
    AppVersionInfo store = sample(DistributionChannel::appStore);
    EXPECT_TRUE(store.logBanner().startsWith("Capture v2.3 (57) App Store"));
    EXPECT_EQ(store.footer(), "Capture v2.3 (57)");
    EXPECT_EQ(store.aboutCredits(), QString::fromUtf8("GCC 12.2.0 · Qt 6.4.2"));

    struct Case { std::optional<qint64> count; std::optional<QDateTime> expiry; QString piece; };
    // The device count decides whether there is a parenthesis: an expiry without a count shows
    // nothing, as in the last row. One device is singular, zero is plural, and the noon time is
    // dropped from the expiry. The dot that ends each piece proves that nothing else stands
    // between the channel and the next banner part.
    for (const Case& c : std::vector<Case>{{3, QDateTime(QDate(2026, 5, 1), QTime(12, 0)), " AdHoc (3 devices, expires 2026-05-01) ·"},
                                          {1, std::nullopt, " AdHoc (1 device) ·"},
                                          {0, std::nullopt, " AdHoc (0 devices) ·"},
                                          {std::nullopt, QDateTime(QDate(2026, 5, 1), QTime(12, 0)), " AdHoc ·"}}) {
        AppVersionInfo adHoc = sample(DistributionChannel::adHoc);
        adHoc.adHocDeviceCount = c.count;
        adHoc.profileExpiry = c.expiry;
        EXPECT_TRUE(adHoc.logBanner().startsWith("Capture v2.3 (57)" + c.piece)) << adHoc.logBanner().toStdString();
    }
}

TEST(AppVersionInfo, CommitProviderUnknownCountsAsNone) {
    // The provider is static state, asked again on make(), so replacing it changes the next
    // result. The word "unknown" is turned into an empty hash, which keeps it out of banners and
    // about lines.
    AppVersionInfo::setCommitHashProvider([] { return QStringLiteral("unknown"); });
    EXPECT_TRUE(AppVersionInfo::make(AppBundle{}).commitHash.isEmpty());
    AppVersionInfo::setCommitHashProvider([] { return QStringLiteral("0123abc"); });
    EXPECT_EQ(AppVersionInfo::make(AppBundle{}).commitHash, "0123abc");
    // An empty provider is a valid argument and means no hash. It also keeps "0123abc" from
    // leaking into later tests of the same process.
    AppVersionInfo::setCommitHashProvider({});
    EXPECT_TRUE(AppVersionInfo::make(AppBundle{}).commitHash.isEmpty());
}

TEST(AppVersionInfo, HostFactsComeFromOsReleaseAndDmi) {
    QTemporaryDir dir;
    const QString osRelease = dir.filePath("os-release");
    QFile file(osRelease);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // NAME comes first on purpose: the reader must pick PRETTY_NAME and strip its quotes, not take
    // the first line that ends in NAME.
    file.write("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
    // Closing flushes the buffered bytes, which the reader needs because it opens the file by
    // path.
    file.close();
    EXPECT_EQ(AppVersionInfo::osDescriptionFrom(osRelease), "Debian GNU/Linux 12 (bookworm)");
    // Without the file there is still some description, but its text depends on the host, so just
    // its presence is checked. A missing model file has a fixed answer, the question mark.
    EXPECT_FALSE(AppVersionInfo::osDescriptionFrom(dir.filePath("missing")).isEmpty());
    EXPECT_EQ(AppVersionInfo::hardwareModelFrom(dir.filePath("missing")), "?");
}


TEST(AppVersionInfo, BuildFactsAndTheirReplacements) {
    AppBundle bundle;
    bundle.name = "KivoPtpCamera";
    bundle.shortVersion = "1.4";
    bundle.version = "321";
    AppVersionInfo info = AppVersionInfo::make(bundle);
    EXPECT_EQ(info.footer(), "KivoPtpCamera v1.4 (321) Unsigned");
    // The display name outranks the plain name, which served as the fallback in the footer above.
    bundle.displayName = "Kivo";
    EXPECT_EQ(AppVersionInfo::make(bundle).appName, "Kivo");
    // An empty bundle still gives printable values for name, version and build. The device count
    // stays unset instead of becoming 0, a difference the ad hoc banner shows as no parenthesis
    // against "(0 devices)".
    info = AppVersionInfo::make(AppBundle{});
    EXPECT_EQ(info.appName, "App");
    EXPECT_EQ(info.version, "0.0");
    EXPECT_EQ(info.build, "0");
    EXPECT_EQ(info.channel, DistributionChannel::unsigned_);
    EXPECT_FALSE(info.adHocDeviceCount);
}

TEST(AppVersionInfo, SimulatorModelIdentifierWinsEvenWhenEmpty) {
    qputenv("SIMULATOR_MODEL_IDENTIFIER", "iPhone17,1");
    EXPECT_EQ(AppVersionInfo::currentHardwareModel(), "iPhone17,1");
    // Set but empty differs from unset: the empty value is returned as it is, with no fall back to
    // the host's model.
    qputenv("SIMULATOR_MODEL_IDENTIFIER", "");
    EXPECT_EQ(AppVersionInfo::currentHardwareModel(), "");
    // Removing the variable brings back the host lookup, and also keeps the override from reaching
    // later tests.
    qunsetenv("SIMULATOR_MODEL_IDENTIFIER");
    EXPECT_EQ(AppVersionInfo::currentHardwareModel(), AppVersionInfo::hardwareModelFrom());
}

TEST(DistributionChannel, RawValuesDesktopAndMobileRules) {
    for (DistributionChannel c : DistributionChannels::allCases)
        EXPECT_EQ(DistributionChannels::fromRawValue(DistributionChannels::rawValue(c)), c);
    // "Unsigned" is the text shown in banners, not a raw value. An unmatched string gives nullopt,
    // not a default channel.
    EXPECT_EQ(DistributionChannels::fromRawValue("Unsigned"), std::nullopt);
    EXPECT_EQ(DistributionChannels::logName(DistributionChannel::appStore), "App Store");
    EXPECT_TRUE(DistributionChannels::isPublicRelease(DistributionChannel::notarized));
    EXPECT_FALSE(DistributionChannels::isPublicRelease(DistributionChannel::adHoc));

    // No entitlement, receipt or signature exists here: always unsigned, whatever the profile.
    ProvisioningProfile adHoc;
    // The same profile counts as ad hoc in the detectIOS table below, so the unsigned result here
    // shows that detect() does not act on it.
    adHoc.name = "P";
    adHoc.devices = {ProvisionedDevice("00008030-001A2D3E0C12802E")};
    EXPECT_EQ(DistributionChannels::detect(AppBundle{}, adHoc), DistributionChannel::unsigned_);
    QTemporaryDir folder;
    EXPECT_EQ(DistributionChannels::detect(AppBundle{{}, {}, {}, {}, folder.path()}), DistributionChannel::unsigned_);

    struct Case { const char* what; std::optional<ProvisioningProfile> profile; DistributionChannel channel; };
    // Both variants are copies that keep the device list, so their rows show which flag outranks
    // that list.
    ProvisioningProfile all = adHoc;
    all.provisionsAllDevices = true;
    ProvisioningProfile development = adHoc;
    development.getTaskAllow = true;
    ProvisioningProfile beta;
    beta.name = "B";
    beta.betaReportsActive = true;
    ProvisioningProfile store;
    store.name = "S";
    // With a device list present, provisionsAllDevices gives enterprise and getTaskAllow gives
    // xcode; the bare list gives adHoc. Without devices, betaReportsActive gives testFlight. A
    // profile with none of these signs ends at appStore, the same as no profile.
    const Case cases[] = {{"no profile", std::nullopt, DistributionChannel::appStore},
                          {"all devices", all, DistributionChannel::enterprise},
                          {"devices, debuggable", development, DistributionChannel::xcode},
                          {"devices", adHoc, DistributionChannel::adHoc},
                          {"beta reports", beta, DistributionChannel::testFlight},
                          {"nothing else", store, DistributionChannel::appStore}};
    for (const Case& c : cases) EXPECT_EQ(DistributionChannels::detectIOS(c.profile), c.channel) << c.what;
}
