#include "KivoPTPUIKit/SavedPhotoLoader.h"

#include "KivoCore/ImageHelpers.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace KivoPTPUIKit {

namespace {
// The picture of the file with its orientation applied; a RAW file gives its embedded preview.
std::optional<QImage> decodeFile(const QString& path, std::optional<int> maxPixelSize)
{
    return KivoCore::ImageHelpers::thumbnailImage(path, maxPixelSize);
}

// A read that ended before it was awaited resumes its task at once, inside the call that asked
// for it; its result still lands in a later turn of the event loop, so the caller sees the same
// state however fast the read was.
QCoro::Task<> laterTurn() { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); }
} // namespace

SavedPhotoLoader::SavedPhotoLoader(QObject* parent) : QObject(parent) {}

std::optional<QImage> SavedPhotoLoader::thumbnail(const QString& key) const
{
    const auto it = m_thumbnails.constFind(key);
    if (it == m_thumbnails.cend()) return std::nullopt;
    return *it;
}

std::optional<QImage> SavedPhotoLoader::fullImage(const QString& key) const
{
    const auto it = m_fullImages.constFind(key);
    if (it == m_fullImages.cend()) return std::nullopt;
    return *it;
}

std::optional<QSize> SavedPhotoLoader::fullImageSize(const QString& key) const
{
    const auto it = m_pixelSizes.constFind(key);
    if (it == m_pixelSizes.cend()) return std::nullopt;
    return *it;
}

std::optional<QImage> SavedPhotoLoader::readThumbnail(QString path)
{
    // Decoded at about the size needed, then brought to exactly 240 on the longer side.
    const std::optional<QImage> image = decodeFile(path, int(thumbnailSize));
    if (!image) return std::nullopt;
    return KivoCore::ImageHelpers::resizedForThumbnail(*image, thumbnailSize);
}

SavedPhotoLoader::FullLoad SavedPhotoLoader::readFull(QString path, int maxPixelSize)
{
    FullLoad load{SavedPhotoInfo::readFileFacts(path), decodeFile(path, maxPixelSize), std::nullopt};
    if (!load.image) return load;
    load.pixelSize = load.image->size();
    // Decoded smaller than the photo: its own size is the one its file records, turned as the
    // picture was (a file may record either).
    const std::optional<QSize> stored = KivoCore::ImageHelpers::imagePixelSize(path);
    if (stored && std::max(stored->width(), stored->height()) > std::max(load.image->width(), load.image->height())) {
        const bool turned = (stored->width() > stored->height()) != (load.image->width() > load.image->height());
        load.pixelSize = turned ? stored->transposed() : *stored;
    }
    return load;
}

int SavedPhotoLoader::shownPixelBound()
{
    // The sheet fits the picture into itself and can grow to a whole screen, never beyond.
    int bound = 0;
    for (const QScreen* screen : QGuiApplication::screens())
        bound = std::max(bound, int(std::ceil(std::max(screen->size().width(), screen->size().height()) * screen->devicePixelRatio())));
    return bound > 0 ? bound : 2048;
}

void SavedPhotoLoader::loadThumbnail(const QUrl& url)
{
    const QString key = IdentifiableURL{url}.id();
    if (m_thumbnails.contains(key)) return;
    ++m_pending;
    thumbnailTask(this, key, url.toLocalFile());
}

void SavedPhotoLoader::loadFullImage(const QUrl& url)
{
    const QString key = IdentifiableURL{url}.id();
    if (m_fullImages.contains(key)) return;
    ++m_pending;
    fullImageTask(this, key, url.toLocalFile());
}

QCoro::Task<> SavedPhotoLoader::thumbnailTask(QPointer<SavedPhotoLoader> self, QString key, QString path)
{
    QFuture<std::optional<QImage>> reading = QtConcurrent::run(&SavedPhotoLoader::readThumbnail, path);
    const std::optional<QImage> image = co_await reading;
    co_await laterTurn();
    if (!self) co_return;  // the sheet closed while the file was read
    --self->m_pending;
    if (!image) co_return;
    self->m_thumbnails.insert(key, *image);
    emit self->thumbnailLoaded(key);
}

QCoro::Task<> SavedPhotoLoader::fullImageTask(QPointer<SavedPhotoLoader> self, QString key, QString path)
{
    QFuture<FullLoad> reading = QtConcurrent::run(&SavedPhotoLoader::readFull, path, shownPixelBound());
    FullLoad loaded = co_await reading;
    co_await laterTurn();
    if (!self) co_return;  // the sheet closed while the file was read
    --self->m_pending;
    self->m_facts.insert(key, loaded.facts);
    if (loaded.image) self->m_fullImages.insert(key, *loaded.image);
    if (loaded.pixelSize) self->m_pixelSizes.insert(key, *loaded.pixelSize);
    emit self->fullImageLoaded(key);
}

} // namespace KivoPTPUIKit
