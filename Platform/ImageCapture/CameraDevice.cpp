/*
 * Keeps a camera's session state and item catalog, and turns completion-based PTP requests into
 * coroutines. The catalog holds its items twice, in a hash by object handle and in a tree under
 * storage folders, and both must change together. replaceCatalog() builds a new catalog in slices
 * through continueAssembly() while the current one stays readable. Additions and removals in that
 * time change the current catalog and are also noted in the assembly, which replays them before
 * the swap. State is updated before its signal is emitted, so slots see the new state.
 */
#include "Platform/ImageCapture/CameraDevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <coroutine>

namespace Platform {

namespace {
// Runs during static initialization, so the types are known to Qt's meta-type system before a
// queued signal has to carry them.
const int registered = [] {
    qRegisterMetaType<Platform::ImageCaptureError>();
    qRegisterMetaType<std::optional<Platform::ImageCaptureError>>();
    qRegisterMetaType<std::shared_ptr<Platform::CameraFile>>();
    qRegisterMetaType<Platform::CameraItemList>();
    return 0;
}();

bool isTopLevel(quint32 parentHandle) { return parentHandle == 0 || parentHandle == 0xFFFFFFFFu; }
} // namespace

CameraDevice::CameraDevice(Description description, QObject* parent)
    : QObject(parent), m_description(std::move(description)) {
    (void)registered;
}

CameraDevice::~CameraDevice() = default;

void CameraDevice::requestEnableTethering() { m_tethered = true; }
void CameraDevice::requestDisableTethering() { m_tethered = false; }

// The application object is the receiver, so the queued call does not die with the device. Without
// an application the function is dropped unrun.
void CameraDevice::postToGuiThread(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

namespace {
// The awaiter may be copied by the coroutine machinery, so what the completion writes
// lives in shared state, and await_resume hands it out.
struct PassThroughAwaiter {
    CameraDevice* device;
    QByteArray command;
    std::optional<QByteArray> outData;
    std::shared_ptr<DataSink> dataIn;
    std::shared_ptr<CameraDevice::PTPReply> reply = std::make_shared<CameraDevice::PTPReply>();

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        // The completion resumes the coroutine, so it has to run exactly once: a second call would
        // resume a coroutine that has moved on or finished, and a missing one would leave it
        // suspended for good.
        device->requestSendPTPCommand(command, outData,
            [reply = reply, handle](QByteArray in, QByteArray response, std::optional<ImageCaptureError> error) {
                reply->inData = std::move(in);
                reply->response = std::move(response);
                reply->error = std::move(error);
                handle.resume();
            }, dataIn);
    }
    // Moves the reply out, so it can be fetched only once.
    CameraDevice::PTPReply await_resume() { return std::move(*reply); }
};
} // namespace

QCoro::Task<CameraDevice::PTPReply> CameraDevice::sendPTPCommand(QByteArray command, std::optional<QByteArray> outData,
                                                                 std::shared_ptr<DataSink> dataIn) {
    // A named awaiter: g++ 12 mishandles brace-initialised temporaries inside co_await.
    PassThroughAwaiter awaiter{this, std::move(command), std::move(outData), std::move(dataIn)};
    auto reply = co_await awaiter;
    co_return reply;
}

void CameraDevice::setSessionState(bool open, QStringList capabilities) {
    // Compared before the new list is moved in. The signal depends on the capabilities alone;
    // opening or closing with an unchanged list emits nothing here.
    const bool changed = m_capabilities != capabilities;
    m_hasOpenSession = open;
    m_capabilities = std::move(capabilities);
    if (!open) m_tethered = false;
    if (changed) emit didChangeCapability();
}

void CameraDevice::setAccessRestricted(bool restricted) {
    if (m_accessRestricted == restricted) return;
    m_accessRestricted = restricted;
    if (restricted)
        emit didEnableAccessRestriction();
    else
        emit didRemoveAccessRestriction();
}

CameraItemList CameraDevice::contents() const {
    CameraItemList out;
    for (const auto& s : m_catalog.storages) out.append(s);
    return out;
}

// Descends into folders in list order and adds only files, never the folders themselves. The casts
// rely on isFolder() matching the real class.
void CameraDevice::collectFiles(const CameraItemList& items, CameraFileList& out) const {
    for (const auto& item : items) {
        if (item->isFolder())
            collectFiles(std::static_pointer_cast<CameraFolder>(item)->contents(), out);
        else
            out.append(std::static_pointer_cast<CameraFile>(item));
    }
}

CameraFileList CameraDevice::mediaFiles() const {
    CameraFileList out;
    collectFiles(contents(), out);
    return out;
}

std::shared_ptr<CameraItem> CameraDevice::itemForHandle(quint32 objectHandle) const {
    // An unknown handle gives a null pointer.
    return m_catalog.byHandle.value(objectHandle);
}

// Only builds the object: the caller must enter it in byHandle and link it into a tree. The parent
// handle is not kept in the item, so it has to be passed on separately.
std::shared_ptr<CameraItem> CameraDevice::makeItem(const ItemRecord& r) {
    std::shared_ptr<CameraItem> item;
    if (r.isFolder) {
        item = std::make_shared<CameraFolder>(this);
    } else {
        auto file = std::make_shared<CameraFile>(this);
        file->m_fileSize = r.fileSize;
        file->m_width = r.width;
        file->m_height = r.height;
        file->m_objectFormat = r.objectFormat;
        file->m_originalFilename = r.name.isEmpty() ? std::nullopt : std::optional<QString>(r.name);
        item = file;
    }
    item->m_name = r.name;
    item->m_creationDate = r.creationDate;
    item->m_modificationDate = r.modificationDate;
    item->m_objectHandle = r.objectHandle;
    item->m_storageID = r.storageID;
    return item;
}

void CameraDevice::linkIntoTree(Catalog& catalog, const std::shared_ptr<CameraItem>& item, quint32 storageID,
                                quint32 parentHandle) {
    std::shared_ptr<CameraFolder> parent;
    // The parent is looked for by handle first. One that is unknown or not a folder counts as
    // missing, and the item then goes to the top of its storage.
    if (!isTopLevel(parentHandle)) {
        auto p = catalog.byHandle.value(parentHandle);
        if (p && p->isFolder()) parent = std::static_pointer_cast<CameraFolder>(p);
    }
    if (!parent) {
        for (const auto& s : catalog.storages)
            if (s->m_storageID == storageID) parent = s;
    }
    if (!parent) {
        // An object on a storage the camera did not list: give it a folder of its own.
        parent = std::make_shared<CameraFolder>(this);
        parent->m_storageID = storageID;
        // Eight hex digits padded with zeros, then the whole label in capitals: storage 0x1000A
        // becomes "STORAGE 0001000A".
        parent->m_name = QStringLiteral("Storage %1").arg(storageID, 8, 16, QLatin1Char('0')).toUpper();
        catalog.storages.append(parent);
    }
    item->m_parent = parent;
    parent->m_contents.append(item);
}

// A catalog being assembled beside the current one, and what happened to the current one
// meanwhile.
struct CameraDevice::CatalogAssembly {
    // Lets a delayed slice recognise whether the assembly it was scheduled for is still the
    // current one.
    quint64 id = 0;
    Catalog catalog;
    QList<ItemRecord> records;
    std::function<void()> done;
    qsizetype made = 0;                  // records turned into items so far
    qsizetype linked = 0;                // items placed in the tree so far
    QList<std::pair<std::shared_ptr<CameraItem>, quint32>> items;   // with the parent's handle
    QList<ItemRecord> addedMeanwhile;
    QList<quint32> removedMeanwhile;
};

void CameraDevice::replaceCatalog(QList<StorageRecord> storages, QList<ItemRecord> items, std::function<void()> done) {
    // Starting again drops an unfinished assembly together with its completion, which then does
    // not run.
    m_assembly = std::make_unique<CatalogAssembly>();
    m_assembly->id = ++m_assemblyCount;
    for (const auto& s : storages) {
        auto folder = std::make_shared<CameraFolder>(this);
        folder->m_storageID = s.storageID;
        folder->m_name = s.label;
        m_assembly->catalog.storages.append(folder);
    }
    m_assembly->records = std::move(items);
    // Reserved up front, so that no later slice has to pay for regrowing a large list or hash.
    m_assembly->items.reserve(m_assembly->records.size());
    m_assembly->catalog.byHandle.reserve(m_assembly->records.size());
    m_assembly->done = std::move(done);
    // The first slice runs right here, so a small catalog is swapped in and `done` is called
    // before replaceCatalog() returns.
    continueAssembly(m_assembly->id);
}

void CameraDevice::continueAssembly(quint64 assemblyID) {
    if (!m_assembly || m_assembly->id != assemblyID) return;   // abandoned or replaced
    // A few milliseconds a turn: input, painting and the camera's own events get in between.
    constexpr qint64 sliceNanoseconds = 4'000'000;
    QElapsedTimer slice;
    slice.start();
    auto& a = *m_assembly;
    auto& catalog = a.catalog;
    // The timer is read only when the running count is a multiple of 256, so a slice may overrun
    // by the items up to the next multiple.
    auto outOfTime = [&slice](qsizetype done) { return done % 256 == 0 && slice.nsecsElapsed() > sliceNanoseconds; };
    while (a.made < a.records.size()) {
        // Taken apart as it goes, so that dropping the records at the swap costs nothing.
        auto r = std::move(a.records[a.made++]);
        // When a handle is listed twice, the first record wins and later ones are dropped.
        if (!catalog.byHandle.contains(r.objectHandle)) {
            auto item = makeItem(r);
            catalog.byHandle.insert(r.objectHandle, item);
            a.items.append({item, r.parentHandle});
        }
        if (outOfTime(a.made)) break;
    }
    // Linked after all are made: a folder may be listed after its contents.
    while (a.made == a.records.size() && a.linked < a.items.size()) {
        const auto& [item, parentHandle] = a.items[a.linked++];
        linkIntoTree(catalog, item, item->m_storageID, parentHandle);
        if (outOfTime(a.linked)) break;
    }
    if (a.made < a.records.size() || a.linked < a.items.size()) {
        // `this` as context cancels the call if the device is destroyed first, and the ID makes it
        // a no-op if the assembly was cleared or replaced.
        QTimer::singleShot(0, this, [this, assemblyID] { continueAssembly(assemblyID); });
        return;
    }
    // Taking ownership empties m_assembly, so `done` may start a new assembly without destroying
    // this one. `catalog` still refers into the object, which `finished` keeps alive to the end of
    // the function.
    auto finished = std::move(m_assembly);
    // Additions are replayed before removals, so an object announced and then deleted during the
    // assembly is gone at the end. One the records already listed is not added twice.
    for (const auto& r : finished->addedMeanwhile) {
        if (catalog.byHandle.contains(r.objectHandle)) continue;
        auto item = makeItem(r);
        catalog.byHandle.insert(r.objectHandle, item);
        linkIntoTree(catalog, item, r.storageID, r.parentHandle);
    }
    for (quint32 h : finished->removedMeanwhile) {
        auto item = catalog.byHandle.take(h);
        if (item)
            if (auto parent = item->parentFolder()) parent->m_contents.removeAll(item);
    }
    // Swapped before `done` runs, so the completion sees the new items. The swap itself emits
    // neither didAddItems nor didRemoveItems.
    m_catalog = std::move(catalog);
    if (finished->done) finished->done();
}

void CameraDevice::clearCatalog() {
    // The pending completion is discarded without being called, and a slice still queued finds no
    // assembly and returns.
    m_assembly.reset();
    m_catalog = {};
}

std::shared_ptr<CameraItem> CameraDevice::addCatalogItem(const ItemRecord& record) {
    // Noted before the check for known handles, because the catalog being assembled may lack an
    // object that the current one already has.
    if (m_assembly) m_assembly->addedMeanwhile.append(record);
    if (m_catalog.byHandle.contains(record.objectHandle)) return {};
    auto item = makeItem(record);
    m_catalog.byHandle.insert(record.objectHandle, item);
    linkIntoTree(m_catalog, item, record.storageID, record.parentHandle);
    // Emitted after the item is in both the hash and the tree, so a slot can find it by handle or
    // by walking the contents.
    emit didAddItems({item});
    return item;
}

void CameraDevice::removeCatalogItems(const QList<quint32>& objectHandles) {
    // All handles are noted, even those the current catalog does not know, since the new records
    // may still list them.
    if (m_assembly) m_assembly->removedMeanwhile += objectHandles;
    CameraItemList removed;
    for (quint32 h : objectHandles) {
        // take() drops the handle and returns null for an unknown one. A handle given twice is
        // therefore reported once, and the signal is left out when nothing was listed.
        auto item = m_catalog.byHandle.take(h);
        if (!item) continue;
        if (auto parent = item->parentFolder()) parent->m_contents.removeAll(item);
        removed.append(item);
    }
    if (!removed.isEmpty()) emit didRemoveItems(removed);
}

void CameraDevice::deliverPTPEvent(const QByteArray& eventContainer) {
    if (m_eventHandler) {
        auto handler = m_eventHandler;   // the handler may replace itself
        handler(eventContainer);
    }
    // Emitted whether or not a handler is set.
    emit didReceivePTPEvent(eventContainer);
}

} // namespace Platform
