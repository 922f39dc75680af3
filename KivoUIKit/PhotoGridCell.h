#pragma once
// One thumbnail of the photo grid: the picture (or a placeholder symbol while there is none) in
// one of three looks — a plain rounded tile on a faint grey backdrop, or a white mat with a
// shadow (matted, polaroid) — with a selection ring. The cell keeps its aspect ratio (square by
// default) and fills the width it is given. Drawn by the grid with paint(); GUI thread.

#include "KivoUIKit/PhotoFrame.h"

#include <QImage>
#include <QSizeF>

#include <optional>

namespace KivoUIKit {

enum class PhotoGridCellStyle { plain, matted, polaroid };
enum class PhotoContentMode { fit, fill };

struct PhotoGridCell {
    std::optional<QImage> thumbnail;
    double cornerRadius = 8;
    std::optional<double> aspectRatio;   // width / height; absent: square
    PhotoContentMode contentMode = PhotoContentMode::fit;
    double imagePadding = 2;
    PhotoGridCellStyle style = PhotoGridCellStyle::plain;
    bool selected = false;

    // The cell's height for a width.
    double height(double width) const;
    // The frame a matted or polaroid cell draws (margin at least 4); none for a plain cell.
    static std::optional<PhotoFrame> frameFor(PhotoGridCellStyle style, double margin, double cornerRadius, bool selected);
    std::optional<PhotoFrame> frame() const { return frameFor(style, std::max(imagePadding, 4.0), cornerRadius, selected); }
    // Where the picture lands inside `cell` for a picture of `imageSize` (the placeholder's mat
    // fills the cell when there is no picture).
    QRectF pictureRect(const QRectF& cell, QSizeF imageSize) const;

    void paint(QPainter& painter, const QRectF& cell) const;
};

// `size` scaled to fit inside `bounds`, centred; the whole bounds for an empty size.
QRectF fittedRect(const QRectF& bounds, QSizeF size);

} // namespace KivoUIKit
