/*
 * Turns input from the pairing sheet into state, announces changes through changed(), and works
 * out texts, rows and button states from that state whenever they are asked for. The search, the
 * network scan and the location wait are coroutines that suspend and then check that the presenter
 * still exists before touching it again. Pair copies the current choices into a request, so later
 * edits do not reach a running attempt, and the flow reports back through flowFinished. A chosen
 * camera and a non-blank typed address exclude each other; choose, setTypedHost and find keep that
 * rule between them.
 */
#include "KivoPTPUIKit/WiFiPairingPresenter.h"

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPKit/WiFi/WiFiLinkServices.h"
#include "Platform/Clock.h"

namespace KivoPTPUIKit {

using KivoPTPKit::DiscoveredWiFiCamera;
using KivoPTPKit::WiFiNetworkJoiner;
using KivoPTPKit::WiFiRemoteMode;

namespace {
// Seconds handed to each network search as its listening time.
constexpr double listenSeconds = 2.5;
constexpr auto permissionRetryWait = std::chrono::milliseconds(2500);
// allowLocationAccess gets no callback with the user's answer, so it waits this long and then
// reads the access state again.
constexpr auto locationAnswerWait = std::chrono::milliseconds(1500);

// Spaces and tabs only: a typed address keeps any line break it was given.
QString trimmedBlanks(const QString& text)
{
    // Both ends move inwards over a half-open range. For two spaces, "cam" and a tab, size 6,
    // begin stops at 2 and end at 5, so mid(2, 3) gives "cam". Text of blanks only lets begin
    // reach end and gives an empty string.
    qsizetype begin = 0, end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin))) ++begin;
    while (end > begin && blank(text.at(end - 1))) --end;
    return text.mid(begin, end - begin);
}
} // namespace

WiFiPairingPresenter::WiFiPairingPresenter(Environment environment, std::function<void(const KivoPTPKit::WiFiPairedCamera&)> onPaired,
                                           QObject* parent)
    : QObject(parent), m_env(environment), m_onPaired(std::move(onPaired))
{
    const auto redraw = [this] { emit changed(); };
    // The paired marks in cameraRows() and the client name in successText() come from the
    // controller's record, so a change there needs a redraw even when nothing in this object
    // changed.
    connect(m_env.controller, &KivoPTPKit::WiFiPairingController::pairedCameraChanged, this, redraw);
}

// Cancels the token given to the search and to the location wait. A pairing flow holds a token of
// its own and is not stopped by this.
WiFiPairingPresenter::~WiFiPairingPresenter() { m_token.cancel(); }

KivoPTPKit::WiFiLinkServices& WiFiPairingPresenter::network() const
{
    // The manager is dereferenced only when the environment names no network of its own.
    return m_env.network ? *m_env.network : m_env.manager->wifiServices();
}

// --- rules and texts -----------------------------------------------------------------------

WiFiRemoteMode WiFiPairingPresenter::doorFor(const DiscoveredWiFiCamera& camera)
{
    // The comparison is case-sensitive, and a service without the exact letters, an empty one
    // included, gets the smartphone door.
    return camera.service.contains(QLatin1String("WFT")) ? WiFiRemoteMode::computer : WiFiRemoteMode::smartphone;
}

std::optional<QString> WiFiPairingPresenter::venueHost() const
{
    // The order matters little in practice: choosing a camera clears the typed text, and typing
    // anything but blanks drops the choice.
    if (m_chosen) return m_chosen->host;
    const QString typed = trimmedBlanks(m_typedHost);
    if (!typed.isEmpty()) return typed;
    return std::nullopt;
}

bool WiFiPairingPresenter::pairEnabled() const
{
    if (m_pairing) return false;
    // On the camera's own network Pair needs no input, because a blank name means dialling on the
    // Wi-Fi this device is already on. On the venue network there must be an address to dial.
    return m_mode == Mode::cameraOwn || venueHost().has_value();
}

