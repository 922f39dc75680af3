#pragma once
// The model behind the camera identity window: a device browser of its own lists the cameras
// on USB with what the bus and the device descriptor report (name, serial number, persistent
// id, USB location, vendor and product), and on request opens a session on one camera to read
// the serial number again and to ask the camera itself for its DeviceInfo dataset through the
// PTP pass-through. Every step leaves a one-line note on the camera's record and a line in the
// log ("identity").
//
// A second session on a body the application's engine holds would disturb the engine, so a
// probe is refused while the router's active engine reports connected. The device objects are
// shared with the engines: opening a device that already has a session answers at once, and
// the probe closes only a session that it opened itself.
//
// GUI thread only. The response limit sleeps on the injected clock; the destructor cancels it,
// and late replies find the probe gone and do nothing.

#include "Platform/CancelToken.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QCoro/QCoroTask>
#include <chrono>
#include <memory>
#include <optional>

namespace Platform {
class CameraDevice;
class Clock;
class DeviceBrowser;
class ImageCaptureService;
struct ImageCaptureError;
}
namespace KivoPTPKit { class CameraVendorRouter; class PTPCameraManaging; }

namespace KivoPtpCamera {

struct PTPDeviceInfo;

class CameraIdentityProbe : public QObject {
    Q_OBJECT
public:
    // One announced camera.
    struct Found {
        QUuid id;
        QString name;                              // "(unnamed)" when the device has none
        std::optional<QString> serial;
        std::optional<QString> persistentID;
        quint32 locationID = 0;
        quint16 vendorID = 0;
        quint16 productID = 0;
        bool isCanon = false;
        std::optional<QString> serialAfterOpen;
        std::optional<QString> sessionNote;
        std::optional<QString> ptpSerial;
        std::optional<QString> ptpModel;
        std::optional<QString> ptpCapabilities;
        QList<quint16> canonPropCodes;             // property codes above 0xCFFF, dataset order
    };

    static constexpr std::chrono::milliseconds responseLimit{6000};

    // Builds the browser (not yet browsing) over `service`; `router` is how the application's
    // active engine is reached. Both and `clock` outlive the probe.
    CameraIdentityProbe(Platform::ImageCaptureService& service, Platform::Clock& clock,
                        KivoPTPKit::CameraVendorRouter& router, QObject* parent = nullptr);
    ~CameraIdentityProbe() override;

    const QList<Found>& found() const { return m_found; }
    const Found* record(const QUuid& id) const;
    bool isBrowsing() const { return m_browsing; }
    std::optional<QUuid> probingID() const { return m_probingID; }
    const Platform::DeviceBrowser& browser() const { return *m_browser; }

    // Browsing while the window shows: start empties the list and announces every camera anew.
    void start();
    void stop();
    // Opens a session on the record's camera, reads its serial again and asks it for DeviceInfo.
    void reReadSerial(QUuid id);
    // Disconnects the application's active engine so that a probe may open a session.
    void releaseAppCamera();
    // Once the probe's session on a camera has closed, or the window closes (`stop`), a camera the
    // application released is taken again by its engine; logged.
    bool hasReleasedAppCamera() const { return m_appCameraReleased; }
    // True while the router's active engine reports connected.
    bool isAppCameraConnected() const;

signals:
    // Any change of the list or of a record.
    void foundChanged();
    // The active engine or its connection state changed.
    void appCameraChanged();

private:
    void retakeAppCamera(const QString& reason);
    void deviceAdded(const std::shared_ptr<Platform::CameraDevice>& device);
    void deviceRemoved(const std::shared_ptr<Platform::CameraDevice>& device);
    void openFailed(const Platform::ImageCaptureError& error);
    void postOpen(Platform::CameraDevice* device);
    void sendGetDeviceInfo(std::shared_ptr<Platform::CameraDevice> device, QUuid id);
    void applyReply(QUuid id, std::shared_ptr<Platform::CameraDevice> device, QByteArray inData, QByteArray response,
                    std::optional<Platform::ImageCaptureError> error);
    void apply(QUuid id, const std::optional<PTPDeviceInfo>& info);
    void closeProbeSession(const std::shared_ptr<Platform::CameraDevice>& device);
    void watchDevice(const std::shared_ptr<Platform::CameraDevice>& device);
    void watchAppCamera();
    Found* mutableRecord(const QUuid& id);
    void setNote(const QUuid& id, const QString& note);
    static QCoro::Task<> limitResponse(QPointer<CameraIdentityProbe> probe, QUuid id,
                                       std::shared_ptr<Platform::CameraDevice> device, Platform::Clock* clock,
                                       Platform::CancelToken token);

    Platform::Clock& m_clock;
    KivoPTPKit::CameraVendorRouter& m_router;
    std::unique_ptr<Platform::DeviceBrowser> m_browser;
    QList<Found> m_found;
    QHash<QUuid, std::shared_ptr<Platform::CameraDevice>> m_devices;
    bool m_browsing = false;
    bool m_appCameraReleased = false;
    std::optional<QUuid> m_probingID;
    // Devices whose session this probe opened and has not yet closed; never an engine's session.
    QSet<Platform::CameraDevice*> m_openedHere;
    // Devices whose probe session the probe asked to close and that have not reported it closed.
    QSet<Platform::CameraDevice*> m_closingHere;
    // Devices the probe has talked to: their session-closed reports are logged.
    QSet<Platform::CameraDevice*> m_probed;
    QSet<Platform::CameraDevice*> m_watched;
    // The device whose open the probe asked for and that has not answered yet.
    Platform::CameraDevice* m_openPending = nullptr;
    QList<QMetaObject::Connection> m_managerConnections;
    Platform::CancelToken m_cancel;
};

} // namespace KivoPtpCamera
