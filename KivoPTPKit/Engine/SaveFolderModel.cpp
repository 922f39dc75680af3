/*
 * Keeps two lists of the save folder's files, photos and side files, split by extension and sorted
 * newest first, and tells observers when they change. load() reads the folder on the calling
 * thread, while rescan() reads it on a pool thread and applies the result after its await. Saves,
 * removals and clears change the lists directly and raise m_localChanges, which makes a rescan
 * already under way drop its result. All of them go through the setters, which emit only on a real
 * change.
 */
#include "KivoPTPKit/Engine/SaveFolderModel.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Engine/EngineSettings.h"
#include "Platform/Clock.h"

#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <limits>

namespace KivoPTPKit {

namespace {

// The last suffix, lower case and without the dot, so the extension sets must be written that way:
// "A.JPG" gives "jpg".
QString extensionOf(const QUrl& url) { return QFileInfo(url.toLocalFile()).suffix().toLower(); }

// A file without a readable birth time counts as the distant past and sorts last.
QList<QUrl> newestFirst(const QList<QUrl>& urls)
{
    // Birth times are read once per file before sorting, so the comparison touches no disk and
    // cannot change its answer midway. Files with equal times keep their order.
    QList<std::pair<qint64, QUrl>> dated;
    dated.reserve(urls.size());
    for (const QUrl& url : urls) {
        const QDateTime born = QFileInfo(url.toLocalFile()).birthTime();
        dated.append({born.isValid() ? born.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min(), url});
    }
    std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<QUrl> out;
    out.reserve(dated.size());
    for (const auto& d : dated) out << d.second;
    return out;
}

QList<QUrl> filtered(const QList<QUrl>& entries, const QSet<QString>& photoExtensions, const QSet<QString>& sideExtensions,
                     bool photos)
{
    QList<QUrl> out;
    for (const QUrl& url : entries) {
        const QString ext = extensionOf(url);
        const bool isPhoto = photoExtensions.contains(ext);
        // A photo extension wins over a side one, so with the same sets no file lands in both
        // lists.
        const bool isSide = !isPhoto && sideExtensions.contains(ext);
        if (photos ? isPhoto : isSide) out << url;
    }
    return out;
}

bool sameList(const QList<QUrl>& a, const QList<QUrl>& b) { return a.size() == b.size() && (a.isEmpty() || a == b); }

} // namespace

SaveFolderModel::SaveFolderModel(FileKinds kinds, EngineSettings& settings, QString logCategory, QString listingCategory,
                                 QObject* parent)
    : QObject(parent),
      m_kinds(std::move(kinds)),
      m_settings(settings),
      m_logCategory(std::move(logCategory)),
      m_listing(std::move(listingCategory))
{
}

QSet<QString> SaveFolderModel::photoExtensions() const
{
    QSet<QString> set{m_kinds.jpegExtension};
    set.unite(m_kinds.morePhotoExtensions);
    if (m_kinds.rawListedAsPhotos && m_settings.treatsRawAsPhoto()) set.unite(m_kinds.rawExtensions);
    return set;
}

bool SaveFolderModel::isPhoto(const QString& extension) const { return photoExtensions().contains(extension.toLower()); }
bool SaveFolderModel::isRaw(const QString& extension) const { return m_kinds.rawExtensions.contains(extension.toLower()); }

int SaveFolderModel::jpegCount() const
{
    int n = 0;
    for (const QUrl& url : m_photos + m_sides)
        if (extensionOf(url) == m_kinds.jpegExtension) ++n;
    return n;
}

// RAW files can be in either list, depending on whether they are treated as photos, so both are
// counted.
int SaveFolderModel::rawCount() const
{
    int n = 0;
    for (const QUrl& url : m_photos + m_sides)
        if (m_kinds.rawExtensions.contains(extensionOf(url))) ++n;
    return n;
}

QList<QUrl> SaveFolderModel::listing(bool photos)
{
    const QString folder = m_settings.saveDirectory();
    const std::optional<QList<QUrl>> entries = m_listing.report(folder, ScratchFolderListing::read(folder));
    if (!entries) return {};
    return filtered(*entries, photoExtensions(), m_kinds.sideExtensions, photos);
}

QList<QUrl> SaveFolderModel::listPhotos() { return listing(true); }
QList<QUrl> SaveFolderModel::listSides() { return listing(false); }

void SaveFolderModel::setPhotos(QList<QUrl> urls)
{
    if (sameList(urls, m_photos)) return;
    emit willChange();
    m_photos = std::move(urls);
    emit photoURLsChanged();
}

void SaveFolderModel::setSides(QList<QUrl> urls)
{
    if (sameList(urls, m_sides)) return;
    emit willChange();
    m_sides = std::move(urls);
    emit sideURLsChanged();
}

void SaveFolderModel::setPhotoCount(int count)
{
    if (count == m_photoCount) return;
    emit willChange();
    m_photoCount = count;
    emit photoCountChanged();
}

void SaveFolderModel::load()
{
    const QList<QUrl> photos = newestFirst(listPhotos());
    setPhotos(photos);
    // The count starts from the disk here; later noteSaved() adds to it, while rescans, removals
    // and clears leave it alone.
    setPhotoCount(int(photos.size()));
    setSides(newestFirst(listSides()));
}

// Runs off the model's thread, so it takes copies of the folder and the sets and touches no
// member. A read error leaves both lists empty.
SaveFolderModel::Scan SaveFolderModel::scan(QString folder, QSet<QString> photoExtensions, QSet<QString> sideExtensions)
{
    Scan result;
    result.read = ScratchFolderListing::read(folder);
    if (!result.read.error) {
        result.photos = newestFirst(filtered(result.read.entries, photoExtensions, sideExtensions, true));
        result.sides = newestFirst(filtered(result.read.entries, photoExtensions, sideExtensions, false));
    }
    return result;
}

QCoro::Task<> SaveFolderModel::rescan()
{
    QPointer<SaveFolderModel> self(this);
    // Both counters are copied before the await and compared after it. If this call makes
    // m_rescans 5 and another makes it 6 meanwhile, this one is dropped. The model may be gone by
    // then, so `self` is tested before any member is read.
    const quint64 serial = ++m_rescans;
    const quint64 localChanges = m_localChanges;
    const QString folder = m_settings.saveDirectory();
    Scan found = co_await QtConcurrent::run(&SaveFolderModel::scan, folder, photoExtensions(), m_kinds.sideExtensions);
    if (!self || serial != m_rescans || localChanges != m_localChanges) co_return; // a newer rescan or a saved file overtook this one
    m_listing.report(folder, std::move(found.read));
    if (!sameList(found.photos, m_photos)) {
        setPhotos(found.photos);
        KivoLog::Log::shared().debug(m_logCategory, QStringLiteral("refreshScratchFolder — now %1 on disk").arg(m_photos.size()));
    }
    if (!sameList(found.sides, m_sides)) {
        setSides(found.sides);
        KivoLog::Log::shared().debug(m_logCategory,
                                     QStringLiteral("refreshScratchFolder — %1 raw side-file(s) on disk").arg(m_sides.size()));
    }
}

QCoro::Task<> SaveFolderModel::rescanEvery(Platform::Clock* clock, int intervalMs, Platform::CancelToken token)
{
    QPointer<SaveFolderModel> self(this);
    while (!token.isCancelled() && self) {
        co_await rescan();
        // The model can go during the rescan or the wait, so it is checked after the one and, by
        // the loop condition, after the other. The interval runs from the end of a rescan, not its
        // start.
        if (!self || token.isCancelled()) co_return;
        co_await Platform::sleepFor(*clock, std::chrono::milliseconds(intervalMs), token);
    }
}

void SaveFolderModel::noteSaved(const QUrl& url, bool photo)
{
    // A rescan under way may have read the folder before this file was there, and would take it
    // off the list again.
    ++m_localChanges;
    // A rescan may already have listed the new file (it is renamed into place before the
    // engine notes it): list it once. A new file goes at the end until the next rescan.
    QList<QUrl>& list = photo ? m_photos : m_sides;
    if (!list.contains(url)) {
        if (photo)
            setPhotos(m_photos + QList<QUrl>{url});
        else
            setSides(m_sides + QList<QUrl>{url});
    }
    // The count moves last, so that whoever reads the list on a count change finds the file.
    if (photo) setPhotoCount(m_photoCount + 1);
}

void SaveFolderModel::removePhoto(const QUrl& url) { removeOne(url, true); }
void SaveFolderModel::removeSide(const QUrl& url) { removeOne(url, false); }

void SaveFolderModel::removeOne(const QUrl& url, bool photo)
{
    ++m_localChanges;
    // QFile::remove takes a file (or a link itself), never a folder and what it holds.
    QFile::remove(url.toLocalFile());
    // Works on a copy: the setters compare with the member, and a list edited in place would look
    // unchanged and emit nothing.
    QList<QUrl> list = photo ? m_photos : m_sides;
    if (!list.removeOne(url)) return;
    if (photo)
        setPhotos(std::move(list));
    else
        setSides(std::move(list));
}

SaveFolderModel::Cleared SaveFolderModel::clearPhotos() { return clear(true); }
SaveFolderModel::Cleared SaveFolderModel::clearSides() { return clear(false); }

SaveFolderModel::Cleared SaveFolderModel::clear(bool photos)
{
    ++m_localChanges;
    // Taken from the folder as it is now, not from m_photos or m_sides, so files not yet listed go
    // too. Folders with a matching suffix are left out.
    QList<QUrl> files;
    for (const QUrl& url : listing(photos))
        if (QFileInfo(url.toLocalFile()).isFile()) files << url;
    const auto [removed, summary] = ScratchFolderListing::remove(files);
    if (photos)
        setPhotos({});
    else
        setSides({});
    return {removed, files.size(), summary};
}

} // namespace KivoPTPKit
