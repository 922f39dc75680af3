// The five exposure settings (labels, writes, refresh) and the capture destination the
// connect sequence arms.

#include "KivoPTPKit/Canon/CanonCameraManager.h"

#include "KivoPTPKit/Canon/CanonEngineInternal.h"
#include "KivoPTPKit/PTP/CanonCameraController.h"

#include "Platform/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace KivoPTPKit {

using namespace CanonEngine;

namespace {
const QString kSettings = QStringLiteral("ptp.settings");
const QString kPtp = QStringLiteral("ptp");

// One row per setting. The two member pointers name the field to update and its change signal,
// which lets a single coroutine serve all four settings.
struct TableSetting {
    const char* logName;
    const char* failurePrefix;
    QString CanonCameraManager::*field;
    void (CanonCameraManager::*changed)();
};
} // namespace

QStringList CanonCameraManager::optionLabels(const QList<quint32>& rawValues, quint16 property)
{
    QStringList labels;
    labels.reserve(rawValues.size());
    for (quint32 raw : rawValues) {
        // Labels are looked up by the low 16 bits only, while an unlisted property prints the
        // whole value. For example, 0x00010048 is looked up as 0x0048, but in the default case it
        // becomes "65608".
        const quint16 code = quint16(raw & 0xFFFF);
        switch (property) {
        case CanonProperty::aperture: labels << CanonApertureValues::label(code); break;
        case CanonProperty::shutterSpeed: labels << CanonShutterValues::label(code); break;
        case CanonProperty::iso: labels << CanonISOValues::label(code); break;
        case CanonProperty::whiteBalance: labels << CanonWhiteBalanceValues::label(code); break;
        default: labels << QString::number(raw); break;
        }
    }
    return labels;
}

// 0 aperture, 1 shutter speed, 2 ISO, 3 white balance.
QCoro::Task<> CanonCameraManager::writeTableSetting(int settingIndex, QString label)
{
    // The row order must match the switch below and the indexes passed by the four setters. Moving
    // a row alone would send one setting to the camera and store the label in another setting's
    // field.
    static const TableSetting settings[] = {
        {"aperture", "Failed to set aperture: ", &CanonCameraManager::m_aperture, &CanonCameraManager::apertureChanged},
        {"shutterSpeed", "Failed to set shutter: ", &CanonCameraManager::m_shutterSpeed, &CanonCameraManager::shutterSpeedChanged},
        {"iso", "Failed to set ISO: ", &CanonCameraManager::m_iso, &CanonCameraManager::isoChanged},
        {"whiteBalance", "Failed to set WB: ", &CanonCameraManager::m_whiteBalance, &CanonCameraManager::whiteBalanceChanged},
    };
    // The index is not range-checked, so callers must pass 0 to 3.
    const TableSetting& s = settings[settingIndex];
    QPointer<CanonCameraManager> self(this);
    auto controller = m_controller;
    if (!controller) co_return;
    // Taken before the write is awaited, because the field may change while the coroutine is
    // suspended. An empty field is shown as "?" in the log.
    const QString previous = (this->*s.field).isEmpty() ? QStringLiteral("?") : this->*s.field;
    const QString head = QStringLiteral("%1: %2 → %3").arg(QString::fromLatin1(s.logName), previous, label);
    try {
        switch (settingIndex) {
        case 0: co_await controller->setAperture(label); break;
        case 1: co_await controller->setShutterSpeed(label); break;
        case 2: co_await controller->setISO(label); break;
        default: co_await controller->setWhiteBalance(label); break;
        }
    } catch (const std::exception& e) {
        if (!self) co_return;
        logError(kSettings, head + QStringLiteral(" FAILED: ") + describeError(e));
        setLastErrorMessage(QString::fromLatin1(s.failurePrefix) + describeError(e));
        co_return;
    }
    if (!self) co_return;
    logInfo(kSettings, head + QStringLiteral(" (sent OK)"));
    // The field changes only after the controller call has returned without throwing, so a failed
    // write leaves the previous label in place.
    assign(this->*s.field, label, s.changed);
}

