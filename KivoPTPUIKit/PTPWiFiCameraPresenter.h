#pragma once
// The Wi-Fi test panel without widgets: finds Canon bodies that announce themselves on the
// local network, connects one through the Canon engine's PTP/IP connect, takes a photo, and
// keeps the step log of what it did and what the engine reported. It neither records a pairing
// nor reads the paired camera, and it leaves the engine's Wi-Fi dialler alone.
//
// GUI thread only. The find, connect and shutter actions each start one coroutine that awaits
// the discovery or the engine; the engine's operations are not cancelled when the panel goes
// (the engine owns them), the panel's own waits are.

#include "KivoPTPKit/Canon/Engine/CanonWiFiTypes.h"
#include "KivoPTPKit/WiFi/CanonWiFiDiscovery.h"
#include "KivoPTPKit/Camera/PTPConnectionState.h"
#include "KivoPTPUIKit/PTPWiFiStepLog.h"
#include "Platform/CancelToken.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>
#include <functional>
#include <optional>

namespace Platform {
class Clock;
class UserDefaults;
}
namespace KivoPTPKit { class CanonCameraManager; }

namespace KivoPTPUIKit {

// What the panel works with besides the engine; tests aim it at loopback.
struct PTPWiFiCameraEnvironment {
    using Search = std::function<QCoro::Task<KivoPTPKit::CanonWiFiDiscovery::Outcome>(double timeoutSeconds)>;
    Platform::UserDefaults* defaults = nullptr;   // null: the standard user defaults
    Platform::Clock* clock = nullptr;             // null: the system clock (step times, waits)
    Search search;                                // empty: the SSDP search of this process
    quint16 port = 15740;                         // the PTP/IP port dialled
};

class PTPWiFiCameraPresenter : public QObject {
    Q_OBJECT
public:
    using Engine = KivoPTPKit::CanonCameraManager;
    using Camera = KivoPTPKit::DiscoveredWiFiCamera;
    using Outcome = KivoPTPKit::CanonWiFiDiscovery::Outcome;
    using Search = PTPWiFiCameraEnvironment::Search;

    static constexpr auto lastHostKey = "KivoPTPUIKit.wifi.lastHost";
    static constexpr auto doorKey = "KivoPTPUIKit.wifi.door";
    static constexpr double searchSeconds = 2.5;
    static constexpr int permissionRetryMs = 2500;
    static constexpr double pairingTimeoutSeconds = 180;

    using Environment = PTPWiFiCameraEnvironment;

    // `manager` null: the shared Canon engine.
    explicit PTPWiFiCameraPresenter(Engine* manager, Environment environment = {}, QObject* parent = nullptr);
    ~PTPWiFiCameraPresenter() override;

    Engine* manager() const;

    // --- state -----------------------------------------------------------------------------------
    // The persisted address and door; the address keeps the blanks it was typed with.
    QString host() const;
    void setHost(const QString& host);
    QString doorRaw() const;
    void setDoorRaw(const QString& door);
    QList<Camera> discovered() const { return m_discovered; }
    bool isDiscovering() const { return m_isDiscovering; }
    bool isConnecting() const { return m_isConnecting; }
    const PTPWiFiStepLog& stepLog() const { return m_log; }
    const QList<PTPWiFiStep>& steps() const { return m_log.steps(); }
    std::optional<QString> lastPhotoLine() const { return m_lastPhotoLine; }
    int photoCountAtConnect() const { return m_photoCountAtConnect; }
    std::optional<QDateTime> connectStarted() const { return m_connectStarted; }
    // The engine's transport is Wi-Fi and it is connected.
    bool isWiFiConnected() const;

    // --- what the screen shows -------------------------------------------------------------------
    static QString title() { return QStringLiteral("Wi-Fi Camera"); }
    static QString benchTitle() { return QStringLiteral("Diagnose over Wi-Fi"); }
    QString findTitle() const;
    bool canFind() const { return !m_isDiscovering && !m_isConnecting; }
    QString connectTitle() const;
    bool canConnect() const;
    bool showsDisconnect() const { return isWiFiConnected() || m_isConnecting; }
    // The door picker and the address field.
    bool canEditAddress() const { return !m_isConnecting && !isWiFiConnected(); }
    // Take Photo, the diagnose link, the preview and the live rows.
    bool canUseCamera() const { return isWiFiConnected(); }
    QList<PTPWiFiStepLog::LiveRow> liveRows() const;
    // The found camera's row: its model (or "Canon camera"), "<host> — <door>", and whether it
    // carries the checkmark (its host is the stored address).
    static QString rowTitle(const Camera& camera);
    static QString rowDetail(const Camera& camera);
    bool isChosen(const Camera& camera) const { return camera.host == host(); }

    // The two doors in picker order: value and text.
    static QList<std::pair<QString, QString>> doorChoices();
    // "Remote control (EOS Utility)" for "computer", else "Connect to smartphone".
    static QString doorTitle(const QString& door);
    // computer for "computer" exactly, smartphone for anything else.
    static KivoPTPKit::WiFiRemoteMode remoteMode(const QString& door);
    // The door a search takes from a camera's service: "smartphone", "computer", or `current`
    // when the service names neither.
    static QString announcedDoor(const QString& service, const QString& current);
    // The address without the spaces and tabs around it (line breaks stay).
    static QString trimmedHost(const QString& host);

    // --- actions ---------------------------------------------------------------------------------
    void findCameras();
    void chooseCamera(const Camera& camera);
    void connectToHost();
    void disconnectCamera();
    void takePhoto();
    // Appends a step and writes it to the log (category "ptpip.ui", info level for both kinds).
    void addStep(const QString& text, bool isError = false);

    // --- reactions to the engine (run only while the panel is shown) -----------------------------
    // The view calls these when it is shown and hidden; showing replays the connection state
    // when the engine is on Wi-Fi.
    void appeared();
    void disappeared();
    bool isShown() const { return m_shown; }
    void connectionStateChanged(const KivoPTPKit::PTPConnectionState& state);
    void photoCountChanged(int count);
    void errorMessageChanged(const std::optional<QString>& message);
    void statusLineChanged(const QString& text);

signals:
    // Anything the screen shows changed: the panel's own state or the engine's.
    void changed();

private:
    bool onWiFi() const;
    void setDiscovering(bool on);
    void setConnecting(bool on);
    void takeOutcome(const Outcome& outcome);
    static QCoro::Task<> findTask(QPointer<PTPWiFiCameraPresenter> self, Search search, Platform::Clock* clock,
                                  Platform::CancelToken token);
    static QCoro::Task<> connectTask(QPointer<PTPWiFiCameraPresenter> self, QPointer<Engine> engine, QString host, quint16 port,
                                     KivoPTPKit::WiFiRemoteMode mode);

    QPointer<Engine> m_engine;
    Platform::UserDefaults& m_defaults;
    Platform::Clock& m_clock;
    Search m_search;
    quint16 m_port;
    Platform::CancelToken m_lifetime;

    QList<Camera> m_discovered;
    bool m_isDiscovering = false;
    bool m_isConnecting = false;
    PTPWiFiStepLog m_log;
    std::optional<QString> m_lastPhotoLine;
    int m_photoCountAtConnect = 0;
    QSet<QUrl> m_photosSeen;   // the saved photos listed at the last count
    std::optional<QDateTime> m_connectStarted;
    bool m_shown = false;
    QList<QMetaObject::Connection> m_reactions;
};

} // namespace KivoPTPUIKit
