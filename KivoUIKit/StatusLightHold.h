#pragma once
// The status light's minimum busy display: what state is shown while the owner's requests
// come and go. `busy` shows at once and starts a hold of the style's minimum time; `ready`
// during a hold waits for its end; `problem` and `attention` show at once and end the hold.
// The hold sleeps on the given clock. GUI thread only.

#include "KivoUIKit/StatusLight.h"

#include <QObject>

namespace KivoUIKit {

class StatusLightHold : public QObject {
    Q_OBJECT
public:
    using State = StatusLight::State;

    explicit StatusLightHold(QObject* parent = nullptr);
    ~StatusLightHold() override;

    // Applies a requested state; `holdMs` is the minimum busy time taken when busy starts a hold.
    void request(State state, qint64 holdMs, Platform::Clock& clock);
    // The light left the screen: a pending hold is dropped.
    void disappear();

    State shown() const { return m_shown; }
    State latest() const { return m_latest; }
    bool isHolding() const { return m_holding; }

signals:
    void shownChanged();

private:
    void show(State state);
    void cancelHold();
    QCoro::Task<> hold(qint64 holdMs, Platform::Clock* clock, Platform::CancelToken token);

    State m_shown = State::ready;
    State m_latest = State::ready;
    bool m_holding = false;
    Platform::CancelToken m_token = Platform::CancelToken::none();
};

} // namespace KivoUIKit