// These four are plain functions that hand back the task of writeTableSetting(). The label travels
// by value so that the coroutine owns its text; a reference could outlive the caller's string once
// the coroutine suspends.
QCoro::Task<> CanonCameraManager::setAperture(QString label) { return writeTableSetting(0, std::move(label)); }
QCoro::Task<> CanonCameraManager::setShutterSpeed(QString label) { return writeTableSetting(1, std::move(label)); }
QCoro::Task<> CanonCameraManager::setISO(QString label) { return writeTableSetting(2, std::move(label)); }
QCoro::Task<> CanonCameraManager::setWhiteBalance(QString label) { return writeTableSetting(3, std::move(label)); }

QCoro::Task<> CanonCameraManager::setImageQuality(QString label)
{
    QPointer<CanonCameraManager> self(this);
    auto controller = m_controller;
    if (!controller) co_return;
    const QString previous = m_imageQuality.isEmpty() ? QStringLiteral("?") : m_imageQuality;
    const QString head = QStringLiteral("imageQuality: %1 → %2").arg(previous, label);
    // The controller takes a CanonImageQuality and not a label, so the label is matched against
    // the options in m_availableImageQualities. A label with no match is reported and nothing is
    // sent.
    const auto found = std::find_if(m_availableImageQualities.cbegin(), m_availableImageQualities.cend(),
                                    [&](const CanonImageQuality& q) { return q.label() == label; });
    if (found == m_availableImageQualities.cend()) {
        logError(kSettings, head + QStringLiteral(" FAILED: label not in camera's available list (%1 options)").arg(m_availableImageQualities.size()));
        setLastErrorMessage(QStringLiteral("Unknown image quality: ") + label);
        co_return;
    }
    // Copied out of the list before the co_await: if the list is replaced while the write is
    // pending, the iterator would no longer be valid.
    const CanonImageQuality quality = *found;
    try {
        co_await controller->setImageQuality(quality);
    } catch (const std::exception& e) {
        if (!self) co_return;
        logError(kSettings, head + QStringLiteral(" FAILED: ") + describeError(e));
        setLastErrorMessage(QStringLiteral("Failed to set image quality: ") + describeError(e));
        co_return;
    }
    if (!self) co_return;
    logInfo(kSettings, head + QStringLiteral(" (sent OK)"));
    assign(m_imageQuality, label, &CanonCameraManager::imageQualityChanged);
}

// Sets nothing itself: it fetches the pending camera events and lets handleEOSEvents() process
// them. The result is passed to enqueueTransferRequests(), so objects to transfer that turn up in
// the same batch are not lost.
QCoro::Task<> CanonCameraManager::refreshAllSettings()
{
    QPointer<CanonCameraManager> self(this);
    auto controller = m_controller;
    if (!controller) co_return;
    QList<CanonEvent> events;
    try {
        events = co_await getEvents(controller->session());
    } catch (const std::exception& e) {
        if (self) setLastErrorMessage(QStringLiteral("Failed to refresh: ") + describeError(e));
        co_return;
    }
    if (!self) co_return;
    enqueueTransferRequests(handleEOSEvents(events), QStringLiteral("settings refresh"));
}

// --- capture destination ---------------------------------------------------------------------

void CanonCameraManager::reloadCardBackupSlot()
{
    // "off" remains the choice when no camera name is known or no defaults store is set, and
    // nothing is stored in that case.
    QString choice = QStringLiteral("off");
    if (!m_cameraName.isEmpty() && m_env.defaults) {
        // The per-model choice store shared by the engines: model key = "mfr|model", lower-cased.
        const QString key = m_cameraManufacturer.toLower() + QLatin1Char('|') + m_cameraName.toLower();
        // Data that does not parse as a JSON object gives an empty one here, which leads to the
        // first-sighting branch below. Both sides of the key are lower-cased, so "Acme" and "X1"
        // give "acme|x1".
        const QJsonObject store = QJsonDocument::fromJson(m_env.defaults->data(QStringLiteral("prefCardBackupSlotByModel"))).object();
        if (store.contains(key)) {
            choice = store.value(key).toString();
        } else {
            const QString legacy = m_env.defaults->string(QStringLiteral("prefCardBackupSlot"));
            choice = legacy.isEmpty() ? QStringLiteral("off") : legacy;
            QJsonObject updated = store;
            // The seeded value is stored even when it is "off". From then on this model has its
            // own entry, and later changes to the global preference no longer affect it.
            updated.insert(key, choice);
            m_env.defaults->set(QStringLiteral("prefCardBackupSlotByModel"), QJsonDocument(updated).toJson(QJsonDocument::Compact));
            logInfo(kPtp, QStringLiteral("card backup: first sighting of %1 — seeded %2%3")
                              .arg(key, choice, choice == QLatin1String("off") ? QString() : QStringLiteral(" (from legacy global pref)")));
        }
    }
    assign(m_cardBackupSlot, choice, &CanonCameraManager::cardBackupSlotChanged);
}

