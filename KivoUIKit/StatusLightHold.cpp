/*
 * Decides which state is shown by pairing the latest request with one cancellable sleep. Every new
 * hold cancels the previous one first, and when a sleep runs out undisturbed, the latest request
 * is shown.
 */
#include "KivoUIKit/StatusLightHold.h"

#include "Platform/Clock.h"

namespace KivoUIKit {

StatusLightHold::StatusLightHold(QObject* parent) : QObject(parent) {}

StatusLightHold::~StatusLightHold() { m_token.cancel(); }

void StatusLightHold::request(State state, qint64 holdMs, Platform::Clock& clock)
{
    m_latest = state;
    switch (state) {
    case State::busy:
        cancelHold();
        show(State::busy);
        m_holding = true;
        m_token = Platform::CancelToken();
        hold(holdMs, &clock, m_token);
        break;
    case State::ready:
        // During a hold, m_latest alone remembers this request; hold() shows it at the end.
        if (!m_holding) show(State::ready);
        break;
    case State::problem:
    case State::attention:
        cancelHold();
        show(state);
        break;
    }
}

void StatusLightHold::disappear() { cancelHold(); }

void StatusLightHold::cancelHold()
{
    // The shown state is not touched, so a dropped hold leaves busy showing until the next
    // request.
    m_token.cancel();
    m_holding = false;
}

void StatusLightHold::show(State state)
{
    if (m_shown == state) return;
    m_shown = state;
    emit shownChanged();
}

QCoro::Task<> StatusLightHold::hold(qint64 holdMs, Platform::Clock* clock, Platform::CancelToken token)
{
    const bool slept = co_await Platform::sleepFor(*clock, std::chrono::milliseconds(holdMs), token);
    // A cancelled hold may belong to a light that is gone: touch nothing.
    if (!slept || token.isCancelled()) co_return;
    // Cleared before show(), so that listeners to shownChanged already see the hold as over.
    m_holding = false;
    show(m_latest);
}

} // namespace KivoUIKit
