/*
 * Fills a QMenu with the pairing actions that fit the current record. The static items function
 * chooses the entries from the record alone, and populate turns them into actions and connects
 * them. populate runs at construction, at each opening, and on a record change while the menu is
 * visible.
 */
#include "KivoPTPUIKit/WiFiPairingContextMenu.h"

#include "KivoPTPKit/Canon/Engine/WiFiPairing.h"
#include "KivoPTPUIKit/WiFiLinkFacts.h"
#include "KivoPTPUIKit/WiFiPairedCameraDetail.h"

#include <QMenu>

namespace KivoPTPUIKit {

using Kind = WiFiPairingContextMenu::Item::Kind;

QList<WiFiPairingContextMenu::Item> WiFiPairingContextMenu::items(const std::optional<KivoPTPKit::WiFiPairedCamera>& paired)
{
    if (!paired) return {{Kind::pair, QStringLiteral("Pair Wi-Fi Camera…")}};
    QList<Item> out{{Kind::label, QStringLiteral("Wi-Fi: ") + paired->displayName()}};
    // A network without a password has nothing to copy, so an empty passphrase leaves the entry
    // out.
    if (paired->accessPoint && !paired->accessPoint->passphrase.isEmpty()) {
        out.append({Kind::copyPassword, QStringLiteral("Copy Camera Wi-Fi Password")});
    }
    out.append({Kind::pair, QStringLiteral("Pair a Different Wi-Fi Camera…")});
    out.append({Kind::forget, QStringLiteral("Forget Wi-Fi Camera…")});
    return out;
}

// Being a child of the menu, this object is destroyed with it, so it needs no separate owner.
WiFiPairingContextMenu::WiFiPairingContextMenu(KivoPTPKit::WiFiPairingController& controller, std::function<void()> onPair,
                                               std::function<void()> onForget, QMenu* menu)
    : QObject(menu), m_pairing(controller), m_onPair(std::move(onPair)), m_onForget(std::move(onForget)), m_menu(menu)
{
    connect(menu, &QMenu::aboutToShow, this, &WiFiPairingContextMenu::populate);
    connect(&controller, &KivoPTPKit::WiFiPairingController::pairedCameraChanged, this, [this] {
        if (m_menu->isVisible()) populate();
    });
    populate();
}

void WiFiPairingContextMenu::populate()
{
    // clear also deletes the actions the menu owns, and their connections with them, so repeated
    // calls do not pile up. It empties the whole menu, so entries added by the host would go too.
    m_menu->clear();
    for (const Item& item : items(m_pairing.pairedCamera())) {
        QAction* action = m_menu->addAction(literalActionText(item.text));
        switch (item.kind) {
        case Kind::label: action->setEnabled(false); break;
        case Kind::copyPassword:
            connect(action, &QAction::triggered, this, [this] {
                // Read when chosen: the record may have changed since the menu opened.
                const auto camera = m_pairing.pairedCamera();
                if (camera && camera->accessPoint) WiFiPairedCameraDetail::copyPassphrase(camera->accessPoint->passphrase);
            });
            break;
        case Kind::pair:
            connect(action, &QAction::triggered, this, [this] {
                if (m_onPair) m_onPair();
            });
            break;
        case Kind::forget:
            connect(action, &QAction::triggered, this, [this] {
                if (m_onForget) m_onForget();
            });
            break;
        }
    }
}

} // namespace KivoPTPUIKit
