// The five exposure settings: labels, writes and refresh.

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"

#include "KivoPTPKit/Canon/Engine/CanonEngineInternal.h"
#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"

#include <QPointer>

namespace KivoPTPKit {

using namespace CanonEngine;

namespace {
const QString kSettings = QStringLiteral("ptp.settings");
const QString kPtp = QStringLiteral("ptp");

// What differs between the four table settings when one is written: the name in the log, the start
// of the error message, the member that holds the label and the signal for its change. The member
// pointers let one method serve all four.
struct TableSetting {
    const char* logName;
    const char* failurePrefix;
    QString CanonCameraManager::*field;
    void (CanonCameraManager::*changed)();
};
} // namespace

// Gives one label per raw value in the same order, so an index into the labels is also an index
// into rawValues.
QStringList CanonCameraManager::optionLabels(const QList<quint32>& rawValues, quint16 property)
{
    QStringList labels;
    labels.reserve(rawValues.size());
    for (quint32 raw : rawValues) {
        // The label tables are keyed by 16-bit codes, so the upper half is dropped: 0x00010048 is
        // looked up as 0x0048.
        const quint16 code = quint16(raw & 0xFFFF);
        switch (property) {
        case CanonProperty::aperture: labels << CanonApertureValues::label(code); break;
        case CanonProperty::shutterSpeed: labels << CanonShutterValues::label(code); break;
        case CanonProperty::iso: labels << CanonISOValues::label(code); break;
        case CanonProperty::whiteBalance: labels << CanonWhiteBalanceValues::label(code); break;
        // An unknown property shows the whole raw value in decimal, upper half included:
        // 0x00010048 becomes "65608".
        default: labels << QString::number(raw); break;
        }
    }
    return labels;
}

// 0 aperture, 1 shutter speed, 2 ISO, 3 white balance.
QCoro::Task<> CanonCameraManager::writeTableSetting(int settingIndex, QString label)
{
    // The order of the rows must match the cases of the switch below and the indexes passed by the
    // four setters; a row moved alone would send one setting and update another.
    static const TableSetting settings[] = {
        {"aperture", "Failed to set aperture: ", &CanonCameraManager::m_aperture, &CanonCameraManager::apertureChanged},
        {"shutterSpeed", "Failed to set shutter: ", &CanonCameraManager::m_shutterSpeed, &CanonCameraManager::shutterSpeedChanged},
        {"iso", "Failed to set ISO: ", &CanonCameraManager::m_iso, &CanonCameraManager::isoChanged},
        {"whiteBalance", "Failed to set WB: ", &CanonCameraManager::m_whiteBalance, &CanonCameraManager::whiteBalanceChanged},
    };
    // settingIndex must be 0 to 3, which is what the setters below pass; it is not checked here.
    const TableSetting& s = settings[settingIndex];
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    auto controller = m_controller;
    if (!controller) co_return;
    // The old label is read before the await, as the member may change while the write is under
    // way. An unset one appears as "?", for example "iso: ? → 400".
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
        // When the body has gone or been replaced, the error is dropped: the message would
        // otherwise appear against a camera it does not concern.
        if (!live(self, connection)) co_return;
        logError(kSettings, head + QStringLiteral(" FAILED: ") + describeError(e));
        setLastErrorMessage(QString::fromLatin1(s.failurePrefix) + describeError(e));
        co_return;
    }
    if (!live(self, connection)) co_return;
    logInfo(kSettings, head + QStringLiteral(" (sent OK)"));
    // The member changes only after the write has succeeded, so a refused value leaves the former
    // label in place. It takes the label that was asked for, without reading it back from the
    // body.
    assign(this->*s.field, label, s.changed);
}

// The four setters differ only in the index, which picks both the table row and the controller
// call.
QCoro::Task<> CanonCameraManager::setAperture(QString label) { return writeTableSetting(0, std::move(label)); }
QCoro::Task<> CanonCameraManager::setShutterSpeed(QString label) { return writeTableSetting(1, std::move(label)); }
QCoro::Task<> CanonCameraManager::setISO(QString label) { return writeTableSetting(2, std::move(label)); }
QCoro::Task<> CanonCameraManager::setWhiteBalance(QString label) { return writeTableSetting(3, std::move(label)); }

// Works like writeTableSetting, except that the controller wants a CanonImageQuality and not a
// label, so the label is first looked up among the qualities the body offers.
QCoro::Task<> CanonCameraManager::setImageQuality(QString label)
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    auto controller = m_controller;
    if (!controller) co_return;
    const QString previous = m_imageQuality.isEmpty() ? QStringLiteral("?") : m_imageQuality;
    const QString head = QStringLiteral("imageQuality: %1 → %2").arg(previous, label);
    const auto found = std::find_if(m_availableImageQualities.cbegin(), m_availableImageQualities.cend(),
                                    [&](const CanonImageQuality& q) { return q.label() == label; });
    // An unknown label ends here before anything is sent, and so does every label while the list
    // is still empty.
    if (found == m_availableImageQualities.cend()) {
        logError(kSettings, head + QStringLiteral(" FAILED: label not in camera's available list (%1 options)").arg(m_availableImageQualities.size()));
        setLastErrorMessage(QStringLiteral("Unknown image quality: ") + label);
        co_return;
    }
    // Copied because m_availableImageQualities may be replaced during the await, which would leave
    // the iterator dangling.
    const CanonImageQuality quality = *found;
    try {
        co_await controller->setImageQuality(quality);
    } catch (const std::exception& e) {
        if (!live(self, connection)) co_return;
        logError(kSettings, head + QStringLiteral(" FAILED: ") + describeError(e));
        setLastErrorMessage(QStringLiteral("Failed to set image quality: ") + describeError(e));
        co_return;
    }
    if (!live(self, connection)) co_return;
    logInfo(kSettings, head + QStringLiteral(" (sent OK)"));
    assign(m_imageQuality, label, &CanonCameraManager::imageQualityChanged);
}

// Refreshes by fetching the pending events once and letting handleEOSEvents apply them; it does
// not query the settings one by one.
QCoro::Task<> CanonCameraManager::refreshAllSettings()
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    auto controller = m_controller;
    if (!controller) co_return;
    QList<CanonEvent> events;
    try {
        events = co_await getEvents(controller->session());
    } catch (const std::exception& e) {
        if (live(self, connection)) setLastErrorMessage(QStringLiteral("Failed to refresh: ") + describeError(e));
        co_return;
    }
    if (!live(self, connection)) co_return;
    // The same answer may announce new photos. Their handles are passed on for transfer, since
    // this exchange has already taken the events from the body.
    enqueueTransferRequests(handleEOSEvents(events), QStringLiteral("settings refresh"));
}

} // namespace KivoPTPKit