// Reloads the stored choice first, so a change made since the last call takes effect. The result
// is 5 for "card1" and 6 for "card2", each only if that slot has media, and 4 in all other cases,
// including a choice string that is not recognised.
quint32 CanonCameraManager::resolvedCaptureDestination()
{
    reloadCardBackupSlot();
    // Also false when m_cardSlots has no entry for the slot, so an unknown slot is handled like an
    // empty one.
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

QCoro::Task<> CanonCameraManager::refreshCardObjectCount()
{
    QPointer<CanonCameraManager> self(this);
    auto controller = m_controller;
    if (!controller) co_return;
    QList<quint32> storageIDs;
    // Slots without media are left out. Slot 1 gives 0x00010001 and slot 2 gives 0x00020001.
    for (const CardSlot& s : m_cardSlots)
        if (s.hasMedia) storageIDs << ((quint32(s.slot) << 16) | 1u); // Canon storage IDs: slot in the high half
    // With no media the count becomes empty, not 0, so "no card to count" stays distinct from a
    // card without images.
    if (storageIDs.isEmpty()) {
        assign(m_cardObjectCount, std::optional<int>(), &CanonCameraManager::cardObjectCountChanged);
        m_countedCardHandles.clear();
        co_return;
    }
    const std::optional<int> count = co_await controller->countCardImages(storageIDs);
    if (!self) co_return;
    assign(m_cardObjectCount, count, &CanonCameraManager::cardObjectCountChanged);
    // The set of counted handles belongs to the total it was gathered against, so it is emptied
    // whenever a new total is stored.
    m_countedCardHandles.clear();
    logInfo(kPtp, QStringLiteral("card images: %1 on %2")
                      .arg(count ? QString::number(*count) : QStringLiteral("unknown (0x9109 and GetNumObjects refused)"),
                           quotedHandleList(storageIDs)));
}

QCoro::Task<> CanonCameraManager::applyConfiguredCaptureDestination()
{
    QPointer<CanonCameraManager> self(this);
    auto controller = m_controller;
    if (!controller) co_return;
    const quint32 value = resolvedCaptureDestination();
    if (m_currentCaptureDestination == value) {
        logDebug(kPtp, QStringLiteral("capture destination already %1 — skipping write").arg(value));
        co_return;
    }
    // Not inside a try block: if this write throws, the error reaches the awaiting caller and
    // m_currentCaptureDestination keeps its old value. The next call then does not take the skip
    // above and tries again.
    co_await controller->setCaptureDestination(value);
    if (!self) co_return;
    m_currentCaptureDestination = value;
    // A failure here is deliberately not fatal. The polling below decides whether the camera is
    // ready, by looking at AvailableShots.
    try {
        co_await controller->setHostCapacity();
    } catch (const std::exception&) {
    }
    // Each pass handles the pending events and then looks at m_lastAvailableShots; any value other
    // than 0 ends the wait. With ten passes and a 300 ms pause after each, the error is logged
    // after about 3 seconds plus the time spent reading events.
    for (int attempt = 1; attempt <= 10; ++attempt) {
        if (!self) co_return;
        try {
            const QList<CanonEvent> events = co_await getEvents(controller->session());
            if (!self) co_return;
            enqueueTransferRequests(handleEOSEvents(events), QStringLiteral("capture-destination re-arm"));
        } catch (const std::exception&) {
        }
        // The check inside the try block is skipped when getEvents() throws, so the manager has to
        // be tested again before its members are read.
        if (!self) co_return;
        if (m_lastAvailableShots != 0) {
            logInfo(kPtp, QStringLiteral("capture destination %1 applied — AvailableShots=%2").arg(value).arg(m_lastAvailableShots));
            co_return;
        }
        co_await sleep(m_env.clock, 300, Platform::CancelToken::none());
    }
    logError(kPtp, QStringLiteral("capture destination %1 applied but AvailableShots still 0 — shutter may be locked").arg(value));
}

} // namespace KivoPTPKit
