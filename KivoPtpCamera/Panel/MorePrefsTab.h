#pragma once
// The "More Prefs" tab of the full panel: start-up behaviour, notification settings, the Wi-Fi
// camera section (pair, detail page, forget) and the window settings (forced bottom-right
// placement, preferred mini size). Every control edits its user-defaults key directly and follows
// changes made elsewhere. The tab sits in a navigation stack so the Wi-Fi section's detail page
// opens in place. GUI thread only.

#include "KivoPTPKit/Camera/CameraVendor.h"

#include <QString>
#include <QWidget>
#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QToolButton;

namespace Platform { class UserDefaults; }
namespace KivoPTPKit { class CanonCameraManager; class WiFiPairingController; }
namespace KivoPTPUIKit { class NavigationStack; class WiFiCameraPairingSection; }

namespace KivoPtpCamera {

class CameraSession;
class PanelHostPresenter;

class MorePrefsTab : public QWidget {
    Q_OBJECT
public:
    static inline const QString keyAlwaysStartInMini = QStringLiteral("prefAlwaysStartInMini");
    static inline const QString keyActivateAtStartup = QStringLiteral("prefActivateAppAtStartup");
    static inline const QString keyShowNotification = QStringLiteral("prefShowUserNotification");
    static inline const QString keyNotificationSeconds = QStringLiteral("prefNotificationDismissSeconds");
    static inline const QString keyForceBottomRight = QStringLiteral("prefForceWindowBottomRight");
    static inline const QString keyMiniSize = QStringLiteral("prefMiniSize");

    MorePrefsTab(CameraSession& session, KivoPTPKit::WiFiPairingController& pairing, KivoPTPKit::CanonCameraManager& canon,
                 QWidget* parent = nullptr);

    // The Wi-Fi camera section for `session`: the held reason follows the vendor pick; pairing
    // opens the pairing window, forgetting asks first.
    static KivoPTPUIKit::WiFiCameraPairingSection* wifiPairingSection(CameraSession& session,
                                                                      KivoPTPKit::WiFiPairingController& pairing,
                                                                      KivoPTPKit::CanonCameraManager& canon, QWidget* parent);
    // "Held — Nikon selected" / "Held — Sony selected"; none for Canon.
    static std::optional<QString> wifiHeldReason(KivoPTPKit::CameraVendor vendor);
    // The stepper's next value: 0.5 up or down (`direction` +1 or -1), kept within 1…10.
    static double steppedSeconds(double value, int direction);
    // The notification seconds as the field shows them ("3", "3.5" in the user's locale).
    static QString secondsText(double seconds);

    // The mini-size picker chose `raw`: a mini panel changes size at once; the full panel keeps its mode.
    void applyMiniSize(const QString& raw);

    // The production tab over the shared pairing controller and Canon engine (the panel's piece).
    static void registerPanelPieces();

    QCheckBox* alwaysStartInMiniToggle() const { return m_alwaysStartInMini; }
    QCheckBox* activateAtStartupToggle() const { return m_activateAtStartup; }
    QCheckBox* showNotificationToggle() const { return m_showNotification; }
    QLineEdit* secondsField() const { return m_seconds; }
    QToolButton* stepUp() const { return m_stepUp; }
    QToolButton* stepDown() const { return m_stepDown; }
    QWidget* secondsRow() const { return m_secondsRow; }
    QCheckBox* forceBottomRightToggle() const { return m_forceBottomRight; }
    QComboBox* miniSizePicker() const { return m_miniSize; }
    KivoPTPUIKit::WiFiCameraPairingSection* wifiSection() const { return m_wifiSection; }
    KivoPTPUIKit::NavigationStack* navigation() const { return m_navigation; }

private:
    void refresh();
    bool flag(const QString& key, bool fallback) const;
    double seconds() const;
    void setSeconds(double value);

    CameraSession& m_session;
    Platform::UserDefaults& m_defaults;
    KivoPTPUIKit::NavigationStack* m_navigation = nullptr;
    QCheckBox* m_alwaysStartInMini = nullptr;
    QCheckBox* m_activateAtStartup = nullptr;
    QCheckBox* m_showNotification = nullptr;
    QWidget* m_secondsRow = nullptr;
    QLineEdit* m_seconds = nullptr;
    QToolButton* m_stepUp = nullptr;
    QToolButton* m_stepDown = nullptr;
    QCheckBox* m_forceBottomRight = nullptr;
    QComboBox* m_miniSize = nullptr;
    KivoPTPUIKit::WiFiCameraPairingSection* m_wifiSection = nullptr;
};

// Asks whether to forget the paired Wi-Fi camera ("confirm" dialog) and forgets it on "Forget".
// Nothing is shown while no camera is paired.
void confirmForgetWiFiCamera(CameraSession& session);
void confirmForgetWiFiCamera(CameraSession& session, KivoPTPKit::WiFiPairingController& pairing,
                             PanelHostPresenter& presenter);
// The confirmation's message; the middle sentence only while the camera is connected over Wi-Fi.
QString forgetWiFiCameraMessage(bool connectedOverWiFi);

} // namespace KivoPtpCamera
