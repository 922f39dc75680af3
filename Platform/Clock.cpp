#include "Platform/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <coroutine>

namespace Platform {

Clock::~Clock() = default;

namespace {

// Awaitable that resumes after a QTimer fires or the token is cancelled, whichever first.
// The wake-up state lives on the heap and is shared by both wake paths, so a late second
// wake (a cancel racing the timer) finds the handle already taken and does nothing.
class TimerSleep {
public:
    TimerSleep(std::chrono::milliseconds duration, CancelToken token)
        : m_duration(duration), m_token(std::move(token)) {}

    bool await_ready() const { return m_token.isCancelled() || m_duration.count() <= 0; }

    void await_suspend(std::coroutine_handle<> handle) {
        auto wake = std::make_shared<Wake>();
        wake->handle = handle;
        wake->timer = new QTimer();
        wake->timer->setSingleShot(true);
        wake->timer->setTimerType(m_duration.count() < 2000 ? Qt::PreciseTimer : Qt::CoarseTimer);
        QObject::connect(wake->timer, &QTimer::timeout, wake->timer, [wake] { wake->fire(); });
        QPointer<QTimer> timer = wake->timer;
        std::weak_ptr<Wake> weak = wake;
        // Cancellation may come from any thread: hop to the timer's thread before resuming.
        wake->token = m_token;
        wake->callbackId = m_token.onCancel([timer, weak] {
            if (!timer) return;
            QMetaObject::invokeMethod(timer, [weak] { if (auto w = weak.lock()) w->fire(); }, Qt::QueuedConnection);
        });
        wake->timer->start(int(std::min<qint64>(m_duration.count(), INT_MAX)));
    }

    bool await_resume() const { return !m_token.isCancelled(); }

private:
    struct Wake : std::enable_shared_from_this<Wake> {
        std::coroutine_handle<> handle;
        QTimer* timer = nullptr;
        CancelToken token = CancelToken::none();
        quint64 callbackId = 0;
        void fire() {
            if (!handle) return;
            auto h = std::exchange(handle, nullptr);
            token.removeOnCancel(callbackId);
            timer->stop();
            timer->deleteLater(); // the connection's lambda holds this Wake until then
            h.resume();
        }
    };

    std::chrono::milliseconds m_duration;
    CancelToken m_token;
};

class SystemClock final : public Clock {
public:
    SystemClock() { m_elapsed.start(); }
    qint64 monotonicMs() const override { return m_elapsed.elapsed(); }
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, CancelToken token) override {
        co_return co_await TimerSleep(duration, std::move(token));
    }

private:
    QElapsedTimer m_elapsed;
};

} // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

QCoro::Task<bool> sleepFor(Clock& clock, std::chrono::milliseconds duration, CancelToken token) {
    if (token.isCancelled()) co_return false;
    co_return co_await clock.sleep(duration, std::move(token));
}

} // namespace Platform
