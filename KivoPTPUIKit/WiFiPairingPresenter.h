#pragma once
// The pairing sheet's state and texts, without widgets: the network arrangement (venue Wi-Fi or
// the camera's own), the search for cameras on this network and the choice among them or a typed
// address, the camera-network name, password and scan, and the Pair action, which hands the
// attempt to a WiFiPairingFlow and follows it while the sheet lives. Everything the sheet shows
// is a function of this object's state and of the controller's and engine's published state.
// GUI thread only.

#include "KivoPTPKit/Canon/Engine/CanonWiFiTypes.h"
#include "KivoPTPKit/WiFi/CanonWiFiDiscovery.h"
#include "KivoPTPKit/WiFi/WiFiNetwork.h"
#include "KivoPTPKit/Canon/Engine/WiFiPairing.h"
#include "KivoPTPUIKit/WiFiPairingFlow.h"
#include "Platform/CancelToken.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <functional>
#include <optional>

namespace KivoPTPUIKit {

class WiFiPairingPresenter : public QObject {
    Q_OBJECT
public:
    using Mode = WiFiPairingFlow::Mode;
    using Environment = WiFiPairingFlow::Environment;
    using LocationAccess = KivoPTPKit::WiFiNetworkJoiner::LocationAccess;

    // One row of the camera list.
    struct CameraRow {
        QString id;
        QString title;      // model name, or "Canon camera"
        QString subtitle;   // "<host> — <door description>"
        bool selected = false;
        bool paired = false;
        friend bool operator==(const CameraRow&, const CameraRow&) = default;
    };
    // The Permission section; shown only while location access is not allowed.
    struct PermissionSection {
        bool denied = false;
        QString symbol;     // "location.slash" (red) or "location"
        QString title;
        QString caption;
        QString button;     // "Open Settings" or "Allow"
        friend bool operator==(const PermissionSection&, const PermissionSection&) = default;
    };

    // `onPaired` runs once after a successful pairing, even when this presenter is gone by then.
    WiFiPairingPresenter(Environment environment, std::function<void(const KivoPTPKit::WiFiPairedCamera&)> onPaired,
                         QObject* parent = nullptr);
    ~WiFiPairingPresenter() override;

    // --- state ------------------------------------------------------------------------------
    Mode mode() const { return m_mode; }
    const QList<KivoPTPKit::DiscoveredWiFiCamera>& discovered() const { return m_discovered; }
    const std::optional<QString>& discoveryNote() const { return m_discoveryNote; }
    bool isDiscovering() const { return m_discovering; }
    const std::optional<KivoPTPKit::DiscoveredWiFiCamera>& chosen() const { return m_chosen; }
    const QString& typedHost() const { return m_typedHost; }
    KivoPTPKit::WiFiRemoteMode door() const { return m_door; }
    bool isPairing() const { return m_pairing; }
    const std::optional<QString>& pairingNote() const { return m_pairingNote; }
    const std::optional<QString>& pairedName() const { return m_pairedName; }
    const QString& apSSID() const { return m_apSSID; }
    const QString& apPassphrase() const { return m_apPassphrase; }
    const QStringList& apScan() const { return m_apScan; }
    bool isScanning() const { return m_scanning; }
    bool showPassphrase() const { return m_showPassphrase; }
    LocationAccess locationAccess() const { return m_locationAccess; }
    KivoPTPKit::WiFiPairingController* controller() const { return m_env.controller; }

    // --- rules and texts --------------------------------------------------------------------
    // The chosen camera's host, else the typed address trimmed of spaces and tabs, else none.
    std::optional<QString> venueHost() const;
    bool pairEnabled() const;
    bool findEnabled() const { return !m_discovering && !m_pairing; }
    bool scanEnabled() const { return !m_scanning && !m_pairing; }
    static QString modeFooter(Mode mode);
    // The text under the Pair button while an attempt runs.
    QString progressText() const;
    // The success row's text; meaningful once pairedName() is set.
    QString successText() const;
    QList<CameraRow> cameraRows() const;
    // "No camera answered yet." or the note, while the list is empty and no search runs.
    std::optional<QString> emptyListNote() const;
    // The note under a non-empty list.
    std::optional<QString> listNote() const;
    std::optional<PermissionSection> permissionSection() const;
    // Scan result rows: name and whether it is the current name.
    QList<std::pair<QString, bool>> scanRows() const;
    // The computer door for a service that names "WFT", else the smartphone door.
    static KivoPTPKit::WiFiRemoteMode doorFor(const KivoPTPKit::DiscoveredWiFiCamera& camera);

    static constexpr auto noAnswerNote =
        "No camera answered. Is it on its Wi-Fi waiting screen, on this network? You can also type its address below.";
    static constexpr auto usbNote = "A USB camera is connected. Unplug the cable, then Pair.";
    static constexpr auto noIdentityNote =
        "This camera did not announce an identity, so it cannot be paired by ID. Try Find again, or type its address.";
    static constexpr auto noNetworkInRangeNote = "No camera network in range. Turn the camera's Wi-Fi on, or type its name.";

    // --- actions ----------------------------------------------------------------------------
    // The sheet's opening: location access, then either the paired camera's own network filled
    // in or a search. Ends early when the presenter goes.
    QCoro::Task<> prepareOnAppear();
    QCoro::Task<> findCameras();
    QCoro::Task<> scanForCameraNetworks();
    QCoro::Task<> allowLocationAccess();
    void setMode(Mode mode);
    void choose(const KivoPTPKit::DiscoveredWiFiCamera& camera);
    void setTypedHost(const QString& text);
    void setDoor(KivoPTPKit::WiFiRemoteMode door);
    void setApSSID(const QString& text);
    void setApPassphrase(const QString& text);
    void toggleShowPassphrase();
    // Pair: the USB check, then the attempt as a flow of its own. The flow, when one started.
    QPointer<WiFiPairingFlow> pressPair();

signals:
    void changed();

private:
    static QCoro::Task<> find(QPointer<WiFiPairingPresenter> self);
    void flowFinished(const WiFiPairingFlow::Outcome& outcome);
    KivoPTPKit::WiFiLinkServices& network() const;

    Environment m_env;
    std::function<void(const KivoPTPKit::WiFiPairedCamera&)> m_onPaired;
    Platform::CancelToken m_token;

    Mode m_mode = Mode::venue;
    QList<KivoPTPKit::DiscoveredWiFiCamera> m_discovered;
    std::optional<QString> m_discoveryNote;
    bool m_discovering = false;
    std::optional<KivoPTPKit::DiscoveredWiFiCamera> m_chosen;
    QString m_typedHost;
    KivoPTPKit::WiFiRemoteMode m_door = KivoPTPKit::WiFiRemoteMode::smartphone;
    bool m_pairing = false;
    std::optional<QString> m_pairingNote;
    std::optional<QString> m_pairedName;
    QString m_apSSID;
    QString m_apPassphrase;
    QStringList m_apScan;
    bool m_scanning = false;
    bool m_showPassphrase = false;
    LocationAccess m_locationAccess = LocationAccess::notDetermined;
};

} // namespace KivoPTPUIKit
