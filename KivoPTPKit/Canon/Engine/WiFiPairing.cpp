/*
 * Keeps the record of one paired Wi-Fi camera and decides from it whether the manager's Wi-Fi
 * monitor should dial. The record sits in the user defaults without its pass phrase, which a
 * PassphraseStore holds under the network's name. Pairing, forgetting and observed settings
 * changes all end in apply(), which works out the desired configuration, compares it with the last
 * one applied and starts or stops the monitor only on a difference. Keyring work runs in
 * coroutines that may outlast the controller, so they hold a guarded pointer and check it after
 * each wait.
 */
#include "KivoPTPKit/Canon/Engine/WiFiPairing.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"
#include "KivoPTPKit/Camera/CameraVendor.h"
#include "KivoPTPKit/WiFi/WiFiLinkServices.h"
#include "Platform/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

namespace KivoPTPKit {

namespace {
const QString kPtp = QStringLiteral("ptp");
const QString vendorPickKey = QStringLiteral("prefLastCameraVendor");

void logInfo(const QString& message) { KivoLog::Log::shared().info(kPtp, message); }

// The keyring through QtKeychain. Every job is started from the event loop and awaited, so
// the GUI thread goes on while the keyring unlocks or answers late; what this run wrote or read
// is kept in memory too.
class KeyringPassphraseStore final : public PassphraseStore {
public:
    // Three outcomes: a pass phrase, an empty Reading when the keyring has no entry, or a problem
    // text when it could not answer. Callers need the last two apart, since a locked keyring says
    // nothing about whether an entry exists.
    QCoro::Task<Reading> read(QString ssid) override
    {
        if (auto kept = m_run.find(ssid)) co_return Reading{kept, std::nullopt};
        auto job = makeJob<QKeychain::ReadPasswordJob>(ssid);
        co_await finished(job.get());
        if (job->error() == QKeychain::NoError) {
            const QString passphrase = job->textData();
            // Kept so that later reads in this run need no keyring job.
            m_run.put(ssid, passphrase);
            co_return Reading{passphrase, std::nullopt};
        }
        if (job->error() == QKeychain::EntryNotFound) co_return Reading{};
        co_return Reading{std::nullopt, job->errorString()};
    }

    QCoro::Task<bool> write(QString ssid, QString passphrase) override
    {
        // Comes before the wait: a read during the write already finds the new pass phrase, and it
        // stays usable for this run if the keyring refuses. False therefore means "not stored
        // durably", not "lost".
        m_run.put(ssid, passphrase);
        auto job = makeJob<QKeychain::WritePasswordJob>(ssid);
        job->setTextData(passphrase);
        co_await finished(job.get());
        if (job->error() == QKeychain::NoError) co_return true;
        logInfo(QStringLiteral("keyring unavailable (") + job->errorString() +
                QStringLiteral("): the pass phrase of the camera network ") + ssid + QStringLiteral(" is kept for this run only"));
        co_return false;
    }

    // Forgets the memory copy at once and leaves the keyring deletion running; its outcome is not
    // reported. This job deletes itself when done, which is why it is not built with makeJob.
    void remove(const QString& ssid) override
    {
        m_run.remove(ssid);
        auto* job = new QKeychain::DeletePasswordJob(service());
        job->setInsecureFallback(false);
        job->setKey(ssid);
        job->start();
    }

private:
    struct Later {
        // Deferred deletion, because the coroutine can be resumed from within the job's own
        // finished signal; deleting the job there would destroy an object that is still emitting.
        void operator()(QObject* object) const { object->deleteLater(); }
    };
    template <typename Job>
    static std::unique_ptr<Job, Later> makeJob(const QString& ssid)
    {
        std::unique_ptr<Job, Later> job(new Job(service()));
        // The error and the text are read after the job has finished, so the job must not delete
        // itself by then.
        job->setAutoDelete(false);
        // Without a usable keyring the job fails with an error instead of falling back to
        // plain-text storage.
        job->setInsecureFallback(false);
        job->setKey(ssid);
        return job;
    }
    // Starts the job from the event loop, after the wait for its end is in place.
    static QCoro::Task<> finished(QKeychain::Job* job)
    {
        QTimer::singleShot(0, job, &QKeychain::Job::start);
        co_await qCoro(job, &QKeychain::Job::finished);
    }
    static QString service() { return QStringLiteral("KivoPtpCamera Wi-Fi camera network"); }
    MemoryPassphraseStore m_run;
};

// Sets `ok` to false for a value of the wrong type and otherwise leaves it alone, so the caller
// must start it as true. A missing key and a JSON null both count as absent.
std::optional<QString> optionalString(const QJsonObject& object, const QString& key, bool& ok)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isString()) ok = false;
    return value.toString();
}
} // namespace

