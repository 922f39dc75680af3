/*
 * Keeps the clock and its dialect in step both ways: set pushes the settings out through turnDial,
 * and a host write arrives through the observer in written, which stores it and reports a new
 * local time. Local time is derived from the settings, so it stands still until one of them
 * changes. m_mutex guards the settings and the write log.
 */
#include "tools/ptp-camera-sim/CanonClock.h"

#include "tools/ptp-camera-sim/CanonEOSDialect.h"

namespace KivoCameraSim {

std::shared_ptr<CanonClock> CanonClock::install(CanonEOSDialect& dialect, Settings settings)
{
    std::shared_ptr<CanonClock> clock(new CanonClock(std::move(settings)));
    clock->m_dialect = dialect.shared_from_this();
    report(dialect, clock->settings(), clock->localSeconds());
    std::weak_ptr<CanonEOSDialect> weakDialect = clock->m_dialect;
    // The observer owns the clock, so the dialect is held weakly: a strong pointer back would form
    // a cycle that keeps both alive.
    dialect.setPropertyWriteObserver([clock, weakDialect](quint16 code, quint32 value) {
        if (auto d = weakDialect.lock()) clock->written(*d, code, value);
    });
    return clock;
}

void CanonClock::report(CanonEOSDialect& dialect, const Settings& s, quint32 local)
{
    // Flag and zone first, so that the local time arrives with the flag it depends on.
    dialect.turnDial(summertime, s.summerTime ? 1 : 0);
    dialect.turnDial(timezone, s.zoneCode);
    dialect.turnDial(utcTime, quint32(s.utc.toSecsSinceEpoch()));
    dialect.turnDial(cameraTime, local);
}

void CanonClock::set(Settings settings)
{
    quint32 local;
    {
        std::lock_guard lock(m_mutex);
        m_settings = std::move(settings);
        local = localSecondsLocked();
    }
    // settings() locks m_mutex again and std::mutex is not recursive, so this must stay outside
    // the locked block.
    if (auto dialect = m_dialect.lock()) report(*dialect, this->settings(), local);
}

CanonClock::Settings CanonClock::settings() const
{
    std::lock_guard lock(m_mutex);
    return m_settings;
}

quint32 CanonClock::localSecondsLocked() const
{
    // With 09:15:02 UTC, an offset of 3600 and summer time on, local time is 11:15:02.
    const qint64 local = m_settings.utc.toSecsSinceEpoch() + m_settings.standardOffsetSeconds + (m_settings.summerTime ? 3600 : 0);
    return quint32(local);
}

quint32 CanonClock::localSeconds() const
{
    std::lock_guard lock(m_mutex);
    return localSecondsLocked();
}

QList<quint16> CanonClock::writes() const
{
    std::lock_guard lock(m_mutex);
    return m_writes;
}

void CanonClock::written(CanonEOSDialect& dialect, quint16 code, quint32 value)
{
    quint32 local;
    {
        std::lock_guard lock(m_mutex);
        switch (code) {
        case utcTime: m_settings.utc = QDateTime::fromSecsSinceEpoch(value, Qt::UTC); break;
        case timezone: m_settings.zoneCode = value; break;
        case summertime: m_settings.summerTime = value != 0; break;
        // Other codes, cameraTime among them, are neither logged nor answered with a report.
        default: return;
        }
        m_writes.append(code);
        local = localSecondsLocked();
    }
    dialect.turnDial(cameraTime, local); // the body reports its new local time
}

} // namespace KivoCameraSim
