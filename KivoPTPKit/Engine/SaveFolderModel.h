#pragma once
// An engine's view of the save folder: the photo files and the side files (RAW and movies
// not counted as photos) lying in it, each list newest first after a rescan, and the count of
// photos. Which extensions are photos, RAW or side files, and whether the folder's RAW files
// follow the RAW switch, is the make's data; the switch itself is the engine settings', read
// at each listing.
//
// Rescans read the folder and the birth time of every file on the thread pool and publish on
// the GUI thread, only what changed. Every change is announced by willChange() first.
// GUI thread.

#include "KivoPTPKit/Engine/ScratchFolderListing.h"
#include "Platform/CancelToken.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>

namespace Platform {
class Clock;
}

namespace KivoPTPKit {

class EngineSettings;

class SaveFolderModel : public QObject {
    Q_OBJECT

public:
    struct FileKinds {
        QString jpegExtension = QStringLiteral("jpg");
        QSet<QString> rawExtensions;   // the make's RAW files
        QSet<QString> sideExtensions;  // RAW and movie files; side files unless photos
        QSet<QString> morePhotoExtensions = {}; // photos beside the JPEG one ("jpeg", "hif", "heif", "heic")
        // Whether the RAW files lying in the folder are listed, and cleared, as photos while RAW
        // counts as photo. When not, they stay side files whatever the switch says, so that
        // clearing the photos never takes a RAW file; a shot just taken still counts as the
        // switch says (noteSaved).
        bool rawListedAsPhotos = true;
    };

    // `logCategory` takes the rescan lines, `listingCategory` the unreadable-folder reports.
    SaveFolderModel(FileKinds kinds, EngineSettings& settings, QString logCategory, QString listingCategory,
                    QObject* parent = nullptr);

    const FileKinds& kinds() const { return m_kinds; }
    QSet<QString> photoExtensions() const;
    // By extension, in any letter case.
    bool isPhoto(const QString& extension) const;
    bool isRaw(const QString& extension) const;

    QList<QUrl> photoURLs() const { return m_photos; }
    QList<QUrl> sideURLs() const { return m_sides; }
    int photoCount() const { return m_photoCount; }
    // Files of both lists whose extension is the JPEG one, or a RAW one.
    int jpegCount() const;
    int rawCount() const;
    std::optional<QString> problem() const { return m_listing.problem(); }

    // The folder's photo files and side files, in listing order (read on the calling thread);
    // empty when the folder cannot be read.
    QList<QUrl> listPhotos();
    QList<QUrl> listSides();

    // Fills both lists and the count from the folder, on the calling thread.
    void load();
    // Reads the folder on the thread pool; publishes each list that changed. A rescan that a
    // newer rescan or a local change overtook publishes nothing.
    QCoro::Task<> rescan();
    // Rescans at once and then every `intervalMs` until `token` is cancelled.
    QCoro::Task<> rescanEvery(Platform::Clock* clock, int intervalMs, Platform::CancelToken token);

    // A file the engine just saved goes to the front of its list; a photo is then counted.
    void noteSaved(const QUrl& url, bool photo);
    // Deletes the file at the URL (a failure is ignored; a folder is never deleted) and takes the
    // URL out of the photo list, or the side-file list, if it is there.
    void removePhoto(const QUrl& url);
    void removeSide(const QUrl& url);
    // Deletes every photo file, or every side file, of the folder and empties that list;
    // returns the number deleted, the number asked for and the summary. Only files are
    // deleted: a folder, even one named like a photo, stays with all it holds.
    struct Cleared {
        int removed = 0;
        qsizetype asked = 0;
        QString summary;
    };
    Cleared clearPhotos();
    Cleared clearSides();

signals:
    void willChange();
    void photoURLsChanged();
    void sideURLsChanged();
    void photoCountChanged();

private:
    struct Scan {
        ScratchFolderListing::Read read;
        QList<QUrl> photos;
        QList<QUrl> sides;
    };
    static Scan scan(QString folder, QSet<QString> photoExtensions, QSet<QString> sideExtensions);
    QList<QUrl> listing(bool photos);
    void removeOne(const QUrl& url, bool photo);
    Cleared clear(bool photos);
    void setPhotos(QList<QUrl> urls);
    void setSides(QList<QUrl> urls);
    void setPhotoCount(int count);

    FileKinds m_kinds;
    EngineSettings& m_settings;
    QString m_logCategory;
    ScratchFolderListing m_listing;
    QList<QUrl> m_photos;
    QList<QUrl> m_sides;
    int m_photoCount = 0;
    quint64 m_rescans = 0;      // rescans started
    quint64 m_localChanges = 0; // saved, removed and cleared files
};

} // namespace KivoPTPKit
