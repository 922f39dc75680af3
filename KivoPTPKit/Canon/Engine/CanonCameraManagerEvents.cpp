// EOS event dispatch, the transfer-queue rule, the poll burst and collect step, pushed events
// and the end of the Wi-Fi event stream.

#include "KivoPTPKit/Canon/Engine/CanonCameraManager.h"

#include "KivoPTPKit/Canon/Engine/CanonEngineInternal.h"
#include "KivoPTPKit/Canon/Engine/CanonWaitingShots.h"
#include "KivoPTPKit/Engine/CardSlotReader.h"
#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"
#include "PTPWire/PTPCodes.h"
#include "PTPWire/PTPDecoder.h"

#include <QPointer>
#include <QtEndian>

namespace KivoPTPKit {

using namespace CanonEngine;

namespace {

const QString kEvent = QStringLiteral("ptp.event");
const QString kPoll = QStringLiteral("ptp.poll");
const QString kPtp = QStringLiteral("ptp");

QString genericLine(const CanonEvent& e)
{
    return QStringLiteral("code=0x%1 payloadSize=%2").arg(hex4(e.code)).arg(e.payload.size());
}

// Codes that get the generic line (before their own action for 0xC184, 0xC186, 0xC1B8).
bool writesGenericLine(quint32 code)
{
    // The codes listed here get no generic line because handleEOSEvents either writes a more
    // specific line for them or, as for invalid and availListChanged, handles them without one.
    // requestObjectTransfer and requestObjectTransfer64LFN fall to the default, so with debug on
    // they produce two lines.
    switch (code) {
    case CanonEOSEvent::invalid:
    case CanonEOSEvent::objectAddedEx:
    case CanonEOSEvent::propValueChanged:
    case CanonEOSEvent::availListChanged:
    case CanonEOSEvent::requestObjectTransferDT:
    case CanonEOSEvent::objectAddedNew:
    case CanonEOSEvent::objectAddedEx64:
    case CanonEOSEvent::objectInfoAddedEx64:
    case CanonEOSEvent::requestObjectTransferNew:
        return false;
    default:
        return true;
    }
}

} // namespace

// Applies each event in arrival order and returns the handles that ask for a transfer, for the
// caller to pass on to enqueueTransferRequests. The result can hold the same handle twice, since
// duplicates are not filtered here. Storage, property and card-count effects happen immediately as
// side effects, so they take place even when the returned list is empty.
QList<quint32> CanonCameraManager::handleEOSEvents(const QList<CanonEvent>& events)
{
    QList<quint32> handles;
    const bool debug = wantsDebug();
    for (const CanonEvent& e : events) {
        if (debug && writesGenericLine(e.code)) logDebug(kEvent, genericLine(e));
        // An absent field and a field of zero both become 0, and a handle of 0 is kept out of the
        // returned list. Size and format are read here just for the log lines; transferRequest
        // reads them again from the event.
        const quint32 handle = e.objectHandle().value_or(0);
        const quint64 size = e.objectFileSize().value_or(0);
        const quint32 format = e.objectFormatCode().value_or(0);
        switch (e.code) {
        case CanonEOSEvent::invalid:
            break;
        case CanonEOSEvent::objectAddedEx:
            if (debug) logDebug(kEvent, QStringLiteral("objectAddedEx — handle=0x%1").arg(hex8(handle)));
            if (handle) handles << handle;
            transferRequest(e);
            break;
        case CanonEOSEvent::storageStatusChanged:
            // This function is not a coroutine and cannot await the camera round trip, so the
            // refresh is launched on its own and the remaining events are handled without its
            // result.
            launch(refreshStorageAfterEvent());
            break;
        case CanonEOSEvent::requestObjectTransfer:
            if (debug)
                logDebug(kEvent, QStringLiteral("requestObjectTransfer (0xC186, download queued) — handle=0x%1 format=0x%2 size=%3")
                                     .arg(hex8(handle), hex4(format))
                                     .arg(size));
            if (handle) handles << handle;
            transferRequest(e);
            break;
        case CanonEOSEvent::propValueChanged: {
            // Set before the payload is decoded, so an event too short to carry a property and a
            // value still counts as an arrived dump.
            m_connection->propertyDumpArrived = true;
            PTPDecoder d(e.payload);
            const auto property = d.readUInt32();
            const auto value = d.readUInt32();
            // Leaves the switch, not the loop: a property event without both 32-bit words is
            // dropped and the next event is still handled.
            if (!property || !value) break;
            if (debug)
                logDebug(kEvent, QStringLiteral("propValueChanged — prop=0x%1 (%2) value=%3")
                                     .arg(hex4(*property), CanonProperty::name(quint16(*property)))
                                     .arg(*value));
            // The whole payload goes along with the first value word because image quality is
            // decoded from the bytes, not from that single word.
            applyPropertyValue(quint16(*property), *value, e.payload);
            break;
        }
        case CanonEOSEvent::availListChanged:
            m_connection->propertyDumpArrived = true;
            applyAllowedValues(e);
            break;
        case CanonEOSEvent::requestObjectTransferDT:
            if (debug)
                logDebug(kEvent, QStringLiteral("requestObjectTransferDT — handle=0x%1 payloadSize=%2")
                                     .arg(hex8(handle))
                                     .arg(e.payload.size()));
            if (handle) handles << handle;
            transferRequest(e);
            break;
        case CanonEOSEvent::objectAddedNew:
            if (debug) logDebug(kEvent, QStringLiteral("objectAddedNew — handle=0x%1").arg(hex8(handle)));
            break;
        case CanonEOSEvent::objectAddedEx64:
            if (debug)
                logDebug(kEvent, QStringLiteral("objectAddedEx64 (0xC1A7, card/storage FYI — not queued) — handle=0x%1 size=%2 payload=%3")
                                     .arg(hex8(handle))
                                     .arg(size)
                                     .arg(hexBytes(e.payload)));
            // Adds to the card count without touching handles, so an object announced this way is
            // counted but not offered for download.
            countCardObject(e);
            break;
        case CanonEOSEvent::objectInfoAddedEx64:
            if (debug)
                logDebug(kEvent, QStringLiteral("requestObjectTransfer64 (0xC1A9, download queued) — handle=0x%1 size=%2 payload=%3")
                                     .arg(hex8(handle))
                                     .arg(size)
                                     .arg(hexBytes(e.payload)));
            if (handle) handles << handle;
            transferRequest(e);
            break;
        case CanonEOSEvent::requestObjectTransfer64LFN:
            logInfo(kEvent, QStringLiteral("requestObjectTransfer64LFN (0xC1B8, download queued) — FIRST USE OF AN UNVERIFIED PATH: "
                                           "check the saved file's size/name — handle=0x%1 format=0x%2 size=%3 payload=%4")
                                .arg(hex8(handle), hex4(format))
                                .arg(size)
                                .arg(hexBytes(e.payload)));
            if (handle) handles << handle;
            transferRequest(e);
            break;
        case CanonEOSEvent::requestObjectTransferNew:
            if (debug)
                logDebug(kEvent, QStringLiteral("unknown event 0xC1F6 (ignored — not a transfer request; unknown to libgphoto2 too) payload=%1")
                                     .arg(hexBytes(e.payload)));
            break;
        default:
            break;
        }
    }
    return handles;
}

// Records what a transfer request announces about its object (also for handles the queue
// rule later refuses).
void CanonCameraManager::transferRequest(const CanonEvent& e)
{
    const quint32 handle = e.objectHandle().value_or(0);
    if (handle == 0) return;
    CanonConnection& conn = m_connection.state();
    // A missing or zero size leaves an earlier announcement in place. If one event gives 5000
    // bytes for a handle and a later one gives none, 5000 stays recorded. The format below follows
    // the same rule.
    if (auto size = e.objectFileSize(); size && *size != 0) conn.expectedObjectSizes[handle] = *size;
    if (auto format = e.objectFormatCode(); format && *format != 0) conn.expectedObjectFormats[handle] = *format;
    // Membership follows the latest request for the handle. Without the removal, a handle first
    // requested by the LFN event and later by another code would still be treated as an LFN
    // transfer.
    if (e.code == CanonEOSEvent::requestObjectTransfer64LFN)
        conn.lfnTransferHandles.insert(handle);
    else
        conn.lfnTransferHandles.remove(handle);
}

// Counts each handle once for as long as countedCardHandles holds it. An unset count is taken as
// 0: the first new handle gives 1, a second gives 2, and a repeat of either leaves it at 2.
void CanonCameraManager::countCardObject(const CanonEvent& e)
{
    const quint32 handle = e.objectHandle().value_or(0);
    QSet<quint32>& counted = m_connection->countedCardHandles;
    if (handle == 0 || counted.contains(handle)) return;
    counted.insert(handle);
    assign(m_cardObjectCount, std::optional<int>(m_cardObjectCount.value_or(0) + 1),
           &CanonCameraManager::cardObjectCountChanged);
}

// Re-reads the card slots and then the object count after a storage event. It runs detached from
// handleEOSEvents, so everything it needs across a suspension is captured before the first await.
QCoro::Task<> CanonCameraManager::refreshStorageAfterEvent()
{
    // The manager can be destroyed, or its connection replaced, while this coroutine is suspended.
    // The guarded pointer and the connection taken here let live() detect both before a member is
    // touched again.
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    // A local copy, because m_controller may be cleared during the await; that is also why the
    // member is tested again afterwards.
    auto controller = m_controller;
    if (!controller) co_return;
    QList<CardSlot> cardList = co_await CardSlotReader::read(controller->session(), kPtp);
    if (!live(self, connection) || !m_controller) co_return;
    assign(m_cardSlots, cardList, &CanonCameraManager::cardSlotsChanged);
    co_await refreshCardObjectCount();
}

// Turns one property value into engine state, with change signals passed to assign for the
// displayed settings. Image quality is handled first from the raw payload; the other cases use
// either the low 16 bits or the full 32-bit value. Properties not listed are ignored.
void CanonCameraManager::applyPropertyValue(quint16 property, quint32 value, const QByteArray& payload)
{
    constexpr quint16 releaseState = 0xD1B7;
    if (property == releaseState && m_tracksShutterRelease) shutterStateChanged(value);
    if (property == CanonProperty::imageQuality) {
        // Bytes 0 to 3 hold the property code, so 5 is the smallest size that leaves something to
        // decode at offset 4. If decoding fails, the previous quality label stays.
        if (payload.size() >= 5) {
            if (auto quality = CanonImageQuality::decode(payload.mid(4))) {
                assign(m_imageQuality, quality->label(), &CanonCameraManager::imageQualityChanged);
                return;
            }
        }
        return;
    }
    // The label tables take 16-bit codes, so the upper half is dropped: 0x00010048 becomes 0x0048.
    // Times, shot counts, destination and zone codes below use the full value.
    const quint16 code16 = quint16(value & 0xFFFF);
    switch (property) {
    case CanonProperty::aperture:
        assign(m_aperture, CanonApertureValues::label(code16), &CanonCameraManager::apertureChanged);
        break;
    case CanonProperty::shutterSpeed:
        assign(m_shutterSpeed, CanonShutterValues::label(code16), &CanonCameraManager::shutterSpeedChanged);
        break;
    case CanonProperty::iso:
        assign(m_iso, CanonISOValues::label(code16), &CanonCameraManager::isoChanged);
        break;
    case CanonProperty::whiteBalance:
        assign(m_whiteBalance, CanonWhiteBalanceValues::label(code16), &CanonCameraManager::whiteBalanceChanged);
        break;
    case CanonProperty::cameraTime:
        // The local and UTC clocks arrive as separate properties, in either order. Each case
        // stores its own half and then calls updateCameraUTCOffset, which does nothing until both
        // are present.
        m_connection->cameraLocalEpoch = value;
        updateCameraUTCOffset();
        break;
    case CanonProperty::availableShots:
        m_lastAvailableShots = value;
        logDebug(kPtp, QStringLiteral("*** AVAILABLE SHOTS = %1 ***").arg(value));
        break;
    case CanonProperty::captureDestination:
        m_connection->currentCaptureDestination = value;
        logDebug(kPtp, QStringLiteral("capture destination current value = %1 (1=Card1, 2=Card2, 4=Host, 5/6=Card+Host)").arg(value));
        break;
    case CanonProperty::utcTime: {
        const QDateTime clock = QDateTime::fromSecsSinceEpoch(qint64(value), Qt::UTC);
        if (m_cameraClock != clock) setCameraClock(clock);
        m_connection->cameraUTCEpoch = value;
        logDebug(kPtp, QStringLiteral("camera clock (UTCTime) = %1").arg(clock.toString(Qt::ISODate)));
        updateCameraUTCOffset();
        break;
    }
    case CanonProperty::timezone:
        // An unset optional differs from every value, so a first code of 0 is still stored and
        // logged. Repeats of the same code are silent.
        if (m_cameraTimeZoneCode != value) {
            assign(m_cameraTimeZoneCode, std::optional<quint32>(value), &CanonCameraManager::cameraTimeZoneCodeChanged);
            logInfo(QStringLiteral("ptp.settings"), QStringLiteral("camera time zone code (0xD17D) = %1").arg(value));
        }
        break;
    case CanonProperty::summertime: {
        const bool on = value != 0;
        // Compares with an optional, so the first report of "off" counts as a change from unknown
        // and is announced.
        if (m_cameraSummerTime != on) {
            assign(m_cameraSummerTime, std::optional<bool>(on), &CanonCameraManager::cameraSummerTimeChanged);
            logInfo(QStringLiteral("ptp.settings"),
                    QStringLiteral("camera summer time (0xD17E) = %1").arg(on ? QStringLiteral("on") : QStringLiteral("off")));
        }
        break;
    }
    default:
        break;
    }
}

// Rebuilds the option lists from an allowed-values event. The payload is read as 32-bit words:
// property at offset 0, value type at 4, count at 8, then the values from 12. Image quality
// entries have their own decoder and leave this path early.
void CanonCameraManager::applyAllowedValues(const CanonEvent& e)
{
    PTPDecoder d(e.payload);
    const auto property = d.readUInt32();
    if (!property) return;
    // Keeps the first occurrence of each label and preserves the order: A, B, A gives A, B.
    auto unique = [](const QStringList& labels) {
        QStringList out;
        for (const QString& l : labels)
            if (!out.contains(l)) out << l;
        return out;
    };
    // Offset 8 is past the property and type words, so the decoder receives the count and the
    // entries after it. A shorter image quality payload falls through and ends at the count check
    // below, since no complete count word is left.
    if (*property == CanonProperty::imageQuality && e.payload.size() >= 9) {
        const QList<CanonImageQuality> qualities = CanonImageQuality::decodeAvailableList(e.payload.mid(8));
        QStringList labels;
        for (const CanonImageQuality& q : qualities) labels << q.label();
        assign(m_availableImageQualities, qualities, &CanonCameraManager::availableImageQualitiesChanged);
        assign(m_imageQualityOptions, unique(labels), &CanonCameraManager::imageQualityOptionsChanged);
        return;
    }
    // The result is discarded, but the read is needed to move the decoder on to the count.
    d.readUInt32(); // the value type word
    const auto count = d.readUInt32();
    // The count comes from the camera and bounds the loop. 511 is the largest accepted; 512 or
    // more rejects the whole event and keeps the old options.
    if (!count || *count >= 512) return;
    QList<quint32> raws;
    for (quint32 i = 0; i < *count; ++i) {
        const auto v = d.readUInt32();
        // A payload that ends early keeps what was read: a count of 10 followed by three words
        // gives three values.
        if (!v) break;
        raws << *v;
    }
    const QStringList labels = unique(optionLabels(raws, quint16(*property)));
    switch (*property) {
    case CanonProperty::aperture:
        assign(m_apertureOptions, labels, &CanonCameraManager::apertureOptionsChanged);
        m_connection->apertureReported = true;
        break;
    case CanonProperty::shutterSpeed:
        assign(m_shutterSpeedOptions, labels, &CanonCameraManager::shutterSpeedOptionsChanged);
        break;
    case CanonProperty::iso:
        assign(m_isoOptions, labels, &CanonCameraManager::isoOptionsChanged);
        m_connection->isoReported = true;
        break;
    case CanonProperty::whiteBalance:
        assign(m_whiteBalanceOptions, labels, &CanonCameraManager::whiteBalanceOptionsChanged);
        break;
    default:
        break;
    }
}

// Offers each handle to the transfer queue, whose answer decides whether it is accepted. Just the
// newly queued ones are written to the waiting shots. The stored size and format come from the
// maps filled by transferRequest, so the events must have gone through handleEOSEvents first; an
// unknown value is stored as 0.
void CanonCameraManager::enqueueTransferRequests(const QList<quint32>& handles, const QString& source)
{
    TransferQueue& transfers = m_connection->transfers;
    for (quint32 handle : handles) {
        const QString h = QStringLiteral("0x") + hex8(handle);
        switch (transfers.offer(handle)) {
        case TransferQueue::Offer::previouslyFailed:
            logInfo(kPoll, QStringLiteral("transfer request %1 from %2 SKIPPED — handle previously failed this session").arg(h, source));
            break;
        case TransferQueue::Offer::inFlight:
            logInfo(kPoll, QStringLiteral("transfer request %1 from %2 SKIPPED — handle still marked in-flight/downloaded").arg(h, source));
            break;
        case TransferQueue::Offer::alreadyQueued:
            logDebug(kPoll, QStringLiteral("transfer request %1 from %2 already queued").arg(h, source));
            break;
        case TransferQueue::Offer::queued:
            logDebug(kPoll, QStringLiteral("🟢 Shutter detected — handle %1 (via %2)").arg(h, source));
            // Kept until saved, across a cut connection or a restart.
            WaitingShots::remember(defaults(), cardWatermarkKey(cameraSerial(), m_cameraName), handle,
                                   {m_connection->expectedObjectSizes.value(handle), m_connection->expectedObjectFormats.value(handle),
                                    QString(), false});
            break;
        }
    }
}

// Reads events in a short burst and queues the found handles together at the end. Liveness is
// checked after every await, since the manager or the connection may be gone by then. Failures
// derived from std::exception are reported here and not passed to the caller.
QCoro::Task<> CanonCameraManager::pollEvents(BenchLine line)
{
    QPointer<CanonCameraManager> self(this);
    const Connection connection = m_connection.current();
    auto controller = m_controller;
    if (!controller) co_return;
    logDebug(kPoll, QStringLiteral("=== Poll (manual button OR auto-poller) ==="));
    int total = 0;
    QList<quint32> burst;
    try {
        co_await controller->enterRemoteMode();
        for (int pass = 0; pass < 4; ++pass) {
            if (!live(self, connection)) co_return;
            const QList<CanonEvent> events = co_await getEvents(controller->session());
            if (!live(self, connection)) co_return;
            total += int(events.size());
            const QList<quint32> found = handleEOSEvents(events);
            burst += found;
            // The first pass may be empty without ending the burst; from the second pass on, an
            // empty result stops it. Handles on passes 0 and 1 and none on pass 2 means three
            // reads with two sleeps between them. Four passes is the upper limit. Events that
            // carry no transfer handle do not prolong the burst, though they count in the total.
            if (pass >= 1 && found.isEmpty()) break;
            co_await sleep(m_env.clock, 250, connection->token);
            if (!live(self, connection)) co_return;
        }
    } catch (const std::exception& e) {
        // If the connection ended while the call was failing, the error belongs to a session that
        // is over, so it is not shown.
        if (!live(self, connection)) co_return;
        const QString text = describeError(e);
        setDebugLog(QStringLiteral("Poll failed: ") + debugDescription(e));
        logError(kPoll, QStringLiteral("Poll failed: ") + text);
        co_return;
    }
    enqueueTransferRequests(burst, QStringLiteral("poll"));
    const QString status = QStringLiteral("Poll: %1 events, %2 handles: %3, AvailShots=%4")
                               .arg(total)
                               .arg(lastPollHandles().size())
                               .arg(quotedHandleList(lastPollHandles()))
                               .arg(m_lastAvailableShots);
    // Unless the caller asked for the line always, a poll without handles leaves the displayed
    // text alone; the log line below is written either way.
    if (line == BenchLine::always || !burst.isEmpty()) setDebugLog(status);
    logDebug(kPoll, status);
}

// Runs one poll and then reconciles the displayed handle list with the queue: finished handles
// drop out and new ones from the last poll are appended. A poll that failed returns normally, so
// the list is still pruned as long as the connection is live.
QCoro::Task<> CanonCameraManager::collectHandles(BenchLine line)
{
    QPointer<CanonCameraManager> self(this);
    logDebug(kPoll, QStringLiteral("=== Collect Handles → delegating to debugPollEvents() ==="));
    const Connection connection = m_connection.current();
    co_await pollEvents(line);
    if (!live(self, connection)) co_return;
    // Only handles still pending stay listed: queued, or waiting to be saved.
    const CanonConnection& conn = connection->state;
    QList<quint32> collected = m_collectedHandles;
    collected.removeIf([&](quint32 h) { return !conn.transfers.contains(h) && !conn.waitsForSave(h); });
    int added = 0;
    for (quint32 handle : lastPollHandles()) {
        // Skips handles in flight as well as those already listed. Because collected grows inside
        // the loop, a handle repeated in the last poll is added and counted once.
        if (connection->state.transfers.isInFlight(handle) || collected.contains(handle)) continue;
        collected << handle;
        ++added;
        logInfo(kPoll, QStringLiteral("➕ NEW handle: 0x%1").arg(hex8(handle)));
    }
    setCollectedHandles(collected);
    QStringList list;
    // Read back from the member after setCollectedHandles, so the text shows the list as stored.
    for (quint32 h : m_collectedHandles) list << QStringLiteral("0x") + hex8(h);
    const QString joined = list.join(QStringLiteral(", "));
    if (line == BenchLine::always || added > 0)
        setDebugLog(QStringLiteral("Collected: %1 unique handles [%2] (added %3)").arg(m_collectedHandles.size()).arg(joined).arg(added));
    logDebug(kPoll, QStringLiteral("total=%1 added=%2 list=[%3]").arg(m_collectedHandles.size()).arg(added).arg(joined));
}

// Parses a pushed event in the PTP USB container layout, little-endian: length at 0, type at 4,
// code at 6, transaction id at 8, first parameter at 12. The handle is taken from that first
// parameter.
void CanonCameraManager::handlePTPEvent(const QByteArray& container)
{
    printLine(QStringLiteral("[IC-PTP] interrupt event: %1 bytes — %2").arg(container.size()).arg(hexBytes(container, 32)));
    // The 12-byte header plus one 32-bit parameter make 16 bytes; with less, the read at offset 12
    // would run past the buffer.
    if (container.size() < 16) return;
    const auto* p = reinterpret_cast<const uchar*>(container.constData());
    const quint16 type = qFromLittleEndian<quint16>(p + 4);
    const quint16 code = qFromLittleEndian<quint16>(p + 6);
    const quint32 handle = qFromLittleEndian<quint32>(p + 12);
    if (type != PTPContainer::typeEvent) return;
    switch (code) {
    // Only these codes are treated as naming an object in their first parameter; other events are
    // printed above and then dropped.
    case 0xC181: case 0xC186: case 0xC1B8: case 0xC1A9: case 0xC190: break;
    default: return;
    }
    if (handle == 0) return;
    printLine(QStringLiteral("[IC-PTP] parsed: code=0x%1 handle=0x%2").arg(hex4(code), hex8(handle)));
    QPointer<CanonCameraManager> self(this);
    // Queued, so the queue is changed later from this object's own event loop and not inside the
    // transport's callback. The handle is captured by value because the container need not outlive
    // this call.
    QMetaObject::invokeMethod(this, [self, handle] { if (self) self->noteInterruptHandle(handle); }, Qt::QueuedConnection);
}

// Appends a pushed handle to the end of the queue unless it is already there. No download starts
// here; the debug line asks the user to do that.
void CanonCameraManager::noteInterruptHandle(quint32 handle)
{
    TransferQueue& transfers = m_connection->transfers;
    if (transfers.contains(handle)) return;
    transfers.setHandles(transfers.handles() + QList<quint32>{handle});
    setDebugLog(QStringLiteral("Interrupt: handle 0x%1 — press Download").arg(hex8(handle)));
}

void CanonCameraManager::wifiTransportClosed(QPointer<CanonCameraManager> engine, std::shared_ptr<PTPTransport> transport)
{
    // Comparing transports makes a late close from an earlier connection harmless to the current
    // one. The engine pointer is tested first because the engine may already be destroyed when the
    // notice arrives.
    if (!engine || engine->m_wifiTransport != transport) return;
    logInfo(kPtp, QStringLiteral("Wi-Fi camera went away — disconnecting"));
    engine->disconnect();
}

// Derives the camera's UTC offset from its two clocks, rounded to quarter hours. The clocks arrive
// in separate events and may be some seconds apart, which the rounding absorbs: 7203 seconds gives
// 8 quarters, so 7200, shown as UTC+2.
void CanonCameraManager::updateCameraUTCOffset()
{
    const CanonConnection& conn = m_connection.state();
    if (!conn.cameraLocalEpoch || !conn.cameraUTCEpoch) return;
    // Both sides are widened to signed 64-bit before subtracting, so a local clock behind UTC
    // gives a negative difference.
    const qint64 difference = qint64(*conn.cameraLocalEpoch) - qint64(*conn.cameraUTCEpoch);
    // 50400 seconds is 14 hours. A larger difference in either direction is discarded and the
    // previous offset stays.
    if (difference > 50400 || difference < -50400) return;
    // Integer division truncates toward zero, so negative values are rounded on their magnitude.
    // With the positive formula, -7203 would give -6753 / 900 = -7 quarters; mirrored, it gives
    // the correct -8.
    const qint64 quarters = difference >= 0 ? (difference + 450) / 900 : -((-difference + 450) / 900);
    const int offset = int(quarters * 900);
    // An unset offset differs from 0, so a camera running on UTC is still announced once.
    if (m_cameraUTCOffsetSeconds == offset) return;
    assign(m_cameraUTCOffsetSeconds, std::optional<int>(offset), &CanonCameraManager::cameraUTCOffsetSecondsChanged);
    const int magnitude = offset < 0 ? -offset : offset;
    QString text = QStringLiteral("camera displays UTC") + (offset < 0 ? QStringLiteral("\u2212") : QStringLiteral("+"))
        + QString::number(magnitude / 3600);
    // Minutes appear for offsets that are not whole hours: -12600 has magnitude 12600, giving 3
    // hours and 1800 seconds left, so the text reads UTC−3:30.
    if (magnitude % 3600) text += QString::asprintf(":%02d", (magnitude % 3600) / 60);
    text += QStringLiteral(" (CameraTime − UTCTime; summer time %1)")
                .arg(m_cameraSummerTime.value_or(false) ? QStringLiteral("on") : QStringLiteral("off"));
    logInfo(QStringLiteral("ptp.settings"), text);
}

} // namespace KivoPTPKit
