// Card slots, the number of images on the card, the per-model card-backup choice and the
// RecordingMedia value that follows from it.

#include "KivoPTPKit/Nikon/Engine/NikonCameraManager.h"

#include "KivoPTPKit/Engine/CardBackupStore.h"
#include "KivoPTPKit/Engine/EngineLog.h"
#include "KivoPTPKit/Nikon/Protocol/NikonCameraController.h"

#include "Platform/UserDefaults.h"

namespace KivoPTPKit {

using namespace EngineLog;

namespace {
// Works out where the camera should record shots and keeps the published card state in step with
// the body. The stored slot choice and the slots the body reports go through one pure decision,
// whose result is sent to the controller and published as the active medium. The download code
// reads that medium to decide whether to probe the card after a save. The coroutines share the
// manager's slot list, so it has to be refreshed before images are counted from it.
const QString kSession = QStringLiteral("nikon.session");

bool anyCard(const QList<CardSlot>& cards)
{
    return std::any_of(cards.cbegin(), cards.cend(), [](const CardSlot& s) { return s.hasMedia; });
}
} // namespace

// Blanks are trimmed at both ends, then the brand is added unless the name already starts with it
// in any letter case: " Z 8" gives "Nikon Z 8", while "NIKON Z 8" keeps its spelling. An empty or
// all-blank name stays empty and gets no prefix.
QString NikonCameraManager::nikonDisplayName(const QString& name)
{
    // Spaces and tabs only: a line break in a device name is kept as the body sent it.
    qsizetype from = 0, to = name.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (from < to && blank(name.at(from))) ++from;
    while (to > from && blank(name.at(to - 1))) --to;
    const QString trimmed = name.mid(from, to - from);
    if (trimmed.isEmpty() || trimmed.toLower().startsWith(QStringLiteral("nikon"))) return trimmed;
    return QStringLiteral("Nikon ") + trimmed;
}

// Touches no camera or member state. Either card choice is met by media in any slot: "card1" with
// a card only in slot 2 still yields backupMedia. Any other preference, such as "off", follows
// capturesToSDRAM and gives no fallback reason.
NikonCameraManager::MediaDecision NikonCameraManager::resolveRecordingMedia(const QString& slotPref,
                                                                            const QList<CardSlot>& cards,
                                                                            bool capturesToSDRAM,
                                                                            NikonRecordingMedia backupMedia)
{
    if (slotPref == QStringLiteral("card1") || slotPref == QStringLiteral("card2")) {
        if (anyCard(cards)) return {backupMedia, std::nullopt};
        return {NikonRecordingMedia::sdram,
                QStringLiteral("card backup: %1 selected but no card is present — falling back to SDRAM (host only)").arg(slotPref)};
    }
    return {capturesToSDRAM ? NikonRecordingMedia::sdram : NikonRecordingMedia::card, std::nullopt};
}

QCoro::Task<> NikonCameraManager::applyConfiguredRecordingMedia()
{
    QPointer<NikonCameraManager> self(this);
    // This local shared_ptr keeps the controller alive across the awaits, even if m_controller
    // changes. After each await, live() must pass before members are touched, since the manager or
    // the connection may have gone meanwhile.
    const std::shared_ptr<NikonCameraController> controller = m_controller;
    if (!controller) co_return;
    const Connection connection = m_connection.current();

    // The store is keyed by manufacturer and model, so without a reported model there is nothing
    // to look up.
    const QString choice = m_reportedModel.isEmpty()
        ? QStringLiteral("off")
        : CardBackupStore(defaults()).cardBackupSlot(m_cameraManufacturer, m_reportedModel);
    assign(m_cardBackupSlot, choice, &NikonCameraManager::cardBackupSlotChanged);

    const QList<CardSlot> cards = co_await controller->cardSlots();
    if (!live(self, connection)) co_return;
    assign(m_cardSlots, cards, &NikonCameraManager::cardSlotsChanged);
    const MediaDecision decision = resolveRecordingMedia(m_cardBackupSlot, m_cardSlots, capturesToSDRAM, cardBackupMedia);
    const auto card = std::find_if(cards.cbegin(), cards.cend(), [](const CardSlot& s) { return s.hasMedia; });
    // Baseline for the free-space difference that probeCardAfterDownload logs after a save.
    m_lastCardFreeBytes = card == cards.cend() ? std::nullopt : card->freeBytes;

    co_await refreshCardObjectCount();
    if (!live(self, connection)) co_return;
    if (decision.fallbackReason) logError(kSession, *decision.fallbackReason);
    const bool accepted = co_await controller->setRecordingMedia(decision.media);
    if (!live(self, connection)) co_return;
    // Only a refused cardAndSDRAM is replaced: sdram is published and then requested.
    if (decision.media == NikonRecordingMedia::cardAndSDRAM && !accepted) {
        logError(kSession, QStringLiteral("card backup: this body refused RecordingMedia = 2 — shots transfer to this device only"));
        assign(m_activeRecordingMedia, std::optional(NikonRecordingMedia::sdram), &NikonCameraManager::activeRecordingMediaChanged);
        co_await controller->setRecordingMedia(NikonRecordingMedia::sdram);
        if (!live(self, connection)) co_return;
    } else {
        assign(m_activeRecordingMedia, std::optional(decision.media), &NikonCameraManager::activeRecordingMediaChanged);
    }
    QStringList slotTexts;
    for (const CardSlot& s : m_cardSlots)
        slotTexts << QStringLiteral("%1:%2").arg(s.slot).arg(s.hasMedia ? QStringLiteral("media") : QStringLiteral("empty"));
    logInfo(kSession, QStringLiteral("card backup: %1 → RecordingMedia %2 (slots: %3)")
                          .arg(m_cardBackupSlot,
                               m_activeRecordingMedia ? description(*m_activeRecordingMedia) : QStringLiteral("?"),
                               slotTexts.join(QStringLiteral(", "))));
}

QCoro::Task<> NikonCameraManager::refreshCardObjectCount()
{
    QPointer<NikonCameraManager> self(this);
    const std::shared_ptr<NikonCameraController> controller = m_controller;
    if (!controller) co_return;
    const Connection connection = m_connection.current();
    QList<quint32> storages;
    // The storage ID holds the slot in its upper 16 bits and 1 in the lower: slot 2 gives
    // 0x00020001.
    for (const CardSlot& s : m_cardSlots)
        if (s.hasMedia) storages << (quint32(s.slot) << 16 | 1u);
    if (storages.isEmpty()) {
        // Without media the count becomes unknown rather than zero, and the camera is not asked.
        assign(m_cardObjectCount, std::optional<int>(), &NikonCameraManager::cardObjectCountChanged);
        co_return;
    }
    const std::optional<qint64> count = co_await controller->countCardImages(storages);
    if (!live(self, connection)) co_return;
    // A refused count also clears the old number, so no stale value stays on show.
    assign(m_cardObjectCount, count ? std::optional<int>(int(*count)) : std::nullopt, &NikonCameraManager::cardObjectCountChanged);
    logInfo(kSession, count ? QStringLiteral("card images: %1").arg(*count)
                            : QStringLiteral("card images: unknown (GetNumObjects refused)"));
}

QCoro::Task<> NikonCameraManager::refreshCardSlots()
{
    QPointer<NikonCameraManager> self(this);
    const std::shared_ptr<NikonCameraController> controller = m_controller;
    if (!controller) co_return;
    const Connection connection = m_connection.current();
    const QList<CardSlot> cards = co_await controller->cardSlots();
    if (!live(self, connection)) co_return;
    // Must come before the count, which picks its storages from m_cardSlots.
    assign(m_cardSlots, cards, &NikonCameraManager::cardSlotsChanged);
    co_await refreshCardObjectCount();
}

void NikonCameraManager::setCardBackupSlot(QString slot)
{
    assign(m_cardBackupSlot, slot, &NikonCameraManager::cardBackupSlotChanged);
    if (m_reportedModel.isEmpty()) return;
    // Stored before the launch below, because applyConfiguredRecordingMedia reads the choice back
    // from the store and would otherwise restore the old one.
    CardBackupStore(defaults()).setCardBackupSlot(slot, m_cameraManufacturer, m_reportedModel);
    logInfo(QStringLiteral("settings"),
            QStringLiteral("card backup: %1 → %2").arg(CardBackupStore::modelKey(m_cameraManufacturer, m_reportedModel), slot));
    launch(applyConfiguredRecordingMedia());
}

} // namespace KivoPTPKit
