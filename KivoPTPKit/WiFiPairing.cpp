/*
 * Remembers one paired Wi-Fi camera across runs and keeps the engine's dialler in step with it.
 * The record is JSON in the user defaults, while its pass phrase travels separately through a
 * PassphraseStore and is joined to the record again on loading. The controller holds the loaded
 * record; pairing, forgetting and changed settings all lead to apply(), which derives the wanted
 * dialler configuration and calls the engine only when that differs from the last one applied.
 * Stored data and the record in memory must both be updated before apply() runs.
 */
#include "KivoPTPKit/WiFiPairing.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Canon/CanonCameraManager.h"
#include "KivoPTPKit/Routing/CameraVendor.h"
#include "KivoPTPKit/WiFiLinkServices.h"
#include "Platform/UserDefaults.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace KivoPTPKit {

namespace {
const QString kPtp = QStringLiteral("ptp");
const QString vendorPickKey = QStringLiteral("prefLastCameraVendor");

void logInfo(const QString& message) { KivoLog::Log::shared().info(kPtp, message); }

// The keyring through QtKeychain. Reads wait for the keyring (at most a few seconds, in a
// nested event loop: the paired record is read once, at start-up, before anything is shown);
// writes and removals go out without waiting. What this run wrote is also kept in memory, so
// the run goes on when the keyring is missing or locked.
class KeyringPassphraseStore final : public PassphraseStore {
public:
    std::optional<QString> read(const QString& ssid) override
    {
        // What this run wrote comes first, so a read straight after write() is right even while
        // the keyring job is still under way. A value found in the keyring is not copied into
        // m_run; the next read asks the keyring again.
        if (auto cached = m_run.read(ssid)) return cached;
        QKeychain::ReadPasswordJob job(service());
        // The job lives on the stack, so it must not delete itself when it finishes.
        job.setAutoDelete(false);
        job.setInsecureFallback(false);
        job.setKey(ssid);
        QEventLoop loop;
        QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
        // Bounds the wait when the keyring does not answer. With the loop as its context, the
        // timer cannot fire once the loop is gone.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        job.start();
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (job.error() == QKeychain::NoError) return job.textData();
        // A missing entry is an ordinary answer and is not logged; other errors are logged with
        // the SSID but not the pass phrase.
        if (job.error() != QKeychain::EntryNotFound)
            logInfo(QStringLiteral("keyring: the pass phrase of the camera network %1 could not be read (%2)").arg(ssid, job.errorString()));
        return std::nullopt;
    }

    void write(const QString& ssid, const QString& passphrase) override
    {
        // Memory first: if the job below fails, the pass phrase is still there for this run.
        m_run.write(ssid, passphrase);
        // On the heap because it outlives this call; a QtKeychain job deletes itself after
        // finishing unless told otherwise.
        auto* job = new QKeychain::WritePasswordJob(service());
        job->setInsecureFallback(false);
        job->setKey(ssid);
        job->setTextData(passphrase);
        QObject::connect(job, &QKeychain::Job::finished, job, [job, ssid] {
            if (job->error() != QKeychain::NoError)
                logInfo(QStringLiteral("keyring unavailable (%1): the pass phrase of the camera network %2 is kept for this run only")
                            .arg(job->errorString(), ssid));
        });
        job->start();
    }

    void remove(const QString& ssid) override
    {
        m_run.remove(ssid);
        auto* job = new QKeychain::DeletePasswordJob(service());
        job->setInsecureFallback(false);
        job->setKey(ssid);
        job->start();
    }

private:
    static QString service() { return QStringLiteral("KivoPtpCamera Wi-Fi camera network"); }
    MemoryPassphraseStore m_run;
};

// An absent or null value gives none and leaves `ok` alone. A value of another type, say the
// number 5, clears `ok` and returns an empty string, so the caller must set `ok` to true
// beforehand and test it before using the result.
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
    // One store for the whole process, so all users share the same in-memory pass phrases.
    static const auto store = std::make_shared<KeyringPassphraseStore>();
    return store;
}

std::optional<QString> MemoryPassphraseStore::read(const QString& ssid)
{
    const auto it = m_items.constFind(ssid);
    if (it == m_items.cend()) return std::nullopt;
    return *it;
}
void MemoryPassphraseStore::write(const QString& ssid, const QString& passphrase) { m_items.insert(ssid, passphrase); }
void MemoryPassphraseStore::remove(const QString& ssid) { m_items.remove(ssid); }

// --- the record ------------------------------------------------------------------------------

WiFiPairedCamera::WiFiPairedCamera(QString id_, QString name_, QString model_, QString host_, QString door_,
                                   std::optional<WiFiAccessPoint> accessPoint_, std::optional<QString> clientName_)
    : id(std::move(id_)), name(std::move(name_)), model(std::move(model_)), host(std::move(host_)), door(std::move(door_)),
      accessPoint(std::move(accessPoint_)), clientName(std::move(clientName_))
{
}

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

// The access point is written as it stands, pass phrase included; save() therefore clears that
// field in a copy before calling this.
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

