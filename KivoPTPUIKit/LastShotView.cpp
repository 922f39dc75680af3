/*
 * Paints the last shot as a square tile, falling back from the engine's in-memory image to a saved
 * file's decoded picture, then to that file's name, then to a caption. Two manager signals drive
 * the view: one for the image, one for the saved list, which feeds the newest-file tracker. Either
 * may start a decode on the thread pool, whose result is stored only if the view still shows the
 * same file. The shutter button and the thumbnail strip stand apart from that path.
 */
#include "KivoPTPUIKit/LastShotView.h"

#include "KivoCore/ImageHelpers.h"
#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "KivoPTPUIKit/SmallWidgets.h"
#include "KivoUIKit/SymbolIcons.h"
#include "KivoUIKit/PlainText.h"

#include <QCoro/QCoroFuture>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <functional>

namespace KivoPTPUIKit {

using KivoPTPKit::PTPCameraManaging;

namespace {

// One tile of the strip: the background and the thumbnail (filled and clipped) or the symbol.
class ThumbnailTile : public QWidget {
public:
    // The side stays a double for the drawing arithmetic while the widget takes its whole part, so
    // 60.5 gives a 60-pixel widget.
    ThumbnailTile(KivoPTPKit::CameraImage thumbnail, double side, QWidget* parent)
        : QWidget(parent), m_thumbnail(std::move(thumbnail)), m_side(side)
    {
        setFixedSize(int(side), int(side));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        beginTile(painter, QRectF(0, 0, m_side, m_side), palette());
        if (m_thumbnail && !m_thumbnail->isNull()) {
            painter.drawImage(PhotoThumbnailStrip::filledRect(m_thumbnail->size(), m_side), *m_thumbnail);
        } else {
            // The symbol takes 40% of the side: a 60-point tile gets a 24-pixel icon at (18, 18).
            const int icon = int(m_side * 0.4);
            KivoUIKit::SymbolIcons::icon(QStringLiteral("photo"))
                .paint(&painter, QRect(int(m_side - icon) / 2, int(m_side - icon) / 2, icon, icon), Qt::AlignCenter,
                       QIcon::Disabled);
        }
    }

private:
    KivoPTPKit::CameraImage m_thumbnail;
    double m_side;
};

// Reads and decodes a saved file's picture on the thread pool and hands it to the view, unless the
// view went or shows another file by then.
QCoro::Task<> readPicture(QPointer<LastShotView> view, QUrl file, int maxPixelSize,
                          std::function<void(LastShotView&, const QImage&)> deliver)
{
    // The worker gets copies of the path and size and never touches the view, which belongs to the
    // GUI thread.
    QFuture<std::optional<QImage>> reading = QtConcurrent::run(
        [path = file.toLocalFile(), maxPixelSize] { return KivoCore::ImageHelpers::thumbnailImage(path, maxPixelSize); });
    const std::optional<QImage> picture = co_await reading;
    // While the read was suspended the view may have been destroyed, which clears the QPointer, or
    // moved on to a newer file or an in-memory image. In the last case shownFile() is empty, so
    // the late picture is dropped as well.
    if (!view || view->shownFile() != file || !picture || picture->isNull()) co_return;
    deliver(*view, *picture);
}

// The pointer is taken by value so that the coroutine frame keeps its own guarded copy after
// press() has returned.
QCoro::Task<> fire(QPointer<PTPCameraManaging> camera)
{
    if (!camera) co_return;
    co_await camera->takePicture();
}

} // namespace

// --- NewestSavedPhoto ---

QUrl NewestSavedPhoto::update(const QList<QUrl>& urls)
{
    // Also true after an empty list, since the known set mirrors the last list; the next list then
    // counts as a first sight again.
    const bool firstSight = m_known.isEmpty();
    QUrl added;
    for (const QUrl& url : urls) {
        // There is no break, so of several unknown files the last in the list wins, matching the
        // engine's appending at the end.
        if (!m_known.contains(url)) added = url;
    }
    if (firstSight) {
        // Must be tested before `added`: at first sight every file is unknown and the loop has
        // picked the last one, which is the oldest in a newest-first list. So [C, B, A] gives C, a
        // following [C, B, A, D] gives D, and the rescan [D, C, B, A] brings nothing new and keeps
        // D.
        m_newest = urls.value(0);  // as listed by a rescan
    } else if (!added.isEmpty()) {
        m_newest = added;
    } else if (!urls.contains(m_newest)) {
        // The newest file has left the list; the first entry takes over, or an empty URL when the
        // list is empty.
        m_newest = urls.value(0);
    }
    // Replaced, not merged, so a file that leaves the list and comes back counts as new.
    m_known = QSet<QUrl>(urls.begin(), urls.end());
    return m_newest;
}

void paintSavedFile(QPainter& painter, const QRectF& rect, const QString& fileName, const QFont& font, const QPalette& palette)
{
    const QFont caption = sizedFont(font, 10);
    const QFontMetrics fm(caption);
    // Icon, gap and name are centred as one block: in a 100 by 100 rectangle with a 12-pixel line,
    // the icon is 40, the total 56 and the top 22.
    const int icon = int(std::min(rect.width(), rect.height()) * 0.4);
    const double total = icon + 4 + fm.height();
    const double top = rect.top() + (rect.height() - total) / 2;
    KivoUIKit::SymbolIcons::icon(QStringLiteral("photo"))
        .paint(&painter, QRect(int(rect.left() + (rect.width() - icon) / 2), int(top), icon, icon), Qt::AlignCenter);
    painter.setFont(caption);
    painter.setPen(palette.color(QPalette::WindowText));
    // Not clipped to the line: an underscore in the name sits below it.
    painter.drawText(QRectF(rect.left() + 4, top + icon + 4, rect.width() - 8, fm.height()),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip,
                     fm.elidedText(fileName, Qt::ElideMiddle, int(rect.width() - 8)));
}

// --- LastShotView ---

LastShotView::LastShotView(PTPCameraManaging* manager, double size, QWidget* parent) : QWidget(parent), m_size(size)
{
    setFixedSize(int(size), int(size));
    setManager(manager);
}

void LastShotView::setManager(PTPCameraManaging* manager)
{
    // Without this the old manager's signals would go on refreshing the view. On the first call
    // both handles are empty and disconnecting does nothing.
    disconnect(m_connection);
    disconnect(m_urlsConnection);
    m_manager = manager;
    // A fresh tracker treats the new manager's list as a first sight instead of taking its files
    // for additions to the old list.
    m_newest = {};
    if (manager) {
        m_connection = connect(manager, &PTPCameraManaging::lastCapturedImageChanged, this, [this] {
            loadShownFile();
            update();
        });
        m_urlsConnection = connect(manager, &PTPCameraManaging::savedPhotoURLsChanged, this, [this] {
            // The tracker has to see the new list before loadShownFile() asks it for the newest
            // file.
            if (m_manager) m_newest.update(m_manager->savedPhotoURLs());
            loadShownFile();
            update();
        });
        // The signal reports only later changes, so the list as it stands now is fed by hand.
        m_newest.update(manager->savedPhotoURLs());
    }
    loadShownFile();
    update();
}

void LastShotView::loadShownFile()
{
    // The engine keeps a preview only of photos it downloaded in this run; after a relaunch its
    // list still names the saved files, so the newest one's picture is read from disk.
    const QUrl file = shownFile();
    // The file is empty when an in-memory image is shown or nothing is saved. The second test
    // keeps repeated signals from decoding the same file again, including one whose decoding
    // failed.
    if (file.isEmpty() || file == m_requestedFile) return;
    m_requestedFile = file;
    // Decoded at about twice the tile's side: sharp on a high-density screen, small in memory.
    readPicture(this, file, int(std::ceil(m_size * 2)), [file](LastShotView& view, const QImage& picture) {
        // The file is stored with its picture so that showsFilePicture() can tell whether the
        // picture belongs to the file now shown.
        view.m_pictureFile = file;
        view.m_picture = picture;
        view.update();
    });
}

// m_picture keeps the previous file's image until the next one is decoded; comparing the files
// makes the view show the new name in that gap and not the wrong photo.
bool LastShotView::showsFilePicture() const
{
    const QUrl file = shownFile();
    return !file.isEmpty() && file == m_pictureFile && !m_picture.isNull();
}

QSize LastShotView::sizeHint() const { return {int(m_size), int(m_size)}; }

bool LastShotView::showsPlaceholder() const
{
    const auto image = m_manager ? m_manager->lastCapturedImage() : nullptr;
    return (!image || image->isNull()) && shownFile().isEmpty();
}

// A usable in-memory image takes precedence, and without a manager the result is empty even if the
// tracker still holds a file.
QUrl LastShotView::shownFile() const
{
    const auto image = m_manager ? m_manager->lastCapturedImage() : nullptr;
    if (!m_manager || (image && !image->isNull())) return {};
    return m_newest.url();
}

// A 6000 by 4000 image in a side of 120 becomes 120 by 80 at (0, 20). An empty size has no aspect
// to keep and gets the whole square.
QRectF LastShotView::fittedRect(QSizeF imageSize, double side)
{
    if (imageSize.isEmpty()) return {0, 0, side, side};
    const QSizeF fitted = imageSize.scaled(side, side, Qt::KeepAspectRatio);
    return {(side - fitted.width()) / 2, (side - fitted.height()) / 2, fitted.width(), fitted.height()};
}

// The order of the early returns has to match shownFile() and showsPlaceholder(), or those would
// report something other than what is painted.
void LastShotView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    beginTile(painter, QRectF(0, 0, m_size, m_size), palette());
    const auto image = m_manager ? m_manager->lastCapturedImage() : nullptr;
    if (image && !image->isNull()) {
        painter.drawImage(fittedRect(image->size(), m_size), *image);
        return;
    }
    if (showsFilePicture()) {
        painter.drawImage(fittedRect(m_picture.size(), m_size), m_picture);
        return;
    }
    // A saved photo whose picture could not be decoded (or is still being read) is still a
    // shot: show its file.
    if (const QUrl file = shownFile(); !file.isEmpty()) {
        paintSavedFile(painter, QRectF(0, 0, m_size, m_size), file.fileName(), font(), palette());
        return;
    }
    // The placeholder: the photo symbol over the caption, centred, 4 points apart.
    const QFont caption = sizedFont(font(), 10);
    const QFontMetrics fm(caption);
    const int icon = 22;
    const int total = icon + 4 + fm.height();
    const int top = int(m_size - total) / 2;
    KivoUIKit::SymbolIcons::icon(QStringLiteral("photo"))
        .paint(&painter, QRect(int(m_size - icon) / 2, top, icon, icon), Qt::AlignCenter, QIcon::Disabled);
    painter.setFont(caption);
    painter.setPen(secondaryTextColor(palette()));
    painter.drawText(QRectF(0, top + icon + 4, m_size, fm.height()), Qt::AlignHCenter | Qt::AlignTop,
                     placeholderText());
}

