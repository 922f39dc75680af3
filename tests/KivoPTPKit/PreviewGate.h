#pragma once
// Holds every preview decode at its start until the test opens the gate, so that a test can
// look at the engine while a preview is still being decoded. Installed for its lifetime; its
// state is shared with the decoding thread, which may still be in it when the gate goes.

#include "KivoPTPKit/Engine/PreviewDecoder.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace KivoTest {

class PreviewGate {
public:
    PreviewGate()
    {
        KivoPTPKit::PreviewDecoder::setBeforeDecode([state = m_state](const QString&) {
            std::unique_lock lock(state->mutex);
            ++state->entered;
            state->changed.wait(lock, [&] { return state->open; });
        });
    }
    ~PreviewGate()
    {
        open();
        KivoPTPKit::PreviewDecoder::setBeforeDecode({});
    }
    PreviewGate(const PreviewGate&) = delete;
    PreviewGate& operator=(const PreviewGate&) = delete;

    void open()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->open = true;
        m_state->changed.notify_all();
    }
    // Decodes that have reached the gate so far.
    int entered() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->entered;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int entered = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace KivoTest
