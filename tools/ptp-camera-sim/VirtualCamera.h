#pragma once
// A simulated PTP camera: a PTP responder with a scriptable memory card, pushed events and
// faults (busy answers, delays, silence, stalls, a slow link, unplugging), which plugs in
// as a USB still-image device on the Platform UsbPipe interface. Everything above the
// libusb calls (framing, worker thread, device browser, ICCTransport, sessions, engines)
// runs against it unchanged.
//
// How to build on it (vendor dialects, a PTP/IP server):
//  - registerOperation(opcode, handler, dataOut) adds or replaces the answer to one
//    operation code. The handler runs with the camera locked, on the thread that delivers
//    the command (the host device's worker, or a PTP/IP server's thread); it may call
//    every method of the camera (the lock is recursive) but must not block. Its reply
//    carries the response code and parameters and, optionally, an in-data phase (bytes
//    or a streamed ObjectContent range). Registered codes are listed in DeviceInfo.
//  - Standard operations are built in: GetDeviceInfo, OpenSession, CloseSession,
//    GetStorageIDs, GetStorageInfo, GetNumObjects, GetObjectHandles, GetObjectInfo,
//    GetObject, GetThumb, DeleteObject, GetPartialObject. A dialect may replace any.
//  - execute(request) runs one operation outside USB (what a PTP/IP server calls), with
//    the same faults and session rules; popEvent() takes the next pushed event.
//  - The card: addStorage / addObject / removeObject / object / objectHandles. The
//    shutter helper capture() puts a new JPEG (and RAW) on the card and pushes
//    ObjectAdded for each, as a body does after a release.
//
// Threads: every public method may be called from any thread (the GUI thread of a test,
// the worker of the host device, a server thread).

#include "tools/ptp-camera-sim/ObjectContent.h"

#include "PTPWire/PTPCodes.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Platform {
class CameraDevice;
class ImageCaptureService;
}

namespace KivoCameraSim {

// Codes the simulator uses by name: the PTP core's response codes, object formats and
// standard events.
namespace Code {
using namespace KivoPTPKit::PTPResponse;
// SetDevicePropValue with a value the property's range or list does not allow.
inline constexpr quint16 invalidDevicePropValue = 0x201C;

inline constexpr quint16 formatAssociation = KivoPTPKit::PTPObjectFormat::association;
inline constexpr quint16 formatJpeg = KivoPTPKit::PTPObjectFormat::exifJPEG;
inline constexpr quint16 formatRawCanon = 0xB108;   // Canon CR3; dialects use their own

inline constexpr quint16 eventObjectAdded = KivoPTPKit::PTPEvent::objectAdded;
inline constexpr quint16 eventObjectRemoved = KivoPTPKit::PTPEvent::objectRemoved;
inline constexpr quint16 eventStoreAdded = KivoPTPKit::PTPEvent::storeAdded;
inline constexpr quint16 eventStoreRemoved = KivoPTPKit::PTPEvent::storeRemoved;
} // namespace Code

// One operation as the camera received it.
struct OperationRequest {
    quint16 opcode = 0;
    quint32 transactionID = 0;
    std::vector<quint32> parameters;
    std::optional<QByteArray> data;   // the out-data phase, when the operation has one

    quint32 param(std::size_t i) const { return i < parameters.size() ? parameters[i] : 0; }
};

// The camera's answer: response code and parameters, and an optional in-data phase.
struct OperationReply {
    quint16 code = Code::ok;
    std::vector<quint32> parameters;
    std::optional<QByteArray> data;              // in-data from memory
    std::shared_ptr<ObjectContent> stream;       // or in-data streamed from an object
    quint64 streamOffset = 0;
    quint64 streamLength = 0;

    bool hasData() const { return data.has_value() || stream != nullptr; }
    quint64 dataLength() const { return stream ? streamLength : (data ? quint64(data->size()) : 0); }

