#pragma once
// Long work on the GUI thread (a flood of camera events) is done in slices: when a slice's
// budget is spent the work steps aside for one turn of the event loop, so timers, sockets,
// signal handlers and other coroutines run in between and no single turn takes long.
//
// The budget is real time on purpose: it bounds how long the thread is busy, which a virtual
// clock knows nothing of.

#include <QCoro/QCoroTask>
#include <chrono>

namespace Platform {

// Resumes the calling coroutine (GUI thread) from the event loop, after everything already
// queued there. Never resumes when the application object is gone.
QCoro::Task<> nextEventLoopTurn();

class SliceBudget {
public:
    explicit SliceBudget(std::chrono::milliseconds budget = std::chrono::milliseconds(4), int checkEvery = 32);
    // One unit of work done; true when the slice has used up its budget (the caller then
    // steps aside and calls restart()). The clock is read only every `checkEvery` units.
    bool spent();
    void restart();

private:
    std::chrono::steady_clock::duration m_budget;
    std::chrono::steady_clock::time_point m_start;
    int m_checkEvery;
    int m_units = 0;
};

} // namespace Platform
