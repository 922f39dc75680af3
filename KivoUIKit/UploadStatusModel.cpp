/*
 * Turns a queue status and a few settings into the lamp's state, numbers and texts, and logs the
 * changes worth noting. The model holds copies and computes its answers at each call, mostly from
 * counts and flags, though folderProblem also lists the folder. helpText puts the result of
 * lightState into words, while headline follows an order of its own. The change log remembers the
 * values it last saw, so one instance has to observe the successive models for its comparisons to
 * mean anything.
 */
#include "KivoUIKit/UploadStatusModel.h"

#include "KivoLog/Log.h"

#include <QFileInfo>
#include <QStringList>
#include <algorithm>

namespace KivoUIKit {

using State = StatusLight::State;

namespace {
QString n(qint64 value) { return QString::number(value); }
} // namespace

UploadStatusModel::UploadStatusModel(Status status, Configuration configuration)
    : m_status(std::move(status)), m_configuration(std::move(configuration))
{
}

QList<UploadStatusModel::Skipped> UploadStatusModel::stuckPhotos() const
{
    // The reason text alone decides: "No Sidecar found" counts as stuck, "unsupported type" does
    // not, though both stay in the skipped list.
    QList<Skipped> stuck;
    for (const Skipped& entry : m_status.skipped) {
        // Case-insensitive containment; the word is ASCII, so the locale does not change it.
        if (entry.reason.contains(QLatin1String("sidecar"), Qt::CaseInsensitive)) stuck.append(entry);
    }
    return stuck;
}

// The first matching rule wins: problem texts and stuck photos, then failures, then a destination
// switched off, then a stopped queue, then work. With failuresApart, 2 failures on a running queue
// give problem while nothing is uploading, but busy once uploadingCount is 1.
State UploadStatusModel::lightState() const
{
    const Status& s = m_status;
    if (s.sourceFolderProblem || s.accountProblem || !stuckPhotos().isEmpty()) return State::problem;
    if (s.failedCount > 0) {
        if (!m_configuration.failuresApart || !s.isEnabled) return State::problem;
        // Failures while nothing is being uploaded need the user.
        if (s.queueState != QueueState::paused && s.isScanning && s.uploadingCount <= 0) return State::problem;
    } else if (!s.isEnabled) {
        return State::problem;
    }
    // A paused queue whose failures are set apart reaches this line too, so calmWhenPaused can
    // turn it to attention.
    if (isStopped()) return m_configuration.calmWhenPaused ? State::attention : State::problem;
    if (s.queueState == QueueState::uploading || toGo() > 0) return State::busy;
    return State::ready;
}

// With 3 pending, 1 uploading and 2 failed this gives 2; with failuresApart it gives 4, and alert
// carries the 2.
qint64 UploadStatusModel::badge() const
{
    if (m_configuration.failuresApart) return toGo();
    return m_status.failedCount > 0 ? m_status.failedCount : toGo();
}

std::optional<qint64> UploadStatusModel::alert() const
{
    // No failures still give a value, 0, rather than an empty optional.
    if (m_configuration.failuresApart) return m_status.failedCount;
    return std::nullopt;
}

bool UploadStatusModel::isQuiet() const
{
    return !m_status.isEnabled && toGo() + m_status.failedCount <= 0 && stuckPhotos().isEmpty() &&
           !m_status.sourceFolderProblem && !m_status.accountProblem;
}

QString UploadStatusModel::helpText() const
{
    const QString& name = m_configuration.name;
    const qint64 failed = m_status.failedCount;
    switch (lightState()) {
    case State::ready: return name + " uploads ready";
    case State::busy:
        if (failed < 1) return name + " uploading, " + n(toGo()) + " to go";
        // Reached only with failuresApart; without it a failure makes the state problem.
        return name + " uploading, " + n(toGo()) + " to go, " + n(failed) + " failed — retrying";
    case State::problem:
        if (m_status.sourceFolderProblem) return name + " uploads can't read the upload folder";
        if (m_status.accountProblem) return name + " uploads held — account / location not recognised";
        return name + " uploads need attention";
    case State::attention:
        if (failed < 1) return name + " uploads paused, " + n(toGo()) + " waiting";
        return name + " uploads paused, " + n(toGo()) + " waiting, " + n(failed) + " failed";
    }
    return name;
}

// The first match wins, and the order differs from lightState: pausing is named before stuck
// photos and failures, so a paused queue with 2 failures reads "paused".
QString UploadStatusModel::headline() const
{
    const QString prefix = m_configuration.name + " uploads — ";
    const Status& s = m_status;
    if (s.sourceFolderProblem) return prefix + "can't read the upload folder";
    if (s.accountProblem) return prefix + "account / location not recognised";
    if (!s.isEnabled) return prefix + "switched off";
    if (s.queueState == QueueState::paused) return prefix + "paused";
    if (!s.isScanning) return prefix + "not running";
    if (const qint64 stuck = stuckPhotos().size(); stuck > 0)
        return prefix + n(stuck) + " photo" + (stuck == 1 ? "" : "s") + " not queued";
    if (s.failedCount <= 0)
        return prefix + (toGo() > 0 || s.queueState == QueueState::uploading ? "uploading" : "all sent");
    // With failuresApart, 1 uploading and 2 failed read "uploading, 2 to retry"; with nothing
    // uploading the text is "some failed".
    if (m_configuration.failuresApart && s.uploadingCount > 0) return prefix + "uploading, " + n(s.failedCount) + " to retry";
    return prefix + "some failed";
}

QString UploadStatusModel::countsLine() const
{
    const Status& s = m_status;
    // With an unreadable folder the waiting count can't be relied on, so pendingCount is left out;
    // the other two counts appear only above zero.
    if (s.sourceFolderProblem) {
        QStringList parts{QStringLiteral("Waiting: unknown — can't read the folder")};
        if (s.uploadingCount > 0) parts << n(s.uploadingCount) + " uploading";
        if (s.failedCount > 0) parts << n(s.failedCount) + " failed";
        return parts.join(QStringLiteral(" · "));
    }
    return n(s.pendingCount) + " waiting · " + n(s.uploadingCount) + " uploading · " + n(s.failedCount) + " failed";
}

std::optional<QString> UploadStatusModel::explanation() const
{
    const Status& s = m_status;
    if (s.accountProblem)
        return "Uploads are held — files wait in the upload folder until the account / location is fixed. (" +
               *s.accountProblem + ")";
    if (!s.isEnabled) return QStringLiteral("These photos will not upload until the destination is switched back on in Settings.");
    // A running queue gets no explanation here, even with a folder problem.
    if (s.isScanning && s.queueState != QueueState::paused) return std::nullopt;
    if (s.sourceFolderProblem) {
        // The folder block shows its advice instead.
        if (const auto problem = folderProblem(); problem && problem->advice()) return std::nullopt;
    }
    return QStringLiteral("Nothing will upload until the queue is started.");
}

// The probe supplies the detail and the host's text is the fallback: if the folder can be listed
// now but the status still reports a problem, the result keeps saying what the status says. With
// no folder configured, "/" merely fills the URL.
std::optional<FolderAccessProblem> UploadStatusModel::folderProblem() const
{
    if (!m_status.sourceFolderProblem) return std::nullopt;
    if (!m_configuration.queueFolder)
        return FolderAccessProblem(QUrl::fromLocalFile(QStringLiteral("/")), *m_status.sourceFolderProblem, false);
    if (auto probed = FolderAccessProblem::probe(*m_configuration.queueFolder, m_configuration.listFolder)) return probed;
    return FolderAccessProblem(*m_configuration.queueFolder, *m_status.sourceFolderProblem, false);
}

bool UploadStatusModel::showsStartHint() const
{
    // The flags are tested before the folder is listed. Enabled and stopped is also the popover's
    // condition for its start button, so the hint does not appear without that button.
    if (!m_status.sourceFolderProblem || !m_status.isEnabled || !isStopped()) return false;
    const auto problem = folderProblem();
    return problem && problem->advice();
}

// A status with 3 pending and nothing else, switched off and not scanning, gives "3 waiting, 0
// uploading, 0 failed, destination OFF, not running".
QString UploadStatusModel::logSummary() const
{
    const Status& s = m_status;
    QStringList parts;
    parts << (s.sourceFolderProblem ? QStringLiteral("waiting unknown") : n(s.pendingCount) + " waiting");
    parts << n(s.uploadingCount) + " uploading";
    parts << n(s.failedCount) + " failed";
    if (!s.isEnabled) parts << QStringLiteral("destination OFF");
    if (s.queueState == QueueState::paused) parts << QStringLiteral("paused");
    else if (!s.isScanning) parts << QStringLiteral("not running");
    if (s.sourceFolderProblem) parts << "CAN'T READ the upload folder: " + *s.sourceFolderProblem;
    if (s.accountProblem) parts << "HELD: " + *s.accountProblem;
    if (!s.skipped.isEmpty())
        parts << n(s.skipped.size()) + " not queued (" + n(stuckPhotos().size()) + " photo(s) missing a sidecar)";
    return parts.join(QStringLiteral(", "));
}

QString UploadStatusModel::stateName(State state)
{
    switch (state) {
    case State::ready: return QStringLiteral("ready");
    case State::busy: return QStringLiteral("busy");
    case State::problem: return QStringLiteral("problem");
    case State::attention: return QStringLiteral("attention");
    }
    return {};
}

UploadStatusChangeLog::UploadStatusChangeLog(QString logCategory) : m_category(std::move(logCategory)) {}

void UploadStatusChangeLog::observe(const UploadStatusModel& model)
{
    auto& log = KivoLog::Log::shared();
    const QString& name = model.configuration().name;

    const State state = model.lightState();
    if (!m_state || *m_state != state) {
        const auto calm = [](State s) { return s == State::ready || s == State::busy; };
        // Between ready and busy is the lamp's everyday breathing: not worth a line.
        if (!m_state || !calm(*m_state) || !calm(state))
            log.info(m_category, name + " upload light " + UploadStatusModel::stateName(state) + " — " + model.logSummary());
        // Stored even when no line was written, so the next comparison starts from the state last
        // seen.
        m_state = state;
    }

    const std::optional<QString>& folder = model.status().sourceFolderProblem;
    // A first call with a readable folder logs nothing, as there was no problem to recover from; a
    // changed problem text is logged as a new error.
    if (!m_seenFolder || folder != m_folderProblem) {
        if (folder) log.error(m_category, name + " upload light: can't read the upload folder — " + *folder);
        else if (m_folderProblem) log.info(m_category, name + " upload light: upload folder readable again");
        m_seenFolder = true;
        m_folderProblem = folder;
    }

    const QList<UploadStatusModel::Skipped> stuck = model.stuckPhotos();
    const qint64 count = stuck.size();
    // The remembered count starts at 0, so a first look with nothing held stays silent.
    if (count != m_loggedStuckPhotos) {
        m_loggedStuckPhotos = count;
        if (count > 0) {
            QStringList names;
            // Five held photos give three file names followed by ", …".
            for (qsizetype i = 0; i < std::min<qsizetype>(count, 3); ++i)
                names << QFileInfo(stuck[i].url.path()).fileName();
            log.error(m_category, name + " upload light: " + QString::number(count) +
                                      " photo(s) NOT QUEUED — missing .plist sidecar (" + names.join(QStringLiteral(", ")) +
                                      (count >= 4 ? QStringLiteral(", …") : QString()) + ")");
        } else {
            log.info(m_category, name + " upload light: no photos held back for a missing sidecar");
        }
    }
}

} // namespace KivoUIKit
