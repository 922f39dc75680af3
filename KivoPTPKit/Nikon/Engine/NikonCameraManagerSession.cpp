// Finding Nikon bodies, taking one, setting its session up in order, and the connect-time
// preset auto-apply.

#include "KivoPTPKit/Nikon/Engine/NikonCameraManager.h"

#include "KivoPTPKit/Engine/EngineLog.h"
#include "KivoPTPKit/Engine/SaveFolderModel.h"
#include "KivoPTPKit/Transport/ICCTransport.h"
#include "KivoPTPKit/Nikon/Protocol/NikonCameraController.h"
#include "KivoPTPKit/Presets/CameraPresetLibrary.h"

#include "Platform/Clock.h"
#include "Platform/ImageCapture/CameraDevice.h"
#include "Platform/ImageCapture/DeviceBrowser.h"

#include <QTimeZone>

namespace KivoPTPKit {

using namespace EngineLog;

namespace {
const QString kNikon = QStringLiteral("nikon");
const QString kSession = QStringLiteral("nikon.session");

QString nameOr(const Platform::CameraDevice& device, const QString& fallback)
{
    return device.name().isEmpty() ? fallback : device.name();
}
// Without padding, so vendor 0x04B0 is logged as "0x4b0".
QString hexNoPad(quint32 v) { return QString::number(v, 16); }
} // namespace

// --- discovery -------------------------------------------------------------------------------

void NikonCameraManager::startAutoMonitor()
{
    // A second call does nothing. stopSearching() clears the flag, after which monitoring can be
    // started again.
    if (m_isAutoMonitoring) return;
    m_isAutoMonitoring = true;
    startSearching();
}

void NikonCameraManager::startSearching()
{
    using Kind = PTPConnectionState::Kind;
    const Kind kind = m_connectionState.kind();
    // A search starts from the remaining states, such as disconnected or error, and doesn't
    // disturb one in progress or a held connection.
    if (kind == Kind::searching || kind == Kind::connecting || kind == Kind::connected) return;
    // Set before the browser starts: should a device be reported at once, its connecting state
    // would otherwise be overwritten with searching.
    setConnectionState(PTPConnectionState::searching());
    if (m_env.deviceBrowser) {
        m_env.deviceBrowser->setBrowsedDeviceTypeMask(0x101);
        m_env.deviceBrowser->start();
    }
    logInfo(kNikon, QStringLiteral("deviceBrowser started (VID 0x04B0)"));
}

void NikonCameraManager::stopSearching()
{
    if (m_env.deviceBrowser) m_env.deviceBrowser->stop();
    m_isAutoMonitoring = false;
    // Stopping the search doesn't let go of a camera: a connecting, connected or failed state
    // stays as it is.
    if (m_connectionState.kind() == PTPConnectionState::Kind::searching)
        setConnectionState(PTPConnectionState::disconnected());
}

void NikonCameraManager::deviceAdded(std::shared_ptr<Platform::CameraDevice> device)
{
    // The type is a bit mask, so the camera bit is tested on its own and other bits are ignored.
    if (!device || !(device->type() & Platform::CameraDevice::typeCamera)) return;
    const QString ids = QStringLiteral("vid=0x%1 pid=0x%2").arg(hexNoPad(device->usbVendorID()), hexNoPad(device->usbProductID()));
    if (device->usbVendorID() != vendorID) {
        logDebug(kNikon, QStringLiteral("didAdd ignored (not Nikon): %1 %2").arg(nameOr(*device, QStringLiteral("nil")), ids));
        return;
    }
    logInfo(kNikon, QStringLiteral("didAdd: %1 %2").arg(nameOr(*device, QStringLiteral("nil")), ids));
    // One body at a time: a second Nikon is logged and left alone, whatever its model.
    if (m_connectedCamera) {
        logInfo(kNikon, QStringLiteral("already holding %1 — ignoring %2").arg(m_cameraName, nameOr(*device, QStringLiteral("second Nikon"))));
        return;
    }
    // With the connection disabled the device isn't stored here; connectDiscoveredDevice() finds
    // it later in the browser's own list.
    if (connectionEnabled) {
        adoptCamera(device);
        return;
    }
    logInfo(kNikon, QStringLiteral("discovered %1 but holding (connection disabled — not the active vendor)")
                        .arg(nameOr(*device, QStringLiteral("Nikon"))));
}

void NikonCameraManager::deviceRemoved(std::shared_ptr<Platform::CameraDevice> device)
{
    // Compared by device object, so removing another Nikon doesn't end the current connection.
    if (!device || device->usbVendorID() != vendorID || device != m_connectedCamera) return;
    logInfo(kNikon, QStringLiteral("camera removed: ") + m_cameraName);
    disconnect();
}

void NikonCameraManager::connectDiscoveredDevice()
{
    // Meant for the moment the connection becomes enabled after a body was already found. It
    // applies the same type and vendor tests as deviceAdded() and takes the first match in the
    // list.
    if (m_connectedCamera || !connectionEnabled) return;
    if (m_env.deviceBrowser) {
        for (const auto& device : m_env.deviceBrowser->devices()) {
            if (!device || !(device->type() & Platform::CameraDevice::typeCamera) || device->usbVendorID() != vendorID) continue;
            logInfo(kNikon, QStringLiteral("connectDiscoveredDevice — reconnecting to already-discovered ")
                                + nameOr(*device, QStringLiteral("Nikon")));
            adoptCamera(device);
            return;
        }
    }
    logInfo(kNikon, QStringLiteral("connectDiscoveredDevice — no Nikon currently discovered"));
}

void NikonCameraManager::adoptCamera(std::shared_ptr<Platform::CameraDevice> device)
{
    // A new connection begins: work still running for an earlier body stops at its next check.
    renewConnection();
    m_connectedCamera = device;
    using D = Platform::CameraDevice;
    // The lambdas hold the plain pointer: a shared one inside callbacks stored on the device would
    // make the device keep itself alive.
    Platform::CameraDevice* raw = device.get();
    auto& c = m_deviceConnections;
    c << connect(raw, &D::didOpenSession, this, [this, raw](std::optional<Platform::ImageCaptureError> error) {
        // The pointer goes along so that sessionOpened() can tell a late answer of an earlier
        // device from that of the present one.
        sessionOpened(raw, error ? std::optional<QString>(error->description) : std::nullopt);
    });
    c << connect(raw, &D::didCloseSession, this, [this](std::optional<Platform::ImageCaptureError>) { disconnect(); });
    c << connect(raw, &D::didRemoveDevice, this, [this] { disconnect(); });
    QPointer<NikonCameraManager> self(this);
    // This is a plain callback and not a Qt connection, so Qt doesn't cut it when the manager is
    // destroyed; the QPointer test does that job.
    raw->setPtpEventHandler([self](const QByteArray& container) {
        if (self) self->handleInterruptEvent(container);
    });

    const QString name = nameOr(*raw, QStringLiteral("Nikon Camera"));
    // The name as reported is kept beside the display name. Both come from the device for now and
    // are replaced by the model from DeviceInfo during set-up.
    assign(m_reportedModel, name, &NikonCameraManager::reportedModelChanged);
    assign(m_cameraName, nikonDisplayName(name), &NikonCameraManager::cameraNameChanged);
    assign(m_cameraManufacturer, QStringLiteral("Nikon"), &NikonCameraManager::cameraManufacturerChanged);
    setConnectionState(PTPConnectionState::connecting());
    // Comes last, so the signal connections and the connecting state are in place when the answer
    // arrives.
    raw->requestOpenSession();
}

void NikonCameraManager::sessionOpened(Platform::CameraDevice* device, std::optional<QString> error)
{
    if (!m_connectedCamera || m_connectedCamera.get() != device) return; // let go of meanwhile
    if (error) {
        logError(kSession, QStringLiteral("open session failed: ") + *error);
        setConnectionState(PTPConnectionState::error(*error));
        setLastErrorMessage(*error);
        return;
    }
    // Session and controller are made only after the device session is open. setupSession() then
    // gets the current connection, so it can notice when the body is replaced.
    m_ptpSession = std::make_shared<PTPSession>(std::make_shared<ICCTransport>(device), *m_env.clock);
    m_controller = std::make_shared<NikonCameraController>(m_ptpSession, *m_env.clock);
    launch(setupSession(m_connection.current()));
}

// --- session set-up --------------------------------------------------------------------------

QCoro::Task<> NikonCameraManager::setupSession(Connection connection)
{
    // Every step re-checks that the body it began with is still the one held: a set-up that
    // the body's removal or a disconnect interrupted ends quietly and never reports connected.
    QPointer<NikonCameraManager> self(this);
    // The local shared pointer keeps the controller alive across the waits below even if the
    // member is reset.
    const std::shared_ptr<NikonCameraController> controller = m_controller;
    if (!controller) co_return;
    try {
        co_await controller->initializeSession(entersHostControl);
    } catch (const std::exception& e) {
        // Checked before the error is published; otherwise a failure caused by a disconnect would
        // put an error over the newer state.
        if (!live(self, connection)) co_return;
        const QString description = describeError(e);
        logError(kSession, QStringLiteral("session setup failed: ") + description);
        setConnectionState(PTPConnectionState::error(description));
        setLastErrorMessage(description);
        co_return;
    }
    if (!live(self, connection)) co_return;
    // This also guarantees the device info that is read just below.
    if (!controller->deviceInfo() || !controller->canCapture()) {
        const QString message = m_cameraName + QStringLiteral(" does not advertise a Nikon capture opcode — not supported yet");
        logError(kSession, message);
        setConnectionState(PTPConnectionState::error(message));
        setLastErrorMessage(message);
        co_return;
    }
    const QString model = controller->deviceInfo()->model;
    // An empty model keeps the name taken from the device.
    if (!model.isEmpty()) {
        assign(m_reportedModel, model, &NikonCameraManager::reportedModelChanged);
        assign(m_cameraName, nikonDisplayName(model), &NikonCameraManager::cameraNameChanged);
    }

    // Medium, settings and clock are done before the state becomes connected, so those who wait
    // for that state find the first values already read.
    co_await applyConfiguredRecordingMedia();
    if (!live(self, connection)) co_return;
    co_await refreshAllSettings();
    if (!live(self, connection)) co_return;
    co_await refreshCameraClock();
    if (!live(self, connection)) co_return;
    if (settings().autoSyncClockOnConnect()) {
        co_await syncCameraClock(m_env.clock->now(), QTimeZone::systemTimeZone());
        if (!live(self, connection)) co_return;
    }
    refreshScratchFolder();

    // Must precede the loop decision. A startSession() call made during set-up returned early for
    // want of a connection but left autoStartSessionOnConnect true, and the check below makes up
    // for it.
    setConnectionState(PTPConnectionState::connected());
    logInfo(kSession, QStringLiteral("connected: ") + m_cameraName);
    if (autoStartSessionOnConnect)
        startPollLoop();
    else
        logInfo(kSession, QStringLiteral("connected (manual mode — host starts the poll loop on entering capture)"));
    // Pictures still in SDRAM are fetched after connected is reported, so this transfer doesn't
    // hold up the connection.
    co_await fetchImagesLeftInSDRAM(connection);
    if (!live(self, connection)) co_return;
    if (settings().autoApplyPresetsOnConnect()) co_await autoApplyPresetWhenReady(connection);
}

QCoro::Task<> NikonCameraManager::autoApplyPresetWhenReady(Connection connection)
{
    QPointer<NikonCameraManager> self(this);
    auto ready = [this] { return !apertureOptions().isEmpty() && !isoOptions().isEmpty(); };
    // At most 50 waits of 100 ms, about 5 seconds, ending early once both lists are filled. The
    // connection's token is passed so that a disconnect can cut the sleep short.
    for (int checks = 0; checks < 50 && !ready(); ++checks) {
        co_await Platform::sleepFor(*m_env.clock, std::chrono::milliseconds(100), connection->token);
        if (!live(self, connection)) co_return;
    }
    // Only the aperture list decides here: if it is filled and ISO is still empty after the wait,
    // the preset is applied all the same.
    if (apertureOptions().isEmpty()) {
        logInfo(QStringLiteral("preset"), QStringLiteral("Nikon auto-apply skipped — property dump never arrived"));
        co_return;
    }
    if (m_cameraName.isEmpty()) co_return;
    // A library supplied through the environment takes precedence over the shared one.
    CameraPresetLibrary* library = m_env.presets ? m_env.presets : &CameraPresetLibrary::shared();
    assign(m_isApplyingPreset, true, &NikonCameraManager::isApplyingPresetChanged);
    co_await library->autoApplyOrSeed(QPointer<PTPCameraManaging>(this));
    // Tests the manager alone, not the connection: after a disconnect the flag must still be
    // cleared, or it would stay true.
    if (!self) co_return;
    assign(m_isApplyingPreset, false, &NikonCameraManager::isApplyingPresetChanged);
}

} // namespace KivoPTPKit
