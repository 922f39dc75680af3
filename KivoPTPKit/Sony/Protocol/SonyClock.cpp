/*
 * Converts between instants and the wall-clock texts that a Sony body and its photos use, and
 * remembers a clock offset per body. On the way out, payload formats an instant with
 * dateTimeString and packs it in one of three encodings. On the way in, parseAreaTimeZone tries
 * its layouts in turn and exifDate takes EXIF text; both end in readWallTime, which gives a bare
 * date and time a zone. clockOffset and offsetAfterSet subtract two instants, and SonyClockMemory
 * keeps such an offset as JSON in the user defaults, the only state that outlives a call.
 */
#include "KivoPTPKit/Sony/Protocol/SonyClock.h"

#include "PTPWire/PTPDecoder.h"
#include "PTPWire/PTPEncoder.h"
#include "Platform/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QVariantMap>
#include <cmath>

namespace KivoPTPKit {

namespace {

const QString memoryKey = QStringLiteral("prefSonyClockOffsetByBody");
const QString clockPattern = QStringLiteral("yyyyMMdd'T'HHmmss");
constexpr int sdkUnits = 24;
// Equals the byte length of the text that follows it: 24 units of two bytes are 48, or 0x30.
// Changing sdkUnits means changing this as well.
constexpr char sdkCountByte = 0x30;

QDateTime referenceDate()
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
}

// A fixed-offset zone; invalid beyond what Qt represents (±14 h).
std::optional<QTimeZone> fixedZone(int seconds)
{
    QTimeZone zone(seconds);
    if (!zone.isValid()) return std::nullopt;
    return zone;
}

// A fixed pattern split where the date ends and the time begins.
struct WallPattern {
    QChar separator;
    QString date;
    QString time;
};
const WallPattern clockWall{QLatin1Char('T'), QStringLiteral("yyyyMMdd"), QStringLiteral("HHmmss")};
const WallPattern exifWall{QLatin1Char(' '), QStringLiteral("yyyy:MM:dd"), QStringLiteral("HH:mm:ss")};

// Reads `text` with a fixed pattern (C locale, Gregorian) as a plain wall time in `zone`. The
// date and the time are read apart: read together, the text would first be taken as this
// computer's local time, and a wall time in its daylight-saving gap would be lost. A wall time
// that `zone` itself skips (a camera whose clock was not put forward shows one) is placed with
// the offset in force before the gap, so 02:30 on a spring-forward night reads as 03:30.
std::optional<QDateTime> readWallTime(const QString& text, const WallPattern& pattern, const QTimeZone& zone)
{
    const qsizetype at = text.indexOf(pattern.separator);
    if (at < 0) return std::nullopt;
    const QDate date = QLocale::c().toDate(text.left(at), pattern.date);
    const QTime time = QLocale::c().toTime(text.mid(at + 1), pattern.time);
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    QDateTime placed(date, time, zone);
    if (!placed.isValid()) {
        // No zone moves its clocks twice within a day: a day earlier the old offset holds.
        const int before = zone.offsetFromUtc(QDateTime(date, time, QTimeZone::utc()).addDays(-1));
        // Fixing the time to the earlier offset gives a real instant, which is then shown in
        // `zone`. With +0100 before the gap, 02:30 is 01:30 UTC, and the zone, by then at +0200,
        // shows 03:30.
        placed = QDateTime(date, time, QTimeZone(before)).toTimeZone(zone);
    }
    if (!placed.isValid()) return std::nullopt;
    return placed;
}

struct ClockTime {
    QDateTime date;
    int seconds = 0;
};

// The clock text rule shared by the three reply layouts.
std::optional<ClockTime> readClockText(QString text, QString area, std::optional<bool> daylight)
{
    const qsizetype sign = std::max(text.lastIndexOf(QLatin1Char('+')), text.lastIndexOf(QLatin1Char('-')));
    // The test for sign >= 0 matters for a four-character text without a sign, where -1 would
    // equal size - 5.
    if (sign >= 0 && sign == text.size() - 5) {
        if (area.isEmpty()) area = text.mid(sign);
        text.truncate(sign);
    }
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot >= 0) text.truncate(dot);
    if (text.size() != 15) return std::nullopt;
    auto seconds = SonyClock::areaSeconds(area);
    if (!seconds) return std::nullopt;
    // The daylight hour is added after areaSeconds has checked its range, so it is the sum that
    // fixedZone must accept. Area "+0100" with the flag set gives 7200 seconds, and the wall time
    // is read as +0200.
    if (daylight.value_or(false)) *seconds += 3600;
    const auto zone = fixedZone(*seconds);
    if (!zone) return std::nullopt;
    const auto date = readWallTime(text, clockWall, *zone);
    if (!date) return std::nullopt;
    return ClockTime{*date, *seconds};
}

