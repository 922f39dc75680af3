#include "KivoPTPKit/Routing/CaptureSaveHealth.h"

#include "KivoLog/Log.h"
#include "Platform/NotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>

#include <cerrno>
#include <cstring>

namespace KivoPTPKit {

namespace {
const QString category = QStringLiteral("diagnose");

// "<domain>#<code> <description>", the form of a platform error: POSIX errors here.
QString errorDetail(int code, const QString& what) {
    return QStringLiteral("POSIX#") + QString::number(code) + QLatin1Char(' ') +
           QString::fromLocal8Bit(std::strerror(code)) + QStringLiteral(" (") + what + QLatin1Char(')');
}

struct FolderProbe {
    bool ok = false;
    QString detail;
};

// The file work of one probe; runs on a worker thread.
FolderProbe probeFolder(const QString& folder) {
    FolderProbe probe;
    if (!QDir().mkpath(folder)) {
        probe.detail = errorDetail(errno ? errno : EACCES, QStringLiteral("creating the folder"));
        return probe;
    }
    const QString probePath = QDir(folder).filePath(CaptureSaveHealth::probeFileName);
    const QByteArray written =
        QStringLiteral("save-path probe %1")
            .arg(QString::number(QDateTime::currentMSecsSinceEpoch() / 1000.0, 'g', 17))
            .toUtf8();
    QFile out(probePath);
    errno = 0;
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(written) != written.size() ||
        !out.flush()) {
        probe.detail = errorDetail(errno ? errno : EIO, out.errorString());
        return probe;
    }
    out.close();
    QFile in(probePath);
    errno = 0;
    if (!in.open(QIODevice::ReadOnly)) {
        probe.detail = errorDetail(errno ? errno : EIO, in.errorString());
        return probe;
    }
    const QByteArray read = in.readAll();
    in.close();
    QFile::remove(probePath);
    if (read == written)
        probe.ok = true;
    else
        probe.detail = QStringLiteral("read-back mismatch");
    return probe;
}
} // namespace

CaptureSaveHealth::CaptureSaveHealth(std::function<QString()> saveDirectory,
                                     Platform::NotificationCenter& notifications, QObject* parent)
    : QObject(parent), m_saveDirectory(std::move(saveDirectory)), m_notifications(notifications),
      m_fileWork(std::make_unique<QThreadPool>()) {
    m_fileWork->setMaxThreadCount(1);
}

CaptureSaveHealth::~CaptureSaveHealth() = default;

void CaptureSaveHealth::start() {
    if (m_started) return;
    m_started = true;
    // The probes' tasks end on their own; each re-checks this object after its file work.
    m_notifications.observe(QStringLiteral("CanonCameraConnected"), this,
                            [this](const QVariantMap&) { runProbe(QStringLiteral("camera connect")); });
    runProbe(QStringLiteral("launch"));
}

QCoro::Task<CaptureSaveHealth::ProbeResult> CaptureSaveHealth::runProbe(QString trigger) {
    QPointer<CaptureSaveHealth> self(this);
    const QString folder = m_saveDirectory();
    const FolderProbe probe = co_await QtConcurrent::run(m_fileWork.get(), probeFolder, folder);
    ProbeResult result{QDateTime::currentDateTime(), probe.ok, folder, probe.detail, trigger};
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

} // namespace KivoPTPKit
