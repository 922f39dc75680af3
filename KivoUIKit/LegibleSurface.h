#pragma once
// A translucent backdrop behind content laid over a photo or other artwork, so that it stays
// legible: a rounded card or a capsule, `padding` points beyond the content on every side.
// GUI thread only.

#include <QWidget>

namespace KivoUIKit {

struct LegibleSurfaceShape {
    enum class Kind { card, capsule };
    Kind kind;
    qreal cornerRadius = 0;

    static LegibleSurfaceShape card(qreal cornerRadius) { return {Kind::card, cornerRadius}; }
    static LegibleSurfaceShape capsule() { return {Kind::capsule, 0}; }
};

class LegibleSurface : public QWidget {
    Q_OBJECT
public:
    LegibleSurface(QWidget* content, LegibleSurfaceShape shape, qreal padding, QWidget* parent = nullptr);
    // The backdrop's outline in this widget's coordinates.
    QRectF surfaceRect() const { return rect(); }
    qreal cornerRadius() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LegibleSurfaceShape m_shape;
};

// Wraps `content` in its backdrop (it loses its place in any layout: put the result there).
LegibleSurface* legibleOverArtwork(QWidget* content, LegibleSurfaceShape shape, qreal padding);

} // namespace KivoUIKit