    static OperationReply ok(std::vector<quint32> parameters = {});
    static OperationReply error(quint16 code);
    static OperationReply withData(QByteArray data, std::vector<quint32> parameters = {});
    static OperationReply withStream(std::shared_ptr<ObjectContent> content, quint64 offset, quint64 length);
};

// A storage (memory card slot) of the card.
struct SimStorage {
    quint32 storageID = 0x00010001;
    quint16 storageType = 0x0004;        // removable RAM
    quint16 filesystemType = 0x0002;     // generic hierarchical
    quint16 accessCapability = 0x0000;   // read-write
    quint64 maxCapacity = 64ull << 30;
    quint64 freeSpaceInBytes = 32ull << 30;
    quint32 freeSpaceInImages = 9999;
    QString description = QStringLiteral("SD");
    QString volumeLabel = QStringLiteral("EOS_DIGITAL");
};

// An object (file or folder) on the card.
struct SimObject {
    quint32 handle = 0;                  // 0: the card assigns the next free handle
    quint32 storageID = 0x00010001;
    quint16 format = Code::formatJpeg;   // Code::formatAssociation for a folder
    quint32 parent = 0;                  // 0: at the top of its storage
    QString filename;
    QDateTime captureDate;
    quint32 width = 0;                   // pixels, for content that holds no picture (a
    quint32 height = 0;                  // video); a picture's own size counts first
    bool writeProtected = false;
    std::shared_ptr<ObjectContent> content;   // none for folders
    QByteArray thumbnail;                     // empty: GetThumb answers NoThumbnailPresent

    bool isFolder() const { return format == Code::formatAssociation; }
    quint64 size() const { return content ? content->size() : 0; }
};

class VirtualCamera : public std::enable_shared_from_this<VirtualCamera> {
public:
    struct Identity {
        quint16 usbVendorID = 0x04A9;
        quint16 usbProductID = 0x32B4;
        QString manufacturer = QStringLiteral("Canon Inc.");
        QString model = QStringLiteral("Canon EOS R6");
        QString deviceVersion = QStringLiteral("1-1.0.0");
        QString serialNumber = QStringLiteral("0123456789AB");
        quint32 vendorExtensionID = 0x0000000B;
        quint16 vendorExtensionVersion = 100;
        QString vendorExtensionDesc;
        QList<quint16> eventsSupported = {Code::eventObjectAdded, Code::eventObjectRemoved,
                                          Code::eventStoreAdded, Code::eventStoreRemoved};
        QList<quint16> devicePropertiesSupported;
        QList<quint16> captureFormats = {Code::formatJpeg};
        QList<quint16> imageFormats = {Code::formatJpeg, Code::formatAssociation};
        // How the body names its shots: prefix, then the number with this many digits
        // (Canon IMG_0001, Nikon DSC_0001, Sony DSC00001), and its RAW files.
        QString fileNamePrefix = QStringLiteral("IMG_");
        int fileNumberDigits = 4;
        QString rawExtension = QStringLiteral("CR3");
        quint16 rawFormat = Code::formatRawCanon;
        // The USB side. The descriptor's maker and product strings; both empty: the model
        // stands for them.
        QString usbManufacturer;
        QString usbProduct;
        std::size_t bulkPacketSize = 512;
        std::size_t interruptPacketSize = 64;
        QString usbLocation = QStringLiteral("sim");   // part of the persistent id
    };

    using Handler = std::function<OperationReply(VirtualCamera& camera, const OperationRequest& request)>;
    enum class DataOut { none, expected };

    VirtualCamera();
    explicit VirtualCamera(Identity identity);
    ~VirtualCamera();
    static std::shared_ptr<VirtualCamera> create();
    static std::shared_ptr<VirtualCamera> create(Identity identity);

    Identity identity() const;

    // ---- operations -------------------------------------------------------------------
    // Adds or replaces the answer to `opcode`. With DataOut::expected the camera waits for
    // the out-data phase before it answers (SetDevicePropValue, SendObjectInfo ...).
    void registerOperation(quint16 opcode, Handler handler, DataOut dataOut = DataOut::none);
    void unregisterOperation(quint16 opcode);
    // The answer registered for `opcode` (empty when none): a dialect that narrows a built-in
    // answer wraps it.
    Handler operation(quint16 opcode) const;
    QList<quint16> operationsSupported() const;
    // The built-in answers to GetStorageIDs, GetStorageInfo and GetObjectInfo, for dialects whose own forms
    // of those requests carry the same datasets.
    OperationReply storageIDsReply() const;
    OperationReply storageInfoReply(quint32 storageID) const;
    OperationReply objectInfoReply(quint32 handle) const;
    // Runs one operation (session rules and scripted faults apply). A scripted silence
    // gives nullopt: the camera does not answer.
    std::optional<OperationReply> execute(const OperationRequest& request);
    // Operation codes received so far, in order (for tests that check the wire).
    QList<quint16> receivedOperations() const;
    // Transaction ids of the operations received, in order.
    QList<quint32> receivedTransactionIDs() const;
    // Called after each operation with the request and the answer (nullopt: a scripted
    // silence), with the camera locked, on the thread that delivered it: the standalone
    // simulator logs every transaction through it. Must not block.
    using TransactionObserver = std::function<void(const OperationRequest& request, const std::optional<OperationReply>& reply)>;
    void setTransactionObserver(TransactionObserver observer);