// --- ShutterButton ---

ShutterButton::ShutterButton(PTPCameraManaging* manager, QWidget* parent) : QToolButton(parent)
{
    // The style sheet's 18px radius is half of this size, which makes the button round; change
    // both together.
    setFixedSize(36, 36);
    setIcon(KivoUIKit::SymbolIcons::icon(QStringLiteral("camera.aperture")));
    setIconSize(QSize(18, 18));
    setAutoRaise(true);
    setToolTip(QStringLiteral("Take a picture"));
    setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 18px; background: rgba(128,128,128,50); }"
                                 "QToolButton:pressed { background: rgba(128,128,128,110); }"));
    connect(this, &QToolButton::clicked, this, &ShutterButton::press);
    setManager(manager);
}

void ShutterButton::setManager(PTPCameraManaging* manager)
{
    disconnect(m_connection);
    m_manager = manager;
    if (manager) m_connection = connect(manager, &PTPCameraManaging::connectionStateChanged, this, &ShutterButton::refresh);
    refresh();
}

// Reads the state from the manager, not from the signal, so setManager() can call it directly; a
// null manager disables the button.
void ShutterButton::refresh() { setEnabled(m_manager && m_manager->connectionState().isConnected()); }

void ShutterButton::press()
{
    // Each press starts its own task; the button neither waits for it nor reads a result.
    fire(m_manager);
}

