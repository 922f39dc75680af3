#pragma once
// The camera status banner for hosts: one engine's state as a card (icon, title, subtitle and
// a network line on a rounded translucent tile) or as one compact row. The transport and the
// Wi-Fi link always come from the Canon engine, whichever engine is shown. `content()` is the
// pure presenter; the widget redraws when the engine or the Canon link changes. Display only.
// GUI thread only.

#include "KivoPTPKit/Camera/PTPConnectionState.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QTimer;

namespace KivoPTPKit { class PTPCameraManaging; }
namespace KivoUIKit { class ActivitySpinner; }

namespace KivoPTPUIKit {

class SDCardCameraComboIcon;

class PTPCameraStatusBanner : public QWidget {
    Q_OBJECT
public:
    enum class Layout { card, compact };

    // What the banner reads of the Canon engine's transport and Wi-Fi link.
    struct LinkFacts {
        bool transportIsWiFi = false;
        bool isWiFiMonitorActive = false;
        bool isOnWiFi = false;
        std::optional<QString> currentSSID;
        bool isOnCameraNetwork = false;
        std::optional<QDateTime> cameraNetworkJoinStartedAt;
    };
    // Where the banner finds the Canon link; the application registers it (empty: no link).
    struct LinkSource {
        std::function<LinkFacts()> facts;
        std::function<void(QObject* context, std::function<void()> handler)> observe;
    };
    static LinkSource& canonLink();

    struct EngineFacts {
        KivoPTPKit::PTPConnectionState state;
        QString cameraName;
        QString cameraManufacturer;
        bool isApplyingPreset = false;
        int savedPhotoURLCount = 0;
        bool isDownloading = false;
        std::optional<QString> saveTrouble = std::nullopt;  // photos waiting for a save that failed, and why
    };

    enum class ActivityColor { blue, green, red };
    enum class BaseIcon { spinner, disconnected, searching, connected, error };
    struct NetworkLine {
        QString symbol;
        QString text;
        bool orange = false;
        std::optional<QDateTime> joiningSince;   // the live elapsed timer of the joining line
        friend bool operator==(const NetworkLine&, const NetworkLine&) = default;
    };
    struct Content {
        QString title;
        std::optional<QString> activity;
        ActivityColor activityColor = ActivityColor::green;
        QString subtitle;
        std::optional<QString> transportSymbol;
        BaseIcon baseIcon = BaseIcon::disconnected;
        std::optional<NetworkLine> networkLine;
        // The compact row's detail after the separator; none for a connected camera without activity.
        std::optional<QString> compactDetail;
        friend bool operator==(const Content&, const Content&) = default;
    };
    static Content content(const EngineFacts& engine, const LinkFacts& link, bool showsActivity);

    PTPCameraStatusBanner(KivoPTPKit::PTPCameraManaging* manager, Layout layout, bool showsActivity,
                          QWidget* parent = nullptr);

    Content currentContent() const { return m_content; }
    // The card combo icon of a make that reports card backup, else null.
    SDCardCameraComboIcon* comboIcon() const { return m_combo; }
    // The status icon's spinner, shown while a preset loads or a camera connects.
    KivoUIKit::ActivitySpinner* spinner() const { return m_spinner; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();

    QPointer<KivoPTPKit::PTPCameraManaging> m_manager;
    Layout m_layout;
    bool m_showsActivity;
    Content m_content;
    SDCardCameraComboIcon* m_combo = nullptr;
    QLabel* m_baseIcon = nullptr;
    KivoUIKit::ActivitySpinner* m_spinner = nullptr;
    QLabel* m_transport = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QLabel* m_network = nullptr;
    QTimer* m_joinTimer = nullptr;
};

} // namespace KivoPTPUIKit
