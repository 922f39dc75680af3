#pragma once
// A provisioning profile: an XML property list (name, team, dates, device identifiers,
// entitlements) inside a signed envelope. The reader cuts the property list out of the envelope
// (the signature is not checked: the profile only feeds texts), reads the fields, tells the kind
// of profile, counts the days left and classifies each device by the chip family its identifier
// encodes. Nothing here throws or reports: unreadable input gives an absent profile. Files over
// 1 MiB are refused. Any thread.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <QVariantMap>
#include <optional>

namespace KivoCore {

struct ProvisionedDevice {
    enum class DeviceClass { iPad, iPhone, either, iPadOrMac, unknown };
    struct Chip {
        QString name;
        DeviceClass deviceClass = DeviceClass::unknown;
        bool operator==(const Chip&) const = default;
    };

    QString udid;

    explicit ProvisionedDevice(QString id = {}) : udid(std::move(id)) {}
    bool operator==(const ProvisionedDevice& other) const { return udid == other.udid; }

    // 25 characters with "-" as the 9th.
    bool isModernFormat() const;
    // The first 8 characters of a modern identifier, as written.
    std::optional<QString> chipPrefix() const;
    // The table entry of the prefix (looked up in upper case).
    std::optional<Chip> chip() const;
    DeviceClass deviceClass() const;
    // The chip's name, "Unknown (<prefix>)", or "Legacy UDID".
    QString chipName() const;
    // The last n characters, upper-cased (all of them when shorter).
    QString maskedTail(int n) const;

    // Upper-case 8-character prefix → chip; built once.
    static const QHash<QString, Chip>& chipTable();
    static QString rawValue(DeviceClass deviceClass);
    static std::optional<DeviceClass> deviceClassFromRawValue(const QString& raw);
    static QString label(DeviceClass deviceClass);
};

struct ProvisioningProfile {
    enum class Kind { adHoc, development, appStore, enterprise };

    QString name;
    std::optional<QString> teamName;
    std::optional<QDateTime> creationDate;
    std::optional<QDateTime> expirationDate;
    QList<ProvisionedDevice> devices;
    bool getTaskAllow = false;
    bool provisionsAllDevices = false;
    bool betaReportsActive = false;

    bool operator==(const ProvisioningProfile&) const = default;

    static constexpr qsizetype maximumFileSize = 1 << 20;

    // From the top-level dictionary; absent when "Name" is missing or not text.
    static std::optional<ProvisioningProfile> fromPlist(const QVariantMap& plist);
    // Cuts "<?xml" … first "</plist>" out of the file's bytes and reads it.
    static std::optional<ProvisioningProfile> parse(const QByteArray& data);
    // "embedded.mobileprovision", then "embedded.provisionprofile" in `folder`.
    static std::optional<ProvisioningProfile> loadEmbedded(const QString& folder);
    // loadEmbedded beside the running executable, read once (normally there is none).
    static const std::optional<ProvisioningProfile>& embedded();

    Kind kind() const;
    bool isAdHoc() const { return kind() == Kind::adHoc; }
    qint64 iPadCount() const;
    qint64 iPhoneCount() const;
    qint64 unclassifiedCount() const;
    // Calendar days from the day of `from` to the day of the expiry, both taken in `zone`:
    // 0 on the expiry day, negative once it has passed. Absent without an expiry.
    std::optional<qint64> daysUntilExpiry(const QDateTime& from, const QTimeZone& zone = QTimeZone::systemTimeZone()) const;

    static QString rawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(const QString& raw);
};

// A property list read into Qt values: dictionaries as QVariantMap, arrays as QVariantList,
// strings, booleans, integers (qint64), reals, dates (QDateTime, UTC) and data (QByteArray).
// Absent when libplist cannot read the bytes.
std::optional<QVariant> readPropertyList(const QByteArray& bytes);

} // namespace KivoCore
