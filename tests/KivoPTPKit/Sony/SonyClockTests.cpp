// The Sony clock codec: the 0xD223 payloads, the three 0x9248 reply layouts, the area rule,
// the EXIF capture date read from memory, the per-body offset memory and the note texts; and
// the wall-time reading that the card's capture dates share with it.

#include "PTPWire/PTPEncoder.h"
#include "KivoPTPKit/Sony/Protocol/SonyClock.h"
#include "KivoPTPKit/Sony/Protocol/SonyContentsTransfer.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/HeifFixture.h"
#include "TestSupport/TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace KivoPTPKit;

namespace {

const QDateTime utc0630(QDate(2025, 3, 14), QTime(6, 30), QTimeZone::utc());

QByteArray ascii(const char* text, qsizetype size)
{
    QByteArray field(text);
    field.resize(size, '\0');
    return field;
}

// Layout A: version, 2 bytes, 18-byte clock text, 6-byte area text, daylight flag.
QByteArray layoutA(const char* clock, const char* area, std::optional<char> flag)
{
    QByteArray r = QByteArray::fromHex("0100ffff") + ascii(clock, 18) + ascii(area, 6);
    if (flag) r.append(*flag);
    return r;
}

// Layout B: the same fields, each after one byte that is not read.
QByteArray layoutB(const char* clock, const char* area, char flag)
{
    return QByteArray::fromHex("0200ffff") + QByteArray(1, '\x11') + ascii(clock, 18) + QByteArray(1, '\x11')
        + ascii(area, 6) + QByteArray(1, '\x11') + QByteArray(1, flag);
}

QByteArray layoutC(const QString& clock, const QString& area, std::optional<quint8> flag)
{
    PTPEncoder e;
    e.writeUInt16(3);
    e.writeUInt16(0);
    e.writeString(clock);
    e.writeString(area);
    if (flag) e.writeUInt8(*flag);
    return e.takeData();
}

// A JPEG with only an EXIF block: DateTimeOriginal and, when given, OffsetTimeOriginal.
QByteArray jpegWithExif(const QByteArray& dateTimeOriginal, const QByteArray& offset)
{
    const QByteArray app1 = QByteArray("Exif\0\0", 6) + KivoTest::exifWithCaptureTime(dateTimeOriginal, offset);
    QByteArray jpeg = QByteArray::fromHex("ffd8ffe1");
    jpeg.append(char((app1.size() + 2) >> 8));
    jpeg.append(char((app1.size() + 2) & 0xFF));
    return jpeg + app1 + QByteArray::fromHex("ffd9");
}

// Pins the process's local time zone (a POSIX TZ string needs no zone database) while it lives.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz)
    {
        if (const char* old = std::getenv("TZ")) m_old = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> m_old;
};

QString writeTemp(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
    return path;
}

} // namespace

TEST(SonyClock, Payloads)
{
    const QDateTime instant(QDate(2025, 3, 14), QTime(14, 30), QTimeZone::utc());
    const QTimeZone plusOne(3600);
    EXPECT_EQ(SonyClock::dateTimeString(instant, plusOne, true), QStringLiteral("20250314T153000.0+0100"));
    EXPECT_EQ(SonyClock::dateTimeString(instant, plusOne, false), QStringLiteral("20250314T153000+0100"));
    struct Case {
        SonyClock::Encoding encoding;
        qsizetype size;
        quint8 first;
    };
    for (const auto& c : {Case{SonyClock::Encoding::sonySDK, 49, 0x30}, Case{SonyClock::Encoding::standard, 47, 23},
                          Case{SonyClock::Encoding::standardNoFraction, 43, 21}}) {
        SCOPED_TRACE(SonyClock::label(c.encoding).toStdString());
        const QByteArray bytes = SonyClock::payload(instant, plusOne, c.encoding);
        EXPECT_EQ(bytes.size(), c.size);
        EXPECT_EQ(quint8(bytes.at(0)), c.first);
        EXPECT_EQ(bytes.mid(1, 4), QByteArray("2\0" "0\0", 4));
    }
    EXPECT_TRUE(SonyClock::payload(instant, plusOne, SonyClock::Encoding::sonySDK).endsWith(QByteArray(4, '\0')));
    EXPECT_EQ(SonyClock::allEncodings.front(), SonyClock::Encoding::sonySDK);
    EXPECT_EQ(SonyClock::offsetString(-19800), QStringLiteral("-0530"));
    EXPECT_EQ(SonyClock::offsetString(0), QStringLiteral("+0000"));
    EXPECT_EQ(SonyClock::offsetString(3659), QStringLiteral("+0100"));
}

