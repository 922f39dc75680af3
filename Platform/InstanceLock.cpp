#include "Platform/InstanceLock.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Platform {

InstanceLock& InstanceLock::shared()
{
    static InstanceLock* lock = new InstanceLock(defaultPath());
    return *lock;
}

InstanceLock::InstanceLock(QString path) : m_path(std::move(path)) {}

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0) ::close(m_fd);
}

QString InstanceLock::defaultPath(const QString& appId)
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return folder + QLatin1Char('/') + appId + QStringLiteral(".lock");
}

InstanceLock::Outcome InstanceLock::tryAcquire()
{
    if (m_fd >= 0) return Outcome::acquired;
    const QByteArray path = QFile::encodeName(m_path);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Outcome::unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Outcome::heldByOther : Outcome::unavailable;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
    }
    m_fd = fd;
    return Outcome::acquired;
}

namespace {
std::optional<pid_t> writtenPid(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    char buffer[32] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    bool ok = false;
    const qint64 pid = QByteArray(buffer, int(n)).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0) return std::nullopt;
    return pid_t(pid);
}

bool isAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }
} // namespace

std::optional<pid_t> InstanceLock::holderPid() const
{
    // The holder takes the lock first and writes its id after: a launch that comes in between
    // finds the file empty, or still naming an earlier holder that has ended. That moment is
    // short unless the holder is preempted in it, so the id is read again for a little while.
    using namespace std::chrono;
    const QByteArray path = QFile::encodeName(m_path);
    const auto deadline = steady_clock::now() + milliseconds(250);
    for (;;) {
        const std::optional<pid_t> pid = writtenPid(path);
        if (pid && isAlive(*pid)) return pid;
        if (steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(milliseconds(2));
    }
}

} // namespace Platform
