#pragma once
// A small indeterminate progress spinner: a three-quarter ring that turns once a second for as
// long as it is on screen, on the kit clock. Hidden, it stops (nothing ticks); with reduce
// motion it stands still. GUI thread only.

#include <QColor>
#include <QWidget>

namespace KivoUIKit {
class KitMotion;
}

namespace KivoPTPUIKit {

class ActivitySpinner : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 turnMs = 1000;

    explicit ActivitySpinner(int diameter, QWidget* parent = nullptr);

    void setColor(QColor color);
    bool isTurning() const;
    // Where the ring's gap is now, in degrees clockwise from its start (0 while still).
    double angle() const;

    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_diameter;
    QColor m_color;
    KivoUIKit::KitMotion* m_motion;
};

} // namespace KivoPTPUIKit