TEST(SonyClock, AreaRule)
{
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"+09:00", 32400}, {"-0530", -19800}, {"+00:00", 0}, {"+14:59", 53940},
        {"+15:00", std::nullopt}, {"+0960", std::nullopt}, {"0900", std::nullopt}, {"+9:00", std::nullopt},
        {"+-100", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [text, seconds] : cases) EXPECT_EQ(SonyClock::areaSeconds(QString::fromLatin1(text)), seconds) << text;
}

TEST(SonyClock, AreaTimeZoneReplyLayouts)
{
    struct Case {
        const char* name;
        QByteArray reply;
        std::optional<QDateTime> date; // nullopt: no reading
        int offset;
        std::optional<bool> daylight;
        QString area;
    };
    const Case cases[] = {
        {"3 bytes", QByteArray(3, '\0'), std::nullopt, 0, std::nullopt, {}},
        {"A, flag 0", layoutA("20250314T153000.0", "+09:00", '\0'), utc0630, 32400, false, "+09:00"},
        {"A, flag 1 reads an hour earlier", layoutA("20250314T153000.0", "+09:00", '\1'), utc0630.addSecs(-3600), 36000,
         true, "+09:00"},
        {"A, 28 bytes: daylight unknown", layoutA("20250314T153000.0", "+09:00", std::nullopt), utc0630, 32400,
         std::nullopt, "+09:00"},
        {"C, clock suffix fills an empty area", layoutC(QStringLiteral("20250314T063000-0100"), QString(), 0),
         utc0630.addSecs(3600), -3600, false, ""},
        {"C, given area wins over the suffix", layoutC(QStringLiteral("20250314T153000+0100"), QStringLiteral("+09:00"), 0),
         utc0630, 32400, false, "+09:00"},
        {"A, 14 characters", layoutA("20250314T15300", "+09:00", '\0'), std::nullopt, 0, std::nullopt, {}},
        {"B", layoutB("20250314T153000", "+09:00", '\0'), utc0630, 32400, false, "+09:00"},
        {"C", layoutC(QStringLiteral("20250314T153000.0"), QStringLiteral("+09:00"), 0), utc0630, 32400, false, "+09:00"},
        {"C, area unreadable, clock carries its offset",
         layoutC(QStringLiteral("20250314T073000.0+0100"), QStringLiteral("Tokyo"), 1), utc0630, 3600, std::nullopt, ""},
        {"C, 16 characters", layoutC(QStringLiteral("20250314T1530000"), QStringLiteral("+09:00"), 0), std::nullopt, 0,
         std::nullopt, {}},
        {"non-printable text", layoutA("2025\x01" "314T153000", "+09:00", '\0'), std::nullopt, 0, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reading = SonyClock::parseAreaTimeZone(c.reply);
        ASSERT_EQ(reading.has_value(), c.date.has_value());
        if (!reading) continue;
        EXPECT_EQ(reading->date, *c.date);
        EXPECT_EQ(reading->utcOffsetSeconds, c.offset);
        EXPECT_EQ(reading->daylight, c.daylight);
        EXPECT_EQ(reading->areaText, c.area);
        EXPECT_EQ(reading->version, quint16(quint8(c.reply.at(0)) | quint8(c.reply.at(1)) << 8));
    }
}

TEST(SonyClock, ExifCaptureDateFromMemory)
{
    const QTimeZone host(-5 * 3600);
    const auto withOffset = SonyClock::exifCaptureDate(jpegWithExif("2025:03:14 15:30:00", "+09:00"), host);
    ASSERT_TRUE(withOffset);
    EXPECT_EQ(withOffset->date, utc0630);
    EXPECT_TRUE(withOffset->hadOffset);
    const auto assumed = SonyClock::exifCaptureDate(jpegWithExif("2025:03:14 01:30:00", ""), host);
    ASSERT_TRUE(assumed);
    EXPECT_EQ(assumed->date, utc0630);
    EXPECT_FALSE(assumed->hadOffset);
    EXPECT_FALSE(SonyClock::exifCaptureDate(jpegWithExif("not a date", ""), host));
    EXPECT_FALSE(SonyClock::exifCaptureDate(QByteArray("\xff\xd8\xff\xd9", 4), host));
    EXPECT_FALSE(SonyClock::exifCaptureDate(QByteArray(100, 'x'), host));
    // An offset beyond the area rule falls back to the assumed zone.
    const auto badOffset = SonyClock::exifDate(QStringLiteral("2025:03:14 01:30:00"), QStringLiteral("+15:00"), host);
    ASSERT_TRUE(badOffset);
    EXPECT_FALSE(badOffset->hadOffset);
    EXPECT_EQ(SonyClock::clockOffset(utc0630.addSecs(90), utc0630), 90.0);
    EXPECT_EQ(SonyClock::offsetAfterSet(utc0630, utc0630.addMSecs(1500)), -1.5);
}

TEST(SonyClock, SourcesAndNotes)
{
    using S = SonyClockSource;
    const QDateTime t(QDate(2024, 3, 5), QTime(12, 0), QTimeZone::utc());
    const std::tuple<S, S, bool> rules[] = {
        {S::camera(), S::photo(t), false}, {S::camera(), S::camera(), true}, {S::photo(t), S::none(), false},
        {S::none(), S::set(t), true},      {S::set(t), S::photo(t), true},
    };
    for (const auto& [current, candidate, replaces] : rules) EXPECT_EQ(S::shouldReplace(current, candidate), replaces);
    EXPECT_EQ(SonyClock::note(S::photo(t), t.addSecs(3600), QTimeZone::utc()), QStringLiteral("From photo at 12:00"));
    EXPECT_EQ(SonyClock::note(S::set(t.addSecs(-13 * 3600)), t, QTimeZone::utc()),
              QStringLiteral("Set at Mar 4 23:00 \u2014 next photo confirms"));
    EXPECT_EQ(SonyClock::note(S::none(), t, QTimeZone::utc()),
              QStringLiteral("Sony reports its clock only in photos \u2014 take a shot to check"));
    EXPECT_FALSE(SonyClock::note(S::camera(), t, QTimeZone::utc()));
    EXPECT_NE(S::photo(t), S::set(t));
    EXPECT_EQ(S::camera(), S::camera());
}

TEST(SonyClock, MemoryPerBody)
{
    EXPECT_EQ(SonyClockMemory::bodyKey(QStringLiteral("  0000 \n"), QStringLiteral("ILCE-7SM3")), QStringLiteral("model:ILCE-7SM3"));
    EXPECT_EQ(SonyClockMemory::bodyKey(QStringLiteral(" AB12\n"), QStringLiteral("X")), QStringLiteral("serial:AB12"));
    EXPECT_EQ(SonyClockMemory::bodyKey(QString(), QStringLiteral(" RX ")), QStringLiteral("model: RX "));

    QTemporaryDir dir;
    Platform::UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
    const SonyClockMemory photo{-12.5, QDateTime(QDate(2001, 1, 1), QTime(0, 1), QTimeZone::utc()), SonyClockMemory::Kind::photo};
    EXPECT_FALSE(SonyClockMemory::load(QStringLiteral("serial:A"), defaults));
    SonyClockMemory::save(photo, QStringLiteral("serial:A"), defaults);
    EXPECT_EQ(SonyClockMemory::load(QStringLiteral("serial:A"), defaults), photo);
    const QJsonObject stored = QJsonDocument::fromJson(defaults.dictionary(QStringLiteral("prefSonyClockOffsetByBody"))
                                                           .value(QStringLiteral("serial:A"))
                                                           .toByteArray())
                                   .object();
    EXPECT_EQ(stored.value(QStringLiteral("measuredAt")).toDouble(), 60.0);
    EXPECT_EQ(stored.value(QStringLiteral("kind")).toString(), QStringLiteral("photo"));
    EXPECT_EQ(photo.source(), SonyClockSource::photo(photo.measuredAt));

    // Survives a new store over the same file; a second body is added beside it.
    const SonyClockMemory set{3.0, QDateTime(QDate(2025, 3, 14), QTime(6, 30), QTimeZone::utc()), SonyClockMemory::Kind::set};
    SonyClockMemory::save(set, QStringLiteral("model:RX"), defaults);
    defaults.sync();
    Platform::UserDefaults reopened(dir.filePath(QStringLiteral("defaults.ini")));
    EXPECT_EQ(SonyClockMemory::load(QStringLiteral("serial:A"), reopened), photo);
    EXPECT_EQ(SonyClockMemory::load(QStringLiteral("model:RX"), reopened), set);

    // A dictionary holding anything but data is no memory, and the next save replaces it.
    defaults.set(QStringLiteral("prefSonyClockOffsetByBody"),
                 QVariantMap{{QStringLiteral("serial:A"), photo.toJson()}, {QStringLiteral("x"), 5}});
    EXPECT_FALSE(SonyClockMemory::load(QStringLiteral("serial:A"), defaults));
    SonyClockMemory::save(set, QStringLiteral("model:RX"), defaults);
    EXPECT_EQ(defaults.dictionary(QStringLiteral("prefSonyClockOffsetByBody")).keys(), QStringList{QStringLiteral("model:RX")});
    defaults.set(QStringLiteral("prefSonyClockOffsetByBody"),
                 QVariantMap{{QStringLiteral("serial:A"), QByteArray("{\"offset\":1,\"kind\":\"photo\"}")}});
    EXPECT_FALSE(SonyClockMemory::load(QStringLiteral("serial:A"), defaults));
}

// The camera's wall time is read in the camera's own offset, whatever this computer's zone does
// at that wall time: 02:30 on 30 March 2025 does not exist in central Europe (clocks jump from
// 02:00 to 03:00) but is an ordinary time in Tokyo.
TEST(SonyClock, WallTimeInTheComputersDaylightSavingGapIsRead)
{
    const ScopedTimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
    const QDateTime tokyo0230(QDate(2025, 3, 29), QTime(17, 30), QTimeZone::utc());
    struct Case {
        const char* clock;
        const char* exif;
        QDateTime expected;
    };
    const Case cases[] = {
        {"20250330T023000.0", "2025:03:30 02:30:00", tokyo0230},                // in the gap
        {"20250330T013000.0", "2025:03:30 01:30:00", tokyo0230.addSecs(-3600)}, // before it
        {"20251026T023000.0", "2025:10:26 02:30:00", QDateTime(QDate(2025, 10, 25), QTime(17, 30), QTimeZone::utc())}, // the doubled hour
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock);
        const auto reading = SonyClock::parseAreaTimeZone(layoutA(c.clock, "+09:00", 0));
        ASSERT_TRUE(reading);
        EXPECT_EQ(reading->date, c.expected);
        const auto exif = SonyClock::exifCaptureDate(jpegWithExif(c.exif, "+09:00"), QTimeZone::systemTimeZone());
        ASSERT_TRUE(exif);
        EXPECT_EQ(exif->date, c.expected);
        EXPECT_TRUE(exif->hadOffset);
    }
}

