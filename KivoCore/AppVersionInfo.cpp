/*
 * Collects what is known about the running build and its host into one AppVersionInfo, then
 * formats that record for the footer, the about box and the log. The application stores its bundle
 * facts and the commit provider in two slots that share one mutex. make() reads both, adds the
 * channel, system, hardware and compiler, and puts a fixed text where a fact is absent. current()
 * keeps the first result for the life of the process, so both setters have to run before its first
 * call. The text methods read only the finished record.
 */
#include "KivoCore/AppVersionInfo.h"

#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QSysInfo>
#include <QTextStream>

namespace KivoCore {

namespace {
const QString dot = QStringLiteral(" \u00B7 ");

// Guards both slots below. As function-local statics, the lock and the slots are constructed on
// first use, so they work even when called during another file's static initialisation.
QMutex& providerLock() {
    static QMutex lock;
    return lock;
}
// Callers hold providerLock() while they use the returned reference.
std::function<QString()>& providerSlot() {
    static std::function<QString()> provider;
    return provider;
}
std::optional<AppBundle>& mainBundleSlot() {
    static std::optional<AppBundle> bundle;
    return bundle;
}

// Clang is tested first because it defines __GNUC__ as well; the other order would report a Clang
// build as GCC.
QString compilerText() {
#if defined(__clang__)
    return QStringLiteral("Clang %1.%2.%3").arg(__clang_major__).arg(__clang_minor__).arg(__clang_patchlevel__);
#elif defined(__GNUC__)
    return QStringLiteral("GCC %1.%2.%3").arg(__GNUC__).arg(__GNUC_MINOR__).arg(__GNUC_PATCHLEVEL__);
#else
    return QStringLiteral("?");
#endif
}

// Reads at most 4096 bytes, so a file without line breaks is not loaded whole. A file that cannot
// be opened and a blank first line both give an empty string, which the caller treats as no
// answer.
QString firstLine(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    return QString::fromUtf8(file.readLine(4096)).trimmed();
}
} // namespace

namespace DistributionChannels {

QString rawValue(DistributionChannel channel) {
    switch (channel) {
    case DistributionChannel::appStore: return QStringLiteral("appStore");
    case DistributionChannel::notarized: return QStringLiteral("notarized");
    case DistributionChannel::adHoc: return QStringLiteral("adHoc");
    case DistributionChannel::testFlight: return QStringLiteral("testFlight");
    case DistributionChannel::xcode: return QStringLiteral("xcode");
    case DistributionChannel::simulator: return QStringLiteral("simulator");
    case DistributionChannel::unnotarized: return QStringLiteral("unnotarized");
    case DistributionChannel::unsigned_: return QStringLiteral("unsigned");
    case DistributionChannel::enterprise: return QStringLiteral("enterprise");
    }
    return {};
}

// Inverts rawValue() by trying each channel in turn, so the spellings live in one place. The loop
// needs the enumerators to be contiguous and `enterprise` to stay the last one; a channel added
// after it would not be found. The match is case-sensitive.
std::optional<DistributionChannel> fromRawValue(const QString& raw) {
    for (int i = 0; i <= int(DistributionChannel::enterprise); ++i)
        if (rawValue(DistributionChannel(i)) == raw) return DistributionChannel(i);
    return std::nullopt;
}

QString logName(DistributionChannel channel) {
    switch (channel) {
    case DistributionChannel::appStore: return QStringLiteral("App Store");
    case DistributionChannel::notarized: return QStringLiteral("Notarized");
    // The dereference relies on word() having a value for each channel not named above. A new
    // channel without a word needs its own case here.
    default: return *word(channel);
    }
}

std::optional<QString> word(DistributionChannel channel) {
    switch (channel) {
    case DistributionChannel::appStore:
    case DistributionChannel::notarized: return std::nullopt;
    case DistributionChannel::adHoc: return QStringLiteral("AdHoc");
    case DistributionChannel::testFlight: return QStringLiteral("TestFlight");
    case DistributionChannel::xcode: return QStringLiteral("Xcode");
    case DistributionChannel::simulator: return QStringLiteral("Simulator");
    case DistributionChannel::unnotarized: return QStringLiteral("Unnotarized");
    case DistributionChannel::unsigned_: return QStringLiteral("Unsigned");
    case DistributionChannel::enterprise: return QStringLiteral("Enterprise");
    }
    return std::nullopt;
}

bool isPublicRelease(DistributionChannel channel) { return !word(channel).has_value(); }

DistributionChannel detect(const AppBundle& bundle)
{
    return detect(bundle, ProvisioningProfile::loadEmbedded(bundle.folder));
}

DistributionChannel detect(const AppBundle&, const std::optional<ProvisioningProfile>&)
{
    // No debugging entitlement, store receipt or certificate-chain signature exists for a Linux
    // build, so the first three rules never match.
    return DistributionChannel::unsigned_;
}

// The order of the tests decides. A profile for all devices wins over a device list, and a device
// list wins over the beta flag: three listed devices with getTaskAllow false give adHoc, even with
// betaReportsActive set.
DistributionChannel detectIOS(const std::optional<ProvisioningProfile>& profile)
{
    if (!profile) return DistributionChannel::appStore;
    if (profile->provisionsAllDevices) return DistributionChannel::enterprise;
    if (!profile->devices.isEmpty()) return profile->getTaskAllow ? DistributionChannel::xcode : DistributionChannel::adHoc;
    if (profile->betaReportsActive) return DistributionChannel::testFlight;
    return DistributionChannel::appStore;
}

} // namespace DistributionChannels

// Returns a copy, so the caller needs no lock. The fallback built from the application object is
// not stored, so a later setMain() still takes effect. It leaves `version` unset, and make() then
// reports build "0".
AppBundle AppBundle::main()
{
    QMutexLocker locker(&providerLock());
    if (mainBundleSlot()) return *mainBundleSlot();
    AppBundle bundle;
    if (!QCoreApplication::applicationName().isEmpty()) bundle.name = QCoreApplication::applicationName();
    if (!QCoreApplication::applicationVersion().isEmpty()) bundle.shortVersion = QCoreApplication::applicationVersion();
    bundle.folder = QCoreApplication::applicationDirPath();
    return bundle;
}

void AppBundle::setMain(AppBundle bundle)
{
    QMutexLocker locker(&providerLock());
    mainBundleSlot() = std::move(bundle);
}

void AppVersionInfo::setCommitHashProvider(std::function<QString()> provider) {
    QMutexLocker locker(&providerLock());
    providerSlot() = std::move(provider);
}

// The static is initialised once, even when several threads arrive together. A setMain() or
// setCommitHashProvider() after that no longer changes what this returns.
const AppVersionInfo& AppVersionInfo::current() {
    static const AppVersionInfo info = make(AppBundle::main());
    return info;
}

AppVersionInfo AppVersionInfo::make(const AppBundle& bundle) {
    AppVersionInfo info;
    // Loaded once here and handed to detect(), because the ad hoc fields below need the same
    // profile.
    const std::optional<ProvisioningProfile> profile = ProvisioningProfile::loadEmbedded(bundle.folder);
    info.channel = DistributionChannels::detect(bundle, profile);
    std::function<QString()> provider;
    {
        // Only the copy is made under the lock. The provider runs after its release, since the
        // mutex is not recursive and a provider that called AppBundle::main() would otherwise
        // deadlock.
        QMutexLocker locker(&providerLock());
        provider = providerSlot();
    }
    if (provider) {
        const QString hash = provider();
        info.commitHash = hash == QLatin1String("unknown") ? QString() : hash;
    }
    // value_or() tests presence, not content: a display name that is set but empty is kept and
    // does not fall back to `name`.
    info.appName = bundle.displayName.value_or(bundle.name.value_or(QStringLiteral("App")));
    info.version = bundle.shortVersion.value_or(QStringLiteral("0.0"));
    info.build = bundle.version.value_or(QStringLiteral("0"));
    if (info.channel == DistributionChannel::adHoc && profile) {
        info.adHocDeviceCount = profile->devices.size();
        info.profileExpiry = profile->expirationDate;
    }
    info.osDescription = osDescriptionFrom();
    info.hardwareModel = currentHardwareModel();
    info.compiler = compilerText();
    info.qtVersion = QStringLiteral(QT_VERSION_STR);
    return info;
}

QString AppVersionInfo::osDescriptionFrom(const QString& osReleasePath) {
    QFile file(osReleasePath);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream in(&file);
        while (!in.atEnd()) {
            const QString line = in.readLine().trimmed();
            if (!line.startsWith(QLatin1String("PRETTY_NAME="))) continue;
            // 12 is the length of "PRETTY_NAME=".
            QString value = line.mid(12).trimmed();
            // Strips one pair of quotes, and only when both ends match: "Example 1" in quotes
            // becomes Example 1. The size test keeps a lone quote character from counting as its
            // own pair.
            if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
                value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            // An empty value does not end the search; a later entry or the Qt product name can
            // still answer.
            if (!value.isEmpty()) return value;
        }
    }
    const QString product = QSysInfo::prettyProductName();
    return product.isEmpty() ? QStringLiteral("Linux") : product;
}