QString WiFiPairingPresenter::modeFooter(Mode mode)
{
    return mode == Mode::venue
               ? QStringLiteral("The camera's Wi-Fi menu was pointed at this network (its password typed on the camera). This device "
                                "stays on it.")
               : QStringLiteral("The camera runs its own Wi-Fi (Canon camera access point mode; every Nikon). This device leaves the "
                                "venue Wi-Fi and joins the camera's — no internet while connected, uploads wait.");
}

QString WiFiPairingPresenter::progressText() const
{
    if (m_mode == Mode::venue) return QStringLiteral("Connecting… press OK on the camera if it asks.");
    // The name is tested without its blanks, as the flow trims it too; a name of spaces therefore
    // gets the text for the current Wi-Fi, not "Joining".
    if (!trimmedBlanks(m_apSSID).isEmpty())
        return QStringLiteral("Joining %1… then connecting. Press OK on the camera if it asks.").arg(m_apSSID);
    return QStringLiteral("Dialling the camera on this device's Wi-Fi. Press OK on the camera if it asks.");
}

QString WiFiPairingPresenter::successText() const
{
    const auto paired = m_env.controller->pairedCamera();
    const QString client = paired ? paired->clientName.value_or(QString()) : QString();
    // Both values go into one arg() call, which replaces the markers in a single pass. With two
    // chained calls, a camera name containing "%2" would take the client name in its place.
    return QStringLiteral("Paired with %1. The camera lists this device as “%2” — pick that entry on the camera to reconnect. The app "
                          "connects by itself from now on; a USB cable still wins whenever one is plugged in.")
        .arg(m_pairedName.value_or(QString()), client);
}

QList<WiFiPairingPresenter::CameraRow> WiFiPairingPresenter::cameraRows() const
{
    const auto paired = m_env.controller->pairedCamera();
    QList<CameraRow> rows;
    // Rows keep the order of m_discovered, one for each camera. The view relies on this when it
    // pairs row i with camera i.
    for (const DiscoveredWiFiCamera& camera : m_discovered) {
        rows.append({camera.id(), camera.modelName.value_or(QStringLiteral("Canon camera")),
                     camera.host + QStringLiteral(" — ") + camera.doorDescription(), m_chosen && m_chosen->id() == camera.id(),
                     paired && paired->id == camera.cameraID()});
    }
    return rows;
}

std::optional<QString> WiFiPairingPresenter::emptyListNote() const
{
    // While a search runs over an empty list there is no note at all, so the last search's answer
    // is not shown as if it were the new one.
    if (!m_discovered.isEmpty() || m_discovering) return std::nullopt;
    return m_discoveryNote.value_or(QStringLiteral("No camera answered yet."));
}

std::optional<QString> WiFiPairingPresenter::listNote() const
{
    if (m_discovered.isEmpty()) return std::nullopt;
    return m_discoveryNote;
}

std::optional<WiFiPairingPresenter::PermissionSection> WiFiPairingPresenter::permissionSection() const
{
    if (m_locationAccess == LocationAccess::allowed) return std::nullopt;
    // Only a refusal counts as denied; an access state still undetermined gets the neutral symbol
    // and the "Allow" button.
    const bool denied = m_locationAccess == LocationAccess::denied;
    return PermissionSection{denied, denied ? QStringLiteral("location.slash") : QStringLiteral("location"),
                             denied ? QStringLiteral("Location access is off") : QStringLiteral("Location access"),
                             QStringLiteral("Needed to read Wi-Fi network names (which network this device is on, and the camera's)."),
                             denied ? QStringLiteral("Open Settings") : QStringLiteral("Allow")};
}

QList<std::pair<QString, bool>> WiFiPairingPresenter::scanRows() const
{
    QList<std::pair<QString, bool>> rows;
    // The comparison is exact, so a name typed with a trailing space marks no row.
    for (const QString& name : m_apScan) rows.append({name, name == m_apSSID});
    return rows;
}

// --- actions -------------------------------------------------------------------------------

