// Card slots as the property list and the storage report show them, the shots also written to
// the card, the card-backup choice turned into the body's save destination (0xD222), and the
// confirmation and later re-checks of a missing card.

#include "KivoPTPKit/Sony/Engine/SonyCameraManager.h"

#include "KivoPTPKit/Engine/CardBackupStore.h"
#include "KivoPTPKit/Engine/EngineLog.h"
#include "KivoPTPKit/Sony/Protocol/SonyCameraController.h"
#include "KivoPTPKit/Sony/Protocol/SonyCodes.h"

#include "Platform/Clock.h"

namespace KivoPTPKit {

using namespace EngineLog;

namespace {
const QString kSession = QStringLiteral("sony.session");
using Kind = SonySlotState::Reading::Kind;

// One row ties a slot number to its three property codes. slotStates and observeCardWrites both
// loop over this table, so a slot's status, remaining shots and writing state stay matched to the
// same number.
struct SlotCodes {
    int slot;
    quint16 status, shotsLeft, writing;
};
// Kept in ascending slot order: slotStates(list) returns its entries in this order, and readings
// are later compared position by position.
const SlotCodes kSlots[] = {
    {1, SonyPropCode::mediaSlot1Status, SonyPropCode::mediaSlot1RemainingShots, SonyPropCode::mediaSlot1WritingState},
    {2, SonyPropCode::mediaSlot2Status, SonyPropCode::mediaSlot2RemainingShots, SonyPropCode::mediaSlot2WritingState}};

QString hexUpper(quint32 v) { return QStringLiteral("0x") + QString::number(v, 16).toUpper(); }
bool isCardChoice(const QString& slot) { return slot == QLatin1String("card1") || slot == QLatin1String("card2"); }
// The explicit comparison with true means that an answer other than a definite yes counts as "no
// card read".
bool readsCard(const SonySlotState& s) { return s.hasCard() == true; }
bool isChecking(const SonySlotState& s) { return s.reading().kind == Kind::checking; }
// A storage report with a capacity of zero is treated like a missing report, both here and where
// logStorageReport stores its results.
bool hasCapacity(const std::optional<PTPStorageInfo>& storage) { return storage && storage->maxCapacity != 0; }

// The two reasons both decisions give while the body does not report its slots.
QString noCardWhenTriedReason(const QString& head)
{
    return head + QStringLiteral(" selected but the body reported no card when PC + card was tried \u2014 PC only "
                                 "(choose Card again or reconnect after putting a card in)");
}
QString tryingPCAndCardReason(const QString& head)
{
    return head + QStringLiteral(" selected; the body isn't reporting its card slots at PC only \u2014 "
                                 "trying PC + card, will fall back if it then reports no card");
}

// The wanted value stays when the body offers it; else PC only when that is offered, or no
// write, each with its reason.
SonyCameraManager::Decision offerCheck(const SonyCameraManager::Decision& wanted, const QList<quint32>& offered)
{
    // wanted.value must be set, as it is dereferenced without a check. An empty list of offered
    // values is taken as "no restriction stated", so the wanted value passes unchanged.
    if (offered.isEmpty() || offered.contains(*wanted.value)) return wanted;
    QStringList list;
    for (quint32 v : offered) list << hexUpper(v);
    // Only the step from PC + card down to PC is made. Example: PC + card wanted and only PC
    // offered gives PC, with this reason in place of the one wanted carried. The opposite step
    // does not exist: PC wanted but not offered falls through to the result without a value.
    if (*wanted.value == SonyCameraManager::destinationPCAndCard && offered.contains(SonyCameraManager::destinationPC))
        return {SonyCameraManager::destinationPC, QStringLiteral("card backup: this body does not offer PC + card (offers ") + list.join(QStringLiteral(", "))
                                   + QStringLiteral(") \u2014 PC only")};
    // The missing value tells applyConfiguredStoreDestination to log the reason and leave the
    // body's setting untouched.
    return {std::nullopt, QStringLiteral("save destination ") + hexUpper(*wanted.value) + QStringLiteral(" not offered (offers ")
                              + list.join(QStringLiteral(", ")) + QStringLiteral(") \u2014 left as is")};
}
} // namespace

// --- pure readings ---------------------------------------------------------------------------

QList<SonySlotState> SonyCameraManager::slotStates(const QMap<quint16, SonyPropDesc>& list)
{
    // A slot whose status property is absent gets no entry at all. An empty result therefore means
    // that neither slot was reported, which resolveStoreDestination tells apart from slots that
    // are listed but unknown.
    QList<SonySlotState> out;
    for (const SlotCodes& codes : kSlots) {
        const auto status = list.constFind(codes.status);
        if (status == list.cend()) continue;
        SonySlotState state;
        state.slot = codes.slot;
        state.status = status->currentUInt32();
        state.isEnabled = status->isEnabled;
        // Left unset when the property is missing, so that "not reported" stays distinct from a
        // reported zero in the log and in comparisons.
        if (const auto shots = list.constFind(codes.shotsLeft); shots != list.cend()) state.shotsLeft = shots->currentUInt32();
        out.append(state);
    }
    return out;
}

// Joins the property reading with the storage report by slot number. A slot that appears in the
// storage report alone still gets an entry, with its status left as a new SonySlotState has it and
// only its number and storage filled in.
QList<SonySlotState> SonyCameraManager::slotStates(const QMap<quint16, SonyPropDesc>& list, const QMap<int, PTPStorageInfo>& storage)
{
    QList<SonySlotState> out = slotStates(list);
    for (SonySlotState& s : out)
        if (storage.contains(s.slot)) s.storage = storage.value(s.slot);
    for (auto it = storage.cbegin(); it != storage.cend(); ++it) {
        if (std::any_of(out.cbegin(), out.cend(), [&it](const SonySlotState& s) { return s.slot == it.key(); })) continue;
        SonySlotState s;
        s.slot = it.key();
        s.storage = it.value();
        out.append(s);
    }
    // Slots known from storage alone were appended at the end, so the order has to be restored.
    // Example: properties give slot 2 and storage adds slot 1; the list is 2, 1 before the sort
    // and 1, 2 after it. handleSlotReadingChange and publishSlotReading pair old and new entries
    // by index and depend on this.
    std::stable_sort(out.begin(), out.end(), [](const SonySlotState& a, const SonySlotState& b) { return a.slot < b.slot; });
    return out;
}

// Turns the detailed states into the published card list. For a known slot the remaining shots
// decide whether it has media; for an unknown slot a non-zero capacity does. A slot with neither
// kind of evidence is left out instead of being shown as empty.
QList<CardSlot> SonyCameraManager::cardSlots(const QList<SonySlotState>& states)
{
    QList<CardSlot> out;
    for (const SonySlotState& s : states) {
        CardSlot slot;
        slot.slot = s.slot;
        if (s.isKnown()) {
            // A missing count and a count of zero are treated alike, so a full card also ends up
            // with hasMedia false.
            const bool shots = s.shotsLeft && *s.shotsLeft != 0;
            // While the body is still checking a card, zero shots says nothing yet, so the slot is
            // skipped. Example: checking with 0 shots gives no entry, checking with 120 shots
            // gives an entry with media.
            if (!shots && s.status == SonySlotStatus::checking) continue;
            slot.hasMedia = shots;
        } else if (hasCapacity(s.storage)) {
            slot.hasMedia = true;
        } else {
            continue;
        }
        if (hasCapacity(s.storage)) {
            slot.capacityBytes = s.storage->maxCapacity;
            slot.freeBytes = s.storage->freeSpaceBytes;
            // The storage description is preferred as the label; the volume label serves only when
            // the description is empty.
            slot.label = s.storage->storageDescription.isEmpty() ? s.storage->volumeLabel : s.storage->storageDescription;
        }
        out.append(slot);
    }
    return out;
}

// Decides from its arguments alone and changes no state. The first matching branch wins, so their
// order carries the rules. A card read in either slot is enough for PC + card: with "card1" chosen
// and a card only in slot 2, the result is still PC + card. The outcome then goes through
// offerCheck, which can lower it to PC or withdraw it.
SonyCameraManager::Decision SonyCameraManager::resolveStoreDestination(const QString& slotPref, const QList<SonySlotState>& states,
                                                                       bool noCardConfirmed, const QList<quint32>& offered)
{
    const QString head = QStringLiteral("card backup: ") + slotPref;
    Decision wanted;
    if (!isCardChoice(slotPref)) {
        wanted = {destinationPC, std::nullopt};
    } else if (states.isEmpty()) {
        wanted = {destinationPC, head + QStringLiteral(" selected but this body does not report its card slots \u2014 PC only")};
    } else if (std::any_of(states.cbegin(), states.cend(), readsCard)) {
        wanted = {destinationPCAndCard, std::nullopt};
    } else if (const auto checking = std::find_if(states.cbegin(), states.cend(),
                                                  [](const SonySlotState& s) { return s.isKnown() && isChecking(s); });
               checking != states.cend()) {
        // This test must come before the one for known slots: a slot being checked is itself known
        // and would otherwise be reported as having no card, switching the body to PC only too
        // early.
        wanted = {destinationPCAndCard, head + QStringLiteral(" \u2014 the camera is still checking the card in slot %1; keeping PC + card")
                                                   .arg(checking->slot)};
    } else if (std::any_of(states.cbegin(), states.cend(), [](const SonySlotState& s) { return s.isKnown(); })) {
        QStringList numbers;
        for (const SonySlotState& s : states)
            if (s.isKnown()) numbers << QString::number(s.slot);
        // Reached when at least one slot is known, none reads a card and no known slot is being
        // checked. Known slots outrank noCardConfirmed, which is consulted only when all slots are
        // unknown.
        wanted = {destinationPC, head + QStringLiteral(" selected but the camera reports no card (or a full card) in slot ")
                                     + numbers.join(QStringLiteral(" + ")) + QStringLiteral(" \u2014 PC only")};
    } else if (noCardConfirmed) {
        wanted = {destinationPC, noCardWhenTriedReason(head)};
    } else {
        // With nothing known, PC + card is tried as a probe. confirmCardAtPCAndCard then watches
        // whether the slots become readable and sets the flag that selects the branch above on the
        // next pass.
        wanted = {destinationPCAndCard, tryingPCAndCardReason(head)};
    }
    return offerCheck(wanted, offered);
}

// A reading from bare status values: only the status "ok" counts as media, whatever the remaining
// shots are. A status that is absent from the map yields no entry.
QList<CardSlot> SonyCameraManager::cardSlots(const QMap<quint16, quint32>& statuses)
{
    QList<CardSlot> out;
    for (const auto& [slot, code] : {std::pair{1, SonyPropCode::mediaSlot1Status}, std::pair{2, SonyPropCode::mediaSlot2Status}}) {
        const auto it = statuses.constFind(code);
        if (it == statuses.cend()) continue;
        CardSlot card;
        card.slot = slot;
        card.hasMedia = *it == SonySlotStatus::ok;
        out.append(card);
    }
    return out;
}

// The same decision made from a plain card list plus a count of slots whose reading is unknown.
// One unknown slot is enough to keep the probe open: with one empty card entry, unknownSlots 1 and
// no confirmation the result is PC + card, while with unknownSlots 0 it is PC.
SonyCameraManager::Decision SonyCameraManager::resolveStoreDestination(const QString& slotPref, const QList<CardSlot>& cards,
                                                                       int unknownSlots, bool noCardConfirmed,
                                                                       const QList<quint32>& offered)
{
    const QString head = QStringLiteral("card backup: ") + slotPref;
    Decision wanted;
    if (!isCardChoice(slotPref)) {
        wanted = {destinationPC, std::nullopt};
    } else if (std::any_of(cards.cbegin(), cards.cend(), [](const CardSlot& s) { return s.hasMedia; })) {
        wanted = {destinationPCAndCard, std::nullopt};
    } else if (unknownSlots < 1 && !cards.isEmpty()) {
        wanted = {destinationPC, head + QStringLiteral(" selected but no card is present \u2014 PC only")};
    } else if (unknownSlots < 1) {
        wanted = {destinationPC, head + QStringLiteral(" selected but this body does not report its card slots \u2014 PC only")};
    } else if (noCardConfirmed) {
        wanted = {destinationPC, noCardWhenTriedReason(head)};
    } else {
        wanted = {destinationPCAndCard, tryingPCAndCardReason(head)};
    }
    return offerCheck(wanted, offered);
}


// --- published readings ----------------------------------------------------------------------

void SonyCameraManager::publishSlotReading()
{
    // Recomputed from m_props and m_storageBySlot on each call, so a caller has to update those
    // two before publishing.
    const QList<SonySlotState> states = slotStates(m_props, m_storageBySlot);
    assign(m_slotStates, states, &SonyCameraManager::slotStatesChanged);
    assign(m_cardSlots, cardSlots(states), &SonyCameraManager::cardSlotsChanged);
    // A card that can be read overrides an earlier "no card" finding; without this the re-check
    // logic would go on acting on the old finding.
    if (std::any_of(states.cbegin(), states.cend(), readsCard)) m_noCardConfirmed = false;
    // Setting this also switches on handleSlotReadingChange, which ignores changes until a first
    // reading has been published.
    m_lastSlotStates = states;
    QStringList categories;
    for (const SonySlotState& s : states) categories << s.category();
    // Compares categories, not full states, so a shot counter going from 120 to 119 alone writes
    // no log line. Before the first reading the optional is unset and differs even from an empty
    // list, so "not reported by this body" is logged once as well.
    if (m_lastLoggedSlotCategories == categories) return;
    const QStringList old = m_lastLoggedSlotCategories.value_or(QStringList());
    // Collected before the stored categories are overwritten. It holds the slots that already had
    // a card, so the lines at the end announce a card only where one has newly appeared.
    QSet<int> hadCard;
    for (qsizetype i = 0; i < std::min(states.size(), old.size()); ++i)
        if (old.at(i) == QLatin1String("card in")) hadCard.insert(states.at(i).slot);
    m_lastLoggedSlotCategories = categories;
    QStringList lines;
    for (const SonySlotState& s : states) {
        QString line = QStringLiteral("slot %1 status ").arg(s.slot)
                       + (s.status ? QString::number(*s.status) + QStringLiteral(" (raw)") : QStringLiteral("?"))
                       + QStringLiteral(" enabled %1").arg(s.isEnabled);
        if (s.shotsLeft) line += QStringLiteral(", %1 shots left").arg(*s.shotsLeft);
        lines << line + QStringLiteral(" \u2192 ") + s.category();
    }
    logInfo(kSession, states.isEmpty() ? QStringLiteral("card slots: not reported by this body")
                                       : QStringLiteral("card slots: ") + lines.join(QStringLiteral("; ")));
    for (const SonySlotState& s : states) {
        if (!readsCard(s) || hadCard.contains(s.slot)) continue;
        logInfo(kSession, QStringLiteral("card backup: body now reports a card in slot %1 (%2 shots left)").arg(s.slot).arg(s.shotsLeft.value_or(0))
                              + (m_cardBackupSlot == QLatin1String("off") ? QStringLiteral(" \u2014 SD Card Backup is Off, so it is not used")
                                                                          : QStringLiteral(" \u2014 keeping PC + card")));
    }
}

void SonyCameraManager::handleSlotReadingChange()
{
    if (!m_lastSlotStates) return; // the connect sequence applies the session's first reading
    // The fresh reading is compared with the last published one, and the old one is copied first
    // because publishSlotReading replaces m_lastSlotStates. Both lists are needed afterwards to
    // find out what kind of change took place.
    const QList<SonySlotState> fresh = slotStates(m_props, m_storageBySlot);
    const QList<SonySlotState> old = *m_lastSlotStates;
    if (fresh == old) return;
    publishSlotReading();
    // A slot that appears or disappears counts as a category change; the loop below covers only
    // the positions both lists share.
    bool categoryChanged = fresh.size() != old.size();
    bool movedWhileGreyedOut = false;
    for (qsizetype i = 0; i < std::min(fresh.size(), old.size()); ++i) {
        if (fresh.at(i).category() != old.at(i).category()) categoryChanged = true;
        // An unknown slot whose raw status still moves may mean that a card was put in. The
        // category can stay the same then, so this has its own flag and leads to greyedOutKick.
        if (!fresh.at(i).isKnown() && fresh.at(i).status != old.at(i).status) movedWhileGreyedOut = true;
    }
    const bool connected = m_connectionState.isConnected();
    // Held back while confirmCardAtPCAndCard is running, since that routine draws its own
    // conclusion and may write the save destination itself.
    if (m_cardBackupSlot != QLatin1String("off") && connected && categoryChanged && !m_isConfirmingCard)
        launch(applyConfiguredStoreDestination());
    if (categoryChanged && connected) launch(logStorageReport(QStringLiteral("slot change")));
    if (movedWhileGreyedOut) greyedOutKick();
}

void SonyCameraManager::observeCardWrites()
{
    // Slots without a current writing value are left out of the map instead of being entered as
    // zero.
    QMap<int, quint32> writing;
    for (const SlotCodes& codes : kSlots)
        if (const auto v = currentValue(codes.writing)) writing.insert(codes.slot, *v);
    // The pulse total is read before and after observe(), so the debug line appears only when this
    // snapshot added a pulse. The session count is published either way.
    const int before = m_cardWrites.pulses();
    m_cardWrites.observe(writing);
    if (m_cardWrites.pulses() != before) {
        QStringList counts;
        for (auto it = m_cardWrites.pulsesBySlot.cbegin(); it != m_cardWrites.pulsesBySlot.cend(); ++it)
            counts << QStringLiteral("%1: %2").arg(it.key()).arg(it.value());
        logDebug(kSession, QStringLiteral("card write seen (slots ") + counts.join(QStringLiteral(", ")) + QLatin1Char(')'));
    }
    publishSavedToCard();
}

void SonyCameraManager::publishSavedToCard()
{
    assign(m_savedToCardThisSession, m_cardWrites.count(), &SonyCameraManager::savedToCardThisSessionChanged);
}

// Besides logging, this refreshes m_storageBySlot and so can change the slot states and the
// published cards. The reason is taken by value because the coroutine may still need it after the
// caller's string is gone.
QCoro::Task<> SonyCameraManager::logStorageReport(QString reason)
{
    auto controller = m_controller;
    // A request that arrives while a probe is running is dropped, not queued. The flag must
    // therefore be cleared on each path where the object still exists, or later reports would
    // never run.
    if (!controller || m_isProbingStorage) co_return;
    QPointer<SonyCameraManager> self(this);
    m_isProbingStorage = true;
    const SonyCameraController::StorageProbe probe = co_await controller->probeStorage();
    if (!self) co_return;
    // The session ended during the probe: the result is discarded so that storage of a departed
    // body does not enter the slot map.
    if (!m_controller) {
        m_isProbingStorage = false;
        co_return;
    }
    const QString category = QStringLiteral("sony.storage");
    if (probe.refusal) {
        logInfo(category, reason + QStringLiteral(": ") + *probe.refusal);
    } else {
        QStringList ids;
        for (quint32 id : probe.ids) ids << QString::asprintf("0x%08X", id);
        logInfo(category, reason + QStringLiteral(": ids [") + ids.join(QStringLiteral(", ")) + QLatin1Char(']'));
        for (quint32 id : probe.ids) {
            // The upper 16 bits hold the slot number and the lower 16 bits must not be zero.
            // Example: 0x00020001 gives slot 2, since 0x00020001 >> 16 is 2, while 0x00020000 is
            // logged as "no slot".
            const bool slot = id >= 0x00010000 && id <= 0x0002FFFF && (id & 0xFFFF) != 0;
            QString line = QString::asprintf("  0x%08X (", id)
                           + (slot ? QStringLiteral("slot %1").arg(id >> 16) : QStringLiteral("no slot"));
            const auto entry = probe.infos.constFind(id);
            if (entry == probe.infos.cend()) line += QStringLiteral("): not asked");
            else if (entry->info) line += QStringLiteral("): ") + entry->info->logDescription();
            else line += QStringLiteral("): GetStorageInfo ") + entry->detail;
            logInfo(category, line);
        }
    }
    QMap<int, PTPStorageInfo> fresh;
    const QMap<int, PTPStorageInfo> bySlot = probe.bySlot();
    // Entries without capacity are dropped, so a slot that loses its card also loses its old
    // storage figures when the map is replaced as a whole.
    for (auto it = bySlot.cbegin(); it != bySlot.cend(); ++it)
        if (it->maxCapacity != 0) fresh.insert(it.key(), it.value());
    if (fresh != m_storageBySlot) {
        m_storageBySlot = fresh;
        publishSlotReading();
    }
    m_isProbingStorage = false;
}

QCoro::Task<> SonyCameraManager::refreshCardSlots()
{
    // Transfer mode is left alone here, as it is in applyConfiguredStoreDestination.
    auto controller = m_controller;
    if (!controller || m_isInContentsTransfer || m_isSwitchingContentsTransfer) co_return;
    QPointer<SonyCameraManager> self(this);
    const Connection connection = m_connection.current();
    try {
        const auto list = co_await controller->readAllProperties();
        if (!live(self, connection)) co_return;
        applyPropertySnapshot(list);
    } catch (const std::exception&) {
        // A failed read is not fatal: what follows publishes from the properties already held. The
        // session still has to be checked, because it may have ended while the read was under way.
        if (!live(self, connection)) co_return;
    }
    publishSlotReading();
    assign(m_activeStoreDestination, currentValue(SonyPropCode::stillImageStoreDestination),
           &SonyCameraManager::activeStoreDestinationChanged);
}

// --- card backup and save destination --------------------------------------------------------

void SonyCameraManager::noteCardBackup(const QString& text, bool asError)
{
    // Suppresses a note equal to the one before it, since the same decision is reached again on
    // repeated passes. setCardBackupSlot and a normal successful write clear the memory, after
    // which the same text may be logged again.
    if (m_lastCardBackupNote == text) return;
    m_lastCardBackupNote = text;
    if (asError)
        logError(kSession, text);
    else
        logInfo(kSession, text);
}

void SonyCameraManager::setCardBackupSlot(QString slot)
{
    assign(m_cardBackupSlot, slot, &SonyCameraManager::cardBackupSlotChanged);
    // A new choice starts from a clean state: an earlier "no card" finding would otherwise make
    // the resolver answer PC only without trying PC + card again.
    m_noCardConfirmed = false;
    m_lastCardBackupNote.reset();
    m_noCardSince.reset();
    if (slot == QLatin1String("off")) m_cardReprobeTask.stop();
    // The choice is stored per manufacturer and model, so without a model it stays in memory and
    // nothing is applied.
    if (m_reportedModel.isEmpty()) return;
    // Must precede the launch below: applyConfiguredStoreDestination reads the choice back from
    // the store and overwrites m_cardBackupSlot with it.
    CardBackupStore(defaults()).setCardBackupSlot(slot, m_cameraManufacturer, m_reportedModel);
    logInfo(QStringLiteral("settings"), QStringLiteral("card backup: ") + CardBackupStore::modelKey(m_cameraManufacturer, m_reportedModel)
                                            + QStringLiteral(" \u2192 ") + slot);
    launch(applyConfiguredStoreDestination());
}

QCoro::Task<> SonyCameraManager::applyConfiguredStoreDestination()
{
    // The path from choice to body: load the stored choice, publish a fresh slot reading, resolve
    // the wanted destination, write it if it differs and is writable, then confirm the card when
    // the slots were unreadable. Exits that leave PC only with a confirmed missing card also start
    // the periodic re-check.
    auto controller = m_controller;
    if (!controller) co_return;
    if (m_isInContentsTransfer || m_isSwitchingContentsTransfer) {
        logDebug(kSession, QStringLiteral("card backup: not applied \u2014 camera is in transfer mode"));
        co_return;
    }
    QPointer<SonyCameraManager> self(this);
    const Connection connection = m_connection.current();
    const QString choice = m_reportedModel.isEmpty() ? QStringLiteral("off")
                                                     : CardBackupStore(defaults()).cardBackupSlot(m_cameraManufacturer, m_reportedModel);
    assign(m_cardBackupSlot, choice, &SonyCameraManager::cardBackupSlotChanged);
    // Has to run before the decision, which uses m_slotStates and m_noCardConfirmed; both can
    // change here.
    publishSlotReading();
    // Called only at points where the session is known to be alive, since it uses this directly.
    // Repeated calls are harmless because scheduleCardRecheck returns when a loop is already
    // active.
    auto recheckRule = [this] {
        if (m_noCardConfirmed && m_activeStoreDestination == destinationPC) scheduleCardRecheck();
    };
    const auto descIt = m_props.constFind(SonyPropCode::stillImageStoreDestination);
    if (descIt == m_props.cend()) {
        assign(m_activeStoreDestination, std::optional<quint32>(), &SonyCameraManager::activeStoreDestinationChanged);
        logInfo(kSession, QStringLiteral("no StillImageStoreDestination on this body \u2014 left as is (card backup: ") + m_cardBackupSlot
                              + QLatin1Char(')'));
        co_return;
    }
    const SonyPropDesc desc = *descIt;
    const auto current = desc.currentUInt32();
    assign(m_activeStoreDestination, current, &SonyCameraManager::activeStoreDestinationChanged);
    // Counted before the write, because the slots may become readable once the destination
    // changes. The later confirmation step needs to know that they were unknown when the decision
    // was made.
    const qsizetype unreported =
        std::count_if(m_slotStates.cbegin(), m_slotStates.cend(), [](const SonySlotState& s) { return !s.isKnown(); });
    const Decision decision = resolveStoreDestination(m_cardBackupSlot, m_slotStates, m_noCardConfirmed, desc.choiceUInt32s());
    const bool anyKnown = std::any_of(m_slotStates.cbegin(), m_slotStates.cend(), [](const SonySlotState& s) { return s.isKnown(); });
    const bool knownAllEmpty = std::all_of(m_slotStates.cbegin(), m_slotStates.cend(), [](const SonySlotState& s) {
        return !s.isKnown() || s.reading().kind == Kind::noCardOrFull;
    });
    // Slots that are readable and empty need no probe, so the finding is recorded directly. The
    // decision above did not depend on it, as known slots are judged first, but recheckRule does.
    if (m_cardBackupSlot != QLatin1String("off") && anyKnown && knownAllEmpty) m_noCardConfirmed = true;

    if (!decision.value) {
        if (decision.reason) noteCardBackup(*decision.reason, true);
        recheckRule();
        co_return;
    }
    const quint32 value = *decision.value;
    // The body already has the wanted value, so there is neither a write nor a confirmation. The
    // note is an error only when a reason accompanies PC only, that is, when a card choice could
    // not be honoured.
    if (current == value) {
        const QString text = decision.reason.value_or(QStringLiteral("card backup: ") + m_cardBackupSlot
                                                      + QStringLiteral(" \u2192 save destination already ") + hexUpper(value));
        noteCardBackup(text, decision.reason && value == destinationPC);
        recheckRule();
        co_return;
    }
    if (decision.reason) noteCardBackup(*decision.reason, value == destinationPC);
    // Only the value 1 counts as writable. With anything else the body keeps its setting and the
    // wanted value is not sent.
    if (desc.isEnabled != 1) {
        logInfo(kSession, QStringLiteral("save destination ") + hexUpper(current.value_or(0)) + QStringLiteral(" is read-only now \u2014 left as is"));
        recheckRule();
        co_return;
    }
    // The value is sent in the width the property declares: one byte for uint8, two bytes for all
    // other types.
    const PTPValue wire = desc.dataType == PTPDataType::uint8 ? PTPValue::fromUInt8(quint8(value)) : PTPValue::fromUInt16(quint16(value));
    try {
        co_await controller->setDirect(SonyPropCode::stillImageStoreDestination, wire);
    } catch (const std::exception& e) {
        if (!live(self, connection)) co_return;
        logError(kSession, QStringLiteral("save destination not set: ") + describeError(e));
        recheckRule();
        co_return;
    }
    if (!live(self, connection)) co_return;
    co_await waitForValue(SonyPropCode::stillImageStoreDestination, wire, controller);
    if (!live(self, connection)) co_return;
    // What is published is the value the body reports after the wait, not the value that was sent,
    // so a refused change shows up in the log line below.
    assign(m_activeStoreDestination, currentValue(SonyPropCode::stillImageStoreDestination),
           &SonyCameraManager::activeStoreDestinationChanged);
    const QString line = QStringLiteral("card backup: ") + m_cardBackupSlot + QStringLiteral(" \u2192 save destination ") + hexUpper(value)
                         + (value == destinationPCAndCard ? QStringLiteral(" (PC + card)") : QStringLiteral(" (PC only)"))
                         + QStringLiteral("; body reports ") + hexUpper(m_activeStoreDestination.value_or(0));
    // The periodic re-check switches the destination back and forth, so its lines go to the debug
    // level and the last note is kept.
    if (m_isReprobingCard) {
        logDebug(kSession, line);
    } else {
        logInfo(kSession, line);
        m_lastCardBackupNote.reset();
    }
    // Confirmation is needed only if a slot was unknown before the switch and still no card is
    // read. The confirming routine may call this method again; a fallback to PC does not meet this
    // condition, so the nesting ends there.
    if (value == destinationPCAndCard && unreported > 0 && !std::any_of(m_slotStates.cbegin(), m_slotStates.cend(), readsCard)) {
        co_await confirmCardAtPCAndCard();
        if (!live(self, connection)) co_return;
    }
    co_await logStorageReport(QStringLiteral("save destination ") + hexUpper(value));
    if (!live(self, connection)) co_return;
    // Last, because the confirmation above may just have set m_noCardConfirmed and returned the
    // body to PC only.
    recheckRule();
}

// --- confirmation and re-checks --------------------------------------------------------------

bool SonyCameraManager::cardCheckBlocked() const
{
    // Asked by recheckForCard and by the idle property read. Each flag marks a sequence that is
    // using the body or changing its state, so one set flag is enough to hold both back.
    return m_isCapturing || m_isDraining || m_isConfirmingCard || m_isReprobingCard || m_isApplyingPreset || m_isInContentsTransfer
           || m_isSwitchingContentsTransfer;
}

QCoro::Task<> SonyCameraManager::confirmCardAtPCAndCard()
{
    QPointer<SonyCameraManager> self(this);
    const Connection connection = m_connection.current();
    // Keeps slot changes and other card checks from starting work alongside this one. Each exit on
    // which the object still exists has to clear it, including those after a lost session;
    // otherwise card checks would stay blocked.
    m_isConfirmingCard = true;
    // Up to ten rounds with a 200 ms pause give the body about 2 s, plus the time of the reads, to
    // start reporting its slots. A failed read merely uses up its round.
    for (int i = 0; i < 10; ++i) {
        co_await pause(200);
        if (!live(self, connection)) {
            if (self) m_isConfirmingCard = false;
            co_return;
        }
        auto controller = m_controller;
        if (!controller) {
            m_isConfirmingCard = false;
            co_return;
        }
        try {
            const auto list = co_await controller->readAllProperties();
            if (!live(self, connection)) {
                if (self) m_isConfirmingCard = false;
                co_return;
            }
            applyPropertySnapshot(list);
        } catch (const std::exception&) {
            if (!live(self, connection)) {
                if (self) m_isConfirmingCard = false;
                co_return;
            }
        }
        // Evaluated locally to end the wait early; the result is published once, after the loop.
        const auto states = slotStates(m_props, m_storageBySlot);
        if (std::any_of(states.cbegin(), states.cend(), readsCard)) break;
    }
    publishSlotReading();
    const auto destination = currentValue(SonyPropCode::stillImageStoreDestination);
    const auto checking = std::find_if(m_slotStates.cbegin(), m_slotStates.cend(),
                                       [](const SonySlotState& s) { return s.isKnown() && isChecking(s); });
    if (destination != destinationPCAndCard || std::any_of(m_slotStates.cbegin(), m_slotStates.cend(), readsCard)) {
        // nothing to add: a card is in, or the destination moved on
    } else if (checking != m_slotStates.cend()) {
        noteCardBackup(QStringLiteral("card backup: the camera is still checking the card in slot %1 \u2014 keeping PC + card").arg(checking->slot),
                       false);
    } else if (std::any_of(m_slotStates.cbegin(), m_slotStates.cend(), [](const SonySlotState& s) { return s.isKnown(); })) {
        // Set before the call below, so that the resolver does not choose PC + card once more when
        // the slots turn unknown again at PC only.
        m_noCardConfirmed = true;
        noteCardBackup(QStringLiteral("card backup: body reports no card (or a full card) at PC + card \u2014 falling back to PC only"), true);
        // Still busy until the fallback write has ended: a slot change seen meanwhile must not
        // start a second save-destination write alongside it.
        co_await applyConfiguredStoreDestination();
        if (self) m_isConfirmingCard = false;
        co_return;
    } else {
        // Still nothing readable, which does not prove that the card is missing. The flag stays
        // clear, so there is no fallback and no re-check loop starts from here.
        noteCardBackup(QStringLiteral("card backup: body still not reporting its card slots at PC + card \u2014 kept 0x11; if the camera "
                                      "refuses to fire, put a card in or set SD Card Backup to Off"),
                       true);
    }
    m_isConfirmingCard = false;
}

QCoro::Task<> SonyCameraManager::recheckForCard()
{
    // Runs only from a settled state: a card choice, a confirmed missing card and the body at PC
    // only. If something else is busy the attempt is skipped, not postponed.
    if (m_cardBackupSlot == QLatin1String("off") || !m_noCardConfirmed || m_activeStoreDestination != destinationPC || cardCheckBlocked())
        co_return;
    QPointer<SonyCameraManager> self(this);
    // takePicture waits for this flag for up to 30 pauses of 100 ms, so that a release does not
    // fall into the middle of the probe.
    m_isReprobingCard = true;
    logDebug(kSession, QStringLiteral("card backup: re-checking for a card (PC + card for ~2 s)"));
    // This is what makes the probe happen: with unknown slots the resolver picks PC + card only
    // while the flag is clear. If again no card is found, the nested confirmation sets it back.
    m_noCardConfirmed = false;
    co_await applyConfiguredStoreDestination();
    if (!self) co_return;
    if (std::any_of(m_slotStates.cbegin(), m_slotStates.cend(), readsCard)) {
        logInfo(kSession, QStringLiteral("card backup: card found on re-check \u2014 back to PC + card"));
        m_noCardSince.reset();
    } else if (!m_noCardConfirmed) {
        // No card was read, but its absence was not confirmed either, so this spell without a card
        // ends and a later one counts its time from zero. When the absence is confirmed again the
        // start time stays, which lets the interval grow.
        m_noCardSince.reset();
    }
    m_isReprobingCard = false;
}

void SonyCameraManager::scheduleCardRecheck()
{
    // At most one loop exists at a time, and only for a card choice with a confirmed missing card.
    if (m_cardReprobeTask.hasTask() || m_cardBackupSlot == QLatin1String("off") || !m_noCardConfirmed) return;
    // An existing start time is kept, so restarting the loop within the same spell does not bring
    // back the short interval.
    if (!m_noCardSince) m_noCardSince = m_env.clock->now();
    logInfo(kSession, QStringLiteral("card backup: ") + m_cardBackupSlot
                          + QStringLiteral(" with no card \u2014 will check for a card every 30 s (then every 2 min)"));
    launch(cardRecheckLoop(m_cardReprobeTask.start()));
}

QCoro::Task<> SonyCameraManager::cardRecheckLoop(TaskSlot::Ticket ticket)
{
    QPointer<SonyCameraManager> self(this);
    // Frees the task slot only if it still belongs to this loop. After a stop and a new start the
    // slot holds another ticket, and an old loop waking late must not end the new one.
    auto end = [&self, &ticket] {
        if (self && self->m_cardReprobeTask.isCurrent(ticket)) self->m_cardReprobeTask.stop();
    };
    for (;;) {
        if (!self || ticket.token.isCancelled()) {
            end();
            co_return;
        }
        // Below 300,000 ms (5 minutes) without a card the wait is 30 s, from then on 120 s.
        // Example: 240,000 ms elapsed gives 30 s, exactly 300,000 ms gives 120 s. Without a start
        // time the elapsed time is 0 and the short wait applies.
        const qint64 elapsedMs = m_noCardSince ? m_noCardSince->msecsTo(m_env.clock->now()) : 0;
        co_await Platform::sleepFor(*m_env.clock, std::chrono::milliseconds(elapsedMs < 300'000 ? 30'000 : 120'000), ticket.token);
        // Everything is tested again because the choice, the session or the card finding may have
        // changed during the sleep. A card found by the previous re-check ends the loop here,
        // after one more wait.
        if (!self || ticket.token.isCancelled() || !m_controller || !m_connectionState.isConnected()
            || m_cardBackupSlot == QLatin1String("off") || !m_noCardConfirmed) {
            end();
            co_return;
        }
        // Awaited, so the next interval starts only after this check and its possible fallback
        // have finished.
        co_await recheckForCard();
    }
}

void SonyCameraManager::greyedOutKick()
{
    if (!m_noCardConfirmed || m_cardBackupSlot == QLatin1String("off") || !m_connectionState.isConnected()) return;
    const qint64 now = nowMs();
    // At most one kick per 5 s, since a greyed-out status may move repeatedly. Example: after a
    // kick at 10,000 ms, one at 15,000 ms is ignored and one at 15,001 ms goes through.
    if (m_lastCardReprobeKickMs && now - *m_lastCardReprobeKickMs <= 5000) return;
    m_lastCardReprobeKickMs = now;
    logInfo(kSession, QStringLiteral("card backup: slot reading moved while greyed out \u2014 checking for a card now"));
    // Runs outside the periodic loop and leaves its timing alone. recheckForCard may still decline
    // if the body is busy, and the 5 s limit counts from this attempt all the same.
    launch(recheckForCard());
}

} // namespace KivoPTPKit
