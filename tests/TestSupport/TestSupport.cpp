#include "TestSupport/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>

namespace KivoTest {

QString tempHome() { return qEnvironmentVariable("HOME"); }

bool waitUntil(const std::function<bool()>& predicate, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired()) return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

void processEventsFor(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                        int(std::max<qint64>(deadline.remainingTime(), 1)));
}

namespace detail {

bool runLoop(bool* done, QEventLoop** loopSlot, int timeoutMs) {
    if (*done) return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    *loopSlot = &loop;
    if (!*done) loop.exec();
    *loopSlot = nullptr;
    if (!*done) {
        ADD_FAILURE() << "task did not finish within " << timeoutMs << " ms";
        return false;
    }
    return true;
}

namespace {
struct VoidState {
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};
QCoro::Task<> driveVoid(QCoro::Task<> task, std::shared_ptr<VoidState> state) {
    try {
        co_await std::move(task);
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop) state->loop->quit();
}
} // namespace

} // namespace detail

bool runTask(QCoro::Task<> task, int timeoutMs) {
    auto state = std::make_shared<detail::VoidState>();
    detail::driveVoid(std::move(task), state);
    if (!detail::runLoop(&state->done, &state->loop, timeoutMs)) return false;
    if (state->error) std::rethrow_exception(state->error);
    return true;
}

struct EventLoopWatch::Impl {
    QTimer heartbeat;
    QElapsedTimer sinceLast;
    qint64 longest = 0;
};

EventLoopWatch::EventLoopWatch() : d(new Impl) {
    d->heartbeat.setInterval(5);
    d->heartbeat.setTimerType(Qt::PreciseTimer);
    d->sinceLast.start();
    QObject::connect(&d->heartbeat, &QTimer::timeout, [this] {
        d->longest = std::max(d->longest, d->sinceLast.restart() - 5);
    });
    d->heartbeat.start();
}

EventLoopWatch::~EventLoopWatch() { delete d; }

qint64 EventLoopWatch::longestStallMs() const {
    return std::max(d->longest, d->sinceLast.elapsed() - 5);
}

} // namespace KivoTest
