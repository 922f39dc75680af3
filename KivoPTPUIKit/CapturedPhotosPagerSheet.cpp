/*
 * Shows saved photo files one at a time by turning the current position into a photo description
 * and a picture for a single, reused detail viewer. Construction, paging and the loader's signal
 * all end in render(), which reads m_index and whatever the loader holds for that file's key. Full
 * images are requested only by showEvent and moveTo, so building the sheet loads none.
 */
#include "KivoPTPUIKit/CapturedPhotosPagerSheet.h"

#include "KivoPTPUIKit/SavedPhotoLoader.h"
#include "KivoUIKit/InspectorSheet.h"
#include "KivoUIKit/PhotoDetailView.h"

#include <QVBoxLayout>

namespace KivoPTPUIKit {

using KivoUIKit::PhotoDetailView;

CapturedPhotosPagerSheet::CapturedPhotosPagerSheet(QList<QUrl> photoURLs, std::optional<QImage> latestImage,
                                                   QUrl latestImageURL, QWidget* parent)
    : QWidget(parent), m_photoURLs(std::move(photoURLs)), m_latestImage(std::move(latestImage)),
      m_loader(new SavedPhotoLoader(this))
{
    // A file that is not listed gives -1, like an empty URL; both positions then stay 0 and the
    // latest image stands in for the first file.
    if (const qint64 at = latestImageURL.isEmpty() ? -1 : m_photoURLs.indexOf(latestImageURL); at >= 0) {
        m_latestIndex = at;
        m_index = at;
    }
    setMinimumSize(600, 500);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // A load can finish after the user has paged on, so only the key now on screen causes a
    // redraw.
    connect(m_loader, &SavedPhotoLoader::fullImageLoaded, this, [this](const QString& key) {
        if (indexIsValid() && IdentifiableURL{m_photoURLs[m_index]}.id() == key) render();
    });
    render();
}

void CapturedPhotosPagerSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (indexIsValid()) m_loader->loadFullImage(m_photoURLs[m_index]);
}

void CapturedPhotosPagerSheet::showPrevious() { moveTo(m_index - 1); }

void CapturedPhotosPagerSheet::showNext() { moveTo(m_index + 1); }

void CapturedPhotosPagerSheet::moveTo(qint64 index)
{
    // With three photos, showNext at position 2 asks for 3 and is dropped; an empty list rejects
    // every position.
    if (index < 0 || index >= m_photoURLs.size()) return;
    m_index = index;
    render();
    m_loader->loadFullImage(m_photoURLs[index]);
}

void CapturedPhotosPagerSheet::render()
{
    std::optional<PhotoDetailView::Photo> photo;
    std::optional<QImage> picture;
    if (indexIsValid()) {
        const qint64 n = m_photoURLs.size();
        const QUrl& url = m_photoURLs[m_index];
        const QString key = IdentifiableURL{url}.id();
        const std::optional<QImage> full = m_loader->fullImage(key);
        photo = PhotoDetailView::Photo{
            SavedPhotoInfo::makePhotoInfo(url, m_loader->facts(key), m_loader->fullImageSize(key), SavedPhotoInfo::Form::pager),
            m_index, n, std::nullopt, m_index > 0, m_index < n - 1};
        // Until its file's own picture is in, the engine's latest image stands for it.
        picture = full ? full : (m_index == m_latestIndex ? m_latestImage : std::nullopt);
    } else if (m_latestImage) {
        photo = PhotoDetailView::Photo{SavedPhotoInfo::latestCaptureInfo(*m_latestImage), 0, 0, std::nullopt, false, false};
        picture = m_latestImage;
    }
    if (!photo) return;
    auto* preview = new KivoUIKit::PhotoDetailPreview(picture);
    if (m_detail) {
        m_detail->show(std::move(*photo), preview);
        return;
    }
    // The paging callbacks are set once, when the viewer is built. That holds because the URL list
    // does not change after construction and moveTo keeps m_index in range.
    const bool pages = indexIsValid();
    m_detail = new PhotoDetailView(std::move(*photo), true, pages ? std::function<void()>([this] { showPrevious(); }) : nullptr,
                                   pages ? std::function<void()>([this] { showNext(); }) : nullptr, preview, this);
    layout()->addWidget(m_detail);
}

} // namespace KivoPTPUIKit
