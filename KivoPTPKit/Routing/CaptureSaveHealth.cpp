#include "KivoPTPKit/Routing/CaptureSaveHealth.h"

#include "KivoLog/Log.h"
#include "Platform/NotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
} // namespace

CaptureSaveHealth::CaptureSaveHealth(std::function<QString()> saveDirectory,
                                     Platform::NotificationCenter& notifications, QObject* parent)
    : QObject(parent), m_saveDirectory(std::move(saveDirectory)), m_notifications(notifications) {}

CaptureSaveHealth::~CaptureSaveHealth() = default;

void CaptureSaveHealth::start() {
    if (m_started) return;
    m_started = true;
    m_notifications.observe(QStringLiteral("CanonCameraConnected"), this,
                            [this](const QVariantMap&) { runProbe(QStringLiteral("camera connect")); });
    runProbe(QStringLiteral("launch"));
}

CaptureSaveHealth::ProbeResult CaptureSaveHealth::runProbe(const QString& trigger) {
    const QString folder = m_saveDirectory();
    QString detail;
    bool ok = false;
    if (!QDir().mkpath(folder)) {
        detail = errorDetail(errno ? errno : EACCES, QStringLiteral("creating the folder"));
    } else {
        const QString probePath = QDir(folder).filePath(probeFileName);
        const QByteArray written =
            QStringLiteral("save-path probe %1")
                .arg(QString::number(QDateTime::currentMSecsSinceEpoch() / 1000.0, 'g', 17))
                .toUtf8();
        QFile out(probePath);
        errno = 0;
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(written) != written.size() ||
            !out.flush()) {
            detail = errorDetail(errno ? errno : EIO, out.errorString());
            out.close();
        } else {
            out.close();
            QFile in(probePath);
            errno = 0;
            if (!in.open(QIODevice::ReadOnly)) {
                detail = errorDetail(errno ? errno : EIO, in.errorString());
            } else {
                const QByteArray read = in.readAll();
                in.close();
                QFile::remove(probePath);
                if (read == written)
                    ok = true;
                else
                    detail = QStringLiteral("read-back mismatch");
            }
        }
    }
    ProbeResult result{QDateTime::currentDateTime(), ok, folder, detail, trigger};
    m_lastProbe = result;
    emit lastProbeChanged();
    auto& log = KivoLog::Log::shared();
    if (ok)
        log.info(category, QStringLiteral("save-path probe PASS (") + trigger + QStringLiteral(") — ") + folder);
    else
        log.error(category, QStringLiteral("save-path probe FAIL (") + trigger + QStringLiteral(") — ") + folder +
                                QStringLiteral(": ") + detail);
    return result;
}

} // namespace KivoPTPKit
