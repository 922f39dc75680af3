#pragma once
// Two environment values every moving kit control reads: the clock its motions and polls run
// on (the system clock unless a host or a test sets another), and the reduce-motion setting
// (the desktop's own unless set explicitly for a subtree). GUI thread only.

#include <QObject>
#include <optional>

class QDBusVariant;
class QWidget;

namespace Platform {
class Clock;
}

namespace KivoUIKit {

// The clock for `widget`'s subtree; the caller keeps it alive while the widgets use it.
void setKitClock(QWidget* widget, Platform::Clock* clock);
Platform::Clock& kitClock(const QWidget* widget);

// An explicit reduce-motion setting for `widget`'s subtree; nullopt follows the desktop again.
void setReduceMotion(QWidget* widget, std::optional<bool> on);
bool reduceMotion(const QWidget* widget);

// The desktop's reduce-motion setting: the portal's org.gnome.desktop.interface
// "enable-animations", read without blocking on first use and followed while it changes.
// Until an answer comes, or when no portal answers, motion stays on.
class SystemMotionSetting : public QObject {
    Q_OBJECT
public:
    static SystemMotionSetting& shared();
    bool reduceMotion() const { return m_reduceMotion; }

signals:
    void changed();

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    SystemMotionSetting();
    void apply(const QVariant& enableAnimations);
    bool m_reduceMotion = false;
};

} // namespace KivoUIKit
