// Engine state, the connection notifications, construction, the lifecycle operations and the
// camera contract's small members.

#include "KivoPTPKit/Sony/Engine/SonyCameraManager.h"

#include "KivoPTPKit/Engine/EngineLog.h"
#include "KivoPTPKit/Engine/PollLoop.h"
#include "KivoPTPKit/Engine/SaveFolderModel.h"
#include "KivoPTPKit/Transport/EventLineSummary.h"
#include "KivoPTPKit/Transport/PTPSession.h"
#include "KivoPTPKit/Sony/Protocol/SonyCameraController.h"
#include "KivoPTPKit/Sony/Protocol/SonyCodes.h"

#include "Platform/Clock.h"
#include "Platform/ImageCapture/CameraDevice.h"
#include "Platform/ImageCapture/DeviceBrowser.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

namespace KivoPTPKit {

using namespace EngineLog;

namespace {
// Stands in for a setting without a value. The constructor and disconnect() both use it, so a
// fresh engine and one whose camera has left show the same text.
const QString kNoValue = QStringLiteral("\u2014");
}

// Lookup is by exact, case-sensitive text without a "Sony " prefix, so pass the model and not the
// result of cameraDisplayName(). Variants need their own entry: "ILCE-7RM4A" is not found through
// "ILCE-7RM4".
const QSet<QString>& SonyCameraManager::slowStartModels()
{
    static const QSet<QString> models{
        QStringLiteral("ILCE-7SM3"), QStringLiteral("ILCE-7M3"),  QStringLiteral("ILCE-7M4"),    QStringLiteral("ILCE-7C"),
        QStringLiteral("ILCE-7RM4"), QStringLiteral("ILCE-7RM4A"), QStringLiteral("ILCE-9M2"),   QStringLiteral("ILCE-1"),
        QStringLiteral("ZV-E10"),    QStringLiteral("ZV-1"),      QStringLiteral("DSC-RX100M7"), QStringLiteral("DSC-RX0M2")};
    return models;
}

// Shares no ID with controlProductIDs(). Keep it that way when adding one, so that a product ID
// belongs to one set at most; 0x0D17 here and 0x0D18 there differ by just one.
const QSet<int>& SonyCameraManager::fileTransferProductIDs()
{
    static const QSet<int> ids{0x08E2, 0x0D17};
    return ids;
}

const QSet<int>& SonyCameraManager::controlProductIDs()
{
    static const QSet<int> ids{0x0954, 0x0A71, 0x0D18};
    return ids;
}

// Trims spaces and tabs at both ends, then adds the maker unless the name already starts with it
// in any letter case. " ILCE-7M4" becomes "Sony ILCE-7M4", "SONY ILCE-7M4" stays as it is, and a
// blank name gives an empty string instead of a lone "Sony ".
QString SonyCameraManager::cameraDisplayName(const QString& model)
{
    qsizetype start = 0, end = model.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(model.at(start))) ++start;
    while (end > start && blank(model.at(end - 1))) --end;
    const QString trimmed = model.mid(start, end - start);
    if (trimmed.isEmpty() || trimmed.toLower().startsWith(QLatin1String("sony"))) return trimmed;
    return QStringLiteral("Sony ") + trimmed;
}

// --- construction ----------------------------------------------------------------------------

