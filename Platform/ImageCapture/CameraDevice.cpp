#include "Platform/ImageCapture/CameraDevice.h"

#include <QCoreApplication>
#include <coroutine>

namespace Platform {

namespace {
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
        device->requestSendPTPCommand(command, outData,
            [reply = reply, handle](QByteArray in, QByteArray response, std::optional<ImageCaptureError> error) {
                reply->inData = std::move(in);
                reply->response = std::move(response);
                reply->error = std::move(error);
                handle.resume();
            }, dataIn);
    }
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
    for (const auto& s : m_storages) out.append(s);
    return out;
}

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
    return m_byHandle.value(objectHandle);
}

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

void CameraDevice::linkIntoTree(const std::shared_ptr<CameraItem>& item, quint32 storageID, quint32 parentHandle) {
    std::shared_ptr<CameraFolder> parent;
    if (!isTopLevel(parentHandle)) {
        auto p = m_byHandle.value(parentHandle);
        if (p && p->isFolder()) parent = std::static_pointer_cast<CameraFolder>(p);
    }
    if (!parent) {
        for (const auto& s : m_storages)
            if (s->m_storageID == storageID) parent = s;
    }
    if (!parent) {
        // An object on a storage the camera did not list: give it a folder of its own.
        parent = std::make_shared<CameraFolder>(this);
        parent->m_storageID = storageID;
        parent->m_name = QStringLiteral("Storage %1").arg(storageID, 8, 16, QLatin1Char('0')).toUpper();
        m_storages.append(parent);
    }
    item->m_parent = parent;
    parent->m_contents.append(item);
}

void CameraDevice::replaceCatalog(const QList<StorageRecord>& storages, const QList<ItemRecord>& items) {
    clearCatalog();
    for (const auto& s : storages) {
        auto folder = std::make_shared<CameraFolder>(this);
        folder->m_storageID = s.storageID;
        folder->m_name = s.label;
        m_storages.append(folder);
    }
    QList<std::pair<std::shared_ptr<CameraItem>, const ItemRecord*>> made;
    for (const auto& r : items) {
        if (m_byHandle.contains(r.objectHandle)) continue;
        auto item = makeItem(r);
        m_byHandle.insert(r.objectHandle, item);
        made.append({item, &r});
    }
    // Linked after all are made: a folder may be listed after its contents.
    for (const auto& [item, r] : made) linkIntoTree(item, r->storageID, r->parentHandle);
}

void CameraDevice::clearCatalog() {
    m_storages.clear();
    m_byHandle.clear();
}

std::shared_ptr<CameraItem> CameraDevice::addCatalogItem(const ItemRecord& record) {
    if (m_byHandle.contains(record.objectHandle)) return {};
    auto item = makeItem(record);
    m_byHandle.insert(record.objectHandle, item);
    linkIntoTree(item, record.storageID, record.parentHandle);
    emit didAddItems({item});
    return item;
}

void CameraDevice::removeCatalogItems(const QList<quint32>& objectHandles) {
    CameraItemList removed;
    for (quint32 h : objectHandles) {
        auto item = m_byHandle.take(h);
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
    emit didReceivePTPEvent(eventContainer);
}

} // namespace Platform
