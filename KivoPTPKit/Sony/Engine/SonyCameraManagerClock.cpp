// The camera clock: read from the body (0x9248) where it answers, else the offset learnt from
// the EXIF time of the last photo or implied by the last clock write, remembered per body;
// setting the clock tries the three payload forms in turn.

#include "KivoPTPKit/Sony/Engine/SonyCameraManager.h"

#include "KivoPTPKit/Engine/EngineLog.h"
#include "KivoPTPKit/Sony/Protocol/SonyCameraController.h"
#include "KivoPTPKit/Sony/Protocol/SonyCodes.h"

#include "Platform/Clock.h"

#include <QCoro/QCoroFuture>
#include <QLocale>
#include <QtConcurrent/QtConcurrentRun>

namespace KivoPTPKit {

using namespace EngineLog;

namespace {
const QString kClock = QStringLiteral("sony.clock");
QString describe(const QDateTime& d) { return d.toUTC().toString(Qt::ISODate); }

// A HEIF's metadata may sit anywhere in the file: the reader takes what it needs from the file.
std::optional<SonyClock::ExifDate> readExif(QString path, QTimeZone zone)
{
    return SonyClock::exifCaptureDateOfFile(path, zone);
}
} // namespace

// The sign goes into the words and the number is printed without it: an offset of -2.34 gives
// "camera 2.3 s behind this computer". Zero counts as ahead.
QString SonyCameraManager::clockOffsetText(double offset)
{
    return QStringLiteral("camera ") + QString::asprintf("%.1f", std::abs(offset)) + QStringLiteral(" s ")
           + (offset >= 0 ? QStringLiteral("ahead of") : QStringLiteral("behind")) + QStringLiteral(" this computer");
}

// Needs both a controller and the date-time property in m_props, the same two things
// syncCameraClock checks before it sends anything.
bool SonyCameraManager::supportsClockSync() const
{
    return m_controller && m_props.contains(SonyPropCode::dateTimeSetting);
}

// Worked out on each call from the source and the present time, not stored, so the text can change
// while the source stays the same.
std::optional<QString> SonyCameraManager::cameraClockNote() const
{
    return SonyClock::note(m_cameraClockSource, m_env.clock->now(), QTimeZone::systemTimeZone());
}

void SonyCameraManager::setCameraClock(std::optional<QDateTime> value)
{
    // The body's clock runs on after it is read: the views compare it with this computer's
    // time at the moment it was read, not at the moment they are drawn.
    std::optional<QDateTime> readAt = value ? std::optional<QDateTime>(m_env.clock->now()) : std::nullopt;
    // The read time is part of the comparison, so the same clock value read at a later moment
    // still notifies the views. Clearing a clock that is already clear does nothing.
    if (m_cameraClock == value && m_cameraClockReadAt == readAt) return;
    // willChange goes out before either field is touched and cameraClockChanged after both are, so
    // listeners never see a new clock paired with an old read time.
    emit willChange();
    m_cameraClock = std::move(value);
    m_cameraClockReadAt = std::move(readAt);
    emit cameraClockChanged();
}

// The value is stored first and the source second, so a slot called directly by cameraClockChanged
// still sees the previous source. Refreshes that keep the same source emit only the clock's own
// signals.
void SonyCameraManager::publishCameraClock(std::optional<QDateTime> clock, SonyClockSource source)
{
    setCameraClock(std::move(clock));
    if (!(m_cameraClockSource == source)) {
        emit willChange();
        m_cameraClockSource = source;
        emit cameraClockSourceChanged();
        emit cameraClockNoteChanged();
    }
}

void SonyCameraManager::loadRememberedClockOffset(const QString& serial, const QString& model)
{
    const QString key = SonyClockMemory::bodyKey(serial, model);
    // Kept even when nothing is remembered yet: rememberClockOffset needs the key to save the
    // first offset for this body.
    m_clockMemoryKey = key;
    const auto memory = SonyClockMemory::load(key, defaults());
    if (!memory) {
        logInfo(kClock, QStringLiteral("no remembered offset for ") + key);
        return;
    }
    // Only the offset and its source are restored here. The clock shown changes when
    // refreshCameraClock or rememberClockOffset next publishes.
    m_clockOffset = memory->offset;
    m_clockOffsetSource = memory->source();
    const bool set = memory->kind == SonyClockMemory::Kind::set;
    logInfo(kClock, QStringLiteral("remembered offset ") + QString::asprintf("%+.1f s", memory->offset) + QStringLiteral(" (")
                        + (set ? QStringLiteral("set") : QStringLiteral("photo")) + QLatin1Char(' ')
                        + QLocale::c().toString(memory->measuredAt.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm"))
                        + QStringLiteral(") for ") + key);
}

QCoro::Task<> SonyCameraManager::refreshCameraClock()
{
    // The local copy keeps the controller alive across the wait, even if m_controller is replaced
    // meanwhile.
    auto controller = m_controller;
    if (!controller) co_return;
    QPointer<SonyCameraManager> self(this);
    const Connection connection = m_connection.current();
    // m_clockReadWorks has three states: unset (not tried), true and false. An unset value also
    // passes this test, so the first refresh does ask the body; after a failure the offset is used
    // straight away.
    if (m_clockReadWorks != false) {
        const auto reading = co_await readBodyClock(controller);
        // The manager or the connection may have changed during the wait, so a late reply must not
        // be published.
        if (!live(self, connection)) co_return;
        if (reading) {
            publishCameraClock(reading->date, SonyClockSource::camera());
            co_return;
        }
    }
    // With no reading, the clock is this computer's time plus the offset in seconds: 1.5 adds 1500
    // ms, and -2.3456 adds -2345 ms, as the cast cuts towards zero. With no offset either, the
    // clock is cleared.
    if (!m_clockOffset)
        publishCameraClock(std::nullopt, SonyClockSource::none());
    else
        publishCameraClock(m_env.clock->now().addMSecs(qint64(*m_clockOffset * 1000.0)), m_clockOffsetSource);
}

// Every failure while the manager still exists sets m_clockReadWorks to false and returns nothing,
// which sends refreshCameraClock to the offset.
QCoro::Task<std::optional<SonyClock::Reading>> SonyCameraManager::readBodyClock(std::shared_ptr<SonyCameraController> controller)
{
    QPointer<SonyCameraManager> self(this);
    // This asks whether the flag is unset, not whether it is false. The check of what the body
    // offers is thus skipped once a read has worked.
    if (!m_clockReadWorks) {
        if (!controller->listsAreaTimeZoneRead()) {
            logInfo(kClock, QStringLiteral("0x9248 not offered by this body \u2014 clock from photos"));
            m_clockReadWorks = false;
            co_return std::nullopt;
        }
        logInfo(kClock, QStringLiteral("0x9248 offered \u2014 reading the body's clock"));
    }
    PTPSession::Response response;
    try {
        response = co_await controller->readAreaTimeZone();
    } catch (const std::exception& e) {
        // Members, the flag included, may be touched only after this check, because the manager
        // can be destroyed during the wait.
        if (!self) co_return std::nullopt;
        logInfo(kClock, QStringLiteral("0x9248 failed: ") + describeError(e) + QStringLiteral(" \u2014 clock from photos instead"));
        m_clockReadWorks = false;
        co_return std::nullopt;
    }
    if (!self) co_return std::nullopt;
    // A refusal arrives as a normal response with a code, not as an exception, so it needs its own
    // branch.
    if (!response.isOK()) {
        logInfo(kClock, QStringLiteral("0x9248 refused 0x") + QString::asprintf("%04X", response.code)
                            + QStringLiteral(" \u2014 clock from photos instead"));
        m_clockReadWorks = false;
        co_return std::nullopt;
    }
    logDebug(kClock, QStringLiteral("0x9248 reply %1 bytes: ").arg(response.data.size())
                         + QString::fromLatin1(response.data.toHex(' ')));
    const auto reading = SonyClock::parseAreaTimeZone(response.data);
    if (!reading) {
        logInfo(kClock, QStringLiteral("0x9248 reply not understood (%1 bytes) \u2014 clock from photos instead").arg(response.data.size()));
        m_clockReadWorks = false;
        co_return std::nullopt;
    }
    // Set only once the reply has been parsed; an OK response alone is not enough. A later failure
    // can still turn it back to false.
    m_clockReadWorks = true;
    const QString dst = !reading->daylight ? QStringLiteral("\u2014") : (*reading->daylight ? QStringLiteral("on") : QStringLiteral("off"));
    // Positive when the camera is ahead: now 12:00:00.000 and a reading of 12:00:02.500 give 2500
    // ms, so 2.5. It serves the log only; the reading itself is what gets published.
    const double offset = double(m_env.clock->now().msecsTo(reading->date)) / 1000.0;
    logInfo(kClock, QStringLiteral("camera clock = ") + describe(reading->date) + QStringLiteral(" (sent \"") + reading->dateTimeText
                        + QStringLiteral("\", area ") + reading->areaText + QStringLiteral(", DST ") + dst
                        + QStringLiteral(", version %1) \u2192 ").arg(reading->version) + clockOffsetText(offset));
    co_return reading;
}

// The arguments are taken by value because the coroutine outlives the call. receivedAt comes from
// the caller, so the time spent parsing does not enter the offset.
QCoro::Task<> SonyCameraManager::learnClockOffset(QString path, QDateTime receivedAt, QString name)
{
    QPointer<SonyCameraManager> self(this);
    const Connection connection = m_connection.current();
    // Parsing the photo's metadata is disk and CPU work: not on the GUI thread.
    const auto exif = co_await QtConcurrent::run(&readExif, path, QTimeZone::systemTimeZone());
    // Without this check, a photo from an earlier connection could be saved under the key of the
    // body connected now.
    if (!live(self, connection)) co_return;
    if (!exif) {
        logDebug(kClock, QStringLiteral("no EXIF time in ") + name);
        co_return;
    }
    const double offset = SonyClock::clockOffset(exif->date, receivedAt);
    logInfo(kClock, QStringLiteral("photo ") + name + QStringLiteral(": camera time ") + describe(exif->date)
                        + (exif->hadOffset ? QString() : QStringLiteral(" (no EXIF offset \u2014 read in this computer's zone)"))
                        + QStringLiteral(" \u2192 ") + clockOffsetText(offset));
    rememberClockOffset(offset, SonyClockMemory::Kind::photo, receivedAt);
}

// Photos and clock writes both end here, and the latest one replaces the offset whatever its kind.
// The offset is in seconds, positive when the camera is ahead.
void SonyCameraManager::rememberClockOffset(double offset, SonyClockMemory::Kind kind, const QDateTime& measuredAt)
{
    m_clockOffset = offset;
    m_clockOffsetSource = kind == SonyClockMemory::Kind::set ? SonyClockSource::set(measuredAt) : SonyClockSource::photo(measuredAt);
    // Without a key the offset still applies, but is held in memory only.
    if (m_clockMemoryKey) SonyClockMemory::save({offset, measuredAt, kind}, *m_clockMemoryKey, defaults());
    logInfo(kClock, QStringLiteral("offset now ") + QString::asprintf("%+.1f s", offset) + QStringLiteral(" (")
                        + (kind == SonyClockMemory::Kind::set ? QStringLiteral("set") : QStringLiteral("photo")) + QLatin1Char(')'));
    // A clock read from the body itself is never overridden by an offset.
    if (m_cameraClockSource.kind != SonyClockSource::Kind::camera)
        publishCameraClock(m_env.clock->now().addMSecs(qint64(offset * 1000.0)), m_clockOffsetSource);
}

QCoro::Task<bool> SonyCameraManager::syncCameraClock()
{
    co_return co_await syncCameraClock(m_env.clock->now(), QTimeZone::systemTimeZone());
}

// Tries the encodings in order until the body accepts one. Only a refusal leads to the next; an
// exception ends the attempt at once.
QCoro::Task<bool> SonyCameraManager::syncCameraClock(QDateTime date, QTimeZone zone)
{
    auto controller = m_controller;
    // These cases return false without setting an error message, unlike the failures below.
    if (!controller || m_isInContentsTransfer) co_return false;
    if (!m_props.contains(SonyPropCode::dateTimeSetting)) {
        logInfo(kClock, QStringLiteral("0xD223 not offered by this body \u2014 clock not set"));
        setLastErrorMessage(QStringLiteral("This camera doesn't let the computer set its clock"));
        co_return false;
    }
    QPointer<SonyCameraManager> self(this);
    // Taken before the write, since success replaces m_cameraClock and both final log lines need
    // the old value.
    const QString previous = m_cameraClock ? describe(*m_cameraClock) : QStringLiteral("?");
    for (const SonyClock::Encoding encoding : SonyClock::allEncodings) {
        // This text is for the log; the bytes sent are built separately by payload from the same
        // date, zone and encoding.
        const QString text = SonyClock::dateTimeString(date, zone, encoding != SonyClock::Encoding::standardNoFraction);
        // Taken anew for each attempt, so the offset is measured from the accepted send and not
        // from an earlier refused one.
        const QDateTime sentAt = m_env.clock->now();
        const QString head = QStringLiteral("set \"") + text + QStringLiteral("\" (") + SonyClock::label(encoding) + QLatin1Char(')');
        PTPSession::Response response;
        try {
            response = co_await controller->setDateTimeRaw(SonyClock::payload(date, zone, encoding));
        } catch (const std::exception& e) {
            if (!self) co_return false;
            logError(kClock, head + QStringLiteral(" FAILED: ") + describeError(e));
            setLastErrorMessage(QStringLiteral("Failed to set the camera clock: ") + describeError(e));
            co_return false;
        }
        if (!self) co_return false;
        if (response.isOK()) {
            logInfo(kClock, head + QStringLiteral(" \u2192 OK"));
            logInfo(QStringLiteral("ptp.settings"), QStringLiteral("camera clock: ") + previous + QStringLiteral(" \u2192 ") + describe(date)
                                                        + QStringLiteral(" (sent OK, as ") + text + QStringLiteral(" in ")
                                                        + QString::fromUtf8(zone.id()) + QLatin1Char(')'));
            // Must come before the refresh: on a body whose clock can't be read,
            // refreshCameraClock publishes from this offset. Where it can be read, the reading
            // takes its place.
            rememberClockOffset(SonyClock::offsetAfterSet(date, sentAt), SonyClockMemory::Kind::set, sentAt);
            co_await refreshCameraClock();
            // True means the body accepted the write, whatever the refresh then found.
            co_return true;
        }
        logInfo(kClock, head + QStringLiteral(" \u2192 refused 0x") + QString::asprintf("%04X", response.code));
    }
    // Reached only when each encoding was refused. The offset and the clock shown stay as they
    // were.
    logError(QStringLiteral("ptp.settings"), QStringLiteral("camera clock: ") + previous + QStringLiteral(" \u2192 ") + describe(date)
                                                 + QStringLiteral(" FAILED: every packing refused"));
    setLastErrorMessage(QStringLiteral("The camera refused the clock setting"));
    co_return false;
}

} // namespace KivoPTPKit