SonyCameraManager::SonyCameraManager(Environment environment, QObject* parent)
    : PTPCameraManaging(parent),
      m_env(std::move(environment)),
      m_pacing(std::make_shared<PollPacing>(PollPacing::sony())),
      m_connectionState(PTPConnectionState::disconnected()),
      m_aperture(kNoValue),
      m_shutterSpeed(kNoValue),
      m_iso(kNoValue),
      m_whiteBalance(kNoValue),
      m_imageQuality(kNoValue),
      m_fileTypeLabel(kNoValue)
{
    // Clock, notifications and settings are filled in here, so the rest of the engine uses them
    // without a null check. The defaults and the device browser may stay null: defaults() has its
    // own fallback, and uses of the browser test for it.
    if (!m_env.clock) m_env.clock = &Platform::Clock::system();
    if (!m_env.notifications) m_env.notifications = &Platform::NotificationCenter::defaultCenter();
    if (!m_env.settings) m_env.settings = &EngineSettings::shared();
    SaveFolderModel::FileKinds kinds;
    kinds.jpegExtension = QStringLiteral("jpg");
    kinds.morePhotoExtensions = {QStringLiteral("jpeg"), QStringLiteral("hif"), QStringLiteral("heif"), QStringLiteral("heic")};
    kinds.rawExtensions = {QStringLiteral("arw")};
    kinds.sideExtensions = {QStringLiteral("arw")};
    // In the folder an ARW is a side file whatever the RAW switch says, so clearing the photos
    // never takes one; a shot just taken counts as a photo while RAW counts as photo.
    kinds.rawListedAsPhotos = false;
    // Built after the settings fallback above, because it dereferences m_env.settings.
    m_saveFolder = std::make_unique<SaveFolderModel>(kinds, *m_env.settings, QStringLiteral("sony.download"),
                                                     QStringLiteral("sony.download"));
    connect(m_saveFolder.get(), &SaveFolderModel::willChange, this, &SonyCameraManager::willChange);
    connect(m_saveFolder.get(), &SaveFolderModel::photoURLsChanged, this, &SonyCameraManager::savedPhotoURLsChanged);
    connect(m_saveFolder.get(), &SaveFolderModel::sideURLsChanged, this, &SonyCameraManager::savedRawURLsChanged);
    connect(m_saveFolder.get(), &SaveFolderModel::photoCountChanged, this, &SonyCameraManager::savedPhotoCountChanged);
    // Shots refused count per stay in transfer mode.
    connect(this, &SonyCameraManager::isInContentsTransferChanged, this, [this] {
        // The signal also fires on entering transfer mode, and there the count must not be
        // touched; it goes back to 0 on leaving. The refusal text is announced in both directions.
        if (!m_isInContentsTransfer) m_refusedShots = 0;
        emit shootingRefusalChanged();
    });
    m_saveBacklog.setLogCategory(QStringLiteral("sony.download"));
    connect(&m_saveBacklog, &SaveBacklog::changed, this, [this] {
        emit willChange();
        emit saveBacklogChanged();
    });
    // An engine without a browser, as in a test, is valid: it simply gets no add or remove calls
    // from here. The browser's second argument is dropped in both handlers.
    if (auto* browser = m_env.deviceBrowser.get()) {
        connect(browser, &Platform::DeviceBrowser::didAddDevice, this,
                [this](std::shared_ptr<Platform::CameraDevice> device, bool) { deviceAdded(std::move(device)); });
        connect(browser, &Platform::DeviceBrowser::didRemoveDevice, this,
                [this](std::shared_ptr<Platform::CameraDevice> device, bool) { deviceRemoved(std::move(device)); });
    }
}

// Cancels the tasks and the lifetime token without waiting for them. Coroutines still suspended
// may resume after the engine is gone, which is why track() and the poll pass hold a QPointer
// instead of relying on this.
SonyCameraManager::~SonyCameraManager()
{
    for (TaskSlot* slot : {&m_pollTask, &m_idleReadTask, &m_cardReprobeTask}) slot->cancel();
    m_lifetime.cancel();
    for (const auto& c : m_deviceConnections) QObject::disconnect(c);
}

SonyCameraManager& SonyCameraManager::shared()
{
    // Lives for the whole run; never destroyed, so late callbacks still find it.
    static SonyCameraManager* engine = [] {
        // The settings field is left unset on purpose of the constructor's fallback, which puts
        // EngineSettings::shared() in.
        Environment env;
        env.clock = &Platform::Clock::system();
        env.notifications = &Platform::NotificationCenter::defaultCenter();
        env.defaults = &Platform::UserDefaults::standard();
        env.deviceBrowser = std::make_shared<Platform::DeviceBrowser>();
        return new SonyCameraManager(std::move(env));
    }();
    return *engine;
}

Platform::UserDefaults& SonyCameraManager::defaults() const
{
    // Resolved on each call and not stored, so m_env.defaults stays null when no defaults were
    // given.
    return m_env.defaults ? *m_env.defaults : Platform::UserDefaults::standard();
}

qint64 SonyCameraManager::nowMs() const { return m_env.clock->monotonicMs(); }

// --- owned coroutines ------------------------------------------------------------------------

QCoro::Task<> SonyCameraManager::track(QCoro::Task<> task)
{
    // The engine can be destroyed while the task is suspended. After the co_await, members may be
    // touched only once this pointer has been tested.
    QPointer<SonyCameraManager> self(this);
    ++m_pendingWork;
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        // Work started through launch() has nobody awaiting it, so the error is logged here and
        // goes no further. The count below still drops after such a failure.
        logError(QStringLiteral("sony"), QStringLiteral("background task ended with an error: ") + describeError(e));
    }
    if (self) --m_pendingWork;
}