// Texts without an offset of their own (a card object's capture date, whose trailing zone is
// not read, and a photo without an EXIF offset) are read in this computer's zone. A wall time
// that zone skips is placed with the offset in force before the gap instead of being lost, so
// the card's newest shot is still told by its date.
TEST(SonyClock, WallTimeWithoutItsOwnOffsetInTheComputersGapIsRead)
{
    const ScopedTimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
    const QDateTime utc0130(QDate(2025, 3, 30), QTime(1, 30), QTimeZone::utc());
    struct Case {
        const char* card;
        const char* exif;
        QDateTime expected;
    };
    const Case cases[] = {
        {"20250330T023000.0+0900", "2025:03:30 02:30:00", utc0130},                // in the gap: 03:30 summer time
        {"20250330T013000", "2025:03:30 01:30:00", utc0130.addSecs(-3600)},        // before it
        {"20250330T040000", "2025:03:30 04:00:00", utc0130.addSecs(30 * 60)},      // after it
        {"20251026T013000", "2025:10:26 01:30:00", QDateTime(QDate(2025, 10, 25), QTime(23, 30), QTimeZone::utc())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        SonyCardObject object;
        object.captureDateText = QString::fromLatin1(c.card);
        EXPECT_EQ(object.captureDate(), std::optional<QDateTime>(c.expected));
        const auto exif = SonyClock::exifCaptureDate(jpegWithExif(c.exif, QByteArray()), QTimeZone::systemTimeZone());
        ASSERT_TRUE(exif);
        EXPECT_EQ(exif->date, c.expected);
        EXPECT_FALSE(exif->hadOffset);
    }

    // The shot of 02:30 was taken after the one of 01:30, though the body numbered it lower.
    auto shot = [](quint32 handle, const char* date) {
        SonyCardObject o;
        o.handle = handle;
        o.format = 0x3801;
        o.captureDateText = QString::fromLatin1(date);
        return o;
    };
    SonyCardContents census;
    census.tally({shot(9, "20250330T013000"), shot(2, "20250330T023000")});
    ASSERT_TRUE(census.newest);
    EXPECT_EQ(census.newest->handle, 2u);
}

// HEIF photos carry their EXIF block in an item of the file's box structure; it is read from
// the bytes and from the saved file alike, as JPEGs are.
TEST(SonyClock, ExifCaptureDateOfHeifAndOfSavedFiles)
{
    const QTimeZone host(-5 * 3600);
    KivoTest::HeifPhoto heifSpecimen;
    heifSpecimen.width = 640; // the metadata reader overlooks the EXIF item of a tiny file
    heifSpecimen.height = 320;
    heifSpecimen.exif = KivoTest::exifWithCaptureTime("2025:03:14 15:30:00", "+09:00");
    const QByteArray heif = KivoTest::heifPhoto(heifSpecimen);
    ASSERT_FALSE(heif.isEmpty()) << "libheif could not encode";
    heifSpecimen.exif.clear();
    const QByteArray heifWithoutExif = KivoTest::heifPhoto(heifSpecimen);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        QByteArray bytes;
        bool dated;
    };
    const Case cases[] = {
        {"DSC00001.HIF", heif, true},
        {"DSC00002.JPG", jpegWithExif("2025:03:14 15:30:00", "+09:00"), true},
        {"DSC00003.HIF", heifWithoutExif, false},
        {"DSC00004.HIF", heif.left(heif.size() / 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fromBytes = SonyClock::exifCaptureDate(c.bytes, host);
        const auto fromFile = SonyClock::exifCaptureDateOfFile(writeTemp(dir, QString::fromLatin1(c.name), c.bytes), host);
        ASSERT_EQ(fromBytes.has_value(), c.dated);
        ASSERT_EQ(fromFile.has_value(), c.dated);
        if (!c.dated) continue;
        EXPECT_EQ(fromBytes->date, utc0630);
        EXPECT_EQ(fromFile->date, utc0630);
        EXPECT_TRUE(fromFile->hadOffset);
    }
    EXPECT_FALSE(SonyClock::exifCaptureDateOfFile(dir.filePath(QStringLiteral("missing.HIF")), host));
}
