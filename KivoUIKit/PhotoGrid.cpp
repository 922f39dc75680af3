/*
 * Arranges thumbnails in rows of equally wide cells, paints those near the visible part and turns
 * clicks into callbacks. relayout() turns the items, options and viewport width into m_rowTops,
 * and cellRect() derives a rectangle from that table and the scroll position. Painting, hit
 * testing and thumbnail requests all go through cellRect(), so the table must be rebuilt before
 * they run on changed items or a changed width; setItems() and resizeEvent() see to that. m_inView
 * holds the ids seen in view at the last look, so a thumbnail is requested when its cell enters.
 */
#include "KivoUIKit/PhotoGrid.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <cmath>

namespace KivoUIKit {

PhotoGrid::Layout PhotoGrid::fixedColumns(double w, double m, double s, double maxCell, qint64 items)
{
    // n cells and n - 1 gaps fit when n * m + (n - 1) * s <= w, which is n <= (w + s) / (m + s).
    // With w 500, m 110 and s 8 that is 508 / 118 = 4.3, so 4 columns.
    const double q = (w + s) / (m + s);
    qint64 fit = 1;
    // 2^63 is exactly representable; anything from there up cannot be counted in columns.
    if (m + s > 0 && std::isfinite(q) && q >= -9223372036854775808.0 && q < 9223372036854775808.0)
        fit = std::max<qint64>(qint64(q), 1);
    // Two items in a width of 500 get two columns, not four, and with a maxCell of 150 a grid 308
    // wide that cellRect() centres. The lower bound of 1 keeps an empty list from causing a
    // division by zero below.
    const qint64 columns = std::min(fit, std::max<qint64>(items, 1));
    const double cell = std::min((w - double(columns - 1) * s) / double(columns), maxCell);
    return {columns, cell, double(columns - 1) * s + double(columns) * cell};
}

PhotoGrid::Layout PhotoGrid::adaptiveColumns(double w, double m, double s, bool fixedCellSize)
{
    const double q = (w + s) / (m + s);
    qint64 columns = 1;
    // The comparisons also reject values whose cast to an integer would be undefined. A width
    // below the minimum stays at one column, whose cell then shrinks to the width unless the size
    // is fixed.
    if (m + s > 0 && std::isfinite(q) && q >= 1 && q < 1e6) columns = qint64(q);
    const double cell = fixedCellSize ? m : std::max((w - double(columns - 1) * s) / double(columns), 0.0);
    return {columns, cell, double(columns - 1) * s + double(columns) * cell};
}

PhotoGrid::PhotoGrid(Options options, Callbacks callbacks, QWidget* parent)
    : QAbstractScrollArea(parent), m_options(options), m_callbacks(std::move(callbacks))
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(m_options.includesScrollView ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // The fixed vertical policy goes with relayout(), which sets the height from the rows in this
    // mode.
    if (!m_options.includesScrollView) setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_singleTap = new QTimer(this);
    m_singleTap->setSingleShot(true);
    connect(m_singleTap, &QTimer::timeout, this, [this] {
        // The list may have changed while the timer ran, so the tap is dropped if its item is
        // gone. Keeping the id instead of a position makes reordering harmless.
        if (m_callbacks.onTap && m_items.contains(m_pendingTap)) m_callbacks.onTap(m_pendingTap);
    });
}

void PhotoGrid::setItems(const QStringList& ids)
{
    m_items = ids;
    // Forgetting removed ids means that one which later returns to the list counts as newly in
    // view and is requested again.
    m_inView.intersect(QSet<QString>(ids.cbegin(), ids.cend()));
    relayout();
}

void PhotoGrid::setScrollToTopTrigger(qint64 value)
{
    if (value == m_scrollTrigger) return;
    m_scrollTrigger = value;
    if (!m_items.isEmpty() && m_options.includesScrollView) verticalScrollBar()->setValue(0);
}

void PhotoGrid::refresh() { viewport()->update(); }

PhotoGrid::Layout PhotoGrid::currentLayout() const
{
    // Padding applies on both sides, and a viewport narrower than that counts as width zero, not
    // negative.
    const double width = std::max(0.0, viewport()->width() - 2 * padding());
    if (m_options.maximumCellSize)
        return fixedColumns(width, m_options.minimumCellSize, m_options.cellSpacing, *m_options.maximumCellSize,
                            m_items.size());
    return adaptiveColumns(width, m_options.minimumCellSize, m_options.cellSpacing, m_options.fixedCellSize);
}

double PhotoGrid::captionHeight() const { return QFontMetricsF(font()).lineSpacing() * 2; }

// The cell's height plus the tallest caption in the row, so all cells of a row share a top edge
// and the next row clears every caption. Captions are measured wrapped to the cell width and count
// for at most two lines; a row without any text gets no caption room. A square cell 119 wide with
// one caption 16 high gives 119 + 6 + 16 = 141.
double PhotoGrid::rowHeight(qsizetype row, const Layout& layout) const
{
    PhotoGridCell shape;
    shape.aspectRatio = m_options.aspectRatio;
    double height = shape.height(layout.cellWidth);
    if (!m_callbacks.caption) return height;
    double caption = 0;
    for (qsizetype i = row * layout.columns; i < std::min<qsizetype>((row + 1) * layout.columns, m_items.size()); ++i)
        if (const auto text = m_callbacks.caption(m_items[i]))
            caption = std::max(caption, captionGap + std::min(captionHeight(),
                                                              QFontMetricsF(font()).boundingRect(QRectF(0, 0, layout.cellWidth, 1e6),
                                                                                                 Qt::TextWordWrap | Qt::AlignHCenter, *text).height()));
    return height + caption;
}

void PhotoGrid::relayout()
{
    const Layout layout = currentLayout();
    m_rowTops.clear();
    double y = padding();
    // Rounds up: 10 items in 4 columns give (10 + 3) / 4 = 3 rows, and no items give none. Both
    // layout functions return at least one column, so the division holds.
    const qsizetype rows = (m_items.size() + layout.columns - 1) / layout.columns;
    for (qsizetype row = 0; row < rows; ++row) {
        m_rowTops.append(y);
        y += rowHeight(row, layout) + m_options.cellSpacing;
    }
    // The extra last entry is the content's full height, with the gap after the last row taken
    // back. Three rows of 119 with spacing 8 and padding 12 start at 12, 139 and 266 and end at
    // 393 - 8 + 12 = 397.
    m_rowTops.append(rows ? y - m_options.cellSpacing + padding() : 2 * padding());
    if (!m_options.includesScrollView) {
        // As tall as its rows: the caller's scroll area does the scrolling.
        const int height = int(std::ceil(m_rowTops.back()));
        // Setting the height can bring a resize event and with it another relayout(); acting only
        // on a difference ends that cycle.
        if (height != this->height() || minimumHeight() != height) setFixedHeight(height);
    }
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(m_rowTops.back())) - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    viewport()->update();
    requestVisibleThumbnails();
}

