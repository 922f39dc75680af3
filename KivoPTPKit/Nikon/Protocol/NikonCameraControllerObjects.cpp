// Objects, properties, the camera clock, the recording media, image counts and card slots.

#include "KivoPTPKit/Nikon/Protocol/NikonCameraController.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Engine/CardSlotReader.h"
#include "KivoPTPKit/Nikon/Protocol/NikonControllerSupport.h"
#include "PTPWire/PTPCodes.h"
#include "PTPWire/PTPDecoder.h"
#include "PTPWire/PTPEncoder.h"
#include "PTPWire/PTPStorageInfo.h"
#include "Platform/DataSink.h"

namespace KivoPTPKit {

using namespace NikonControllerSupport;

namespace {

// Read in releaseObjectOn, where this answer to DeleteObject is taken, like an invalid handle, as
// a sign that the body does not offer the command.
constexpr quint16 storeNotAvailable = 0x2013;

// One quiet transaction whose answer must be OK; its reply data.
QCoro::Task<QByteArray> fetch(StatePtr state, quint16 opcode, QList<quint32> parameters)
{
    // The state arrives by value, so this coroutine's frame holds its own share of it and of the
    // session while the command is in flight. The readers below that go through fetch get a
    // refused command as a thrown error, not as empty data.
    auto reply = co_await state->session->send(opcode, std::move(parameters), std::nullopt, true);
    reply.throwIfError();
    co_return std::move(reply.data);
}

// The free coroutines ending in On do the work and take the state by value; the members further
// down hand them m_state. None of them touches the controller, which may therefore be destroyed
// while one is suspended.
QCoro::Task<NikonObjectInfo> getObjectInfoOn(StatePtr state, quint32 handle)
{
    const auto info = NikonObjectInfo::parse(co_await fetch(state, PTPOpcode::getObjectInfo, params(handle)));
    // The camera answered OK here, but with bytes that do not form an object info. That is
    // reported as an invalid response, distinct from the refusal that fetch throws.
    if (!info) throw PTPSession::PTPError::invalidResponse();
    co_return *info;
}

QCoro::Task<NikonPropDesc> getPropDescOn(StatePtr state, quint16 code)
{
    const auto desc = NikonPropDesc::parse(co_await fetch(state, PTPOpcode::getDevicePropDesc, params(code)));
    if (!desc) throw PTPSession::PTPError::invalidResponse();
    co_return *desc;
}

QCoro::Task<std::optional<QString>> getStringPropertyOn(StatePtr state, quint16 code)
{
    PTPDecoder decoder(co_await fetch(state, PTPOpcode::getDevicePropValue, params(code)));
    // An OK reply whose bytes do not decode as a string gives nullopt; a refused command or a
    // failed transport leaves through the exception from fetch.
    co_return decoder.readString();
}

QCoro::Task<std::optional<quint32>> getPropertyUInt32On(StatePtr state, quint16 code, PTPDataType type)
{
    PTPDecoder decoder(co_await fetch(state, PTPOpcode::getDevicePropValue, params(code)));
    const auto value = decoder.readValue(type);
    // Two steps can yield nullopt: the bytes may not decode as the given type, or the decoded
    // value may have no unsigned 32-bit form. The type has to be the property's own, since it
    // decides how the reply's bytes are read.
    co_return value ? value->asUInt32() : std::nullopt;
}

// The shared last step of the number and string writes: the data is already encoded, and a refusal
// throws. setRecordingMediaOn turns that exception into false, while the other callers pass it on.
QCoro::Task<> setPropertyData(StatePtr state, quint16 code, QByteArray data)
{
    const QList<quint32> property = params(code);
    (co_await state->session->send(PTPOpcode::setDevicePropValue, property, std::move(data))).throwIfError();
}

QCoro::Task<> setPropertyOn(StatePtr state, quint16 code, quint32 value, PTPDataType type)
{
    // Only the 8-, 16- and 32-bit integers have a width this write can fill.
    const std::optional<int> width = byteWidth(type);
    // The check comes before the send, so an unsupported type leaves the camera untouched. A
    // missing width and one above 4 bytes are both turned away, because value holds no more than
    // 32 bits.
    if (!width || *width > 4) throw PTPSession::PTPError::invalidResponse();
    // The bytes sent have exactly the property's width: 0x1234 written as an 8-bit type goes out
    // as the single byte 0x34.
    co_await setPropertyData(state, code, valueBytes(value, *width));
}

QCoro::Task<> setStringPropertyOn(StatePtr state, quint16 code, QString value)
{
    PTPEncoder encoder;
    encoder.writeString(value);
    co_await setPropertyData(state, code, encoder.takeData());
}

QCoro::Task<std::optional<QDateTime>> getDateTimeOn(StatePtr state)
{
    const auto text = co_await getStringPropertyOn(state, NikonPropCode::dateTime);
    // Text that was read but is not a valid date gives the same nullopt as a reply that did not
    // decode as a string.
    co_return text ? NikonDateTime::parse(*text) : std::nullopt;
}

// Works in two stages: DeleteObject first, then DelImageSDRAM if that was refused, threw, or was
// found unsupported earlier. Both stages catch their standard exceptions, so a caller learns of a
// failure from the log alone.
QCoro::Task<> releaseObjectOn(StatePtr state, quint32 handle)
{
    auto& log = KivoLog::Log::shared();
    // The flag lives in the shared state, so one refusal spares every later release on this
    // controller the useless first command.
    if (!state->deleteObjectUnsupported) {
        try {
            // The second parameter of DeleteObject is an object format; 0 leaves it unused, so the
            // handle alone selects what is deleted.
            const QList<quint32> object = params(handle, 0);
            const auto answer = co_await state->session->send(PTPOpcode::deleteObject, object, std::nullopt, true);
            if (answer.isOK()) co_return;
            // Just these two codes set the flag for good. After another refusal or an exception
            // the flag stays false, so DelImageSDRAM is tried for this object and the next release
            // starts with DeleteObject again.
            if (answer.code == PTPResponse::invalidObjectHandle || answer.code == storeNotAvailable) {
                state->deleteObjectUnsupported = true;
                log.info(downloadCategory,
                         QStringLiteral("DeleteObject unsupported on this body (0x%1) — using DelImageSDRAM").arg(codeHex(answer.code)));
            } else {
                log.info(downloadCategory, QStringLiteral("DeleteObject → %1; trying DelImageSDRAM")
                                               .arg(NikonResponseCode::description(answer.code)));
            }
        } catch (const std::exception&) {
            // Fall through to DelImageSDRAM.
        }
    }
    try {
        const QList<quint32> object = params(handle);
        const auto answer =
            co_await state->session->send(rawValue(NikonOpCode::delImageSDRAM), object, std::nullopt, true);
        // A refusal is logged as an error because both ways of freeing the object have now failed
        // and the image may still take up camera memory.
        if (!answer.isOK())
            log.error(downloadCategory, QString::asprintf("DelImageSDRAM(0x%08X) → ", handle)
                                            + NikonResponseCode::description(answer.code)
                                            + QStringLiteral(" — SDRAM slot may still be occupied"));
    } catch (const std::exception&) {
        // The body is gone; nothing is left to free.
    }
}

QCoro::Task<bool> setRecordingMediaOn(StatePtr state, NikonRecordingMedia media)
{
    auto& log = KivoLog::Log::shared();
    QString failure;
    try {
        // The enum is 32 bits wide but the property is written as one byte, so cardAndSDRAM goes
        // out as 0x02. A refusal arrives as an exception, because setPropertyData checks the
        // answer.
        co_await setPropertyOn(state, NikonPropCode::recordingMedia, rawValue(media), PTPDataType::uint8);
        log.info(sessionCategory, QStringLiteral("RecordingMedia → ") + description(media));
        co_return true;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    log.info(sessionCategory, QStringLiteral("RecordingMedia → %1 refused: %2").arg(description(media), failure));
    co_return false;
}

QCoro::Task<std::optional<qint64>> numObjectsOn(StatePtr state, quint32 storageID, quint32 format)
{
    try {
        // The third parameter would limit the count to one folder; 0 sets no such limit. A format
        // of 0 likewise counts objects of every format.
        const QList<quint32> query = params(storageID, format, 0);
        const auto answer = co_await state->session->send(PTPOpcode::getNumObjects, query, std::nullopt, true);
        // The count travels in the response's first parameter, not in its data. An OK answer
        // without parameters is therefore no count and gives nullopt rather than 0. The wider
        // signed result holds every unsigned 32-bit count and lets the caller subtract.
        if (answer.isOK() && !answer.parameters.isEmpty()) co_return qint64(answer.parameters.first());
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<qint64>> countCardImagesOn(StatePtr state, QList<quint32> storageIDs)
{
    // Stays empty until one storage has been counted, which keeps "no storage could be counted"
    // apart from "the cards hold 0 images".
    std::optional<qint64> total;
    for (quint32 storageID : storageIDs) {
        const auto all = co_await numObjectsOn(state, storageID, 0);
        // A storage that cannot be counted is left out and the loop goes on. If the first fails
        // and the second reports 120 objects with 3 folders, the total is 117.
        if (!all) continue;
        const auto folders = co_await numObjectsOn(state, storageID, NikonObjectFormat::association);
        // An unknown folder count is taken as 0, so folders then count as images. The two numbers
        // come from separate commands and can disagree if the card changes in between; the lower
        // bound of 0 keeps 2 objects with 3 folders from lowering the total.
        total = total.value_or(0) + std::max<qint64>(*all - folders.value_or(0), 0);
    }
    co_return total;
}

QCoro::Task<QList<CardSlot>> cardSlotsOn(StatePtr state)
{
    auto& log = KivoLog::Log::shared();
    QList<CardSlot> found;
    QByteArray ids;
    bool listed = false;
    try {
        auto answer = co_await state->session->send(PTPOpcode::getStorageIDs);
        // A refusal and an exception both leave listed false and share the exit below, which
        // returns an empty list. A camera that answers OK and lists no storage also gives an empty
        // list, but without the error line.
        listed = answer.isOK();
        ids = std::move(answer.data);
    } catch (const std::exception&) {
    }
    if (!listed) {
        log.error(sessionCategory, QStringLiteral("cardSlots: GetStorageIDs failed"));
        co_return found;
    }
    const QList<quint32> storageIDs = PTPStorageInfo::parseStorageIDs(ids);
    found.reserve(storageIDs.size());
    for (quint32 storageID : storageIDs) {
        CardSlot slot;
        // The upper 16 bits of a storage ID are the slot and the lower 16 are nonzero when a card
        // is in it: 0x00020001 is slot 2 with media, 0x00010000 is slot 1 without.
        slot.slot = int(storageID >> 16);
        slot.hasMedia = (storageID & 0xFFFF) != 0;
        // An empty slot is still reported, but its storage information is not requested. When that
        // request fails for a slot with media, the slot stays in the list with hasMedia set.
        if (slot.hasMedia) {
            try {
                const QList<quint32> storage = params(storageID);
                const auto info = co_await state->session->send(PTPOpcode::getStorageInfo, storage);
                if (info.isOK()) CardSlotReader::readSummary(info.data, slot);
            } catch (const std::exception&) {
                // A slot with media whose figures are unknown.
            }
        }
        // The log line has to be complete before slot is moved into the list, because its label
        // and capacity must not be read after that.
        QString line = QString::asprintf("cardSlots: slot %d media=%s id=0x%08X", slot.slot,
                                         slot.hasMedia ? "true" : "false", storageID);
        // Whole decimal gigabytes, rounded down: 63,900,000,000 bytes are logged as 63GB.
        if (slot.capacityBytes) line += QStringLiteral(" capacity=%1GB").arg(*slot.capacityBytes / 1'000'000'000ull);
        if (slot.label) line += QStringLiteral(" label=") + *slot.label;
        found.append(std::move(slot));
        log.debug(sessionCategory, line);
    }
    co_return found;
}

} // namespace

QCoro::Task<NikonObjectInfo> NikonCameraController::getObjectInfo(quint32 handle) { return getObjectInfoOn(m_state, handle); }

QCoro::Task<QByteArray> NikonCameraController::downloadObject(quint32 handle)
{
    // Not a coroutine itself: it returns the task made by fetch, which has already taken its own
    // copy of the state and the parameters.
    return fetch(m_state, PTPOpcode::getObject, params(handle));
}

QCoro::Task<quint64> NikonCameraController::downloadObjectInto(quint32 handle, std::shared_ptr<Platform::DataSink> sink)
{
    // This member is itself a coroutine, so it copies the shared state before its first wait and
    // does not use the controller after it.
    const StatePtr state = m_state;
    // The sink may already hold bytes, so the result is the growth: 1000 before and 5000 after
    // give 4000.
    const quint64 before = sink->size();
    const QList<quint32> object = params(handle);
    std::optional<PTPSession::Response> reply;
    try {
        reply = co_await state->session->sendInto(PTPOpcode::getObject, object, sink, true);
    } catch (const std::exception&) {
        // A destination that stopped taking bytes is the cause, whatever the transport says.
        if (const auto failure = sink->failure()) throw PTPSession::PTPError::osError(*failure);
        // With no failure recorded by the sink, the transport's own exception goes on unchanged.
        throw;
    }
    // The sink can have failed even though the transaction ended normally. Checking it before the
    // response code makes its reason win over a refusal by the camera.
    if (const auto failure = sink->failure()) throw PTPSession::PTPError::osError(*failure);
    // The reply is present here, since every standard exception caught above is thrown on and does
    // not reach this line.
    reply->throwIfError();
    co_return sink->size() - before;
}

QCoro::Task<> NikonCameraController::releaseObject(quint32 handle) { return releaseObjectOn(m_state, handle); }

QCoro::Task<NikonPropDesc> NikonCameraController::getPropDesc(quint16 code) { return getPropDescOn(m_state, code); }

QCoro::Task<> NikonCameraController::setStringProperty(quint16 code, QString value)
{
    return setStringPropertyOn(m_state, code, std::move(value));
}

QCoro::Task<> NikonCameraController::setProperty(quint16 code, quint32 value, PTPDataType type)
{
    return setPropertyOn(m_state, code, value, type);
}

QCoro::Task<std::optional<QString>> NikonCameraController::getStringProperty(quint16 code)
{
    return getStringPropertyOn(m_state, code);
}

QCoro::Task<std::optional<quint32>> NikonCameraController::getPropertyUInt32(quint16 code, PTPDataType type)
{
    return getPropertyUInt32On(m_state, code, type);
}

QCoro::Task<std::optional<QDateTime>> NikonCameraController::getDateTime() { return getDateTimeOn(m_state); }

QCoro::Task<> NikonCameraController::setDateTime(QDateTime moment, QTimeZone zone)
{
    return setStringPropertyOn(m_state, NikonPropCode::dateTime, NikonDateTime::format(moment, zone));
}

QCoro::Task<bool> NikonCameraController::setRecordingMedia(NikonRecordingMedia media)
{
    return setRecordingMediaOn(m_state, media);
}

QCoro::Task<> NikonCameraController::setRecordingMedia(bool toSDRAM)
{
    // The result is dropped, so a refusal shows in the log alone. This form cannot ask for card
    // plus SDRAM; that takes the overload with the enum.
    co_await setRecordingMediaOn(m_state, toSDRAM ? NikonRecordingMedia::sdram : NikonRecordingMedia::card);
}

QCoro::Task<std::optional<qint64>> NikonCameraController::numObjects(quint32 storageID, quint32 format)
{
    return numObjectsOn(m_state, storageID, format);
}

QCoro::Task<std::optional<qint64>> NikonCameraController::countCardImages(QList<quint32> storageIDs)
{
    return countCardImagesOn(m_state, std::move(storageIDs));
}

QCoro::Task<QList<CardSlot>> NikonCameraController::cardSlots() { return cardSlotsOn(m_state); }

} // namespace KivoPTPKit
