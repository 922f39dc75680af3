#pragma once
// The pairing actions as the items of a context menu: "Pair Wi-Fi Camera…" when nothing is
// paired; otherwise the paired camera's name, copying its own network's password, pairing a
// different camera and forgetting it. The callbacks run straight from the items. The items are
// rebuilt each time the menu opens and while it is open when the record changes. GUI thread only.

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QMenu;

namespace KivoPTPKit { struct WiFiPairedCamera; class WiFiPairingController; }

namespace KivoPTPUIKit {

class WiFiPairingContextMenu : public QObject {
    Q_OBJECT
public:
    struct Item {
        enum class Kind { label, copyPassword, pair, forget };
        Kind kind;
        QString text;
        friend bool operator==(const Item&, const Item&) = default;
    };
    static QList<Item> items(const std::optional<KivoPTPKit::WiFiPairedCamera>& paired);

    // Fills `menu` (which owns this object) with the items.
    WiFiPairingContextMenu(KivoPTPKit::WiFiPairingController& controller, std::function<void()> onPair,
                           std::function<void()> onForget, QMenu* menu);

    void populate();

private:
    KivoPTPKit::WiFiPairingController& m_pairing;
    std::function<void()> m_onPair;
    std::function<void()> m_onForget;
    QMenu* m_menu;
};

} // namespace KivoPTPUIKit
