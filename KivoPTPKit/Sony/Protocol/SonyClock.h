#pragma once
// The Sony camera clock: the date-time text and the three packings written to DateTimeSetting
// (0xD223), the reader of the area/time-zone reply (0x9248, three layouts seen on bodies), the
// EXIF capture date of a delivered photo, the offset arithmetic, the per-body offset memory
// in the user defaults, the rule that picks which clock source the screens show, and the
// note texts under the clock. Pure functions and plain values; nothing throws or logs, and
// every malformed input gives an absent result.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <array>
#include <optional>

namespace Platform {
class UserDefaults;
}

namespace KivoPTPKit {

// Where the camera clock shown to the user comes from.
struct SonyClockSource {
    enum class Kind { photo, set, none, camera };
    Kind kind = Kind::none;
    QDateTime at; // photo: when the photo arrived; set: when the clock was written

    static SonyClockSource photo(QDateTime at) { return {Kind::photo, std::move(at)}; }
    static SonyClockSource set(QDateTime at) { return {Kind::set, std::move(at)}; }
    static SonyClockSource none() { return {Kind::none, {}}; }
    static SonyClockSource camera() { return {Kind::camera, {}}; }

    // A direct reading is replaced only by another; a known offset never by `none`.
    static bool shouldReplace(const SonyClockSource& current, const SonyClockSource& candidate);

    friend bool operator==(const SonyClockSource& a, const SonyClockSource& b)
    {
        if (a.kind != b.kind) return false;
        return (a.kind != Kind::photo && a.kind != Kind::set) || a.at == b.at;
    }
};

namespace SonyClock {

inline constexpr quint16 getAreaTimeZoneSetting = 0x9248;

// The packings of the 0xD223 value, in the order a writer tries them.
enum class Encoding { sonySDK, standard, standardNoFraction };
inline constexpr std::array<Encoding, 3> allEncodings{Encoding::sonySDK, Encoding::standard,
                                                      Encoding::standardNoFraction};
QString label(Encoding encoding);

// One understood 0x9248 reply.
struct Reading {
    QDateTime date;
    QString dateTimeText;
    QString areaText;              // empty when the reply's own area text had to be ignored
    std::optional<bool> daylight;  // absent when the reply does not carry it
    int utcOffsetSeconds = 0;      // daylight-saving hour included
    quint16 version = 0;
    friend bool operator==(const Reading&, const Reading&) = default;
};

struct ExifDate {
    QDateTime date;
    bool hadOffset = false;
    friend bool operator==(const ExifDate&, const ExifDate&) = default;
};

// "yyyyMMddTHHmmss" in `zone`, ".0" when `fraction`, then offsetString of the zone's offset
// at that instant: 20250314T153000.0+0100.
QString dateTimeString(const QDateTime& instant, const QTimeZone& zone, bool fraction);
// "+0000", "-0530": sign, two-digit hours and minutes; seconds dropped.
QString offsetString(int secondsEastOfUtc);
QByteArray payload(const QDateTime& instant, const QTimeZone& zone, Encoding encoding);
std::optional<Reading> parseAreaTimeZone(const QByteArray& reply);
// "yyyyMMddTHHmmss" as a plain wall time in `zone`; a wall time in the zone's daylight-saving
// gap is placed with the offset in force before the gap. nullopt when the text does not read.
std::optional<QDateTime> wallTime(const QString& text, const QTimeZone& zone);
// "+09:00" / "-0530" to seconds east of UTC; hours below 15, minutes below 60.
std::optional<int> areaSeconds(const QString& text);
// DateTimeOriginal with OffsetTimeOriginal (else OffsetTime) of the photo's first image
// (Exiv2; JPEG, ARW and HEIF), from the bytes in memory or from the saved file, of which only
// what the metadata needs is read, wherever in the file it sits. Parses the whole file's
// metadata: callers run it off the GUI thread.
std::optional<ExifDate> exifCaptureDate(const QByteArray& photo, const QTimeZone& assumedZone);
std::optional<ExifDate> exifCaptureDateOfFile(const QString& path, const QTimeZone& assumedZone);
std::optional<ExifDate> exifDate(const QString& text, const std::optional<QString>& offset,
                                 const QTimeZone& assumedZone);
// Seconds, positive when the camera is ahead.
double clockOffset(const QDateTime& exifDate, const QDateTime& receivedAt);
double offsetAfterSet(const QDateTime& chosen, const QDateTime& writtenAt);
// The text under the clock; absent for a direct reading. Times are shown in `calendarZone`.
std::optional<QString> note(const SonyClockSource& source, const QDateTime& now, const QTimeZone& calendarZone);

} // namespace SonyClock

// One remembered clock offset of one body, kept across runs under
// "prefSonyClockOffsetByBody": body key → compact JSON {"offset","measuredAt","kind"}, the
// date as seconds since 2001-01-01 00:00:00 UTC.
struct SonyClockMemory {
    enum class Kind { photo, set };
    double offset = 0;
    QDateTime measuredAt;
    Kind kind = Kind::photo;

    SonyClockSource source() const;

    // "serial:<trimmed serial>", or "model:<model>" when the serial is empty or all zeros.
    static QString bodyKey(const QString& serial, const QString& model);
    static std::optional<SonyClockMemory> load(const QString& bodyKey, const Platform::UserDefaults& defaults);
    static void save(const SonyClockMemory& memory, const QString& bodyKey, Platform::UserDefaults& defaults);

    // The stored JSON; nullopt when it does not decode.
    QByteArray toJson() const;
    static std::optional<SonyClockMemory> fromJson(const QByteArray& json);

    friend bool operator==(const SonyClockMemory&, const SonyClockMemory&) = default;
};

} // namespace KivoPTPKit
