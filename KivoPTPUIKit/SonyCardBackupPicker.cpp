/*
 * Turns a Sony camera's published card state into the two choices, the texts and the info rows of
 * the card-backup menu, and passes a choice back to the camera. It keeps no copy of that state:
 * each query reads the camera again, and the camera's signals are forwarded as the model's
 * changed(), which tells the view to ask anew. The camera is held by a QPointer, so once it is
 * destroyed the queries answer as for a disconnected camera and the actions do nothing.
 */
#include "KivoPTPUIKit/SonyCardBackupPicker.h"

#include "KivoPTPKit/Sony/Engine/SonyCamera.h"

#include <QLocale>

namespace KivoPTPUIKit {

using KivoPTPKit::SonySlotState;

namespace {
// Either stored slot counts as the single "Card" choice; options() offers "card1" as its value.
bool isCard(const QString& slot) { return slot == QLatin1String("card1") || slot == QLatin1String("card2"); }
} // namespace

const QString SonyCardBackupPicker::footer = QStringLiteral(
    "With Card selected, every shot is saved to the camera's card and also transferred to this device; the card keeps its "
    "copy. With Off, shots go to this device only, even if a card is in the camera. If Card is selected and no card is "
    "present, photos transfer to this device only. Saved per camera model \u2014 connect a camera to change it.");

SonyCardBackupPicker::SonyCardBackupPicker(KivoPTPKit::SonyCamera& camera, QObject* parent)
    : CardBackupPickerModel(parent), m_camera(&camera)
{
    using S = KivoPTPKit::SonyCamera;
    for (auto signal : {&S::cardSlotsChanged, &S::slotStatesChanged, &S::recordingMediaChanged, &S::savedToCardThisSessionChanged,
                        &S::cardBackupSlotChanged})
        connect(&camera, signal, this, &CardBackupPickerModel::changed);
    // Connected apart from the loop: this signal is named through the base class, so its pointer
    // has a different type from those in the list.
    connect(&camera, &KivoPTPKit::PTPCameraManaging::connectionStateChanged, this, &CardBackupPickerModel::changed);
}

// Callers that dereference m_camera after this check rely on it covering the destroyed camera as
// well.
bool SonyCardBackupPicker::connected() const { return m_camera && m_camera->connectionState().isConnected(); }

QString SonyCardBackupPicker::cardDetailText() const
{
    if (!connected()) return QStringLiteral("Connect a camera to detect");
    const QList<SonySlotState> states = m_camera->slotStates();
    if (states.isEmpty()) return QStringLiteral("No card slot reported");
    // The summary needs at least one slot with a status and an isEnabled other than 0; otherwise
    // just the number of slots is told.
    if (std::any_of(states.cbegin(), states.cend(), [](const SonySlotState& s) { return s.status && s.isEnabled != 0; }))
        return SonySlotState::summaries(states);
    const qsizetype n = states.size();
    // One slot reads "1 slot — …", two read "2 slots — …".
    return QStringLiteral("%1 slot%2 \u2014 card status unknown until Card is on").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
}

QList<CardBackupOption> SonyCardBackupPicker::options() const
{
    const bool on = connected();
    bool cardPossible = false;
    if (on) {
        const auto slots_ = m_camera->cardSlots();
        const auto states = m_camera->slotStates();
        // Unknown counts as possible: a slot whose hasCard() has no value keeps "Card" selectable,
        // since its status may stay unknown until Card is on.
        cardPossible = std::any_of(slots_.cbegin(), slots_.cend(), [](const KivoPTPKit::CardSlot& s) { return s.hasMedia; })
                       || std::any_of(states.cbegin(), states.cend(), [](const SonySlotState& s) { return !s.hasCard().has_value(); });
    }
    return {{QStringLiteral("off"), QStringLiteral("Off"),
             on ? QStringLiteral("Photos transfer to this device only") : QStringLiteral("Connect a camera to change"), on},
            {QStringLiteral("card1"), QStringLiteral("Card"), cardDetailText(), on && cardPossible}};
}

QString SonyCardBackupPicker::selectedTitle() const
{
    // Needs a live camera but no connection, so the stored choice still shows while disconnected.
    return m_camera && isCard(m_camera->cardBackupSlot()) ? QStringLiteral("Card") : QStringLiteral("Off");
}

bool SonyCardBackupPicker::isMarked(const CardBackupOption& option) const
{
    if (!m_camera) return false;
    const QString slot = m_camera->cardBackupSlot();
    // A stored "card2" marks the "Card" row too, although that row's value is "card1"; the other
    // row needs an exact match.
    return option.value == QLatin1String("card1") ? isCard(slot) : slot == option.value;
}

// The option's value goes to the camera unchanged, so the values in options() must be ones the
// camera's setter understands.
void SonyCardBackupPicker::choose(const CardBackupOption& option)
{
    // Every choice stores and applies again, the marked one too (a stored "card2" becomes "card1").
    if (m_camera) m_camera->setCardBackupSlot(option.value);
}

QList<CardBackupInfoRow> SonyCardBackupPicker::infoRows() const
{
    QList<CardBackupInfoRow> rows;
    if (!connected()) return rows;
    if (const auto media = m_camera->recordingMedia()) rows.append({QStringLiteral("Recording to"), *media});
    const auto states = m_camera->slotStates();
    const int saved = m_camera->savedToCardThisSession();
    // A count above zero keeps the row even when no slot reports a card any more. At zero the row
    // shows only for a slot known to hold a card; an unknown slot does not compare equal to true.
    if (saved > 0 || std::any_of(states.cbegin(), states.cend(), [](const SonySlotState& s) { return s.hasCard() == true; }))
        rows.append({QStringLiteral("Saved to card this session"), QLocale().toString(saved)});
    // While connected the list may still be empty, when neither the medium nor a card is known.
    return rows;
}

void SonyCardBackupPicker::refreshCardSlots()
{
    // The read runs in the engine and publishes through the model; nothing comes back here.
    if (connected()) m_camera->refreshCardSlots();
}

} // namespace KivoPTPUIKit