// --- pass phrases ----------------------------------------------------------------------------

PassphraseStore::~PassphraseStore() = default;

std::shared_ptr<PassphraseStore> PassphraseStore::keyring()
{
    // One store for the whole process, so every holder shares the same in-memory pass phrases.
    static const auto store = std::make_shared<KeyringPassphraseStore>();
    return store;
}

// An empty string stored under the name is returned as a value; only a missing entry gives
// nothing.
std::optional<QString> MemoryPassphraseStore::find(const QString& ssid) const
{
    const auto it = m_items.constFind(ssid);
    if (it == m_items.cend()) return std::nullopt;
    return *it;
}
QCoro::Task<PassphraseStore::Reading> MemoryPassphraseStore::read(QString ssid) { co_return Reading{find(ssid), std::nullopt}; }
QCoro::Task<bool> MemoryPassphraseStore::write(QString ssid, QString passphrase)
{
    put(ssid, passphrase);
    co_return true;
}
void MemoryPassphraseStore::remove(const QString& ssid) { m_items.remove(ssid); }

// --- the record ------------------------------------------------------------------------------

WiFiPairedCamera::WiFiPairedCamera(QString id_, QString name_, QString model_, QString host_, QString door_,
                                   std::optional<WiFiAccessPoint> accessPoint_, std::optional<QString> clientName_)
    : id(std::move(id_)), name(std::move(name_)), model(std::move(model_)), host(std::move(host_)), door(std::move(door_)),
      accessPoint(std::move(accessPoint_)), clientName(std::move(clientName_))
{
}

// Any door text other than "computer", an empty one included, selects the smartphone mode.
WiFiRemoteMode WiFiPairedCamera::remoteMode() const
{
    return door == QLatin1String("computer") ? WiFiRemoteMode::computer : WiFiRemoteMode::smartphone;
}

QString WiFiPairedCamera::displayName() const
{
    if (!name.isEmpty()) return name;
    if (!model.isEmpty()) return model;
    return QStringLiteral("Wi-Fi camera");
}

// Writes the access point as it stands, so save() clears the pass phrase in a copy before calling
// this. Absent optional fields are left out, which fromJson() reads back as none.
QByteArray WiFiPairedCamera::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("model"), model},
                       {QStringLiteral("host"), host},
                       {QStringLiteral("door"), door}};
    if (accessPoint) object.insert(QStringLiteral("accessPoint"), accessPoint->toJson());
    if (clientName) object.insert(QStringLiteral("clientName"), *clientName);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// All or nothing: unparsable data, a missing or non-string required field, or a malformed optional
// one rejects the whole record. Empty strings are accepted, and displayName() has fallbacks for
// them.
std::optional<WiFiPairedCamera> WiFiPairedCamera::fromJson(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    QStringList required;
    // The order matters: the values are handed to the constructor by index, required[0] as the id
    // through required[4] as the door.
    for (const char* key : {"id", "name", "model", "host", "door"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString()) return std::nullopt;
        required << value.toString();
    }
    std::optional<WiFiAccessPoint> accessPoint;
    const QJsonValue point = object.value(QStringLiteral("accessPoint"));
    if (!point.isUndefined() && !point.isNull()) {
        accessPoint = WiFiAccessPoint::fromJson(point);
        // An access point that is present but unreadable must not turn the record into one for a
        // venue network.
        if (!accessPoint) return std::nullopt;
    }
    bool ok = true;
    const std::optional<QString> clientName = optionalString(object, QStringLiteral("clientName"), ok);
    if (!ok) return std::nullopt;
    return WiFiPairedCamera(required[0], required[1], required[2], required[3], required[4], accessPoint, clientName);
}

std::optional<WiFiPairedCamera> WiFiPairedCamera::load(Platform::UserDefaults& defaults)
{
    return fromJson(defaults.data(QString::fromLatin1(prefKey)));
}

