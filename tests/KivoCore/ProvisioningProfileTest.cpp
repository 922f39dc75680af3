// The provisioning-profile reader: cutting the property list out of its envelope, the fields
// and their types, kinds, chips and device classes, days until expiry, and random input.

#include "KivoCore/ProvisioningProfile.h"
#include "TestSupport/Fuzz.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KivoCore;
using DeviceClass = ProvisionedDevice::DeviceClass;

namespace {

// The body goes in unescaped between the dictionary tags, so callers pass complete pairs of key
// and value as XML.
QByteArray plist(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>" + body + "</dict></plist>";
}

const QByteArray fullBody =
    "<key>Name</key><string>Kivo AdHoc</string>"
    "<key>TeamName</key><string>Quenfold</string>"
    "<key>CreationDate</key><date>2025-05-01T08:00:00Z</date>"
    "<key>ExpirationDate</key><date>2026-05-01T22:30:00Z</date>"
    "<key>ProvisionedDevices</key><array>"
    "<string>00008030-001A2D3E0C12802E</string>"   // A13: iPhone or iPad
    "<string>00008015-0011223344556677</string>"   // A11: iPhone
    "<string>00008027-0011223344556677</string>"   // A12X: iPad
    "<string>0000abcd-0011223344556677</string>"   // not in the table
    "<string>0123456789abcdef0123456789abcdef01234567</string>"   // legacy
    "</array>"
    "<key>Entitlements</key><dict><key>get-task-allow</key><false/><key>beta-reports-active</key><integer>1</integer></dict>";

// The signed envelope around the property list, as a profile file carries it.
QByteArray envelope(const QByteArray& inner)
{
    // Both pieces contain zero bytes, at which a length taken from the string would stop. The size
    // of the array less one keeps them and drops only the terminator that the compiler adds.
    static const char head[] = "0\x82\x1b\x01\x06\t*\x86H\x00\x01";
    static const char tail[] = "\xa0\x82\x0d\x30\x00";
    return QByteArray(head, sizeof head - 1) + inner + QByteArray(tail, sizeof tail - 1);
}

} // namespace

TEST(ProvisioningProfile, EnvelopeFieldsAndKinds)
{
    const auto p = ProvisioningProfile::parse(envelope(plist(fullBody)));
    // Fatal, because the result is dereferenced from here on.
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "Kivo AdHoc");
    EXPECT_EQ(p->teamName, "Quenfold");
    EXPECT_EQ(p->creationDate, QDateTime(QDate(2025, 5, 1), QTime(8, 0), QTimeZone::utc()));
    EXPECT_EQ(p->expirationDate, QDateTime(QDate(2026, 5, 1), QTime(22, 30), QTimeZone::utc()));
    // All five identifiers are kept, including the one whose chip is unknown and the old-style
    // one.
    ASSERT_EQ(p->devices.size(), 5);
    EXPECT_FALSE(p->getTaskAllow);
    EXPECT_TRUE(p->betaReportsActive);     // an integer 1 counts as true
    // Listed devices without get-task-allow and without the all-devices flag make an ad hoc
    // profile.
    EXPECT_EQ(p->kind(), ProvisioningProfile::Kind::adHoc);
    EXPECT_TRUE(p->isAdHoc());
    // The three counts add up to the five devices. A11 is the iPhone and A12X the iPad. The
    // remaining three are the A13, which could be either, the prefix that is not in the table and
    // the legacy identifier.
    EXPECT_EQ(p->iPhoneCount(), 1);
    EXPECT_EQ(p->iPadCount(), 1);
    EXPECT_EQ(p->unclassifiedCount(), 3);

    // Cut at the first "</plist>": what follows may even hold another one.
    EXPECT_EQ(ProvisioningProfile::parse(plist(fullBody) + "junk</dict></plist>"), p);
    // "</plist>" only before "<?xml", no "<?xml", no Name, a top level that is no dictionary.
    const QByteArray doc = plist(fullBody);
    const qsizetype xmlAt = doc.indexOf("<?xml");
    // The closing plist tag is eight bytes long. Taking it off the end and putting it in front
    // leaves an end mark only before the start, so the search for it has to begin at the XML
    // declaration.
    EXPECT_FALSE(ProvisioningProfile::parse("</plist>" + doc.left(doc.size() - 8)));
    // Skips the five bytes of the opening mark, so the rest is a document whose start cannot be
    // found.
    EXPECT_FALSE(ProvisioningProfile::parse(doc.mid(xmlAt + 5)));
    EXPECT_FALSE(ProvisioningProfile::parse(plist("<key>TeamName</key><string>T</string>")));
    // The name must be present and also be text; a number in its place is refused and not
    // converted.
    EXPECT_FALSE(ProvisioningProfile::parse(plist("<key>Name</key><integer>3</integer>")));
    EXPECT_FALSE(ProvisioningProfile::parse("<?xml version=\"1.0\"?><plist><array/></plist>"));

    struct Case { const char* what; QByteArray body; ProvisioningProfile::Kind kind; bool getTaskAllow; bool allDevices; qsizetype devices; };
    // The all-devices flag decides first and gives enterprise, even when devices are listed.
    // Listed devices with get-task-allow give development, and with neither devices nor that flag
    // the kind is appStore. Each flag counts only in its own dictionary: get-task-allow in the
    // entitlements, ProvisionsAllDevices at the top level. The number 0.5 counts as true because
    // it is not zero, but the text YES does not. One wrong entry discards the whole device list.
    const Case cases[] = {
        {"a number among the devices empties the list", "<key>Name</key><string>n</string><key>ProvisionedDevices</key><array><string>a</string><integer>2</integer></array>",
         ProvisioningProfile::Kind::appStore, false, false, 0},
        {"flags in the wrong dictionary are not seen",
         "<key>Name</key><string>n</string><key>get-task-allow</key><true/><key>Entitlements</key><dict><key>ProvisionsAllDevices</key><true/></dict>",
         ProvisioningProfile::Kind::appStore, false, false, 0},
        {"text is no flag", "<key>Name</key><string>n</string><key>ProvisionsAllDevices</key><string>YES</string>",
         ProvisioningProfile::Kind::appStore, false, false, 0},
        {"devices with get-task-allow", "<key>Name</key><string>n</string><key>ProvisionedDevices</key><array><string>x</string></array>"
                                        "<key>Entitlements</key><dict><key>get-task-allow</key><real>0.5</real></dict>",
         ProvisioningProfile::Kind::development, true, false, 1},
        {"all devices wins over devices", "<key>Name</key><string>n</string><key>ProvisionsAllDevices</key><true/>"
                                          "<key>ProvisionedDevices</key><array><string>x</string></array>",
         ProvisioningProfile::Kind::enterprise, false, true, 1},
    };
    for (const Case& c : cases) {
        const auto read = ProvisioningProfile::parse(plist(c.body));
        // An empty result cannot be dereferenced, so the test ends here and names the case.
        ASSERT_TRUE(read) << c.what;
        EXPECT_EQ(read->kind(), c.kind) << c.what;
        EXPECT_EQ(read->getTaskAllow, c.getTaskAllow) << c.what;
        EXPECT_EQ(read->provisionsAllDevices, c.allDevices) << c.what;
        EXPECT_EQ(read->devices.size(), c.devices) << c.what;
    }
}

