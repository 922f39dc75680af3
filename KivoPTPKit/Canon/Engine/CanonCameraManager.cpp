// Engine state, the connection-state notifications and on-connect hooks, construction and
// the process-wide settings.

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"

#include "KivoPTPKit/Canon/Engine/CanonEngineInternal.h"
#include "KivoPTPKit/Engine/SaveFolderModel.h"
#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"
#include "KivoPTPKit/Canon/Protocol/CanonSettingCodec.h"
#include "KivoPTPKit/Presets/CameraPresetLibrary.h"
#include "KivoPTPKit/WiFi/WiFiLinkServices.h"
#include "KivoPTPKit/WiFi/WiFiNetworkWatcher.h"

#include "Platform/Clock.h"
#include "Platform/Folders.h"
#include "Platform/ImageCapture/CameraDevice.h"
#include "Platform/ImageCapture/DeviceBrowser.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <QPointer>

#include <algorithm>

namespace KivoPTPKit {

using namespace CanonEngine;

// --- type-level settings ---------------------------------------------------------------------

std::function<bool()> CanonCameraManager::suppressDeviceBrowser;

// Turns a USB vendor ID into a display name, with a hexadecimal text for IDs not listed, so the
// result is not empty.
QString CanonCameraManager::manufacturerName(qint32 vendorID)
{
    switch (vendorID) {
    case 0x040A: return QStringLiteral("Kodak");
    case 0x04A9: return QStringLiteral("Canon");
    case 0x04B0: return QStringLiteral("Nikon");
    case 0x04B4: return QStringLiteral("Leica");
    case 0x04CB: return QStringLiteral("Fujifilm");
    case 0x04DA: return QStringLiteral("Panasonic");
    case 0x04E8: return QStringLiteral("Samsung");
    case 0x054C: return QStringLiteral("Sony");
    case 0x07B4: return QStringLiteral("OM System");
    // The mask keeps the lower 16 bits, the width of a USB vendor ID: a sign-extended -1 becomes
    // 0xFFFF instead of eight digits.
    default: return QStringLiteral("Vendor 0x%1").arg(hex4(quint32(vendorID) & 0xFFFF));
    }
}

// --- construction ----------------------------------------------------------------------------

CanonCameraManager::CanonCameraManager(Environment environment, QObject* parent)
    : PTPCameraManaging(parent),
      m_env(std::move(environment)),
      m_settingCodec(std::make_shared<CanonSettingCodec>()),
      m_connectionState(PTPConnectionState::disconnected())
{
    // The fallbacks must come before the rest: the save folder just below dereferences settings,
    // and clock() and settings() later use these pointers without a test.
    if (!m_env.clock) m_env.clock = &Platform::Clock::system();
    if (!m_env.notifications) m_env.notifications = &Platform::NotificationCenter::defaultCenter();
    if (!m_env.settings) m_env.settings = &EngineSettings::shared();
    m_saveFolder = std::make_unique<SaveFolderModel>(
        SaveFolderModel::FileKinds{QStringLiteral("jpg"), rawFileExtensions(), sideFileExtensions()}, *m_env.settings,
        QStringLiteral("ptp"), QStringLiteral("ptp.download"));
    // The save folder's signals are passed on as the engine's own. They are connected before
    // load() further down, so anything the first listing announces is not lost.
    connect(m_saveFolder.get(), &SaveFolderModel::willChange, this, &CanonCameraManager::willChange);
    connect(m_saveFolder.get(), &SaveFolderModel::photoURLsChanged, this, &CanonCameraManager::savedPhotoURLsChanged);
    connect(m_saveFolder.get(), &SaveFolderModel::sideURLsChanged, this, &CanonCameraManager::savedRawURLsChanged);
    connect(m_saveFolder.get(), &SaveFolderModel::photoCountChanged, this, &CanonCameraManager::savedPhotoCountChanged);
    watchConnection();
    // Without a browser the USB part is left out and the engine works over Wi-Fi only.
    if (auto* browser = m_env.deviceBrowser.get()) {
        browser->setBrowsedDeviceTypeMask(0x101); // local cameras
        connect(browser, &Platform::DeviceBrowser::didAddDevice, this,
                [this](std::shared_ptr<Platform::CameraDevice> device, bool moreComing) { deviceAdded(device, moreComing); });
        connect(browser, &Platform::DeviceBrowser::didRemoveDevice, this,
                [this](std::shared_ptr<Platform::CameraDevice> device, bool) { deviceRemoved(device); });
    }
    m_saveFolder->load();
    m_networkWatcher = std::make_unique<WiFiNetworkWatcher>(m_env.wifiPath);
    watchNetwork();
}

// Built by the first caller; the language guarantees one initialisation even if two threads arrive
// together. Make that first call on the GUI thread, since a QObject belongs to the thread that
// creates it. Presets and settings stay null here, which selects the shared ones.
CanonCameraManager& CanonCameraManager::shared()
{
    // Lives for the whole run; never destroyed, so late callbacks still find it.
    static CanonCameraManager* engine = [] {
        Environment env;
        env.clock = &Platform::Clock::system();
        env.notifications = &Platform::NotificationCenter::defaultCenter();
        env.defaults = &Platform::UserDefaults::standard();
        env.deviceBrowser = std::make_shared<Platform::DeviceBrowser>();
        env.wifi = WiFiLinkServices::system();
        env.wifiPath = WiFiPathSource::networkManager();
        return new CanonCameraManager(std::move(env));
    }();
    return *engine;
}

// Cancels the tasks but does not wait for them. A coroutine that resumes later has to find out
// through its token or its QPointer that the engine is gone.
CanonCameraManager::~CanonCameraManager()
{
    for (TaskSlot* slot : {&m_eventPollingTask, &m_handleCollectorTask, &m_handleDownloaderTask, &m_scratchRefreshTask,
                           &m_wifiKeepaliveTask})
        slot->cancel();
    for (auto* task : {&m_wifiEventTask, &m_exposingTimeout, &m_wifiMonitorTask}) {
        // An empty optional means that task has no token to cancel.
        if (*task) task->value().cancel();
    }
}

// --- the connection scope --------------------------------------------------------------------

void CanonCameraManager::watchConnection()
{
    // These pointers lead into the current connection's own objects, so this method has to run
    // again for each new scope, as renewConnection() does.
    TransferQueue* queue = &m_connection->transfers;
    connect(queue, &TransferQueue::aboutToChange, this, &CanonCameraManager::willChange);
    connect(queue, &TransferQueue::changed, this, &CanonCameraManager::lastPollHandlesChanged);
    SaveBacklog* backlog = &m_connection->saveBacklog;
    backlog->setLogCategory(QStringLiteral("ptp.download"));
    // The shots queued behind a photo that waits for the save folder wait with it.
    backlog->setQueueSource([queue] {
        // The source may hold the queue's plain pointer because queue and backlog are members of
        // the same CanonConnection. Keys use the backlog's own format, so handle 0x1A becomes
        // 0x0000001A and matches what waitsForSave() looks up.
        QStringList keys;
        for (quint32 h : queue->handles()) keys << CanonConnection::backlogKey(h);
        return keys;
    });
    // A change in the queue alters what waits behind a failed photo, so the backlog has to hear of
    // it too.
    connect(queue, &TransferQueue::changed, backlog, &SaveBacklog::queueChanged);
    // Both engine signals are sent from the backlog's single one. CanonCamera copies in a later
    // turn, so it reads the settled count and reason.
    connect(backlog, &SaveBacklog::changed, this, [this] {
        emit willChange();
        emit saveBacklogChanged();
    });
}

// Starts a fresh scope for the next body. Coroutines holding the old handle fail live() from then
// on and stop at their next check.
void CanonCameraManager::renewConnection()
{
    // Noted before the scope is replaced, because afterwards the old contents can no longer be
    // asked for. Readers are signalled only if there was something to lose.
    const bool hadQueue = !m_connection->transfers.isEmpty();
    const bool hadBacklog = !m_connection->saveBacklog.isEmpty();
    if (hadQueue || hadBacklog) emit willChange();
    // Coroutines may keep the old scope alive through their handles; still connected, its late
    // changes would be reported as the new connection's. Only links to this engine are cut, so the
    // old queue and backlog stay joined to each other.
    QObject::disconnect(&m_connection->transfers, nullptr, this, nullptr);
    QObject::disconnect(&m_connection->saveBacklog, nullptr, this, nullptr);
    m_connection.renew();
    watchConnection();
    if (hadQueue) emit lastPollHandlesChanged();
    if (hadBacklog) emit saveBacklogChanged();
}

void CanonCameraManager::setRawTranscript(QList<RawCommandResult> transcript)
{
    assign(m_rawTranscript, std::move(transcript), &CanonCameraManager::rawTranscriptChanged);
}

// --- owned coroutines ------------------------------------------------------------------------

QCoro::Task<> CanonCameraManager::track(QCoro::Task<> task)
{
    // The engine may be destroyed while the task is awaited, so the counter is touched afterwards
    // only if this pointer still holds.
    QPointer<CanonCameraManager> self(this);
    ++m_pendingWork;
    try {
        // QCoro tasks start at once, so the task has already run to its first suspension before it
        // is counted. Nobody awaits launched work, so an exception has to be caught and logged
        // here to be seen at all, and the count then still goes down.
        co_await std::move(task);
    } catch (const std::exception& e) {
        logError(QStringLiteral("ptp"), QStringLiteral("background task ended with an error: %1").arg(QString::fromUtf8(e.what())));
    }
    if (self) --m_pendingWork;
}

void CanonCameraManager::launch(QCoro::Task<> task)
{
    track(std::move(task)); // starts at once and runs to its end on its own
}

// Static, with the clock passed in, so the wait does not touch the engine while suspended. Callers
// must check for themselves that the engine still exists before they go on.
QCoro::Task<bool> CanonCameraManager::sleep(Platform::Clock* clock, int ms, Platform::CancelToken token)
{
    co_return co_await Platform::sleepFor(*clock, std::chrono::milliseconds(ms), token);
}

// --- connection state ------------------------------------------------------------------------


void CanonCameraManager::setConnectionState(PTPConnectionState state)
{
    // Copied first, since the edge tests below need the old state after the member has been
    // overwritten. The state is stored before the signal and the notifications go out, so a
    // listener that asks the engine gets the new one.
    const PTPConnectionState previous = m_connectionState;
    if (previous == state) return;
    emit willChange();
    m_connectionState = state;
    emit connectionStateChanged();

    auto* center = m_env.notifications;
    // Posted for every real change, while connected and disconnected mark the edges: connecting to
    // connected posts state plus connected, connected to error posts state plus disconnected,
    // connecting to error posts state alone.
    center->post(QString::fromLatin1(canonCameraStateChanged), {{QStringLiteral("state"), EngineLog::connectionStateText(state)}});
    if (state.isConnected() && !previous.isConnected()) {
        // Name and manufacturer are read at this moment, so the connect code must have set them
        // before it reports the connected state.
        center->post(QString::fromLatin1(canonCameraConnected),
                     {{QStringLiteral("name"), m_cameraName}, {QStringLiteral("manufacturer"), m_cameraManufacturer}});
        // The coroutine takes the current connection as it starts, so the scope must already be
        // the new body's when the state becomes connected.
        if (settings().autoApplyPresetsOnConnect()) launch(autoApplyPresetWhenReady());
        if (settings().autoSyncClockOnConnect()) launch(autoSyncCameraClock());
    } else if (previous.isConnected()) {
        center->post(QString::fromLatin1(canonCameraDisconnected), {});
    }
}

QCoro::Task<> CanonCameraManager::autoApplyPresetWhenReady()
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    // Wait for this connection's own option lists: the lists stay filled across a
    // disconnect, so a non-empty list alone could be the previous body's.
    auto ready = [this, &connection] {
        return connection->state.optionsReported() && !m_apertureOptions.isEmpty() && !m_isoOptions.isEmpty();
    };
    // Readiness is tested before each sleep, so lists already there cost no wait. The limit is 50
    // sleeps of 100 ms, about 5 seconds.
    for (int sleeps = 0; !ready() && sleeps < 50; ++sleeps) {
        co_await sleep(m_env.clock, 100, Platform::CancelToken::none());
        // Must come straight after the await: the next ready() call reads members through this.
        if (!self) co_return;
        if (!m_connection.isCurrent(connection)) break; // the body went before its lists came
    }
    // Reached by success, by timeout and by the break above, so the cases are told apart again
    // here. A dump that brought apertures but no ISO list passes both this test and the next, and
    // the presets are still applied after the wait.
    if (!live(self, connection) || !connection->state.propertyDumpArrived) {
        logInfo(QStringLiteral("preset"), QStringLiteral("Auto-apply skipped — property dump never arrived (camera unplugged early?)"));
        co_return;
    }
    // The dump came: what it lacked is the aperture list (this connection's own).
    if (!connection->state.apertureReported || m_apertureOptions.isEmpty()) {
        logInfo(QStringLiteral("preset"), QStringLiteral("Auto-apply skipped — the property dump listed no aperture choices"));
        co_return;
    }
    if (m_cameraManufacturer.isEmpty() || m_cameraName.isEmpty()) {
        logInfo(QStringLiteral("preset"), QStringLiteral("Auto-apply skipped — empty manufacturer/model (mfr='%1' model='%2')")
                                              .arg(m_cameraManufacturer, m_cameraName));
        co_return;
    }
    CameraPresetLibrary* library = m_env.presets ? m_env.presets : &CameraPresetLibrary::shared();
    assign(m_isApplyingPreset, true, &CanonCameraManager::isApplyingPresetChanged);
    // The library receives a QPointer, so it can notice if the engine goes away during its own
    // waits.
    co_await library->autoApplyOrSeed(QPointer<PTPCameraManaging>(this));
    // The preset flag is a member, so it is lowered only if the engine outlived the await.
    if (!self) co_return;
    assign(m_isApplyingPreset, false, &CanonCameraManager::isApplyingPresetChanged);
}

const char* CanonCameraManager::CameraError::what() const noexcept
{
    // Both texts are string literals, so the returned pointer stays valid even after the exception
    // object is gone.
    return m_kind == Kind::fileUnavailable ? "File no longer available on camera" : "Download completed with no filename";
}

} // namespace KivoPTPKit
