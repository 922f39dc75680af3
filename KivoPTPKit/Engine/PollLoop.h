#pragma once
// An engine's event poller: one pass at once, then a wait chosen from recent activity, until
// the loop's token is cancelled. The pacing is data per make: a Canon body is asked every
// second; a Nikon body 100 ms after a pass with events and then 100, 250 or 500 ms as it
// stays quiet; a Sony body every 250 ms for a while after activity (or when asked to hurry)
// and 500 ms otherwise. GUI thread; every wait goes through the injected clock.

#include "Platform/CancelToken.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <memory>

namespace Platform {
class Clock;
}

namespace KivoPTPKit {

class PollPacing {
public:
    // From whether the pass just made was active, the number of quiet passes before it and
    // whether a hurry was asked for since the last wait: the wait, and the new quiet count.
    struct Step {
        int waitMs = 0;
        int quietPasses = 0;
    };
    using Rule = std::function<Step(bool active, int quietPasses, bool hurry)>;

    explicit PollPacing(Rule rule) : m_rule(std::move(rule)) {}

    static PollPacing fixed(int waitMs);
    static PollPacing nikon();
    static PollPacing sony();

    // The wait after a pass; advances the quiet count and clears the hurry.
    int next(bool active);
    // The next wait is the short one (a shutter release, a pushed event).
    void hurry() { m_hurry = true; }
    int quietPasses() const { return m_quietPasses; }

private:
    Rule m_rule;
    int m_quietPasses = 0;
    bool m_hurry = false;
};

class PollLoop {
public:
    // One pass; true when the camera had something to say.
    using Pass = std::function<QCoro::Task<bool>()>;

    // Runs `pass` at once and again after each wait of `pacing`, until `token` is cancelled
    // (checked before every pass and after every wait; a cancelled wait ends at once).
    // `pass` must stay callable until the token is cancelled: an engine hands a plain lambda
    // that calls one of its member coroutines, and cancels the token in its destructor.
    static QCoro::Task<> run(Platform::Clock* clock, Platform::CancelToken token, std::shared_ptr<PollPacing> pacing, Pass pass);
};

} // namespace KivoPTPKit
