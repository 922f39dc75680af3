/*
 * Turns the connection state, the save probe and the card-backup state into one wish to show the
 * content, and tells the host when that changes. The signals land in evaluate(), which asks
 * shouldShow(): a yes shows at once, a no starts delayedHide(), which waits and then asks again.
 * m_isShown is what the host was last told, so it lags behind m_lastShouldShow during that wait.
 * The opacity then follows isContentVisible(), which m_alwaysShow can hold true without touching
 * the callbacks.
 */
#include "KivoPTPUIKit/PTPCameraStatusGate.h"

#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "KivoPTPKit/Routing/CaptureSaveHealth.h"
#include "KivoPTPUIKit/SDCardBackupBadge.h"
#include "KivoUIKit/KitEnvironment.h"
#include "KivoUIKit/KitMotion.h"
#include "Platform/Clock.h"

#include <QVBoxLayout>
#include <cmath>

namespace KivoPTPUIKit {

using Kind = PTPCameraAttention::Kind;
using State = KivoPTPKit::PTPConnectionState;

// Picks one reason by rank. The connection state decides first, so a failed save probe or a
// missing card counts only once the camera is connected, and the failed probe outranks the card.
PTPCameraAttention PTPCameraAttention::resolve(const KivoPTPKit::PTPCameraManaging& manager, bool saveProbeFailed)
{
    const State state = manager.connectionState();
    switch (state.kind()) {
    case State::Kind::disconnected:
    case State::Kind::searching: return {Kind::noCamera, {}};
    case State::Kind::connecting: return {Kind::connecting, {}};
    case State::Kind::error: return {Kind::error, state.errorMessage()};
    case State::Kind::connected: break;
    }
    if (saveProbeFailed) return {Kind::saveFolderUnwritable, {}};
    if (const auto* reporting = cardBackupReporting(&manager)) {
        if (SDCardBadgeState::resolve(*reporting, reporting->cardBackupSlot()).kind == SDCardBadgeState::Kind::missing) {
            return {Kind::cardBackupMissing, {}};
        }
    }
    return {Kind::none, {}};
}

std::chrono::milliseconds PTPCameraStatusGate::hideDelay(double seconds)
{
    // A host's NaN or negative delay means "at once"; an endless one is capped before it
    // becomes a count of milliseconds.
    if (std::isnan(seconds) || seconds <= 0) return std::chrono::milliseconds(0);
    // The cap comes before the rounding because llround gives no usable result for a value beyond
    // its type. Below it, 1.5 becomes 1500 ms and 0.0004 rounds to 0 ms.
    if (seconds >= double(maxHideDelay.count()) / 1000.0) return maxHideDelay;
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

PTPCameraStatusGate::PTPCameraStatusGate(KivoPTPKit::PTPCameraManaging* manager, bool alwaysShow, bool cameraExpected,
                                         double healthyHideDelay, VisibilityChange onVisibilityChange,
                                         QWidget* content, KivoPTPKit::CaptureSaveHealth* saveHealth,
                                         Platform::Clock* clock, QWidget* parent)
    : QWidget(parent), m_manager(manager), m_alwaysShow(alwaysShow), m_cameraExpected(cameraExpected),
      m_delay(hideDelay(healthyHideDelay)), m_onVisibilityChange(std::move(onVisibilityChange)), m_content(content),
      m_saveHealth(saveHealth),
      m_clock(clock ? *clock : Platform::Clock::system())
{
    if (clock) KivoUIKit::setKitClock(this, clock);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_content) {
        layout->addWidget(m_content);
        // Has to exist before evaluate() runs below: fadeContent() uses m_fade unchecked whenever
        // there is content. Starting at 0 lets unwanted content begin hidden, without a fade.
        m_fade = new KivoUIKit::KitAnimatedValue(this, 0, fadeMs, KivoUIKit::KitAnimatedValue::easeInOut(fadeMs));
        m_fade->onChange = [this] { applyFade(); };
    }
    if (m_manager) {
        connect(m_manager, &KivoPTPKit::PTPCameraManaging::connectionStateChanged, this, &PTPCameraStatusGate::evaluate);
        if (const auto* reporting = cardBackupReporting(m_manager)) reporting->observeCardBackup(this, [this] { evaluate(); });
    }
    if (m_saveHealth) {
        connect(m_saveHealth, &KivoPTPKit::CaptureSaveHealth::lastProbeChanged, this, &PTPCameraStatusGate::evaluate);
    }
    // Settles the first state, so the host's callback can run before the constructor returns. A
    // start in the hidden state is not reported.
    evaluate();
}

PTPCameraStatusGate::~PTPCameraStatusGate()
{
    if (m_hideTask) m_hideTask->cancel();
    if (m_fade) m_fade->onChange = {};  // the content may go first among the children
}

PTPCameraAttention PTPCameraStatusGate::attention() const
{
    if (!m_manager) return {Kind::noCamera, {}};
    // No probe so far counts as no failure.
    const bool probeFailed = m_saveHealth && m_saveHealth->lastProbe() && !m_saveHealth->lastProbe()->ok;
    return PTPCameraAttention::resolve(*m_manager, probeFailed);
}

bool PTPCameraStatusGate::shouldShow() const
{
    const PTPCameraAttention now = attention();
    if (!now.needsAttention()) return false;
    // A host that expects no camera sees nothing for a missing or connecting one until a first
    // connection; after that, a disconnect shows the content.
    if (now.isWaitingForCamera()) return m_cameraExpected || m_hasSeenCamera;
    return true;
}

void PTPCameraStatusGate::evaluate()
{
    // The connection watch: a camera seen once stays seen for this gate's life.
    if (m_manager && m_manager->connectionState().isConnected()) m_hasSeenCamera = true;
    const bool show = shouldShow();
    // Reacts to a flip of the wish, not to a new reason: going from an error to a missing card
    // sends no second callback.
    if (!m_evaluated || show != m_lastShouldShow) {
        m_evaluated = true;
        m_lastShouldShow = show;
        if (m_hideTask) {
            m_hideTask->cancel();
            m_hideTask.reset();
        }
        if (show && !m_isShown) {
            m_isShown = true;
            if (m_onVisibilityChange) m_onVisibilityChange(true, attention());
        } else if (!show && m_isShown) {
            // With a 3 s delay, a recovery at 0 s and a new error at 1 s cancel this wait without
            // a callback, as m_isShown is still true. A recovery at 2 s starts a full wait, ending
            // at 5 s.
            m_hideTask = Platform::CancelToken();
            delayedHide(*m_hideTask);
        }
    }
    fadeContent();
}

void PTPCameraStatusGate::fadeContent()
{
    if (!m_content) return;
    // A fade already on its way to the same end goes on; nothing moves while nothing changes.
    m_fade->setTarget(isContentVisible() ? 1 : 0);
    applyFade();
}

void PTPCameraStatusGate::applyFade()
{
    // The content keeps its place while it fades out and takes it at once when it fades in; at
    // rest it is drawn plainly (no effect), or hidden.
    const double opacity = m_fade->value();
    // Value 0 with target 1 is the start of a fade in and counts as on screen; 0.5 with target 0
    // is still fading out; 0 with target 0 is hidden.
    const bool onScreen = opacity > 0 || m_fade->target() > 0;
    if (onScreen) KivoUIKit::setWidgetOpacity(m_content, opacity);
    m_content->setVisible(onScreen);
    if (!onScreen) KivoUIKit::setWidgetOpacity(m_content, 1);
}

QCoro::Task<> PTPCameraStatusGate::delayedHide(Platform::CancelToken token)
{
    // The gate can be destroyed during the wait, so self is tested before any member is read
    // again.
    const QPointer<PTPCameraStatusGate> self(this);
    co_await Platform::sleepFor(m_clock, m_delay, token);
    if (!self || token.isCancelled()) co_return;
    if (shouldShow()) co_return;
    m_isShown = false;
    // The reason passed here need not be none: after an error with no camera seen or expected, a
    // disconnect hides the content with noCamera.
    if (m_onVisibilityChange) m_onVisibilityChange(false, attention());
    fadeContent();
}

void PTPCameraStatusGate::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Leaving the screen cancels a pending hide (the task is not forgotten: it just ends).
    if (m_hideTask) m_hideTask->cancel();
}

} // namespace KivoPTPUIKit
