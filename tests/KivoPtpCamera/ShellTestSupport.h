#pragma once
// Fixtures shared by the application shell's tests: a camera engine whose release stays in
// flight until the test lets it return, and a private session bus.

#include "KivoPTPKit/RouterTestEngines.h"

#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>

namespace ShellTesting {

class ShutterEngine : public RouterTesting::FakeEngine {
    Q_OBJECT
public:
    using FakeEngine::FakeEngine;
    QCoro::Task<> takePicture() override {
        ++releases;
        co_await qCoro(this, &ShutterEngine::releaseDone);
    }
    void finishRelease() { emit releaseDone(); }
    int releases = 0;

signals:
    void releaseDone();
};

// A dbus-daemon of the test's own; `address()` is empty when dbus-daemon is not installed.
class PrivateBus {
public:
    PrivateBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) return;
        m_daemon.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                QStringLiteral("--print-address")});
        if (!m_daemon.waitForStarted(5000) || !m_daemon.waitForReadyRead(5000)) return;
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        QDBusConnection::disconnectFromBus(QStringLiteral("kivo-test"));
        m_daemon.terminate();
        m_daemon.waitForFinished(3000);
    }
    QString address() const { return m_address; }
    QDBusConnection connection() const {
        return QDBusConnection::connectToBus(m_address, QStringLiteral("kivo-test"));
    }

private:
    QProcess m_daemon;
    QString m_address;
};

} // namespace ShellTesting
