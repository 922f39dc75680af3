#pragma once
// The "Camera Settings" tab of the full panel: the vendor section (which engine the application
// uses, and a menu to pick Automatic, Canon, Nikon or Sony) above the shared camera settings
// screen for the router's active engine, wired to the application's windows (diagnose benches
// in the "diagnose" auxiliary window, dialogs through the panel host presenter). The screen is
// rebuilt whenever the active vendor changes. GUI thread only.

#include "KivoPTPKit/Camera/PTPConnectionState.h"
#include "KivoPTPKit/Camera/CameraVendor.h"
#include "KivoPTPUIKit/PTPCameraSettingsScreen.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class QMenu;
class QToolButton;

namespace Platform { class UserDefaults; }
namespace KivoPTPKit { class CameraVendorRouter; class PTPCameraManaging; }
namespace KivoPTPUIKit { class ElidedLabel; class PTPCameraSettingsScreen; class StatusDot; }

namespace KivoPtpCamera {

class CameraSession;

class CameraVendorSection : public QWidget {
    Q_OBJECT
public:
    struct VendorEntry {
        KivoPTPKit::CameraVendor vendor;
        QString title;
        KivoPTPKit::PTPCameraManaging* engine;
    };
    enum class Dot { grey, yellow, green, red };

    // The section's decisions, from the router and the engines' published state.
    struct Rules {
        static QList<VendorEntry> entries(const KivoPTPKit::CameraVendorRouter& router);
        static std::optional<VendorEntry> currentEntry(const KivoPTPKit::CameraVendorRouter& router);
        static QString titleLine(const KivoPTPKit::CameraVendorRouter& router);
        static QString subtitle(const KivoPTPKit::CameraVendorRouter& router);
        static QString statusDetail(const KivoPTPKit::CameraVendorRouter& router, const VendorEntry& entry);
        static Dot dot(const KivoPTPKit::CameraVendorRouter& router);
        // The Wi-Fi mark's symbol, given what the Canon engine's pipe answers.
        static std::optional<QString> wifiMark(const KivoPTPKit::CameraVendorRouter& router,
                                               const std::optional<QString>& canonPipeSymbol);
        // "<title> — <detail>"
        static QString itemText(const QString& title, const QString& detail);
    };

    CameraVendorSection(CameraSession& session, QWidget* parent = nullptr);

    QMenu* menu() const { return m_menu; }
    QString shownTitle() const;
    QString shownSubtitle() const;
    QString drawnSubtitle() const; // as drawn at the section's width
    QColor dotColor() const;
    bool showsWiFiMark() const;
    static QColor color(Dot dot);

private:
    void refresh();
    void rebuildMenu();
    void observeEngines();

    CameraSession& m_session;
    QToolButton* m_picker = nullptr;
    QMenu* m_menu = nullptr;
    KivoPTPUIKit::StatusDot* m_dot = nullptr;
    class QLabel* m_title = nullptr;
    KivoPTPUIKit::ElidedLabel* m_subtitle = nullptr;
};

class CameraSettingsTab : public QWidget {
    Q_OBJECT
public:
    static inline const QString keyAllowRawFormat = QStringLiteral("prefAllowRawFormat");

    CameraSettingsTab(CameraSession& session, Platform::UserDefaults& defaults, QWidget* parent = nullptr);

    // The "diagnose" auxiliary window with the Canon bench, or with the Nikon bench over the
    // Nikon camera model's engine (one window for both).
    static void openDiagnosePanel();
    static void openNikonBenchPanel(KivoPTPKit::PTPCameraManaging& nikonCamera);

    CameraVendorSection* vendorSection() const { return m_vendorSection; }
    KivoPTPUIKit::PTPCameraSettingsScreen* screen() const { return m_screen; }

private:
    void rebuildScreen();
    void revealSavedImagesFolder();

    CameraSession& m_session;
    Platform::UserDefaults& m_defaults;
    CameraVendorSection* m_vendorSection = nullptr;
    QPointer<KivoPTPUIKit::PTPCameraSettingsScreen> m_screen;
    std::optional<KivoPTPKit::CameraVendor> m_screenVendor;
};

} // namespace KivoPtpCamera
