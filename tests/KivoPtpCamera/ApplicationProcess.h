#pragma once
// The built application started as a child process: offscreen, with a home, settings, log, save
// and runtime folders of its own (so parallel runs never share a lock) and, when given, a private
// session bus. Several instances can share one home (`sibling`). Ending an instance ends its
// watchdog child first, so no relaunch outlives the test.

#include "TestSupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <gtest/gtest.h>

namespace ShellTesting {

// The processes whose parent is `pid` (the application's watchdog child).
inline QList<qint64> childrenOf(qint64 pid) {
    QList<qint64> out;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 candidate = entry.toLongLong(&isPid);
        if (!isPid) continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == pid) out << candidate;
    }
    return out;
}

// True while `pid` runs (a zombie counts as gone).
inline bool isRunning(qint64 pid) {
    QFile stat("/proc/" + QString::number(pid) + "/stat");
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    return !text.mid(text.lastIndexOf(')') + 2).startsWith('Z');
}

// Ends `pid` and its watchdog without a relaunch: the watchdog goes first.
inline void endWithoutRelaunch(qint64 pid) {
    if (pid <= 0) return;
    for (qint64 child : childrenOf(pid)) ::kill(pid_t(child), SIGKILL);
    ::kill(pid_t(pid), SIGKILL);
    if (!KivoTest::waitUntil([pid] { return !isRunning(pid); }, 3000))
        ADD_FAILURE() << "process " << pid << " did not end after SIGKILL";
}

class ApplicationProcess {
public:
    explicit ApplicationProcess(const QString& busAddress, const QString& simulatedCamera = {},
                                const ApplicationProcess* sibling = nullptr)
        : m_home(sibling ? sibling->m_home : std::make_shared<QTemporaryDir>(QDir::tempPath() + "/kivo-app-XXXXXX")) {
        const QString root = m_home->path();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        auto folder = [&](const char* name, const QString& sub) {
            QDir().mkpath(root + sub);
            env.insert(QString::fromLatin1(name), root + sub);
        };
        folder("HOME", "");
        folder("XDG_CONFIG_HOME", "/.config");
        folder("XDG_DATA_HOME", "/.local/share");
        folder("XDG_STATE_HOME", "/.local/state");
        folder("XDG_CACHE_HOME", "/.cache");
        folder("XDG_RUNTIME_DIR", "/run");
        ::chmod(QFile::encodeName(root + "/run").constData(), 0700);
        folder("XDG_PICTURES_DIR", "/Pictures");
        if (qEnvironmentVariableIsEmpty("KIVO_TEST_DISPLAY")) env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress.isEmpty() ? QStringLiteral("disabled:") : busAddress);
        // The network watcher and joiner talk to NetworkManager on the system bus: never the real one here.
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", busAddress.isEmpty() ? QStringLiteral("disabled:") : busAddress);
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        if (simulatedCamera.isEmpty())
            env.remove("KIVO_SIMULATED_CAMERA");
        else
            env.insert("KIVO_SIMULATED_CAMERA", simulatedCamera);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~ApplicationProcess() {
        if (m_process.state() != QProcess::NotRunning) endWithoutRelaunch(m_process.processId());
        m_process.waitForFinished(3000);
    }

    // Settings an older version left behind, written before the start.
    void seedSettings(const QByteArray& ini) {
        QDir().mkpath(configFile().section('/', 0, -2));
        QFile file(configFile());
        file.open(QIODevice::WriteOnly);
        file.write(ini);
    }
    bool start(const QStringList& arguments = {}) {
        m_process.start(QStringLiteral(KIVO_APP_BINARY), arguments);
        return m_process.waitForStarted(5000);
    }
    QString root() const { return m_home->path(); }
    QString configFile() const { return root() + "/.config/KivoPtpCamera/KivoPtpCamera.conf"; }
    QString logFile() const { return root() + "/.local/state/Kivo/Logs/KivoPtpCamera.log"; }
    QString logFolder() const { return root() + "/.local/state/Kivo/Logs"; }
    QString saveFolder() const { return root() + "/Pictures/KivoPtpCamera"; }
    QString lockFile() const { return root() + "/run/com.quenfold.KivoPtpCamera.lock"; }
    static QString read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QString log() const { return read(logFile()); }
    bool waitForLog(const QString& text, int timeoutMs) {
        return KivoTest::waitUntil([&] { return log().contains(text); }, timeoutMs);
    }
    // The pid written into the lock file by its holder; 0 when none.
    qint64 lockHolder() const { return read(lockFile()).trimmed().toLongLong(); }
    QStringList photos() const {
        return QDir(saveFolder()).entryList(QDir::Files | QDir::NoDotAndDotDot);  // hidden probe files excluded
    }
    QProcess& process() { return m_process; }

private:
    std::shared_ptr<QTemporaryDir> m_home;
    QProcess m_process;
};

} // namespace ShellTesting