    bool isSessionOpen() const;
    quint32 sessionID() const;
    // How many sessions were opened so far: tells one session from the next even when the
    // host reuses its session id.
    quint32 sessionsOpened() const;
    // For dialects whose own operations open or end the session (a vendor's session of another
    // kind): `opcode` is answered while no session is open, and setSession opens one under
    // `sessionID` or, with nullopt, ends it.
    void allowWithoutSession(quint16 opcode);
    void setSession(std::optional<quint32> sessionID);
    // A new host link begins (a PTP/IP Init_Command, a cable plugged in): as on a body, the
    // session of the previous link ends, and every listener (a dialect's remote mode, event
    // mode, pressed buttons) starts afresh. Listeners run with the camera locked.
    void resetLink();
    void addLinkResetListener(std::function<void()> listener);

    // ---- the card ---------------------------------------------------------------------
    void addStorage(SimStorage storage);
    void removeStorage(quint32 storageID);   // and its objects
    QList<SimStorage> storages() const;
    // Returns the object's handle.
    quint32 addObject(SimObject object);
    bool removeObject(quint32 handle);
    std::optional<SimObject> object(quint32 handle) const;
    // Handles by storage (0xFFFFFFFF: all), format (0: all) and parent (0: all objects;
    // 0xFFFFFFFF: only those at the top).
    QList<quint32> objectHandles(quint32 storageID = 0xFFFFFFFF, quint16 format = 0, quint32 parent = 0) const;
    // A folder "DCIM/100<suffix>" on the first storage with `count` JPEG files of
    // `jpegSize` bytes (and as many RAW files when `rawSize` > 0); returns the files' handles.
    QList<quint32> fillCard(int count, quint64 jpegSize = 6 << 20, quint64 rawSize = 0);
    // The shutter: a new RAW when `rawSize` > 0, then a new JPEG (none when `jpegSize` is 0), in
    // the newest folder, each announced by an ObjectAdded event. Returns the new handles.
    QList<quint32> capture(quint64 jpegSize = 6 << 20, quint64 rawSize = 0);
    // The number of the next shot (one past the card's last file), taken: a dialect that
    // makes its own shots numbers them with it, so they continue after the card's files.
    int takeImageNumber();
    // Where the numbering goes on (a card emptied and filled anew starts at 1).
    void setNextImageNumber(int number);
    // A shot's file name by the body's naming: "IMG_0004.JPG", "DSC_0004.NEF", "DSC00004.ARW".
    QString shotFileName(int number, const QString& extension) const;
    // Test-only (no body does this): the next shot's picture, or its RAW when it has none,
    // carries `name` as its camera-side file name, exactly as given (empty, dots, control or
    // bidirectional characters, any length), in place of the body's own naming. Once; the
    // Sony dialect and the Nikon dialect (a shot into its SDRAM) take it.
    void setNextShotName(QString name);
    // The name set by setNextShotName(), taken (none when unset): for the dialects.
    std::optional<QString> takeNextShotName();
    // Sizes the standalone simulator was told for new shots (--jpeg-size, --raw-size); a
    // dialect's own sizes count where these are 0.
    void setShotSizes(quint64 jpegSize, quint64 rawSize);
    quint64 shotJpegSize(quint64 fallback) const;
    quint64 shotRawSize(quint64 fallback) const;

