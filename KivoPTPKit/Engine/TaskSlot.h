#pragma once
// One background task of an engine (a poller, a downloader): starting a task cancels the one
// before it, and the slot's running flag belongs to the newest task, so an older task that
// notices its cancellation late never clears the flag of its successor. GUI thread.

#include "Platform/CancelToken.h"

#include <QtGlobal>
#include <optional>

namespace KivoPTPKit {

class TaskSlot {
public:
    // What a started task keeps: its token, and which start it was.
    struct Ticket {
        Platform::CancelToken token;
        quint64 serial = 0;
    };

    TaskSlot() = default;
    TaskSlot(const TaskSlot&) = delete;
    TaskSlot& operator=(const TaskSlot&) = delete;
    ~TaskSlot() { cancel(); }

    // Cancels the running task (if any) and marks a new one running.
    Ticket start();
    // Cancels the running task and clears the flag at once.
    void stop();
    // Cancels the running task; the flag stays until the task itself ends (finished()).
    void cancel();

    bool isRunning() const { return m_running; }
    // The slot holds a task that was neither stopped nor cancelled.
    bool hasTask() const { return m_current.has_value(); }

    // No newer task was started since `ticket`.
    bool isCurrent(const Ticket& ticket) const { return ticket.serial == m_serial; }

    // Called by a task as it ends. True when no newer task was started since `ticket`: the
    // flag is then cleared (and the caller publishes that).
    bool finished(const Ticket& ticket);

private:
    std::optional<Platform::CancelToken> m_current;
    quint64 m_serial = 0;
    bool m_running = false;
};

} // namespace KivoPTPKit
