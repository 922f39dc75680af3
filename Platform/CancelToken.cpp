/*
 * Keeps one State behind all copies of a token: a flag, and a list of callbacks guarded by a
 * mutex. cancel sets the flag and takes the list under one lock, and onCancel tests the flag under
 * the same lock, so a callback is either in the list cancel takes or run at once by onCancel.
 */
#include "Platform/CancelToken.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace Platform {

struct CancelToken::State {
    std::atomic<bool> cancelled{false};
    bool inert = false;
    std::mutex mutex;
    quint64 nextId = 1;
    std::vector<std::pair<quint64, std::function<void()>>> callbacks;
};

CancelToken::CancelToken() : m_state(std::make_shared<State>()) {}
CancelToken::CancelToken(std::shared_ptr<State> state) : m_state(std::move(state)) {}

CancelToken CancelToken::none() {
    auto state = std::make_shared<State>();
    state->inert = true;
    return CancelToken(std::move(state));
}

void CancelToken::cancel() const {
    if (m_state->inert) return;
    std::vector<std::pair<quint64, std::function<void()>>> callbacks;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->cancelled.exchange(true)) return;
        callbacks.swap(m_state->callbacks);
    }
    // Run outside the lock, since a callback that calls onCancel or removeOnCancel would otherwise
    // lock the same mutex again.
    for (auto& [id, callback] : callbacks) callback();
}

bool CancelToken::isCancelled() const { return m_state->cancelled.load(std::memory_order_acquire); }

quint64 CancelToken::onCancel(std::function<void()> callback) const {
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->cancelled.load()) {
            const quint64 id = m_state->nextId++;
            // An inert token drops the callback but still hands out an id.
            if (!m_state->inert) m_state->callbacks.emplace_back(id, std::move(callback));
            return id;
        }
    }
    callback();
    // Real ids start at 1, so passing 0 to removeOnCancel matches no entry.
    return 0;
}

void CancelToken::removeOnCancel(quint64 id) const {
    std::lock_guard lock(m_state->mutex);
    std::erase_if(m_state->callbacks, [id](const auto& entry) { return entry.first == id; });
}

} // namespace Platform
