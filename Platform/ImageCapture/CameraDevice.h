#pragma once
// A camera device of the image-capture layer: identity, session, tethering, the PTP
// pass-through call, pushed PTP events and the camera's items. This is the PTP-neutral
// face of a camera; the USB implementation (KivoImageCapture) and the simulator stand
// behind it.
//
// Thread: the device object lives on the GUI thread. Every request returns at once; the
// blocking USB work runs on the device's own worker thread, one transaction at a time,
// and each answer comes back to the GUI thread by a queued call: a completion is never
// run inside the request that started it, and signals are always emitted on the GUI
// thread. Every completion runs exactly once, also when the device goes away meanwhile
// (it then carries a deviceRemoved or cancelled error).

#include "Platform/ImageCapture/CameraItem.h"
#include "Platform/ImageCapture/ImageCaptureError.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

namespace Platform {

class DataSink;

class CameraDevice : public QObject {
    Q_OBJECT
public:
    // What the bus and the device descriptor say about the device.
    struct Description {
        // The body's name: the model its PTP DeviceInfo reports ("Canon EOS R6"), read when the
        // device is found; the USB name when the body could not tell.
        QString name;
        // Maker and product strings of the USB device descriptor ("Canon Inc. Canon Digital
        // Camera"): many bodies of one maker give the same strings, so they name no model.
        QString usbName;
        // The serial number the body's DeviceInfo reports; empty when it reports none or
        // could not be read.
        QString deviceSerial;
        quint16 usbVendorID = 0;
        quint16 usbProductID = 0;
        quint32 usbLocationID = 0;                   // bus number << 24 | port path
        std::optional<QString> serialNumberString;   // absent when the device has none
        QString persistentIDString;                  // stable per physical device and port
        QString productKind;                         // "Camera"
    };

    // Bits of type() and of a browser's type mask.
    enum TypeMask : quint32 { typeCamera = 0x00000001, typeLocal = 0x00000100 };

    // The pass-through reply: in-data bytes, response container bytes, or an error.
    struct PTPReply {
        QByteArray inData;
        QByteArray response;
        std::optional<ImageCaptureError> error;
    };
    using PTPCompletion = std::function<void(QByteArray inData, QByteArray response,
                                             std::optional<ImageCaptureError> error)>;
    using EventHandler = std::function<void(const QByteArray& eventContainer)>;
    using CloseCompletion = std::function<void(std::optional<ImageCaptureError> error)>;

    enum class DeleteFailure { canceled, deviceMissing, fileMissing, readOnly, other };
    struct DeleteResult {
        CameraFileList deleted;
        QList<QPair<std::shared_ptr<CameraFile>, DeleteFailure>> failed;
        std::optional<ImageCaptureError> error;   // the request as a whole failed
    };
    using DeleteCompletion = std::function<void(DeleteResult result)>;

    explicit CameraDevice(Description description, QObject* parent = nullptr);
    ~CameraDevice() override;

    // Identity (fixed for the device's life).
    const Description& description() const { return m_description; }
    QString name() const { return m_description.name; }
    quint16 usbVendorID() const { return m_description.usbVendorID; }
    quint16 usbProductID() const { return m_description.usbProductID; }
    quint32 usbLocationID() const { return m_description.usbLocationID; }
    std::optional<QString> serialNumberString() const { return m_description.serialNumberString; }
    QString persistentIDString() const { return m_description.persistentIDString; }
    QString productKind() const { return m_description.productKind; }
    quint32 type() const { return typeCamera | typeLocal; }

    // State.
    bool hasOpenSession() const { return m_hasOpenSession; }
    bool tetheredCaptureEnabled() const { return m_tethered; }
    // Names of what the open session offers ("ptpPassThrough", "deleteFiles", ...); empty
    // while no session is open.
    QStringList capabilities() const { return m_capabilities; }
    // True while the device refuses access (held by another program or not permitted).
    bool isAccessRestricted() const { return m_accessRestricted; }

    // Items: the storages as top-level folders, and all files depth-first.
    CameraItemList contents() const;
    CameraFileList mediaFiles() const;
    std::shared_ptr<CameraItem> itemForHandle(quint32 objectHandle) const;

    // Opens the device session (claims the device, OpenSession, reads the catalog).
    // Answered by didOpenSession(error), then deviceDidBecomeReady and
    // didBecomeReadyWithCompleteContentCatalog once the items are listed.
    virtual void requestOpenSession() = 0;
    // Closes the session (CloseSession, releases the device). Answered by
    // didCloseSession(error) and, when given, `completion`.
    virtual void requestCloseSession(CloseCompletion completion = {}) = 0;
    // Tethered capture: while on, objects the camera announces are added to the items
    // (didAddItems) as they appear.
    virtual void requestEnableTethering();
    virtual void requestDisableTethering();

