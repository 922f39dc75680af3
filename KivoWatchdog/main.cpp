// watchdog <pid>: watches the application's process and starts the application again with
// "--autorelaunched" when it ends, unless this program was asked to stop (SIGTERM) first.
//
// The application sends SIGTERM just before an orderly exit, so when both the parent's end and
// a SIGTERM are seen, the SIGTERM wins. The program to start again is the parent's
// /proc/<pid>/exe as read at start (an updated binary on disk is what relaunches). It runs in a
// session of its own, so a Ctrl-C in the application's terminal reaches the application only.
// Its lines go to standard error.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

void say(const std::string& line) { std::fprintf(stderr, "watchdog: %s\n", line.c_str()); }

void closeDescriptorsAbove2() {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
#endif
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
}

std::string executableOf(pid_t pid) {
    char target[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    std::string path(target, size_t(n));
    // A replaced binary reads "<path> (deleted)"; the file now at that path is the one to start.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.erase(path.size() - deleted.size());
    return path;
}

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

bool termPending(int sigfd) {
    pollfd p{sigfd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// Waits until the parent ends (true) or SIGTERM arrives (false).
bool waitForParentEnd(pid_t pid, int sigfd) {
    const int pidfd = openPidfd(pid);
    if (pidfd < 0 && errno == ESRCH) return !termPending(sigfd);
    for (;;) {
        pollfd fds[2] = {{sigfd, POLLIN, 0}, {pidfd, POLLIN, 0}};
        // Without pidfd (an old kernel) the parent is looked at every 250 ms.
        const int ready = ::poll(fds, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 250);
        if (ready < 0 && errno == EINTR) continue;
        if (fds[0].revents & POLLIN) return false;
        const bool parentGone = pidfd >= 0 ? (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0
                                           : (::kill(pid, 0) != 0 && errno == ESRCH);
        if (parentGone) return !termPending(sigfd);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: watchdog <pid>\n");
        return 64;
    }
    char* end = nullptr;
    const long value = std::strtol(argv[1], &end, 10);
    if (!end || *end != '\0' || value <= 1 || value > INT_MAX) {
        say(std::string("not a process id: ") + argv[1]);
        return 64;
    }
    const pid_t pid = pid_t(value);

    closeDescriptorsAbove2();
    ::setsid();
    // SIGTERM is taken through a signalfd (blocked first), so it can be checked after the
    // parent's end; SIGINT from a terminal no longer reaches this session, SIGHUP is ignored.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &term, nullptr);
    const int sigfd = ::signalfd(-1, &term, SFD_CLOEXEC);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    if (sigfd < 0) {
        say(std::string("signalfd failed: ") + std::strerror(errno));
        return 70;
    }

    const std::string program = executableOf(pid);
    if (program.empty()) {
        say("cannot read the executable of pid " + std::to_string(pid));
        return 66;
    }
    say("watching pid " + std::to_string(pid) + " (" + program + ")");
    if (!waitForParentEnd(pid, sigfd)) return 0;

    say("pid " + std::to_string(pid) + " ended unexpectedly; starting " + program + " again");
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGHUP);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string relaunchFlag = "--autorelaunched";
    char* childArgv[] = {const_cast<char*>(program.c_str()), relaunchFlag.data(), nullptr};
    pid_t child = 0;
    const int rc = ::posix_spawn(&child, program.c_str(), nullptr, &attributes, childArgv, environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        say("failed to start " + program + ": " + std::strerror(rc));
        return 71;
    }
    return 0;
}
