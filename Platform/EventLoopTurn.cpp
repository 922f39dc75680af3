#include "Platform/EventLoopTurn.h"

#include <QCoreApplication>
#include <algorithm>
#include <coroutine>

namespace Platform {

namespace {
struct TurnAwaiter {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const {
        // Queued behind what the event loop already holds: posted events, then timers and
        // sockets are looked at before this coroutine goes on.
        if (auto* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [h] { h.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};
} // namespace

QCoro::Task<> nextEventLoopTurn() {
    co_await TurnAwaiter{};
}

SliceBudget::SliceBudget(std::chrono::milliseconds budget, int checkEvery)
    : m_budget(budget), m_start(std::chrono::steady_clock::now()), m_checkEvery(std::max(checkEvery, 1)) {}

bool SliceBudget::spent() {
    if (++m_units % m_checkEvery != 0) return false;
    return std::chrono::steady_clock::now() - m_start >= m_budget;
}

void SliceBudget::restart() {
    m_units = 0;
    m_start = std::chrono::steady_clock::now();
}

} // namespace Platform
