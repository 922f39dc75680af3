// Engine state, the connection-state notifications, construction and disconnect.

#include "KivoPTPKit/Nikon/Engine/NikonCameraManager.h"

#include "KivoPTPKit/Engine/EngineLog.h"
#include "KivoPTPKit/Engine/SaveFolderModel.h"
#include "KivoPTPKit/Nikon/Protocol/NikonCameraController.h"
#include "KivoPTPKit/Transport/EventLineSummary.h"

#include "Platform/Clock.h"
#include "Platform/ImageCapture/CameraDevice.h"
#include "Platform/ImageCapture/DeviceBrowser.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

namespace KivoPTPKit {

using namespace EngineLog;

namespace {
const QString kNoValue = QStringLiteral("\u2014");
} // namespace

NikonCameraManager::NikonCameraManager(Environment environment, QObject* parent)
    : PTPCameraManaging(parent), m_env(std::move(environment)), m_connectionState(PTPConnectionState::disconnected())
{
    if (!m_env.clock) m_env.clock = &Platform::Clock::system();
    if (!m_env.notifications) m_env.notifications = &Platform::NotificationCenter::defaultCenter();
    if (!m_env.settings) m_env.settings = &EngineSettings::shared();
    for (quint16 code : {kAperture, kShutter, kISO, kWhiteBalance, kQuality, kImageSize}) m_labels.insert(code, kNoValue);
    // In the folder a NEF is a side file, whatever the RAW switch; only a shot just taken
    // counts as a photo while RAW counts as photo.
    m_saveFolder = std::make_unique<SaveFolderModel>(
        SaveFolderModel::FileKinds{.jpegExtension = QStringLiteral("jpg"),
                                   .rawExtensions = {QStringLiteral("nef")},
                                   .sideExtensions = {QStringLiteral("nef")},
                                   .morePhotoExtensions = {QStringLiteral("jpeg")},
                                   .rawListedAsPhotos = false},
        *m_env.settings, QStringLiteral("nikon.download"), QStringLiteral("nikon.download"));
    connect(m_saveFolder.get(), &SaveFolderModel::willChange, this, &NikonCameraManager::willChange);
    connect(m_saveFolder.get(), &SaveFolderModel::photoURLsChanged, this, &NikonCameraManager::savedPhotoURLsChanged);
    connect(m_saveFolder.get(), &SaveFolderModel::sideURLsChanged, this, &NikonCameraManager::savedRawURLsChanged);
    connect(m_saveFolder.get(), &SaveFolderModel::photoCountChanged, this, &NikonCameraManager::savedPhotoCountChanged);
    m_saveBacklog.setLogCategory(QStringLiteral("nikon.download"));
    connect(&m_saveBacklog, &SaveBacklog::changed, this, [this] {
        emit willChange();
        emit saveBacklogChanged();
    });
    // Photos waiting for a folder that failed are tried at once in a new one.
    connect(m_env.settings, &EngineSettings::saveDirectoryChanged, this, [this] {
        if (!m_saveBacklog.waitingKeys().isEmpty() && m_connectionState.isConnected()) launch(drainDownloadQueue());
    });
    if (auto* browser = m_env.deviceBrowser.get()) {
        browser->setBrowsedDeviceTypeMask(0x101); // local cameras
        connect(browser, &Platform::DeviceBrowser::didAddDevice, this,
                [this](std::shared_ptr<Platform::CameraDevice> device, bool) { deviceAdded(device); });
        connect(browser, &Platform::DeviceBrowser::didRemoveDevice, this,
                [this](std::shared_ptr<Platform::CameraDevice> device, bool) { deviceRemoved(device); });
    }
}

NikonCameraManager& NikonCameraManager::shared()
{
    // Lives for the whole run; never destroyed, so late callbacks still find it.
    static NikonCameraManager* engine = [] {
        Environment env;
        env.clock = &Platform::Clock::system();
        env.notifications = &Platform::NotificationCenter::defaultCenter();
        env.defaults = &Platform::UserDefaults::standard();
        env.deviceBrowser = std::make_shared<Platform::DeviceBrowser>();
        return new NikonCameraManager(std::move(env));
    }();
    return *engine;
}

NikonCameraManager::~NikonCameraManager()
{
    m_eventPollingTask.cancel();
    m_connection.renew(); // ends the work of the held connection
}

Platform::UserDefaults& NikonCameraManager::defaults() const
{
    return m_env.defaults ? *m_env.defaults : Platform::UserDefaults::standard();
}

// --- owned coroutines ------------------------------------------------------------------------

QCoro::Task<> NikonCameraManager::track(QCoro::Task<> task)
{
    QPointer<NikonCameraManager> self(this);
    ++m_pendingWork;
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        logError(QStringLiteral("nikon"), QStringLiteral("background task ended with an error: ") + describeError(e));
    }
    if (self) --m_pendingWork;
}

void NikonCameraManager::launch(QCoro::Task<> task)
{
    track(std::move(task)); // starts at once and runs to its end on its own
}

void NikonCameraManager::renewConnection()
{
    const bool hadQueue = !m_connection->downloads.isEmpty();
    m_connection.renew();
    m_saveBacklog.clear(); // what waited belongs to the ended connection
    if (hadQueue) emit willChange();
}

