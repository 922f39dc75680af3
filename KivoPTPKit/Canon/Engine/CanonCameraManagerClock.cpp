// The camera clock: the body's offset from its clock words, and setting zone, daylight
// flag and UTC time from the computer.

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"

#include "KivoPTPKit/Canon/Engine/CanonClockMath.h"
#include "KivoPTPKit/Canon/Engine/CanonEngineInternal.h"
#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"
#include "KivoPTPKit/Canon/Protocol/CanonTimeZoneCodes.h"

#include "Platform/Clock.h"

#include <QPointer>

namespace KivoPTPKit {

using namespace CanonEngine;

namespace {
const QString kSettings = QStringLiteral("ptp.settings");
QString onOff(bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); }
} // namespace

// Gives the body's offset with daylight time taken out, so it can be compared with a zone's
// standard offset. With an offset of 7200 and the summer flag on, the result is 3600. A summer
// flag not yet reported counts as off, and an offset not yet reported gives no result.
std::optional<int> CanonCameraManager::cameraStandardOffsetSeconds() const
{
    if (!m_cameraUTCOffsetSeconds) return std::nullopt;
    return *m_cameraUTCOffsetSeconds - (m_cameraSummerTime.value_or(false) ? 3600 : 0);
}

// Has three answers: no value means the body's offset is unknown, which the sync below treats
// differently from a mismatch. Only standard offsets are compared, so a wrong daylight flag on the
// body alone does not make the zones differ, and two zones sharing a standard offset match.
std::optional<bool> CanonCameraManager::cameraZoneMatches(const QTimeZone& zone, const QDateTime& at) const
{
    const std::optional<int> standard = cameraStandardOffsetSeconds();
    if (!standard) return std::nullopt;
    return *standard == CanonClockMath::standardOffsetSeconds(zone, at);
}

void CanonCameraManager::setCameraClock(std::optional<QDateTime> value)
{
    // The body's clock runs on after it is read: the views compare it with this computer's
    // time at the moment it was read, not at the moment they are drawn.
    std::optional<QDateTime> readAt = value ? std::optional<QDateTime>(clock().now()) : std::nullopt;
    // The read time is part of the comparison, so the same clock value read at a later moment
    // still goes through and signals.
    if (m_cameraClock == value && m_cameraClockReadAt == readAt) return;
    emit willChange();
    m_cameraClock = std::move(value);
    m_cameraClockReadAt = std::move(readAt);
    emit cameraClockChanged();
}

QCoro::Task<bool> CanonCameraManager::syncCameraClock()
{
    return syncCameraClock(clock().now(), QTimeZone::systemTimeZone());
}

