#pragma once
// One pairing attempt of a Wi-Fi camera, from the press of Pair to the paired record or the note
// that says why not: on the venue network a single dial of the chosen or typed address; on the
// camera's own network joining it, finding the camera's address (gateway, subnet's first host,
// else a search) and dialling the addresses one after another.
//
// A pairing outlives the window that started it: the flow is a QObject of its own, a child of the
// pairing controller, and deletes itself when the attempt is over. Its success always reaches the
// controller and the onPaired callback; the window follows through finished() while it lives.
// GUI thread.

#include "KivoPTPKit/Canon/Engine/CanonWiFiTypes.h"
#include "KivoPTPKit/Canon/Engine/WiFiPairing.h"
#include "Platform/CancelToken.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <functional>
#include <optional>

namespace Platform {
class Clock;
class UserDefaults;
}

namespace KivoPTPKit {
class CanonCameraManager;
class WiFiLinkServices;
}

namespace KivoPTPUIKit {

class WiFiPairingFlow : public QObject {
    Q_OBJECT
public:
    enum class Mode { venue, cameraOwn };

    // What the attempt works with. `controller` and `manager` must be set.
    struct Environment {
        KivoPTPKit::WiFiPairingController* controller = nullptr;
        KivoPTPKit::CanonCameraManager* manager = nullptr;
        // The waits (gateway poll); null: the system clock.
        Platform::Clock* clock = nullptr;
        // Where the PTP/IP client identity is stored, as the engine reads it; null: the standard
        // user defaults.
        Platform::UserDefaults* defaults = nullptr;
        // The network (join, gateway, search); null: the engine's.
        KivoPTPKit::WiFiLinkServices* network = nullptr;
        double pairingTimeout = 180;
        double gatewayWaitSeconds = 10;
        double searchSeconds = 2.5;
    };

    // Fixed when Pair is pressed.
    struct Request {
        Mode mode = Mode::venue;
        KivoPTPKit::WiFiRemoteMode door = KivoPTPKit::WiFiRemoteMode::smartphone;
        // Venue: the address to dial, the chosen camera's ID (none for a typed address) and model name.
        QString host;
        std::optional<QString> expectedID;
        std::optional<QString> chosenModelName;
        // Camera's own network: the name as typed (trimmed here) and the password as typed.
        QString ssid;
        QString passphrase;
    };

    // How the attempt ended: the record handed to the controller, or the note to show.
    struct Outcome {
        std::optional<KivoPTPKit::WiFiPairedCamera> paired;
        QString note;
    };

    // Starts an attempt; it runs to its end whoever goes away meanwhile (except the controller,
    // whose child it is). `onPaired` runs once, after the controller took the record.
    // `onFinished` runs with the outcome while `observer` lives (it may run before start returns).
    static QPointer<WiFiPairingFlow> start(Environment environment, Request request,
                                           std::function<void(const KivoPTPKit::WiFiPairedCamera&)> onPaired,
                                           QObject* observer = nullptr, std::function<void(const Outcome&)> onFinished = {});
    ~WiFiPairingFlow() override;

    const Request& request() const { return m_request; }
    // Set once finished() was emitted.
    const std::optional<Outcome>& outcome() const { return m_outcome; }

    // "smartphone" / "EOS Utility", as the pairing lines name a door.
    static QString doorWord(KivoPTPKit::WiFiRemoteMode door);

    static constexpr auto didNotAnswerNote = "The camera did not answer. Put it on its Wi-Fi waiting screen and try again.";

signals:
    void finished();

private:
    WiFiPairingFlow(Environment environment, Request request,
                    std::function<void(const KivoPTPKit::WiFiPairedCamera&)> onPaired);
    static QCoro::Task<> run(QPointer<WiFiPairingFlow> self);
    static QCoro::Task<> runVenue(QPointer<WiFiPairingFlow> self);
    static QCoro::Task<> runCameraOwn(QPointer<WiFiPairingFlow> self);
    KivoPTPKit::WiFiLinkServices& network() const;
    bool dialSucceeded() const;
    // The record from the engine's state after a successful dial.
    KivoPTPKit::WiFiPairedCamera record(const QString& host, std::optional<QString> id,
                                        std::optional<KivoPTPKit::WiFiAccessPoint> accessPoint) const;
    void succeed(KivoPTPKit::WiFiPairedCamera record);
    void fail(QString note);

    Environment m_env;
    QPointer<KivoPTPKit::WiFiPairingController> m_controller;
    QPointer<KivoPTPKit::CanonCameraManager> m_manager;
    Request m_request;
    std::function<void(const KivoPTPKit::WiFiPairedCamera&)> m_onPaired;
    std::optional<Outcome> m_outcome;
    Platform::CancelToken m_token;
};

} // namespace KivoPTPUIKit
