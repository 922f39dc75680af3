#pragma once
// The one paired Wi-Fi camera: its record (WiFiPairedCamera, stored in the user defaults under
// "prefWiFiPairedCamera" with the pass phrase of its own network in the user's keyring), and
// the controller that decides from that record, the vendor pick and the host gate whether the
// Canon engine's Wi-Fi dialler runs (WiFiPairingController).
//
// For the pairing screens: observe WiFiPairingController::pairedCameraChanged and the engine's
// Wi-Fi state; before dialling a camera by hand call stopDiallerForPairing(); after a
// successful pairing build a WiFiPairedCamera from the engine's wifiPeerID()/wifiPeerName()
// and call pair(); after a failed one call pairingFailed(), which restarts the dialler;
// forget() after the user confirms. GUI thread throughout.

#include "KivoPTPKit/Canon/Engine/CanonWiFiTypes.h"
#include "KivoPTPKit/WiFi/CanonWiFiDiscovery.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>
#include <functional>
#include <memory>
#include <optional>

namespace Platform { class UserDefaults; }

namespace KivoPTPKit {

class CanonCameraManager;

// Where pass phrases are kept, one per SSID. GUI thread.
class PassphraseStore {
public:
    virtual ~PassphraseStore();

    // What a read found: the pass phrase (none: no item for the SSID, an open network), or why
    // the keyring could not be asked (locked, absent).
    struct Reading {
        std::optional<QString> passphrase;
        std::optional<QString> problem;
    };
    // Awaits the keyring, however long it takes to answer; never blocks the GUI thread.
    virtual QCoro::Task<Reading> read(QString ssid) = 0;
    // True once the keyring holds the pass phrase.
    virtual QCoro::Task<bool> write(QString ssid, QString passphrase) = 0;
    virtual void remove(const QString& ssid) = 0;

    // The user's keyring (Secret Service through QtKeychain), one generic password item per
    // SSID, no insecure fallback. What this run wrote or read is also kept in memory, so the run
    // goes on when the keyring is missing or locked, which is logged (without the secret).
    static std::shared_ptr<PassphraseStore> keyring();
};

// Kept for the run only; the keyring store's own memory, and the tests' store.
class MemoryPassphraseStore : public PassphraseStore {
public:
    QCoro::Task<Reading> read(QString ssid) override;
    QCoro::Task<bool> write(QString ssid, QString passphrase) override;
    void remove(const QString& ssid) override;
    // What is kept for `ssid`, at once.
    std::optional<QString> find(const QString& ssid) const;
    void put(const QString& ssid, const QString& passphrase) { m_items.insert(ssid, passphrase); }

private:
    QHash<QString, QString> m_items;
};

// The record of the paired camera. A value; every field is settable.
struct WiFiPairedCamera {
    static constexpr auto prefKey = "prefWiFiPairedCamera";

    WiFiPairedCamera(QString id, QString name, QString model, QString host, QString door,
                     std::optional<WiFiAccessPoint> accessPoint = std::nullopt, std::optional<QString> clientName = std::nullopt);

    QString id;      // the camera's identity learnt over PTP/IP (the engine's wifiPeerID)
    QString name;    // as the camera gave it; may be empty
    QString model;   // may be empty
    QString host;    // where it answered when paired; a hint only
    QString door;    // "computer" or "smartphone"
    std::optional<WiFiAccessPoint> accessPoint;   // the camera's own network, when paired on it
    std::optional<QString> clientName;            // what this computer announced when pairing

    bool isCameraAccessPoint() const { return accessPoint.has_value(); }
    // `computer` for the door "computer" exactly, `smartphone` for any other door.
    WiFiRemoteMode remoteMode() const;
    // name, else model, else "Wi-Fi camera".
    QString displayName() const;

    // The stored record as stored: an empty pass phrase is the keyring's to give (read when it is
    // needed, not here); a record from before the keyring carries its own. None when nothing is
    // stored or the stored JSON is not a record (left in place, not logged).
    static std::optional<WiFiPairedCamera> load(Platform::UserDefaults& defaults);
    // Stores the record with an empty "passphrase"; the pass phrase goes to `passphrases`
    // under the SSID (the item of a replaced record with another SSID is removed).
    void save(Platform::UserDefaults& defaults, PassphraseStore& passphrases) const;
    // Removes the stored record and its pass phrase item.
    static void clear(Platform::UserDefaults& defaults, PassphraseStore& passphrases);