TEST(ProvisioningProfile, ChipsAndDeviceClasses)
{
    // The prefix is optional: a legacy identifier has none, which is different from having one
    // that the table does not know.
    struct Case { QString udid; bool modern; std::optional<QString> prefix; QString chipName; DeviceClass cls; };
    // An unknown prefix is shown in the letter case it was given in. The identifier starting with
    // 00006034 has the 25 characters of the modern form and a known chip's digits, but a digit
    // where the dash belongs, so it counts as legacy and gets no chip.
    const Case cases[] = {
        {"00008030-001A2D3E0C12802E", true, "00008030", "A13", DeviceClass::either},
        {"00008103-001a2d3e0c12802e", true, "00008103", "M1", DeviceClass::iPadOrMac},
        {"0000abcd-0011223344556677", true, "0000abcd", "Unknown (0000abcd)", DeviceClass::unknown},
        {"0000ABCD-0011223344556677", true, "0000ABCD", "Unknown (0000ABCD)", DeviceClass::unknown},
        {"0000603400112233445566778", false, std::nullopt, "Legacy UDID", DeviceClass::unknown},
        {"0123456789abcdef0123456789abcdef01234567", false, std::nullopt, "Legacy UDID", DeviceClass::unknown},
    };
    for (const Case& c : cases) {
        const ProvisionedDevice d(c.udid);
        EXPECT_EQ(d.isModernFormat(), c.modern) << c.udid.toStdString();
        EXPECT_EQ(d.chipPrefix(), c.prefix) << c.udid.toStdString();
        EXPECT_EQ(d.chipName(), c.chipName) << c.udid.toStdString();
        EXPECT_EQ(d.deviceClass(), c.cls) << c.udid.toStdString();
    }
    // A lower-case prefix still finds its chip.
    EXPECT_EQ(ProvisionedDevice("00006034-0011aabbccddeeff").chip(), (ProvisionedDevice::Chip{"M4", DeviceClass::iPadOrMac}));
    // Adding or removing a chip means changing this number too.
    EXPECT_EQ(ProvisionedDevice::chipTable().size(), 14);
    // The tail is given in upper case whatever the input. An identifier shorter than the requested
    // length comes back whole, as "ab" does below.
    EXPECT_EQ(ProvisionedDevice("00008030-001a2d3e0c12802e").maskedTail(4), "802E");
    EXPECT_EQ(ProvisionedDevice("ab").maskedTail(4), "AB");
    EXPECT_EQ(ProvisionedDevice::label(DeviceClass::either), "iPhone/iPad");
    EXPECT_EQ(ProvisionedDevice::label(DeviceClass::unknown), "Unclassified");
    // Raw values must match exactly, including letter case; anything else gives no value, not the
    // unknown class.
    EXPECT_EQ(ProvisionedDevice::deviceClassFromRawValue("iPadOrMac"), DeviceClass::iPadOrMac);
    EXPECT_EQ(ProvisionedDevice::deviceClassFromRawValue("ipad"), std::nullopt);
    EXPECT_EQ(ProvisioningProfile::kindFromRawValue("adHoc"), ProvisioningProfile::Kind::adHoc);
    EXPECT_EQ(ProvisioningProfile::kindFromRawValue("AdHoc"), std::nullopt);
}

