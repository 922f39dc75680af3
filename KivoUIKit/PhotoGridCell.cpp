/*
 * Sizes and paints a single thumbnail tile. paint() takes one of two paths: when frame() gives a
 * mat, PhotoFrame draws the picture with its surroundings; otherwise the tile's backdrop, picture
 * and ring are drawn here inside a rounded clip. Both paths ask pictureRect() where a picture
 * goes, so a change there moves the picture and the ring around it together.
 */
#include "KivoUIKit/PhotoGridCell.h"

#include "KivoUIKit/SymbolIcons.h"

#include <QPainter>
#include <QPainterPath>

namespace KivoUIKit {

// Scales up as well as down. A 6000 by 4000 picture in a 150 square becomes 150 by 100 with 25
// free above and below.
QRectF fittedRect(const QRectF& bounds, QSizeF size)
{
    if (size.width() <= 0 || size.height() <= 0 || bounds.isEmpty()) return bounds;
    const QSizeF fitted = size.scaled(bounds.size(), Qt::KeepAspectRatio);
    QRectF rect(QPointF(), fitted);
    rect.moveCenter(bounds.center());
    return rect;
}

double PhotoGridCell::height(double width) const
{
    // At a ratio of 1.5 a width of 150 gives a height of 100. A zero or negative ratio falls back
    // to a square, which avoids a division by zero.
    const double ratio = aspectRatio.value_or(1.0);
    return ratio > 0 ? width / ratio : width;
}

std::optional<PhotoFrame> PhotoGridCell::frameFor(PhotoGridCellStyle style, double margin, double cornerRadius,
                                                  bool selected)
{
    switch (style) {
    case PhotoGridCellStyle::plain: return std::nullopt;
    case PhotoGridCellStyle::matted: return PhotoFrame::mattedStyle(margin, cornerRadius, true, selected);
    case PhotoGridCellStyle::polaroid: return PhotoFrame::polaroidStyle(margin, true, selected);
    }
    return std::nullopt;
}

QRectF PhotoGridCell::pictureRect(const QRectF& cell, QSizeF imageSize) const
{
    if (const auto mat = frame()) {
        // The margins come off before fitting, so picture and mat together stay within the cell. A
        // margin of 4 and a chin of 16 leave 102 by 86 of a 110 square.
        const QRectF room = cell - mat->matMargins();
        if (!thumbnail) return room;  // the placeholder's mat fills the cell
        // The framed picture fits the cell: fit the picture to the room, then centre picture
        // and mat together.
        const QRectF picture = fittedRect(room, imageSize);
        const QRectF framed = mat->matRect(picture);
        QRectF centred = framed;
        centred.moveCenter(cell.center());
        return picture.translated(centred.topLeft() - framed.topLeft());
    }
    if (contentMode == PhotoContentMode::fill) {
        // Covers the cell and overhangs on one axis: 6000 by 4000 in a 100 square becomes 150 by
        // 100, starting 25 left of the cell. The clip set in paint() cuts the overhang.
        const QSizeF filled = imageSize.isEmpty() ? cell.size() : imageSize.scaled(cell.size(), Qt::KeepAspectRatioByExpanding);
        QRectF rect(QPointF(), filled);
        rect.moveCenter(cell.center());
        return rect;
    }
    return fittedRect(cell.adjusted(imagePadding, imagePadding, -imagePadding, -imagePadding), imageSize);
}

void PhotoGridCell::paint(QPainter& painter, const QRectF& cell) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor accent = accentColor();
    auto placeholder = [&](const QRectF& area) {
        const QIcon icon = SymbolIcons::icon(QStringLiteral("photo"));
        const double side = std::min({area.width(), area.height(), 32.0});
        if (!icon.isNull()) icon.paint(&painter, fittedRect(area, QSizeF(side, side)).toRect());
    };

    if (const auto mat = frame()) {
        // Without a thumbnail a framed cell's pictureRect() never reads the size, so an empty one
        // will do.
        const QRectF picture = pictureRect(cell, thumbnail ? QSizeF(thumbnail->size()) : QSizeF());
        mat->paint(painter, picture, thumbnail.value_or(QImage()));
        if (!thumbnail) placeholder(picture);
        painter.restore();
        return;
    }

    QPainterPath clip;
    clip.addRoundedRect(cell, cornerRadius, cornerRadius);
    painter.setClipPath(clip);
    painter.fillPath(clip, QColor(128, 128, 128, int(255 * 0.15)));
    if (!thumbnail) {
        placeholder(cell);  // no ring without a picture
    } else {
        const QRectF picture = pictureRect(cell, QSizeF(thumbnail->size()));
        painter.drawImage(picture, *thumbnail);
        if (selected) {
            const bool fill = contentMode == PhotoContentMode::fill;
            // A pen 3 wide straddles its path, so an inset of 1.5 keeps the whole ring inside the
            // clip. A filled tile is ringed at its own edge, a fitted picture at the picture's
            // edge.
            const QRectF ring = (fill ? cell : picture).adjusted(1.5, 1.5, -1.5, -1.5);
            const double radius = fill ? cornerRadius : 4;
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(accent, 3));
            painter.drawRoundedRect(ring, radius, radius);
        }
    }
    painter.restore();
}

} // namespace KivoUIKit
