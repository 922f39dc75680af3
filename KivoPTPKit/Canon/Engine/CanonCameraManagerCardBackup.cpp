// Card slots and image count, the per-model card-backup choice, and the capture destination
// that follows from it, with the re-arming of the body after a change.

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"

#include "KivoPTPKit/Canon/Engine/CanonEngineInternal.h"
#include "KivoPTPKit/Engine/CardBackupStore.h"
#include "KivoPTPKit/Engine/CardSlotReader.h"
#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"

#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"

#include <QPointer>

namespace KivoPTPKit {

using namespace CanonEngine;

namespace {
// Combines the card choice stored for a camera model with the media found in its slots into a
// capture destination, and writes that to the body. reloadCardBackupSlot and refreshCardSlots
// supply the two inputs, and resolvedCaptureDestination joins them.
// applyConfiguredCaptureDestination then writes the value and polls events until shots are
// available or its attempts run out. Slots need to be read before the destination is resolved,
// because a chosen card without known media falls back to host-only.
const QString kPtp = QStringLiteral("ptp");
const QString kSettings = QStringLiteral("settings");
} // namespace

// --- the per-model store ---------------------------------------------------------------------

QString CanonCameraManager::storedCardBackupSlot(QString manufacturer, QString model)
{
    return CardBackupStore(Platform::UserDefaults::standard()).cardBackupSlot(manufacturer, model);
}

void CanonCameraManager::setStoredCardBackupSlot(QString slot, QString manufacturer, QString model)
{
    CardBackupStore(Platform::UserDefaults::standard()).setCardBackupSlot(slot, manufacturer, model);
}

QMap<QString, QString> CanonCameraManager::cardBackupMapSnapshot()
{
    return CardBackupStore(Platform::UserDefaults::standard()).map();
}

// The map has to be written before the reload, which reads the choice back from the store.
void CanonCameraManager::restoreCardBackupMap(QMap<QString, QString> map)
{
    CardBackupStore(Platform::UserDefaults::standard()).writeMap(map);
    shared().reloadCardBackupSlot();
    // The suffix completes the word: 1 gives "1 entry", 3 gives "3 entries".
    logInfo(kSettings, QStringLiteral("card backup: per-model map restored from import (%1 entr%2)")
                           .arg(map.size())
                           .arg(map.size() == 1 ? QStringLiteral("y") : QStringLiteral("ies")));
}

// A store supplied through the environment takes precedence. The per-model functions above do not
// come through here and use the standard store directly.
Platform::UserDefaults& CanonCameraManager::defaults() const
{
    return m_env.defaults ? *m_env.defaults : Platform::UserDefaults::standard();
}

// The choice takes effect in memory at once but is stored only when a camera name is known, since
// the name is part of the key. Without one it lasts until the next reloadCardBackupSlot, which
// sets "off".
void CanonCameraManager::setCardBackupSlot(QString slot)
{
    assign(m_cardBackupSlot, slot, &CanonCameraManager::cardBackupSlotChanged);
    if (m_cameraName.isEmpty()) return;
    CardBackupStore(defaults()).setCardBackupSlot(slot, m_cameraManufacturer, m_cameraName);
    logInfo(kSettings, QStringLiteral("card backup: %1 → %2").arg(CardBackupStore::modelKey(m_cameraManufacturer, m_cameraName), slot));
}

void CanonCameraManager::reloadCardBackupSlot()
{
    const QString choice = m_cameraName.isEmpty() ? QStringLiteral("off")
                                                  : CardBackupStore(defaults()).cardBackupSlot(m_cameraManufacturer, m_cameraName);
    assign(m_cardBackupSlot, choice, &CanonCameraManager::cardBackupSlotChanged);
}

// --- card slots ------------------------------------------------------------------------------

quint32 CanonCameraManager::cardStorageID(int slot)
{
    // The slot goes in the upper 16 bits and 1 in the lower: slot 1 gives 0x00010001, slot 2 gives
    // 0x00020001.
    return (quint32(slot) << 16) | 1u;
}

QList<quint32> CanonCameraManager::cardStorageIDs() const
{
    QList<quint32> ids;
    for (const CardSlot& s : m_cardSlots)
        if (s.hasMedia) ids << cardStorageID(s.slot);
    return ids;
}

// Reloads the stored choice first, so calling this can change m_cardBackupSlot. With "card2"
// chosen and media in slot 2 it returns 6; with that slot empty it logs an error and returns 4.
// Values other than "card1" and "card2", "off" included, give 4.
quint32 CanonCameraManager::resolvedCaptureDestination()
{
    reloadCardBackupSlot();
    auto hasMedia = [this](int slot) {
        return std::any_of(m_cardSlots.cbegin(), m_cardSlots.cend(), [&](const CardSlot& s) { return s.slot == slot && s.hasMedia; });
    };
    if (m_cardBackupSlot == QLatin1String("card1")) {
        if (hasMedia(1)) return 5;
        logError(kPtp, QStringLiteral("card backup: Card1 selected but no media detected — falling back to host-only (4)"));
        return 4;
    }
    if (m_cardBackupSlot == QLatin1String("card2")) {
        if (hasMedia(2)) return 6;
        logError(kPtp, QStringLiteral("card backup: Card2 selected but no media detected — falling back to host-only (4)"));
        return 4;
    }
    return 4;
}

QCoro::Task<> CanonCameraManager::refreshCardSlots()
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    auto controller = m_controller;
    if (!controller) co_return;
    const QList<CardSlot> found = co_await CardSlotReader::read(controller->session(), kPtp);
    if (!live(self, connection)) co_return;
    // The slots must be assigned before the count, which takes its storage IDs from m_cardSlots.
    assign(m_cardSlots, found, &CanonCameraManager::cardSlotsChanged);
    co_await refreshCardObjectCount();
}

