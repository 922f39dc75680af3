/*
 * Runs a Canon camera connection over Wi-Fi from user actions and turns what the engine reports
 * into lines of a step log. A search yields cameras, from which the address and the door are
 * picked; a connect hands both to the engine. Those two settings live in the user defaults, while
 * m_isDiscovering and m_isConnecting are flags that gate the actions and choose the button texts.
 * The results of a connect or a shot come back through engine signals, which become steps between
 * appeared() and disappeared(). Changes are announced through changed(), and a listener then reads
 * the state back.
 */
#include "KivoPTPUIKit/PTPWiFiCameraPresenter.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"

namespace KivoPTPUIKit {

using KivoPTPKit::PTPConnectionState;
using KivoPTPKit::PTPTransportKind;
using KivoPTPKit::WiFiRemoteMode;

namespace {
const QString kCategory = QStringLiteral("ptpip.ui");
// These are the values stored under doorKey, and the view compares with the same literals.
// Renaming one would make an already saved "computer" read as the smartphone door.
const QString kSmartphone = QStringLiteral("smartphone");
const QString kComputer = QStringLiteral("computer");

// A task started by an action runs to its end on its own; the panel does not wait for it.
void start(QCoro::Task<> task) { Q_UNUSED(task); }
} // namespace

// The defaults and the clock are kept as references and not owned, so what the environment points
// at has to outlive the presenter. Null pointers are replaced here, before the references are
// bound.
PTPWiFiCameraPresenter::PTPWiFiCameraPresenter(Engine* manager, Environment environment, QObject* parent)
    : QObject(parent), m_engine(manager ? manager : &Engine::shared()),
      m_defaults(environment.defaults ? *environment.defaults : Platform::UserDefaults::standard()),
      m_clock(environment.clock ? *environment.clock : Platform::Clock::system()), m_search(std::move(environment.search)),
      m_port(environment.port)
{
    // An empty std::function throws when called, so the default is filled in once and
    // findCameras() can pass m_search on untested.
    if (!m_search)
        m_search = [](double timeout) { return KivoPTPKit::CanonWiFiDiscovery::searchDetailed(timeout); };
    // What the screen draws from the engine; the step-log reactions are wired only while shown.
    Engine* e = m_engine;
    // A braced list in a range-for deduces one element type, so a signal can join a loop only if
    // its pointer type matches the others there. These connections last as long as both objects,
    // shown or hidden.
    for (auto signal : {&Engine::connectionStateChanged, &Engine::cameraNameChanged, &Engine::lastCapturedImageChanged})
        connect(e, signal, this, &PTPWiFiCameraPresenter::changed);
    for (auto signal : {&Engine::transportKindChanged, &Engine::cardSlotsChanged}) connect(e, signal, this, &PTPWiFiCameraPresenter::changed);
}

// Cancels the token that findCameras() gave to the search, so its waits end with the panel. A
// connect receives no token and runs on in the engine.
PTPWiFiCameraPresenter::~PTPWiFiCameraPresenter() { m_lifetime.cancel(); }

// --- state ---------------------------------------------------------------------------------------

PTPWiFiCameraPresenter::Engine* PTPWiFiCameraPresenter::manager() const { return m_engine; }

// Read from the defaults on each call, so there is no cached copy to keep in step. Blanks are
// trimmed at the point of use, in canConnect() and connectToHost().
QString PTPWiFiCameraPresenter::host() const { return m_defaults.string(QString::fromLatin1(lastHostKey)); }

void PTPWiFiCameraPresenter::setHost(const QString& host)
{
    if (host == this->host()) return;
    // Store before emitting: a slot on changed() reads the value back through host().
    m_defaults.set(QString::fromLatin1(lastHostKey), host);
    emit changed();
}

QString PTPWiFiCameraPresenter::doorRaw() const
{
    // The variant tells a missing entry from a stored empty one. Missing gives "smartphone"; an
    // empty string is returned as it is, and remoteMode() maps it to the smartphone mode.
    const QVariant stored = m_defaults.object(QString::fromLatin1(doorKey));
    return stored.isValid() ? stored.toString() : kSmartphone;
}

void PTPWiFiCameraPresenter::setDoorRaw(const QString& door)
{
    // With nothing stored, setting "smartphone" equals the fallback, so nothing is written and the
    // key stays absent.
    if (door == doorRaw()) return;
    m_defaults.set(QString::fromLatin1(doorKey), door);
    emit changed();
}

// m_engine turns null when the engine is destroyed, so it is tested first. isWiFiConnected()
// relies on this test before it dereferences the engine.
bool PTPWiFiCameraPresenter::onWiFi() const { return m_engine && m_engine->transportKind() == PTPTransportKind::wifi; }

bool PTPWiFiCameraPresenter::isWiFiConnected() const { return onWiFi() && m_engine->connectionState().isConnected(); }

void PTPWiFiCameraPresenter::setDiscovering(bool on)
{
    if (m_isDiscovering == on) return;
    m_isDiscovering = on;
    emit changed();
}

void PTPWiFiCameraPresenter::setConnecting(bool on)
{
    // The flag can be cleared by the end of connectTask(), by an error state or by
    // disconnectCamera(). Whichever comes later finds it down already and emits nothing.
    if (m_isConnecting == on) return;
    m_isConnecting = on;
    emit changed();
}

// --- texts ---------------------------------------------------------------------------------------

QString PTPWiFiCameraPresenter::findTitle() const
{
    return m_isDiscovering ? QStringLiteral("Looking…") : QStringLiteral("Find Cameras");
}

QString PTPWiFiCameraPresenter::connectTitle() const
{
    // The running attempt wins over the engine's state: should the engine report a connection
    // before connectTask() has returned, the button still says "Connecting…".
    if (m_isConnecting) return QStringLiteral("Connecting…");
    if (isWiFiConnected()) return QStringLiteral("Connected");
    return QStringLiteral("Connect");
}

bool PTPWiFiCameraPresenter::canConnect() const
{
    return !trimmedHost(host()).isEmpty() && !m_isConnecting && !isWiFiConnected();
}

QList<PTPWiFiStepLog::LiveRow> PTPWiFiCameraPresenter::liveRows() const
{
    // Without this test a camera on another transport would show its name and card slots here.
    if (!isWiFiConnected()) return {};
    return PTPWiFiStepLog::liveRows(m_engine->cameraName(), m_engine->transportKind(), m_engine->cardSlots());
}

QString PTPWiFiCameraPresenter::rowTitle(const Camera& camera) { return camera.modelName.value_or(QStringLiteral("Canon camera")); }

QString PTPWiFiCameraPresenter::rowDetail(const Camera& camera) { return camera.host + QStringLiteral(" — ") + camera.doorDescription(); }

QList<std::pair<QString, QString>> PTPWiFiCameraPresenter::doorChoices()
{
    return {{kSmartphone, doorTitle(kSmartphone)}, {kComputer, doorTitle(kComputer)}};
}

QString PTPWiFiCameraPresenter::doorTitle(const QString& door)
{
    return door == kComputer ? QStringLiteral("Remote control (EOS Utility)") : QStringLiteral("Connect to smartphone");
}

WiFiRemoteMode PTPWiFiCameraPresenter::remoteMode(const QString& door)
{
    return door == kComputer ? WiFiRemoteMode::computer : WiFiRemoteMode::smartphone;
}

QString PTPWiFiCameraPresenter::announcedDoor(const QString& service, const QString& current)
{
    // The first match wins, so a service that names both gives the smartphone door. The comparison
    // is case-sensitive: "smartphone" in lower case does not match, and `current` is kept.
    if (service.contains(QLatin1String("SmartPhone"))) return kSmartphone;
    if (service.contains(QLatin1String("WFT"))) return kComputer;
    return current;
}

QString PTPWiFiCameraPresenter::trimmedHost(const QString& host)
{
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // For " cam" followed by a tab, begin becomes 1 and end drops from 5 to 4, so mid(1, 3) gives
    // "cam". With blanks alone begin meets end and the result is empty.
    qsizetype begin = 0, end = host.size();
    while (begin < end && blank(host[begin])) ++begin;
    while (end > begin && blank(host[end - 1])) --end;
    return host.mid(begin, end - begin);
}

// --- actions -------------------------------------------------------------------------------------

void PTPWiFiCameraPresenter::addStep(const QString& text, bool isError)
{
    m_log.append(m_clock.now(), text, isError);
    KivoLog::Log::shared().info(kCategory, text);
    emit changed();
}

void PTPWiFiCameraPresenter::findCameras()
{
    if (!canFind()) return;
    // Raised before the task starts, so a search that finishes at once can still lower it. While
    // it is up canFind() refuses a second search.
    setDiscovering(true);
    addStep(QStringLiteral("Looking for Canon cameras on this network…"));
    start(findTask(this, m_search, &m_clock, m_lifetime));
}

// Static, with its parameters copied into the coroutine frame: the search function and the token
// stay valid after the presenter is gone, and the QPointer tells whether anyone is left to report
// to.
QCoro::Task<> PTPWiFiCameraPresenter::findTask(QPointer<PTPWiFiCameraPresenter> self, Search search, Platform::Clock* clock,
                                               Platform::CancelToken token)
{
    auto searching = KivoPTPKit::CanonWiFiDiscovery::searchAllowingPermissionPrompt(
        [search] { return search(searchSeconds); }, clock, std::chrono::milliseconds(permissionRetryMs), token, [self] {
            if (self) self->addStep(QStringLiteral("Waiting for local-network permission… asking again."));
        });
    const std::optional<Outcome> outcome = co_await std::move(searching);
    // The presenter may have been destroyed while the coroutine was suspended, so self is tested
    // again after the wait.
    if (!outcome || !self) co_return;
    self->takeOutcome(*outcome);
}

void PTPWiFiCameraPresenter::takeOutcome(const Outcome& outcome)
{
    // The list is replaced, not merged: cameras from an earlier search disappear even when this
    // one reports a problem.
    m_discovered = outcome.cameras;
    m_isDiscovering = false;
    emit changed();
    // A problem ends the handling here, so neither the address nor the door changes, even if
    // cameras came with it.
    if (outcome.problem) {
        addStep(outcome.problem->operatorText(), true);
        return;
    }
    // This return also protects the first() calls below, which need a non-empty list.
    if (outcome.cameras.isEmpty()) {
        addStep(QStringLiteral("No camera answered. Is the camera on its Wi-Fi waiting screen, on this same network?"), true);
        return;
    }
    QStringList entries;
    for (const Camera& camera : outcome.cameras)
        entries << camera.modelName.value_or(QStringLiteral("Canon")) + QStringLiteral(" at ") + camera.host + QStringLiteral(" — ") +
                       camera.doorDescription();
    addStep(QStringLiteral("Found ") + entries.join(QStringLiteral(", ")) + QStringLiteral("."));

    // Only an empty address is filled in; one that was typed or chosen before survives the search.
    if (host().isEmpty()) setHost(outcome.cameras.first().host);
    const QString stored = host();
    // If the stored address matches none of the found cameras, the first camera decides the door
    // while the address stays as it was.
    const auto match = std::find_if(outcome.cameras.begin(), outcome.cameras.end(), [&](const Camera& c) { return c.host == stored; });
    const Camera& chosen = match != outcome.cameras.end() ? *match : outcome.cameras.first();
    const QString door = announcedDoor(chosen.service, doorRaw());
    if (door != doorRaw()) {
        setDoorRaw(door);
        addStep(QStringLiteral("Camera menu set to ") + chosen.doorDescription() + QStringLiteral(" (from the camera's announcement)."));
    }
}

void PTPWiFiCameraPresenter::chooseCamera(const Camera& camera)
{
    setHost(camera.host);
    // Unlike a search, a tap on a camera whose service names neither menu picks the computer door.
    setDoorRaw(camera.service.contains(QLatin1String("SmartPhone")) ? kSmartphone : kComputer);
}

void PTPWiFiCameraPresenter::connectToHost()
{
    // Tested again although the button follows canConnect(): the view redraws from a queued call,
    // so a second click can arrive before the button is disabled.
    if (!canConnect() || !m_engine) return;
    const QString target = trimmedHost(host());
    const QString door = doorRaw();
    setConnecting(true);
    m_connectStarted = m_clock.now();
    // These snapshots must precede the attempt. photoCountChanged() ignores counts up to this
    // number and finds a new photo by what m_photosSeen lacks.
    m_photoCountAtConnect = m_engine->savedPhotoCount();
    const QList<QUrl> saved = m_engine->savedPhotoURLs();
    m_photosSeen = QSet<QUrl>(saved.cbegin(), saved.cend());
    m_lastPhotoLine.reset();
    // Photos then arrive without a further action: the engine starts its poller and downloader.
    m_engine->autoStartSessionOnConnect = true;
    addStep(QStringLiteral("Connecting to ") + target + QStringLiteral(" via ") + doorTitle(door) +
            QStringLiteral("… if the camera asks, press OK on the camera."));
    start(connectTask(this, m_engine, target, m_port, remoteMode(door)));
}

// The engine is used without a null test because QCoro tasks start eagerly: the code up to the
// first wait runs inside connectToHost(), which has just tested it.
QCoro::Task<> PTPWiFiCameraPresenter::connectTask(QPointer<PTPWiFiCameraPresenter> self, QPointer<Engine> engine, QString host,
                                                  quint16 port, WiFiRemoteMode mode)
{
    // The body sits on the venue network, not this computer on the camera's own one; any
    // camera that answers is taken.
    auto attempt = engine->connectWiFi(host, port, pairingTimeoutSeconds, mode, std::nullopt, false);
    co_await std::move(attempt);
    // Success and failure reach the step log through the engine's published state.
    if (self) self->setConnecting(false);
}

void PTPWiFiCameraPresenter::disconnectCamera()
{
    if (m_engine) {
        m_engine->disconnect();
        // Takes back what connectToHost() switched on. The engine may be the shared one, and a
        // later connect made elsewhere would otherwise start a session by itself.
        m_engine->autoStartSessionOnConnect = false;
    }
    addStep(QStringLiteral("Disconnected."));
    // Disconnect is also offered during an attempt. Lowering the flag here frees Find and Connect
    // without waiting for connectTask() to return.
    setConnecting(false);
}

void PTPWiFiCameraPresenter::takePhoto()
{
    addStep(QStringLiteral("Taking a photo…"));
    // The photo and any failure come back through the engine's published state.
    if (m_engine) start(m_engine->takePicture());
}

// --- reactions -----------------------------------------------------------------------------------

void PTPWiFiCameraPresenter::appeared()
{
    // The view calls this both when it is shown and when the diagnose page closes. A second set of
    // connections would write each step twice.
    if (m_shown || !m_engine) return;
    m_shown = true;
    Engine* e = m_engine;
    // The handles are kept so that disappeared() can cut exactly these. Disconnecting everything
    // from the engine would also remove the changed() forwarding set up in the constructor.
    m_reactions = {
        connect(e, &Engine::connectionStateChanged, this, [this, e] { connectionStateChanged(e->connectionState()); }),
        connect(e, &Engine::savedPhotoCountChanged, this, [this, e] { photoCountChanged(e->savedPhotoCount()); }),
        connect(e, &Engine::lastErrorMessageChanged, this, [this, e] { errorMessageChanged(e->lastErrorMessage()); }),
        connect(e, &Engine::debugLogChanged, this, [this, e] { statusLineChanged(e->debugLog()); }),
    };
    // Signals sent while hidden were missed, so the current state is handled once by hand. With a
    // camera connected, this adds a "Paired and ready" step whenever the form comes back.
    if (onWiFi()) connectionStateChanged(e->connectionState());
}

void PTPWiFiCameraPresenter::disappeared()
{
    for (const auto& reaction : m_reactions) disconnect(reaction);
    m_reactions.clear();
    m_shown = false;
}

void PTPWiFiCameraPresenter::connectionStateChanged(const PTPConnectionState& state)
{
    // The engine serves other transports too, and their states do not belong in this log. The
    // second test lets states of a running attempt through while the transport is not yet Wi-Fi.
    if (!onWiFi() && !m_isConnecting) return;
    switch (state.kind()) {
    case PTPConnectionState::Kind::disconnected:
    case PTPConnectionState::Kind::searching:
        // An empty log means nothing has happened here yet, so the replay in appeared() does not
        // open with "Camera disconnected." on an idle engine.
        if (!m_log.isEmpty()) addStep(QStringLiteral("Camera disconnected."));
        break;
    case PTPConnectionState::Kind::connecting:
        break;
    case PTPConnectionState::Kind::connected: {
        // Whole seconds since connectToHost(): started at 10:00:05 and ready at 10:00:17 gives 12.
        // A connection made without this panel has no start time and shows 0.
        const qint64 seconds = m_connectStarted ? m_connectStarted->secsTo(m_clock.now()) : 0;
        const QString name = m_engine ? m_engine->cameraName() : QString();
        addStep(QStringLiteral("Paired and ready: ") + name + QStringLiteral(" (") + QString::number(seconds) + QStringLiteral(" s)."));
        break;
    }
    case PTPConnectionState::Kind::error:
        addStep(state.errorMessage(), true);
        // Lowered without waiting for connectTask() to return, so the user can try again once the
        // error is in the log.
        setConnecting(false);
        break;
    }
}

void PTPWiFiCameraPresenter::photoCountChanged(int count)
{
    // The comparison is with the count at connect time, not the previous one: with 4 photos then,
    // a signal for 4 is dropped while 5 and 6 each give a line.
    if (!onWiFi() || m_photoCountAtConnect >= count) return;
    // The new photo is the one not listed at the previous count: the engine appends it, but a
    // rescan of the folder may have listed it already, newest first.
    const QList<QUrl> saved = m_engine->savedPhotoURLs();
    std::optional<QUrl> added;
    // There is no break, so with several unseen photos the last in list order is named. With none
    // unseen, photoLine() receives an empty optional.
    for (const QUrl& url : saved)
        if (!m_photosSeen.contains(url)) added = url;
    // Replaced rather than extended, so photos no longer listed are forgotten.
    m_photosSeen = QSet<QUrl>(saved.cbegin(), saved.cend());
    m_lastPhotoLine = PTPWiFiStepLog::photoLine(added);
    addStep(*m_lastPhotoLine);
}

void PTPWiFiCameraPresenter::errorMessageChanged(const std::optional<QString>& message)
{
    if (message && (onWiFi() || m_isConnecting)) addStep(*message, true);
}

void PTPWiFiCameraPresenter::statusLineChanged(const QString& text)
{
    // Stricter than for errors: during an attempt, status lines are dropped until the transport is
    // Wi-Fi.
    if (onWiFi() && !text.isEmpty()) addStep(text);
}

} // namespace KivoPTPUIKit
