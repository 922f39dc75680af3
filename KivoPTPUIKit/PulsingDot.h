#pragma once
// A small coloured dot that pulses for as long as it is on screen: it fades to 30 % and shrinks
// to 85 % and back, 0.8 s each way, on the kit clock. With reduce motion it stays still, fully
// opaque. GUI thread only.

#include <QColor>
#include <QWidget>

namespace KivoUIKit {
class KitMotion;
}

namespace KivoPTPUIKit {

class PulsingDot : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 halfPeriodMs = 800;

    explicit PulsingDot(QColor color, QWidget* parent = nullptr);

    void setColor(QColor color);
    QColor color() const { return m_color; }
    // How far into the pulse the dot is now: 0 = full size and opaque, 1 = faded and shrunk.
    double pulse() const;
    double opacity() const { return 1.0 - 0.7 * pulse(); }
    double scale() const { return 1.0 - 0.15 * pulse(); }
    bool isPulsing() const;

    // The pulse value `seconds` into the motion: out in 0.8 s, back in 0.8 s, eased both ways.
    static double pulseAt(double seconds);

    QSize sizeHint() const override { return {10, 10}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    KivoUIKit::KitMotion* m_motion;
};

} // namespace KivoPTPUIKit
