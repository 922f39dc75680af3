/*
 * Carries SIGTERM from the C handler to Qt code through a pipe held in file-level descriptors,
 * which a plain C handler can reach without an object. The constructor opens the pipe and attaches
 * the notifier before it installs the handler, so a signal never finds the pipe missing.
 */
#include "KivoPtpCamera/TerminationSignal.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace KivoPtpCamera {

namespace {
int pipeFds[2] = {-1, -1};

extern "C" void onSigterm(int) {
    // The handler may interrupt code that is about to read errno, and write can change it.
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a pending request; dropping this byte loses nothing.
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}
} // namespace

TerminationSignal& TerminationSignal::install() {
    static TerminationSignal* instance = new TerminationSignal();
    return *instance;
}

TerminationSignal::TerminationSignal() {
    // Non-blocking mode keeps the handler from hanging on a full pipe and lets the read loop in
    // drain end once the pipe is empty.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("SIGTERM handling not installed: pipe failed: %s", std::strerror(errno));
        return;
    }
    m_notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignal::drain);

    struct sigaction action {};
    action.sa_handler = onSigterm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, nullptr) != 0)
        qWarning("SIGTERM handling not installed: sigaction failed: %s", std::strerror(errno));
}

TerminationSignal::~TerminationSignal() = default;

// Empties the pipe before emitting, so several signals that arrived together give one request.
void TerminationSignal::drain() {
    char buffer[64];
    while (::read(pipeFds[0], buffer, sizeof buffer) > 0) {
    }
    emit terminateRequested();
}

} // namespace KivoPtpCamera
