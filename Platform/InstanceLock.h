#pragma once
// The one-instance lock of the application: an exclusive, non-blocking flock on
// "$XDG_RUNTIME_DIR/<appId>.lock" (mode 0600, never through a symbolic link), with the holder's
// process id written inside. A lock, not a count of running processes: of two launches at the
// same moment exactly one gets it. The kernel lets go when the holder ends, however it ends.
// One per process and lock file; the descriptor is close-on-exec, so a child never inherits it.
// GUI thread only.

#include <QString>
#include <optional>
#include <sys/types.h>

namespace Platform {

class InstanceLock {
public:
    static inline const QString applicationId = QStringLiteral("com.quenfold.KivoPtpCamera");

    // The process's lock over `<runtime dir>/<appId>.lock`.
    static InstanceLock& shared();
    explicit InstanceLock(QString path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // "$XDG_RUNTIME_DIR/<appId>.lock" (Qt's runtime folder when the variable is unset).
    static QString defaultPath(const QString& appId = applicationId);

    enum class Outcome { acquired, heldByOther, unavailable };
    // Takes the lock when it is free and writes this process's id into the file; `acquired`
    // while this process holds it (also on a second call). `unavailable` when the lock file
    // cannot be opened (no runtime folder, a link planted in its place). Never waits.
    Outcome tryAcquire();
    bool isHeld() const { return m_fd >= 0; }
    // The process id written by the current holder (this process included); none when the file
    // is absent, empty, not a number or names no running process. A holder that has taken the
    // lock but not yet written its id is waited for, 250 ms at most.
    std::optional<pid_t> holderPid() const;
    QString path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace Platform
