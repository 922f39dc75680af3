#pragma once
// The "Wi-Fi Camera" section of a preferences form: in one row whether a Canon is paired for
// Wi-Fi use, what the link does right now and what to do next. It offers "Pair…" when nothing is
// paired; a paired row opens the paired camera's detail page on the nearest NavigationStack.
// The section pairs and forgets nothing itself: both requests go to the host's callbacks, and
// the section follows the controller's published record. GUI thread only.

#include "KivoPTPUIKit/WiFiLinkFacts.h"

#include <QColor>
#include <QGroupBox>
#include <QString>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace KivoPTPUIKit {

class StatusDot;

class WiFiCameraPairingSection : public QGroupBox {
    Q_OBJECT
public:
    enum class Dot { gray, yellow, green };

    // The section's decisions over one snapshot of the link.
    struct Rules {
        static Dot dot(const WiFiLinkFacts& facts);
        // "Not paired", or "<display name> · camera Wi-Fi" / "… · venue Wi-Fi".
        static QString title(const WiFiLinkFacts& facts);
        static QString caption(const WiFiLinkFacts& facts, const std::optional<QString>& heldReason);
        static QString footer(const WiFiLinkFacts& facts);
        // "Pair with <model or it>…" while another Canon answers in place of the paired one.
        static std::optional<QString> strangerButtonTitle(const WiFiLinkFacts& facts);
    };
    static QColor color(Dot dot);

    WiFiCameraPairingSection(KivoPTPKit::WiFiPairingController& controller, KivoPTPKit::CanonCameraManager& manager,
                             std::optional<QString> heldReason, std::function<void()> onPair,
                             std::function<void()> onForget, QWidget* parent = nullptr);

    // The host's reason changed (the section shows it in place of a paired camera's link state).
    void setHeldReason(std::optional<QString> heldReason);
    // Opens the detail page (what selecting the paired row does); nothing while unpaired.
    void openDetail();

    QString shownTitle() const;
    QString shownCaption() const;
    QString shownFooter() const;
    bool titleIsSemibold() const;
    QColor dotColor() const;
    QPushButton* pairButton() const { return m_pairButton; }
    QPushButton* strangerButton() const { return m_strangerButton; }
    // The paired row opens the detail page (false while unpaired).
    bool isLink() const { return m_linked; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    KivoPTPKit::WiFiPairingController& m_pairing;
    KivoPTPKit::CanonCameraManager& m_core;
    std::optional<QString> m_heldReason;
    std::function<void()> m_onPair;
    std::function<void()> m_onForget;
    QWidget* m_row = nullptr;
    StatusDot* m_dot = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_caption = nullptr;
    QLabel* m_chevron = nullptr;
    QPushButton* m_pairButton = nullptr;
    QPushButton* m_strangerButton = nullptr;
    QLabel* m_footer = nullptr;
    bool m_linked = false;
};

} // namespace KivoPTPUIKit
