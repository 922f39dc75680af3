#pragma once
// The sheet listing the photo files an engine saved in this run: "Saved Photos (n)" with a
// "Done" button, a thumbnail grid (or "No photos yet"), and, on a click on a thumbnail, a second
// sheet with the full-size photo, its file information and paging to its neighbours. It only
// reads files, and its list is fixed while it is open. GUI thread only.

#include "KivoUIKit/PhotoDetailView.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

namespace KivoUIKit {
class PhotoGrid;
}

namespace KivoPTPUIKit {

class SavedPhotoLoader;

// Shows `content` in a window-modal sheet over `over`'s window, at least `minimum` and at first
// `ideal` large; the sheet deletes itself (and the content) when closed.
QDialog* presentPhotoSheet(QWidget* over, QWidget* content, QSize minimum, QSize ideal);

class SavedPhotosListView : public QWidget {
    Q_OBJECT
public:
    explicit SavedPhotosListView(QList<QUrl> photoURLs, QWidget* parent = nullptr);

    const QList<QUrl>& photoURLs() const { return m_photoURLs; }
    QString title() const;
    std::optional<qint64> selectedIndex() const { return m_selectedIndex; }

    // A click on the grid cell of `id`: opens the detail of the first photo with that identity.
    void selectPhoto(const QString& id);
    void showPrevious();
    void showNext();
    // Closes the detail sheet (Done, Escape or the window's own close do the same).
    void closeDetail();

    // Called by "Done"; default closes the window.
    std::function<void()> dismiss;

    KivoUIKit::PhotoGrid* grid() const { return m_grid; }
    QDialog* detailSheet() const { return m_detailSheet; }
    KivoUIKit::PhotoDetailView* detailView() const { return m_detail; }
    SavedPhotoLoader& loader() const { return *m_loader; }

    QSize sizeHint() const override { return {720, 600}; }

private:
    void select(qint64 index);
    void showDetail();

    QList<QUrl> m_photoURLs;
    QHash<QString, QUrl> m_urlById;
    SavedPhotoLoader* m_loader;
    KivoUIKit::PhotoGrid* m_grid = nullptr;
    std::optional<qint64> m_selectedIndex;
    QPointer<QDialog> m_detailSheet;
    QPointer<KivoUIKit::PhotoDetailView> m_detail;
};

} // namespace KivoPTPUIKit
