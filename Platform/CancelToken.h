#pragma once
// Cooperative cancellation shared between the owner of a task and the task itself.
// A token is a cheap handle to shared state; copies observe the same cancellation.
// cancel() and isCancelled() may be called from any thread; callbacks registered with
// onCancel() run on the thread that calls cancel() (in practice the GUI thread).

#include <QtGlobal>
#include <functional>
#include <memory>

namespace Platform {

class CancelToken {
public:
    CancelToken();

    // A token that is never cancelled by anyone (cancel() on it is ignored).
    static CancelToken none();

    void cancel() const;
    bool isCancelled() const;

    // Registers a callback that runs once on cancel(); runs at once when already cancelled.
    // Returns an id for removeOnCancel().
    quint64 onCancel(std::function<void()> callback) const;
    void removeOnCancel(quint64 id) const;

private:
    struct State;
    explicit CancelToken(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace Platform
