/*
 * Asks a camera for events in a loop: a pass runs, its result goes to the pacing, and the wait
 * that comes back is slept before the next pass.
 */
#include "KivoPTPKit/Engine/PollLoop.h"

#include "Platform/Clock.h"

namespace KivoPTPKit {

PollPacing PollPacing::fixed(int waitMs)
{
    return PollPacing([waitMs](bool, int quiet, bool) { return Step{waitMs, quiet}; });
}

PollPacing PollPacing::nikon()
{
    // `quiet` counts the quiet passes before this one. After activity the waits are three of 100
    // ms, eight of 250 (counts 4 to 11), then 500; the count stops at 20.
    return PollPacing([](bool active, int quiet, bool) {
        if (active) return Step{100, 0};
        if (quiet >= 20) return Step{500, 20};
        const int now = quiet + 1;
        const int wait = quiet < 3 ? 100 : (now < 12 ? 250 : 500);
        return Step{wait, now};
    });
}

PollPacing PollPacing::sony()
{
    return PollPacing([](bool active, int quiet, bool hurry) {
        if (active) return Step{250, 0};
        if (quiet > 19) return Step{hurry ? 250 : 500, 20};
        // A hurry shortens this wait, but the quiet count still moves on.
        return Step{quiet < 7 || hurry ? 250 : 500, quiet + 1};
    });
}

int PollPacing::next(bool active)
{
    const Step step = m_rule(active, m_quietPasses, m_hurry);
    m_quietPasses = step.quietPasses;
    m_hurry = false;
    return step.waitMs;
}

QCoro::Task<> PollLoop::run(Platform::Clock* clock, Platform::CancelToken token, std::shared_ptr<PollPacing> pacing, Pass pass)
{
    while (!token.isCancelled()) {
        const bool active = co_await pass();
        if (token.isCancelled()) break;
        co_await Platform::sleepFor(*clock, std::chrono::milliseconds(pacing->next(active)), token);
    }
}

} // namespace KivoPTPKit
