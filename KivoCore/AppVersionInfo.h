#pragma once
// The description of the running build and host: name, version, build number, source
// revision, distribution channel, operating system, hardware model and the toolchain that
// built it. The application writes `logBanner()` into the log at every start.
//
// The application hands in its build facts (AppBundle::setMain) and the commit provider first
// thing at start-up. On Linux a copy carries no entitlement, store receipt or code signature, so
// the desktop channel detection answers `unsigned_`; the toolchain is the compiler and the Qt
// version the build used; the operating system comes from /etc/os-release and the hardware model
// from the DMI product name. Nothing here fails: missing facts have fixed replacements.

#include "KivoCore/ProvisioningProfile.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QColor;

namespace KivoCore {

enum class DistributionChannel { appStore, notarized, adHoc, testFlight, xcode, simulator, unnotarized, unsigned_, enterprise };

// What the application knows of its own build: the facts a bundle's information carries on
// other systems, and the folder an embedded profile would lie in (beside the executable).
struct AppBundle {
    std::optional<QString> displayName;
    std::optional<QString> name;
    std::optional<QString> shortVersion;   // marketing version
    std::optional<QString> version;        // build number
    QString folder;

    // The facts set at start-up; before that, the application object's name and version and the
    // executable's folder.
    static AppBundle main();
    static void setMain(AppBundle bundle);
};

namespace DistributionChannels {
QString rawValue(DistributionChannel channel);
std::optional<DistributionChannel> fromRawValue(const QString& raw);
QString logName(DistributionChannel channel);
std::optional<QString> word(DistributionChannel channel);  // none for the two public channels
bool isPublicRelease(DistributionChannel channel);
inline constexpr DistributionChannel allCases[] = {
    DistributionChannel::appStore,    DistributionChannel::notarized, DistributionChannel::adHoc,
    DistributionChannel::testFlight,  DistributionChannel::xcode,     DistributionChannel::simulator,
    DistributionChannel::unnotarized, DistributionChannel::unsigned_, DistributionChannel::enterprise};

// The bundle's embedded profile, then detect(bundle, profile).
DistributionChannel detect(const AppBundle& bundle);
// The desktop rules: a debugging entitlement, a store receipt, a signature with a certificate
// chain. None exists on Linux, so the answer is `unsigned_`; the profile never decides.
DistributionChannel detect(const AppBundle& bundle, const std::optional<ProvisioningProfile>& profile);
// A mobile build's channel from its profile alone.
DistributionChannel detectIOS(const std::optional<ProvisioningProfile>& profile);
} // namespace DistributionChannels

struct AppVersionInfo {
    QString appName;
    QString version;
    QString build;
    QString commitHash;           // empty when the build supplied none
    DistributionChannel channel = DistributionChannel::unsigned_;
    std::optional<qint64> adHocDeviceCount;      // adHoc channel only
    std::optional<QDateTime> profileExpiry;      // adHoc channel only
    QString osDescription;
    QString hardwareModel;
    QString compiler;             // e.g. "GCC 12.2.0", "?" when unknown
    QString qtVersion;            // the Qt version the build used, "?" when unknown

    // Set first thing at start-up, before anything reads current(). "unknown" counts as none.
    static void setCommitHashProvider(std::function<QString()> provider);

    // Built once, from AppBundle::main(), on first use; never changes afterwards.
    static const AppVersionInfo& current();
    static AppVersionInfo make(const AppBundle& bundle);

    // PRETTY_NAME of the given os-release file, else the Qt product name.
    static QString osDescriptionFrom(const QString& osReleasePath = QStringLiteral("/etc/os-release"));
    // "SIMULATOR_MODEL_IDENTIFIER" when set (even empty), else hardwareModelFrom().
    static QString currentHardwareModel();
    // The DMI product name, "?" when it cannot be read or is empty.
    static QString hardwareModelFrom(const QString& productNamePath = QStringLiteral("/sys/class/dmi/id/product_name"));

    QString shortVersion() const;       // "<version> (<build>)"
    QString footer() const;             // "<app> v<version> (<build>)[ <word>]"
    QString toolchain() const;          // "<compiler> · Qt <qtVersion>"
    QStringList aboutLines() const;
    QString aboutCredits() const;
    // The credits as rich text for an about box: centred, in a small font, in `secondary` (the
    // platform's secondary text colour), every line escaped.
    QString aboutCreditsAttributed(const QColor& secondary) const;
    QString logBanner() const;
};

} // namespace KivoCore
