// The bench's side of the controller: read-only probes and the raw commands, each one
// request sent once so that the bench shows the camera's first answer.

#include "KivoPTPKit/Canon/Protocol/CanonCameraController.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Canon/Protocol/CanonCodes.h"
#include "KivoPTPKit/Canon/Protocol/CanonProperty.h"
#include "KivoPTPKit/Transport/RawTransaction.h"
#include "PTPWire/PTPCodes.h"
#include "PTPWire/HexDump.h"
#include "PTPWire/PTPDecoder.h"


namespace KivoPTPKit {

namespace {

const QString kPtp = QStringLiteral("ptp");

// The first `limit` bytes as upper-case hex pairs separated by blanks; nothing for no data.
QString firstBytesHex(const QByteArray& data, qsizetype limit)
{
    // left() gives back the whole array when it is shorter than the limit, so callers need no
    // length check. Nothing in the text shows that bytes were cut off.
    return hexDump(data.left(limit));
}

// Four digits without a prefix, so callers write the "0x" themselves: 0x9101 becomes "9101".
QString codeHex(quint16 code) { return QString::asprintf("%04X", unsigned(code)); }

// A PTP array of UInt32 that ends at its count or where the data ends; absent without a count.
std::optional<QList<quint32>> readHandleArray(const QByteArray& data)
{
    // The count comes from the camera and is not used to reserve memory; the loop stops at the
    // first failed read. A count of 3 followed by 8 bytes gives two handles.
    PTPDecoder decoder(data);
    const auto count = decoder.readUInt32();
    // Data too short for a count is absent, while a count of 0 gives an empty list.
    if (!count) return std::nullopt;
    QList<quint32> out;
    for (quint32 i = 0; i < *count; ++i) {
        const auto value = decoder.readUInt32();
        if (!value) break;
        out.append(*value);
    }
    return out;
}

} // namespace

// Turns an exception from send() into an absent result, so a probe can go on to its next request.
// A response that carries an error code is still returned, so callers that need success must test
// isOK() themselves.
QCoro::Task<std::optional<PTPSession::Response>> CanonCameraController::sendOnceOrNothing(quint16 opcode,
                                                                                        QList<quint32> parameters)
{
    try {
        // The co_await has to stay inside the try block, because an exception from the awaited
        // task is rethrown at this point.
        auto response = co_await send(opcode, std::move(parameters));
        co_return response;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// --- probes ------------------------------------------------------------------------------

QCoro::Task<std::optional<QByteArray>> CanonCameraController::probeDeviceInfo()
{
    // The data is handed back undecoded. An OK response without data gives an empty array, not an
    // absent one.
    const auto response = co_await sendOnceOrNothing(PTPOpcode::getDeviceInfo);
    if (!response || !response->isOK()) co_return std::nullopt;
    co_return response->data;
}

// An empty list can mean a failed request, an error response, data without a count or a camera
// that holds no objects; the caller cannot tell these apart.
QCoro::Task<QList<quint32>> CanonCameraController::probeObjectHandlesAll()
{
    // Storage 0xFFFFFFFF asks for all storages, the first 0 for any object format and the second 0
    // for no restriction to a parent folder.
    auto parameters = params(0xFFFFFFFFu, 0, 0);
    const auto response = co_await sendOnceOrNothing(PTPOpcode::getObjectHandles, std::move(parameters));
    if (!response || !response->isOK()) co_return QList<quint32>{};
    co_return readHandleArray(response->data).value_or(QList<quint32>{});
}

// Writes its findings to the log and returns nothing. The requests are awaited one after another,
// and a failed one does not stop those that follow.
QCoro::Task<> CanonCameraController::dumpStorageInfo()
{
    auto& log = KivoLog::Log::shared();
    log.debug(kPtp, QStringLiteral("=== Storage Diagnostics ==="));

    const auto ids = co_await sendOnceOrNothing(PTPOpcode::getStorageIDs);
    if (!ids) {
        log.error(kPtp, QStringLiteral("GetStorageIDs failed"));
    } else {
        // Logged before the response code is tested, so a refusal shows up too. 64 bytes hold the
        // count and the first 15 storage IDs (4 + 15 * 4).
        log.debug(kPtp, QStringLiteral("GetStorageIDs (0x1004): code=0x%1 data=%2")
                            .arg(codeHex(ids->code), firstBytesHex(ids->data, 64)));
        PTPDecoder decoder(ids->data);
        // The count is read only from an OK response; otherwise the walk over the storages is
        // skipped and the later probes still run.
        const auto count = ids->isOK() ? decoder.readUInt32() : std::nullopt;
        if (count) {
            log.debug(kPtp, QStringLiteral("  %1 storage(s)").arg(*count));
            for (quint32 i = 0; i < *count; ++i) {
                const auto id = decoder.readUInt32();
                // The data ended before the announced count was reached, so there are no further
                // IDs to ask about.
                if (!id) break;
                log.debug(kPtp, QStringLiteral("  storage[%1] = 0x%2").arg(i).arg(QString::asprintf("%08X", *id)));
                auto infoParams = params(*id);
                if (const auto info = co_await sendOnceOrNothing(PTPOpcode::getStorageInfo, std::move(infoParams)))
                    log.debug(kPtp, QStringLiteral("  StorageInfo: code=0x%1 data=%2")
                                        .arg(codeHex(info->code), firstBytesHex(info->data, 64)));
                auto handleParams = params(*id, 0, 0);
                // 32 bytes show the count and the first seven handles (4 + 7 * 4); a longer list
                // is cut in the log.
                if (const auto handles = co_await sendOnceOrNothing(PTPOpcode::getObjectHandles, std::move(handleParams)))
                    log.debug(kPtp, QStringLiteral("  ObjectHandles: code=0x%1 data=%2")
                                        .arg(codeHex(handles->code), firstBytesHex(handles->data, 32)));
            }
        }
    }

    // This list is logged but not walked: the per-storage requests above use the IDs from the
    // standard operation.
    if (const auto canonIDs = co_await sendOnceOrNothing(CanonEOSOpcode::getStorageIDs))
        log.debug(kPtp, QStringLiteral("Canon GetStorageIDs (0x9101): code=0x%1 data=%2")
                            .arg(codeHex(canonIDs->code), firstBytesHex(canonIDs->data, 64)));

    log.debug(kPtp, QStringLiteral("Brute-force handle probe:"));
    // Handles 1 to 5 are tried whether or not the camera has listed them. Both forms of the
    // request go out for each handle, ten requests in all, so their response codes can be compared
    // side by side. Error codes are logged as well; a request that throws leaves no line.
    for (quint32 h = 1; h <= 5; ++h) {
        auto canonParams = params(h);
        if (const auto canon = co_await sendOnceOrNothing(CanonEOSOpcode::getObjectInfo, std::move(canonParams)))
            log.debug(kPtp, QStringLiteral("  handle %1: Canon GetObjectInfo=0x%2 dataLen=%3")
                                .arg(h)
                                .arg(codeHex(canon->code))
                                .arg(canon->data.size()));
        auto stdParams = params(h);
        if (const auto standard = co_await sendOnceOrNothing(PTPOpcode::getObjectInfo, std::move(stdParams)))
            log.debug(kPtp, QStringLiteral("  handle %1: Std GetObjectInfo=0x%2 dataLen=%3")
                                .arg(h)
                                .arg(codeHex(standard->code))
                                .arg(standard->data.size()));
    }
    log.debug(kPtp, QStringLiteral("=== End Storage Diagnostics ==="));
}

// Unlike the probes above, this lets exceptions from send() reach the caller.
QCoro::Task<CanonCameraController::LiveViewFrame> CanonCameraController::getLiveViewData(quint32 bufferHint)
{
    auto parameters = params(bufferHint, 0, 0);
    auto response = co_await send(CanonEOSOpcode::getViewFinderData, std::move(parameters));
    // Must come before the fields are read, so that an error response is thrown and not returned
    // as a frame.
    response.throwIfError();
    LiveViewFrame frame;
    frame.data = std::move(response.data);
    // A response parameter that the camera left out reads as 0, so 0 in these two fields can mean
    // either a reported zero or a missing value.
    frame.allocationResult = response.parameters.value(0, 0);
    frame.totalSize = response.parameters.value(1, 0);
    co_return frame;
}

// --- raw commands ------------------------------------------------------------------------

QCoro::Task<RawCommandResult> CanonCameraController::rawSend(QString label, quint16 opcode, QList<quint32> parameters,
                                                             std::optional<QByteArray> payload, RawDecode decode)
{
    // The raw commands below all pass through here. The request goes straight to the session
    // through sendRawOnce and bypasses send().
    RawReply reply = co_await sendRawOnce(m_session, std::move(label), opcode, std::move(parameters), std::move(payload));
    // The summary is built only when there is no failure text; `decode` selects how the data is
    // read for it.
    if (!reply.result.failureText) reply.result.detail = rawReplySummary(decode, reply.data);
    // The explicit move is needed because `result` is a member of a local object and would
    // otherwise be copied.
    co_return std::move(reply.result);
}

QCoro::Task<RawCommandResult> CanonCameraController::rawSetRemoteMode(bool on)
{
    auto parameters = params(on ? 1 : 0);
    QString label = on ? QStringLiteral("SetRemoteMode(1)") : QStringLiteral("SetRemoteMode(0)");
    auto result = co_await rawSend(std::move(label), CanonEOSOpcode::setRemoteMode, std::move(parameters), std::nullopt, RawDecode::none);
    // The controller's own flag follows the camera only after an OK response. A failed or refused
    // request leaves it as it was, so it keeps the last mode that was confirmed.
    if (!result.failureText && result.responseCode == PTPResponse::ok) m_hasEnteredRemoteMode = on;
    co_return result;
}

QCoro::Task<RawCommandResult> CanonCameraController::rawSetEventMode(quint32 value)
{
    // The value is sent as given, without a range check, so the bench can try any mode.
    auto parameters = params(value);
    QString label = QStringLiteral("SetEventMode(%1)").arg(value);
    co_return co_await rawSend(std::move(label), CanonEOSOpcode::setEventMode,
                               std::move(parameters), std::nullopt, RawDecode::none);
}

QCoro::Task<RawCommandResult> CanonCameraController::rawSetCaptureDestination(quint32 value)
{
    // The property code and its value travel in the data phase, which is why the parameter list is
    // empty and a payload is passed here, unlike in the other raw commands.
    auto payload = propertyWritePayload(CanonProperty::captureDestination, value);
    QString label = QStringLiteral("CaptureDest = %1").arg(value);
    co_return co_await rawSend(std::move(label), CanonEOSOpcode::setDevicePropValueEx, {},
                               std::move(payload), RawDecode::none);
}

QCoro::Task<RawCommandResult> CanonCameraController::rawPcHDDCapacity()
{
    auto parameters = params(0x0FFFFFFFu, 0x00001000u, 0x00000001u);
    QString label = QStringLiteral("pcHDDCapacity");
    co_return co_await rawSend(std::move(label), CanonEOSOpcode::pcHDDCapacity, std::move(parameters),
                               std::nullopt, RawDecode::none);
}

QCoro::Task<RawCommandResult> CanonCameraController::rawGetEvent()
{
    QString label = QStringLiteral("GetEvent");
    // The one raw command that asks for RawDecode::events; the others pass RawDecode::none.
    co_return co_await rawSend(std::move(label), CanonEOSOpcode::getEvent, {}, std::nullopt,
                               RawDecode::events);
}

QCoro::Task<RawCommandResult> CanonCameraController::rawRemoteReleaseOn(quint32 mode)
{
    // The on request carries a second parameter, fixed at 0, which the off request does not have.
    // Nothing here sends the matching off, so the caller must issue rawRemoteReleaseOff itself.
    auto parameters = params(mode, 0);
    QString label = QStringLiteral("RemoteReleaseOn(%1)").arg(mode);
    co_return co_await rawSend(std::move(label), CanonEOSOpcode::remoteReleaseOn,
                               std::move(parameters), std::nullopt, RawDecode::none);
}

QCoro::Task<RawCommandResult> CanonCameraController::rawRemoteReleaseOff(quint32 mode)
{
    auto parameters = params(mode);
    QString label = QStringLiteral("RemoteReleaseOff(%1)").arg(mode);
    co_return co_await rawSend(std::move(label), CanonEOSOpcode::remoteReleaseOff,
                               std::move(parameters), std::nullopt, RawDecode::none);
}

QCoro::Task<RawCommandResult> CanonCameraController::rawGetObjectInfo(quint32 handle, bool standard)
{
    auto parameters = params(handle);
    QString label = standard ? QStringLiteral("GetObjectInfo std") : QStringLiteral("GetObjectInfo Canon");
    // Both forms take the same single handle; only the operation code and the label differ.
    co_return co_await rawSend(std::move(label),
                               standard ? PTPOpcode::getObjectInfo : CanonEOSOpcode::getObjectInfo,
                               std::move(parameters), std::nullopt, RawDecode::none);
}

QCoro::Task<RawCommandResult> CanonCameraController::rawGetObject(quint32 handle)
{
    auto parameters = params(handle);
    QString label = QStringLiteral("GetObject");
    // This uses the EOS operation, while rawGetPartialObject below uses the standard one. Neither
    // sends TransferComplete afterwards.
    co_return co_await rawSend(std::move(label), CanonEOSOpcode::getObject, std::move(parameters),
                               std::nullopt, RawDecode::none);
}

QCoro::Task<RawCommandResult> CanonCameraController::rawGetPartialObject(quint32 handle, quint32 offset, quint32 size)
{
    // The order is handle, offset, size: an offset of 1024 and a size of 512 ask for bytes 1024 to
    // 1535. Being 32 bits wide, the offset cannot point past the first 4 GiB.
    auto parameters = params(handle, offset, size);
    QString label = QStringLiteral("GetPartialObject");
    co_return co_await rawSend(std::move(label), PTPOpcode::getPartialObject, std::move(parameters),
                               std::nullopt, RawDecode::none);
}

QCoro::Task<RawCommandResult> CanonCameraController::rawTransferComplete(quint32 handle)
{
    // Goes out only when the bench asks for it, so it has to be given the handle of the object
    // that was fetched.
    auto parameters = params(handle);
    QString label = QStringLiteral("TransferComplete");
    co_return co_await rawSend(std::move(label), CanonEOSOpcode::transferComplete,
                               std::move(parameters), std::nullopt, RawDecode::none);
}

QCoro::Task<RawCommandResult> CanonCameraController::rawGetDeviceInfo()
{
    QString label = QStringLiteral("GetDeviceInfo");
    // Sends the same operation as probeDeviceInfo, but reports the outcome as a RawCommandResult
    // where the probe gives only data or nothing.
    co_return co_await rawSend(std::move(label), PTPOpcode::getDeviceInfo, {}, std::nullopt,
                               RawDecode::none);
}

} // namespace KivoPTPKit
