#pragma once
// Only one instance of the application runs at a time. `check()` is the first step once
// launching has finished: a second instance writes three lines (category "siGuard") and ends
// itself with status 0, before it shows any window or arms the watchdog; the running instance
// is left alone. An instance started with "--kivo-relaunch" (the application's own relaunch)
// stands aside from the check and takes the lock once the old instance has let go of it.
// The test is the process lock of Platform::InstanceLock. GUI thread only.

#include <QString>
#include <QStringList>
#include <functional>

class QObject;
namespace Platform { class InstanceLock; }

namespace KivoPtpCamera::SingleInstanceGuard {

struct Inputs {
    QStringList arguments;                 // the launch arguments, program path first
    QString bundleIdentifier;              // empty: the guard is off
    Platform::InstanceLock* lock = nullptr;
    std::function<void()> exitSilently;    // ends the process with status 0; does not return
    QObject* waitContext = nullptr;        // owns the wait for the lock after a relaunch
};

// Returns when this instance may go on.
void check(const Inputs& inputs);
// The application's check over the process lock; a duplicate flushes the log file and exits.
void check();

// "[\"a\", \"b\"]" and "[1, 2]": a list as the log shows it.
QString bracketed(const QStringList& texts);
QString bracketed(const QList<qint64>& numbers);

} // namespace KivoPtpCamera::SingleInstanceGuard