std::optional<WiFiPairedCamera> WiFiPairedCamera::fromJson(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    QStringList required;
    // All five must be present as strings, though they may be empty. Their order here is the order
    // of the constructor arguments below, since they are passed on by index.
    for (const char* key : {"id", "name", "model", "host", "door"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString()) return std::nullopt;
        required << value.toString();
    }
    std::optional<WiFiAccessPoint> accessPoint;
    const QJsonValue point = object.value(QStringLiteral("accessPoint"));
    if (!point.isUndefined() && !point.isNull()) {
        // A malformed access point rejects the whole record instead of turning it into one for a
        // camera without its own network. Absent and null both mean there is none.
        accessPoint = WiFiAccessPoint::fromJson(point);
        if (!accessPoint) return std::nullopt;
    }
    bool ok = true;
    const std::optional<QString> clientName = optionalString(object, QStringLiteral("clientName"), ok);
    if (!ok) return std::nullopt;
    return WiFiPairedCamera(required[0], required[1], required[2], required[3], required[4], accessPoint, clientName);
}

std::optional<WiFiPairedCamera> WiFiPairedCamera::load(Platform::UserDefaults& defaults, PassphraseStore& passphrases)
{
    auto record = fromJson(defaults.data(QString::fromLatin1(prefKey)));
    // An empty pass phrase in the record means it lives in the keyring; a record from before
    // the keyring carries it and is taken as it is.
    if (record && record->accessPoint && record->accessPoint->passphrase.isEmpty())
        record->accessPoint->passphrase = passphrases.read(record->accessPoint->ssid).value_or(QString());
    // The record is returned even when the store had no pass phrase for it; the field is then
    // empty.
    return record;
}

void WiFiPairedCamera::save(Platform::UserDefaults& defaults, PassphraseStore& passphrases) const
{
    const QString key = QString::fromLatin1(prefKey);
    // Read before the new record overwrites it, because its SSID is the only way to find the old
    // pass phrase item.
    const auto replaced = fromJson(defaults.data(key));
    // Only the copy loses its pass phrase; this object still needs it for the write below.
    WiFiPairedCamera stored = *this;
    if (stored.accessPoint) stored.accessPoint->passphrase.clear();
    defaults.set(key, stored.toJson());
    // Replacing a record for network A with one for network B, or with one that has no access
    // point, removes A's item. With the same SSID the item stays and is handled below.
    if (replaced && replaced->accessPoint && (!accessPoint || replaced->accessPoint->ssid != accessPoint->ssid))
        passphrases.remove(replaced->accessPoint->ssid);
    if (accessPoint) {
        // An empty pass phrase means an open network, so an item left from an earlier pairing
        // under this SSID is removed.
        if (accessPoint->passphrase.isEmpty()) passphrases.remove(accessPoint->ssid);
        else passphrases.write(accessPoint->ssid, accessPoint->passphrase);
    }
}

void WiFiPairedCamera::clear(Platform::UserDefaults& defaults, PassphraseStore& passphrases)
{
    const QString key = QString::fromLatin1(prefKey);
    // The SSID comes from the stored record, so the pass phrase has to go before the record does.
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
    // Set directly, not through setPairedCamera(), so construction emits no signals.
    m_pairedCamera = WiFiPairedCamera::load(m_defaults, *m_passphrases);
}

WiFiPairingController::~WiFiPairingController() = default;

WiFiPairingController& WiFiPairingController::shared()
{
    // Never deleted, so its destructor does not run among the static destructors at exit.
    static WiFiPairingController* controller =
        new WiFiPairingController(Platform::UserDefaults::standard(), nullptr, PassphraseStore::keyring());
    return *controller;
}

void WiFiPairingController::setPairedCamera(std::optional<WiFiPairedCamera> camera)
{
    emit pairedCameraWillChange();
    m_pairedCamera = std::move(camera);
    emit pairedCameraChanged();
}

std::optional<WiFiConfiguration> WiFiPairingController::desiredConfiguration(const std::optional<WiFiPairedCamera>& paired,
                                                                             Platform::UserDefaults& defaults, bool enabled,
                                                                             quint16 port)
{
    if (!paired || !enabled) return std::nullopt;
    const auto pick = CameraVendorSelections::fromRawValue(defaults.string(vendorPickKey));
    // Only these two picks hold the dialler back; with no pick stored, or another make, it may
    // run.
    if (pick == CameraVendorSelection::nikon || pick == CameraVendorSelection::sony) return std::nullopt;
    // Name, model and client name are not part of the configuration, so a change in those alone
    // does not restart the dialler.
    return WiFiConfiguration(paired->host, port, paired->remoteMode(), paired->id, paired->accessPoint);
}

