#pragma once
// A scrolling grid of photo thumbnails. The caller owns the photos: it hands the grid the items'
// identities and callbacks that give a thumbnail at hand, ask for a missing one, tell selection
// and caption, and react to taps. The grid owns the layout (how many columns fit, how wide the
// cells are), draws only the cells in view, asks for an item's thumbnail each time its cell
// comes into view, and scrolls back to the top on request. Without its own scroll view the grid
// is as tall as its rows, has no padding and leaves scrolling to the caller's scroll area (it
// still asks only for the thumbnails of cells the caller shows). GUI thread only; the callbacks
// run there and must return quickly (loading belongs behind requestThumbnail).

#include "KivoUIKit/PhotoGridCell.h"

#include <QAbstractScrollArea>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>

class QTimer;

namespace KivoUIKit {

class PhotoGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct Options {
        double minimumCellSize = 110;
        std::optional<double> maximumCellSize;   // present: the grid computes fixed columns itself
        bool fixedCellSize = false;              // without a maximum: every cell exactly the minimum
        double cellSpacing = 8;
        double cornerRadius = 8;
        std::optional<double> aspectRatio;
        PhotoContentMode cellContentMode = PhotoContentMode::fit;
        double imagePadding = 2;
        PhotoGridCellStyle cellStyle = PhotoGridCellStyle::plain;
        bool includesScrollView = true;
    };
    // Each takes the item's identity. Absent callbacks switch their feature off.
    struct Callbacks {
        std::function<std::optional<QImage>(const QString&)> thumbnailFor;
        std::function<void(const QString&)> requestThumbnail;
        std::function<bool(const QString&)> isSelected;
        std::function<void(const QString&)> onTap;
        std::function<void(const QString&)> onDoubleTap;
        std::function<std::optional<QString>(const QString&)> caption;
        // Drawn over the item's cell.
        std::function<void(QPainter&, const QRectF&, const QString&)> cellOverlay;
        // Wraps or replaces each finished cell: gets the cell's whole rectangle (caption included)
        // and a function that paints the cell as the grid would; not calling it replaces the cell.
        std::function<void(QPainter&, const QRectF&, const QString&, const std::function<void()>& paintCell)> decorateCell;
    };

    struct Layout {
        qint64 columns = 1;
        double cellWidth = 0;
        double gridWidth = 0;
        friend bool operator==(const Layout&, const Layout&) = default;
    };
    // With a maximum cell size: as many columns of at least `m` as `w` holds, never more than
    // the items (at least one), each as wide as the width allows up to `maxCell`. A spacing
    // and minimum that do not add up to a positive width, or a width too large to count
    // columns in, give one column.
    static Layout fixedColumns(double w, double m, double s, double maxCell, qint64 items);
    // Without one: as many columns of at least `m` as fit, sharing the rest (or exactly `m` wide).
    static Layout adaptiveColumns(double w, double m, double s, bool fixedCellSize);

    PhotoGrid(Options options, Callbacks callbacks, QWidget* parent = nullptr);

    void setItems(const QStringList& ids);
    const QStringList& items() const { return m_items; }
    // A counter: every change to another value scrolls back to the first item (with the grid's
    // own scroll view only).
    void setScrollToTopTrigger(qint64 value);
    // Redraw after the caller's thumbnails, selection or captions changed.
    void refresh();

    Layout currentLayout() const;
    // The cell rectangles in viewport coordinates, by item position (only for laid-out items).
    QRectF cellRect(qsizetype index) const;
    qsizetype itemAt(const QPoint& viewportPoint) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    static constexpr double scrollPadding = 12;
    static constexpr double captionGap = 6;
    double padding() const { return m_options.includesScrollView ? scrollPadding : 0; }
    QRectF shownRect() const;
    void paintCell(QPainter& painter, qsizetype index, const QRectF& rect);
    double rowHeight(qsizetype row, const Layout& layout) const;
    double captionHeight() const;
    void relayout();
    void requestVisibleThumbnails();
    PhotoGridCell cellFor(const QString& id) const;

    Options m_options;
    Callbacks m_callbacks;
    QStringList m_items;
    QList<double> m_rowTops;   // content y of each row, plus the end
    QSet<QString> m_inView;
    qint64 m_scrollTrigger = 0;
    QTimer* m_singleTap = nullptr;
    QString m_pendingTap;
    QRect m_lastShown;
};

} // namespace KivoUIKit
