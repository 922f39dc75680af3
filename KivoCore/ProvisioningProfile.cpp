/*
 * Finds a provisioning profile in the program's folder, reads its property list and answers
 * questions about its type, devices and expiry. The data passes from loadEmbedded through parse,
 * which cuts the XML out of the file, and readPropertyList, which copies the libplist tree into
 * QVariants, to fromPlist, which picks out fields by key and type. The profile's kind and device
 * counts are computed from those fields on each call, and devices are classified by the first
 * eight characters of their UDID. embedded() keeps the first result for the life of the process.
 */
#include "KivoCore/ProvisioningProfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

namespace KivoCore {

namespace {

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
const QDateTime plistEpoch(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());

// Takes ownership of a string allocated by libplist: copies it, then frees it. Null gives an empty
// string, so callers need not check whether the library filled the pointer.
QString takeString(char* text)
{
    const QString s = text ? QString::fromUtf8(text) : QString();
    std::free(text);
    return s;
}

// Copies a node and everything below it by recursion, so the result no longer depends on libplist
// memory. The QVariant type chosen for each node kind matters, because textValue, dateValue and
// flagValue test for exactly these types. Kinds without a case become an invalid QVariant.
QVariant toVariant(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            // A null value marks the end of the dictionary. The key is freed here too, since
            // takeString is not reached on this path; freeing null does nothing.
            if (!value) {
                std::free(key);
                break;
            }
            const QString k = takeString(key);
            map.insert(k, toVariant(value));
        }
        // The iterator is a separate allocation that freeing the tree does not release.
        std::free(it);
        return map;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        // Array items still belong to the tree and must not be freed here; plist_free on the root
        // releases them.
        for (uint32_t i = 0; i < n; ++i) list << toVariant(plist_array_get_item(node, i));
        return list;
    }
    case PLIST_STRING: {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        return takeString(text);
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return bool(b);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // Stored as a signed 64-bit value so that flagValue finds it under QMetaType::LongLong.
        return qint64(v);
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return v;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Widening to 64 bits before multiplying avoids overflow, as a 32-bit product would pass
        // its limit after about 25 days. For example, 86400 s and 500000 µs give 86400500 ms,
        // which is 2001-01-02 00:00:00.500 UTC.
        return plistEpoch.addMSecs(qint64(sec) * 1000 + usec / 1000);
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        // QByteArray makes its own copy here, so the library's buffer can be freed right after.
        const QByteArray data(bytes, qsizetype(length));
        std::free(bytes);
        return data;
    }
    default: return {};
    }
}

std::optional<QString> textValue(const QVariantMap& map, const QString& key)
{
    const QVariant v = map.value(key);
    // Tests the stored type because QVariant::toString would also turn a number or a date into
    // text. A missing key gives an invalid QVariant and fails the same test.
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

std::optional<QDateTime> dateValue(const QVariantMap& map, const QString& key)
{
    const QVariant v = map.value(key);
    if (v.typeId() != QMetaType::QDateTime) return std::nullopt;
    return v.toDateTime();
}

// A number object (true/false, an integer or a real) that is not zero; anything else is false.
bool flagValue(const QVariantMap& map, const QString& key)
{
    const QVariant v = map.value(key);
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::LongLong: return v.toLongLong() != 0;
    case QMetaType::Double: return v.toDouble() != 0.0;
    default: return false;
    }
}

std::optional<QByteArray> readLimited(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > ProvisioningProfile::maximumFileSize) return std::nullopt;
    // Reads one byte past the limit, so a file that grew after the size check, or reports a size
    // smaller than its content, is still refused.
    QByteArray bytes = file.read(ProvisioningProfile::maximumFileSize + 1);
    if (bytes.size() > ProvisioningProfile::maximumFileSize) return std::nullopt;
    return bytes;
}

} // namespace

std::optional<QVariant> readPropertyList(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes.size() > ProvisioningProfile::maximumFileSize) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    // Success is judged by the root pointer, which stays null when nothing could be parsed.
    if (!root) return std::nullopt;
    // The conversion must finish before plist_free, which destroys the nodes it reads.
    const QVariant value = toVariant(root);
    plist_free(root);
    return value;
}

// ---- devices -----------------------------------------------------------------------------------

