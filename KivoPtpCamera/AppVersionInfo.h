#pragma once
// The description of the running build and host: name, version, build number, source
// revision, distribution channel, operating system, hardware model and the toolchain that
// built it. The application writes `logBanner()` into the log at every start.
//
// On Linux a copy carries no signature or provisioning profile, so the channel is always
// `unsigned`; the toolchain is the compiler and the Qt version the build used; the operating
// system comes from /etc/os-release and the hardware model from the DMI product name.

#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace KivoPtpCamera {

enum class DistributionChannel { appStore, notarized, adHoc, testFlight, xcode, simulator, unnotarized, unsigned_, enterprise };

namespace DistributionChannels {
QString rawValue(DistributionChannel channel);
std::optional<DistributionChannel> fromRawValue(const QString& raw);
QString logName(DistributionChannel channel);
std::optional<QString> word(DistributionChannel channel);  // none for the two public channels
bool isPublicRelease(DistributionChannel channel);
} // namespace DistributionChannels

struct AppVersionInfo {
    QString appName;
    QString version;
    QString build;
    QString commitHash;           // empty when the build supplied none
    DistributionChannel channel = DistributionChannel::unsigned_;
    std::optional<qint64> adHocDeviceCount;
    std::optional<QDate> profileExpiry;
    QString osDescription;
    QString hardwareModel;
    QString compiler;             // e.g. "GCC 12.2.0", "?" when unknown
    QString qtVersion;            // the Qt version the build used, "?" when unknown

    // Set first thing at start-up, before anything reads current(). "unknown" counts as none.
    static void setCommitHashProvider(std::function<QString()> provider);
    // The build's short source revision as the build recorded it ("" when not built from git).
    static QString buildRevision();

    // Built once on first use; never changes afterwards.
    static const AppVersionInfo& current();
    static AppVersionInfo make();

    // PRETTY_NAME of the given os-release file, else the Qt product name.
    static QString osDescriptionFrom(const QString& osReleasePath = QStringLiteral("/etc/os-release"));
    // The DMI product name, "?" when it cannot be read or is empty.
    static QString hardwareModelFrom(const QString& productNamePath = QStringLiteral("/sys/class/dmi/id/product_name"));

    QString shortVersion() const;       // "<version> (<build>)"
    QString footer() const;             // "<app> v<version> (<build>)[ <word>]"
    QString toolchain() const;          // "<compiler> · Qt <qtVersion>"
    QStringList aboutLines() const;
    QString aboutCredits() const;
    QString logBanner() const;
};

} // namespace KivoPtpCamera