// A printable ASCII field of fixed size, ending at its first NUL.
std::optional<QString> asciiField(const QByteArray& reply, qsizetype offset, qsizetype size)
{
    if (reply.size() < offset + size) return std::nullopt;
    QString text;
    for (qsizetype i = offset; i < offset + size; ++i) {
        const auto c = quint8(reply.at(i));
        if (c == 0) break;
        if (c < 0x20 || c > 0x7E) return std::nullopt;
        text.append(QLatin1Char(char(c)));
    }
    return text;
}

// Reads one layout of fixed byte positions: 18 bytes of text, 6 of area and one flag byte. The
// flag may be missing: with flagAt 28, a reply of exactly 28 bytes still reads, and daylight stays
// absent. The Reading keeps both texts as received, before readClockText trims its own copies.
std::optional<SonyClock::Reading> fixedLayout(const QByteArray& reply, quint16 version, qsizetype textAt,
                                              qsizetype areaAt, qsizetype flagAt)
{
    const auto text = asciiField(reply, textAt, 18);
    const auto area = asciiField(reply, areaAt, 6);
    if (!text || !area) return std::nullopt;
    std::optional<bool> daylight;
    if (reply.size() > flagAt) daylight = reply.at(flagAt) != 0;
    const auto clock = readClockText(*text, *area, daylight);
    if (!clock) return std::nullopt;
    return SonyClock::Reading{clock->date, *text, *area, daylight, clock->seconds, version};
}

// Reads the layout with two PTP strings after a four-byte head, which is skipped here because the
// caller has already taken the version from it. The strings must be read in this order, since each
// one starts where the previous one ended.
std::optional<SonyClock::Reading> stringLayout(const QByteArray& reply, quint16 version)
{
    PTPDecoder decoder(reply);
    decoder.readUInt32();
    const auto text = decoder.readString();
    const auto area = text ? decoder.readString() : std::nullopt;
    if (!text || !area) return std::nullopt;
    std::optional<bool> daylight;
    if (const auto flag = decoder.readUInt8()) daylight = *flag != 0;
    if (const auto clock = readClockText(*text, *area, daylight))
        return SonyClock::Reading{clock->date, *text, *area, daylight, clock->seconds, version};
    // The body's area text may be unreadable while the clock text carries its own offset.
    if (const auto clock = readClockText(*text, QString(), std::nullopt))
        return SonyClock::Reading{clock->date, *text, QString(), std::nullopt, clock->seconds, version};
    return std::nullopt;
}

} // namespace

// Goes by kind alone and never compares the `at` times, so a photo or set source gives way to any
// candidate but `none`, even an earlier one.
bool SonyClockSource::shouldReplace(const SonyClockSource& current, const SonyClockSource& candidate)
{
    if (current.kind == Kind::camera) return candidate.kind == Kind::camera;
    return candidate.kind != Kind::none;
}