const QHash<QString, ProvisionedDevice::Chip>& ProvisionedDevice::chipTable()
{
    using C = DeviceClass;
    // Built once, on first use. Keys are the eight characters before the hyphen of a UDID, and
    // chip() upper-cases its prefix before the lookup, so a key with letters must be written in
    // upper case. A chip found in more than one kind of device gets a combined class, because the
    // prefix alone cannot tell them apart.
    static const QHash<QString, Chip> table{
        {QStringLiteral("00008015"), {QStringLiteral("A11"), C::iPhone}},
        {QStringLiteral("00008020"), {QStringLiteral("A12"), C::either}},
        {QStringLiteral("00008027"), {QStringLiteral("A12X/A12Z"), C::iPad}},
        {QStringLiteral("00008030"), {QStringLiteral("A13"), C::either}},
        {QStringLiteral("00008101"), {QStringLiteral("A14"), C::either}},
        {QStringLiteral("00008103"), {QStringLiteral("M1"), C::iPadOrMac}},
        {QStringLiteral("00008110"), {QStringLiteral("A15"), C::either}},
        {QStringLiteral("00008112"), {QStringLiteral("M2"), C::iPadOrMac}},
        {QStringLiteral("00008120"), {QStringLiteral("A16"), C::either}},
        {QStringLiteral("00008130"), {QStringLiteral("A17 Pro"), C::either}},
        {QStringLiteral("00008132"), {QStringLiteral("M3"), C::iPadOrMac}},
        {QStringLiteral("00008140"), {QStringLiteral("A18 family"), C::iPhone}},
        {QStringLiteral("00008150"), {QStringLiteral("A19 Pro"), C::iPhone}},
        {QStringLiteral("00006034"), {QStringLiteral("M4"), C::iPadOrMac}},
    };
    return table;
}

QString ProvisionedDevice::rawValue(DeviceClass c)
{
    switch (c) {
    case DeviceClass::iPad: return QStringLiteral("iPad");
    case DeviceClass::iPhone: return QStringLiteral("iPhone");
    case DeviceClass::either: return QStringLiteral("either");
    case DeviceClass::iPadOrMac: return QStringLiteral("iPadOrMac");
    case DeviceClass::unknown: return QStringLiteral("unknown");
    }
    return {};
}

std::optional<ProvisionedDevice::DeviceClass> ProvisionedDevice::deviceClassFromRawValue(const QString& raw)
{
    // Inverts rawValue by trying each class, so the spellings live in one place. A new class must
    // be added to this list as well, or its text will not be recognised. The match is
    // case-sensitive.
    for (DeviceClass c : {DeviceClass::iPad, DeviceClass::iPhone, DeviceClass::either, DeviceClass::iPadOrMac, DeviceClass::unknown})
        if (rawValue(c) == raw) return c;
    return std::nullopt;
}

QString ProvisionedDevice::label(DeviceClass c)
{
    switch (c) {
    case DeviceClass::either: return QStringLiteral("iPhone/iPad");
    case DeviceClass::iPadOrMac: return QStringLiteral("iPad/Mac");
    case DeviceClass::unknown: return QStringLiteral("Unclassified");
    default: return rawValue(c);
    }
}

// The form is eight characters, a hyphen and sixteen more: 8 + 1 + 16 = 25. The length is tested
// first, which keeps at(8) in range.
bool ProvisionedDevice::isModernFormat() const { return udid.size() == 25 && udid.at(8) == QLatin1Char('-'); }

std::optional<QString> ProvisionedDevice::chipPrefix() const
{
    if (!isModernFormat()) return std::nullopt;
    return udid.left(8);
}

std::optional<ProvisionedDevice::Chip> ProvisionedDevice::chip() const
{
    if (!isModernFormat()) return std::nullopt;
    const auto it = chipTable().constFind(udid.left(8).toUpper());
    // A prefix missing from the table is not an error: deviceClass() then reports unknown, and
    // chipName() shows the prefix itself.
    if (it == chipTable().cend()) return std::nullopt;
    return *it;
}

ProvisionedDevice::DeviceClass ProvisionedDevice::deviceClass() const
{
    const auto c = chip();
    return c ? c->deviceClass : DeviceClass::unknown;
}

QString ProvisionedDevice::chipName() const
{
    if (const auto c = chip()) return c->name;
    if (isModernFormat()) return QStringLiteral("Unknown (") + udid.left(8) + QLatin1Char(')');
    return QStringLiteral("Legacy UDID");
}

// The clamp matters because QString::right returns the whole string for a negative count, which
// would show the full UDID. With it, zero or less gives an empty text; a count beyond the length
// still gives the whole UDID.
QString ProvisionedDevice::maskedTail(int n) const { return udid.right(std::max(n, 0)).toUpper(); }

// ---- the profile -------------------------------------------------------------------------------

std::optional<ProvisioningProfile> ProvisioningProfile::fromPlist(const QVariantMap& plist)
{
    const auto name = textValue(plist, QStringLiteral("Name"));
    // The name is the one required field; the others fall back to nothing, false or an empty list.
    if (!name) return std::nullopt;
    const QVariant ent = plist.value(QStringLiteral("Entitlements"));
    // A missing or mistyped entitlements entry becomes an empty map, so both flags read from it
    // below are false.
    const QVariantMap entitlements = ent.typeId() == QMetaType::QVariantMap ? ent.toMap() : QVariantMap();
    ProvisioningProfile p;
    p.name = *name;
    p.teamName = textValue(plist, QStringLiteral("TeamName"));
    p.creationDate = dateValue(plist, QStringLiteral("CreationDate"));
    p.expirationDate = dateValue(plist, QStringLiteral("ExpirationDate"));
    const QVariant devices = plist.value(QStringLiteral("ProvisionedDevices"));
    if (devices.typeId() == QMetaType::QVariantList) {
        for (const QVariant& d : devices.toList()) {
            if (d.typeId() != QMetaType::QString) {
                // The list is taken whole or not at all: one entry that is not text discards the
                // devices already added, and kind() then sees a profile without devices.
                p.devices.clear();
                break;
            }
            p.devices << ProvisionedDevice(d.toString());
        }
    }
    p.getTaskAllow = flagValue(entitlements, QStringLiteral("get-task-allow"));
    p.provisionsAllDevices = flagValue(plist, QStringLiteral("ProvisionsAllDevices"));
    p.betaReportsActive = flagValue(entitlements, QStringLiteral("beta-reports-active"));
    return p;
}

