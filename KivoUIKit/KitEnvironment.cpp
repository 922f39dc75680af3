/*
 * Finds the kit clock and the reduce-motion flag that apply to a widget. A value set through
 * ViewEnvironment wins; otherwise the system clock or the process-wide SystemMotionSetting
 * answers. That object asks the desktop portal over D-Bus once, then listens for changes, and both
 * paths meet in apply, which turns "enable-animations" into its opposite.
 */
#include "KivoUIKit/KitEnvironment.h"

#include "KivoUIKit/ViewEnvironment.h"
#include "Platform/Clock.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDBusMessage>

namespace KivoUIKit {

namespace {
constexpr const char* clockKey = "kitClock";
constexpr const char* motionKey = "reduceMotion";
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString group = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");

// The portal wraps the value in one or two variant layers, depending on its version.
QVariant unwrap(QVariant value)
{
    // A plain value comes back unchanged, and the limit of three ends the loop on deeper nesting.
    for (int i = 0; i < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>(); ++i)
        value = value.value<QDBusVariant>().variant();
    return value;
}
} // namespace

void setKitClock(QWidget* widget, Platform::Clock* clock)
{
    ViewEnvironment::set(widget, clockKey, QVariant::fromValue(static_cast<void*>(clock)));
}

Platform::Clock& kitClock(const QWidget* widget)
{
    const QVariant value = ViewEnvironment::read(widget, clockKey);
    // The variant holds a bare pointer and owns nothing. An invalid variant and a stored null both
    // read as null here and give the system clock.
    auto* clock = static_cast<Platform::Clock*>(value.value<void*>());
    return clock ? *clock : Platform::Clock::system();
}

void setReduceMotion(QWidget* widget, std::optional<bool> on)
{
    if (on) ViewEnvironment::set(widget, motionKey, *on);
    else ViewEnvironment::unset(widget, motionKey);
}

bool reduceMotion(const QWidget* widget)
{
    const QVariant value = ViewEnvironment::read(widget, motionKey);
    // Validity is tested rather than the value, so an explicit false overrides a desktop that asks
    // for reduced motion.
    if (value.isValid()) return value.toBool();
    return SystemMotionSetting::shared().reduceMotion();
}

SystemMotionSetting& SystemMotionSetting::shared()
{
    static SystemMotionSetting* setting = new SystemMotionSetting();  // lives as long as the process
    return *setting;
}

SystemMotionSetting::SystemMotionSetting()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Subscribed before the read is sent, so a change made while the answer is under way is not
    // missed.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    read << group << animationsKey;
    // Gives up after 2000 ms; an error or timeout leaves the flag as it is.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (!reply.isError()) apply(reply.value().variant());
    });
}

void SystemMotionSetting::settingChanged(const QString& changedGroup, const QString& key, const QDBusVariant& value)
{
    if (changedGroup == group && key == animationsKey) apply(value.variant());
}

void SystemMotionSetting::apply(const QVariant& enableAnimations)
{
    const QVariant value = unwrap(enableAnimations);
    // A value of another type is ignored and the current flag stays.
    if (value.typeId() != QMetaType::Bool) return;
    const bool reduce = !value.toBool();
    // The read and the signal may report the same value; changed() is emitted only when the flag
    // flips.
    if (reduce == m_reduceMotion) return;
    m_reduceMotion = reduce;
    emit changed();
}

} // namespace KivoUIKit