QRectF PhotoGrid::cellRect(qsizetype index) const
{
    const Layout layout = currentLayout();
    const qsizetype row = index / layout.columns;
    // The table has one entry more than there are rows, so a valid row needs row + 1 to be inside
    // it. Before the first relayout() it is empty and every index gives a null rectangle.
    if (index < 0 || row + 1 >= m_rowTops.size()) return {};
    const double available = std::max(0.0, viewport()->width() - 2 * padding());
    // Leftover width is split evenly to centre the grid. A grid wider than the room, possible with
    // a fixed cell size, starts at the padding instead of moving left out of view.
    const double left = padding() + std::max(0.0, (available - layout.gridWidth) / 2);
    const double x = left + double(index % layout.columns) * (layout.cellWidth + m_options.cellSpacing);
    PhotoGridCell shape;
    shape.aspectRatio = m_options.aspectRatio;
    return QRectF(x, m_rowTops[row] - verticalScrollBar()->value(), layout.cellWidth, shape.height(layout.cellWidth));
}

qsizetype PhotoGrid::itemAt(const QPoint& point) const
{
    // Captions and gaps lie outside the cell rectangles, so a point there gives -1.
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (cellRect(i).contains(point)) return i;
    return -1;
}

PhotoGridCell PhotoGrid::cellFor(const QString& id) const
{
    PhotoGridCell cell;
    if (m_callbacks.thumbnailFor) cell.thumbnail = m_callbacks.thumbnailFor(id);
    cell.cornerRadius = m_options.cornerRadius;
    cell.aspectRatio = m_options.aspectRatio;
    cell.contentMode = m_options.cellContentMode;
    cell.imagePadding = m_options.imagePadding;
    cell.style = m_options.cellStyle;
    cell.selected = m_callbacks.isSelected && m_callbacks.isSelected(id);
    return cell;
}