std::optional<ProvisioningProfile> ProvisioningProfile::parse(const QByteArray& data)
{
    if (data.size() > maximumFileSize) return std::nullopt;
    // The property list sits as plain XML among other bytes in the file, so it is located by its
    // opening and closing marks instead of by decoding the container. The closing mark is searched
    // for only after the opening one.
    const qsizetype start = data.indexOf("<?xml");
    if (start < 0) return std::nullopt;
    const QByteArray close("</plist>");
    const qsizetype end = data.indexOf(close, start);
    if (end < 0) return std::nullopt;
    // The length includes the closing tag's 8 bytes: a start of 60 and an end of 1000 give 1000 +
    // 8 - 60 = 948 bytes.
    const auto root = readPropertyList(data.mid(start, end + close.size() - start));
    if (!root || root->typeId() != QMetaType::QVariantMap) return std::nullopt;
    return fromPlist(root->toMap());
}

std::optional<ProvisioningProfile> ProvisioningProfile::loadEmbedded(const QString& folder)
{
    const QDir dir(folder);
    // The order sets the priority. A file that is missing, too large or cannot be parsed does not
    // stop the search; the next name is tried.
    for (const char* name : {"embedded.mobileprovision", "embedded.provisionprofile"}) {
        const auto bytes = readLimited(dir.filePath(QString::fromLatin1(name)));
        if (!bytes) continue;
        if (auto profile = parse(*bytes)) return profile;
    }
    return std::nullopt;
}

const std::optional<ProvisioningProfile>& ProvisioningProfile::embedded()
{
    // Loaded on the first call and kept, even when nothing was found, so later changes to the file
    // go unseen. The first call needs an existing QCoreApplication, because applicationDirPath()
    // depends on it. C++ makes this initialisation run once even when several threads arrive
    // together.
    static const std::optional<ProvisioningProfile> profile = loadEmbedded(QCoreApplication::applicationDirPath());
    return profile;
}

ProvisioningProfile::Kind ProvisioningProfile::kind() const
{
    // The order of the tests decides the result: the all-devices flag wins even when a device list
    // is present. Next, a list with at least one device means development or ad hoc, depending on
    // getTaskAllow. What remains, including an empty list, counts as app store.
    if (provisionsAllDevices) return Kind::enterprise;
    if (!devices.isEmpty()) return getTaskAllow ? Kind::development : Kind::adHoc;
    return Kind::appStore;
}

qint64 ProvisioningProfile::iPadCount() const
{
    // Counts only devices whose chip belongs to iPads alone; the classes either and iPadOrMac are
    // left out here and end up in unclassifiedCount().
    return std::count_if(devices.cbegin(), devices.cend(),
                         [](const ProvisionedDevice& d) { return d.deviceClass() == ProvisionedDevice::DeviceClass::iPad; });
}

qint64 ProvisioningProfile::iPhoneCount() const
{
    return std::count_if(devices.cbegin(), devices.cend(),
                         [](const ProvisionedDevice& d) { return d.deviceClass() == ProvisionedDevice::DeviceClass::iPhone; });
}

// Everything not certainly an iPad or an iPhone, not just unknown chips. Five devices with A11,
// A12X, A13, M1 and a legacy UDID give 5 - 1 - 1 = 3.
qint64 ProvisioningProfile::unclassifiedCount() const { return devices.size() - iPadCount() - iPhoneCount(); }

std::optional<qint64> ProvisioningProfile::daysUntilExpiry(const QDateTime& from, const QTimeZone& zone) const
{
    if (!expirationDate) return std::nullopt;
    // Counts calendar days in the given zone, not periods of 24 hours: from 23:30 to an expiry at
    // 00:30 the next day is 1, and an expiry later the same day is 0. The result is negative once
    // the expiry date has passed.
    return from.toTimeZone(zone).date().daysTo(expirationDate->toTimeZone(zone).date());
}

QString ProvisioningProfile::rawValue(Kind k)
{
    switch (k) {
    case Kind::adHoc: return QStringLiteral("adHoc");
    case Kind::development: return QStringLiteral("development");
    case Kind::appStore: return QStringLiteral("appStore");
    case Kind::enterprise: return QStringLiteral("enterprise");
    }
    return {};
}

std::optional<ProvisioningProfile::Kind> ProvisioningProfile::kindFromRawValue(const QString& raw)
{
    // As with the device classes, a new kind must be added to this list to be recognised from its
    // text.
    for (Kind k : {Kind::adHoc, Kind::development, Kind::appStore, Kind::enterprise})
        if (rawValue(k) == raw) return k;
    return std::nullopt;
}

} // namespace KivoCore
