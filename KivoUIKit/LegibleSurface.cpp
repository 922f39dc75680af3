#include "KivoUIKit/LegibleSurface.h"

#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace KivoUIKit {

LegibleSurface::LegibleSurface(QWidget* content, LegibleSurfaceShape shape, qreal padding, QWidget* parent)
    : QWidget(parent), m_shape(shape)
{
    auto* layout = new QVBoxLayout(this);
    const int p = int(std::round(padding));
    layout->setContentsMargins(p, p, p, p);
    content->setParent(this);
    layout->addWidget(content);
    setAttribute(Qt::WA_TranslucentBackground);
}

qreal LegibleSurface::cornerRadius() const
{
    return m_shape.kind == LegibleSurfaceShape::Kind::capsule ? std::min(width(), height()) / 2.0 : m_shape.cornerRadius;
}

void LegibleSurface::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // No blur to be had from every desktop: a window-coloured fill translucent enough to show the
    // artwork through and opaque enough to read on.
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.72f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    const qreal r = cornerRadius();
    if (r <= 0) p.drawRect(rect());
    else p.drawRoundedRect(QRectF(rect()), r, r);
}

LegibleSurface* legibleOverArtwork(QWidget* content, LegibleSurfaceShape shape, qreal padding)
{
    return new LegibleSurface(content, shape, padding, content->parentWidget());
}

} // namespace KivoUIKit