    // PTP pass-through: `command` is a command container (its transaction id is replaced
    // by the layer's own running number), `outData` the payload of an out-data phase
    // (none: no out-data phase). The completion gets the in-data payload (empty when
    // there was none) and the response container. Transactions run one at a time in
    // order of request; a camera that does not answer ends in a timeout error. With `dataIn`
    // the in-data payload goes to that sink as it arrives, on the device's worker thread
    // (the completion's in-data is then empty); a sink that fails ends the transaction with
    // a file error.
    virtual void requestSendPTPCommand(QByteArray command, std::optional<QByteArray> outData,
                                       PTPCompletion completion, std::shared_ptr<DataSink> dataIn = nullptr) = 0;
    // Coroutine form; never throws, the error is in the reply.
    QCoro::Task<PTPReply> sendPTPCommand(QByteArray command, std::optional<QByteArray> outData,
                                         std::shared_ptr<DataSink> dataIn = nullptr);

    // The handler of pushed PTP events (each an event container); called on the GUI
    // thread before didReceivePTPEvent is emitted. An empty function removes it.
    void setPtpEventHandler(EventHandler handler) { m_eventHandler = std::move(handler); }

    // Deletes files on the camera, one by one; the completion lists what went and what
    // failed. Deleted files leave the items (didRemoveItems).
    virtual void requestDeleteFiles(CameraFileList files, DeleteCompletion completion) = 0;

    // Item requests (CameraFile forwards its own requests here).
    virtual void requestThumbnail(std::shared_ptr<CameraFile> file) = 0;
    virtual void requestDownload(std::shared_ptr<CameraFile> file, CameraFile::DownloadOptions options,
                                 CameraFile::DownloadCompletion completion) = 0;

    // Runs `fn` on the GUI thread through the event loop, also when the device that posted
    // it is gone by then (completions must run exactly once). Any thread.
    static void postToGuiThread(std::function<void()> fn);

signals:
    void didOpenSession(std::optional<Platform::ImageCaptureError> error);
    void didCloseSession(std::optional<Platform::ImageCaptureError> error);
    // The device itself is gone (unplugged); emitted before the browsers report it.
    void didRemoveDevice();
    void deviceDidBecomeReady();
    void didBecomeReadyWithCompleteContentCatalog();
    void didEncounterError(Platform::ImageCaptureError error);
    void didAddItems(Platform::CameraItemList items);
    void didRemoveItems(Platform::CameraItemList items);
    void didRenameItems(Platform::CameraItemList items);
    void didReceiveThumbnail(std::shared_ptr<Platform::CameraFile> file,
                             std::optional<Platform::ImageCaptureError> error);
    void didReceivePTPEvent(QByteArray eventContainer);
    void didChangeCapability();
    void didEnableAccessRestriction();
    void didRemoveAccessRestriction();

protected:
    // One entry of the catalog as the implementation read it from the camera.
    struct ItemRecord {
        quint32 objectHandle = 0;
        quint32 storageID = 0;
        quint32 parentHandle = 0;          // 0 or 0xFFFFFFFF: at the top of its storage
        bool isFolder = false;
        QString name;
        std::optional<QDateTime> creationDate;
        std::optional<QDateTime> modificationDate;
        qint64 fileSize = 0;
        int width = 0;
        int height = 0;
        quint16 objectFormat = 0;
    };
    struct StorageRecord {
        quint32 storageID = 0;
        QString label;
    };

    // Helpers for implementations (GUI thread).
    void setSessionState(bool open, QStringList capabilities);
    void setTethered(bool on) { m_tethered = on; }
    void setAccessRestricted(bool restricted);
    // Replaces the catalog with these records. A card of tens of thousands of files is
    // assembled a few milliseconds per event-loop turn, so the GUI thread never stalls on it;
    // the current catalog stays in place until `done` runs, in the turn that swaps the new one
    // in. Objects added or removed meanwhile are carried over. clearCatalog() abandons it.
    void replaceCatalog(QList<StorageRecord> storages, QList<ItemRecord> items, std::function<void()> done);
    void clearCatalog();
    // Adds one object; emits didAddItems. Returns the new item (null when it was known).
    std::shared_ptr<CameraItem> addCatalogItem(const ItemRecord& record);
    // Removes objects; emits didRemoveItems for those that were listed.
    void removeCatalogItems(const QList<quint32>& objectHandles);
    void setThumbnail(const std::shared_ptr<CameraFile>& file, QByteArray bytes) { file->m_thumbnail = std::move(bytes); }
    void deliverPTPEvent(const QByteArray& eventContainer);

private:
    struct Catalog {
        QList<std::shared_ptr<CameraFolder>> storages;
        QHash<quint32, std::shared_ptr<CameraItem>> byHandle;
    };
    struct CatalogAssembly;
    std::shared_ptr<CameraItem> makeItem(const ItemRecord& record);
    void linkIntoTree(Catalog& catalog, const std::shared_ptr<CameraItem>& item, quint32 storageID, quint32 parentHandle);
    void continueAssembly(quint64 assemblyID);
    void collectFiles(const CameraItemList& items, CameraFileList& out) const;

    Description m_description;
    bool m_hasOpenSession = false;
    bool m_tethered = false;
    bool m_accessRestricted = false;
    QStringList m_capabilities;
    EventHandler m_eventHandler;
    Catalog m_catalog;
    std::unique_ptr<CatalogAssembly> m_assembly;
    quint64 m_assemblyCount = 0;
};

} // namespace Platform

Q_DECLARE_METATYPE(std::optional<Platform::ImageCaptureError>)
Q_DECLARE_METATYPE(std::shared_ptr<Platform::CameraFile>)
