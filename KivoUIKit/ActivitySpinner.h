#pragma once
// A small indeterminate progress spinner: a three-quarter ring that turns once a second for as
// long as it is on screen, on the kit clock, reduce motion or not (its turning is what says
// "busy"). Hidden, it stops (nothing ticks). Screen readers find an indeterminate progress bar
// named "Busy"; clicks go through it to what lies beneath. GUI thread only.

#include <QProgressBar>

#include <functional>

namespace KivoUIKit {

class KitMotion;

class ActivitySpinner : public QProgressBar {
    Q_OBJECT
public:
    static constexpr qint64 turnMs = 1000;

    // How the ring is drawn in its square.
    struct Look {
        int diameter;
        qreal stroke;  // the pen's width
        qreal inset;   // from the square's edge to the middle of the stroke
        // Read at every paint, so the ring follows its host's colours; none: the palette's text.
        std::function<QColor()> color;

        // A ninth of the diameter wide (at least 1.5), whole inside the square with half a pixel
        // to spare.
        static Look standard(int diameter, std::function<QColor()> color = {});
    };

    explicit ActivitySpinner(Look look, QWidget* parent = nullptr);

    bool isTurning() const;
    // Where the ring's gap is now, in degrees clockwise from its start (0 while still).
    double angle() const;

    QSize sizeHint() const override { return {m_look.diameter, m_look.diameter}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look m_look;
    KitMotion* m_motion;
};

} // namespace KivoUIKit