QCoro::Task<> WiFiPairingPresenter::prepareOnAppear()
{
    WiFiNetworkJoiner::requestLocationAccess();
    m_locationAccess = WiFiNetworkJoiner::locationAccess();
    const auto paired = m_env.controller->pairedCamera();
    // A camera paired over its own network reopens the sheet with that network filled in and skips
    // the search. Should the user then switch to the venue network with the list still empty,
    // setMode starts it.
    if (paired && paired->accessPoint) {
        m_mode = Mode::cameraOwn;
        m_apSSID = paired->accessPoint->ssid;
        m_apPassphrase = paired->accessPoint->passphrase;
        emit changed();
        co_return;
    }
    emit changed();
    QCoro::Task<> search = find(QPointer<WiFiPairingPresenter>(this));
    co_await std::move(search);
}

QCoro::Task<> WiFiPairingPresenter::findCameras() { return find(QPointer<WiFiPairingPresenter>(this)); }

// Static, with the guarded pointer as a parameter, so that the coroutine keeps its own copy of the
// pointer across the wait instead of relying on a bare this.
QCoro::Task<> WiFiPairingPresenter::find(QPointer<WiFiPairingPresenter> self)
{
    // The flag disables Find through findEnabled() while the search runs, and the old note goes at
    // once because it described an earlier result.
    self->m_discovering = true;
    self->m_discoveryNote.reset();
    emit self->changed();
    // The system has just asked the user when it refuses for want of permission; the answer
    // usually comes within the wait before the second search.
    Platform::Clock* clock = self->m_env.clock ? self->m_env.clock : &Platform::Clock::system();
    auto searching = KivoPTPKit::CanonWiFiDiscovery::searchAllowingPermissionPrompt(
        [self] { return self->network().search(listenSeconds); }, clock, permissionRetryWait, self->m_token);
    const std::optional<KivoPTPKit::CanonWiFiDiscovery::Outcome> found = co_await std::move(searching);
    // The presenter can be destroyed during the wait, so self is tested before any of its members
    // is written.
    if (!found || !self) co_return;
    const KivoPTPKit::CanonWiFiDiscovery::Outcome& outcome = *found;
    self->m_discovered = outcome.cameras;
    self->m_discovering = false;
    if (outcome.problem) {
        self->m_discoveryNote = outcome.problem->operatorText();
    } else if (outcome.cameras.isEmpty()) {
        // A lone camera is chosen for the user only if nothing was chosen or typed before. With
        // two cameras found, or one found while an address stands in the field, the choice stays
        // as it was.
        self->m_discoveryNote = QString::fromUtf8(noAnswerNote);
    } else if (!self->m_chosen && self->m_typedHost.isEmpty() && outcome.cameras.size() == 1) {
        self->m_chosen = outcome.cameras.first();
        self->m_door = doorFor(outcome.cameras.first());
    }
    emit self->changed();
}

QCoro::Task<> WiFiPairingPresenter::scanForCameraNetworks()
{
    // This is a member coroutine, so this may dangle once the scan has been awaited; the guarded
    // pointer tells whether it does.
    QPointer<WiFiPairingPresenter> self(this);
    m_locationAccess = WiFiNetworkJoiner::locationAccess();
    m_scanning = true;
    emit changed();
    QCoro::Task<QStringList> scanning = network().scanCameraNetworks();
    const QStringList names = co_await std::move(scanning);
    if (!self) co_return;
    m_apScan = names;
    m_scanning = false;
    if (m_apScan.isEmpty()) {
        // A single network fills an empty name field. With several in range, or a name already
        // entered, the field is left alone and the results only appear as rows.
        m_pairingNote = QString::fromUtf8(noNetworkInRangeNote);
    } else if (m_apSSID.isEmpty() && m_apScan.size() == 1) {
        m_apSSID = m_apScan.first();
    }
    emit changed();
}

QCoro::Task<> WiFiPairingPresenter::allowLocationAccess()
{
    QPointer<WiFiPairingPresenter> self(this);
    WiFiNetworkJoiner::requestLocationAccess();
    Platform::Clock& clock = m_env.clock ? *m_env.clock : Platform::Clock::system();
    const Platform::CancelToken token = m_token;
    QCoro::Task<bool> pause = Platform::sleepFor(clock, locationAnswerWait, token);
    co_await std::move(pause);
    if (!self) co_return;
    m_locationAccess = WiFiNetworkJoiner::locationAccess();
    emit changed();
}

