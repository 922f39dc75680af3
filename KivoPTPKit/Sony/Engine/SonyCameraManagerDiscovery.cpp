// Finding Sony bodies on USB, opening their session, the PC Remote set-up, the one retry
// after a failed connect and the preset auto-apply at connect.

#include "KivoPTPKit/Sony/Engine/SonyCameraManager.h"

#include "KivoPTPKit/Engine/EngineLog.h"
#include "KivoPTPKit/Transport/ICCTransport.h"
#include "KivoPTPKit/Transport/PTPSession.h"
#include "KivoPTPKit/Sony/Protocol/SonyCameraController.h"
#include "KivoPTPKit/Sony/Protocol/SonyCodes.h"
#include "KivoPTPKit/Presets/CameraPresetLibrary.h"

#include "Platform/Clock.h"
#include "Platform/ImageCapture/CameraDevice.h"
#include "Platform/ImageCapture/DeviceBrowser.h"

#include <QTimeZone>

namespace KivoPTPKit {

using namespace EngineLog;

namespace {
const QString kSony = QStringLiteral("sony");
const QString kSession = QStringLiteral("sony.session");

QString nameOr(const Platform::CameraDevice& device, const QString& fallback)
{
    return device.name().isEmpty() ? fallback : device.name();
}
// A null pointer counts as not Sony, so callers may dereference the device once this has returned
// true.
bool isSony(const std::shared_ptr<Platform::CameraDevice>& device)
{
    return device && device->usbVendorID() == quint16(SonyUSB::vendorID);
}
} // namespace

// At most one body is held. A new Sony body is either connected at once or, while connecting is
// disabled, only logged; connectDiscoveredDevice can later pick it up from the browser's list.
void SonyCameraManager::deviceAdded(std::shared_ptr<Platform::CameraDevice> device)
{
    if (!isSony(device)) return; // other makes belong to other engines: not even a log line
    logInfo(kSony, QStringLiteral("didAdd: ") + nameOr(*device, QStringLiteral("nil")) + QStringLiteral(" vid=0x054C pid=")
                       + QString::asprintf("0x%04X", device->usbProductID()));
    // m_connectedCamera is set as soon as connectCamera starts, so a second body is also turned
    // away while the first is still opening its session.
    if (m_connectedCamera) {
        logInfo(kSony, QStringLiteral("already holding ") + m_cameraName + QStringLiteral(" \u2014 ignoring ")
                           + nameOr(*device, QStringLiteral("second Sony")));
        return;
    }
    if (connectionEnabled) {
        connectCamera(std::move(device));
        return;
    }
    logInfo(kSony, QStringLiteral("discovered ") + nameOr(*device, QStringLiteral("Sony"))
                       + QStringLiteral(" but holding (connection disabled \u2014 not the active vendor)"));
}

void SonyCameraManager::deviceRemoved(std::shared_ptr<Platform::CameraDevice> device)
{
    if (!isSony(device)) return;
    // Reset ahead of the held-body check: after a failed connect the body may no longer be the
    // held one, and plugging it in again must still earn a fresh retry.
    m_connectRetries = 0;
    if (device != m_connectedCamera) return;
    logInfo(kSony, QStringLiteral("camera removed: ") + m_cameraName);
    disconnect();
}

// Takes the first Sony body in the browser's list. It does nothing while a body is held or
// connecting is disabled, so a late call from retryConnect can't displace a connection made in the
// meantime.
void SonyCameraManager::connectDiscoveredDevice()
{
    if (m_connectedCamera || !connectionEnabled) return;
    if (m_env.deviceBrowser) {
        for (const auto& device : m_env.deviceBrowser->devices()) {
            if (!isSony(device)) continue;
            logInfo(kSony, QStringLiteral("connectDiscoveredDevice \u2014 reconnecting to already-discovered ")
                               + nameOr(*device, QStringLiteral("Sony")));
            connectCamera(device);
            return;
        }
    }
    logInfo(kSony, QStringLiteral("connectDiscoveredDevice \u2014 no Sony currently discovered"));
}

// Only starts the connect and returns; the outcome arrives later through didOpenSession, which
// leads to sessionOpened and from there to setUpSession. The device must not be null. The names
// published here come from the USB device and stand until setUpSession has read the model from the
// body itself.
void SonyCameraManager::connectCamera(std::shared_ptr<Platform::CameraDevice> device)
{
    // A new connection: whatever a set-up of an earlier one still awaits, it ends there.
    m_connection.renew();
    noteWaitingInBody(0, std::nullopt);
    // The body has to be held before requestOpenSession, because sessionOpened drops a callback
    // from any device that isn't the held one.
    m_connectedCamera = device;
    watchDevice(device.get());
    const QString model = nameOr(*device, QStringLiteral("Sony Camera"));
    assign(m_reportedModel, model, &PTPCameraManaging::reportedModelChanged);
    assign(m_cameraName, cameraDisplayName(model), &PTPCameraManaging::cameraNameChanged);
    assign(m_cameraManufacturer, QStringLiteral("Sony"), &PTPCameraManaging::cameraManufacturerChanged);
    setLastErrorMessage(std::nullopt);
    setConnectionState(PTPConnectionState::connecting());
    device->requestOpenSession();
}

// The held device's callbacks. They arrive on the GUI thread.
void SonyCameraManager::watchDevice(Platform::CameraDevice* device)
{
    // Connections of an earlier watch go first; reconnecting the same body would otherwise run
    // each handler twice per signal.
    for (const auto& c : m_deviceConnections) QObject::disconnect(c);
    m_deviceConnections.clear();
    using D = Platform::CameraDevice;
    auto& c = m_deviceConnections;
    // The captured raw pointer serves as an identity only: sessionOpened and sessionClosed compare
    // it with the held body and never dereference it.
    c << connect(device, &D::didOpenSession, this, [this, device](std::optional<Platform::ImageCaptureError> error) {
        sessionOpened(device, error ? std::optional<QString>(error->description) : std::nullopt);
    });
    c << connect(device, &D::didCloseSession, this, [this, device](std::optional<Platform::ImageCaptureError> error) {
        sessionClosed(device, error ? std::optional<QString>(error->description) : std::nullopt);
    });
    c << connect(device, &D::didAddItems, this, [this](const Platform::CameraItemList& items) {
        // Items announced during normal shooting aren't counted, only those that arrive in
        // transfer mode or during the switch.
        if (m_isInContentsTransfer || m_isSwitchingContentsTransfer) m_transferItemsAdded += int(items.size());
    });
    c << connect(device, &D::didRemoveDevice, this, [this] { disconnect(); });
    // The event handler is a plain callback, not a signal connection tied to this object, so Qt
    // doesn't drop it when the manager is destroyed. The QPointer turns a late event into a no-op.
    QPointer<SonyCameraManager> self(this);
    device->setPtpEventHandler([self](const QByteArray& container) {
        if (self) self->handlePTPEvent(container);
    });
}

void SonyCameraManager::sessionOpened(Platform::CameraDevice* device, std::optional<QString> error)
{
    if (!m_connectedCamera || m_connectedCamera.get() != device) return; // let go of meanwhile
    if (error) {
        logError(kSession, QStringLiteral("open session failed: ") + *error);
        if (m_isReopeningForShooting)
            m_reopenOutcome = QStringLiteral("back to shooting: reopening the session failed (") + *error
                              + QStringLiteral(") \u2014 replug the camera");
        connectFailed(*error);
        return;
    }
    // The shared pointer is handed to the coroutine so that the device outlives its suspensions,
    // even if the manager lets go of it meanwhile.
    launch(setUpSession(m_connectedCamera));
}

// A close nobody asked for ends the connection. While reopening for shooting, the session and
// controller are dropped but m_connectedCamera stays, so the next didOpenSession passes the
// held-body check and runs setUpSession again on the same device.
void SonyCameraManager::sessionClosed(Platform::CameraDevice* device, std::optional<QString> error)
{
    if (!m_connectedCamera || m_connectedCamera.get() != device) return;
    if (!m_isReopeningForShooting) {
        disconnect();
        return;
    }
    // The close the way back from transfer mode asked for: open again and run the normal connect.
    if (error) SonyTransferLog::emitLine(QStringLiteral("session close reported: ") + *error);
    SonyTransferLog::emitLine(QStringLiteral("session closed \u2014 reopening for shooting"));
    // Polling is stopped before the session and controller of the closed session are released.
    m_pollTask.stop();
    m_isPolling = false;
    m_ptpSession.reset();
    m_controller.reset();
    m_connectedCamera->requestOpenSession();
}

// Runs the whole set-up in order: handshake, names, settings, clock, card destination, storage
// report. Only then is the state set to connected, so observers of that state find the settings
// already read. Only a failed handshake is passed on to setUpFailed.
QCoro::Task<> SonyCameraManager::setUpSession(std::shared_ptr<Platform::CameraDevice> device)
{
    QPointer<SonyCameraManager> self(this);
    // Taken before the first await. connectCamera renews m_connection, which lets live() tell this
    // set-up from that of a later connection.
    const Connection connection = m_connection.current();
    // The local shared pointers keep session and controller alive across the awaits, even when the
    // members are reset in between.
    auto session = std::make_shared<PTPSession>(std::make_shared<ICCTransport>(device.get()), *m_env.clock);
    auto controller = std::make_shared<SonyCameraController>(session, *m_env.clock);
    m_ptpSession = session;
    m_controller = controller;
    const quint16 productID = device->usbProductID();
    const bool reopening = m_isReopeningForShooting;
    if (reopening) {
        // The transfer flag must fall before refreshAllSettings below, which returns without
        // reading anything while it is set.
        m_transferSessionOpen = false;
        assign(m_isInContentsTransfer, false, &SonyCameraManager::isInContentsTransferChanged);
        SonyTransferLog::emitLine(QStringLiteral("session reopened (OpenSession 0x1002) \u2014 running the normal connect"));
    }

    // Every step below awaits the body; a body removed (or replaced) meanwhile ends the
    // set-up at the next step, so a set-up of a departed body never reports connected.
    try {
        co_await controller->initializeSession(entersHostPriority);
    } catch (const std::exception& e) {
        // An error from an outdated set-up is dropped, since handling it would disconnect whatever
        // connection has replaced it.
        if (live(self, connection)) setUpFailed(e, connection, productID);
        co_return;
    }
    if (!live(self, connection)) co_return;
    m_connectedAtMs = nowMs();
    // The model the body reports replaces the USB name; if it is missing or empty, the USB name
    // stays. This precedes the slow-start lookup and the clock offset, which both use
    // m_reportedModel.
    if (const auto& info = controller->deviceInfo(); info && !info->model.isEmpty()) {
        assign(m_reportedModel, info->model, &PTPCameraManaging::reportedModelChanged);
        assign(m_cameraName, cameraDisplayName(info->model), &PTPCameraManaging::cameraNameChanged);
    }
    assign(m_protocolVersion, std::optional<int>(controller->protocolVersion()), &SonyCameraManager::protocolVersionChanged);
    if (slowStartModels().contains(m_reportedModel))
        logInfo(kSession, m_reportedModel + QStringLiteral(": shutter held for ~3 s after connect (known slow start)"));

    // A failed property read is caught and logged in there, so the connect carries on and m_props
    // may still be empty further down.
    co_await refreshAllSettings();
    if (!live(self, connection)) co_return;
    const auto& info = controller->deviceInfo();
    loadRememberedClockOffset(info ? info->serialNumber : QString(), m_reportedModel);
    co_await refreshCameraClock();
    if (!live(self, connection)) co_return;
    // The clock is set only if the user asked for it and the body lists the date property.
    // m_controller is tested again because earlier awaits gave other code a chance to reset it.
    if (settings().autoSyncClockOnConnect() && m_controller && !m_props.isEmpty()
        && m_props.contains(SonyPropCode::dateTimeSetting)) {
        co_await syncCameraClock(m_env.clock->now(), QTimeZone::systemTimeZone());
        if (!live(self, connection)) co_return;
    }
    co_await applyConfiguredStoreDestination();
    if (!live(self, connection)) co_return;
    co_await logStorageReport(QStringLiteral("connect"));
    if (!live(self, connection)) co_return;

    refreshScratchFolder();
    // Cleared only after the complete set-up. Clearing it as soon as the session opens would let a
    // body whose set-up keeps failing be retried without end.
    m_connectRetries = 0;
    setConnectionState(PTPConnectionState::connected());
    logInfo(kSession, QStringLiteral("connected: ") + m_cameraName);
    if (autoStartSessionOnConnect)
        startPollLoop();
    else
        logInfo(kSession, QStringLiteral("connected (manual mode \u2014 host starts the poll loop on entering capture)"));
    if (settings().autoApplyPresetsOnConnect()) co_await applyPresetOnConnect();
    // Applying a preset can suspend for a while, so live() is asked before the member flag is
    // read. The local copy "reopening" keeps an ordinary connect from reporting a return to
    // shooting.
    if (reopening && live(self, connection) && m_isReopeningForShooting) {
        m_reopenOutcome = QStringLiteral("back to shooting: reconnected \u2014 %1 properties, polling ").arg(m_props.size())
                          + (m_isPolling ? QStringLiteral("on") : QStringLiteral("off"));
        m_isReopeningForShooting = false;
    }
}

// Splits failures in two: a body without PC Remote gets its message and no retry, anything else
// goes to connectFailed, which may try again.
void SonyCameraManager::setUpFailed(const std::exception& error, const Connection& connection, quint16 productID)
{
    Q_UNUSED(connection);
    const auto* sony = dynamic_cast<const SonyCameraController::SonyError*>(&error);
    if (sony && sony->kind() == SonyCameraController::SonyError::Kind::notInPCRemoteMode) {
        // The product ID selects the advice: a control ID yields the "PC Remote unavailable" text,
        // while file-transfer and unknown IDs yield the "not in PC Remote mode" text.
        const bool fileTransfer = fileTransferProductIDs().contains(productID);
        const bool control = controlProductIDs().contains(productID);
        const QString kind = fileTransfer ? QStringLiteral("file-transfer PID")
                             : control    ? QStringLiteral("control PID")
                                          : QStringLiteral("unknown PID");
        logError(kSession, QStringLiteral("no PC Remote opcodes, pid=0x") + QString::number(productID, 16).toUpper()
                               + QStringLiteral(" (") + kind + QLatin1Char(')'));
        const QString message = control ? SonyCameraController::SonyError::pcRemoteUnavailable(sony->model()).errorDescription()
                                        : SonyCameraController::SonyError::notInPCRemoteMode(sony->model()).errorDescription();
        // State and message are set after disconnect, so the error is what remains on screen
        // whatever state disconnect leaves behind.
        disconnect();
        setConnectionState(PTPConnectionState::error(message));
        setLastErrorMessage(message);
        return; // a body in the wrong USB mode stays so until the photographer changes it
    }
    const QString description = describeError(error);
    logError(kSession, QStringLiteral("session setup failed: ") + description);
    if (m_isReopeningForShooting)
        m_reopenOutcome = QStringLiteral("back to shooting: the normal connect failed (") + description
                          + QStringLiteral(") \u2014 replug the camera");
    connectFailed(description);
}

// Ends the connection, shows the error and grants one delayed retry. The count goes back to zero
// when a Sony body is removed or a set-up completes.
void SonyCameraManager::connectFailed(QString message)
{
    disconnect();
    setConnectionState(PTPConnectionState::error(message));
    setLastErrorMessage(message);
    if (m_connectRetries > 0) return; // one retry per streak; a replug starts a new one
    ++m_connectRetries;
    // On the first failure the count has just gone from 0 to 1, so the line says attempt 2. If
    // that attempt fails too, the count is already 1 and the error stays.
    logInfo(kSession, QStringLiteral("retrying connect in 2 s (attempt %1)").arg(m_connectRetries + 1));
    launch(retryConnect());
}

// Looks the body up afresh instead of keeping the failed device, so a body unplugged during the
// two seconds, or connecting being disabled, quietly ends the retry.
QCoro::Task<> SonyCameraManager::retryConnect()
{
    QPointer<SonyCameraManager> self(this);
    co_await pause(2000);
    if (self) self->connectDiscoveredDevice();
}

QCoro::Task<> SonyCameraManager::applyPresetOnConnect()
{
    // Skipped only when both lists are empty; a body that offers just ISO or just aperture choices
    // still gets its preset.
    if (m_apertureOptions.isEmpty() && m_isoOptions.isEmpty()) {
        logInfo(QStringLiteral("preset"), QStringLiteral("Sony auto-apply skipped \u2014 no settable options reported"));
        co_return;
    }
    if (m_reportedModel.isEmpty()) co_return;
    QPointer<SonyCameraManager> self(this);
    CameraPresetLibrary* library = m_env.presets ? m_env.presets : &CameraPresetLibrary::shared();
    assign(m_isApplyingPreset, true, &PTPCameraManaging::isApplyingPresetChanged);
    co_await library->autoApplyOrSeed(QPointer<PTPCameraManaging>(this));
    // Only the manager's existence is checked here, not the connection: the flag must drop even if
    // the body was replaced during the await, or it would stay raised.
    if (self) self->assign(self->m_isApplyingPreset, false, &PTPCameraManaging::isApplyingPresetChanged);
}

} // namespace KivoPTPKit