// Stores the record without its pass phrase and brings the keyring into line. Replacing a camera
// on network A with one on network B removes A's entry and writes B's. The write is not awaited,
// so the record may be stored before the keyring has answered.
void WiFiPairedCamera::save(Platform::UserDefaults& defaults, PassphraseStore& passphrases) const
{
    const QString key = QString::fromLatin1(prefKey);
    // Read before the new record overwrites it, as the old network's name is known only from here.
    const auto replaced = fromJson(defaults.data(key));
    WiFiPairedCamera stored = *this;
    if (stored.accessPoint) stored.accessPoint->passphrase.clear();
    defaults.set(key, stored.toJson());
    if (replaced && replaced->accessPoint && (!accessPoint || replaced->accessPoint->ssid != accessPoint->ssid))
        passphrases.remove(replaced->accessPoint->ssid);
    if (accessPoint) {
        // An empty pass phrase deletes the network's entry, so a record saved again must carry its
        // pass phrase or the stored one is lost.
        if (accessPoint->passphrase.isEmpty()) passphrases.remove(accessPoint->ssid);
        else passphrases.write(accessPoint->ssid, accessPoint->passphrase);   // runs on by itself
    }
}

void WiFiPairedCamera::clear(Platform::UserDefaults& defaults, PassphraseStore& passphrases)
{
    const QString key = QString::fromLatin1(prefKey);
    // The record names the keyring entry to delete, so it has to be read before it is removed.
    if (const auto removed = fromJson(defaults.data(key)); removed && removed->accessPoint)
        passphrases.remove(removed->accessPoint->ssid);
    if (defaults.hasStoredValue(key)) defaults.remove(key);
}

// --- the controller --------------------------------------------------------------------------