QString AppVersionInfo::currentHardwareModel() {
    // A simulated machine names itself, also with an empty name.
    if (qEnvironmentVariableIsSet("SIMULATOR_MODEL_IDENTIFIER")) return qEnvironmentVariable("SIMULATOR_MODEL_IDENTIFIER");
    return hardwareModelFrom();
}

QString AppVersionInfo::hardwareModelFrom(const QString& productNamePath) {
    const QString model = firstLine(productNamePath);
    return model.isEmpty() ? QStringLiteral("?") : model;
}

QString AppVersionInfo::shortVersion() const { return version + QStringLiteral(" (") + build + QLatin1Char(')'); }

// With all the defaults and the unsigned channel this reads "App v0.0 (0) Unsigned". Public
// channels have no word and end after the bracket.
QString AppVersionInfo::footer() const {
    QString text = appName + QStringLiteral(" v") + shortVersion();
    if (const auto w = DistributionChannels::word(channel)) text += QLatin1Char(' ') + *w;
    return text;
}

QString AppVersionInfo::toolchain() const { return compiler + dot + QStringLiteral("Qt ") + qtVersion; }

// The version and build must stay the first line, because both credits methods drop it with
// mid(1).
QStringList AppVersionInfo::aboutLines() const {
    QStringList lines{QStringLiteral("Ver ") + version + dot + QStringLiteral("Build ") + build};
    if (!commitHash.isEmpty()) lines << QStringLiteral("Hash ") + commitHash;
    lines << toolchain();
    if (const auto w = DistributionChannels::word(channel)) lines << *w;
    return lines;
}

