#pragma once
// A clock for tests: time moves only when the test says so (advance), or, with
// autoAdvance on, jumps to the next sleeper's deadline whenever nothing else is pending
// in the event loop. Sleepers wake in deadline order (ties: first come first served),
// each wake delivered through the event loop of the GUI thread.

#include "Platform/Clock.h"

#include <QObject>
#include <QTimeZone>
#include <memory>

namespace Platform {

class VirtualClock final : public QObject, public Clock {
    Q_OBJECT
public:
    explicit VirtualClock(QDateTime start = QDateTime(QDate(2024, 3, 5), QTime(12, 0), Qt::UTC),
                          QObject* parent = nullptr);
    ~VirtualClock() override;

    qint64 monotonicMs() const override;
    QDateTime now() const override;
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, CancelToken token) override;

    // Moves time forward by `duration`, waking every sleeper whose deadline falls inside,
    // in order, and letting each woken coroutine run (event loop processed) before the next.
    void advance(std::chrono::milliseconds duration);
    // Wakes the earliest sleeper (time jumps to its deadline). False when none sleeps.
    bool advanceToNextDeadline();
    int sleeperCount() const;
    // When on, an idle event loop lets time jump to the next deadline (bounded waits in
    // engine tests without hand-driven advancing).
    void setAutoAdvance(bool on);

    struct Impl;
    // Internal: drops a sleeper whose token was cancelled.
    void cancelSleeper(qint64 deadline, quint64 seq);

private:
    std::unique_ptr<Impl> d;
};

} // namespace Platform