WiFiPairingController::WiFiPairingController(Platform::UserDefaults& defaults, CanonCameraManager* manager,
                                             std::shared_ptr<PassphraseStore> passphrases, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_manager(manager ? manager : &CanonCameraManager::shared()),
      m_passphrases(passphrases ? std::move(passphrases) : std::make_shared<MemoryPassphraseStore>())
{
    // A record loaded here normally lacks its pass phrase; settlePassphrase() fills it in later,
    // so early readers can see it empty.
    m_pairedCamera = WiFiPairedCamera::load(m_defaults);
    // The manager gets the same store, since the configurations passed to it carry no pass phrase
    // and it must look that up when joining.
    m_manager->setWiFiPassphrases(m_passphrases);
    if (m_pairedCamera && m_pairedCamera->accessPoint)
        settlePassphrase(QPointer<WiFiPairingController>(this), m_passphrases, *m_pairedCamera);
}

// Static, with every argument taken by value, because it can still be waiting on the keyring when
// the controller is gone. A record with a pass phrase in the settings file has it moved to the
// keyring; one without has it read from there into memory.
QCoro::Task<> WiFiPairingController::settlePassphrase(QPointer<WiFiPairingController> self,
                                                      std::shared_ptr<PassphraseStore> passphrases, WiFiPairedCamera record)
{
    const QString ssid = record.accessPoint->ssid;
    const QString inClear = record.accessPoint->passphrase;
    if (!inClear.isEmpty()) {
        // A record from before the keyring: its pass phrase leaves the settings file once the
        // keyring holds it, not before (a refusing keyring must not lose it).
        const bool kept = co_await passphrases->write(ssid, inClear);
        // `self` is tested before any member is touched, as the controller may have been destroyed
        // during the wait. If the keyring refused, the settings file keeps the only durable copy.
        if (!self || !kept) co_return;
        const QString key = QString::fromLatin1(WiFiPairedCamera::prefKey);
        if (WiFiPairedCamera::fromJson(self->m_defaults.data(key)) != record) co_return;   // paired anew meanwhile
        WiFiPairedCamera stored = record;
        // Only the stored copy is cleared; m_pairedCamera keeps the pass phrase it was loaded
        // with.
        stored.accessPoint->passphrase.clear();
        self->m_defaults.set(key, stored.toJson());   // the store's writer rewrites the file at once
        logInfo(QStringLiteral("keyring: the pass phrase of the camera network ") + ssid +
                QStringLiteral(" moved from the settings file into the keyring"));
        co_return;
    }
    // The screens show the pass phrase of the paired camera once the keyring gave it.
    const PassphraseStore::Reading reading = co_await passphrases->read(ssid);
    if (!self) co_return;
    if (reading.problem) {
        logInfo(QStringLiteral("keyring: the pass phrase of the camera network ") + ssid + QStringLiteral(" could not be read (") +
                *reading.problem + QStringLiteral(")"));
        co_return;
    }
    // The camera may have been forgotten or replaced during the read; a late answer must not bring
    // the old record back.
    if (!reading.passphrase || self->m_pairedCamera != record) co_return;
    record.accessPoint->passphrase = *reading.passphrase;
    // Updates memory only. Going through save() would write the pass phrase to the keyring it has
    // just come from.
    self->setPairedCamera(record);
}

WiFiPairingController::~WiFiPairingController() = default;

WiFiPairingController& WiFiPairingController::shared()
{
    // Allocated once and not deleted here, so its destructor does not run during static teardown,
    // when the objects it refers to may already be gone.
    static WiFiPairingController* controller =
        new WiFiPairingController(Platform::UserDefaults::standard(), nullptr, PassphraseStore::keyring());
    return *controller;
}

// Listeners to the first signal still read the old camera, listeners to the second the new one.
// Both are emitted even when the value is equal.
void WiFiPairingController::setPairedCamera(std::optional<WiFiPairedCamera> camera)
{
    emit pairedCameraWillChange();
    m_pairedCamera = std::move(camera);
    emit pairedCameraChanged();
}

// Works from its arguments alone, so it can be asked without side effects. No configuration means
// USB only: nothing is paired, the gate is off, or the user picked Nikon or Sony. A missing or
// unknown pick does not hold the dialler back.
std::optional<WiFiConfiguration> WiFiPairingController::desiredConfiguration(const std::optional<WiFiPairedCamera>& paired,
                                                                             Platform::UserDefaults& defaults, bool enabled,
                                                                             quint16 port)
{
    if (!paired || !enabled) return std::nullopt;
    const auto pick = CameraVendorSelections::fromRawValue(defaults.string(vendorPickKey));
    if (pick == CameraVendorSelection::nikon || pick == CameraVendorSelection::sony) return std::nullopt;
    std::optional<WiFiAccessPoint> accessPoint = paired->accessPoint;
    // Read from the keyring when the monitor joins: a pass phrase that arrives late changes no
    // decision.
    if (accessPoint) accessPoint->passphrase.clear();
    return WiFiConfiguration(paired->host, port, paired->remoteMode(), paired->id, accessPoint);
}

// Safe to call as often as wanted: an unchanged decision returns early. `reason` is more than log
// text, as the exact word "launch" selects the messages explaining why nothing is dialled.
void WiFiPairingController::apply(const QString& reason)
{
    // A host that installs no gate counts as enabled.
    const bool gate = isEnabled ? isEnabled() : true;
    const std::optional<WiFiConfiguration> desired = desiredConfiguration(m_pairedCamera, m_defaults, gate, dialPort);
    // The optional is nested: the outer level empty means no decision yet, the inner one empty
    // means the decision was USB only. The first call without a paired camera thus still goes
    // through and logs, while a second one stops here.
    if (m_lastApplied && *m_lastApplied == desired) return;
    // Recorded before the manager is called, so a nested apply() with the same outcome ends at the
    // comparison above.
    m_lastApplied = desired;
    if (desired) {
        const QString place = desired->accessPoint
                                  ? QStringLiteral("camera's own Wi-Fi ") + desired->accessPoint->ssid
                                  : QStringLiteral("venue Wi-Fi, host hint ") + desired->host.value_or(QStringLiteral("none"));
        const QString door =
            desired->remoteMode == WiFiRemoteMode::smartphone ? QStringLiteral("smartphone") : QStringLiteral("EOS Utility");
        logInfo(QStringLiteral("%1: Wi-Fi camera %2 — dialling by ID beside USB (%3, %4 door)")
                    .arg(reason, m_pairedCamera->displayName(), place, door));
        m_manager->startWiFiMonitor(*desired);
        return;
    }
    const bool launch = reason == QLatin1String("launch");
    if (m_manager->isWiFiMonitorActive()) {
        logInfo(reason + QStringLiteral(": stopping the Wi-Fi dialler — USB only"));
    } else if (launch && !m_pairedCamera) {
        logInfo(QStringLiteral("launch: no Wi-Fi camera paired — USB only"));
    } else if (launch && !gate) {
        logInfo(QStringLiteral("launch: Wi-Fi camera %1 is paired but the host gate is off — dialler stays off, USB only")
                    .arg(m_pairedCamera->displayName()));
    } else if (launch) {
        // With a camera paired and the gate on, the vendor pick is the one reason left for having
        // no configuration.
        const auto pick = CameraVendorSelections::fromRawValue(m_defaults.string(vendorPickKey));
        logInfo(QStringLiteral("launch: Wi-Fi camera %1 is paired but held (%2 is the vendor pick) — USB only")
                    .arg(m_pairedCamera->displayName(),
                         pick ? CameraVendorSelections::displayName(*pick) : QStringLiteral("another make")));
    }
    // Reached for every USB-only decision, also when no monitor was active.
    m_manager->stopWiFiMonitor(true);
}

void WiFiPairingController::pair(WiFiPairedCamera camera)
{
    // The camera is set before the record is written: whatever the write sets off must already
    // see it paired, or it would drop the connection just made.
    setPairedCamera(camera);
    camera.save(m_defaults, *m_passphrases);
    // Asked for before apply(), so the request is already made when the monitor starts with the
    // new configuration.
    m_manager->requestCameraNetworkJoin();
    // Only the last twelve characters of the id go into the log.
    logInfo(QStringLiteral("Wi-Fi camera paired: %1 (%2) id=…%3 host=%4 door=%5")
                .arg(camera.displayName(), camera.model, camera.id.right(12), camera.host, camera.door));
    apply(QStringLiteral("paired"));
}

void WiFiPairingController::forget()
{
    // Taken before the record is cleared, for the log line below.
    const QString name = m_pairedCamera ? m_pairedCamera->displayName() : QStringLiteral("none");
    // Finds the keyring entry through the stored record, not through m_pairedCamera. An observed
    // settings change from this arrives queued, after apply() below, and then finds the decision
    // unchanged.
    WiFiPairedCamera::clear(m_defaults, *m_passphrases);
    setPairedCamera(std::nullopt);
    logInfo(QStringLiteral("Wi-Fi camera forgotten (was %1) — USB only").arg(name));
    apply(QStringLiteral("forgotten"));
}

// Leaves m_lastApplied as it is, so an apply() with an unchanged decision does not start the
// dialler again. After a failed attempt pairingFailed() must be called for that.
void WiFiPairingController::stopDiallerForPairing() { m_manager->stopWiFiMonitor(true); }

void WiFiPairingController::pairingFailed()
{
    // The monitor was stopped behind apply()'s back, so the remembered decision no longer tells
    // what is running; without the reset the comparison would return early and the dialler would
    // stay off.
    m_lastApplied.reset();
    apply(QStringLiteral("pairing failed"));
}

void WiFiPairingController::observeDefaults()
{
    // A second connection would run apply() twice for each change.
    if (m_observing) return;
    m_observing = true;
    // Queued: the decision runs from the event loop after the write, never inside the code that
    // wrote (a connect sequence storing a setting must not have its connection stopped under it).
    connect(
        &m_defaults, &Platform::UserDefaults::changed, this, [this](const QString&) { apply(QStringLiteral("settings changed")); },
        Qt::QueuedConnection);
}

void WiFiPairingController::requestCameraNetworkJoin() { m_manager->requestCameraNetworkJoin(); }

QCoro::Task<> WiFiPairingController::releaseCameraNetwork()
{
    QPointer<CanonCameraManager> manager(m_manager);
    if (manager) co_await manager->releaseCameraNetwork();
}

// Called without a wait, since no event loop can be counted on while quitting. Does nothing for a
// camera paired on a venue network, and logs only when the computer was in fact taken off the
// camera's network.
void WiFiPairingController::leaveCameraNetworkOnQuit()
{
    if (!m_pairedCamera || !m_pairedCamera->accessPoint) return;
    const QString ssid = m_pairedCamera->accessPoint->ssid;
    if (m_manager->wifiServices().leaveIfOn(ssid))
        logInfo(QStringLiteral("quit: left %1 so the computer returns to the usual Wi-Fi").arg(ssid));
}

// Both tests are needed, as a connected camera may be on USB.
bool WiFiPairingController::isConnectedOverWiFi() const
{
    return m_manager->transportKind() == PTPTransportKind::wifi && m_manager->connectionState().isConnected();
}

bool WiFiPairingController::pairedIsOnNetwork() const
{
    if (!m_pairedCamera) return false;
    for (const auto& camera : m_manager->wifiCamerasSeen())
        if (camera.cameraID() == m_pairedCamera->id) return true;
    return false;
}

// Gives another camera worth pointing out when the paired one is absent. With A paired, seeing B
// and C returns B, the first in the list; seeing B and A returns nothing, as does any live Wi-Fi
// connection.
std::optional<DiscoveredWiFiCamera> WiFiPairingController::strangerSeen() const
{
    if (!m_pairedCamera || pairedIsOnNetwork() || isConnectedOverWiFi()) return std::nullopt;
    for (const auto& camera : m_manager->wifiCamerasSeen())
        if (camera.cameraID() != m_pairedCamera->id) return camera;
    return std::nullopt;
}

} // namespace KivoPTPKit