QString AppVersionInfo::aboutCredits() const { return aboutLines().mid(1).join(QLatin1Char('\n')); }

QString AppVersionInfo::aboutCreditsAttributed(const QColor& secondary) const {
    QStringList lines = aboutLines().mid(1);
    // Escaping comes before the join, or the <br> separators would be escaped too.
    for (QString& line : lines) line = line.toHtmlEscaped();
    // The two-argument arg() replaces both places in one pass, so a "%1" inside a line stays as
    // text.
    return QStringLiteral("<p align=\"center\" style=\"font-size: small; color: %1\">%2</p>")
        .arg(secondary.name(), lines.join(QStringLiteral("<br>")));
}

QString AppVersionInfo::logBanner() const {
    QString text = appName + QStringLiteral(" v") + shortVersion();
    if (!commitHash.isEmpty()) text += QStringLiteral(" [") + commitHash + QLatin1Char(']');
    text += QLatin1Char(' ') + DistributionChannels::logName(channel);
    // One device without an expiry gives "(1 device)"; zero or several take the plural. The expiry
    // is shown as a local calendar day, which can differ from the UTC one.
    if (channel == DistributionChannel::adHoc && adHocDeviceCount) {
        text += QStringLiteral(" (") + QString::number(*adHocDeviceCount) + QStringLiteral(" device");
        if (*adHocDeviceCount != 1) text += QLatin1Char('s');
        if (profileExpiry) text += QStringLiteral(", expires ") + profileExpiry->toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
        text += QLatin1Char(')');
    }
    text += dot + osDescription + dot + hardwareModel + dot + compiler + QStringLiteral(" Qt ") + qtVersion;
    return text;
}

} // namespace KivoCore
