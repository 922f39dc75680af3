#pragma once
// Small drawing pieces the camera views share: a filled status dot, a one-line label that cuts
// its text at the end with an ellipsis, and the rounded tile background of photo tiles.

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QWidget>

class QPainter;
class QPushButton;

namespace KivoPTPUIKit {

class StatusDot : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(int diameter, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QColor color() const { return m_color; }
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int m_diameter;
    QColor m_color = Qt::gray;
};

// One line of text, cut at its end with "…" when it does not fit; an optional icon drawn right
// after the text, as part of the same run (it goes with the text when the text is cut).
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    // A text ending in `tail` is shortened before the tail: the tail (a state, a count and its
    // reason), with the dash that leads to it, stays whole while the head (a camera's name) fits
    // or goes. A tail wider than the label gives up its detail first (what follows its first
    // " — ", before " · ") and keeps its first words and its count; only then is its middle cut.
    // Empty: plain elision at the end.
    void setKeptTail(const QString& tail);
    // The text as drawn at the label's current width.
    QString shownText() const;
    void setTrailingIcon(const QIcon& icon);  // null: none
    bool hasTrailingIcon() const { return !m_icon.isNull(); }
    void setTextColor(const QColor& color);   // invalid: the palette's text colour
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text;
    QString m_tail;
    QIcon m_icon;
    QColor m_color;
};

// Prepares `painter` for a photo tile: smooth drawing, clipped to the rounded rectangle (radius 6)
// and the tile background drawn, as the last-shot view and the thumbnail tiles share.
void beginTile(QPainter& painter, const QRectF& rect, const QPalette& palette);

// A row that opens a further view: symbol, title (a child QLabel named "title"), flexible space
// and a trailing chevron; the whole row is the button.
QPushButton* entryRowButton(const QString& symbol, const QString& title, QWidget* parent);

// A symbol's pixmap at `size` with every drawn pixel in `color`; null for an unknown symbol.
QPixmap tintedSymbol(const QString& symbol, int size, const QColor& color);

// A wrapping caption (11 px, secondary colour), as under sections and locked rows.
QLabel* captionLabel(const QString& text, QWidget* parent);

// A caption font: the widget font at `pixelSize` pixels.
QFont sizedFont(const QFont& base, int pixelSize, bool monospace = false);

// The secondary text colour of a palette (text at reduced strength).
QColor secondaryTextColor(const QPalette& palette);
QColor tertiaryTextColor(const QPalette& palette);

} // namespace KivoPTPUIKit