void WiFiPairingPresenter::setMode(Mode mode)
{
    // Returning early keeps the pairing note when the current mode is picked again, and starts no
    // search.
    if (mode == m_mode) return;
    m_mode = mode;
    m_pairingNote.reset();
    emit changed();
    // The returned task is dropped on purpose: a QCoro task starts running when called and carries
    // on without its handle.
    if (mode == Mode::venue && m_discovered.isEmpty()) findCameras();
}

void WiFiPairingPresenter::choose(const DiscoveredWiFiCamera& camera)
{
    m_chosen = camera;
    m_typedHost.clear();
    // Choosing a camera also resets the door to the one its service suggests, overriding a door
    // set by hand earlier; setDoor can change it again afterwards.
    m_door = doorFor(camera);
    m_pairingNote.reset();
    emit changed();
}

void WiFiPairingPresenter::setTypedHost(const QString& text)
{
    if (text == m_typedHost) return;
    m_typedHost = text;
    // Blanks alone do not count as an address, so a stray space in the field leaves the chosen
    // camera in place.
    if (!trimmedBlanks(text).isEmpty()) m_chosen.reset();
    emit changed();
}

void WiFiPairingPresenter::setDoor(WiFiRemoteMode door)
{
    if (door == m_door) return;
    m_door = door;
    emit changed();
}

void WiFiPairingPresenter::setApSSID(const QString& text)
{
    if (text == m_apSSID) return;
    m_apSSID = text;
    emit changed();
}

void WiFiPairingPresenter::setApPassphrase(const QString& text)
{
    if (text == m_apPassphrase) return;
    m_apPassphrase = text;
    emit changed();
}

void WiFiPairingPresenter::toggleShowPassphrase()
{
    m_showPassphrase = !m_showPassphrase;
    emit changed();
}

QPointer<WiFiPairingFlow> WiFiPairingPresenter::pressPair()
{
    // A USB connection is refused before anything changes, leaving the note as the only effect.
    if (m_env.manager->transportKind() == KivoPTPKit::PTPTransportKind::usb) {
        m_pairingNote = QString::fromUtf8(usbNote);
        emit changed();
        return nullptr;
    }
    WiFiPairingFlow::Request request;
    request.mode = m_mode;
    request.door = m_door;
    if (m_mode == Mode::cameraOwn) {
        request.ssid = m_apSSID;
        request.passphrase = m_apPassphrase;
    } else {
        const std::optional<QString> host = venueHost();
        if (!host) return nullptr;
        request.host = *host;
        if (m_chosen) {
            // A chosen camera is paired by its ID, so one that announced none is turned away here.
            // A typed address takes the other path and sends no expected ID.
            if (m_chosen->cameraID().isEmpty()) {
                m_pairingNote = QString::fromUtf8(noIdentityNote);
                emit changed();
                return nullptr;
            }
            request.expectedID = m_chosen->cameraID();
            request.chosenModelName = m_chosen->modelName;
        }
    }
    // The busy state must be set before start(), because the flow may finish before start()
    // returns. Set afterwards, it would overwrite what flowFinished had just cleared and leave
    // Pair disabled.
    m_pairing = true;
    m_pairingNote.reset();
    emit changed();
    // Passing this as the observer ties the callback to the presenter's life, which is what allows
    // the lambda to capture it. m_onPaired is copied into the flow and works without the
    // presenter.
    return WiFiPairingFlow::start(m_env, std::move(request), m_onPaired, this,
                                  [this](const WiFiPairingFlow::Outcome& outcome) { flowFinished(outcome); });
}

void WiFiPairingPresenter::flowFinished(const WiFiPairingFlow::Outcome& outcome)
{
    m_pairing = false;
    if (outcome.paired) {
        // Setting the name is what switches the sheet to its success row; nothing here clears it
        // again.
        m_pairedName = outcome.paired->displayName();
    } else {
        m_pairingNote = outcome.note;
    }
    emit changed();
}

} // namespace KivoPTPUIKit