// Sends up to three properties in order: zone code, daylight flag, UTC time. The result is true
// only once the UTC time has been sent. A zone menu that disagrees is logged but does not make the
// sync fail. Date and zone are taken by value, so they outlive the suspensions.
QCoro::Task<bool> CanonCameraManager::syncCameraClock(QDateTime date, QTimeZone zone)
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    // This local copy keeps the controller alive across the awaits, even when disconnect() resets
    // the member meanwhile.
    auto controller = m_controller;
    if (!controller) co_return false;
    const QString previous = m_cameraClock ? CanonClockMath::clockText(*m_cameraClock) : QStringLiteral("?");
    const QString head = QStringLiteral("camera clock: ") + previous + QStringLiteral(" → ") + CanonClockMath::clockText(date);
    const QString zoneName = QString::fromUtf8(zone.id());
    auto fail = [&](const QString& description) {
        logError(kSettings, head + QStringLiteral(" FAILED: ") + description);
        setLastErrorMessage(QStringLiteral("Failed to set the camera clock: ") + description);
    };

    // The body counts UTC seconds in 32 bits: a date it cannot hold is refused, not wrapped.
    const std::optional<quint32> seconds = CanonClockMath::utcEpochSeconds(date);
    if (!seconds) {
        fail(QStringLiteral("the date is outside the camera clock's range (1970 to 2106)"));
        co_return false;
    }

    try {
        const std::optional<quint32> code = CanonTimeZoneCodes::code(zone);
        // A zone without a code leaves the body's zone as it is. A body whose code is still
        // unknown compares unequal, so the code is sent.
        if (code && m_cameraTimeZoneCode != code) {
            const QString before = m_cameraTimeZoneCode ? QString::number(*m_cameraTimeZoneCode) : QStringLiteral("?");
            co_await controller->setPropertyEOS(CanonProperty::timezone, *code, false);
            if (!live(self, connection)) co_return false;
            logInfo(kSettings, QStringLiteral("camera time zone: code %1 → %2 (%3) (sent OK)").arg(before).arg(*code).arg(zoneName));
            // Stored only after the send has returned: if it throws, the old code stays and the
            // next sync tries again.
            assign(m_cameraTimeZoneCode, code, &CanonCameraManager::cameraTimeZoneCodeChanged);
        }

        const bool daylight = zone.isDaylightTime(date);
        const std::optional<bool> matches = cameraZoneMatches(zone, date);
        // An unknown offset counts as agreement, so the daylight flag is still set on a body that
        // has not reported one.
        if (!matches || *matches) {
            // An empty optional is unequal to both true and false, so a flag not yet known is sent
            // whichever way it should stand.
            if (m_cameraSummerTime != daylight) {
                const QString before = m_cameraSummerTime ? onOff(*m_cameraSummerTime) : QStringLiteral("?");
                co_await controller->setPropertyEOS(CanonProperty::summertime, daylight ? 1 : 0, false);
                if (!live(self, connection)) co_return false;
                logInfo(kSettings, QStringLiteral("camera summer time: %1 → %2 for %3 (sent OK)").arg(before, onOff(daylight), zoneName));
                assign(m_cameraSummerTime, std::optional<bool>(daylight), &CanonCameraManager::cameraSummerTimeChanged);
            }
        } else {
            // The body's zone menu disagrees with the computer's zone: its daylight flag is
            // the user's to fix on the body.
            const int standard = *cameraStandardOffsetSeconds();
            logError(kSettings, QStringLiteral("camera time zone: the body's Time Zone menu is on UTC%1%2 standard, not %3 — "
                                               "daylight flag left alone; set the camera's Time Zone menu to match")
                                    .arg(standard < 0 ? QStringLiteral("\u2212") : QStringLiteral("+"))
                                    .arg(std::abs(standard) / 3600)
                                    .arg(zoneName));
        }

        // Goes out even when the zone menu disagrees, because UTC seconds do not depend on a zone.
        // An exception from either earlier send skips it.
        co_await controller->setPropertyEOS(CanonProperty::utcTime, *seconds, false);
        if (!live(self, connection)) co_return false;
    } catch (const std::exception& e) {
        // Tested before fail() is called, because fail() writes to this object, which may be gone
        // by now.
        if (!live(self, connection)) co_return false;
        fail(describeError(e));
        co_return false;
    }
    logInfo(kSettings, head + QStringLiteral(" (sent OK as UTC epoch)"));
    setCameraClock(date);
    co_return true;
}

QCoro::Task<> CanonCameraManager::autoSyncCameraClock()
{
    co_await syncCameraClock(clock().now(), QTimeZone::systemTimeZone());
}

// Fetches the body's pending events and runs them through the ordinary event handling, which may
// bring other news than the clock. The handler's result is therefore passed on to the transfer
// queue instead of being dropped.
QCoro::Task<> CanonCameraManager::refreshCameraClock()
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    auto controller = m_controller;
    if (!controller) co_return;
    QList<CanonEvent> events;
    try {
        events = co_await getEvents(controller->session());
    } catch (const std::exception&) {
        co_return; // silent: the clock keeps its last reported value
    }
    if (!live(self, connection)) co_return;
    enqueueTransferRequests(handleEOSEvents(events), QStringLiteral("clock refresh"));
}

} // namespace KivoPTPKit
