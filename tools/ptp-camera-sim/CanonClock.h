#pragma once
// The clock of a simulated Canon EOS body: its four clock properties (0xD113 local time,
// 0xD17C UTC time, 0xD17D zone code, 0xD17E summer-time flag) on the dialect, reported in
// the body's event records, and a local time that follows whatever the host writes to the
// other three: local = UTC + the zone menu's standard offset + one hour while summer time
// is on. The zone menu's offset is the body's own setting; a zone code written by the host
// is stored but does not move it.
//
// Threads: like the dialect, any thread.

#include <QDateTime>
#include <QList>
#include <memory>
#include <mutex>

namespace KivoCameraSim {

class CanonEOSDialect;

class CanonClock : public std::enable_shared_from_this<CanonClock> {
public:
    enum Property : quint16 { cameraTime = 0xD113, utcTime = 0xD17C, timezone = 0xD17D, summertime = 0xD17E };

    struct Settings {
        QDateTime utc = QDateTime(QDate(2025, 3, 14), QTime(9, 15, 2), Qt::UTC);
        int standardOffsetSeconds = 0;   // the body's Time Zone menu, without summer time
        bool summerTime = false;
        quint32 zoneCode = 0;
    };

    // Puts the clock on the body; the dialect keeps it alive through its write observer.
    static std::shared_ptr<CanonClock> install(CanonEOSDialect& dialect, Settings settings);

    // The user sets the body's clock and zone menu: all four properties are reported anew.
    void set(Settings settings);
    Settings settings() const;
    quint32 localSeconds() const;
    // The clock properties the host wrote, in order.
    QList<quint16> writes() const;

private:
    explicit CanonClock(Settings settings) : m_settings(std::move(settings)) {}
    void written(CanonEOSDialect& dialect, quint16 code, quint32 value);
    static void report(CanonEOSDialect& dialect, const Settings& settings, quint32 local);
    quint32 localSecondsLocked() const;

    mutable std::mutex m_mutex;
    std::weak_ptr<CanonEOSDialect> m_dialect;
    Settings m_settings;
    QList<quint16> m_writes;
};

} // namespace KivoCameraSim
