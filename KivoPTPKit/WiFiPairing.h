#pragma once
// The one paired Wi-Fi camera: its record (WiFiPairedCamera, stored in the user defaults under
// "prefWiFiPairedCamera" with the pass phrase of its own network in the user's keyring), and
// the controller that decides from that record, the vendor pick and the host gate whether the
// Canon engine's Wi-Fi dialler runs (WiFiPairingController).
//
// For the pairing screens: observe WiFiPairingController::pairedCameraChanged and the engine's
// Wi-Fi state; before dialling a camera by hand call stopDiallerForPairing(); after a
// successful pairing build a WiFiPairedCamera from the engine's wifiPeerID()/wifiPeerName()
// and call pair(); after a failed one call apply("pairing failed"), which restarts the dialler;
// forget() after the user confirms. GUI thread throughout.

#include "KivoPTPKit/Canon/CanonWiFiTypes.h"
#include "KivoPTPKit/PTP/CanonWiFiDiscovery.h"

#include <QHash>
#include <QObject>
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
    // The pass phrase stored for `ssid`; none when there is none.
    virtual std::optional<QString> read(const QString& ssid) = 0;
    virtual void write(const QString& ssid, const QString& passphrase) = 0;
    virtual void remove(const QString& ssid) = 0;

    // The user's keyring (Secret Service through QtKeychain), one generic password item per
    // SSID, no insecure fallback. Without a usable keyring the pass phrase is kept in memory for
    // the run only, which is logged (without the secret).
    static std::shared_ptr<PassphraseStore> keyring();
};

// Kept for the run only; the keyring store's own fallback, and the tests' store.
class MemoryPassphraseStore : public PassphraseStore {
public:
    std::optional<QString> read(const QString& ssid) override;
    void write(const QString& ssid, const QString& passphrase) override;
    void remove(const QString& ssid) override;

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

    // The stored record with its pass phrase filled from `passphrases`; none when nothing is
    // stored or the stored JSON is not a record (left in place, not logged).
    static std::optional<WiFiPairedCamera> load(Platform::UserDefaults& defaults, PassphraseStore& passphrases);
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
    // `manager` null: CanonCameraManager::shared(). Reads the paired record (with its pass
    // phrase); applies nothing and observes nothing yet.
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
    // Stops the dialler before a pairing dials by hand, and forgets what was applied, so that the
    // next apply (a failed pairing's "pairing failed") starts it again.
    void stopDiallerForPairing();

    // The configuration the dialler should run with; none when no camera is paired, the gate is
    // closed or the vendor pick ("prefLastCameraVendor") is nikon or sony.
    static std::optional<WiFiConfiguration> desiredConfiguration(const std::optional<WiFiPairedCamera>& paired,
                                                                 Platform::UserDefaults& defaults, bool enabled,
                                                                 quint16 port = 15740);
    // Applies with the reason "settings changed" after every change of the user defaults. Once.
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

    Platform::UserDefaults& m_defaults;
    CanonCameraManager* m_manager;
    std::shared_ptr<PassphraseStore> m_passphrases;
    std::optional<WiFiPairedCamera> m_pairedCamera;
    // Never applied (outer none) is kept apart from applied none (inner none).
    std::optional<std::optional<WiFiConfiguration>> m_lastApplied;
    bool m_observing = false;
};

} // namespace KivoPTPKit