    // Compact JSON with the seven keys ("accessPoint" and "clientName" only when present).
    QByteArray toJson() const;
    static std::optional<WiFiPairedCamera> fromJson(const QByteArray& json);

    friend bool operator==(const WiFiPairedCamera&, const WiFiPairedCamera&) = default;
};

// Keeps the paired camera and starts or stops the Canon engine's Wi-Fi dialler. GUI thread.
class WiFiPairingController : public QObject {
    Q_OBJECT
public:
    // `manager` null: CanonCameraManager::shared(). Reads the paired record and hands the
    // pass phrase store to the engine, whose Wi-Fi monitor reads a pass phrase when a join needs
    // it. Then, without waiting: a pass phrase still in the settings file (a record from before
    // the keyring) moves into the keyring, or the keyring's pass phrase fills the record for the
    // screens once it answers. Applies nothing and observes nothing yet.
    WiFiPairingController(Platform::UserDefaults& defaults, CanonCameraManager* manager,
                          std::shared_ptr<PassphraseStore> passphrases, QObject* parent = nullptr);
    ~WiFiPairingController() override;

    // Over the standard user defaults, the shared engine and the keyring.
    static WiFiPairingController& shared();

    std::optional<WiFiPairedCamera> pairedCamera() const { return m_pairedCamera; }
    // The host gate: while it returns false the dialler stays off. Always true by default.
    std::function<bool()> isEnabled = [] { return true; };
    // The PTP/IP port the dialler's configuration carries (a simulated camera may listen elsewhere).
    quint16 dialPort = 15740;

    // Stores `camera`, asks for its network to be joined, and applies with the reason "paired".
    void pair(WiFiPairedCamera camera);
    // Computes the wanted configuration and, when it differs from the last one applied, starts
    // or stops the dialler. `reason` goes into the log lines; "launch" selects the launch lines.
    void apply(const QString& reason);
    // Drops the paired camera (record and pass phrase) and applies with the reason "forgotten".
    void forget();
    // Stops the dialler before a pairing dials by hand. What was applied is kept: settings written
    // while the camera is dialled (its client identity, a new model's card-backup entry) then
    // decide nothing new and leave the connection being made alone.
    void stopDiallerForPairing();
    // After a failed pairing: forgets what was applied and applies with the reason "pairing
    // failed", so that the dialler comes back for the camera paired before.
    void pairingFailed();

    // The configuration the dialler should run with; none when no camera is paired, the gate is
    // closed or the vendor pick ("prefLastCameraVendor") is nikon or sony. Its access point
    // carries no pass phrase: the monitor reads it from the keyring when it joins.
    static std::optional<WiFiConfiguration> desiredConfiguration(const std::optional<WiFiPairedCamera>& paired,
                                                                 Platform::UserDefaults& defaults, bool enabled,
                                                                 quint16 port = 15740);
    // Applies with the reason "settings changed" after every change of the user defaults, from the
    // event loop once the write is done. Once.
    void observeDefaults();

    void requestCameraNetworkJoin();
    QCoro::Task<> releaseCameraNetwork();
    // Leaves the paired camera's own network when this computer is on it. Not called at quit by
    // this application: the computer stays on the camera's network.
    void leaveCameraNetworkOnQuit();

    // The engine is connected to a camera over Wi-Fi.
    bool isConnectedOverWiFi() const;
    // A camera the engine's last search saw has the paired camera's identity.
    bool pairedIsOnNetwork() const;
    // Another camera the last search saw while the paired one is neither seen nor connected.
    std::optional<DiscoveredWiFiCamera> strangerSeen() const;

signals:
    // Before and after pairedCamera changes.
    void pairedCameraWillChange();
    void pairedCameraChanged();

private:
    void setPairedCamera(std::optional<WiFiPairedCamera> camera);
    static QCoro::Task<> settlePassphrase(QPointer<WiFiPairingController> self, std::shared_ptr<PassphraseStore> passphrases,
                                          WiFiPairedCamera record);

    Platform::UserDefaults& m_defaults;
    CanonCameraManager* m_manager;
    std::shared_ptr<PassphraseStore> m_passphrases;
    std::optional<WiFiPairedCamera> m_pairedCamera;
    // Never applied (outer none) is kept apart from applied none (inner none).
    std::optional<std::optional<WiFiConfiguration>> m_lastApplied;
    bool m_observing = false;
};

} // namespace KivoPTPKit
