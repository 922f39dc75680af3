/*
 * Builds ready-made picture frames and paints them around an image with the caller's painter. Each
 * preset fills in a PhotoFrame, taking the selection colour from the application's palette at that
 * moment. paint() then works from back to front: shadow, mat, image, border and selection outline,
 * each covering what came before.
 */
#include "KivoUIKit/PhotoFrame.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace KivoUIKit {

QColor accentColor() { return QApplication::palette().color(QPalette::Highlight); }

// The values are given by position, so they must keep the order of the struct's fields. A margin
// of 10 makes the second value 25.
PhotoFrame PhotoFrame::polaroidStyle(double margin, bool dropShadow, bool selected)
{
    return {margin, 2.5 * margin, 0, 0, Qt::black, Qt::white, dropShadow, 4, 2, selected, accentColor(), 3};
}

PhotoFrame PhotoFrame::mattedStyle(double margin, double cornerRadius, bool dropShadow, bool selected)
{
    return {margin, 0, cornerRadius, 0, Qt::black, Qt::white, dropShadow, 4, 2, selected, accentColor(), 3};
}

PhotoFrame PhotoFrame::borderedMatStyle(double margin, double borderWidth, QColor borderColor, bool dropShadow,
                                        bool selected)
{
    return {margin, 0, 0, borderWidth, borderColor, Qt::white, dropShadow, 12, 6, selected, accentColor(), 3};
}

void PhotoFrame::paint(QPainter& painter, const QRectF& picture, const QImage& image) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF mat = matRect(picture);
    if (dropShadow && shadowRadius > 0) {
        // A soft shadow: a few widening translucent layers, offset downwards.
        const int steps = 4;
        // The widest layer comes first. A radius of 4 gives spreads of 4, 3, 2 and 1, each at
        // alpha 22, and their overlap is darkest next to the mat.
        for (int i = steps; i >= 1; --i) {
            const double spread = shadowRadius * i / steps;
            QColor shade(0, 0, 0, int(255 * 0.35 / steps));
            painter.setPen(Qt::NoPen);
            painter.setBrush(shade);
            painter.drawRoundedRect(mat.translated(0, shadowYOffset).adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2),
                                    cornerRadius + spread / 2, cornerRadius + spread / 2);
        }
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(mat, cornerRadius, cornerRadius);
    // The image is stretched to fill the picture rectangle, so the caller must pass one with the
    // right proportions.
    if (!image.isNull()) painter.drawImage(picture, image);
    if (borderWidth > 0) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(borderColor, borderWidth));
        // A pen draws half its width on either side of the line; moving in by that half keeps the
        // border within the picture. The selection outline does the same within the mat.
        painter.drawRect(picture.adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2));
    }
    if (selected) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(selectionColor, selectionWidth));
        const double inset = selectionWidth / 2;
        painter.drawRoundedRect(mat.adjusted(inset, inset, -inset, -inset), cornerRadius, cornerRadius);
    }
    painter.restore();
}

} // namespace KivoUIKit
