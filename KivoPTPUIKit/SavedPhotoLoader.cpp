#include "KivoPTPUIKit/SavedPhotoLoader.h"

#include "KivoCore/ImageHelpers.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QtConcurrent/QtConcurrentRun>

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

std::optional<QImage> SavedPhotoLoader::readThumbnail(QString path)
{
    // Decoded at about the size needed, then brought to exactly 240 on the longer side.
    const std::optional<QImage> image = decodeFile(path, int(thumbnailSize));
    if (!image) return std::nullopt;
    return KivoCore::ImageHelpers::resizedForThumbnail(*image, thumbnailSize);
}

SavedPhotoLoader::FullLoad SavedPhotoLoader::readFull(QString path)
{
    return {SavedPhotoInfo::readFileFacts(path), decodeFile(path, std::nullopt)};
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
    QFuture<FullLoad> reading = QtConcurrent::run(&SavedPhotoLoader::readFull, path);
    FullLoad loaded = co_await reading;
    co_await laterTurn();
    if (!self) co_return;  // the sheet closed while the file was read
    --self->m_pending;
    self->m_facts.insert(key, loaded.facts);
    if (loaded.image) self->m_fullImages.insert(key, *loaded.image);
    emit self->fullImageLoaded(key);
}

} // namespace KivoPTPUIKit
