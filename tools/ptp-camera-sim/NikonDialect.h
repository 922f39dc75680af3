#pragma once
// The Nikon dialect of the simulated camera: the Nikon operations in DeviceInfo, GetEvent
// (0x90C7) records, the releases 0x9207 / 0x90C0 / 0x90CB, DeviceReady (0x90C8), AfDrive,
// ChangeCameraMode, DelImageSDRAM, GetVendorPropCodes, property descriptions, values and
// writes (enumerations, a string list for ImageSize 0x5003, a range form, DateTime 0x5011,
// RecordingMedia 0xD10B), and two storages: card 1 (0x00010001) and an empty slot 2
// (0x00020000).
//
// The bench's other operations answer as a body does: InitiateCapture (0x100E) shoots like
// 0x9207, TerminateCapture (0x920C), StartLiveView / EndLiveView (0x9201 / 0x9202) and the
// read-only LiveViewProhibit (0xD1A4) are there, and GetEventEx (0x941C) drains the same
// event queue as GetEvent with every parameter of each record (queueEvent() adds records with
// several). Any of them can be refused with VirtualCamera::scriptAnswer.
//
// What a shot gives follows the image quality (CompressionSetting 0x5004): a JPEG, a NEF
// (0x3000), or a NEF and a JPEG as two objects, the NEF first. Where a shot goes is decided by
// RecordingMedia (0x9207's destination parameter is only checked, as the body takes it):
//  - card (0): its files on the card, each announced by ObjectAdded (0x4002), then
//    CaptureComplete;
//  - SDRAM (1): its images in camera memory, each announced by ObjectAddedInSDRAM (0xC101,
//    param 0), then CaptureCompleteRecInSdram (0xC102);
//  - card + SDRAM (2): both, announced as SDRAM images.
// 0x90C0 and 0x90CB always shoot into SDRAM. Each event record is also pushed on the
// interrupt endpoint, as bodies do, whether or not the host polls. SDRAM images queue up and are served oldest
// first under the handle 0xFFFF0001 (parent 0, storage 0) until DeleteObject or
// DelImageSDRAM frees the oldest. (The image under 0xFFFF0001 is a camera object, so
// handles the camera assigns afterwards lie above it.) DeleteObject frees one object at a
// time; this body offers no "delete all".
//
// Threads: operations run with the camera locked on the thread that delivers them; the
// public methods may be called from any thread. The dialect's own lock is never held while
// the camera is called from a public method.

#include "tools/ptp-camera-sim/VirtualCamera.h"

#include "PTPWire/PTPValue.h"

#include <QList>
#include <QMap>
#include <QString>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace KivoCameraSim {

class NikonDialect : public std::enable_shared_from_this<NikonDialect> {
public:
    struct Options {
        quint64 jpegSize = 1'500'000;
        quint64 rawSize = 3'000'000;
        // The bytes of the SDRAM images of the n-th shot (null: the body's own, a JPEG of
        // jpegSize bytes and a NEF of rawSize bytes, or of the --jpeg-size / --raw-size sizes).
        std::function<std::shared_ptr<ObjectContent>(quint32 number)> sdramContent;
        // The image quality (CompressionSetting 0x5004) the body starts with: 0 to 3 JPEG
        // (Basic, Normal, Fine, and 3 served as a JPEG too), 4 NEF, 5 to 7 NEF + JPEG.
        quint8 quality = 2;
        // Older-body variants: 0x9207 answers Parameter not supported (0x2006) to two
        // parameters, or to destination 2 (card + SDRAM).
        bool refusesTwoParamRelease = false;
        bool refusesCardAndSDRAMDestination = false;
        // DeleteObject answers Invalid ObjectHandle (0x2009): images are freed by 0x90C3.
        bool refusesDeleteObject = false;
        // Event records also go out on the interrupt endpoint; off: a body that is only
        // polled, so GetEvent is the one way its events reach the host.
        bool pushesEvents = true;
    };

    // A property as the body describes it.
    struct Property {
        KivoPTPKit::PTPDataType type = KivoPTPKit::PTPDataType::uint16;
        bool writable = true;
        KivoPTPKit::PTPValue current;
        QList<KivoPTPKit::PTPValue> choices;                 // enumeration form
        std::optional<std::array<qint64, 3>> range;          // range form: min, max, step
    };

    static std::shared_ptr<NikonDialect> install(VirtualCamera& camera, Options options);
    static std::shared_ptr<NikonDialect> install(VirtualCamera& camera) { return install(camera, Options{}); }

    // The next releases (0x9207, 0x90C0, 0x90CB) answer these codes, one each, without
    // shooting; likewise the next DeviceReady requests.
    void scriptReleaseAnswers(QList<quint16> codes);
    void scriptDeviceReadyAnswers(QList<quint16> codes);

    std::optional<Property> property(quint16 code) const;
    // The photographer presses the body's own shutter button.
    void pressShutterButton();
    // The photographer turns a dial: the property takes `value` and the body reports the
    // change (DevicePropChanged, 0x4006).
    void changeProperty(quint16 code, KivoPTPKit::PTPValue value);
    // Queues one event record for GetEvent / GetEventEx (GetEvent carries only the first
    // parameter, or 0) and pushes it on the interrupt endpoint.
    void queueEvent(quint16 code, std::vector<quint32> parameters);
    // Live view as StartLiveView / EndLiveView left it.
    bool isInLiveView() const;
    // SDRAM images not yet freed.
    int sdramImageCount() const;
    // Host control (ChangeCameraMode) as last set; 0 before any.
    quint32 cameraMode() const;
    // Parameters of every release received, in order.
    QList<std::vector<quint32>> releases() const;

private:
    struct SdramImage {
        std::shared_ptr<ObjectContent> content;
        QString filename;
        quint16 format = 0x3801;
    };
    struct Record {
        quint16 code;
        std::vector<quint32> params;
    };

    explicit NikonDialect(Options options);
    void registerOperations(VirtualCamera& camera);
    void registerProperties(VirtualCamera& camera);
    void shoot(VirtualCamera& camera, bool intoSDRAM, bool ontoCard);
    void freeOldestSdramImage(VirtualCamera& camera);
    void showOldestSdramImage(VirtualCamera& camera);
    // Queues records for GetEvent and pushes each on the interrupt endpoint.
    void announce(VirtualCamera& camera, const QList<Record>& records);
    OperationReply release(VirtualCamera& camera, const OperationRequest& request);

    mutable std::mutex m_mutex;
    std::weak_ptr<VirtualCamera> m_camera;
    Options m_options;
    QMap<quint16, Property> m_properties;
    std::deque<quint16> m_releaseAnswers;
    std::deque<quint16> m_readyAnswers;
    std::deque<SdramImage> m_sdram;
    QList<Record> m_pending;
    QList<std::vector<quint32>> m_releases;
    quint32 m_cameraMode = 0;
    bool m_liveView = false;
};

// A Nikon body with the dialect installed: card 1 with a few photos, slot 2 empty. The
// dialect is handed out through `dialect` when given (tests script it).
std::shared_ptr<VirtualCamera> makeNikonBody(NikonDialect::Options options = {},
                                             std::shared_ptr<NikonDialect>* dialect = nullptr);

} // namespace KivoCameraSim
