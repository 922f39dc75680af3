/*
 * Keeps one photo of a fixed list on screen, following an optional index. The constructor,
 * setPresentedIndex and the detail view's step callbacks all end in present(), which looks up the
 * item's record, builds a preview from its thumbnail and then creates, updates or removes the
 * detail view. An index without a record counts as nothing presented.
 */
#include "KivoUIKit/InspectorSheet.h"

#include "KivoUIKit/PhotoDetailView.h"
#include "KivoUIKit/PhotoFrame.h"
#include "KivoUIKit/PhotoGridCell.h"
#include "KivoUIKit/SymbolIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace KivoUIKit {

PhotoDetailPreview::PhotoDetailPreview(std::optional<QImage> thumbnail, QWidget* parent)
    : QWidget(parent), m_thumbnail(std::move(thumbnail))
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void PhotoDetailPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF room = rect();
    if (m_thumbnail && !m_thumbnail->isNull()) {
        PhotoFrame mat = PhotoFrame::mattedStyle(8, 0, true, false);
        mat.shadowRadius = 12;
        mat.shadowYOffset = 6;
        // The mat and the shadow's drop of 6 come off the room before fitting, so the picture
        // leaves space for both.
        const QRectF picture = fittedRect(room - mat.matMargins() - QMarginsF(0, 0, 0, mat.shadowYOffset),
                                          QSizeF(m_thumbnail->size()));
        mat.paint(painter, picture, *m_thumbnail);
        return;
    }
    const QRectF box = fittedRect(room, QSizeF(4, 3));
    QPainterPath shape;
    shape.addRoundedRect(box, 12, 12);
    painter.fillPath(shape, QColor(128, 128, 128, int(255 * 0.15)));
    const QIcon icon = SymbolIcons::icon(QStringLiteral("photo"));
    if (!icon.isNull()) icon.paint(&painter, fittedRect(box, QSizeF(48, 48)).toRect());
}

InspectorSheet::InspectorSheet(QStringList items, std::optional<qint64> presentedIndex, Sources sources, QWidget* parent)
    : QWidget(parent), m_items(std::move(items)), m_index(presentedIndex), m_sources(std::move(sources))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    present();
}

QList<qint64> InspectorSheet::prefetchOrder(qint64 i, qint64 count)
{
    // For three items, index 0 gives {0, 1}, index 1 gives {1, 0, 2} and index 2 gives {2, 1}.
    if (i < 0 || i >= count) return {};
    QList<qint64> order{i};
    if (i - 1 >= 0) order << i - 1;
    if (i + 1 < count) order << i + 1;
    return order;
}

void InspectorSheet::setPresentedIndex(std::optional<qint64> index)
{
    m_index = index;
    present();
}

void InspectorSheet::present()
{
    const qint64 count = m_items.size();
    std::optional<KivoCore::UnifiedPhotoInfo> info;
    if (m_index && *m_index >= 0 && *m_index < count && m_sources.infoFor) info = m_sources.infoFor(m_items[*m_index]);
    if (!info) {
        // The QPointer turns null by itself, so the next valid index builds a new view; clearing
        // the prefetch mark lets that index prefetch again.
        delete m_detail;
        m_prefetchedFor.reset();
        return;
    }
    const qint64 i = *m_index;
    PhotoDetailView::Photo photo{*info, i, count, i + 1, i >= 1, i + 1 < count};
    auto* preview = new PhotoDetailPreview(m_sources.thumbnailFor ? m_sources.thumbnailFor(m_items[i]) : std::nullopt);
    if (m_detail) {
        // Same place in the sheet: the drawer carries over, the zoom resets for the new index.
        m_detail->show(std::move(photo), preview);
    } else {
        // The signal follows the update, so slots already read the new index. setPresentedIndex
        // itself emits nothing, which keeps a bound caller from looping.
        auto step = [this](qint64 delta) {
            if (!m_index) return;
            const qint64 next = *m_index + delta;
            setPresentedIndex(next);
            emit presentedIndexChanged(next);
        };
        m_detail = new PhotoDetailView(std::move(photo), true, [step] { step(-1); }, [step] { step(+1); }, preview, this);
        layout()->addWidget(m_detail);
    }
    // An empty mark differs from every index. Presenting the same index again refreshes the view
    // but does not repeat the prefetch.
    if (m_prefetchedFor != i) {
        m_prefetchedFor = i;
        if (m_sources.prefetch)
            for (const qint64 at : prefetchOrder(i, count)) m_sources.prefetch(m_items[at]);
    }
}

} // namespace KivoUIKit