void SonyCameraManager::launch(QCoro::Task<> task)
{
    track(std::move(task)); // starts at once and runs to its end on its own
}

// Waits inside operations run to their bound: a cancelled pause simply ends early.
QCoro::Task<> SonyCameraManager::pause(int ms)
{
    co_await Platform::sleepFor(*m_env.clock, std::chrono::milliseconds(ms), m_lifetime);
}

// --- published state -------------------------------------------------------------------------

void SonyCameraManager::setConnectionState(PTPConnectionState state)
{
    // The previous state is kept because the notifications depend on the change and not on the new
    // state alone: searching to disconnected posts nothing, while connected to searching posts
    // sonyCameraDisconnected.
    const PTPConnectionState previous = m_connectionState;
    // Setting an equal state is silent, so calling disconnect() twice does not post a second
    // notification.
    if (previous == state) return;
    // Sent while the getters still give the old state; connectionStateChanged follows once the new
    // one is stored.
    emit willChange();
    m_connectionState = state;
    emit connectionStateChanged();
    // The name is read at this moment, so m_cameraName must be set before the state becomes
    // connected, or the notification carries the old or an empty name.
    if (state.isConnected())
        m_env.notifications->post(QString::fromLatin1(sonyCameraConnected), {{QStringLiteral("name"), m_cameraName}});
    if (previous.isConnected()) m_env.notifications->post(QString::fromLatin1(sonyCameraDisconnected), {});
}

void SonyCameraManager::setLastErrorMessage(std::optional<QString> text)
{
    assign(m_lastErrorMessage, std::move(text), &PTPCameraManaging::lastErrorMessageChanged);
}

// The folder model owns these three values. The engine keeps no copy, and the constructor relays
// the model's change signals as its own.
int SonyCameraManager::savedPhotoCount() const { return m_saveFolder->photoCount(); }
QList<QUrl> SonyCameraManager::savedPhotoURLs() const { return m_saveFolder->photoURLs(); }
// The side files are the arw files, as the constructor's file kinds define them.
QList<QUrl> SonyCameraManager::savedRawURLs() const { return m_saveFolder->sideURLs(); }

std::optional<QString> SonyCameraManager::lockReason(PTPExposureSetting setting) const
{
    const auto it = m_lockReasons.constFind(setting);
    return it == m_lockReasons.cend() ? std::nullopt : std::optional<QString>(*it);
}

quint16 SonyCameraManager::qualityPropertyCode() const
{
    // Both conditions are needed: a body on protocol 3 that has not reported fileType still uses
    // compression. With no camera the version is empty and compares unequal to 3, so the answer is
    // compression then too.
    return m_protocolVersion == 3 && m_props.contains(SonyPropCode::fileType) ? SonyPropCode::fileType
                                                                              : SonyPropCode::compression;
}

// --- discovery control -----------------------------------------------------------------------

void SonyCameraManager::startAutoMonitor()
{
    // The flag outlives a connection: disconnect() reads it to decide whether to go back to
    // searching, and stopSearching() clears it.
    if (m_isAutoMonitoring) return;
    m_isAutoMonitoring = true;
    startSearching();
}

void SonyCameraManager::startSearching()
{
    using Kind = PTPConnectionState::Kind;
    const Kind kind = m_connectionState.kind();
    // Without this, a call during a connection would overwrite the connected state with searching
    // and post a disconnect notification for a camera that is still there.
    if (kind == Kind::searching || kind == Kind::connecting || kind == Kind::connected) return;
    // Set before the browser starts, so that a device reported from within start() finds the
    // searching state and its own state change is not overwritten afterwards.
    setConnectionState(PTPConnectionState::searching());
    if (auto* browser = m_env.deviceBrowser.get()) {
        browser->setBrowsedDeviceTypeMask(257);
        browser->start();
    }
    logInfo(QStringLiteral("sony"), QStringLiteral("deviceBrowser started (VID 0x054C)"));
}

