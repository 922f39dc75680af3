/*
 * Shows a fixed list of photo files as a grid and opens one at a time in a second sheet. A tap or
 * a paging step goes through select, which stores m_selectedIndex, draws what the loader has
 * cached and then asks for the full picture. The loader answers by signal, and showDetail runs
 * again to fill the same sheet. m_selectedIndex links these steps: it decides which finished load
 * is drawn, and it is cleared once the detail sheet is destroyed.
 */
#include "KivoPTPUIKit/SavedPhotosListView.h"

#include "KivoPTPUIKit/SavedPhotoLoader.h"
#include "KivoUIKit/InspectorSheet.h"
#include "KivoUIKit/PhotoDetailView.h"
#include "KivoUIKit/PhotoGrid.h"
#include "KivoUIKit/SymbolIcons.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace KivoPTPUIKit {

using KivoUIKit::PhotoDetailView;

// The title is copied once, so `content` needs its window title before this call. open() returns
// at once, and the returned pointer dangles after the sheet has closed; a caller that keeps it
// should hold a QPointer, as m_detailSheet does.
QDialog* presentPhotoSheet(QWidget* over, QWidget* content, QSize minimum, QSize ideal)
{
    auto* sheet = new QDialog(over ? over->window() : nullptr, Qt::Sheet);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(content->windowTitle());
    sheet->setMinimumSize(minimum);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 0, 0, 0);
    content->setParent(sheet);
    column->addWidget(content);
    sheet->resize(ideal);
    sheet->open();
    return sheet;
}

SavedPhotosListView::SavedPhotosListView(QList<QUrl> photoURLs, QWidget* parent)
    : QWidget(parent), m_photoURLs(std::move(photoURLs)), m_loader(new SavedPhotoLoader(this))
{
    setWindowTitle(title());
    setMinimumSize(480, 400);
    // window() is looked up at the click, not here, so it finds the sheet this view was placed in
    // after construction.
    dismiss = [this] { window()->close(); };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 10, 12, 10);
    auto* heading = new QLabel(title(), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, [this] {
        // An owner may set dismiss to an empty function, and calling that would throw.
        if (dismiss) dismiss();
    });
    bar->addWidget(heading);
    bar->addStretch(1);
    bar->addWidget(done);
    column->addLayout(bar);

    if (m_photoURLs.isEmpty()) {
        column->addStretch(1);
        auto* symbol = new QLabel(this);
        symbol->setAlignment(Qt::AlignCenter);
        const QIcon icon = KivoUIKit::SymbolIcons::icon(QStringLiteral("photo.on.rectangle.angled"));
        if (!icon.isNull()) symbol->setPixmap(icon.pixmap(48, 48));
        auto* headline = new QLabel(QStringLiteral("No photos yet"), this);
        headline->setAlignment(Qt::AlignCenter);
        headline->setFont(bold);
        auto* hint = new QLabel(QStringLiteral("Captured photos will appear here"), this);
        hint->setAlignment(Qt::AlignCenter);
        hint->setForegroundRole(QPalette::PlaceholderText);
        for (QLabel* line : {symbol, headline, hint}) {
            column->addWidget(line);
            column->addSpacing(12);
        }
        column->addStretch(1);
        // Without photos no grid is built, so grid() returns null and no loader signal is
        // connected.
        return;
    }

    QStringList ids;
    for (const QUrl& url : std::as_const(m_photoURLs)) {
        ids << IdentifiableURL{url}.id();
        m_urlById.insert(ids.back(), url);
    }
    KivoUIKit::PhotoGrid::Callbacks callbacks;
    callbacks.thumbnailFor = [this](const QString& id) { return m_loader->thumbnail(id); };
    // Only starts a load; the picture reaches the grid later, through thumbnailLoaded and refresh,
    // and is then read with thumbnailFor.
    callbacks.requestThumbnail = [this](const QString& id) { m_loader->loadThumbnail(m_urlById.value(id)); };
    callbacks.onTap = [this](const QString& id) { selectPhoto(id); };
    m_grid = new KivoUIKit::PhotoGrid(KivoUIKit::PhotoGrid::Options{}, std::move(callbacks), this);
    m_grid->setItems(ids);
    column->addWidget(m_grid, 1);
    connect(m_loader, &SavedPhotoLoader::thumbnailLoaded, m_grid, &KivoUIKit::PhotoGrid::refresh);
    connect(m_loader, &SavedPhotoLoader::fullImageLoaded, this, [this](const QString& key) {
        // A load for a photo the user has already paged past still fills the cache but must not
        // redraw the sheet. With nothing selected, showDetail must not run either, since it would
        // open a new sheet.
        if (m_selectedIndex && IdentifiableURL{m_photoURLs[*m_selectedIndex]}.id() == key) showDetail();
    });
}

QString SavedPhotosListView::title() const
{
    return QStringLiteral("Saved Photos (") + QString::number(m_photoURLs.size()) + QStringLiteral(")");
}

void SavedPhotosListView::selectPhoto(const QString& id)
{
    for (qint64 i = 0; i < m_photoURLs.size(); ++i)
        if (IdentifiableURL{m_photoURLs[i]}.id() == id) return select(i);
}

void SavedPhotosListView::showPrevious()
{
    // At index 0 this tests -1 >= 0 and does nothing, so paging stops at the ends instead of
    // wrapping round.
    if (m_selectedIndex && *m_selectedIndex - 1 >= 0) select(*m_selectedIndex - 1);
}

void SavedPhotosListView::showNext()
{
    if (m_selectedIndex && *m_selectedIndex + 1 < m_photoURLs.size()) select(*m_selectedIndex + 1);
}

void SavedPhotosListView::select(qint64 index)
{
    m_selectedIndex = index;
    // Drawn before the load is requested, because a cached picture makes loadFullImage return
    // without a signal. An uncached one is shown without its image until fullImageLoaded calls
    // showDetail again.
    showDetail();
    m_loader->loadFullImage(m_photoURLs[index]);
}

void SavedPhotosListView::closeDetail()
{
    if (m_detailSheet) m_detailSheet->close();
}

void SavedPhotosListView::showDetail()
{
    const qint64 n = m_photoURLs.size();
    if (!m_selectedIndex || *m_selectedIndex < 0 || *m_selectedIndex >= n) return;
    const qint64 i = *m_selectedIndex;
    const QUrl& url = m_photoURLs[i];
    const QString key = IdentifiableURL{url}.id();
    const std::optional<QImage> full = m_loader->fullImage(key);
    // The last two flags tell whether a neighbour exists on either side: with n = 3, index 0 gives
    // false and true, index 2 gives true and false.
    PhotoDetailView::Photo photo{
        SavedPhotoInfo::makePhotoInfo(url, m_loader->facts(key), m_loader->fullImageSize(key), SavedPhotoInfo::Form::list),
        i, n, std::nullopt, i > 0, i < n - 1};
    auto* preview = new KivoUIKit::PhotoDetailPreview(full);
    // Paging and late loads reuse the open view, so a second sheet is not stacked on the first.
    if (m_detail) {
        m_detail->show(std::move(photo), preview);
        return;
    }
    m_detail = new PhotoDetailView(std::move(photo), true, [this] { showPrevious(); }, [this] { showNext(); }, preview);
    m_detail->setMinimumSize(600, 500);
    m_detailSheet = presentPhotoSheet(this, m_detail, QSize(600, 500), QSize(900, 700));
    // However the sheet closes, nothing is selected any more.
    connect(m_detailSheet, &QObject::destroyed, this, [this] { m_selectedIndex.reset(); });
}

} // namespace KivoPTPUIKit