void PhotoGrid::paintCell(QPainter& painter, qsizetype index, const QRectF& rect)
{
    const QString& id = m_items[index];
    cellFor(id).paint(painter, rect);
    if (m_callbacks.cellOverlay) m_callbacks.cellOverlay(painter, rect, id);
    if (m_callbacks.caption)
        if (const auto text = m_callbacks.caption(id)) {
            painter.setPen(palette().color(QPalette::WindowText));
            const QRectF box(rect.left(), rect.bottom() + captionGap, rect.width(), captionHeight());
            // At most two lines; the rest is cut off.
            painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, *text);
        }
}

void PhotoGrid::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const QRectF visible = viewport()->rect();
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const QRectF rect = cellRect(i);
        const double captionRoom = m_callbacks.caption ? captionGap + captionHeight() : 0;
        // cellRect() leaves out the caption, so its two-line room is added here; otherwise a
        // caption would vanish as soon as its picture scrolled off the top.
        if (rect.bottom() + captionRoom < visible.top() || rect.top() > visible.bottom()) continue;
        if (!m_callbacks.decorateCell) {
            paintCell(painter, i, rect);
            continue;
        }
        // The outer save and restore keep painter changes made by the callback from reaching the
        // next cell; the inner pair keeps paintCell()'s pen from leaking into the callback.
        painter.save();
        m_callbacks.decorateCell(painter, rect.adjusted(0, 0, 0, captionRoom), m_items[i], [&] {
            painter.save();
            paintCell(painter, i, rect);
            painter.restore();
        });
        painter.restore();
    }
}

QRectF PhotoGrid::shownRect() const
{
    // Inside the caller's scroll area only the part it shows counts as in view.
    if (!m_options.includesScrollView) return viewport()->visibleRegion().boundingRect();
    return viewport()->rect();
}

bool PhotoGrid::viewportEvent(QEvent* event)
{
    // The caller's scroll area moves the grid without telling it; what it shows is repainted,
    // so a paint is the moment to look for cells that came into view.
    if (event->type() == QEvent::Paint && !m_options.includesScrollView) {
        const QRect shown = shownRect().toRect();
        if (shown != m_lastShown) {
            m_lastShown = shown;
            // Queued so that the request callbacks run after this paint, not inside it.
            // m_lastShown keeps repaints of an unchanged area from queuing more.
            QTimer::singleShot(0, this, &PhotoGrid::requestVisibleThumbnails);
        }
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void PhotoGrid::requestVisibleThumbnails()
{
    // Collects what is in view first, then asks in list order. An empty visible area leaves the
    // set empty, so cells are requested again once the grid is shown again.
    QSet<QString> now;
    const QRectF visible = shownRect();
    for (qsizetype i = 0; i < m_items.size() && !visible.isEmpty(); ++i) {
        const QRectF rect = cellRect(i);
        if (rect.isEmpty() || rect.bottom() < visible.top() || rect.top() > visible.bottom()) continue;
        now.insert(m_items[i]);
    }
    // A cell that comes (back) into view asks again; the caller tolerates repeats.
    for (const QString& id : std::as_const(m_items))
        if (now.contains(id) && !m_inView.contains(id) && m_callbacks.requestThumbnail) m_callbacks.requestThumbnail(id);
    m_inView = now;
}

void PhotoGrid::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void PhotoGrid::scrollContentsBy(int, int)
{
    // Row tops are content coordinates and cellRect() subtracts the scroll position, so scrolling
    // needs a repaint but no new layout.
    viewport()->update();
    requestVisibleThumbnails();
}

void PhotoGrid::mouseReleaseEvent(QMouseEvent* event)
{
    const qsizetype index = itemAt(event->position().toPoint());
    if (index < 0 || event->button() != Qt::LeftButton) return;
    if (!m_callbacks.onDoubleTap) {
        if (m_callbacks.onTap) m_callbacks.onTap(m_items[index]);
        return;
    }
    // With a double-tap action, a single tap waits to see whether a second one follows.
    m_pendingTap = m_items[index];
    if (m_callbacks.onTap) m_singleTap->start(QApplication::doubleClickInterval());
}

void PhotoGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    const qsizetype index = itemAt(event->position().toPoint());
    if (index < 0 || !m_callbacks.onDoubleTap) return;
    m_singleTap->stop();
    m_callbacks.onDoubleTap(m_items[index]);
}

} // namespace KivoUIKit
