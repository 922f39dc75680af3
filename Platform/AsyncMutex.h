#pragma once
// FIFO lock for coroutines on one thread: `auto guard = co_await mutex.lock();`.
// Waiters are served strictly in arrival order; the hand-over to the next waiter is
// delivered through the event loop, so the releasing coroutine never runs the next
// holder's code inside its own frame. Not for use across threads.

#include <QtGlobal>
#include <coroutine>
#include <deque>

namespace Platform {

class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* m) : m_mutex(m) {}
        Guard(Guard&& o) noexcept : m_mutex(o.m_mutex) { o.m_mutex = nullptr; }
        Guard& operator=(Guard&& o) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }
        void unlock();
        bool ownsLock() const { return m_mutex != nullptr; }
    private:
        AsyncMutex* m_mutex = nullptr;
    };

    class LockAwaiter {
    public:
        explicit LockAwaiter(AsyncMutex* m) : m_mutex(m) {}
        bool await_ready() noexcept;
        void await_suspend(std::coroutine_handle<> h);
        Guard await_resume() noexcept { return Guard(m_mutex); }
    private:
        AsyncMutex* m_mutex;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    LockAwaiter lock() { return LockAwaiter(this); }
    bool isLocked() const { return m_locked; }
    int waiterCount() const { return int(m_waiters.size()); }

private:
    friend class Guard;
    friend class LockAwaiter;
    void release();
    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

} // namespace Platform
