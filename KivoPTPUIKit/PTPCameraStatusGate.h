#pragma once
// The camera status gate: wraps a host's view and shows it only while the camera side needs
// the user: no camera (once one was expected or seen), a camera connecting, a camera error, a
// missing backup card, or a save folder that cannot be written. When all is well again it
// keeps the view for the hide delay, then hides it; the host hears of every show and hide. The
// view fades in and out over 0.2 s (at once under reduce motion or off screen).
// PTPCameraAttention is the pure rule. GUI thread only.

#include "Platform/CancelToken.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>

namespace KivoPTPKit {
class CaptureSaveHealth;
class PTPCameraManaging;
}
namespace Platform { class Clock; }
namespace KivoUIKit { class KitAnimatedValue; }

namespace KivoPTPUIKit {

struct PTPCameraAttention {
    enum class Kind { error, none, noCamera, connecting, cardBackupMissing, saveFolderUnwritable };
    Kind kind = Kind::none;
    QString message;   // error only: the engine's message, unchanged

    static PTPCameraAttention resolve(const KivoPTPKit::PTPCameraManaging& manager, bool saveProbeFailed);
    bool needsAttention() const { return kind != Kind::none; }
    bool isWaitingForCamera() const { return kind == Kind::noCamera || kind == Kind::connecting; }
    friend bool operator==(const PTPCameraAttention&, const PTPCameraAttention&) = default;
};

class PTPCameraStatusGate : public QWidget {
    Q_OBJECT
public:
    using VisibilityChange = std::function<void(bool shown, PTPCameraAttention attention)>;
    // The longest hide delay taken; longer ones (and infinity) wait this long.
    static constexpr std::chrono::milliseconds maxHideDelay{std::chrono::hours(24)};
    // The delay in seconds as a wait: NaN and negatives are no wait, infinity the longest one.
    static std::chrono::milliseconds hideDelay(double seconds);
    static constexpr qint64 fadeMs = 200;

    // `content` is owned by the gate. `saveHealth`: the host's save-folder health (the application's
    // is CaptureSaveHealth::shared()); null consults no probe. `clock`: the hide delay's and the
    // fade's (also the kit clock of the content); null for the system clock and the kit clock.
    PTPCameraStatusGate(KivoPTPKit::PTPCameraManaging* manager, bool alwaysShow, bool cameraExpected,
                        double healthyHideDelay, VisibilityChange onVisibilityChange, QWidget* content,
                        KivoPTPKit::CaptureSaveHealth* saveHealth = nullptr, Platform::Clock* clock = nullptr,
                        QWidget* parent = nullptr);
    ~PTPCameraStatusGate() override;

    PTPCameraAttention attention() const;
    bool shouldShow() const;
    bool isShown() const { return m_isShown; }
    bool hasSeenCamera() const { return m_hasSeenCamera; }
    // Whether the content is wanted on screen; it fades towards this.
    bool isContentVisible() const { return m_alwaysShow || m_isShown || shouldShow(); }
    QWidget* content() const { return m_content; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void evaluate();
    void fadeContent();
    void applyFade();
    QCoro::Task<> delayedHide(Platform::CancelToken token);

    QPointer<KivoPTPKit::PTPCameraManaging> m_manager;
    bool m_alwaysShow;
    bool m_cameraExpected;
    std::chrono::milliseconds m_delay;
    VisibilityChange m_onVisibilityChange;
    QWidget* m_content;
    KivoUIKit::KitAnimatedValue* m_fade = nullptr;
    QPointer<KivoPTPKit::CaptureSaveHealth> m_saveHealth;
    Platform::Clock& m_clock;
    bool m_hasSeenCamera = false;
    bool m_isShown = false;
    bool m_lastShouldShow = false;
    bool m_evaluated = false;
    std::optional<Platform::CancelToken> m_hideTask;
};

} // namespace KivoPTPUIKit
