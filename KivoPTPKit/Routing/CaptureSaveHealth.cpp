#include "KivoPTPKit/Routing/CaptureSaveHealth.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPKit/Engine/SaveBacklog.h"
#include "KivoPTPKit/Engine/ScratchFolderListing.h"
#include "Platform/NotificationCenter.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace KivoPTPKit {

namespace {
const QString category = QStringLiteral("diagnose");

using FileError = ScratchFolderListing::FileError;

// errno is read right after the failing call: anything in between may change it.
QString posixDetail() { return ScratchFolderListing::fileErrorDetail(FileError::posix(errno)); }

struct FolderProbe {
    bool ok = false;
    QString detail;
    QDateTime finished;
};

// Writes all of `bytes` to a file created here; false with errno set on failure.
bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += n;
    }
    return true;
}

// The file work of one probe; runs on a worker thread. Nothing here follows a link planted at
// the probe's name, and a folder of that name is never removed.
QString probeFolder(const QString& folder, const std::function<QDateTime()>& now) {
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), made);
    if (made) return ScratchFolderListing::fileErrorDetail(FileError::fromErrorCode(made));

    const QByteArray path = QFile::encodeName(QDir(folder).filePath(CaptureSaveHealth::probeFileName));
    const QByteArray written = CaptureSaveHealth::probeContent(now());
    ::unlink(path.constData());  // a stale probe or a planted link; whatever stays, O_EXCL refuses
    const int out = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return posixDetail();
    if (!writeAll(out, written)) {
        const QString detail = posixDetail();
        ::close(out);
        return detail;
    }
    if (::close(out) != 0) return posixDetail();

    const int in = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return posixDetail();
    QByteArray read;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const QString detail = posixDetail();
            ::close(in);
            return detail;
        }
        if (n == 0) break;
        read.append(buffer, qsizetype(n));
    }
    ::close(in);
    ::unlink(path.constData());
    return read == written ? QString() : QStringLiteral("read-back mismatch");
}

// A plain function, not a lambda: a lambda's captures in a co_await expression are destroyed
// twice by this compiler.
FolderProbe probeAndFinish(const QString& folder, const std::function<QDateTime()>& now) {
    FolderProbe probe;
    probe.detail = probeFolder(folder, now);
    probe.ok = probe.detail.isEmpty();
    probe.finished = now();
    return probe;
}
} // namespace

CaptureSaveHealth::CaptureSaveHealth(std::function<QString()> saveDirectory,
                                     Platform::NotificationCenter& notifications, CanonCameraManager* canon,
                                     std::function<QDateTime()> now, QObject* parent)
    : QObject(parent), m_saveDirectory(std::move(saveDirectory)), m_canon(canon),
      m_now(now ? std::move(now) : std::function<QDateTime()>(&QDateTime::currentDateTime)),
      m_notifications(notifications), m_fileWork(std::make_unique<QThreadPool>()) {
    m_fileWork->setMaxThreadCount(1);
}

CaptureSaveHealth::~CaptureSaveHealth() = default;

QByteArray CaptureSaveHealth::probeContent(const QDateTime& when) {
    const double seconds = double(when.toMSecsSinceEpoch()) / 1000.0;
    char digits[64];
    const auto end = std::to_chars(digits, digits + sizeof digits, seconds, std::chars_format::fixed).ptr;
    QByteArray text = QByteArray("save-path probe ") + QByteArray(digits, end - digits);
    if (!text.contains('.')) text += ".0";  // whole seconds still read as a decimal number
    return text;
}

void CaptureSaveHealth::start() {
    if (m_started) return;
    m_started = true;
    // The probes' tasks end on their own; each re-checks this object after its file work.
    m_notifications.observe(QStringLiteral("CanonCameraConnected"), this,
                            [this](const QVariantMap&) { runProbe(QStringLiteral("camera connect")); });
    runProbe(QStringLiteral("launch"));
}