void WiFiPairingController::apply(const QString& reason)
{
    // An empty std::function would throw when called, so it counts as an open gate.
    const bool gate = isEnabled ? isEnabled() : true;
    const std::optional<WiFiConfiguration> desired = desiredConfiguration(m_pairedCamera, m_defaults, gate, dialPort);
    // Before the first apply m_lastApplied is unset, so even a wanted "none" passes this test once
    // and reaches the stop call below. After that, repeating the same result does nothing, which
    // makes it cheap to call this on every settings change.
    if (m_lastApplied && *m_lastApplied == desired) return;
    // Recorded before the engine is called, so a nested apply() that arrives at the same
    // configuration returns at once.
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
    // These branches choose only the log line; the stop at the end runs in each case. When no
    // dialler is active and the reason is not "launch", nothing is logged.
    if (m_manager->isWiFiMonitorActive()) {
        logInfo(reason + QStringLiteral(": stopping the Wi-Fi dialler — USB only"));
    } else if (launch && !m_pairedCamera) {
        logInfo(QStringLiteral("launch: no Wi-Fi camera paired — USB only"));
    } else if (launch && !gate) {
        logInfo(QStringLiteral("launch: Wi-Fi camera %1 is paired but the host gate is off — dialler stays off, USB only")
                    .arg(m_pairedCamera->displayName()));
    } else if (launch) {
        // A camera is paired and the gate is open here, so the vendor pick is what holds the
        // dialler back.
        const auto pick = CameraVendorSelections::fromRawValue(m_defaults.string(vendorPickKey));
        logInfo(QStringLiteral("launch: Wi-Fi camera %1 is paired but held (%2 is the vendor pick) — USB only")
                    .arg(m_pairedCamera->displayName(),
                         pick ? CameraVendorSelections::displayName(*pick) : QStringLiteral("another make")));
    }
    m_manager->stopWiFiMonitor(true);
}

void WiFiPairingController::pair(WiFiPairedCamera camera)
{
    // Saving and setting the member both precede apply(), which works from m_pairedCamera.
    camera.save(m_defaults, *m_passphrases);
    setPairedCamera(camera);
    // Asked for separately because apply() returns early when the same camera is paired again with
    // an equal configuration.
    m_manager->requestCameraNetworkJoin();
    // Only the last 12 characters of the identity are logged: 0123456789ABCDEF0123 appears as
    // 89ABCDEF0123.
    logInfo(QStringLiteral("Wi-Fi camera paired: %1 (%2) id=…%3 host=%4 door=%5")
                .arg(camera.displayName(), camera.model, camera.id.right(12), camera.host, camera.door));
    apply(QStringLiteral("paired"));
}

void WiFiPairingController::forget()
{
    // Taken now, as the name is gone once the camera is cleared.
    const QString name = m_pairedCamera ? m_pairedCamera->displayName() : QStringLiteral("none");
    WiFiPairedCamera::clear(m_defaults, *m_passphrases);
    setPairedCamera(std::nullopt);
    logInfo(QStringLiteral("Wi-Fi camera forgotten (was %1) — USB only").arg(name));
    apply(QStringLiteral("forgotten"));
}

void WiFiPairingController::stopDiallerForPairing()
{
    m_manager->stopWiFiMonitor(true);
    m_lastApplied.reset();
}

void WiFiPairingController::observeDefaults()
{
    if (m_observing) return;
    m_observing = true;
    // Any changed key triggers this, whether or not it concerns the camera; apply() ignores those
    // that leave the configuration as it was. The flag above prevents a second connection, which
    // would run apply() twice per change.
    connect(&m_defaults, &Platform::UserDefaults::changed, this, [this](const QString&) { apply(QStringLiteral("settings changed")); });
}

void WiFiPairingController::requestCameraNetworkJoin() { m_manager->requestCameraNetworkJoin(); }

QCoro::Task<> WiFiPairingController::releaseCameraNetwork()
{
    QPointer<CanonCameraManager> manager(m_manager);
    if (manager) co_await manager->releaseCameraNetwork();
}

void WiFiPairingController::leaveCameraNetworkOnQuit()
{
    // A camera paired on a venue network has no access point, so that network is never left here.
    if (!m_pairedCamera || !m_pairedCamera->accessPoint) return;
    const QString ssid = m_pairedCamera->accessPoint->ssid;
    if (m_manager->wifiServices().leaveIfOn(ssid))
        logInfo(QStringLiteral("quit: left %1 so the computer returns to the usual Wi-Fi").arg(ssid));
}

bool WiFiPairingController::isConnectedOverWiFi() const
{
    // Both tests are needed, since a camera connected over USB also counts as connected.
    return m_manager->transportKind() == PTPTransportKind::wifi && m_manager->connectionState().isConnected();
}

bool WiFiPairingController::pairedIsOnNetwork() const
{
    if (!m_pairedCamera) return false;
    // Matched by identity and not by host, so the camera is recognised after its address has
    // changed.
    for (const auto& camera : m_manager->wifiCamerasSeen())
        if (camera.cameraID() == m_pairedCamera->id) return true;
    return false;
}

std::optional<DiscoveredWiFiCamera> WiFiPairingController::strangerSeen() const
{
    // With no paired camera there is nothing to compare against, so nobody counts as a stranger.
    // Otherwise the first camera in the engine's list with another identity is returned.
    if (!m_pairedCamera || pairedIsOnNetwork() || isConnectedOverWiFi()) return std::nullopt;
    for (const auto& camera : m_manager->wifiCamerasSeen())
        if (camera.cameraID() != m_pairedCamera->id) return camera;
    return std::nullopt;
}

} // namespace KivoPTPKit
