#pragma once
// A small round status lamp: a symbol on a filled disc, rimmed and tinted in the colour of one
// of four states, with an optional count badge and an optional alert count. `busy` stays shown
// for at least the style's minimum time once shown; while busy an arc spins around the disc,
// while there is a problem the disc throbs. Its look comes from the status-light style of its
// environment; its motions run on the kit clock, only while the light is on screen, and stop
// with reduce motion. It takes no clicks: an embedding control wraps it. GUI thread only.

#include "KivoUIKit/StatusLightStyle.h"
#include "Platform/CancelToken.h"

#include <QCoro/QCoroTask>

#include <QColor>
#include <QIcon>
#include <QWidget>
#include <optional>

class QLocale;

namespace Platform {
class Clock;
}

namespace KivoUIKit {

class StatusLightHold;

class StatusLight : public QWidget {
    Q_OBJECT
public:
    enum class State { ready, busy, problem, attention };

    explicit StatusLight(QString systemImage, State state = State::ready, qreal diameter = 38,
                         std::optional<QColor> fill = std::nullopt, std::optional<qint64> badge = std::nullopt,
                         std::optional<QColor> readyTint = std::nullopt, std::optional<qint64> alert = std::nullopt,
                         QWidget* parent = nullptr);
    ~StatusLight() override;

    void setSystemImage(const QString& symbol);
    // The state the owner asks for; what is displayed may lag behind (the busy hold).
    void setState(State state);
    void setDiameter(qreal diameter);
    void setFill(std::optional<QColor> fill);
    void setBadge(std::optional<qint64> badge);
    void setReadyTint(std::optional<QColor> tint);
    void setAlert(std::optional<qint64> alert);

    State state() const { return m_state; }
    State shownState() const;
    std::optional<qint64> badge() const { return m_badge; }
    std::optional<qint64> alert() const { return m_alert; }
    qreal diameter() const { return m_diameter; }
    // Colour of the displayed state under the current style.
    QColor stateColor() const;
    // Whether a motion is running now (for tests and to prove an idle light costs nothing).
    bool isSpinning() const;
    bool isThrobbing() const;

    // Sizes of the badge and alert pieces for a diameter: all scale with diameter / 38.
    struct Metrics {
        qreal unit;           // diameter / 38
        qreal pillFont;       // max(11u, 7.5)
        qreal pillPadding;    // max(5u, 2.5) on each side
        qreal pillMinimum;    // max(18u, 11): width and height
        qreal pillOffset;     // 7u across and up (or down)
        qreal belowFont;      // 0.45 d within 8…13
        qreal belowOffset;    // centre of the plain count below the disc's centre
    };
    static Metrics metrics(qreal diameter, bool busyRing);
    // The pill text: the count up to 99, "99+" above.
    static QString pillText(qint64 count);
    // The plain count under the disc: the whole number with the locale's digit grouping.
    static QString belowText(qint64 count, const QLocale& locale);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The style or reduce-motion setting above the light changed.
    void environmentChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void displayChanged();
    void updateMotion();
    bool isFading() const;
    QCoro::Task<> frames(Platform::CancelToken token);
    int margin() const;

    QString m_systemImage;
    QIcon m_icon;  // looked up once per symbol, not per frame
    State m_state;
    qreal m_diameter;
    std::optional<QColor> m_fill;
    std::optional<qint64> m_badge;
    std::optional<QColor> m_readyTint;
    std::optional<qint64> m_alert;
    StatusLightHold* m_hold = nullptr;
    bool m_onScreen = false;
    Platform::CancelToken m_motion = Platform::CancelToken::none();
    bool m_framesRunning = false;
    QColor m_fadeFrom;
    qint64 m_fadeStartMs = -1;
    QColor m_lastPainted;
    qint64 m_alertStartMs = -1;
    std::optional<qint64> m_alertLeaving;  // the count of a mark on its way out
};

} // namespace KivoUIKit
