/*
 * Turns the camera's connection state and card slots into menu options, and a choice into a stored
 * key that is then applied. The static functions work from their arguments alone; the members of
 * the same name feed them the camera's current values, or a disconnected state once the camera is
 * gone. The camera's card-backup notifications are passed on as changed(), after which a view
 * reads everything again.
 */
#include "KivoPTPUIKit/CardBackupPicker.h"

#include "KivoPTPKit/Canon/Engine/CanonCamera.h"
#include "KivoPTPKit/Canon/Engine/CanonVendorPieces.h"

namespace KivoPTPUIKit {

using KivoPTPKit::CardSlot;

namespace {

// The result points into the caller's list, so it is good only while that list lives unchanged.
// When two entries share a number, the first one wins.
const CardSlot* firstSlot(int number, const QList<CardSlot>& cardSlotList)
{
    for (const CardSlot& slot : cardSlotList) {
        if (slot.slot == number) return &slot;
    }
    return nullptr;
}

} // namespace

QString CardBackupPicker::footer()
{
    return QStringLiteral("With a card selected, every shot is saved to that card AND transferred to this device. If "
                          "the card is missing when the camera connects, photos transfer to this device only. Saved "
                          "per camera model — each body remembers its own choice; connect a camera to change it.");
}

QString CardBackupPicker::slotDetailText(int slot, bool connected, const QList<CardSlot>& cardSlotList)
{
    if (!connected) return QStringLiteral("Connect a camera to detect");
    const CardSlot* card = firstSlot(slot, cardSlotList);
    if (!card) return QStringLiteral("Not present on this camera");
    if (!card->hasMedia) return QStringLiteral("Slot empty");
    QStringList parts;
    // Either part may be absent: a card with only the label EOS reads "EOS" in quotes, and one
    // with neither reads Card detected.
    if (const auto capacity = card->capacityFullText()) parts << *capacity;
    if (card->label && !card->label->isEmpty()) parts << QLatin1Char('"') + *card->label + QLatin1Char('"');
    return parts.isEmpty() ? QStringLiteral("Card detected") : parts.join(QLatin1Char(' '));
}

QList<CardBackupOption> CardBackupPicker::options(bool connected, const QList<CardSlot>& cardSlotList)
{
    QList<CardBackupOption> out{{QStringLiteral("off"), QStringLiteral("Off"),
                                 connected ? QStringLiteral("Photos transfer to this device only")
                                           : QStringLiteral("Connect a camera to change"),
                                 connected}};
    // Both items are listed whatever the camera reports. When connected with a card only in slot
    // 1, off and card1 are enabled and card2 is shown disabled as Slot empty.
    for (int number : {1, 2}) {
        const CardSlot* card = firstSlot(number, cardSlotList);
        out << CardBackupOption{QStringLiteral("card%1").arg(number), QStringLiteral("Card %1").arg(number),
                                slotDetailText(number, connected, cardSlotList), connected && card && card->hasMedia};
    }
    return out;
}

QString CardBackupPicker::selectedTitle(const QList<CardBackupOption>& options, const QString& key)
{
    for (const CardBackupOption& option : options) {
        if (option.value == key) return option.title;
    }
    return QStringLiteral("Off");
}

CardBackupPicker::CardBackupPicker(KivoPTPKit::CanonCamera& camera, QObject* parent)
    : CardBackupPickerModel(parent), m_camera(&camera)
{
    camera.observeCardBackup(this, [this] { emit changed(); });
}

QList<CardBackupOption> CardBackupPicker::options() const
{
    // Without a camera the menu keeps its three items, all disabled.
    if (!m_camera) return options(false, {});
    return options(m_camera->connectionState().isConnected(), m_camera->cardSlots());
}

QString CardBackupPicker::selectedTitle() const
{
    return selectedTitle(options(), m_camera ? m_camera->cardBackupSlot() : QString());
}

bool CardBackupPicker::isMarked(const CardBackupOption& option) const
{
    // Only the stored key counts, so card2 stays marked even while slot 2 is empty and its item is
    // disabled.
    return m_camera && option.value == m_camera->cardBackupSlot();
}

void CardBackupPicker::choose(const CardBackupOption& option)
{
    if (!m_camera || isMarked(option)) return;
    // The key must be set first: the call that applies the destination takes no argument and works
    // from what the camera already holds.
    m_camera->setCardBackupSlot(option.value);
    // The engine's task: it runs to its end even when this picker goes away.
    m_camera->applyConfiguredCaptureDestination();
}

void CardBackupPicker::refreshCardSlots()
{
    if (m_camera && m_camera->connectionState().isConnected()) m_camera->refreshCardSlots();
}

KivoPTPKit::VendorPieces canonScreenPieces(KivoPTPKit::CanonCamera& camera)
{
    KivoPTPKit::VendorPieces pieces = KivoPTPKit::canonVendorPieces(camera);
    // The factory may be called after the camera is destroyed; the guarded pointer makes it return
    // null then instead of using a dead reference.
    const QPointer<KivoPTPKit::CanonCamera> model(&camera);
    pieces.makeCardBackupPicker = [model](QObject* parent) -> QObject* {
        return model ? new CardBackupPicker(*model, parent) : nullptr;
    };
    return pieces;
}

} // namespace KivoPTPUIKit