void CaptureSaveHealth::watchSaves(PTPCameraManaging* manager) {
    if (manager == m_savesOf.data() && (manager == nullptr || m_savesConnection)) return;
    QObject::disconnect(m_savesConnection);
    m_savesOf = manager;
    m_pendingSaves = 0;
    m_failedSinceEmpty = false;
    if (manager) m_savesConnection = connect(manager, &PTPCameraManaging::saveBacklogChanged, this, &CaptureSaveHealth::readSaveBacklog);
    readSaveBacklog();
}

void CaptureSaveHealth::readSaveBacklog() {
    const int count = m_savesOf ? m_savesOf->pendingSaveCount() : 0;
    const std::optional<QString> reason = m_savesOf ? m_savesOf->saveFailureReason() : std::nullopt;
    const int before = std::exchange(m_pendingSaves, count);
    // The probe's line names what failed: a transfer from the body never involved the folder,
    // and a shot queued while the waiting photos land is no failure at all.
    const bool catchingUp = reason && reason->startsWith(SaveBacklog::catchingUpReason());
    if (count > before && SaveBacklog::isTransferFailure(reason)) {
        m_failedSinceEmpty = true;
        runProbe(QStringLiteral("transfer failure — photo left on the camera"));
    } else if (count > before && !catchingUp) {
        m_failedSinceEmpty = true;
        runProbe(QStringLiteral("save failure"));
    } else if (count == 0 && before > 0) {
        // After a failure, saving works again; with no failure, only photos the body held for
        // an earlier connection waited, and they have landed: nothing "resumed".
        runProbe(std::exchange(m_failedSinceEmpty, false) ? QStringLiteral("saves resumed")
                                                          : QStringLiteral("photos of an earlier connection saved"));
    }
    std::optional<QString> trouble = SaveBacklog::operatorText(count, reason);
    if (trouble == m_saveTrouble) return;
    m_saveTrouble = std::move(trouble);
    emit saveTroubleChanged();
}

QCoro::Task<CaptureSaveHealth::ProbeResult> CaptureSaveHealth::runProbe(QString trigger) {
    QPointer<CaptureSaveHealth> self(this);
    const QString folder = m_saveDirectory();
    const FolderProbe probe = co_await QtConcurrent::run(m_fileWork.get(), probeAndFinish, folder, m_now);
    ProbeResult result{probe.finished, probe.ok, folder, probe.detail, trigger};
    if (!self) co_return result;
    m_lastProbe = result;
    emit lastProbeChanged();
    auto& log = KivoLog::Log::shared();
    if (probe.ok)
        log.info(category, QStringLiteral("save-path probe PASS (") + trigger + QStringLiteral(") — ") + folder);
    else
        log.error(category, QStringLiteral("save-path probe FAIL (") + trigger + QStringLiteral(") — ") + folder +
                                QStringLiteral(": ") + probe.detail);
    co_return result;
}

CaptureSaveHealth::ScratchStats CaptureSaveHealth::statsOf(const QList<QUrl>& files) {
    ScratchStats stats;
    stats.count = files.size();
    for (const QUrl& url : files) {
        const QFileInfo info(url.toLocalFile());  // one stat for size and birth time
        if (!info.exists()) continue;
        stats.totalBytes += info.size();
        const QDateTime born = info.birthTime();  // invalid where the file system keeps none
        if (born.isValid() && (!stats.newest || born > *stats.newest)) stats.newest = born;
    }
    return stats;
}

CaptureSaveHealth::ScratchStats CaptureSaveHealth::scratchStats() const {
    return m_canon ? statsOf(m_canon->ptpScratchOrphanURLs()) : ScratchStats{};
}

CaptureSaveHealth::ScratchStats CaptureSaveHealth::rawStats() const {
    return m_canon ? statsOf(m_canon->ptpScratchRawURLs()) : ScratchStats{};
}

} // namespace KivoPTPKit
