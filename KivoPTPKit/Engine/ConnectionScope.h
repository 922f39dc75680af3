#pragma once
// Everything an engine knows about one connection (the handles it queued, downloaded or gave
// up on, what the camera announced about them...) lives in one object with a generation
// number and a cancel token. Connecting and disconnecting replace that object in one step;
// a coroutine keeps the connection it started under and, after every co_await, asks whether
// that connection is still the current one. Work that finishes late therefore writes into
// its own, finished connection and never into the next one, even when the same body comes
// back with the same handle numbers. GUI thread.

#include "Platform/CancelToken.h"

#include <QtGlobal>
#include <memory>

namespace KivoPTPKit {

template <typename State>
class ConnectionScope {
public:
    struct Connection {
        quint64 generation = 0;
        Platform::CancelToken token; // cancelled when the connection ends
        State state;
    };
    using Handle = std::shared_ptr<Connection>;

    ConnectionScope() : m_current(std::make_shared<Connection>()) {}
    ConnectionScope(const ConnectionScope&) = delete;
    ConnectionScope& operator=(const ConnectionScope&) = delete;
    ~ConnectionScope() { m_current->token.cancel(); }

    // Ends the current connection (its token is cancelled) and starts an empty one.
    void renew()
    {
        auto next = std::make_shared<Connection>();
        next->generation = m_current->generation + 1;
        m_current->token.cancel();
        m_current = std::move(next);
    }

    const Handle& current() const { return m_current; }
    quint64 generation() const { return m_current->generation; }
    bool isCurrent(const Handle& connection) const { return connection == m_current; }

    State& state() { return m_current->state; }
    const State& state() const { return m_current->state; }
    State* operator->() { return &m_current->state; }
    const State* operator->() const { return &m_current->state; }

private:
    Handle m_current;
};

} // namespace KivoPTPKit
