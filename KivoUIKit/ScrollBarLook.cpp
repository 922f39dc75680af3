/*
 * Repaints the groove and thumb of scroll bars on top of what the base style has drawn, and passes
 * other complex controls through untouched. Both colours come from the palette in the style option
 * of each paint, so nothing is cached between paints. Installing puts one such proxy over the
 * application's current style.
 */
#include "KivoUIKit/ScrollBarLook.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionSlider>

namespace KivoUIKit::ScrollBarLook {

namespace {

class ScrollBarStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar) return QProxyStyle::drawComplexControl(control, option, painter, widget);
        // The arrows as the base style draws them; the track and the thumb over its groove.
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        // Asked through proxy(), so a style wrapped around this one can still change the geometry.
        const QRect groove = proxy()->subControlRect(control, bar, SC_ScrollBarGroove, widget);
        const QRect slider = proxy()->subControlRect(control, bar, SC_ScrollBarSlider, widget);
        painter->save();
        // Covers the thumb the base style drew, so it must come before the new thumb.
        painter->fillRect(groove, trackColor(bar->palette));
        // With nothing to scroll, the bar stays a bare track.
        if (!slider.isEmpty() && bar->maximum > bar->minimum) {
            const bool vertical = bar->orientation == Qt::Vertical;
            // A slider 20 px thick gets an inset of 4 and a thumb 12 px thick; below 15 px the
            // minimum of 2 applies.
            const int inset = std::max(2, (vertical ? slider.width() : slider.height()) / 5);
            const QRectF thumb = QRectF(slider).adjusted(vertical ? inset : 1, vertical ? 1 : inset,
                                                         vertical ? -inset : -1, vertical ? -1 : -inset);
            QColor color = thumbColor(bar->palette);
            const bool onThumb = bar->activeSubControls.testFlag(SC_ScrollBarSlider);
            // Disabled is tested first, so such a bar ignores the pointer. From the resting 0.42
            // the alpha becomes 0.21 disabled, 0.672 pressed or 0.546 hovered.
            if (!bar->state.testFlag(State_Enabled)) color.setAlphaF(color.alphaF() * 0.5);
            else if (onThumb && bar->state.testFlag(State_Sunken)) color.setAlphaF(std::min(1.0, color.alphaF() * 1.6));
            else if (onThumb && bar->state.testFlag(State_MouseOver)) color.setAlphaF(std::min(1.0, color.alphaF() * 1.3));
            const qreal radius = (vertical ? thumb.width() : thumb.height()) / 2.0;
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(color);
            painter->drawRoundedRect(thumb, radius, radius);
        }
        painter->restore();
    }
};

} // namespace

QColor trackColor(const QPalette& palette) { return palette.color(QPalette::Base); }

QColor thumbColor(const QPalette& palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.42);
    return color;
}

QStyle* wrap(QStyle* base) { return new ScrollBarStyle(base); }

void install()
{
    if (!qApp || dynamic_cast<ScrollBarStyle*>(QApplication::style())) return;
    // Setting a style deletes the previous application style, so the proxy gets its name and
    // creates a base of its own.
    QApplication::setStyle(new ScrollBarStyle(QApplication::style()->name()));
}

} // namespace KivoUIKit::ScrollBarLook
