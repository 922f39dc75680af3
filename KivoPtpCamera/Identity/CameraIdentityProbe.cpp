/*
 * Lists the cameras found on USB and, on request, opens a session on one to read its serial number
 * again, first from the device object and then with a PTP GetDeviceInfo command. A request goes
 * from `reReadSerial` through the device's open answer to `postOpen`, `sendGetDeviceInfo` and
 * `applyReply`, while `limitResponse` waits alongside to give up on a silent device. `m_probingID`
 * names the record being probed, and `m_openedHere` marks sessions the probe may close. An
 * application camera given up through `releaseAppCamera` is taken back once the probe's session
 * has closed or browsing stops.
 */
#include "KivoPtpCamera/Identity/CameraIdentityProbe.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Camera/PTPCameraManaging.h"
#include "KivoPTPKit/Routing/CameraVendorRouter.h"
#include "KivoPtpCamera/Identity/PTPDeviceInfo.h"
#include "Platform/Clock.h"
#include "Platform/ImageCapture/CameraDevice.h"
#include "Platform/ImageCapture/DeviceBrowser.h"

#include <QtEndian>

namespace KivoPtpCamera {

namespace {
const QString category = QStringLiteral("identity");
void logInfo(const QString& message) { KivoLog::Log::shared().info(category, message); }
void logError(const QString& message) { KivoLog::Log::shared().error(category, message); }

constexpr quint16 canonVendorID = 0x04A9;
// Operation codes of the PTP standard. The first is sent to the camera; the second is only looked
// up in the list of operations the camera reports.
constexpr quint16 getDeviceInfo = 0x1001;
constexpr quint16 getDevicePropValue = 0x1015;

// Adds neither prefix nor padding: 0x04A9 gives "4a9", and callers write the "0x" themselves.
QString hex(quint32 value) { return QString::number(value, 16); }
QString sessionName(const Platform::CameraDevice& device)
{
    return device.name().isEmpty() ? QStringLiteral("camera") : device.name();
}
// Turns an empty id into no value, so that a missing id has one form in the records, the log and
// the comparison in `deviceRemoved`.
std::optional<QString> persistentIDOf(const Platform::CameraDevice& device)
{
    const QString id = device.persistentIDString();
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

// The 12-byte command container of GetDeviceInfo (the layer puts in its own transaction id).
QByteArray getDeviceInfoCommand()
{
    // All fields are little-endian: length at 0, container type at 4, operation code at 6,
    // transaction id at 8, left zero. The bytes are 0C 00 00 00, 01 00, 01 10, 00 00 00 00.
    QByteArray command(12, '\0');
    auto* p = reinterpret_cast<uchar*>(command.data());
    qToLittleEndian<quint32>(12, p);
    qToLittleEndian<quint16>(1, p + 4);
    qToLittleEndian<quint16>(getDeviceInfo, p + 6);
    return command;
}
} // namespace

CameraIdentityProbe::CameraIdentityProbe(Platform::ImageCaptureService& service, Platform::Clock& clock,
                                         KivoPTPKit::CameraVendorRouter& router, QObject* parent)
    : QObject(parent), m_clock(clock), m_router(router), m_browser(std::make_unique<Platform::DeviceBrowser>(service))
{
    m_browser->setBrowsedDeviceTypeMask(0x101);
    // Every camera on USB, not only the makes the engines drive.
    m_browser->setAnyVendor();
    connect(m_browser.get(), &Platform::DeviceBrowser::didAddDevice, this,
            [this](std::shared_ptr<Platform::CameraDevice> device, bool) { deviceAdded(device); });
    connect(m_browser.get(), &Platform::DeviceBrowser::didRemoveDevice, this,
            [this](std::shared_ptr<Platform::CameraDevice> device, bool) { deviceRemoved(device); });
    // The new manager is watched before the signal goes out, so a listener that reads the
    // connection state already gets the new one.
    connect(&m_router, &KivoPTPKit::CameraVendorRouter::managerChanged, this, [this] {
        watchAppCamera();
        emit appCameraChanged();
    });
    // `managerChanged` reports only later changes, so a manager that exists already is picked up
    // here.
    watchAppCamera();
}

CameraIdentityProbe::~CameraIdentityProbe()
{
    // The pending limit finds nothing to do when it wakes; devices let go below report nothing.
    m_probingID.reset();
    // Qt ends these connections only in the QObject destructor, after the members are gone. A
    // device destroyed along with `m_devices` would otherwise run the `destroyed` handler on sets
    // that no longer exist.
    for (Platform::CameraDevice* d : std::as_const(m_watched)) disconnect(d, nullptr, this, nullptr);
    m_watched.clear();
    // The guarded pointer in `limitResponse` is still set during this destructor, so it is the
    // cleared `m_probingID` that makes the coroutine return. The reset therefore has to come
    // before the cancel.
    m_cancel.cancel();
}

// The pointer leads into `m_found` and holds only until that list changes, so callers look the
// record up again by id instead of keeping it. Null when the record has been removed.
const CameraIdentityProbe::Found* CameraIdentityProbe::record(const QUuid& id) const
{
    for (const Found& f : m_found)
        if (f.id == id) return &f;
    return nullptr;
}

CameraIdentityProbe::Found* CameraIdentityProbe::mutableRecord(const QUuid& id)
{
    return const_cast<Found*>(record(id));
}

// Does nothing when the record is gone, so a late answer for an unplugged camera needs no check by
// the caller.
void CameraIdentityProbe::setNote(const QUuid& id, const QString& note)
{
    if (Found* f = mutableRecord(id)) {
        f->sessionNote = note;
        emit foundChanged();
    }
}

void CameraIdentityProbe::watchAppCamera()
{
    // Drops the former manager's connection first; otherwise it would go on reporting, and
    // watching the same manager twice would report each change twice.
    for (const auto& c : m_managerConnections) disconnect(c);
    m_managerConnections.clear();
    if (KivoPTPKit::PTPCameraManaging* manager = m_router.manager())
        m_managerConnections << connect(manager, &KivoPTPKit::PTPCameraManaging::connectionStateChanged, this,
                                        &CameraIdentityProbe::appCameraChanged);
}

bool CameraIdentityProbe::isAppCameraConnected() const
{
    const KivoPTPKit::PTPCameraManaging* manager = m_router.manager();
    return manager && manager->connectionState().isConnected();
}

void CameraIdentityProbe::start()
{
    if (m_browsing) return;
    m_browsing = true;
    m_found.clear();
    emit foundChanged();
    // The browser reports only devices it did not hold yet; those it kept from an earlier
    // browse are announced here, through the event loop as the others are.
    const auto held = m_browser->devices();
    // `held` was copied before this call. A device the browser adds from here on comes through
    // `didAddDevice`, and would be listed twice if it were in the copy too.
    m_browser->start();
    logInfo(QStringLiteral("camera identity probe started"));
    QMetaObject::invokeMethod(
        this,
        [this, held] {
            // `stop` may have run between the queueing and this call, and a held device may have
            // left, which the check against the current list catches.
            if (!m_browsing) return;
            for (const auto& device : held)
                if (m_browser->devices().contains(device)) deviceAdded(device);
        },
        Qt::QueuedConnection);
}

void CameraIdentityProbe::stop()
{
    if (!m_browsing) return;
    m_browsing = false;
    m_browser->stop();
    logInfo(QStringLiteral("camera identity probe stopped"));
    // Does nothing unless the application's camera was released earlier and has not been taken
    // back since.
    retakeAppCamera(QStringLiteral("identity window closed"));
}

// Makes a new record with a fresh id for each announcement. The id ties the record to its device
// in `m_devices`, and later steps carry it instead of an index, which would shift when records are
// removed.
void CameraIdentityProbe::deviceAdded(const std::shared_ptr<Platform::CameraDevice>& device)
{
    if (!device) return;
    Found f;
    f.id = QUuid::createUuid();
    f.name = device->name().isEmpty() ? QStringLiteral("(unnamed)") : device->name();
    f.serial = device->serialNumberString();
    f.persistentID = persistentIDOf(*device);
    f.locationID = device->usbLocationID();
    f.vendorID = device->usbVendorID();
    f.productID = device->usbProductID();
    f.isCanon = f.vendorID == canonVendorID;
    m_found.append(f);
    // This shared pointer keeps the device object alive while it is listed, so `reReadSerial` can
    // still reach it.
    m_devices.insert(f.id, device);
    watchDevice(device);
    logInfo(QStringLiteral("found ") + f.name + QStringLiteral(" serial=") + f.serial.value_or(QStringLiteral("nil")) +
            QStringLiteral(" persistentID=") + f.persistentID.value_or(QStringLiteral("nil")) +
            QStringLiteral(" locationID=0x") + hex(f.locationID) + QStringLiteral(" vid=0x") + hex(f.vendorID));
    emit foundChanged();
}

void CameraIdentityProbe::deviceRemoved(const std::shared_ptr<Platform::CameraDevice>& device)
{
    if (!device) return;
    const std::optional<QString> gone = persistentIDOf(*device);
    bool changed = false;
    // Goes from the end, so `removeAt` shifts only entries already looked at; several records may
    // match.
    for (qsizetype i = m_found.size() - 1; i >= 0; --i) {
        if (m_found[i].persistentID != gone) continue;
        // Has to come before `removeAt`, because the id is read from the record that the next line
        // drops.
        m_devices.remove(m_found[i].id);
        m_found.removeAt(i);
        changed = true;
    }
    if (changed) emit foundChanged();
}

void CameraIdentityProbe::watchDevice(const std::shared_ptr<Platform::CameraDevice>& device)
{
    // The handlers capture the raw pointer: a shared one stored in the device's own connections
    // would keep the device alive for ever.
    Platform::CameraDevice* d = device.get();
    // Connected once per device object; the probe as context ends them with the probe.
    if (m_watched.contains(d)) return;
    m_watched.insert(d);
    // The sets hold plain addresses. They must be cleared here, since a later device could be
    // created at the same address and would then pass for watched or opened by the probe.
    connect(d, &QObject::destroyed, this, [this, d] {
        m_watched.remove(d);
        if (m_openPending == d) m_openPending = nullptr;
        m_openedHere.remove(d);
        m_closingHere.remove(d);
        m_probed.remove(d);
    });
    connect(d, &Platform::CameraDevice::didOpenSession, this,
            [this, d](std::optional<Platform::ImageCaptureError> error) {
                if (m_openPending == d) m_openPending = nullptr;
                // Open answers also arrive for sessions that others asked for on the shared
                // device; only the device of the running probe leads on.
                if (!m_probingID || m_devices.value(*m_probingID).get() != d) return;
                if (error) openFailed(*error);
                else postOpen(d);
            });
    connect(d, &Platform::CameraDevice::deviceDidBecomeReady, this, [this, d] {
        if (m_probingID && m_devices.value(*m_probingID).get() == d) postOpen(d);
    });
    connect(d, &Platform::CameraDevice::didCloseSession, this, [this, d](std::optional<Platform::ImageCaptureError>) {
        // The session that was open when the probe asked is gone: the answer to the open is a
        // new session, the probe's own.
        if (m_openPending == d) m_openedHere.insert(d);
        // `remove` tells whether the mark was there and clears it in one step. The mark alone does
        // not bring the application's camera back: a new probe may have started before this close
        // was reported, and it still needs the camera released.
        const bool probesOwn = m_closingHere.remove(d);
        if (m_probed.contains(d)) logInfo(QStringLiteral("session closed on ") + sessionName(*d));
        // The probe's own session is over: the application may have its camera back. The close
        // of the engine's session, when the app camera is released, is not one.
        if (probesOwn && m_openPending != d && !m_openedHere.contains(d) && !m_probingID)
            retakeAppCamera(QStringLiteral("probe session closed"));
    });
}

void CameraIdentityProbe::reReadSerial(QUuid id)
{
    // The caller has to release the application's camera first; `releaseAppCamera` does that.
    if (isAppCameraConnected()) {
        setNote(id, QStringLiteral("Refused — the app is connected to a camera. Disconnect it first."));
        return;
    }
    const std::shared_ptr<Platform::CameraDevice> device = m_devices.value(id);
    if (!device) return;
    setNote(id, QStringLiteral("Opening session…"));
    logInfo(QStringLiteral("opening session on ") + sessionName(*device) + QStringLiteral(" to re-read serial"));
    // The marks below are set before the open is requested because the answer handlers read them.
    // An answer that came during the request itself would otherwise be taken for someone else's.
    m_probingID = id;
    m_probed.insert(device.get());
    // An engine's session on the shared device stays the engine's: answered at once, never closed here.
    if (!device->hasOpenSession()) m_openedHere.insert(device.get());
    // Lets `didCloseSession` tell the end of an earlier session from the end of the probe's own
    // while the open is still unanswered.
    m_openPending = device.get();
    device->requestOpenSession();
}

void CameraIdentityProbe::openFailed(const Platform::ImageCaptureError& error)
{
    if (!m_probingID) return;
    const QUuid id = *m_probingID;
    // Nothing was opened, so the mark goes without a close request. This must come before the
    // reset below, since the id is what finds the device.
    m_openedHere.remove(m_devices.value(id).get());
    m_probingID.reset();
    setNote(id, QStringLiteral("Open failed — ") + error.localizedDescription());
}

void CameraIdentityProbe::postOpen(Platform::CameraDevice* device)
{
    if (!m_probingID) return;
    const QUuid id = *m_probingID;
    // Read again because the device object may know the serial only once a session is open. The
    // value goes into its own field, beside the one read when the device was found.
    const std::optional<QString> serial = device->serialNumberString();
    if (Found* f = mutableRecord(id)) {
        f->serialAfterOpen = serial;
        f->sessionNote = serial ? QStringLiteral("Session opened — serial resolved.")
                                : QStringLiteral("Session opened — USB serial nil; asking the camera over PTP…");
        emit foundChanged();
    }
    logInfo(QStringLiteral("post-open serial for ") + sessionName(*device) + QStringLiteral(" = ") +
            serial.value_or(QStringLiteral("nil")));
    // The camera is asked over PTP even when the USB serial was found; the note set above is then
    // replaced by the outcome of that request.
    sendGetDeviceInfo(m_devices.value(id), id);
}

void CameraIdentityProbe::sendGetDeviceInfo(std::shared_ptr<Platform::CameraDevice> device, QUuid id)
{
    if (!device) return;
    logInfo(QStringLiteral("sending PTP GetDeviceInfo (0x1001)"));
    // The limit starts before the command goes out, so the wait covers the sending too.
    limitResponse(QPointer<CameraIdentityProbe>(this), id, device, &m_clock, m_cancel);
    QPointer<CameraIdentityProbe> self(this);
    // The callback holds the device by shared pointer, so the session can still be closed if the
    // record was removed meanwhile, and the probe by guarded pointer, so a reply after its end is
    // dropped.
    device->requestSendPTPCommand(getDeviceInfoCommand(), std::nullopt,
                                  [self, id, device](QByteArray inData, QByteArray response,
                                                     std::optional<Platform::ImageCaptureError> error) {
                                      if (self) self->applyReply(id, device, inData, response, error);
                                  });
}

// Static, with its arguments taken by value, because the wait can outlast the probe; the members
// are reached only through the guarded pointer after it was checked.
QCoro::Task<> CameraIdentityProbe::limitResponse(QPointer<CameraIdentityProbe> probe, QUuid id,
                                                 std::shared_ptr<Platform::CameraDevice> device, Platform::Clock* clock,
                                                 Platform::CancelToken token)
{
    co_await Platform::sleepFor(*clock, responseLimit, token);
    // A reply that came in time has cleared `m_probingID`, and an empty optional differs from
    // every id, so the limit then ends without effect. The same holds when another record is being
    // probed by now.
    if (!probe || probe->m_probingID != id) co_return;
    probe->setNote(id, QStringLiteral("No PTP response after 6s — closing session. Probably not a real camera."));
    logError(QStringLiteral("GetDeviceInfo timed out — closing session"));
    // Cleared before the close is requested: `didCloseSession` takes the application's camera back
    // only when no probe is running.
    probe->m_probingID.reset();
    probe->closeProbeSession(device);
}

// Ends the probe in one of three ways: an error, an empty reply or a reply to parse. Each way
// clears `m_probingID` first and then closes the session, in the order the close handler depends
// on.
void CameraIdentityProbe::applyReply(QUuid id, std::shared_ptr<Platform::CameraDevice> device, QByteArray inData,
                                     QByteArray response, std::optional<Platform::ImageCaptureError> error)
{
    if (error) {
        const QString text = error->localizedDescription();
        setNote(id, QStringLiteral("PTP GetDeviceInfo failed — ") + text);
        logError(QStringLiteral("GetDeviceInfo failed: ") + text);
        m_probingID.reset();
        closeProbeSession(device);
        return;
    }
    logInfo(QStringLiteral("GetDeviceInfo returned %1 + %2 bytes").arg(inData.size()).arg(response.size()));
    // Only a reply with both parts empty counts as no data; if either has bytes, parsing is tried.
    if (inData.isEmpty() && response.isEmpty()) {
        setNote(id, QStringLiteral("PTP GetDeviceInfo returned no data."));
        logError(QStringLiteral("GetDeviceInfo returned no data"));
        m_probingID.reset();
        closeProbeSession(device);
        return;
    }
    // The data part is tried first and the response part only when that cannot be parsed, so a
    // dataset delivered in either place is found.
    std::optional<PTPDeviceInfo> info = PTPDeviceInfo::fromData(inData);
    if (!info) info = PTPDeviceInfo::fromData(response);
    // Also called without a parsed result, so that the record gets its own note for that case.
    apply(id, info);
    logInfo(QStringLiteral("GetDeviceInfo → manufacturer=") + (info ? info->manufacturer : QStringLiteral("?")) +
            QStringLiteral(" model=") + (info ? info->model : QStringLiteral("?")) + QStringLiteral(" version=") +
            (info ? info->deviceVersion : QStringLiteral("?")) + QStringLiteral(" serial=") +
            (info ? info->serialNumber : QStringLiteral("nil")) + QStringLiteral(" (%1 bytes)").arg(inData.size()));
    m_probingID.reset();
    closeProbeSession(device);
}

void CameraIdentityProbe::apply(QUuid id, const std::optional<PTPDeviceInfo>& info)
{
    Found* f = mutableRecord(id);
    if (!f) return;
    if (!info) {
        // Clears the serial and model of an earlier read, which would otherwise stand beside a
        // note saying that nothing was read.
        f->ptpSerial.reset();
        f->ptpModel.reset();
        // Its own note: nothing was parsed, which is not an empty serial number.
        f->sessionNote = QStringLiteral("PTP GetDeviceInfo reply could not be read.");
        emit foundChanged();
        return;
    }
    f->ptpSerial = info->serialNumber;
    f->ptpModel = info->model;
    // Emptied first, so reading the same camera twice does not list the codes twice.
    f->canonPropCodes.clear();
    // Keeps codes from 0xD000 up, the vendor range for PTP device properties: 0x5001 is left out,
    // 0xD101 is kept.
    for (quint16 code : info->devicePropertiesSupported)
        if (code > 0xCFFF) f->canonPropCodes.append(code);
    // The count also picks the word's ending: 1 gives "1 Canon vendor property", 3 gives "3 Canon
    // vendor properties".
    const qsizetype count = f->canonPropCodes.size();
    f->ptpCapabilities = QStringLiteral("GetDevicePropValue(0x1015): ") +
                         (info->operationsSupported.contains(getDevicePropValue) ? QStringLiteral("supported")
                                                                                  : QStringLiteral("NOT supported")) +
                         QStringLiteral(" · %1 Canon vendor propert").arg(count) +
                         (count == 1 ? QStringLiteral("y") : QStringLiteral("ies"));
    f->sessionNote = info->serialNumber.isEmpty() ? QStringLiteral("PTP GetDeviceInfo parsed, but SerialNumber was empty.")
                                                  : QStringLiteral("PTP GetDeviceInfo — serial resolved.");
    emit foundChanged();
}

void CameraIdentityProbe::closeProbeSession(const std::shared_ptr<Platform::CameraDevice>& device)
{
    // `remove` is true only for a session the probe opened, so an engine's session stays open and
    // a second call does nothing. In those cases no close follows from here, and a released
    // application camera comes back when `stop` runs.
    if (!device || !m_openedHere.remove(device.get())) return;
    // Marked before the request, so the close handler recognises this close as the probe's own.
    m_closingHere.insert(device.get());
    device->requestCloseSession();
}

void CameraIdentityProbe::releaseAppCamera()
{
    logInfo(QStringLiteral("releasing app camera for serial probe"));
    // Without a manager there is nothing to give up, and the flag stays as it was, so no retake
    // follows from this call.
    if (KivoPTPKit::PTPCameraManaging* manager = m_router.manager()) {
        m_appCameraReleased = true;
        manager->disconnect();
    }
}

void CameraIdentityProbe::retakeAppCamera(const QString& reason)
{
    // Without this the application would stay untethered (shots not downloaded) until its vendor
    // was picked again. Engines the router keeps disabled ignore the call.
    if (!m_appCameraReleased) return;
    // Cleared before the engines are called, so one release leads to one retake even when both the
    // session's close and `stop` ask for it.
    m_appCameraReleased = false;
    logInfo(QStringLiteral("app camera taken back (") + reason + QLatin1Char(')'));
    // Every engine the router lists is asked, since the probe does not record which one held the
    // camera.
    for (const KivoPTPKit::CameraVendor vendor : m_router.vendors()) m_router.engine(vendor).connectDiscoveredDevice();
}

} // namespace KivoPtpCamera