    // ---- events -----------------------------------------------------------------------
    // Queues an event container (at most three parameters) for the interrupt endpoint.
    void postEvent(quint16 code, std::vector<quint32> parameters = {});
    std::optional<QByteArray> popEvent();
    // Event containers waiting to be read.
    int pendingEventCount() const;

    // ---- faults and link --------------------------------------------------------------
    // The next `times` requests of `opcode` (0: any operation) answer Device busy.
    void scriptBusy(quint16 opcode, int times);
    // The next `times` requests of `opcode` (0: any) answer `code` instead of running (a
    // vendor's "not ready", an access refusal ...). Replaces a scripted busy of the same opcode.
    void scriptAnswer(quint16 opcode, quint16 code, int times);
    // The answer to each request of `opcode` (0: any) comes `delay` later.
    void scriptDelay(quint16 opcode, std::chrono::milliseconds delay);
    // The next `times` requests of `opcode` get no answer at all, until the host cancels.
    void scriptSilence(quint16 opcode, int times = 1);
    // The data phase of the next `times` requests of `opcode` stalls the bulk-in endpoint.
    void scriptStall(quint16 opcode, int times = 1);
    // How the body answers an operation outside a session (GetDeviceInfo before OpenSession,
    // OpenSession itself) over USB. PTP gives such an operation transaction id 0, and bodies
    // answer it with 0 whatever id the host sent; the other ways are those of bodies seen to
    // fail the plug-in request, for the tests. OpenSession is answered in every way.
    enum class OutsideSession {
        transactionZero,   // the answer carries transaction id 0 (the default)
        echo,              // the answer carries the host's transaction id
        refuse,            // GetDeviceInfo answers Session Not Open (0x2003)
        silent,            // GetDeviceInfo gets no answer until the host cancels
        garbage,           // GetDeviceInfo's data phase is bytes that are no DeviceInfo
    };
    void setOutsideSession(OutsideSession answer);
    // After a cancel, the device status reports busy this many times before OK.
    void scriptBusyStatusPolls(int polls);
    // Bytes per second on the bulk-in pipe (0: as fast as memory).
    void setLinkBandwidth(quint64 bytesPerSecond);
    // Whether a packet-aligned data phase is ended by a zero-length packet (default on).
    void setSendsZeroLengthPackets(bool on);
    // The cable is pulled once `bytes` more bytes have gone to the host.
    void unplugAfterBytes(quint64 bytes);
    // Object reads (GetObject 0x1009, Canon's GetObject 0x9104, GetPartialObject 0x101B) see
    // each object `bytes` shorter than the size every announcement and ObjectInfo give; the
    // data phase and the OK response complete as usual (a body whose record of a file is wrong).
    void setObjectBytesWithheld(quint64 bytes);
    // Every object read, whole or a block, answers Incomplete Transfer (0x2007) without data.
    void setObjectTransfersFail(bool fail);
    // Downloads of a whole object begun so far, answered or not: each GetObject (0x1009,
    // 0x9104) and each GetPartialObject from offset 0.
    int objectTransferRequests() const;
    void clearFaults();

    // ---- USB ---------------------------------------------------------------------------
    // How the host side of an attached camera is set up.
    struct AttachOptions {
        int transferTimeoutMs = 20000;   // the host's time limit per USB transfer
        int eventPollMs = 500;
    };
    // Plugs the camera in as a USB device of `service` (GUI thread): a UsbCameraDevice over
    // a virtual pipe, named as a body found on the bus is (its DeviceInfo is asked first).
    // Returns the device (also listed in the service). Plugging again after an unplug makes a
    // new device, as a real replug does.
    std::shared_ptr<Platform::CameraDevice> attach(Platform::ImageCaptureService& service);
    std::shared_ptr<Platform::CameraDevice> attach(Platform::ImageCaptureService& service, AttachOptions options);
    // The device of the last attach (null when unplugged or never attached).
    std::shared_ptr<Platform::CameraDevice> device() const;
    // Pulls the cable: transfers in flight end with "no device", the session is lost, the
    // device leaves the service.
    void unplug();
    bool isPlugged() const;
    // Bytes sent to the host over bulk-in so far.
    quint64 bytesSentToHost() const;

    struct Impl;
private:
    friend class VirtualUsbPipe;
    std::unique_ptr<Impl> d;
};

} // namespace KivoCameraSim