void SonyCameraManager::stopSearching()
{
    if (m_env.deviceBrowser) m_env.deviceBrowser->stop();
    m_isAutoMonitoring = false;
    // Only a search in progress is ended; a connecting or connected camera keeps its state,
    // although the browser has stopped.
    if (m_connectionState.kind() == PTPConnectionState::Kind::searching)
        setConnectionState(PTPConnectionState::disconnected());
}

void SonyCameraManager::startSession()
{
    // Set even with no camera present, so the wish to run a session is remembered.
    autoStartSessionOnConnect = true;
    // The m_isPolling test keeps a second call from restarting a running loop, which would also
    // throw away its pacing.
    if (m_connectionState.isConnected() && !m_isPolling) startPollLoop();
}

void SonyCameraManager::stopSession()
{
    // Clears the flag as well as the loop. The device, the PTP session and the published values
    // are left in place; giving those up is the job of disconnect().
    autoStartSessionOnConnect = false;
    m_pollTask.stop();
    m_isPolling = false;
}

void SonyCameraManager::startPollLoop()
{
    const TaskSlot::Ticket ticket = m_pollTask.start(); // cancels a running loop
    m_isPolling = true;
    // Replaced before launch() below passes it on, so the new loop does not inherit waits that
    // grew during an earlier one.
    m_pacing = std::make_shared<PollPacing>(PollPacing::sony()); // a new loop starts with short waits
    logInfo(QStringLiteral("sony.session"), QStringLiteral("poll loop started"));
    QPointer<SonyCameraManager> self(this);
    // The pass is a plain function that calls the engine's coroutine while the engine lives;
    // the loop ends when the ticket's token is cancelled (stop, restart, disconnect, release).
    PollLoop::Pass pass = [self]() -> QCoro::Task<bool> {
        // With the engine gone, the pass answers with a finished task holding false. The inner
        // lambda captures nothing, so its coroutine does not depend on a closure object that is
        // destroyed when this statement ends.
        if (!self) return []() -> QCoro::Task<bool> { co_return false; }();
        return self->pollOnce();
    };
    launch(PollLoop::run(m_env.clock, ticket.token, m_pacing, std::move(pass)));
}

