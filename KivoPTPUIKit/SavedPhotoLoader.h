#pragma once
// The image caches of one saved-photo sheet: thumbnails (240 on the longer side) and full
// images, keyed by the photo's identity, plus the file facts read with each full image. A load
// reads and decodes on the thread pool and stores its result on the GUI thread; a key already
// cached is not loaded again, a file that cannot be read or decoded stores nothing (the next
// request tries again), and loads are not coalesced (the later result wins). The caches live as
// long as the sheet. GUI thread only.

#include "KivoPTPUIKit/SavedPhotoInfo.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>

namespace KivoPTPUIKit {

class SavedPhotoLoader : public QObject {
    Q_OBJECT
public:
    static constexpr double thumbnailSize = 240;

    explicit SavedPhotoLoader(QObject* parent = nullptr);

    void loadThumbnail(const QUrl& url);
    void loadFullImage(const QUrl& url);

    std::optional<QImage> thumbnail(const QString& key) const;
    // The picture at the size the sheet can show (a screen at most); fullImageSize is the
    // photo's own pixel size, with its orientation.
    std::optional<QImage> fullImage(const QString& key) const;
    std::optional<QSize> fullImageSize(const QString& key) const;
    SavedPhotoInfo::FileFacts facts(const QString& key) const { return m_facts.value(key); }
    // Loads started and not yet ended.
    int pendingLoads() const { return m_pending; }

signals:
    void thumbnailLoaded(const QString& key);
    // After every full-image load, whether or not the picture decoded (the facts may be new).
    void fullImageLoaded(const QString& key);

private:
    struct FullLoad {
        SavedPhotoInfo::FileFacts facts;
        std::optional<QImage> image;
        std::optional<QSize> pixelSize;
    };
    static std::optional<QImage> readThumbnail(QString path);
    static FullLoad readFull(QString path, int maxPixelSize);
    static int shownPixelBound();
    static QCoro::Task<> thumbnailTask(QPointer<SavedPhotoLoader> self, QString key, QString path);
    static QCoro::Task<> fullImageTask(QPointer<SavedPhotoLoader> self, QString key, QString path);

    QHash<QString, QImage> m_thumbnails;
    QHash<QString, QImage> m_fullImages;
    QHash<QString, QSize> m_pixelSizes;
    QHash<QString, SavedPhotoInfo::FileFacts> m_facts;
    int m_pending = 0;
};

} // namespace KivoPTPUIKit
