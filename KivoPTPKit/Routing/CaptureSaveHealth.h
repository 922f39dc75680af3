#pragma once
// Tests that the save folder can take photos: creates it when missing, writes a small probe
// file, reads it back, compares and removes it, and keeps the outcome of the last test for the
// screens. The application starts it once at launch (a probe "launch") and it probes again each
// time the Canon engine connects a camera ("camera connect"). GUI thread only; the probe's file
// work runs on a worker thread of its own, so a slow or hung save volume never stalls the GUI.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace Platform { class NotificationCenter; }

namespace KivoPTPKit {

class CanonCameraManager;
class PTPCameraManaging;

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

    // The count, total size and newest creation date of a list of files.
    struct ScratchStats {
        qint64 count = 0;
        qint64 totalBytes = 0;
        std::optional<QDateTime> newest;
        bool operator==(const ScratchStats&) const = default;
    };

    // A host's own section of the pipeline report, above or below the fixed ones.
    struct PipelineReportSection {
        enum class Placement { top, bottom };
        QString title;  // may be empty: then only the lines, with no blank line before them
        QStringList lines;
        Placement placement;
    };
    // What the report says about the program and the system; handed in by the host.
    struct ReportIdentity {
        QString name = QStringLiteral("App");
        QString shortVersion = QStringLiteral("?");
        QString buildVersion = QStringLiteral("?");
        QString platform;  // e.g. the system's pretty name
    };

    static inline const QString probeFileName = QStringLiteral(".saveprobe.tmp");

    // `saveDirectory` gives the one folder all engines save into, read at every probe. `canon`
    // lists the photo and RAW side files of that folder for the statistics (none without it).
    // `now` is read on the probe's worker thread (the current time when empty).
    CaptureSaveHealth(std::function<QString()> saveDirectory, Platform::NotificationCenter& notifications,
                      CanonCameraManager* canon = nullptr, std::function<QDateTime()> now = {},
                      QObject* parent = nullptr);
    ~CaptureSaveHealth() override;

    // The application's instance over the engines' shared save folder (wired by the application).
    static CaptureSaveHealth& shared();

    // First call only: observes "CanonCameraConnected" and starts the "launch" probe.
    void start();
    // Creates the folder, writes, reads back and removes the probe file off the GUI thread
    // (probes run one at a time, in order), then publishes the result in lastProbe(), logs it
    // and returns it. Never throws. When this object goes first, the result is only returned.
    QCoro::Task<ProbeResult> runProbe(QString trigger);
    const std::optional<ProbeResult>& lastProbe() const { return m_lastProbe; }

    // Follows the save backlog of one engine (the application hands in the router's current
    // one; null: none). A real save that fails tells more than the small probe file, which fits
    // on a disk too full for a photo: while photos wait, saveTrouble() says why and how many;
    // a new failure starts a probe ("save failure", or "transfer failure — photo left on the
    // camera" when the body's transfers failed and the folder was never involved), and so does
    // the end of the backlog ("saves resumed" after a failure; "photos of an earlier connection
    // saved" when only photos the body held from an earlier connection waited).
    void watchSaves(PTPCameraManaging* manager);
    const std::optional<QString>& saveTrouble() const { return m_saveTrouble; }

    // The photo files and the RAW side files of the save folder as the Canon engine lists them.
    ScratchStats scratchStats() const;
    ScratchStats rawStats() const;
    // One size and creation-date query per file; a file that cannot be asked adds 0 and no date.
    static ScratchStats statsOf(const QList<QUrl>& files);
    // "save-path probe " and the seconds since 1970 in their shortest round-trip decimal form.
    static QByteArray probeContent(const QDateTime& when);

    void setReportIdentity(ReportIdentity identity) { m_identity = std::move(identity); }
    // The plain-text capture pipeline report: the program, the Canon engine, a fresh probe
    // ("report"), the save folder's photo and RAW side files and the recent error and download
    // lines of the current log. Empty only when this object goes while it probes.
    QCoro::Task<QString> buildPipelineReport(std::optional<QString> appVersion, QList<PipelineReportSection> extra);
    // The last `limit` lines of the newest 128 KiB of `logFile` that contain one of `markers`,
    // oldest first; none when the file cannot be read.
    static QStringList recentLogLines(const QString& logFile, const QStringList& markers, int limit);

signals:
    void lastProbeChanged();
    void saveTroubleChanged();

private:
    std::function<QString()> m_saveDirectory;
    QPointer<CanonCameraManager> m_canon;
    std::function<QDateTime()> m_now;
    ReportIdentity m_identity;
    Platform::NotificationCenter& m_notifications;
    std::optional<ProbeResult> m_lastProbe;
    void readSaveBacklog();
    QPointer<PTPCameraManaging> m_savesOf;
    QMetaObject::Connection m_savesConnection;
    int m_pendingSaves = 0;
    bool m_failedSinceEmpty = false; // a failure started a probe since the backlog was last empty
    std::optional<QString> m_saveTrouble;
    bool m_started = false;
    // One thread: two probes never touch the probe file at once. Its destructor waits for the
    // file work in flight.
    std::unique_ptr<QThreadPool> m_fileWork;
};

} // namespace KivoPTPKit
