/*
 * Numbers every start, so that finished() can tell the newest task from one already replaced:
 * after two starts, the ticket with serial 1 no longer matches and changes nothing.
 */
#include "KivoPTPKit/Engine/TaskSlot.h"

namespace KivoPTPKit {

TaskSlot::Ticket TaskSlot::start()
{
    cancel();
    Platform::CancelToken token;
    m_current = token;
    m_running = true;
    return Ticket{token, ++m_serial};
}

void TaskSlot::stop()
{
    cancel();
    m_running = false;
}

void TaskSlot::cancel()
{
    if (m_current) m_current->cancel();
    m_current.reset();
}

bool TaskSlot::finished(const Ticket& ticket)
{
    if (ticket.serial != m_serial) return false; // a newer task runs and keeps the flag
    m_current.reset();
    m_running = false;
    return true;
}

} // namespace KivoPTPKit
