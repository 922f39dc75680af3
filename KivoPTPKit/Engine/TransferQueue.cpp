/*
 * Keeps the waiting handles in order and decides which announcements join them. The marks and
 * strike counts are separate from the list: setting or clearing a mark neither moves a handle nor
 * emits a signal. The list is replaced only in publish(), so a new way to change it must go
 * through there too.
 */
#include "KivoPTPKit/Engine/TransferQueue.h"

namespace KivoPTPKit {

TransferQueue::Policy TransferQueue::Policy::oneObjectPerHandle()
{
    return Policy{};
}

TransferQueue::Policy TransferQueue::Policy::reusedHandles(QSet<quint32> reused)
{
    Policy policy;
    policy.repeatFor = [reused = std::move(reused)](quint32 handle) {
        if (reused.contains(handle)) return Repeat{false, false, false};
        return Repeat{};
    };
    return policy;
}

TransferQueue::Policy TransferQueue::Policy::everyAnnouncement()
{
    Policy policy;
    policy.repeatFor = [](quint32) { return Repeat{false, false, false}; };
    return policy;
}

TransferQueue::TransferQueue(Policy policy, QObject* parent) : QObject(parent), m_policy(std::move(policy)) {}

TransferQueue::Repeat TransferQueue::repeatFor(quint32 handle) const
{
    return m_policy.repeatFor ? m_policy.repeatFor(handle) : Repeat{};
}

void TransferQueue::publish(QList<quint32> queue)
{
    // An equal list emits nothing; a strike on the sole waiting handle, for instance, puts it back
    // where it was.
    if (queue.size() == m_queue.size() && (queue.isEmpty() || queue == m_queue)) return;
    emit aboutToChange();
    m_queue = std::move(queue);
    emit changed();
}

TransferQueue::Offer TransferQueue::offer(quint32 handle)
{
    const Repeat repeat = repeatFor(handle);
    // The order of the tests decides the answer: a handle both failed and queued is reported as
    // previouslyFailed.
    if (repeat.ifFailed && m_failed.contains(handle)) return Offer::previouslyFailed;
    if (repeat.ifInFlight && m_inFlight.contains(handle)) return Offer::inFlight;
    if (repeat.ifQueued && m_queue.contains(handle)) return Offer::alreadyQueued;
    publish(m_queue + QList<quint32>{handle});
    return Offer::queued;
}

void TransferQueue::setHandles(QList<quint32> handles)
{
    publish(std::move(handles));
}

bool TransferQueue::removeOne(quint32 handle)
{
    QList<quint32> queue = m_queue;
    if (!queue.removeOne(handle)) return false;
    publish(std::move(queue));
    return true;
}

bool TransferQueue::beginDownload(quint32 handle)
{
    // Where the policy ignores the mark, a second download of the same handle may begin; both
    // share one mark, as the set holds a handle once.
    if (repeatFor(handle).ifInFlight && m_inFlight.contains(handle)) return false;
    m_inFlight.insert(handle);
    return true;
}

void TransferQueue::markFailed(quint32 handle)
{
    m_inFlight.remove(handle);
    m_failed.insert(handle);
}

void TransferQueue::setUnsaved(quint32 handle, bool unsaved)
{
    if (unsaved)
        m_unsaved.insert(handle);
    else
        m_unsaved.remove(handle);
}

TransferQueue::Strike TransferQueue::strike(quint32 handle)
{
    Strike result;
    // With three strikes and the queue 7, 8, 9, the first failure of 7 gives 8, 9, 7. Its third
    // failure reaches the limit and removes it; the count is dropped, so if 7 is queued again it
    // starts from one.
    result.count = m_strikes.value(handle, 0) + 1;
    QList<quint32> queue = m_queue;
    queue.removeOne(handle);
    if (result.count < m_policy.strikes) {
        m_strikes.insert(handle, result.count);
        queue << handle;
    } else {
        m_strikes.remove(handle);
        result.givenUp = true;
    }
    publish(std::move(queue));
    return result;
}

} // namespace KivoPTPKit