TEST(ProvisioningProfile, DaysUntilExpiryCountCalendarDaysInTheZone)
{
    ProvisioningProfile p;
    p.name = "n";
    // Without an expiry date there is no count at all, which callers must keep apart from 0 days.
    EXPECT_FALSE(p.daysUntilExpiry(QDateTime::currentDateTimeUtc()));
    // 22:30 UTC on 1 May is already 2 May in a zone ten hours ahead.
    p.expirationDate = QDateTime(QDate(2026, 5, 1), QTime(22, 30), QTimeZone::utc());
    const QTimeZone utc = QTimeZone::utc();
    // A fixed offset in seconds, so the results depend neither on installed time zone data nor on
    // daylight saving.
    const QTimeZone plus10(10 * 3600);
    struct Case { QDateTime from; QTimeZone zone; qint64 days; };
    // The result is the difference between two calendar dates in the given zone, not elapsed time
    // divided by 24 hours. From 23:00 on 30 April, 23.5 hours ahead, it is 1; at 00:01 on 2 May,
    // only 91 minutes past expiry, it is -1. At 23:59 on 1 May the profile has already expired and
    // the count is still 0, so 0 alone does not mean that it is valid.
    const Case cases[] = {
        {QDateTime(QDate(2026, 5, 1), QTime(0, 0), utc), utc, 0},
        {QDateTime(QDate(2026, 5, 1), QTime(23, 59), utc), utc, 0},
        {QDateTime(QDate(2026, 4, 30), QTime(23, 0), utc), utc, 1},
        {QDateTime(QDate(2026, 5, 2), QTime(0, 1), utc), utc, -1},
        {QDateTime(QDate(2026, 5, 1), QTime(12, 0), utc), plus10, 1},   // 22:00 on 1 May there
        {QDateTime(QDate(2026, 5, 1), QTime(14, 0), utc), plus10, 0},   // 00:00 on 2 May there
    };
    for (const Case& c : cases) EXPECT_EQ(p.daysUntilExpiry(c.from, c.zone), c.days) << c.from.toString(Qt::ISODate).toStdString();
}

TEST(ProvisioningProfile, EmbeddedFilesAndTheSizeLimit)
{
    QTemporaryDir dir;
    // A failed assertion inside the lambda returns only from the lambda, and the test itself goes
    // on. The file is closed when the lambda ends, so its bytes are on disk before the loader
    // looks for them.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(QDir(dir.path()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // An empty folder gives no profile.
    EXPECT_FALSE(ProvisioningProfile::loadEmbedded(dir.path()));
    // The first candidate holds no profile, the second does.
    write("embedded.mobileprovision", "not a profile");
    write("embedded.provisionprofile", envelope(plist("<key>Name</key><string>Second</string>")));
    ASSERT_TRUE(ProvisioningProfile::loadEmbedded(dir.path()));
    EXPECT_EQ(ProvisioningProfile::loadEmbedded(dir.path())->name, "Second");
    // Both candidates are valid now, so this shows the order of preference and not just the
    // fallback.
    write("embedded.mobileprovision", envelope(plist("<key>Name</key><string>First</string>")));
    EXPECT_EQ(ProvisioningProfile::loadEmbedded(dir.path())->name, "First");
    // Over 1 MiB: refused before it is read.
    const QByteArray padded = plist("<key>Name</key><string>Big</string>") + QByteArray(ProvisioningProfile::maximumFileSize, ' ');
    EXPECT_FALSE(ProvisioningProfile::parse(padded));
    // The second candidate is still valid and would be found in place of the oversized first one,
    // so it has to go before the check.
    QFile::remove(QDir(dir.path()).filePath("embedded.provisionprofile"));
    write("embedded.mobileprovision", padded);
    EXPECT_FALSE(ProvisioningProfile::loadEmbedded(dir.path()));
    // Nothing lies beside the test program.
    EXPECT_FALSE(ProvisioningProfile::embedded());
}

TEST(ProvisioningProfile, RandomAndMutatedInputNeverCrash)
{
    // The result is thrown away: a refusal is as good as a profile here, and only a crash fails
    // the test.
    const KivoTest::Fuzz::Reader read = [](const QByteArray& data) { (void)ProvisioningProfile::parse(data); };
    // Starting from documents that parse, with and without the envelope, lets the changed bytes
    // reach the reading of fields and types.
    KivoTest::Fuzz::mutatedBuffers(read, 29, {envelope(plist(fullBody)), plist("<key>Name</key><string>n</string>")}, 400);
    // Purely random bytes would hardly ever contain the two marks. Placing them around the noise
    // gets it past the cutting step and into the property list reader.
    KivoTest::Fuzz::randomBuffers([](const QByteArray& data) { (void)ProvisioningProfile::parse("<?xml" + data + "</plist>"); }, 30, 300, 300);
}
