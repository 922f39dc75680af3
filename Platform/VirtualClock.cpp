/*
 * Runs coroutine sleeps against a millisecond count instead of real time. sleep() suspends its
 * caller through VirtualSleep, which files a wake in a map sorted by deadline; advance() and
 * advanceToNextDeadline() take wakes from the front, move the count up to their deadline and
 * resume them. Cancelling a token takes another way out: a queued call drops the wake and resumes
 * the coroutine without moving time, and the sleep then yields false.
 */
#include "Platform/VirtualClock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <coroutine>
#include <map>

namespace Platform {

namespace {
struct VirtualWake {
    std::coroutine_handle<> handle;
    CancelToken token = CancelToken::none();
    quint64 callbackId = 0;
    void fire() {
        if (!handle) return;
        // Cleared before resuming, so a cancellation still queued for this wake finds no handle
        // and cannot resume the coroutine twice.
        auto h = std::exchange(handle, nullptr);
        token.removeOnCancel(callbackId);
        h.resume();
    }
};
} // namespace

struct VirtualClock::Impl {
    QDateTime start;
    qint64 nowMs = 0;
    quint64 nextSeq = 0;
    // Ordered by (deadline, arrival): ties wake first come, first served.
    std::map<std::pair<qint64, quint64>, std::shared_ptr<VirtualWake>> sleepers;
    QTimer autoTimer;
};

namespace {
class VirtualSleep {
public:
    VirtualSleep(VirtualClock* clock, void* impl, std::chrono::milliseconds duration, CancelToken token)
        : m_clock(clock), m_impl(impl), m_duration(duration), m_token(std::move(token)) {}
    // Without suspending, a cancelled token yields false and a zero or negative duration yields
    // true.
    bool await_ready() const { return m_token.isCancelled() || m_duration.count() <= 0; }
    void await_suspend(std::coroutine_handle<> handle);
    bool await_resume() const { return !m_token.isCancelled(); }

private:
    VirtualClock* m_clock;
    void* m_impl;
    std::chrono::milliseconds m_duration;
    CancelToken m_token;
};

void VirtualSleep::await_suspend(std::coroutine_handle<> handle) {
    auto* impl = static_cast<VirtualClock::Impl*>(m_impl);
    auto wake = std::make_shared<VirtualWake>();
    wake->handle = handle;
    wake->token = m_token;
    // At 500 ms, two sleeps of 200 ms get the keys (700, 0) and (700, 1) if they are the first.
    const auto key = std::make_pair(impl->nowMs + m_duration.count(), impl->nextSeq++);
    impl->sleepers.emplace(key, wake);
    QPointer<VirtualClock> clock = m_clock;
    // Weak, so the callback does not keep a finished wake alive; the map owns it while it sleeps.
    std::weak_ptr<VirtualWake> weak = wake;
    wake->callbackId = m_token.onCancel([clock, weak, key] {
        if (!clock) return;
        QMetaObject::invokeMethod(clock, [clock, weak, key] {
            auto w = weak.lock();
            if (!w || !w->handle) return;
            clock->cancelSleeper(key.first, key.second);
            w->fire();
        }, Qt::QueuedConnection);
    });
}
} // namespace

VirtualClock::VirtualClock(QDateTime start, QObject* parent) : QObject(parent), d(std::make_unique<Impl>()) {
    d->start = std::move(start);
    // Each timeout wakes at most one sleeper.
    d->autoTimer.setInterval(1);
    connect(&d->autoTimer, &QTimer::timeout, this, [this] {
        if (!d->sleepers.empty()) advanceToNextDeadline();
    });
}

VirtualClock::~VirtualClock() = default;

qint64 VirtualClock::monotonicMs() const { return d->nowMs; }
QDateTime VirtualClock::now() const { return d->start.addMSecs(d->nowMs); }

QCoro::Task<bool> VirtualClock::sleep(std::chrono::milliseconds duration, CancelToken token) {
    co_return co_await VirtualSleep(this, d.get(), duration, std::move(token));
}

void VirtualClock::cancelSleeper(qint64 deadline, quint64 seq) { d->sleepers.erase({deadline, seq}); }

void VirtualClock::advance(std::chrono::milliseconds duration) {
    const qint64 target = d->nowMs + duration.count();
    // Lets pending events add or cancel sleepers before time moves.
    QCoreApplication::processEvents();
    while (!d->sleepers.empty() && d->sleepers.begin()->first.first <= target) {
        // Out of the map before it fires, since the resumed coroutine may sleep again;
        // advance(100) from 0 also wakes one that wakes at 30 and then sleeps 40.
        auto node = d->sleepers.extract(d->sleepers.begin());
        d->nowMs = std::max(d->nowMs, node.key().first);
        node.mapped()->fire();
        QCoreApplication::processEvents();
    }
    d->nowMs = std::max(d->nowMs, target);
}

bool VirtualClock::advanceToNextDeadline() {
    if (d->sleepers.empty()) return false;
    auto node = d->sleepers.extract(d->sleepers.begin());
    d->nowMs = std::max(d->nowMs, node.key().first);
    node.mapped()->fire();
    return true;
}

int VirtualClock::sleeperCount() const { return int(d->sleepers.size()); }

void VirtualClock::setAutoAdvance(bool on) {
    if (on) d->autoTimer.start();
    else d->autoTimer.stop();
}

} // namespace Platform
