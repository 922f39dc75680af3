#pragma once
// The Wi-Fi vocabulary of the Canon engine: the door a Wi-Fi connection uses, the error of a
// wrong camera answering, and the configuration the Wi-Fi monitor dials with.

#include "KivoPTPKit/WiFi/WiFiNetwork.h"

#include <QString>
#include <exception>
#include <optional>

namespace KivoPTPKit {

// The camera's remote function a Wi-Fi connection goes through; the raw value is the value
// SetRemoteMode sends.
enum class WiFiRemoteMode : quint32 {
    computer = 1,     // "EOS Utility door": the remote-control connection for a computer
    smartphone = 21,  // "smartphone door": the connection for a smartphone app
};
// 1 and 21 only.
std::optional<WiFiRemoteMode> wifiRemoteModeFromRaw(quint32 raw);

// A camera of another identity answered the dial. what(): "<name> answered — not the paired
// camera. …", with "A different camera" for an empty name.
class WiFiPairingError : public std::exception {
public:
    static WiFiPairingError differentCamera(QString name);
    const QString& name() const { return m_name; }
    QString errorDescription() const { return QString::fromUtf8(m_what); }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    explicit WiFiPairingError(QString name);
    QString m_name;
    QByteArray m_what;
};

// What the Wi-Fi monitor dials. Equal when all five fields are equal (the pass phrase too).
struct WiFiConfiguration {
    // Trims spaces and tabs around `host` (an empty host becomes none) and reduces `cameraID`
    // to its normalised form (none when no hexadecimal digit is left).
    WiFiConfiguration(std::optional<QString> host, quint16 port, WiFiRemoteMode remoteMode,
                      std::optional<QString> cameraID, std::optional<WiFiAccessPoint> accessPoint);

    std::optional<QString> host;           // an address hint; none: any answering camera's address
    quint16 port = 15740;
    WiFiRemoteMode remoteMode = WiFiRemoteMode::computer;
    std::optional<QString> cameraID;       // none accepts any camera
    std::optional<WiFiAccessPoint> accessPoint;   // the camera's own network; none on a venue network

    friend bool operator==(const WiFiConfiguration&, const WiFiConfiguration&) = default;
};

} // namespace KivoPTPKit
