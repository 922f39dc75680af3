/*
 * Brings a Sony body under PC Remote control over one PTP session, then sends it property writes,
 * button presses, dial steps and object requests. initializeSession must run first, because it
 * fills the device information, protocol version and supported codes that later checks such as
 * supports() read. The vendor operations here go through sendRetrying, which resends on busy,
 * while GetDeviceInfo, GetObjectInfo and GetObject go straight to the session. A refusal normally
 * becomes a thrown camera error through throwUnlessOK; the two clock calls return the response so
 * that their caller can judge it.
 */
#include "KivoPTPKit/Sony/Protocol/SonyCameraController.h"

#include "KivoLog/Log.h"
#include "PTPWire/PTPCodes.h"
#include "PTPWire/PTPDecoder.h"
#include "PTPWire/PTPEncoder.h"
#include "KivoPTPKit/Sony/Protocol/SonyClock.h"
#include "KivoPTPKit/Sony/Protocol/SonyCodes.h"
#include "Platform/Clock.h"

#include <algorithm>
#include <chrono>

namespace KivoPTPKit {

namespace {

const QString sessionCategory = QStringLiteral("sony.session");
// Seconds between resends. With 50 resends the pauses of one request add up to about 5 s at most,
// which bounds how long a busy body can hold up a step.
constexpr double busyRetryDelay = 0.1;
constexpr int busyRetries = 50;
constexpr int vendorInfoAttempts = 20;
constexpr auto vendorInfoPause = std::chrono::milliseconds(100);

// Takes the list by value so that sorting leaves the caller's order alone. Sorted, zero-padded
// codes make two logs easy to compare: 0x9207 and 0x9201 come out as "0x9201 0x9207".
QString codeList(QList<quint16> codes)
{
    std::sort(codes.begin(), codes.end());
    QStringList parts;
    parts.reserve(codes.size());
    for (quint16 c : codes) parts.append(QString::asprintf("0x%04X", unsigned(c)));
    return parts.join(QLatin1Char(' '));
}

// Operation parameters, built outside the awaiting expression: g++ 12 cannot keep an
// initializer list's array alive across a co_await.
template <typename... Args>
QList<quint32> params(Args... args)
{
    return QList<quint32>{quint32(args)...};
}

// Turns a refusal into an exception that carries the camera's response code, so callers can still
// tell one refusal from another.
void throwUnlessOK(const PTPSession::Response& response)
{
    if (!response.isOK()) throw PTPSession::PTPError::cameraError(response.code);
}

// Writes the value with no type tag or length in front. The width therefore comes from the
// PTPValue case alone, and a caller that picks the wrong case sends the wrong number of bytes.
QByteArray encoded(const PTPValue& value)
{
    PTPEncoder encoder;
    encoder.writeValue(value);
    return encoder.takeData();
}

} // namespace

// --- SonyObjectInfo --------------------------------------------------------------------------

bool SonyObjectInfo::isJPEG() const
{
    return objectFormat == SonyObject::jpegFormat;
}

// Reads the dataset in wire order, so no read may be moved or dropped. The four leading fields
// take 4 + 2 + 2 + 4 = 12 bytes and the skip passes 40 more, which puts the file name at offset
// 52. Storage id and protection are read just to advance and to prove that the dataset is long
// enough.
std::optional<SonyObjectInfo> SonyObjectInfo::parse(const QByteArray& data)
{
    PTPDecoder decoder(data);
    const auto storageID = decoder.readUInt32();
    const auto format = decoder.readUInt16();
    const auto protection = decoder.readUInt16();
    const auto size = decoder.readUInt32();
    if (!storageID || !format || !protection || !size) return std::nullopt;
    // Thumbnail format, seven u32 (thumbnail and image sizes, bit depth, parent), association
    // type and description, sequence number.
    decoder.skip(2 + 7 * 4 + 2 + 4 + 4);
    // A missing name is tolerated and becomes an empty string, since format and size are still
    // useful without it.
    return SonyObjectInfo{*format, *size, decoder.readString().value_or(QString())};
}

// --- SonyError -------------------------------------------------------------------------------

SonyCameraController::SonyError::SonyError(Kind kind, QString model)
    : m_kind(kind), m_model(std::move(model))
{
    // An empty model falls back to a generic subject, so the sentence still reads properly when
    // the body reports no name.
    if (kind == Kind::notInPCRemoteMode) {
        m_text = (m_model.isEmpty() ? QStringLiteral("The Sony") : m_model)
            + QStringLiteral(" is in file-transfer mode. On the camera: Menu \u2192 Setup \u2192 USB Connection \u2192 "
                             "PC Remote, then reconnect.");
    } else {
        m_text = (m_model.isEmpty() ? QStringLiteral("This Sony") : m_model)
            + QStringLiteral(" didn't offer PC Remote control. Update the camera to the latest firmware, set USB "
                             "Connection to PC Remote, then reconnect.");
    }
    // Kept as a member because what() returns a pointer into it. A temporary made inside what()
    // would be gone before the caller could read the text.
    m_utf8 = m_text.toUtf8();
}

SonyCameraController::SonyError SonyCameraController::SonyError::notInPCRemoteMode(QString model)
{
    return SonyError(Kind::notInPCRemoteMode, std::move(model));
}

SonyCameraController::SonyError SonyCameraController::SonyError::pcRemoteUnavailable(QString model)
{
    return SonyError(Kind::pcRemoteUnavailable, std::move(model));
}

// --- controller ------------------------------------------------------------------------------

SonyCameraController::SonyCameraController(std::shared_ptr<PTPSession> session, Platform::Clock& clock)
    : m_session(std::move(session)), m_clock(&clock)
{
}

SonyCameraController::~SonyCameraController() = default;

// The shared path for the vendor requests. It returns the last response whatever its code, so each
// caller decides whether a refusal throws, is narrated or is handed back.
QCoro::Task<PTPSession::Response> SonyCameraController::sendRetrying(quint16 opcode, QList<quint32> parameters,
                                                                     std::optional<QByteArray> payload, bool quiet)
{
    // The local copy lives in the coroutine frame and keeps the session alive across the wait,
    // independently of the member.
    auto session = m_session;
    co_return co_await session->sendWithBusyRetry(opcode, std::move(parameters), std::move(payload), quiet,
                                                  busyRetryDelay, busyRetries);
}

// The phase is the first of three parameters and the other two are zero. The handshake depends on
// the throw here: a refused phase stops it before the next request goes out.
QCoro::Task<> SonyCameraController::sdioConnect(quint32 phase)
{
    const auto response = co_await sendRetrying(SonyOpCode::sdioConnect, params(phase, 0, 0), std::nullopt, false);
    throwUnlessOK(response);
    KivoLog::Log::shared().debug(sessionCategory, QStringLiteral("SDIO_Connect phase %1 OK").arg(phase));
}

// The two lists follow each other with nothing between them, so the second can be read correctly
// just when the first was. Returning early without a version leaves the code list empty, which
// initializeSession treats as a reason to ask again.
SonyCameraController::ExtDeviceInfo SonyCameraController::parseExtDeviceInfo(const QByteArray& data)
{
    ExtDeviceInfo info;
    PTPDecoder decoder(data);
    info.version = decoder.readUInt16();
    if (!info.version) return info;
    info.codes = decoder.readUInt16Array().value_or(QList<quint16>());
    info.codes += decoder.readUInt16Array().value_or(QList<quint16>());
    return info;
}

// The order of requests matters: the vendor information is asked for between phases 2 and 3, and
// the priority mode is settled once phase 3 has been accepted. A refusal before that last step
// leaves by exception, with the fields filled so far keeping their values.
QCoro::Task<> SonyCameraController::initializeSession(bool hostPriority)
{
    auto& log = KivoLog::Log::shared();
    auto session = m_session;
    const auto reply = co_await session->send(PTPOpcode::getDeviceInfo);
    throwUnlessOK(reply);
    auto parsed = PTPDeviceInfo::parse(reply.data);
    if (!parsed) throw PTPSession::PTPError::invalidResponse();
    // Stored before the PC Remote check, so deviceInfo() still describes the body when the check
    // below throws.
    m_deviceInfo = std::move(*parsed);
    const PTPDeviceInfo info = *m_deviceInfo; // a copy: the fields may be replaced while we wait
    log.info(sessionCategory,
             QStringLiteral("DeviceInfo: ") + info.manufacturer + QLatin1Char(' ') + info.model + QStringLiteral(" fw=")
                 + info.deviceVersion + QStringLiteral(" serial=")
                 + (info.serialNumber.isEmpty() ? QStringLiteral("\u2014") : info.serialNumber) + QStringLiteral(" ops=")
                 + QString::number(info.operationsSupported.size()) + QStringLiteral(" props=")
                 + QString::number(info.devicePropertiesSupported.size()) + QStringLiteral(" vendorExt=0x")
                 + QString::number(info.vendorExtensionID, 16));
    // The opcode's absence from DeviceInfo is the sign of file-transfer mode. Testing it here
    // gives the user an instruction instead of a bare refusal from the first SDIO request.
    if (!info.supports(SonyOpCode::sdioGetExtDeviceInfo)) {
        log.error(sessionCategory,
                  QStringLiteral("no SDIO opcodes \u2014 body is in file-transfer (MTP / Mass Storage) mode, not PC Remote"));
        throw SonyError::notInPCRemoteMode(info.model);
    }
    co_await sdioConnect(1);
    co_await sdioConnect(2);

    QList<quint16> vendorCodes;
    // An accepted reply with empty lists is repeated, while a refusal throws at once. The pauses
    // add up to 20 x 0.1 s = 2 s. If the lists stay empty the handshake still goes on, and the
    // supported codes then come from DeviceInfo alone.
    for (int attempt = 1;; ++attempt) {
        const auto response = co_await sendRetrying(SonyOpCode::sdioGetExtDeviceInfo, params(SonyProtocol::v3_00, 1),
                                                    std::nullopt, true);
        throwUnlessOK(response);
        auto ext = parseExtDeviceInfo(response.data);
        // Every version other than 3.00 counts as 2. A reply without a version leaves the earlier
        // value in place, which is 2 on a fresh controller.
        if (ext.version) m_protocolVersion = *ext.version == SonyProtocol::v3_00 ? 3 : 2;
        vendorCodes = std::move(ext.codes);
        if (!vendorCodes.isEmpty()) break;
        if (attempt >= vendorInfoAttempts) {
            // The last attempt pauses as well, so phase 3 does not follow directly on an empty
            // reply.
            co_await Platform::sleepFor(*m_clock, vendorInfoPause);
            break;
        }
        log.debug(sessionCategory, QStringLiteral("SDIO_GetExtDeviceInfo empty (attempt %1) \u2014 retrying").arg(attempt));
        co_await Platform::sleepFor(*m_clock, vendorInfoPause);
    }

    // Operations, events, properties and vendor codes share one set, so supports() answers for any
    // kind of code without saying which kind it is. The set also removes duplicates between the
    // two vendor lists.
    QSet<quint16> codes = info.operationsSupported;
    codes.unite(info.eventsSupported);
    codes.unite(info.devicePropertiesSupported);
    for (quint16 c : vendorCodes) codes.insert(c);
    m_supportedCodes = std::move(codes);

    log.info(sessionCategory, QStringLiteral("protocol ")
                                  + (m_protocolVersion == 3 ? QStringLiteral("3.00 (direct writes)")
                                                            : QStringLiteral("2.00 (step writes)"))
                                  + QStringLiteral("; vendor list %1 codes").arg(vendorCodes.size()));
    // Asking first avoids sorting and joining long code lists when debug lines are not wanted.
    if (log.wants(KivoLog::LogLevel::debug)) {
        log.debug(sessionCategory, QStringLiteral("DeviceInfo opcodes: ") + codeList(info.operationsSupported.values()));
        log.debug(sessionCategory, QStringLiteral("0x9202 vendor list: ") + codeList(vendorCodes));
    }
    co_await sdioConnect(3);
    co_await settlePriority(hostPriority);
}

// Catches the failures of its own requests and logs them, because a body whose priority mode
// cannot be changed is still usable.
QCoro::Task<> SonyCameraController::settlePriority(bool hostPriority)
{
    auto& log = KivoLog::Log::shared();
    const QString cameraLine = QStringLiteral("priority mode \u2192 camera (mode dial stays live)");
    if (hostPriority) {
        try {
            co_await setDirect(SonyPropCode::priorityMode, PTPValue::fromInt8(1));
            log.info(sessionCategory, QStringLiteral("priority mode \u2192 application (mode dial frozen while connected)"));
        } catch (const std::exception& e) {
            log.info(sessionCategory, QStringLiteral("priority mode not set: ") + QString::fromUtf8(e.what()));
        }
        co_return;
    }
    // Reads the current mode first, so a body that is already on camera priority gets no write.
    // This is also a full property read, so on a new controller it is the one that logs the whole
    // table.
    std::optional<QMap<quint16, SonyPropDesc>> props;
    try {
        props = co_await readAllProperties();
    } catch (const std::exception&) {
        log.info(sessionCategory, cameraLine);
        co_return;
    }
    const auto priority = props->constFind(SonyPropCode::priorityMode);
    // Application priority is the value 1. An absent property or an unreadable value fails this
    // test, and nothing is written.
    if (priority != props->cend() && priority->currentUInt32() == 1u) {
        try {
            co_await setDirect(SonyPropCode::priorityMode, PTPValue::fromInt8(0));
            log.info(sessionCategory, QStringLiteral("priority mode was application \u2192 set back to camera"));
        } catch (const std::exception& e) {
            log.info(sessionCategory, QStringLiteral("priority mode back to camera failed: ") + QString::fromUtf8(e.what()));
        }
    }
    log.info(sessionCategory, cameraLine);
}

// --- writes and controls ---------------------------------------------------------------------

QCoro::Task<> SonyCameraController::setDirect(quint16 code, PTPValue value)
{
    throwUnlessOK(co_await sendRetrying(SonyOpCode::sdioSetExtDevicePropValue, params(code), encoded(value), false));
}

QCoro::Task<PTPSession::Response> SonyCameraController::setDateTimeRaw(QByteArray payload)
{
    co_return co_await sendRetrying(SonyOpCode::sdioSetExtDevicePropValue, params(SonyPropCode::dateTimeSetting),
                                    std::move(payload), false);
}

QCoro::Task<PTPSession::Response> SonyCameraController::readAreaTimeZone()
{
    co_return co_await sendRetrying(SonyClock::getAreaTimeZoneSetting, params(), std::nullopt, true);
}

// False before the handshake has read DeviceInfo. It asks the operations list there, not the
// merged set behind supports().
bool SonyCameraController::listsAreaTimeZoneRead() const
{
    return m_deviceInfo && m_deviceInfo->supports(SonyClock::getAreaTimeZoneSetting);
}

QCoro::Task<> SonyCameraController::control(quint16 code, quint16 value)
{
    PTPEncoder encoder;
    encoder.writeUInt16(value);
    throwUnlessOK(co_await sendRetrying(SonyOpCode::sdioControlDevice, params(code), encoder.takeData(), false));
}

// Clamping comes before the narrowing cast because a plain cast would wrap: 200 would become -56
// and turn the dial the wrong way. Here 200 gives 127 (0x7F), -3 gives 0xFD and -200 gives -128
// (0x80).
quint8 SonyCameraController::stepByte(int notches)
{
    return quint8(qint8(std::clamp(notches, -128, 127)));
}

// Shares its opcode with control() but sends one byte where control() sends two, so the two are
// not interchangeable for a given code.
QCoro::Task<> SonyCameraController::step(quint16 code, int notches)
{
    const QByteArray data(1, char(stepByte(notches)));
    throwUnlessOK(co_await sendRetrying(SonyOpCode::sdioControlDevice, params(code), data, false));
}

// Sends one edge of the button. A full press needs two calls, and without the second, with pressed
// false, the camera is never told of the release.
QCoro::Task<> SonyCameraController::shutter(bool half, bool pressed)
{
    co_await control(half ? SonyPropCode::shutterHalfRelease : SonyPropCode::shutterRelease, pressed ? 2 : 1);
}

QCoro::Task<SonyObjectInfo> SonyCameraController::getObjectInfo(quint32 handle)
{
    auto session = m_session;
    const auto response = co_await session->send(PTPOpcode::getObjectInfo, params(handle), std::nullopt, true);
    throwUnlessOK(response);
    auto info = SonyObjectInfo::parse(response.data);
    if (!info) throw PTPSession::PTPError::invalidResponse();
    co_return std::move(*info);
}

QCoro::Task<QByteArray> SonyCameraController::downloadObject(quint32 handle)
{
    auto session = m_session;
    // Not const, so that the image bytes can be moved out below instead of being shared or copied.
    auto response = co_await session->send(PTPOpcode::getObject, params(handle), std::nullopt, true);
    throwUnlessOK(response);
    co_return std::move(response.data);
}

// Keeps the object out of memory, which matters for large files. The response code is known once
// the transfer has ended, so the sink may already hold bytes when this throws.
QCoro::Task<> SonyCameraController::downloadObjectInto(quint32 handle, std::shared_ptr<Platform::DataSink> sink)
{
    auto session = m_session;
    throwUnlessOK(co_await session->sendInto(PTPOpcode::getObject, params(handle), std::move(sink), true));
}

} // namespace KivoPTPKit
