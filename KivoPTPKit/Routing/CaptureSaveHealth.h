#pragma once
// Tests that the save folder can take photos: creates it when missing, writes a small probe
// file, reads it back, compares and removes it, and keeps the outcome of the last test for the
// screens. The application starts it once at launch (a probe "launch") and it probes again each
// time the Canon engine connects a camera ("camera connect"). GUI thread only; the probe is one
// small write and read, cheap enough for the GUI thread.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace Platform { class NotificationCenter; }

namespace KivoPTPKit {

class CaptureSaveHealth : public QObject {
    Q_OBJECT
public:
    struct ProbeResult {
        QDateTime date;
        bool ok = false;
        QString path;      // the save folder (not the probe file)
        QString detail;    // empty when ok, else the reason
        QString trigger;
        bool operator==(const ProbeResult&) const = default;
    };

    static inline const QString probeFileName = QStringLiteral(".saveprobe.tmp");

    // `saveDirectory` gives the one folder all engines save into, read at every probe.
    CaptureSaveHealth(std::function<QString()> saveDirectory, Platform::NotificationCenter& notifications,
                      QObject* parent = nullptr);
    ~CaptureSaveHealth() override;

    // The application's instance over the engines' shared save folder (wired by the application).
    static CaptureSaveHealth& shared();

    // First call only: observes "CanonCameraConnected" and runs the "launch" probe.
    void start();
    ProbeResult runProbe(const QString& trigger);
    const std::optional<ProbeResult>& lastProbe() const { return m_lastProbe; }

signals:
    void lastProbeChanged();

private:
    std::function<QString()> m_saveDirectory;
    Platform::NotificationCenter& m_notifications;
    std::optional<ProbeResult> m_lastProbe;
    bool m_started = false;
};

} // namespace KivoPTPKit
