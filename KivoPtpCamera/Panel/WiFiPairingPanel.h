#pragma once
// The "wifi-pairing" window: pairs a Canon body over Wi-Fi, either on the venue network or on the
// camera's own access point. One window however often it is asked for; after a success a Done row
// closes it. The window does not close by itself: the sheet shows its own result. GUI thread only.

#include <QPointer>
#include <QWidget>

class QPushButton;
namespace KivoPTPKit {
class CanonCameraManager;
class WiFiPairingController;
}
namespace KivoPTPUIKit { class WiFiPairingView; }

namespace KivoPtpCamera {

// Opens the pairing window over the shared pairing controller and Canon engine, or brings the open
// one forward.
void openWiFiPairingPanel();
void openWiFiPairingPanel(KivoPTPKit::WiFiPairingController& controller, KivoPTPKit::CanonCameraManager& manager);

// The window's content: the pairing sheet and, once it reported a pairing, the Done row.
class WiFiPairingPanelContent : public QWidget {
    Q_OBJECT
public:
    WiFiPairingPanelContent(KivoPTPKit::WiFiPairingController& controller, KivoPTPKit::CanonCameraManager& manager,
                            QWidget* parent = nullptr);

    bool didPair() const { return m_didPair; }
    KivoPTPUIKit::WiFiPairingView* pairingView() const { return m_view; }
    QPushButton* doneButton() const { return m_done; }

    static constexpr auto key = "wifi-pairing";

private:
    void pairingSucceeded();

    bool m_didPair = false;
    KivoPTPUIKit::WiFiPairingView* m_view = nullptr;
    QWidget* m_doneRow = nullptr;
    QPushButton* m_done = nullptr;
};

} // namespace KivoPtpCamera
