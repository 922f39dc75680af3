#pragma once
// The "wifi-pairing" window: pairs a Canon body over Wi-Fi, either on the venue network or on the
// camera's own access point. One window however often it is asked for; after a success a Done row
// closes it.

#include <QWidget>

namespace KivoPtpCamera {

// Opens the pairing window, or brings the open one forward.
void openWiFiPairingPanel();

// The window's content: the pairing sheet and, after a success, the Done row.
class WiFiPairingPanelContent : public QWidget {
    Q_OBJECT
public:
    explicit WiFiPairingPanelContent(QWidget* parent = nullptr);
};

} // namespace KivoPtpCamera
