#pragma once
// Mounting a picture like a printed photograph: a mat with margins (a deeper bottom "chin" for
// the polaroid look), an optional line around the picture, an optional drop shadow under the
// mat and a selection ring drawn inside the mat's edge (so selecting changes no size). The three
// presets fix everything but the margin, the shadow switch and the selection. Painting helpers
// for the photo grid's cells; GUI thread (QPainter).

#include <QColor>
#include <QMarginsF>
#include <QRectF>

class QPainter;
class QImage;

namespace KivoUIKit {

struct PhotoFrame {
    double margin = 0;
    double chin = 0;
    double cornerRadius = 0;
    double borderWidth = 0;
    QColor borderColor = Qt::black;
    QColor background = Qt::white;
    bool dropShadow = false;
    double shadowRadius = 0;
    double shadowYOffset = 0;
    bool selected = false;
    QColor selectionColor;
    double selectionWidth = 3;

    static PhotoFrame polaroidStyle(double margin, bool dropShadow, bool selected);
    static PhotoFrame mattedStyle(double margin, double cornerRadius, bool dropShadow, bool selected);
    static PhotoFrame borderedMatStyle(double margin, double borderWidth, QColor borderColor, bool dropShadow,
                                       bool selected);

    // The mat around the picture: margin above and beside it, chin + margin below.
    QMarginsF matMargins() const { return {margin, margin, margin, chin + margin}; }
    // The mat's rectangle for a picture drawn in `picture`.
    QRectF matRect(const QRectF& picture) const { return picture + matMargins(); }

    // Draws shadow, mat, `image` scaled into `picture`, the line around it and the ring.
    void paint(QPainter& painter, const QRectF& picture, const QImage& image) const;
};

// The accent colour of the running style (selection rings).
QColor accentColor();

} // namespace KivoUIKit