namespace SonyClock {

QString label(Encoding encoding)
{
    switch (encoding) {
    case Encoding::sonySDK: return QStringLiteral("Sony SDK form (count 0x30)");
    case Encoding::standard: return QStringLiteral("standard PTP string");
    case Encoding::standardNoFraction: return QStringLiteral("standard PTP string, no .0");
    }
    return QString();
}

QString offsetString(int secondsEastOfUtc)
{
    const char* sign = secondsEastOfUtc < 0 ? "-" : "+";
    // Widened to 64 bits before std::abs, because the magnitude of the smallest int does not fit
    // in an int. For -19800 this gives 5 hours and 330 - 300 = 30 minutes, so "-0530".
    const qint64 magnitude = std::abs(qint64(secondsEastOfUtc));
    const qint64 hours = magnitude / 3600;
    const qint64 minutes = magnitude / 60 - hours * 60;
    return QString::asprintf("%s%02lld%02lld", sign, hours, minutes);
}

QString dateTimeString(const QDateTime& instant, const QTimeZone& zone, bool fraction)
{
    const QDateTime local = instant.toTimeZone(zone);
    QString text = QLocale::c().toString(local, clockPattern);
    if (fraction) text += QStringLiteral(".0");
    // The offset is looked up for `instant`, not for the present moment, so a July date carries
    // the summer offset even when it is formatted in winter. It therefore matches the wall time
    // written before it.
    return text + offsetString(zone.offsetFromUtc(instant));
}

QByteArray payload(const QDateTime& instant, const QTimeZone& zone, Encoding encoding)
{
    PTPEncoder encoder;
    switch (encoding) {
    case Encoding::standard: encoder.writeString(dateTimeString(instant, zone, true)); break;
    case Encoding::standardNoFraction: encoder.writeString(dateTimeString(instant, zone, false)); break;
    case Encoding::sonySDK: {
        QString units = dateTimeString(instant, zone, true);
        // The text has 15 + 2 + 5 = 22 characters for a four-digit year. One terminating NUL and
        // one more as padding fill the 24 units that the loop below reads by index.
        units.append(QChar(0));
        while (units.size() < sdkUnits) units.append(QChar(0));
        encoder.writeUInt8(quint8(sdkCountByte));
        for (qsizetype i = 0; i < sdkUnits; ++i) encoder.writeUInt16(units.at(i).unicode());
        break;
    }
    }
    return encoder.takeData();
}

std::optional<int> areaSeconds(const QString& text)
{
    QString t = text;
    t.remove(QLatin1Char(':'));
    if (t.size() != 5 || (t.at(0) != QLatin1Char('+') && t.at(0) != QLatin1Char('-'))) return std::nullopt;
    // Checking the digits first keeps toInt from accepting a sign: a part such as "-5" would
    // convert to a negative number and pass the upper limits below.
    for (qsizetype i = 1; i < 5; ++i)
        if (t.at(i) < QLatin1Char('0') || t.at(i) > QLatin1Char('9')) return std::nullopt;
    const int hours = t.mid(1, 2).toInt();
    const int minutes = t.mid(3, 2).toInt();
    if (minutes >= 60 || hours >= 15) return std::nullopt;
    // "+09:00" loses its colon and gives 9 * 3600 = 32400; "-0530" gives 19800, negated on return.
    const int seconds = hours * 3600 + minutes * 60;
    return t.at(0) == QLatin1Char('-') ? -seconds : seconds;
}

std::optional<Reading> parseAreaTimeZone(const QByteArray& reply)
{
    if (reply.size() < 4) return std::nullopt;
    // Little-endian: bytes 0x2C 0x01 give 0x012C, which is 300. The quint8 casts stop a byte of
    // 0x80 or more from being sign-extended into the other half.
    const quint16 version = quint16(quint8(reply.at(0)) | (quint8(reply.at(1)) << 8));
    // The order relies on a wrong layout failing to read. Text that starts at byte 4 but is read
    // from byte 5 lacks its first digit, leaving 14 characters where readClockText demands 15. The
    // string layout has no fixed positions and comes last.
    if (auto a = fixedLayout(reply, version, 4, 22, 28)) return a;
    if (auto b = fixedLayout(reply, version, 5, 24, 31)) return b;
    return stringLayout(reply, version);
}

std::optional<QDateTime> wallTime(const QString& text, const QTimeZone& zone)
{
    return readWallTime(text, clockWall, zone);
}

std::optional<ExifDate> exifDate(const QString& text, const std::optional<QString>& offset, const QTimeZone& assumedZone)
{
    if (offset) {
        // An offset that areaSeconds cannot read, such as a blank one, counts as missing and falls
        // through to assumedZone. Once it does read, the result is final: a failure in this branch
        // is not retried with assumedZone.
        if (const auto seconds = areaSeconds(*offset)) {
            const auto zone = fixedZone(*seconds);
            if (!zone) return std::nullopt;
            const auto date = readWallTime(text, exifWall, *zone);
            if (!date) return std::nullopt;
            return ExifDate{*date, true};
        }
    }
    const auto date = readWallTime(text, exifWall, assumedZone);
    if (!date) return std::nullopt;
    return ExifDate{*date, false};
}

double clockOffset(const QDateTime& exifDate, const QDateTime& receivedAt)
{
    // Compares instants, so the zones the two values are held in do not matter. A photo dated
    // 12:00:05 and received at 12:00:00 gives 5.0.
    return double(receivedAt.msecsTo(exifDate)) / 1000.0;
}

double offsetAfterSet(const QDateTime& chosen, const QDateTime& writtenAt)
{
    // The time that passed before the write counts against the camera: 10:00:00 chosen but written
    // at 10:00:02 gives -2.0.
    return double(writtenAt.msecsTo(chosen)) / 1000.0;
}

std::optional<QString> note(const SonyClockSource& source, const QDateTime& now, const QTimeZone& calendarZone)
{
    const auto timeOf = [&](const QDateTime& t) {
        const QDateTime local = t.toTimeZone(calendarZone);
        // Both instants are moved to calendarZone before their dates are compared, because the
        // same two moments can share a day in one zone and not in another.
        const bool today = local.date() == now.toTimeZone(calendarZone).date();
        return QLocale::c().toString(local, today ? QStringLiteral("HH:mm") : QStringLiteral("MMM d HH:mm"));
    };
    switch (source.kind) {
    case SonyClockSource::Kind::photo: return QStringLiteral("From photo at ") + timeOf(source.at);
    case SonyClockSource::Kind::set:
        return QStringLiteral("Set at ") + timeOf(source.at) + QStringLiteral(" \u2014 next photo confirms");
    case SonyClockSource::Kind::none:
        return QStringLiteral("Sony reports its clock only in photos \u2014 take a shot to check");
    case SonyClockSource::Kind::camera: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace SonyClock

SonyClockSource SonyClockMemory::source() const
{
    return kind == Kind::photo ? SonyClockSource::photo(measuredAt) : SonyClockSource::set(measuredAt);
}

QString SonyClockMemory::bodyKey(const QString& serial, const QString& model)
{
    const QString trimmed = serial.trimmed();
    // One character other than '0' is enough for the serial to count, and its leading zeros are
    // kept in the key. Bodies without a usable serial share one entry per model.
    for (QChar c : trimmed)
        if (c != QLatin1Char('0')) return QStringLiteral("serial:") + trimmed;
    return QStringLiteral("model:") + model;
}

QByteArray SonyClockMemory::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("offset"), offset);
    object.insert(QStringLiteral("measuredAt"), double(referenceDate().msecsTo(measuredAt)) / 1000.0);
    object.insert(QStringLiteral("kind"), kind == Kind::photo ? QStringLiteral("photo") : QStringLiteral("set"));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<SonyClockMemory> SonyClockMemory::fromJson(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const auto offset = object.value(QStringLiteral("offset"));
    const auto measuredAt = object.value(QStringLiteral("measuredAt"));
    const QString kind = object.value(QStringLiteral("kind")).toString();
    if (!offset.isDouble() || !measuredAt.isDouble() || (kind != QLatin1String("photo") && kind != QLatin1String("set")))
        return std::nullopt;
    const double seconds = measuredAt.toDouble();
    // The bound keeps the conversion below in range: 1e13 seconds are 1e16 milliseconds, well
    // within a qint64, while a larger stored number could overflow it.
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e13) return std::nullopt;
    return SonyClockMemory{offset.toDouble(), referenceDate().addMSecs(qint64(std::llround(seconds * 1000.0))),
                           kind == QLatin1String("photo") ? Kind::photo : Kind::set};
}

namespace {
// The stored dictionary, or nothing when it is absent or holds anything but data values.
std::optional<QVariantMap> storedMemories(const Platform::UserDefaults& defaults)
{
    const QVariant stored = defaults.object(memoryKey);
    if (!stored.isValid() || stored.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = stored.toMap();
    for (const auto& value : map)
        if (value.typeId() != QMetaType::QByteArray) return std::nullopt;
    return map;
}
} // namespace

std::optional<SonyClockMemory> SonyClockMemory::load(const QString& bodyKey, const Platform::UserDefaults& defaults)
{
    const auto map = storedMemories(defaults);
    if (!map || !map->contains(bodyKey)) return std::nullopt;
    return fromJson(map->value(bodyKey).toByteArray());
}

void SonyClockMemory::save(const SonyClockMemory& memory, const QString& bodyKey, Platform::UserDefaults& defaults)
{
    if (!std::isfinite(memory.offset) || !memory.measuredAt.isValid()) return; // not encodable
    // The dictionary is stored as one value, so it is read, changed and written back whole to keep
    // the entries of other bodies. An existing entry for bodyKey is overwritten.
    QVariantMap map = storedMemories(defaults).value_or(QVariantMap());
    map.insert(bodyKey, memory.toJson());
    defaults.set(memoryKey, map);
}

} // namespace KivoPTPKit