// Ends the link first, then clears what was learned from the body, and sets the connection state
// last. It may be called with no camera connected: the device block is then skipped and the
// clearing still runs. New per-camera state has to be reset here too, or it carries over to the
// next body.
void SonyCameraManager::disconnect()
{
    m_pollTask.stop();
    m_isPolling = false;
    m_idleReadTask.stop();

    // What the pushed events' lines still count reaches the log before the link's end does;
    // the next body's lines start afresh.
    m_interruptLines.reset();
    // The member is emptied before the device is told anything, so code that runs as a result no
    // longer finds a connected camera.
    if (auto device = std::move(m_connectedCamera)) {
        m_connectedCamera.reset();
        for (const auto& c : m_deviceConnections) QObject::disconnect(c);
        m_deviceConnections.clear();
        // Signals and the event handler are detached before the close request, so what the closing
        // device still reports does not reach an engine that is halfway through its reset.
        device->setPtpEventHandler({});
        if (device->hasOpenSession()) device->requestCloseSession();
    }
    m_ptpSession.reset();
    m_controller.reset();
    m_connectedAtMs.reset();
    // Work of the departed body still under way finds its connection ended at its next check.
    m_connection.renew();
    noteWaitingInBody(0, std::nullopt); // what waits in the body is the departed body's

    // Emptying the properties also affects setting writes: qualityPropertyCode() falls back to
    // compression until the next body reports its own.
    m_props.clear();
    m_labelValues.clear();
    m_isDraining = false;
    assign(m_isDownloading, false, &PTPCameraManaging::isDownloadingChanged);
    assign(m_protocolVersion, std::optional<int>(), &SonyCameraManager::protocolVersionChanged);

    assign(m_cardSlots, QList<CardSlot>(), &SonyCameraManager::cardSlotsChanged);
    assign(m_slotStates, QList<SonySlotState>(), &SonyCameraManager::slotStatesChanged);
    assign(m_activeStoreDestination, std::optional<quint32>(), &SonyCameraManager::activeStoreDestinationChanged);
    m_lastSlotStates.reset();
    m_noCardConfirmed = false;
    // Stopped together with its flag; a flag left true would outlive the probe it describes.
    m_cardReprobeTask.stop();
    m_isReprobingCard = false;
    m_noCardSince.reset();
    m_lastCardReprobeKickMs.reset();

    assign(m_recordingMedia, std::optional<QString>(), &SonyCameraManager::recordingMediaChanged);
    assign(m_recordingMediaSlots, QList<int>(), &SonyCameraManager::recordingMediaSlotsChanged);
    m_lastLoggedRecMedia.reset();
    m_lastLoggedMovieRecMedia.reset();
    // The counter and the published number are reset as a pair, so that the next body's count
    // starts from 0 in both.
    m_cardWrites = SonyCardWriteCounter();
    assign(m_savedToCardThisSession, 0, &SonyCameraManager::savedToCardThisSessionChanged);
    m_storageBySlot.clear();

    assign(m_exposureModeLabel, std::optional<QString>(), &PTPCameraManaging::exposureModeLabelChanged);
    assign(m_lockReasons, QMap<PTPExposureSetting, QString>(), &PTPCameraManaging::lockReasonsChanged);
    assign(m_displayOnly, QSet<PTPExposureSetting>(), &SonyCameraManager::displayOnlyChanged);
    m_lastLoggedExposureMode.reset();
    assign(m_lensName, std::optional<QString>(), &PTPCameraManaging::lensNameChanged);

    assign(m_stillFormatFamily, std::optional<QString>(), &PTPCameraManaging::stillFormatFamilyChanged);
    assign(m_stillFormatFamilyOptions, QStringList(), &PTPCameraManaging::stillFormatFamilyOptionsChanged);
    assign(m_isStillFormatFamilyDisplayOnly, false, &SonyCameraManager::isStillFormatFamilyDisplayOnlyChanged);
    // From here on setImageQuality() takes the single-property route again, until a body turns the
    // flag back on.
    assign(m_combinesStillFormatFamily, false, &SonyCameraManager::combinesStillFormatFamilyChanged);
    // The file type label and options are assigned directly and without a signal, unlike the
    // published fields around them.
    m_fileTypeLabel = kNoValue;
    m_fileTypeOptions.clear();
    clearStillExtra(SonyPropCode::jpegQuality);
    clearStillExtra(SonyPropCode::imageSize);

    setCameraClock(std::nullopt);
    assign(m_cameraClockSource, SonyClockSource::none(), &SonyCameraManager::cameraClockSourceChanged);
    m_clockReadWorks.reset();
    m_clockOffset.reset();
    m_clockOffsetSource = SonyClockSource::none();
    m_clockMemoryKey.reset();

    m_lastCardBackupNote.reset();
    m_lastLoggedSlotCategories.reset();

    // Has to come before the transfer flags are cleared below, since both this line and the next
    // test read them.
    if (m_isInContentsTransfer) SonyTransferLog::emitLine(QStringLiteral("disconnected while in transfer mode \u2014 state reset"));
    // An outcome already recorded is kept; the dropped connection is noted only if the way back to
    // shooting was still under way without a result.
    if (m_isReopeningForShooting && !m_reopenOutcome)
        m_reopenOutcome = QStringLiteral(
            "back to shooting: the connection dropped \u2014 replug the camera if it doesn't reconnect by itself");
    m_loggedWaitingValue.reset();
    m_isSwitchingContentsTransfer = false;
    m_transferSessionOpen = false;
    m_isReopeningForShooting = false;
    // Cleared after the other transfer flags, because its signal runs the constructor's handler,
    // which zeroes the refused shots and emits shootingRefusalChanged. Listeners then see the
    // transfer state already reset.
    assign(m_isInContentsTransfer, false, &SonyCameraManager::isInContentsTransferChanged);

    assign(m_cameraName, QString(), &PTPCameraManaging::cameraNameChanged);
    assign(m_reportedModel, QString(), &PTPCameraManaging::reportedModelChanged);
    assign(m_cameraManufacturer, QString(), &PTPCameraManaging::cameraManufacturerChanged);
    assign(m_aperture, kNoValue, &PTPCameraManaging::apertureChanged);
    assign(m_shutterSpeed, kNoValue, &PTPCameraManaging::shutterSpeedChanged);
    assign(m_iso, kNoValue, &PTPCameraManaging::isoChanged);
    assign(m_whiteBalance, kNoValue, &PTPCameraManaging::whiteBalanceChanged);
    assign(m_imageQuality, kNoValue, &PTPCameraManaging::imageQualityChanged);
    assign(m_apertureOptions, QStringList(), &PTPCameraManaging::apertureOptionsChanged);
    assign(m_shutterSpeedOptions, QStringList(), &PTPCameraManaging::shutterSpeedOptionsChanged);
    assign(m_isoOptions, QStringList(), &PTPCameraManaging::isoOptionsChanged);
    assign(m_whiteBalanceOptions, QStringList(), &PTPCameraManaging::whiteBalanceOptionsChanged);
    assign(m_imageQualityOptions, QStringList(), &PTPCameraManaging::imageQualityOptionsChanged);

    // Comes last so that listeners to the state change and to sonyCameraDisconnected find the old
    // camera's values gone. The browser was not stopped here, so with auto-monitoring on it is
    // enough to set the searching state without starting it again.
    setConnectionState(m_isAutoMonitoring ? PTPConnectionState::searching() : PTPConnectionState::disconnected());
}

