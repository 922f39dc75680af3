#pragma once
// Test helpers shared by every module's tests.
//  - runTask(task, timeout): runs a coroutine to completion in the event loop and returns
//    its result; fails the test (and returns a default value) on a time-out. Use it from
//    plain test bodies; inside coroutines use EXPECT_* (ASSERT_* returns from the function).
//  - EventLoopWatch: measures the longest stall of the GUI thread's event loop.
//  - HangGuard: ends the test binary, saying what did not happen, when a stretch of a test
//    outlasts its limit even though the GUI thread never returns to its event loop.
//  - tempDir(): the per-process temporary HOME that the test main set up.

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QString>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace KivoTest {

QString tempHome();

// Process events until `predicate` holds or `timeoutMs` passes. Returns the predicate's last
// value: check it (EXPECT_TRUE/ASSERT_TRUE with a message saying what did not happen).
[[nodiscard]] bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = 5000);
// Process events for `ms` of real time, where there is nothing to wait for but time: loopback
// bytes in flight, queued callbacks running out.
void processEventsFor(int ms);

namespace detail {
template <typename T>
struct RunState {
    std::optional<T> out;
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};
// The state is shared with the driver, so a task that outlives a timed-out test writes
// into live memory, never into the test's dead stack frame.
template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<RunState<T>> state) {
    try {
        state->out.emplace(co_await std::move(task));
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop) state->loop->quit();
}
bool runLoop(bool* done, QEventLoop** loopSlot, int timeoutMs);
}

// Runs `task` until it completes and returns its result; rethrows its exception; on a
// time-out records a test failure and returns std::nullopt.
template <typename T>
std::optional<T> runTask(QCoro::Task<T> task, int timeoutMs = 10000) {
    auto state = std::make_shared<detail::RunState<T>>();
    detail::drive<T>(std::move(task), state);
    if (!detail::runLoop(&state->done, &state->loop, timeoutMs)) return std::nullopt;
    if (state->error) std::rethrow_exception(state->error);
    return std::move(state->out);
}

// Void form: returns true when the task finished in time.
bool runTask(QCoro::Task<> task, int timeoutMs = 10000);

// Measures the longest gap between event-loop turns while alive (a 5 ms heartbeat timer).
class EventLoopWatch {
public:
    EventLoopWatch();
    ~EventLoopWatch();
    qint64 longestStallMs() const;
private:
    struct Impl;
    Impl* d;
};

// For a test that guards against a hang of the GUI thread: a loop that never steps aside keeps
// every timer of the event loop (runTask's and waitUntil's time-outs with them) from firing, so
// only another thread can end the test. While a stretch is under way, a watcher thread waits
// for its end; past the stretch's limit it prints the test's name and what did not happen on
// standard error and ends the binary with status 1, long before the test runner's own time-out.
// Each stretch names what must happen in it; the guard's end (or the next stretch) ends it.
class HangGuard {
public:
    HangGuard();
    ~HangGuard();
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

    // Starts a stretch (ending the one before): `what` must happen within `limit`.
    void expect(std::string what, std::chrono::seconds limit);
    // Ends the stretch under way.
    void done();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace KivoTest
