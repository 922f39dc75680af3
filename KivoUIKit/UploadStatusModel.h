#pragma once
// What a host's upload queue looks like to the upload status light: the status value the host
// builds whenever its queue changes, and the pure rules that turn it (with the light's
// configuration) into the lamp state, badge, alert, tooltip, popover texts and log summary.
// Also the light's change log. Texts are built verbatim; numbers are plain decimal.

#include "KivoUIKit/FolderAccessProblem.h"
#include "KivoUIKit/StatusLight.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace KivoUIKit {

class UploadStatusModel {
public:
    enum class QueueState { idle, uploading, paused };

    // A file in the upload folder that was not queued, with the host's reason.
    struct Skipped {
        QUrl url;
        QString reason;
        const QUrl& id() const { return url; }
        friend bool operator==(const Skipped&, const Skipped&) = default;
    };

    struct Status {
        qint64 pendingCount = 0;
        qint64 uploadingCount = 0;
        qint64 failedCount = 0;
        QueueState queueState = QueueState::idle;
        bool isScanning = false;
        bool isEnabled = false;
        std::optional<QString> sourceFolderProblem;
        QList<Skipped> skipped;
        std::optional<QString> accountProblem;
        std::optional<QString> eventName;
        friend bool operator==(const Status&, const Status&) = default;
    };

    // One extra command a host may add to the popover.
    struct Action {
        QString title;
        QString systemImage;
        std::function<void()> perform;
    };

    // The light's settings that the rules read.
    struct Configuration {
        QString name;
        bool calmWhenPaused = false;
        bool failuresApart = false;
        std::optional<QUrl> queueFolder;
        // How the upload folder is listed when it is probed (tests hand in their own).
        FolderAccessProblem::Lister listFolder = FolderAccessProblem::listFolder;
    };

    UploadStatusModel(Status status, Configuration configuration);

    const Status& status() const { return m_status; }
    const Configuration& configuration() const { return m_configuration; }

    // Skipped photos held back for a missing sidecar file.
    QList<Skipped> stuckPhotos() const;
    StatusLight::State lightState() const;
    qint64 badge() const;
    std::optional<qint64> alert() const;
    // Nothing to show: switched off, no work, nothing stuck, no problem texts.
    bool isQuiet() const;
    QString helpText() const;
    QString headline() const;
    QString countsLine() const;
    std::optional<QString> explanation() const;
    // Probes the upload folder each time it is read.
    std::optional<FolderAccessProblem> folderProblem() const;
    bool showsStartHint() const;
    QString logSummary() const;

    static QString stateName(StatusLight::State state);

private:
    qint64 toGo() const { return m_status.pendingCount + m_status.uploadingCount; }
    bool isStopped() const { return m_status.queueState == QueueState::paused || !m_status.isScanning; }

    Status m_status;
    Configuration m_configuration;
};

// The upload light's log lines: lamp state changes that matter, the upload folder becoming
// unreadable or readable again, and photos held back for a missing sidecar. Every message begins
// with the light's name and goes to the shared logger under the host's category.
class UploadStatusChangeLog {
public:
    explicit UploadStatusChangeLog(QString logCategory);

    // Notes the model's current values, logging what changed since the last call (the first
    // call logs the lamp state whatever it is).
    void observe(const UploadStatusModel& model);

private:
    QString m_category;
    std::optional<StatusLight::State> m_state;
    bool m_seenFolder = false;
    std::optional<QString> m_folderProblem;
    qint64 m_loggedStuckPhotos = 0;
};

} // namespace KivoUIKit