// Any code other than jpegQuality clears the image size fields, so pass only jpegQuality or
// imageSize. Besides the value, its options and its display-only flag, the log memory for that
// code is dropped.
void SonyCameraManager::clearStillExtra(quint16 code)
{
    m_lastLoggedStillExtras.remove(code);
    if (code == SonyPropCode::jpegQuality) {
        assign(m_jpegQuality, std::optional<QString>(), &PTPCameraManaging::jpegQualityChanged);
        assign(m_jpegQualityOptions, QStringList(), &PTPCameraManaging::jpegQualityOptionsChanged);
        assign(m_isJpegQualityDisplayOnly, false, &SonyCameraManager::isJpegQualityDisplayOnlyChanged);
        return;
    }
    assign(m_stillImageSize, std::optional<QString>(), &PTPCameraManaging::stillImageSizeChanged);
    assign(m_stillImageSizeOptions, QStringList(), &PTPCameraManaging::stillImageSizeOptionsChanged);
    assign(m_isStillImageSizeDisplayOnly, false, &SonyCameraManager::isStillImageSizeDisplayOnlyChanged);
}

// --- setting entries -------------------------------------------------------------------------

QCoro::Task<> SonyCameraManager::setAperture(QString label)
{
    // The label is passed on unchecked, here and in the setters below; the property code decides
    // which setting it is for.
    co_await writeSetting(SonyPropCode::fNumber, std::move(label), QStringLiteral("aperture"));
}
QCoro::Task<> SonyCameraManager::setShutterSpeed(QString label)
{
    co_await writeSetting(SonyPropCode::shutterSpeed, std::move(label), QStringLiteral("shutter"));
}
QCoro::Task<> SonyCameraManager::setISO(QString label)
{
    co_await writeSetting(SonyPropCode::iso, std::move(label), QStringLiteral("ISO"));
}
QCoro::Task<> SonyCameraManager::setWhiteBalance(QString label)
{
    co_await writeSetting(SonyPropCode::whiteBalance, std::move(label), QStringLiteral("white balance"));
}
QCoro::Task<> SonyCameraManager::setImageQuality(QString label)
{
    // The flag is read once, at the call. If it is false, a protocol 3 body that reported fileType
    // is written through fileType, and a body on another protocol through compression.
    if (m_combinesStillFormatFamily)
        co_await writeCombinedImageQuality(std::move(label));
    else
        co_await writeSetting(qualityPropertyCode(), std::move(label), QStringLiteral("image quality"));
}
QCoro::Task<> SonyCameraManager::setStillFormatFamily(QString label)
{
    co_await writeSetting(SonyPropCode::jpegHeifSwitch, std::move(label), QStringLiteral("JPEG/HEIF"));
}
QCoro::Task<> SonyCameraManager::setJpegQuality(QString label)
{
    // The same property code that clearStillExtra() uses to pick the JPEG quality fields, so the
    // write and the reset refer to one setting.
    co_await writeSetting(SonyPropCode::jpegQuality, std::move(label), QStringLiteral("JPEG quality"));
}
QCoro::Task<> SonyCameraManager::setStillImageSize(QString label)
{
    co_await writeSetting(SonyPropCode::imageSize, std::move(label), QStringLiteral("image size"));
}

QCoro::Task<QUrl> SonyCameraManager::download(CameraItem item)
{
    Q_UNUSED(item);
    // The co_return below makes this function a coroutine, so the error is stored in the task and
    // surfaces where the caller awaits it, not at the call itself.
    throw SonyEngineError();
    co_return QUrl();
}

} // namespace KivoPTPKit
