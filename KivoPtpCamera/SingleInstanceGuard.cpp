/*
 * Decides at start whether this process may go on, using the process lock as the test. The
 * parameterless check fills Inputs from the running application and passes them to the other
 * overload, which logs the arguments and then takes one of three ways: wait for the lock after a
 * relaunch, return because the guard is off, or try the lock and end a duplicate. The wait runs on
 * a timer, so start-up continues while the lock is still held elsewhere.
 */
#include "KivoPtpCamera/SingleInstanceGuard.h"

#include "KivoLog/Log.h"
#include "KivoPtpCamera/KivoPtpCameraApp.h"
#include "Platform/InstanceLock.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace KivoPtpCamera::SingleInstanceGuard {

namespace {
const QString siGuard = QStringLiteral("siGuard");
void logInfo(const QString& message) { KivoLog::Log::shared().info(siGuard, message); }

// After a relaunch the old instance may still be quitting: the lock is taken as soon as it is free.
void acquireWhenFree(Platform::InstanceLock* lock, QObject* context)
{
    // Any outcome other than heldByOther ends the attempt here, so the timer exists only while
    // another process holds the lock.
    if (!lock || lock->tryAcquire() != Platform::InstanceLock::Outcome::heldByOther) return;
    auto* timer = new QTimer(context);
    timer->setInterval(100);
    // The lock is retried every 100 ms without limit. The lambda keeps a raw lock pointer, so the
    // lock must outlive the timer, which goes with its context or after the first try that is not
    // heldByOther.
    QObject::connect(timer, &QTimer::timeout, timer, [lock, timer] {
        if (lock->tryAcquire() == Platform::InstanceLock::Outcome::heldByOther) return;
        timer->deleteLater();
    });
    timer->start();
}
} // namespace

QString bracketed(const QStringList& texts)
{
    QStringList quoted;
    for (const QString& text : texts) quoted << QLatin1Char('"') + text + QLatin1Char('"');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString bracketed(const QList<qint64>& numbers)
{
    QStringList texts;
    for (qint64 n : numbers) texts << QString::number(n);
    return QLatin1Char('[') + texts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

void check(const Inputs& inputs)
{
    logInfo(QStringLiteral("check: args=") + bracketed(inputs.arguments) + QStringLiteral(" bundleID=") +
            inputs.bundleIdentifier);
    if (inputs.arguments.contains(KivoPtpCameraApp::relaunchArgument)) {
        logInfo(QStringLiteral("check: relaunch sentinel present → skip"));
        acquireWhenFree(inputs.lock, inputs.waitContext);
        return;
    }
    if (inputs.bundleIdentifier.isEmpty() || !inputs.lock) return;

    QList<qint64> pids;
    if (inputs.lock->tryAcquire() == Platform::InstanceLock::Outcome::heldByOther) {
        // A holder whose process id is not known is listed as 0, so it still counts as a second
        // instance below.
        const auto holder = inputs.lock->holderPid();
        pids << (holder ? qint64(*holder) : qint64(0));
    }
    pids << qint64(::getpid());
    logInfo(QStringLiteral("check: matching running count=") + QString::number(pids.size()) + QStringLiteral(" (pids=") +
            bracketed(pids) + QLatin1Char(')'));
    // Our own id is always in the list, so two entries mean a duplicate: a holder 4100 and our
    // 4200 log count=2 (pids=[4100, 4200]), while a free lock logs count=1.
    if (pids.size() > 1) {
        logInfo(QStringLiteral("check: duplicate detected → exit(0) silently"));
        if (inputs.exitSilently) inputs.exitSilently();
    }
}

void check()
{
    Inputs inputs;
    inputs.arguments = QCoreApplication::arguments();
    inputs.bundleIdentifier = Platform::InstanceLock::applicationId;
    inputs.lock = &Platform::InstanceLock::shared();
    inputs.waitContext = QCoreApplication::instance();
    inputs.exitSilently = [] {
        // No termination handling: the log file gets its lines, then the process is gone.
        if (auto sink = KivoLog::Log::shared().fileSink()) sink->flushWithin(std::chrono::seconds(2));
        // _exit runs no exit handlers and does not flush stdio, so buffered output has to be
        // written out first.
        std::fflush(nullptr);
        ::_exit(0);
    };
    check(inputs);
}

} // namespace KivoPtpCamera::SingleInstanceGuard
