#pragma once
// The injected clock. Every wait of the program goes through one, so tests can run
// seconds-to-minutes of waiting in virtual time (VirtualClock) instead of sleeping.

#include "Platform/CancelToken.h"

#include <QDateTime>
#include <QCoro/QCoroTask>
#include <chrono>

namespace Platform {

class Clock {
public:
    virtual ~Clock();

    // Monotonic milliseconds since an arbitrary origin: for intervals and deadlines.
    virtual qint64 monotonicMs() const = 0;
    // Wall-clock time: for timestamps, file names and the camera clock.
    virtual QDateTime now() const = 0;

    // Suspends the calling coroutine (GUI thread) for `duration`. Resolves to false when
    // `token` was cancelled before or during the wait, true after the full wait.
    virtual QCoro::Task<bool> sleep(std::chrono::milliseconds duration, CancelToken token) = 0;

    // The real clock (QTimer based), process-wide.
    static Clock& system();
};

// co_await sleepFor(clock, 100ms, token): false when cancelled.
QCoro::Task<bool> sleepFor(Clock& clock, std::chrono::milliseconds duration,
                           CancelToken token = CancelToken::none());

} // namespace Platform