// --- PhotoThumbnailStrip ---

PhotoThumbnailStrip::PhotoThumbnailStrip(QList<KivoPTPKit::CameraItem> items, double tileSize, QWidget* parent)
    : QScrollArea(parent), m_tileSize(tileSize)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The 8 extra pixels leave 4 above and below each vertically centred tile.
    setFixedHeight(int(tileSize) + 8);
    setWidgetResizable(true);
    setItems(std::move(items));
}

void PhotoThumbnailStrip::setItems(QList<KivoPTPKit::CameraItem> items)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(6);
    for (const auto& item : items) {
        auto* tile = new ThumbnailTile(item.thumbnail, m_tileSize, row);
        tile->setObjectName(item.id);
        tile->setToolTip(KivoUIKit::plainToolTip(item.name));
        layout->addWidget(tile, 0, Qt::AlignVCenter);
    }
    // Keeps a few tiles packed to the left instead of spread across the row.
    layout->addStretch(1);
    setWidget(row);  // deletes the previous row
    m_row = row;
}

// Counts the row's direct child widgets; the stretch is no widget, but any other widget added to
// the row would count as a tile.
int PhotoThumbnailStrip::tileCount() const
{
    return m_row ? int(m_row->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size()) : 0;
}

// A 300 by 200 thumbnail in a side of 60 becomes 90 by 60 at (-15, 0), losing 15 on the left and
// right.
QRectF PhotoThumbnailStrip::filledRect(QSizeF imageSize, double side)
{
    if (imageSize.isEmpty()) return {0, 0, side, side};
    const QSizeF filled = imageSize.scaled(side, side, Qt::KeepAspectRatioByExpanding);
    return {(side - filled.width()) / 2, (side - filled.height()) / 2, filled.width(), filled.height()};
}

} // namespace KivoPTPUIKit
