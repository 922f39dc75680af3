/*
 * Presents the camera's stored backup slot as a two-way choice. Nothing is cached here: titles,
 * marks and details are worked out from the camera on each call, and the camera's signals are
 * passed on to changed. A choice is written straight to the camera model, whose pointer is guarded
 * because the camera may go first.
 */
#include "KivoPTPUIKit/NikonCardBackupPicker.h"

#include "KivoPTPKit/Nikon/Engine/NikonCamera.h"

namespace KivoPTPUIKit {

namespace {
const QString kOff = QStringLiteral("off");
const QString kCard = QStringLiteral("card1");

QCoro::Task<> refresh(QPointer<KivoPTPKit::NikonCamera> camera, Platform::CancelToken token)
{
    if (!camera || token.isCancelled()) co_return;
    co_await camera->refreshCardSlots();
}
} // namespace

const QString NikonCardBackupPicker::footerTextValue = QStringLiteral(
    "With Card selected, every shot is written to the camera's card and then transferred to this device; the card keeps "
    "its copy. If no card is present when the camera connects, photos transfer to this device only. On a two-slot body "
    "the camera's own Primary Slot setting decides which card. Saved per camera model — connect a camera to change it.");

NikonCardBackupPicker::NikonCardBackupPicker(KivoPTPKit::NikonCamera& camera, QObject* parent)
    : CardBackupPickerModel(parent), m_camera(&camera)
{
    using C = KivoPTPKit::NikonCamera;
    connect(&camera, &C::connectionStateChanged, this, &CardBackupPickerModel::changed);
    for (auto signal : {&C::cardSlotsChanged, &C::cardBackupSlotChanged}) connect(&camera, signal, this, &CardBackupPickerModel::changed);
}

NikonCardBackupPicker::~NikonCardBackupPicker() { m_token.cancel(); }

bool NikonCardBackupPicker::isConnected() const { return m_camera && m_camera->connectionState().isConnected(); }

// Without a camera the slot counts as off.
bool NikonCardBackupPicker::backupChosen() const
{
    const QString slot = m_camera ? m_camera->cardBackupSlot() : kOff;
    return slot == QStringLiteral("card1") || slot == QStringLiteral("card2");
}

QString NikonCardBackupPicker::cardDetailText() const
{
    // Being connected also proves m_camera is not null, which the next line relies on.
    if (!isConnected()) return QStringLiteral("Connect a camera to detect");
    const QList<KivoPTPKit::CardSlot> cards = m_camera->cardSlots();
    // The first slot with media is described, whatever its position. With a capacity text of 64
    // GB, the label A and two slots, the result is: 64 GB "A" · primary slot per the camera menu.
    const auto card = std::find_if(cards.cbegin(), cards.cend(), [](const KivoPTPKit::CardSlot& s) { return s.hasMedia; });
    if (card == cards.cend())
        return cards.isEmpty() ? QStringLiteral("No card slot reported") : QStringLiteral("No card in the camera");
    QStringList parts;
    if (const auto capacity = card->capacityFullText()) parts << *capacity;
    if (card->label && !card->label->isEmpty()) parts << QLatin1Char('"') + *card->label + QLatin1Char('"');
    if (cards.size() >= 2) parts << QStringLiteral("· primary slot per the camera menu");
    return parts.isEmpty() ? QStringLiteral("Card detected") : parts.join(QLatin1Char(' '));
}

QList<CardBackupOption> NikonCardBackupPicker::options() const
{
    const bool connected = isConnected();
    const QList<KivoPTPKit::CardSlot> cards = m_camera ? m_camera->cardSlots() : QList<KivoPTPKit::CardSlot>();
    // Card can be chosen only while connected and with media in at least one slot.
    const bool anyCard = std::any_of(cards.cbegin(), cards.cend(), [](const KivoPTPKit::CardSlot& s) { return s.hasMedia; });
    return {
        {kOff, QStringLiteral("Off"),
         connected ? QStringLiteral("Photos transfer to this device only") : QStringLiteral("Connect a camera to change"),
         connected},
        {kCard, QStringLiteral("Card"), cardDetailText(), connected && anyCard},
    };
}

QString NikonCardBackupPicker::selectedTitle() const { return backupChosen() ? QStringLiteral("Card") : QStringLiteral("Off"); }

// Off needs the exact stored value, so with no camera, or with a value other than off, card1 and
// card2, neither option is marked.
bool NikonCardBackupPicker::isMarked(const CardBackupOption& option) const
{
    if (option.value == kCard) return backupChosen();
    return option.value == kOff && m_camera && m_camera->cardBackupSlot() == kOff;
}

void NikonCardBackupPicker::choose(const CardBackupOption& option)
{
    // Card is already marked for a stored card2, so choosing it again returns here and does not
    // overwrite card2 with card1.
    if (!m_camera || isMarked(option)) return;
    m_camera->setCardBackupSlot(option.value);
}

void NikonCardBackupPicker::refreshCardSlots()
{
    if (!isConnected()) return;
    refresh(m_camera, m_token);
}

} // namespace KivoPTPUIKit
