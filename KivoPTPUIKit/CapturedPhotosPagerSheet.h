#pragma once
// The sheet that pages through the photo files an engine saved, one at a time, with the detail
// viewer. It opens on the file of the engine's latest captured image (the first position when
// that file is not given or not listed) and shows that image there until the file's own picture
// has loaded; with no files it shows that image alone as "Latest Capture" (or nothing without
// one). It only reads files. GUI thread only.

#include "KivoUIKit/PhotoDetailView.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace KivoPTPUIKit {

class SavedPhotoLoader;

class CapturedPhotosPagerSheet : public QWidget {
    Q_OBJECT
public:
    // `latestImageURL`: the saved file `latestImage` was decoded from. The engine lists a new
    // file last until its next rescan puts it first, so the file's position is looked up.
    CapturedPhotosPagerSheet(QList<QUrl> photoURLs, std::optional<QImage> latestImage, QUrl latestImageURL = {},
                             QWidget* parent = nullptr);

    qint64 index() const { return m_index; }
    void showPrevious();
    void showNext();

    // The viewer shown, or null when there is nothing to show.
    KivoUIKit::PhotoDetailView* detailView() const { return m_detail; }
    SavedPhotoLoader& loader() const { return *m_loader; }

    QSize sizeHint() const override { return {900, 700}; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool indexIsValid() const { return m_index >= 0 && m_index < m_photoURLs.size(); }
    void moveTo(qint64 index);
    void render();

    QList<QUrl> m_photoURLs;
    std::optional<QImage> m_latestImage;
    qint64 m_index = 0;
    qint64 m_latestIndex = 0;  // where `m_latestImage` stands in for its file
    SavedPhotoLoader* m_loader;
    QPointer<KivoUIKit::PhotoDetailView> m_detail;
};

} // namespace KivoPTPUIKit
