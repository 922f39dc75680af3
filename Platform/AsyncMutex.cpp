#include "Platform/AsyncMutex.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace Platform {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& o) noexcept {
    if (this != &o) {
        unlock();
        m_mutex = std::exchange(o.m_mutex, nullptr);
    }
    return *this;
}

void AsyncMutex::Guard::unlock() {
    if (auto* m = std::exchange(m_mutex, nullptr)) m->release();
}

bool AsyncMutex::LockAwaiter::await_ready() noexcept {
    if (m_mutex->m_locked) return false;
    m_mutex->m_locked = true;
    return true;
}

void AsyncMutex::LockAwaiter::await_suspend(std::coroutine_handle<> h) { m_mutex->m_waiters.push_back(h); }

void AsyncMutex::release() {
    if (m_waiters.empty()) {
        m_locked = false;
        return;
    }
    // Ownership passes straight to the next waiter (the lock stays held), so no newcomer
    // can overtake it between the release and the waiter's resumption.
    auto next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

} // namespace Platform
