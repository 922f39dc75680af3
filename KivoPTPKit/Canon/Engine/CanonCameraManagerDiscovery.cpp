// Finding Canon bodies on USB, opening their device session, and letting a body go.

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"

#include "KivoPTPKit/Canon/Engine/CanonEngineInternal.h"
#include "KivoPTPKit/Canon/Engine/CanonWaitingShots.h"
#include "KivoPTPKit/Engine/CardBackupStore.h"
#include "KivoPTPKit/Presets/CameraPresetLibrary.h"
#include "KivoPTPKit/Engine/SaveFolderModel.h"
#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"
#include "KivoPTPKit/Transport/ICCTransport.h"
#include "PTPWire/PTPCodes.h"

#include "Platform/ImageCapture/CameraDevice.h"
#include "Platform/ImageCapture/DeviceBrowser.h"

#include <QPointer>

namespace KivoPTPKit {

using namespace CanonEngine;

namespace {
const QString kPtp = QStringLiteral("ptp");
constexpr quint16 kCanonVendorID = 0x04A9;

QString hexNoPad(quint32 v) { return QString::number(v, 16); }
QString nameOr(const Platform::CameraDevice& device, const QString& fallback)
{
    return device.name().isEmpty() ? fallback : device.name();
}
QString quotedList(const QStringList& names)
{
    QStringList quoted;
    for (const QString& n : names) quoted << QLatin1Char('"') + n + QLatin1Char('"');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}
} // namespace

void CanonCameraManager::startAutoMonitor()
{
    if (suppressDeviceBrowser && suppressDeviceBrowser()) {
        logInfo(kPtp, QStringLiteral("startAutoMonitor skipped — host suppressed the device browser (external engine owns the camera)"));
        return;
    }
    if (m_isAutoMonitoring) return;
    m_isAutoMonitoring = true;
    logInfo(kPtp, QStringLiteral("startAutoMonitor — browser running for app lifetime"));
    if (!m_connectionState.isConnected()) setConnectionState(PTPConnectionState::searching());
    if (m_env.deviceBrowser) m_env.deviceBrowser->start();
    // The save folder is rescanned on the thread pool at once and then every 5 s.
    launch(m_saveFolder->rescanEvery(m_env.clock, 5000, m_scratchRefreshTask.start().token));
}

void CanonCameraManager::startSearching()
{
    if (suppressDeviceBrowser && suppressDeviceBrowser()) {
        logInfo(kPtp, QStringLiteral("startSearching skipped — host suppressed the device browser (external engine owns the camera)"));
        return;
    }
    using Kind = PTPConnectionState::Kind;
    const Kind kind = m_connectionState.kind();
    if (kind == Kind::searching || kind == Kind::connecting || kind == Kind::connected) return;
    setConnectionState(PTPConnectionState::searching());
    const quint32 mask = m_env.deviceBrowser ? m_env.deviceBrowser->browsedDeviceTypeMask() : 0x101;
    logDebug(kPtp, QStringLiteral("startSearching — browsedDeviceTypeMask=0x%1").arg(hexNoPad(mask)));
    if (m_env.deviceBrowser) m_env.deviceBrowser->start();
}

void CanonCameraManager::stopSearching()
{
    if (m_env.deviceBrowser) m_env.deviceBrowser->stop();
    m_isAutoMonitoring = false;
    if (m_connectionState.kind() == PTPConnectionState::Kind::searching)
        setConnectionState(PTPConnectionState::disconnected());
}

void CanonCameraManager::deviceAdded(std::shared_ptr<Platform::CameraDevice> device, bool moreComing)
{
    if (!device) return;
    logDebug(kPtp, QStringLiteral("deviceBrowser didAdd: name=%1 vendorID=0x%2 productID=0x%3 type=%4 moreComing=%5")
                       .arg(nameOr(*device, QStringLiteral("nil")), hexNoPad(device->usbVendorID()),
                            hexNoPad(device->usbProductID()), QString::number(device->type()),
                            moreComing ? QStringLiteral("true") : QStringLiteral("false")));
    if (device->usbVendorID() != kCanonVendorID) {
        logDebug(kPtp, QStringLiteral("  — skipped: vendorID 0x%1 != Canon 0x04A9").arg(hexNoPad(device->usbVendorID())));
        return;
    }
    if (m_connectedCamera) {
        logDebug(kPtp, QStringLiteral("  — skipped: already connected to a camera"));
        return;
    }
    if (wifiCameraConnected()) {
        logInfo(kPtp, QStringLiteral("  — holding USB %1 — a Wi-Fi camera is connected").arg(nameOr(*device, QStringLiteral("Canon"))));
        return;
    }
    if (connectionEnabled) {
        giveUpWiFiDial(nameOr(*device, QStringLiteral("Canon Camera")));
        connectDevice(device);
        return;
    }
    logInfo(kPtp, QStringLiteral("  — discovered %1 but holding (connection disabled — not the active vendor)")
                      .arg(nameOr(*device, QStringLiteral("Canon Camera"))));
}

void CanonCameraManager::deviceRemoved(std::shared_ptr<Platform::CameraDevice> device)
{
    if (!device) return;
    logInfo(kPtp, QStringLiteral("deviceBrowser didRemove: name=%1 vendorID=0x%2")
                      .arg(nameOr(*device, QStringLiteral("nil")), hexNoPad(device->usbVendorID())));
    if (device == m_connectedCamera) disconnect();
}

void CanonCameraManager::connectDevice(std::shared_ptr<Platform::CameraDevice> device)
{
    const QString name = nameOr(*device, QStringLiteral("Canon Camera"));
    logInfo(kPtp, QStringLiteral("  — connecting to %1").arg(name));
    renewConnection();
    setConnectionState(PTPConnectionState::connecting());
    assign(m_transportKind, std::optional<PTPTransportKind>(PTPTransportKind::usb), &CanonCameraManager::transportKindChanged);
    assign(m_cameraName, name, &CanonCameraManager::cameraNameChanged);
    assign(m_cameraManufacturer, manufacturerName(device->usbVendorID()), &CanonCameraManager::cameraManufacturerChanged);
    // The same serial the body gives over Wi-Fi: its records are one set on both links.
    const Platform::CameraDevice::Description& description = device->description();
    const QString usbName = description.usbName.isEmpty() ? QStringLiteral("Canon Camera") : description.usbName;
    m_connection->cameraSerial = description.deviceSerial;
    // Still named by its USB strings: the plug-in request got no DeviceInfo. The connect
    // sequence asks again inside the session before any record is looked up.
    if (description.deviceSerial.isEmpty() && description.name == description.usbName)
        m_connection->usbNameAwaitingIdentity = usbName;
    else
        adoptRecordsOfUsbName(usbName);
    m_connectedCamera = device;
    watchDevice(device.get());
    device->requestOpenSession();
}

// A body used to be named by its USB strings, and its records were keyed by that name: held
// photos under "model:" + the name, the card-backup choice and the active preset under
// maker|name. Those of this body move to (held photos) or are copied to (the choice and the
// preset, which other bodies with the same USB strings may share) its keys of today; records
// already kept under today's keys win.
void CanonCameraManager::adoptRecordsOfUsbName(const QString& usbName)
{
    const QString oldBody = cardWatermarkKey({}, usbName);
    const QString body = cardWatermarkKey(cameraSerial(), m_cameraName);
    if (oldBody != body) {
        const QHash<quint32, WaitingShots::Shot> old = WaitingShots::load(defaults(), oldBody);
        if (!old.isEmpty()) {
            QHash<quint32, WaitingShots::Shot> shots = WaitingShots::load(defaults(), body);
            for (auto it = old.cbegin(); it != old.cend(); ++it)
                if (!shots.contains(it.key())) shots.insert(it.key(), it.value());
            WaitingShots::store(defaults(), body, shots);
            WaitingShots::store(defaults(), oldBody, {});
            logInfo(kPtp, QStringLiteral("%1 photo(s) not yet saved, kept under the USB name %2, now kept for %3")
                              .arg(QString::number(old.size()), usbName, m_cameraName));
        }
    }
    if (usbName.compare(m_cameraName, Qt::CaseInsensitive) == 0) return;

    CardBackupStore cardBackup(defaults());
    QMap<QString, QString> choices = cardBackup.map();
    const QString oldModel = CardBackupStore::modelKey(m_cameraManufacturer, usbName);
    const QString model = CardBackupStore::modelKey(m_cameraManufacturer, m_cameraName);
    if (choices.contains(oldModel) && !choices.contains(model)) {
        choices.insert(model, choices.value(oldModel));
        cardBackup.writeMap(choices);
    }

    CameraPresetLibrary* library = m_env.presets ? m_env.presets : &CameraPresetLibrary::shared();
    if (!library->activePreset(m_cameraManufacturer, m_cameraName)) {
        if (const auto preset = library->activePreset(m_cameraManufacturer, usbName))
            library->setActive(*preset, m_cameraManufacturer, m_cameraName);
    }
}

// The camera device's callbacks that matter to the engine. They arrive on the GUI thread.
void CanonCameraManager::watchDevice(Platform::CameraDevice* device)
{
    for (const auto& c : m_deviceConnections) QObject::disconnect(c);
    m_deviceConnections.clear();
    using D = Platform::CameraDevice;
    auto& c = m_deviceConnections;
    c << connect(device, &D::didOpenSession, this, [this, device](std::optional<Platform::ImageCaptureError> error) {
        deviceSessionOpened(device, error ? std::optional<QString>(error->description) : std::nullopt);
    });
    c << connect(device, &D::didCloseSession, this, [this](std::optional<Platform::ImageCaptureError>) {
        setConnectionState(PTPConnectionState::disconnected());
    });
    c << connect(device, &D::didRemoveDevice, this, [this] { disconnect(); });
    c << connect(device, &D::didEncounterError, this, [this](Platform::ImageCaptureError error) {
        setLastErrorMessage(error.description);
    });
    c << connect(device, &D::didRemoveAccessRestriction, this, [this] {
        printLine(QStringLiteral("[IC] cameraDeviceDidRemoveAccessRestriction"));
        setLastErrorMessage(std::nullopt);
    });
    c << connect(device, &D::didEnableAccessRestriction, this,
                 [] { printLine(QStringLiteral("[IC] cameraDeviceDidEnableAccessRestriction")); });
    c << connect(device, &D::didAddItems, this, [](Platform::CameraItemList items) {
        QStringList names;
        for (const auto& item : items) names << (item && !item->name().isEmpty() ? item->name() : QStringLiteral("?"));
        printLine(QStringLiteral("[IC] cameraDevice didAdd %1 item(s): %2 — IC tethered transfer!").arg(QString::number(items.size()), quotedList(names)));
    });
    c << connect(device, &D::didRemoveItems, this, [](Platform::CameraItemList items) {
        printLine(QStringLiteral("[IC] cameraDevice didRemove %1 item(s)").arg(items.size()));
    });
    c << connect(device, &D::didReceivePTPEvent, this, [](QByteArray container) {
        printLine(QStringLiteral("[IC] didReceivePTPEvent: %1 bytes — %2").arg(container.size()).arg(hexBytes(container, 32)));
    });
    watchDeviceItems(device);
}

void CanonCameraManager::deviceSessionOpened(Platform::CameraDevice* device, std::optional<QString> error)
{
    logInfo(kPtp, QStringLiteral("didOpenSession for %1 — error=%2")
                      .arg(nameOr(*device, QStringLiteral("nil")), error.value_or(QStringLiteral("none"))));
    if (!m_connectedCamera || m_connectedCamera.get() != device) return; // let go of meanwhile
    if (error) {
        setConnectionState(PTPConnectionState::error(*error));
        return;
    }
    printLine(QStringLiteral("[IC-PTP] installing ptpEventHandler on ") + nameOr(*device, QStringLiteral("camera")));
    QPointer<CanonCameraManager> self(this);
    device->setPtpEventHandler([self](const QByteArray& container) {
        if (self) self->handlePTPEvent(container);
    });
    printLine(QStringLiteral("[IC] enabling tethered capture…"));
    device->requestEnableTethering();
    printLine(QStringLiteral("[IC] tethered capture enabled, tetheredCaptureEnabled=%1")
                  .arg(device->tetheredCaptureEnabled() ? QStringLiteral("true") : QStringLiteral("false")));
    printLine(QStringLiteral("[IC] camera capabilities: ") + quotedList(device->capabilities()));

    auto session = std::make_shared<PTPSession>(std::make_shared<ICCTransport>(device), *m_env.clock);
    auto controller = std::make_shared<CanonCameraController>(session, *m_env.clock);
    m_ptpSession = session;
    m_controller = controller;
    launch(runConnectSequence());
}

// Only a camera the Wi-Fi connect has brought all the way to connected holds a USB body back;
// before that the Wi-Fi transport belongs to a dial, which may wait minutes for a camera that
// never answers.
bool CanonCameraManager::wifiCameraConnected() const { return m_wifiTransport && m_connectionState.isConnected(); }

// A USB body found while a dial is still in flight is taken: the dial ends here, its transport
// closed (which cuts its wait short), rather than the body waiting for a camera that may never
// come. The dial notices the transport is no longer the engine's and ends without an error;
// the monitor then parks while the USB body is attached.
void CanonCameraManager::giveUpWiFiDial(const QString& usbName)
{
    if (!m_wifiTransport) return;
    logInfo(kPtp, QStringLiteral("  — taking USB %1 — giving up the Wi-Fi dial in flight (no Wi-Fi camera is connected yet)").arg(usbName));
    disconnect();
}

void CanonCameraManager::connectDiscoveredDevice()
{
    if (m_connectedCamera || wifiCameraConnected() || !connectionEnabled) return;
    if (m_env.deviceBrowser) {
        for (const auto& device : m_env.deviceBrowser->devices()) {
            if (!device || device->usbVendorID() != kCanonVendorID) continue;
            logInfo(kPtp, QStringLiteral("connectDiscoveredDevice — reconnecting to already-discovered %1")
                              .arg(nameOr(*device, QStringLiteral("Canon"))));
            giveUpWiFiDial(nameOr(*device, QStringLiteral("Canon Camera")));
            connectDevice(device);
            return;
        }
    }
    logInfo(kPtp, QStringLiteral("connectDiscoveredDevice — no Canon currently discovered"));
}

QCoro::Task<> CanonCameraManager::teardown(std::shared_ptr<CanonCameraController> controller,
                                           std::shared_ptr<PTPSession> session, std::shared_ptr<PTPTransport> transport)
{
    if (controller) co_await controller->leaveRemoteMode(); // never fails
    if (session) {
        try {
            co_await session->send(PTPOpcode::closeSession);
        } catch (const std::exception&) {
        }
    }
    if (transport) transport->close();
}

void CanonCameraManager::disconnect()
{
    for (TaskSlot* slot : {&m_eventPollingTask, &m_handleCollectorTask, &m_handleDownloaderTask, &m_wifiKeepaliveTask})
        slot->cancel();
    if (m_wifiEventTask) m_wifiEventTask->cancel();
    m_wifiEventTask.reset();
    std::shared_ptr<PTPTransport> wifi = std::move(m_wifiTransport);
    m_wifiTransport.reset();
    if (m_controller)
        launch(teardown(m_controller, m_ptpSession, wifi));
    else if (wifi)
        wifi->close();
    m_controller.reset();
    m_ptpSession.reset();
    assign(m_transportKind, std::optional<PTPTransportKind>(), &CanonCameraManager::transportKindChanged);
    assign(m_wifiPeerName, QString(), &CanonCameraManager::wifiPeerNameChanged);
    assign(m_wifiPeerID, QString(), &CanonCameraManager::wifiPeerIDChanged);
    if (auto device = std::move(m_connectedCamera)) {
        m_connectedCamera.reset();
        for (const auto& c : m_deviceConnections) QObject::disconnect(c);
        m_deviceConnections.clear();
        device->setPtpEventHandler({});
        if (device->hasOpenSession()) {
            device->requestDisableTethering();
            device->requestCloseSession();
        }
    }
    setConnectionState(m_isAutoMonitoring ? PTPConnectionState::searching() : PTPConnectionState::disconnected());
    // Everything the engine knew of the departed connection goes in one step; work of that
    // connection still under way finds it ended at its next check.
    renewConnection();
    assign(m_cameraName, QString(), &CanonCameraManager::cameraNameChanged);
    assign(m_cameraManufacturer, QString(), &CanonCameraManager::cameraManufacturerChanged);
    setCameraClock(std::nullopt);
    assign(m_cameraTimeZoneCode, std::optional<quint32>(), &CanonCameraManager::cameraTimeZoneCodeChanged);
    assign(m_cameraSummerTime, std::optional<bool>(), &CanonCameraManager::cameraSummerTimeChanged);
    assign(m_cameraUTCOffsetSeconds, std::optional<int>(), &CanonCameraManager::cameraUTCOffsetSecondsChanged);
    assign(m_items, QList<CameraItem>(), &CanonCameraManager::itemsChanged);
    setCollectedHandles({});
    assign(m_cardSlots, QList<CardSlot>(), &CanonCameraManager::cardSlotsChanged);
    assign(m_cardObjectCount, std::optional<int>(), &CanonCameraManager::cardObjectCountChanged);
    assign(m_cardBackupSlot, QStringLiteral("off"), &CanonCameraManager::cardBackupSlotChanged);
    // The running flags follow their tasks, which clear them when they end at their next
    // cancellation test.
}

} // namespace KivoPTPKit
