/*
 * Keeps the list of connected Apple cameras, the session on the selected one and the list of its
 * files. Device signals arrive through the connections made in watch(); changes to the content go
 * through a debounce into a rebuild that is spread over event-loop turns, and thumbnails are
 * decoded in batches on the thread pool. Work that outlives a call is checked on return against a
 * selection number, a rebuild id, a cancel token or a QPointer, so a late answer cannot alter a
 * newer state. Items hold weak references to device files, so operations on an item first check
 * that its file still exists.
 */
#include "KivoPTPKit/PhoneImport/ICCCameraManager.h"

#include "KivoCore/ImageHelpers.h"
#include "KivoCore/UnifiedPhotoInfo.h"
#include "Platform/Clock.h"
#include "Platform/Folders.h"
#include "Platform/ImageCapture/DeviceBrowser.h"
#include "Platform/ImageCapture/ImageCaptureService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include <algorithm>
#include <limits>
#include <vector>
#include <coroutine>
#include <cstdio>
#include <functional>

using Platform::CameraDevice;
using Platform::CameraFile;
using Platform::CameraFolder;
using Platform::ImageCaptureError;

namespace KivoPTPKit {

namespace {
constexpr qsizetype defaultThumbnailCacheBytes = 64 << 20;
// Counted from the last event: changes at 0, 100 and 200 ms lead to one refresh at about 450 ms.
constexpr std::chrono::milliseconds refreshDebounce{250};

// Flushes after each line, as stdout is usually block-buffered when it goes to a pipe or a file
// and the lines would appear late.
void say(const QString& line) {
    const QByteArray text = line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

// A file's place on the device: the storage id, then the folder names down to the file.
// Stable across rebuilds, and unique where the name alone is not (IMG_0001.JPG in two folders).
QString storagePrefix(const Platform::CameraItem& storage) {
    // Pads to eight upper-case hex digits: storage 0x10001 gives "00010001/".
    return QString::number(storage.storageID(), 16).rightJustified(8, QLatin1Char('0')).toUpper() + QLatin1Char('/');
}

// Walks up from the file; the folder without a parent is the storage and supplies the prefix.
// IMG_0001.JPG in DCIM/100APPLE on storage 0x10001 gives "00010001/DCIM/100APPLE/IMG_0001.JPG".
// The result must equal the id that continueRebuild() builds from the collected folder path, or
// thumbnails would be cached under ids that no item has.
QString pathID(const CameraFile& file) {
    QString path = file.name();
    for (auto folder = file.parentFolder(); folder; folder = folder->parentFolder())
        path.prepend(folder->parentFolder() ? folder->name() + QLatin1Char('/') : storagePrefix(*folder));
    return path;
}

// The files below a folder, depth-first in the device's order, each with the index of its
// folder's path in `folderPaths` (computed once per folder, not once per file).
void collectFiles(const Platform::CameraItemList& contents, const QString& path, QStringList& folderPaths,
                  QList<std::pair<std::shared_ptr<CameraFile>, qsizetype>>& out) {
    // Taken before the recursion appends the paths of subfolders, so files listed after a
    // subfolder still point to their own folder.
    const qsizetype folder = folderPaths.size();
    folderPaths.append(path);
    for (const auto& item : contents) {
        if (item->isFolder())
            collectFiles(std::static_pointer_cast<CameraFolder>(item)->contents(), path + item->name() + QLatin1Char('/'),
                         folderPaths, out);
        else
            out.append({std::static_pointer_cast<CameraFile>(item), folder});
    }
}

// Awaits one callback-style device request: `start` gets the function that resumes the
// coroutine with the answer. The answer lives in shared state, as the awaiter may be copied.
template <typename T>
struct CallbackAwaiter {
    // The function handed to `start` must be called once: a second call would resume a coroutine
    // that is no longer waiting here.
    std::function<void(std::function<void(T)>)> start;
    std::shared_ptr<std::optional<T>> answer = std::make_shared<std::optional<T>>();

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        // Captures the shared answer and not `this`, and stores the value before resuming, because
        // await_resume() reads it at once.
        start([answer = answer, handle](T value) {
            answer->emplace(std::move(value));
            handle.resume();
        });
    }
    // The optional is certain to be filled: the coroutine is resumed after the value is stored.
    T await_resume() { return std::move(**answer); }
};

// Bundles the two arguments of the download callback, as CallbackAwaiter carries a single value.
struct DownloadAnswer {
    std::optional<QString> fileName;
    std::optional<ImageCaptureError> error;
};
} // namespace

// A rebuild in progress: the files found, and the list made of them so far.
struct ICCCameraManager::Rebuild {
    // Compared in continueRebuild(), so that a turn queued for a replaced rebuild ends without
    // effect.
    quint64 id = 0;
    QStringList folderPaths;
    QList<std::pair<std::shared_ptr<CameraFile>, qsizetype>> files;
    // Index of the first file not handled yet; it carries the position from one event-loop turn to
    // the next.
    qsizetype next = 0;
    QList<MediaItem> list;
    // Ids already in `list`; a second file with the same path is skipped.
    QSet<QString> seen;
};

ICCCameraManager::ICCError::ICCError(Code code) : m_code(code) {
    m_text = code == Code::fileUnavailable ? "File no longer available on device" : "Download completed with no filename";
}

ICCCameraManager::ICCCameraManager(Platform::ImageCaptureService& service, Platform::Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_browser(new Platform::DeviceBrowser(service, this)) {
    m_thumbnailCache.setMaxCost(defaultThumbnailCacheBytes);
    m_browser->setVendorFilter({appleVendorID});
    m_browser->setBrowsedDeviceTypeMask(CameraDevice::typeCamera | CameraDevice::typeLocal);
    connect(m_browser, &Platform::DeviceBrowser::didAddDevice, this,
            [this](const std::shared_ptr<CameraDevice>& d, bool) { onDeviceAdded(d); });
    connect(m_browser, &Platform::DeviceBrowser::didRemoveDevice, this,
            [this](const std::shared_ptr<CameraDevice>& d, bool) { onDeviceRemoved(d); });
}

ICCCameraManager::ICCCameraManager(QObject* parent)
    : ICCCameraManager(Platform::ImageCaptureService::shared(), Platform::Clock::system(), parent) {}

// Emits no change signals, unlike deselect(). The sleeping refresh is not owned by this object, so
// it has to be told through its token. The camera is still alive here, as m_selectedDevice shares
// its ownership.
ICCCameraManager::~ICCCameraManager() {
    if (m_pendingRefresh) m_pendingRefresh->cancel();
    if (auto* camera = selectedCamera(); camera && camera->hasOpenSession()) camera->requestCloseSession();
    for (const auto& c : m_cameraConnections) disconnect(c);
}

// Sets a field and emits both signals, but does nothing when the values compare equal. Device and
// MediaItem compare by id, so a change in their other members goes unnoticed here; that is why
// continueRebuild() replaces m_items directly. T is deduced from both arguments, hence the
// explicit std::optional<...>() at the callers.
template <typename T>
void ICCCameraManager::assign(T& field, T value, void (ICCCameraManager::*changed)()) {
    if (field == value) return;
    emit objectWillChange();
    field = std::move(value);
    emit(this->*changed)();
}

// Without a persistent id, the decimal USB ids and the name stand in: vendor 0x05AC, product
// 0x12A8 and name "iPhone" give "1452-4776-iPhone". The name is filled in last, so a "%1" inside
// it is not taken for a placeholder.
QString ICCCameraManager::deviceIdentifier(const CameraDevice& device) {
    if (!device.persistentIDString().isEmpty()) return device.persistentIDString();
    const QString name = device.name().isEmpty() ? QStringLiteral("device") : device.name();
    return QStringLiteral("%1-%2-%3").arg(device.usbVendorID()).arg(device.usbProductID()).arg(name);
}

QString ICCCameraManager::deleteErrorText(CameraDevice::DeleteFailure reason) {
    switch (reason) {
    case CameraDevice::DeleteFailure::canceled: return QStringLiteral("Canceled");
    case CameraDevice::DeleteFailure::deviceMissing: return QStringLiteral("Device missing");
    case CameraDevice::DeleteFailure::fileMissing: return QStringLiteral("File missing");
    case CameraDevice::DeleteFailure::readOnly: return QStringLiteral("Read-only");
    case CameraDevice::DeleteFailure::other: break;
    }
    // Reached for `other` and for values outside the enumeration; the number keeps them apart.
    return QStringLiteral("Unknown (%1)").arg(int(reason));
}

void ICCCameraManager::newestFirst(QList<MediaItem>& items) {
    // Sorted on plain numbers: comparing dates directly costs more than the rest of a
    // rebuild of a full camera roll.
    constexpr qint64 distantPast = std::numeric_limits<qint64>::min();
    // Pairs of date in milliseconds and original index. An absent or invalid date takes the
    // smallest value and so ends up last.
    std::vector<std::pair<qint64, qsizetype>> keys;
    keys.reserve(size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i)
        keys.emplace_back(items[i].createdAt && items[i].createdAt->isValid() ? items[i].createdAt->toMSecsSinceEpoch() : distantPast, i);
    // Compares the dates alone, so equal dates keep their order: 100, none, 300, 100 gives the
    // indexes 2, 0, 3, 1.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<MediaItem> sorted;
    sorted.reserve(items.size());
    // Each index occurs once in `keys`, so no item is moved from twice.
    for (const auto& [key, index] : keys) sorted.append(std::move(items[index]));
    items = std::move(sorted);
}

// ---- devices ----------------------------------------------------------------------------

void ICCCameraManager::startSearching() {
    if (!m_browser->isBrowsing()) m_browser->start();
}

void ICCCameraManager::stopSearching() {
    if (m_browser->isBrowsing()) m_browser->stop();
}

bool ICCCameraManager::isSearching() const { return m_browser->isBrowsing(); }

void ICCCameraManager::onDeviceAdded(const std::shared_ptr<CameraDevice>& camera) {
    // The type is a bit mask, so the camera bit is tested on its own; other bits may be set beside
    // it.
    if (!camera || camera->usbVendorID() != appleVendorID || !(camera->type() & CameraDevice::typeCamera)) return;
    const QString id = deviceIdentifier(*camera);
    if (std::any_of(m_devices.begin(), m_devices.end(), [&](const Device& d) { return d.id == id; })) return;
    // Edits a copy, so that assign() can compare old with new and announce the change before the
    // field alters.
    auto list = m_devices;
    list.append({id, camera->name().isEmpty() ? QStringLiteral("iPhone / iPad") : camera->name(), camera->productKind(), camera});
    assign(m_devices, std::move(list), &ICCCameraManager::devicesChanged);
}

void ICCCameraManager::onDeviceRemoved(const std::shared_ptr<CameraDevice>& camera) {
    if (!camera) return;
    const QString id = deviceIdentifier(*camera);
    auto list = m_devices;
    list.removeIf([&](const Device& d) { return d.id == id; });
    assign(m_devices, std::move(list), &ICCCameraManager::devicesChanged);
    // Runs after the list is updated, so slots that react to the deselection no longer find the
    // device in devices().
    if (m_selectedDevice && m_selectedDevice->id == id) deselect();
}

// ---- selection and session ----------------------------------------------------------------

CameraDevice* ICCCameraManager::selectedCamera() const {
    return m_selectedDevice ? m_selectedDevice->camera.get() : nullptr;
}

// Deselects first even when the new device has no camera; such a call leaves nothing selected. The
// device is held by value, so its camera stays alive while deselect() clears the old selection.
void ICCCameraManager::select(Device device) {
    if (m_selectedDevice && m_selectedDevice->id == device.id) return;
    deselect();
    if (!device.camera) return;
    ++m_selection;
    assign(m_selectedDevice, std::optional<Device>(device), &ICCCameraManager::selectedDeviceChanged);
    assign(m_isOpeningSession, true, &ICCCameraManager::isOpeningSessionChanged);
    // Connected before the session is requested, so that an early answer is not missed.
    watch(device.camera.get());
    say(QStringLiteral("[ICC] select %1 — requestOpenSession").arg(device.name));
    device.camera->requestOpenSession();
}

// Records each connection for deselect(). The handlers act on whatever is selected at the time, so
// a signal from a former camera would otherwise be applied to the new one.
void ICCCameraManager::watch(CameraDevice* camera) {
    auto& c = m_cameraConnections;
    c.append(connect(camera, &CameraDevice::didOpenSession, this, &ICCCameraManager::onSessionOpened));
    c.append(connect(camera, &CameraDevice::didBecomeReadyWithCompleteContentCatalog, this, &ICCCameraManager::onCatalogComplete));
    // deviceDidBecomeReady is not followed: this layer sends it together with the complete
    // catalog, whose handler rebuilds the list; a second rebuild of a full roll is waste.
    c.append(connect(camera, &CameraDevice::didAddItems, this, [this](const Platform::CameraItemList& items) {
        say(QStringLiteral("[ICC] didAdd %1 item(s)").arg(items.size()));
        scheduleRefresh();
    }));
    c.append(connect(camera, &CameraDevice::didRemoveItems, this, &ICCCameraManager::scheduleRefresh));
    c.append(connect(camera, &CameraDevice::didRenameItems, this, &ICCCameraManager::scheduleRefresh));
    // Storage that appears after an unlock shows up here, so the locked state is worked out again
    // before the list is refreshed.
    c.append(connect(camera, &CameraDevice::didChangeCapability, this, [this] {
        assign(m_isSelectedDeviceLocked, offersNoStorage(), &ICCCameraManager::isSelectedDeviceLockedChanged);
        scheduleRefresh();
    }));
    c.append(connect(camera, &CameraDevice::didRemoveAccessRestriction, this, [this] {
        assign(m_lastErrorMessage, std::optional<QString>(), &ICCCameraManager::lastErrorMessageChanged);
        scheduleRefresh();
    }));
    c.append(connect(camera, &CameraDevice::didEncounterError, this, [this](const ImageCaptureError& e) {
        assign(m_lastErrorMessage, std::optional<QString>(e.description), &ICCCameraManager::lastErrorMessageChanged);
    }));
    c.append(connect(camera, &CameraDevice::didReceiveThumbnail, this, &ICCCameraManager::onThumbnail));
    // Removal may also be reported through the browser. Whichever comes second has no effect:
    // deselect() drops this connection, and onDeviceRemoved() finds no matching selection.
    c.append(connect(camera, &CameraDevice::didRemoveDevice, this, [this] { deselect(); }));
}

// Returns to the state without a device. Pending work is stopped and the signals are disconnected
// before the session is closed, so nothing the closing triggers comes back here. Fields that
// already hold their empty value emit nothing, which makes the call harmless when nothing is
// selected.
void ICCCameraManager::deselect() {
    if (m_pendingRefresh) m_pendingRefresh->cancel();
    m_pendingRefresh.reset();
    m_rebuild.reset();
    for (const auto& c : m_cameraConnections) disconnect(c);
    m_cameraConnections.clear();
    // Must come before m_selectedDevice is cleared, because selectedCamera() reads it and the
    // field may hold the last reference to the camera.
    if (auto* camera = selectedCamera(); camera && camera->hasOpenSession()) camera->requestCloseSession();
    // From here on a decoding batch or a queued refresh of the old device no longer matches and is
    // dropped.
    ++m_selection;
    m_catalogRead = false;
    assign(m_selectedDevice, std::optional<Device>(), &ICCCameraManager::selectedDeviceChanged);
    assign(m_items, QList<MediaItem>(), &ICCCameraManager::itemsChanged);
    m_thumbnailCache.clear();
    // m_decodingThumbnails is left alone: a running decodeThumbnails() still exists, skips its
    // outdated batch and clears the flag itself. Clearing it here could start a second loop beside
    // the first.
    m_pendingThumbnails.clear();
    assign(m_lastErrorMessage, std::optional<QString>(), &ICCCameraManager::lastErrorMessageChanged);
    assign(m_isOpeningSession, false, &ICCCameraManager::isOpeningSessionChanged);
    assign(m_isDeleting, false, &ICCCameraManager::isDeletingChanged);
    assign(m_isSelectedDeviceLocked, false, &ICCCameraManager::isSelectedDeviceLockedChanged);
}

// A locked or untrusted phone opens its session but offers no storage until the user
// unlocks it and trusts the computer; it then announces the storage and the catalog is read
// again. Before the first catalog is read, no storage is known yet: that is not a lock.
bool ICCCameraManager::offersNoStorage() const {
    auto* camera = selectedCamera();
    return m_catalogRead && camera && camera->hasOpenSession() && camera->contents().isEmpty();
}

// A failed opening keeps the device selected and shows the error. On success the list is built
// from what the device offers so far; onCatalogComplete() builds it again.
void ICCCameraManager::onSessionOpened(std::optional<ImageCaptureError> error) {
    const QString name = m_selectedDevice && !m_selectedDevice->name.isEmpty() ? m_selectedDevice->name : QStringLiteral("device");
    if (error)
        say(QStringLiteral("[ICC] didOpenSession FAILED for %1: %2").arg(name, error->description));
    else
        say(QStringLiteral("[ICC] didOpenSession OK for %1").arg(name));
    assign(m_isOpeningSession, false, &ICCCameraManager::isOpeningSessionChanged);
    if (error) {
        assign(m_lastErrorMessage, std::optional<QString>(error->description), &ICCCameraManager::lastErrorMessageChanged);
        return;
    }
    // The layer lists objects the phone announces only while tethering is on: without it
    // new photos would never reach the list.
    if (auto* camera = selectedCamera()) {
        camera->requestEnableTethering();
        // Shows the hint but goes on to refresh(); didRemoveAccessRestriction clears the message
        // and schedules another refresh.
        if (camera->isAccessRestricted())
            assign(m_lastErrorMessage, std::optional<QString>(QString::fromUtf8(unlockMessage)),
                   &ICCCameraManager::lastErrorMessageChanged);
    }
    refresh();
}

void ICCCameraManager::onCatalogComplete() {
    auto* camera = selectedCamera();
    if (!camera) return;
    // Must precede offersNoStorage(), which reports false as long as this is unset.
    m_catalogRead = true;
    const bool locked = offersNoStorage();
    say(QStringLiteral("[ICC] deviceDidBecomeReady — %1 media file(s), isLocked=%2")
            .arg(camera->mediaFiles().size())
            .arg(locked ? QStringLiteral("true") : QStringLiteral("false")));
    assign(m_isOpeningSession, false, &ICCCameraManager::isOpeningSessionChanged);
    assign(m_isSelectedDeviceLocked, locked, &ICCCameraManager::isSelectedDeviceLockedChanged);
    // Once the phone is unlocked, the message is cleared only if it is this hint; the text of
    // another error stays.
    const QString unlock = QString::fromUtf8(unlockMessage);
    if (locked)
        assign(m_lastErrorMessage, std::optional<QString>(unlock), &ICCCameraManager::lastErrorMessageChanged);
    else if (m_lastErrorMessage == unlock)
        assign(m_lastErrorMessage, std::optional<QString>(), &ICCCameraManager::lastErrorMessageChanged);
    // The layer has just swapped in the whole catalog in this turn of the event loop; the
    // rebuild of a full roll gets a turn of its own, so the GUI thread never does both at once.
    QMetaObject::invokeMethod(this, [this, selection = m_selection] {
        // The user may have picked another device before this queued turn runs.
        if (m_selection == selection) refresh();
    }, Qt::QueuedConnection);
}

// ---- the list ---------------------------------------------------------------------------

void ICCCameraManager::scheduleRefresh() {
    // Restarts the wait: the earlier sleeper is cancelled and a new one begins with its own token.
    if (m_pendingRefresh) m_pendingRefresh->cancel();
    m_pendingRefresh = Platform::CancelToken();
    debouncedRefresh(this, &m_clock, *m_pendingRefresh);
}

// Static, with a QPointer in place of `this`, because the manager may be destroyed during the
// sleep.
QCoro::Task<> ICCCameraManager::debouncedRefresh(QPointer<ICCCameraManager> self, Platform::Clock* clock,
                                                 Platform::CancelToken token) {
    // The clock outlives the manager (it is injected); the manager cancels the token when it goes.
    const bool slept = co_await Platform::sleepFor(*clock, refreshDebounce, token);
    // The token is tested as well as the result, since it may be cancelled after the sleep has
    // ended but before the coroutine runs on.
    if (!slept || token.isCancelled() || !self) co_return;
    // An earlier call was cancelled by scheduleRefresh() and returned above, so the token dropped
    // here is the one of this call.
    self->m_pendingRefresh.reset();
    self->refresh();
}

// Collects the files in one go and then makes the items in slices. The first slice runs inside
// this call, so a short list is complete on return.
void ICCCameraManager::refresh() {
    auto* camera = selectedCamera();
    if (!camera) {
        m_rebuild.reset();
        assign(m_items, QList<MediaItem>(), &ICCCameraManager::itemsChanged);
        return;
    }
    // The device's files depth-first, in the order of its media file list.
    auto rebuild = std::make_unique<Rebuild>();
    rebuild->id = ++m_rebuildCount;
    for (const auto& storage : camera->contents())
        if (storage->isFolder())
            collectFiles(std::static_pointer_cast<CameraFolder>(storage)->contents(), storagePrefix(*storage),
                         rebuild->folderPaths, rebuild->files);
    rebuild->list.reserve(rebuild->files.size());
    rebuild->seen.reserve(rebuild->files.size());
    // Replaces a rebuild under way; its queued turn then fails the id check. The visible items
    // stay until the new list is ready.
    m_rebuild = std::move(rebuild);
    continueRebuild(m_rebuild->id);
}

void ICCCameraManager::continueRebuild(quint64 rebuildID) {
    if (!m_rebuild || m_rebuild->id != rebuildID) return;   // superseded
    // A few milliseconds a turn, so that a roll of 20,000 photos never holds the GUI thread.
    constexpr qint64 sliceNanoseconds = 4'000'000;
    QElapsedTimer slice;
    slice.start();
    auto& r = *m_rebuild;
    while (r.next < r.files.size()) {
        auto& [file, folder] = r.files[r.next++];
        const bool named = !file->name().isEmpty();
        // Must match pathID() for named files. A file without a name gets a random id, so it is
        // never mistaken for a duplicate.
        QString id = named ? r.folderPaths[folder] + file->name() : QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (!r.seen.contains(id)) {
            r.seen.insert(id);
            r.list.append({std::move(id), named ? file->name() : QStringLiteral("Untitled"), file->creationDate(), file});
        }
        // Releases the strong reference once the item holds its weak one, so that the list does
        // not keep alive files the device has dropped.
        file.reset();
        // The clock is read once per 256 files to keep the check cheap: 600 files give two checks,
        // after 256 and after 512. The last condition avoids a further turn when no file is left.
        if (r.next % 256 == 0 && slice.nsecsElapsed() > sliceNanoseconds && r.next < r.files.size()) {
            // A zero timer lets pending events run first. With `this` as context, the call is
            // dropped if the manager is destroyed.
            QTimer::singleShot(0, this, [this, rebuildID] { continueRebuild(rebuildID); });
            return;
        }
    }
    // The list is taken out and the rebuild ended before any signal is emitted, so a slot that
    // calls refresh() can start a new one undisturbed. `r` refers into the rebuild and must not be
    // used after the reset.
    QList<MediaItem> list = std::move(r.list);
    m_rebuild.reset();
    newestFirst(list);
    if (list.size() != m_items.size()) say(QStringLiteral("[ICC] refreshItems — %1 file(s)").arg(list.size()));
    // Items compare by id only: the list is replaced whenever it is rebuilt.
    emit objectWillChange();
    m_items = std::move(list);
    emit itemsChanged();
}

// ---- thumbnails -------------------------------------------------------------------------

std::optional<QImage> ICCCameraManager::thumbnail(const QString& itemID) const {
    // object() also marks the entry as recently used. The image is returned by value because a
    // later insert may evict and delete the cached one.
    if (const QImage* image = m_thumbnailCache.object(itemID)) return *image;
    return std::nullopt;
}

void ICCCameraManager::requestThumbnailIfNeeded(const MediaItem& item) {
    if (m_thumbnailCache.contains(item.id)) return;
    // The item holds a weak reference, so this fails once the device has dropped the file.
    const auto file = item.file.lock();
    if (!file) return;
    ++m_thumbnailRequestCount;
    // Logs requests 1, 11, 21 and so on, to keep scrolling from flooding the output.
    if (m_thumbnailRequestCount % 10 == 1)
        say(QStringLiteral("[ICC] requested thumbnail #%1 for %2").arg(m_thumbnailRequestCount).arg(item.name));
    file->requestThumbnail();
}

void ICCCameraManager::onThumbnail(std::shared_ptr<CameraFile> file, std::optional<ImageCaptureError> error) {
    // A file without a name has a new id at every rebuild: its thumbnail could never be found.
    if (!file || file->name().isEmpty()) return;
    if (error) {
        say(QStringLiteral("[ICC] thumbnail error for %1: %2").arg(file->name(), error->description));
        return;
    }
    QByteArray bytes = file->thumbnailIfAvailable();
    if (bytes.isEmpty()) return;
    // Stored under the path id, so that thumbnail() finds it with the id of the listed item.
    m_pendingThumbnails.append({pathID(*file), file->name(), std::move(bytes)});
    // Allows one decoding loop at a time; a running loop picks up the entry just appended.
    if (!m_decodingThumbnails) {
        m_decodingThumbnails = true;
        decodeThumbnails(this);
    }
}

QCoro::Task<> ICCCameraManager::decodeThumbnails(QPointer<ICCCameraManager> self) {
    // Thumbnails that arrive while a batch is decoded wait for the next batch: a screen full
    // of them costs a few decode tasks on the thread pool, not one task and one GUI-thread
    // round trip each.
    while (self && !self->m_pendingThumbnails.isEmpty()) {
        // Leaves the queue empty for thumbnails that arrive during the decoding, and notes the
        // selection they belong to.
        const QList<PendingThumbnail> batch = std::exchange(self->m_pendingThumbnails, {});
        const quint64 selection = self->m_selection;
        // The worker gets its own copy of the batch and does not touch the manager, which belongs
        // to the GUI thread.
        auto decoding = QtConcurrent::run([batch] {
            QList<QImage> images;
            images.reserve(batch.size());
            // A failed decode adds a null image, so that images[i] still belongs to batch[i].
            for (const auto& t : batch) images.append(KivoCore::ImageHelpers::imageFromData(t.bytes).value_or(QImage()));
            return images;
        });
        const QList<QImage> images = co_await decoding;
        if (!self) co_return;
        // Goes on instead of returning, because the queue may already hold thumbnails of the new
        // selection.
        if (self->m_selection != selection) continue;   // from a device no longer selected
        auto& me = *self;
        emit me.objectWillChange();
        for (qsizetype i = 0; i < batch.size(); ++i) {
            if (images[i].isNull()) continue;
            ++me.m_thumbnailReceiveCount;
            if (me.m_thumbnailReceiveCount % 10 == 1)
                say(QStringLiteral("[ICC] received thumbnail #%1 for %2").arg(me.m_thumbnailReceiveCount).arg(batch[i].name));
            // The cache takes ownership of the image and counts its bytes as the cost. A 160×120
            // image at 4 bytes a pixel costs 76,800, so the default limit holds 873 of them. An
            // image that costs more than the whole limit is not kept.
            me.m_thumbnailCache.insert(batch[i].id, new QImage(images[i]), std::max<qsizetype>(1, images[i].sizeInBytes()));
        }
        emit me.thumbnailsChanged();
    }
    // There is no suspension between the empty-queue test and this line, so no thumbnail can be
    // queued in between and left waiting.
    if (self) self->m_decodingThumbnails = false;
}

// ---- information ------------------------------------------------------------------------

std::optional<ICCCameraManager::PhotoInfo> ICCCameraManager::info(const MediaItem& item) const {
    const auto file = item.file.lock();
    if (!file) return std::nullopt;
    PhotoInfo p;
    // Prefers the current name on the device; the item's own name supplies "Untitled" for a file
    // without one.
    p.filename = file->name().isEmpty() ? item.name : file->name();
    p.originalFilename = file->originalFilename();
    p.fileSize = file->fileSize();
    p.width = file->width();
    p.height = file->height();
    p.exifCreationDate = file->exifCreationDate();
    p.fileCreationDate = file->creationDate();
    p.duration = file->duration();
    // suffix() takes the part after the last dot: "IMG.0001.heic" gives "HEIC".
    p.fileExtension = file->name().isEmpty() ? QString() : QFileInfo(file->name()).suffix().toUpper();
    return p;
}

// Leaves out values that carry no information, so a view can tell absent from zero. Dimensions
// need both sides: 4032×0 gives none.
std::optional<KivoCore::UnifiedPhotoInfo> ICCCameraManager::unifiedInfo(const MediaItem& item) const {
    const auto p = info(item);
    if (!p) return std::nullopt;
    KivoCore::UnifiedPhotoInfo u;
    u.title = p->filename;
    u.subtitle = p->originalFilename;
    if (p->width >= 1 && p->height >= 1) u.dimensions = KivoCore::UnifiedPhotoInfo::Dimensions{p->width, p->height};
    if (p->fileSize >= 1) u.fileSize = p->fileSize;
    if (!p->fileExtension.isEmpty()) u.fileType = p->fileExtension;
    // The EXIF date is preferred; the file's date on the device is the fallback.
    u.capturedDate = p->exifCreationDate ? p->exifCreationDate : p->fileCreationDate;
    if (p->duration > 0) u.duration = p->duration;
    return u;
}

// ---- deleting and downloading -------------------------------------------------------------

QCoro::Task<ICCCameraManager::DeleteOutcome> ICCCameraManager::deleteItems(QSet<QString> ids) {
    auto* camera = selectedCamera();
    if (!camera) co_return DeleteOutcome{};
    Platform::CameraFileList files;
    // Goes through the current list, so ids that are not in it are ignored, as are items whose
    // file is gone.
    for (const auto& item : m_items)
        if (ids.contains(item.id))
            if (auto file = item.file.lock()) files.append(std::move(file));
    // Returns before m_isDeleting is set, so that an empty request does not make the flag flicker.
    if (files.isEmpty()) co_return DeleteOutcome{};

    say(QStringLiteral("[ICC] requestDeleteFiles: %1 item(s)").arg(files.size()));
    assign(m_isDeleting, true, &ICCCameraManager::isDeletingChanged);
    // Both objects may be destroyed while the device works, so neither is reached through a plain
    // pointer after this.
    QPointer<ICCCameraManager> self(this);
    QPointer<CameraDevice> device(camera);
    CallbackAwaiter<CameraDevice::DeleteResult> awaiter{[device, files](std::function<void(CameraDevice::DeleteResult)> done) {
        if (device) {
            device->requestDeleteFiles(files, std::move(done));
            return;
        }
        // With the device gone, an answer is made up that reports each file as failed. It is
        // posted and not called directly, so the coroutine is not resumed while it is still being
        // suspended.
        CameraDevice::DeleteResult gone;
        for (const auto& f : files) gone.failed.append({f, CameraDevice::DeleteFailure::deviceMissing});
        CameraDevice::postToGuiThread([done, gone] { done(gone); });
    }};
    // `this` may be gone after this line: the code below uses locals, static functions and the
    // checked `self`.
    const CameraDevice::DeleteResult result = co_await awaiter;

    DeleteOutcome outcome;
    for (const auto& [file, reason] : result.failed)
        outcome.failed.insert(file && !file->name().isEmpty() ? file->name() : QStringLiteral("Unknown"), deleteErrorText(reason));
    outcome.succeeded = int(result.deleted.size());
    say(QStringLiteral("[ICC] delete completed — succeeded=%1, failed=%2, error=%3")
            .arg(outcome.succeeded)
            .arg(outcome.failed.size())
            .arg(result.error ? result.error->description : QStringLiteral("none")));
    // If the device was deselected meanwhile, the flag is already false and assign() emits
    // nothing.
    if (self) self->assign(self->m_isDeleting, false, &ICCCameraManager::isDeletingChanged);
    co_return outcome;
}

// Takes the item by value, because a reference could dangle once the coroutine suspends. Errors
// thrown here reach the caller when it awaits the task.
QCoro::Task<QString> ICCCameraManager::download(MediaItem item) {
    // This strong reference keeps the file alive until the transfer has ended, even if the device
    // drops it from its list.
    auto file = item.file.lock();
    if (!file) throw ICCError(ICCError::Code::fileUnavailable);
    const QString folder = Platform::Folders::privateTempFolder();
    if (folder.isEmpty())
        throw Platform::ImageCaptureException({ImageCaptureError::Code::fileError,
                                               QStringLiteral("The private temporary folder cannot be used."), 0});
    CameraFile::DownloadOptions options;
    options.downloadsDirectory = folder;
    // Keeps the last path component alone: "a/b.jpg" becomes "b.jpg", so a name from the device
    // cannot lead out of the folder.
    options.saveAsFilename = QFileInfo(item.name).fileName();
    // Never replace: two phone files of one name land side by side, and the path returned
    // is the one written.
    options.overwrite = false;
    CallbackAwaiter<DownloadAnswer> awaiter{[file, options](std::function<void(DownloadAnswer)> done) {
        file->requestDownload(options, [done](std::optional<QString> name, std::optional<ImageCaptureError> error) {
            done({std::move(name), std::move(error)});
        });
    }};
    const DownloadAnswer answer = co_await awaiter;
    if (answer.error) {
        // Reported like a file that was gone before the request, so callers handle one case.
        if (answer.error->code == ImageCaptureError::Code::fileMissing) throw ICCError(ICCError::Code::fileUnavailable);
        throw Platform::ImageCaptureException(*answer.error);
    }
    if (!answer.fileName) throw ICCError(ICCError::Code::unknownDownloadResult);
    // Uses the name from the answer and not the requested one, as the two differ when the
    // requested name was taken.
    co_return QDir(folder).filePath(QFileInfo(*answer.fileName).fileName());
}

} // namespace KivoPTPKit