QCoro::Task<> CanonCameraManager::refreshCardObjectCount()
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    auto controller = m_controller;
    if (!controller) co_return;
    const QList<quint32> storageIDs = cardStorageIDs();
    if (storageIDs.isEmpty()) {
        // With no media the count becomes an empty optional, meaning unknown, and not zero. A
        // refused count below ends up the same way.
        assign(m_cardObjectCount, std::optional<int>(), &CanonCameraManager::cardObjectCountChanged);
        connection->state.countedCardHandles.clear();
        co_return;
    }
    const std::optional<int> count = co_await controller->countCardImages(storageIDs);
    // The connection was captured before the await, so a count from an earlier connection is not
    // shown as belonging to the present one.
    if (!live(self, connection)) co_return;
    assign(m_cardObjectCount, count, &CanonCameraManager::cardObjectCountChanged);
    connection->state.countedCardHandles.clear();
    logInfo(kPtp, QStringLiteral("card images: %1 on %2")
                      .arg(count ? QString::number(*count) : QStringLiteral("unknown (0x9109 and GetNumObjects refused)"),
                           quotedHandleList(storageIDs)));
}

// --- capture destination ---------------------------------------------------------------------

QCoro::Task<bool> CanonCameraManager::writeCaptureDestination(std::shared_ptr<CanonCameraController> controller,
                                                              Platform::Clock* clock, quint32 value)
{
    // The controller's own write gives no outcome; this one tells the caller whether the
    // body took the value, so that a refused value is never remembered as the body's.
    const QString label = CanonCameraController::captureDestinationLabel(value);
    // Two attempts with a 200 ms pause between them and none after the last. The pause sits
    // outside the catch block because C++ does not allow co_await inside a handler.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        QString failure;
        try {
            co_await controller->setPropertyEOS(CanonProperty::captureDestination, value, true);
            logDebug(kPtp, QStringLiteral("capture destination set to %1 (%2)").arg(value).arg(label));
            co_return true;
        } catch (const std::exception& e) {
            failure = describeError(e);
        }
        logError(kPtp, QStringLiteral("capture destination=%1 (%2) attempt %3 failed: %4").arg(value).arg(label).arg(attempt).arg(failure));
        if (attempt < 2) co_await sleep(clock, 200, Platform::CancelToken::none());
    }
    logError(kPtp, QStringLiteral("capture destination could NOT be set to %1 — camera keeps its current value; captures may go to SD card")
                       .arg(value));
    co_return false;
}

QCoro::Task<> CanonCameraManager::applyConfiguredCaptureDestination()
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    auto controller = m_controller;
    if (!controller) co_return;
    Platform::Clock* clock = m_env.clock;
    const quint32 value = resolvedCaptureDestination();
    // The record is an optional, so an unknown destination never equals the value and the write
    // goes ahead. A match skips the capacity request and the event polling as well.
    if (connection->state.currentCaptureDestination == value) {
        logDebug(kPtp, QStringLiteral("capture destination already %1 — skipping write").arg(value));
        co_return;
    }
    const bool written = co_await writeCaptureDestination(controller, clock, value);
    if (!live(self, connection)) co_return;
    // Recorded only after the body accepted the value. After a failed write the old record stays,
    // so the next call with this value tries again.
    if (written) connection->state.currentCaptureDestination = value;
    try {
        co_await controller->setHostCapacity();
    } catch (const std::exception&) {
    }
    if (!live(self, connection)) co_return;
    // Up to ten rounds with 300 ms pauses, so about 3 seconds of waiting plus the time of the
    // requests. A round whose event request throws is used up like any other.
    for (int attempt = 1; attempt <= 10; ++attempt) {
        if (!live(self, connection)) co_return;
        try {
            const QList<CanonEvent> events = co_await getEvents(controller->session());
            if (!live(self, connection)) co_return;
            // Events fetched while waiting are still handled and their transfer requests queued,
            // so a capture reported during the re-arm is not lost.
            enqueueTransferRequests(handleEOSEvents(events), QStringLiteral("capture-destination re-arm"));
        } catch (const std::exception&) {
        }
        if (!live(self, connection)) co_return;
        if (m_lastAvailableShots != 0) {
            logInfo(kPtp, QStringLiteral("capture destination %1 applied — AvailableShots=%2").arg(value).arg(m_lastAvailableShots));
            co_return;
        }
        co_await sleep(clock, 300, Platform::CancelToken::none());
    }
    if (!live(self, connection)) co_return;
    logError(kPtp, QStringLiteral("capture destination %1 applied but AvailableShots still 0 — shutter may be locked").arg(value));
}

} // namespace KivoPTPKit