// --- published values ------------------------------------------------------------------------

int NikonCameraManager::savedPhotoCount() const { return m_saveFolder->photoCount(); }
QList<QUrl> NikonCameraManager::savedPhotoURLs() const { return m_saveFolder->photoURLs(); }
QList<QUrl> NikonCameraManager::savedRawURLs() const { return m_saveFolder->sideURLs(); }

void NikonCameraManager::setLastErrorMessage(std::optional<QString> text)
{
    assign(m_lastErrorMessage, std::move(text), &NikonCameraManager::lastErrorMessageChanged);
}

void NikonCameraManager::setLabel(quint16 code, QString label)
{
    if (m_labels.value(code) == label) return;
    emit willChange();
    m_labels.insert(code, std::move(label));
    switch (code) {
    case kAperture: emit apertureChanged(); break;
    case kShutter: emit shutterSpeedChanged(); break;
    case kISO: emit isoChanged(); break;
    case kWhiteBalance: emit whiteBalanceChanged(); break;
    case kQuality: emit imageQualityChanged(); break;
    case kImageSize: emit imageSizeChanged(); break;
    default: break;
    }
}

void NikonCameraManager::setOptions(quint16 code, QStringList options)
{
    if (sameValue(m_options.value(code), options)) return;
    emit willChange();
    m_options.insert(code, std::move(options));
    switch (code) {
    case kAperture: emit apertureOptionsChanged(); break;
    case kShutter: emit shutterSpeedOptionsChanged(); break;
    case kISO: emit isoOptionsChanged(); break;
    case kWhiteBalance: emit whiteBalanceOptionsChanged(); break;
    case kQuality: emit imageQualityOptionsChanged(); break;
    case kImageSize: emit imageSizeOptionsChanged(); break;
    default: break;
    }
}

void NikonCameraManager::setPollerRunningFlag(bool wasRunning)
{
    if (wasRunning == isPollerRunning()) return;
    // The flag lives in the task slot and has already changed; the model re-reads it.
    emit willChange();
    emit isPollerRunningChanged();
}

// --- connection state ------------------------------------------------------------------------

void NikonCameraManager::setConnectionState(PTPConnectionState state)
{
    const PTPConnectionState previous = m_connectionState;
    if (previous == state) return;
    emit willChange();
    m_connectionState = state;
    emit connectionStateChanged();

    auto* center = m_env.notifications;
    center->post(QString::fromLatin1(nikonCameraStateChanged), {{QStringLiteral("state"), connectionStateText(state)}});
    if (state.isConnected())
        center->post(QString::fromLatin1(nikonCameraConnected),
                     {{QStringLiteral("name"), m_cameraName}, {QStringLiteral("manufacturer"), m_cameraManufacturer}});
    else if (previous.isConnected())
        center->post(QString::fromLatin1(nikonCameraDisconnected), {});
}

void NikonCameraManager::disconnect()
{
    assign(m_cardSlots, QList<CardSlot>(), &NikonCameraManager::cardSlotsChanged);
    assign(m_cardObjectCount, std::optional<int>(), &NikonCameraManager::cardObjectCountChanged);
    setCameraClock(std::nullopt);
    assign(m_activeRecordingMedia, std::optional<NikonRecordingMedia>(), &NikonCameraManager::activeRecordingMediaChanged);

    const bool wasPolling = isPollerRunning();
    m_eventPollingTask.stop();
    setPollerRunningFlag(wasPolling);

    // What the pushed events' lines still count reaches the log before the link's end does;
    // the next body's lines start afresh.
    m_interruptLines.reset();
    if (auto device = std::move(m_connectedCamera)) {
        m_connectedCamera.reset();
        for (const auto& c : m_deviceConnections) QObject::disconnect(c);
        m_deviceConnections.clear();
        device->setPtpEventHandler({});
        if (device->hasOpenSession()) device->requestCloseSession();
    }

    // The session, the controller, the download queue and its flag, the property types:
    // everything of the departed connection goes in one step, and work of that connection
    // still under way finds it ended at its next check.
    m_ptpSession.reset();
    m_controller.reset();
    m_rawSeenHandles.clear();
    // The bench's last description belongs to this body, not to the next one.
    assign(m_lastRawPropDesc, std::optional<NikonPropDesc>(), &NikonCameraManager::lastRawPropDescChanged);
    renewConnection();
    assign(m_isDownloading, false, &NikonCameraManager::isDownloadingChanged);

    assign(m_cameraName, QString(), &NikonCameraManager::cameraNameChanged);
    assign(m_reportedModel, QString(), &NikonCameraManager::reportedModelChanged);
    assign(m_cameraManufacturer, QString(), &NikonCameraManager::cameraManufacturerChanged);

    // The five labels keep their last values; their lists and the image size go.
    for (quint16 code : {kAperture, kShutter, kISO, kWhiteBalance, kQuality, kImageSize}) setOptions(code, {});
    setLabel(kImageSize, kNoValue);

    setConnectionState(m_isAutoMonitoring ? PTPConnectionState::searching() : PTPConnectionState::disconnected());
}

} // namespace KivoPTPKit
