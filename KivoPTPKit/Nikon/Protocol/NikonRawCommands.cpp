// The bench's raw commands of the Nikon controller and the decoding of their replies. A raw
// command sends exactly what it builds, once: it does not look at the body's DeviceInfo, does
// not resend on busy, does not fall back to another form, and leaves the controller's stored
// DeviceInfo and learned flags alone, so the engine's next release takes its own path.

#include "KivoPTPKit/Nikon/Protocol/NikonCameraController.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Nikon/Protocol/NikonControllerSupport.h"
#include "KivoPTPKit/Nikon/Protocol/NikonPropertyFormatter.h"
#include "PTPWire/HexDump.h"
#include "PTPWire/PTPCodes.h"
#include "PTPWire/PTPDecoder.h"

#include <QStringList>
#include <algorithm>

namespace KivoPTPKit {

using namespace NikonControllerSupport;

namespace {

const QString kRaw = QStringLiteral("nikon.raw");
// Marks a list or dump that was cut at its display limit, so that the part shown is not taken for
// the whole.
const QString kEllipsis = QStringLiteral(" …");

// Without prefix or padding, so 10 gives "A"; callers put "0x" in front themselves.
QString upperHex(quint32 value) { return QString::number(value, 16).toUpper(); }

QString bytesText(qsizetype n) { return QString::number(n) + QStringLiteral(" B"); }

// The switch has no default, which lets a compiler warn when an enumerator is added but not named
// here. The return after it serves values outside the enumerators.
QString dataTypeName(PTPDataType type)
{
    switch (type) {
    case PTPDataType::undefined: return QStringLiteral("undefined");
    case PTPDataType::int8: return QStringLiteral("int8");
    case PTPDataType::uint8: return QStringLiteral("uint8");
    case PTPDataType::int16: return QStringLiteral("int16");
    case PTPDataType::uint16: return QStringLiteral("uint16");
    case PTPDataType::int32: return QStringLiteral("int32");
    case PTPDataType::uint32: return QStringLiteral("uint32");
    case PTPDataType::int64: return QStringLiteral("int64");
    case PTPDataType::uint64: return QStringLiteral("uint64");
    case PTPDataType::int128: return QStringLiteral("int128");
    case PTPDataType::uint128: return QStringLiteral("uint128");
    case PTPDataType::arrayInt8: return QStringLiteral("arrayInt8");
    case PTPDataType::arrayUInt8: return QStringLiteral("arrayUInt8");
    case PTPDataType::arrayInt16: return QStringLiteral("arrayInt16");
    case PTPDataType::arrayUInt16: return QStringLiteral("arrayUInt16");
    case PTPDataType::arrayInt32: return QStringLiteral("arrayInt32");
    case PTPDataType::arrayUInt32: return QStringLiteral("arrayUInt32");
    case PTPDataType::arrayInt64: return QStringLiteral("arrayInt64");
    case PTPDataType::arrayUInt64: return QStringLiteral("arrayUInt64");
    case PTPDataType::string: return QStringLiteral("string");
    }
    return QStringLiteral("undefined");
}

// The bytes do not say what type they hold, so the caller has to supply it. A value with an
// unsigned reading of 100 gives "value=100 (0x64)"; one without such a reading falls back to its
// own description.
QString propValueDetail(PTPDataType type, const QByteArray& data)
{
    PTPDecoder decoder(data);
    const auto value = decoder.readValue(type);
    if (!value) return QStringLiteral("value: unparseable (") + bytesText(data.size()) + u')';
    if (const auto number = value->asUInt32())
        return QStringLiteral("value=%1 (0x%2)").arg(*number).arg(upperHex(*number));
    return QStringLiteral("value=") + value->description();
}

// The floor itself is included. Sorting is needed because a QSet has no stable order, and the same
// reply could otherwise print differently from one run to the next.
QList<quint16> sortedAtOrAbove(const QSet<quint16>& codes, quint16 floor)
{
    QList<quint16> out;
    for (quint16 code : codes)
        if (code >= floor) out.append(code);
    std::sort(out.begin(), out.end());
    return out;
}

// The listed codes the body supports, in the given order, joined by "+"; "NONE" for none.
QString supportedJoined(const PTPDeviceInfo& info, std::initializer_list<std::pair<NikonOpCode, const char*>> ops)
{
    QStringList parts;
    for (const auto& [op, text] : ops)
        if (info.supports(op)) parts << QString::fromLatin1(text);
    return parts.isEmpty() ? QStringLiteral("NONE") : parts.join(u'+');
}

// Reads the data twice: a small decoder takes the vendor extension fields straight from the front,
// then PTPDeviceInfo::parse reads the dataset as a whole. The zero defaults keep the first pass
// from failing on short data; whether the reply is usable is decided by the second.
QString deviceInfoDetail(const QByteArray& data)
{
    PTPDecoder header(data);
    // The result is dropped on purpose: this steps over the standard version to reach the vendor
    // extension ID.
    header.readUInt16();
    const quint32 vendorExt = header.readUInt32().value_or(0);
    const quint16 version = header.readUInt16().value_or(0);
    const auto info = PTPDeviceInfo::parse(data);
    if (!info) return QStringLiteral("DeviceInfo: unparseable (") + bytesText(data.size()) + u')';

    qsizetype vendorProps = 0;
    // The PTP vendor ranges begin at 0xD000 for properties, 0xC000 for events and 0x9000 for
    // operations, hence the three different floors in this function.
    for (quint16 code : info->devicePropertiesSupported)
        if (code >= 0xD000) ++vendorProps;
    const QList<quint16> vendorEvents = sortedAtOrAbove(info->eventsSupported, 0xC000);

    QString text = info->manufacturer + u' ' + info->model + QStringLiteral(" fw=") + info->deviceVersion
        + QStringLiteral(" serial=") + (info->serialNumber.isEmpty() ? QStringLiteral("—") : info->serialNumber);
    // The version is held in hundredths: 100 prints as "v1.0" and 110 as "v1.10".
    text += QStringLiteral(" vendorExt=0x") + upperHex(vendorExt) + QStringLiteral(" v")
        + QString::number(version / 100) + u'.' + QString::number(version % 100);
    text += QStringLiteral("\ncapture=[")
        + supportedJoined(*info, {{NikonOpCode::initiateCaptureRecInMedia, "9207"},
                                  {NikonOpCode::afCaptureSDRAM, "90CB"},
                                  {NikonOpCode::initiateCaptureRecInSdram, "90C0"}});
    text += QStringLiteral("] events-via=[")
        + supportedJoined(*info, {{NikonOpCode::getEventEx, "941C"}, {NikonOpCode::getEvent, "90C7"}});
    // The vendor figure is a part of the property total, not an addition to it. Vendor operations
    // and events are listed by code below instead.
    text += QStringLiteral("] ops=%1 events=%2 props=%3 (%4 vendor)\nvendor ops: ")
                .arg(info->operationsSupported.size())
                .arg(info->eventsSupported.size())
                .arg(info->devicePropertiesSupported.size())
                .arg(vendorProps);
    text += rawCodeList(sortedAtOrAbove(info->operationsSupported, 0x9000));
    text += QStringLiteral("\nvendor events: ")
        + (vendorEvents.isEmpty() ? QStringLiteral("none advertised") : rawCodeList(vendorEvents));
    return text;
}

// Sorted before printing, so the text does not follow the order in the reply and two replies can
// be compared by eye.
QString uint16ArrayDetail(const QByteArray& data)
{
    PTPDecoder decoder(data);
    auto codes = PTPDeviceInfo::readCodeSet(decoder);
    if (!codes) return QStringLiteral("unparseable (") + bytesText(data.size()) + u')';
    std::sort(codes->begin(), codes->end());
    return QString::number(codes->size()) + QStringLiteral(" codes: ") + rawCodeList(*codes);
}

// The number printed is the count the reply states, while the values are those actually read. A
// count of 5 with data for three values prints "5 entries:" and three values; a count of 20 with
// full data prints sixteen and the ellipsis.
QString uint32ArrayDetail(const QByteArray& data)
{
    constexpr quint32 shown = 16;
    PTPDecoder decoder(data);
    const auto count = decoder.readUInt32();
    if (!count) return QStringLiteral("unparseable (") + bytesText(data.size()) + u')';
    QStringList values;
    // The limit also bounds the work: a damaged reply with a huge count costs at most sixteen
    // reads.
    for (quint32 i = 0; i < std::min(*count, shown); ++i) {
        const auto value = decoder.readUInt32();
        if (!value) break;
        values << QString::asprintf("0x%08X", *value);
    }
    QString text = QString::number(*count) + QStringLiteral(" entries: ") + values.join(u' ');
    if (*count > shown) text += kEllipsis;
    return text;
}

// rawDetail answers an empty list itself, with a different text for each of the two event
// commands, and calls this for one event or more.
QString eventsDetail(const QList<NikonEvent>& events)
{
    QStringList summaries;
    for (const NikonEvent& event : events) summaries << event.summary();
    return QString::number(events.size()) + (events.size() == 1 ? QStringLiteral(" event: ") : QStringLiteral(" events: "))
        + summaries.join(QStringLiteral("; "));
}

QString objectInfoDetail(const QByteArray& data)
{
    const auto info = NikonObjectInfo::parse(data);
    if (!info) return QStringLiteral("ObjectInfo: unparseable (") + bytesText(data.size()) + u')';
    // The question mark is meant literally: this text stands for every format that is neither JPEG
    // nor folder, and no check for NEF is made. The SDRAM or card ending below follows from the
    // parent handle alone, 0 meaning SDRAM.
    QString kind = info->isJPEG() ? QStringLiteral(" JPEG") : info->isFolder() ? QStringLiteral(" folder") : QStringLiteral(" (NEF?)");
    return (info->filename.isEmpty() ? QStringLiteral("(unnamed)") : info->filename) + QStringLiteral(" format=0x")
        + upperHex(info->objectFormat) + kind + QStringLiteral(" size=") + QString::number(info->objectSize)
        + QStringLiteral(" B parent=0x") + upperHex(info->parentObject) + QStringLiteral(" storage=0x")
        + upperHex(info->storageID) + QStringLiteral(" → ") + (info->isInSDRAM() ? QStringLiteral("SDRAM") : QStringLiteral("card"));
}

QString propDescDetail(const QByteArray& data)
{
    constexpr qsizetype shown = 24;
    const auto desc = NikonPropDesc::parse(data);
    if (!desc) return QStringLiteral("PropDesc: unparseable (") + bytesText(data.size()) + u')';
    QString current = QStringLiteral("nil");
    // Three outcomes: a number goes through the property's value table, another readable value
    // shows its description, and "nil" remains when the reply held no readable value. The
    // formatter gets an empty choice list, here and for the choices below, which matters to image
    // quality alone.
    if (const auto raw = desc->currentUInt32()) current = NikonPropertyFormatter::label(desc->code, *raw, {});
    else if (desc->current) current = desc->current->description();
    // Choices without an unsigned reading are already left out here, so the number printed in
    // "choices(n)" can be lower than the number of values in the description.
    const QList<quint32> choices = desc->choiceUInt32s();
    QStringList labels;
    for (qsizetype i = 0; i < std::min(choices.size(), shown); ++i)
        labels << NikonPropertyFormatter::label(desc->code, choices[i], {});
    QString text = rawPropertyName(desc->code) + QStringLiteral(" type=") + dataTypeName(desc->dataType) + u' '
        + (desc->isWritable ? QStringLiteral("r/w") : QStringLiteral("READ-ONLY")) + QStringLiteral(" current=") + current
        + QStringLiteral(" choices(") + QString::number(choices.size()) + QStringLiteral(")=[") + labels.join(u' ');
    if (choices.size() > shown) text += kEllipsis;
    return text + u']';
}

// States the full size but dumps the first 24 bytes at most, so the text stays short even when the
// data is a whole image.
QString hexDumpDetail(const QByteArray& data)
{
    constexpr qsizetype shown = 24;
    QString text = bytesText(data.size()) + QStringLiteral(": ") + hexDump(data.left(shown));
    if (data.size() > shown) text += kEllipsis;
    return text;
}

// --- the transaction and the commands ----------------------------------------------------

QCoro::Task<RawReply> rawSendOn(StatePtr state, QString label, quint16 opcode, QList<quint32> parameters,
                                std::optional<QByteArray> payload, NikonRawDecode decode)
{
    // The point every raw command passes through. The state pointer is a by-value parameter, so
    // the coroutine frame shares ownership and the session can still be reached if the controller
    // object goes away during the wait. The label, parameters and payload are held by value for
    // the same reason; references to a caller's temporaries could dangle once the coroutine
    // suspends.
    RawReply reply = co_await sendRawOnce(state->session, std::move(label), opcode, std::move(parameters), std::move(payload));
    // A failed transaction is returned as it is, without detail text. The test looks at the
    // failure text and not at the response code, so a reply is decoded whatever code came with it.
    if (reply.result.failureText) co_return reply;
    reply.result.detail = rawDetail(decode, reply.data);
    if (!reply.data.isEmpty()) {
        constexpr qsizetype preview = 64;
        // The label gives the range really dumped: "data[0..<64]" for a large reply,
        // "data[0..<10]" for one of ten bytes.
        KivoLog::Log::shared().debug(kRaw, reply.result.label + QStringLiteral(" data[0..<%1]: ").arg(std::min(reply.data.size(), preview))
                                               + hexDump(reply.data.left(preview)));
    }
    co_return reply;
}

// For commands whose caller needs the outcome and the detail text but not the bytes: the reply's
// data is dropped when this coroutine ends. Callers that need the data go through rawSendOn
// instead.
QCoro::Task<RawCommandResult> rawCommandOn(StatePtr state, QString label, quint16 opcode, QList<quint32> parameters,
                                           NikonRawDecode decode, std::optional<QByteArray> payload = std::nullopt)
{
    RawReply reply = co_await rawSendOn(std::move(state), std::move(label), opcode, std::move(parameters),
                                        std::move(payload), decode);
    co_return std::move(reply.result);
}

QCoro::Task<NikonCameraController::RawPropDescReply> rawGetPropDescOn(StatePtr state, quint16 code)
{
    QString label = QStringLiteral("GetDevicePropDesc(") + rawPropertyName(code) + u')';
    // Has to be a named variable because this function awaits. The public commands further down
    // call params() inside their argument lists, which works because they are ordinary functions
    // that merely return the task.
    auto parameters = params(code);
    RawReply reply = co_await rawSendOn(std::move(state), std::move(label), PTPOpcode::getDevicePropDesc,
                                        std::move(parameters), std::nullopt, NikonRawDecode::propDesc());
    // Moves the result out but leaves reply.data in place for the parse below. From here on the
    // outcome must be read from out.result, since reply.result has been moved from.
    NikonCameraController::RawPropDescReply out{std::move(reply.result), std::nullopt};
    // rawSendOn has already made the text; this second parse gives the caller the structured form.
    // It stays empty after a failure, after any response other than OK, and when the data cannot
    // be parsed, so callers must check it even on OK.
    if (!out.result.failureText && out.result.responseCode == PTPResponse::ok) out.desc = NikonPropDesc::parse(reply.data);
    co_return out;
}

QString autofocusText(bool autofocus) { return autofocus ? QStringLiteral("AF") : QStringLiteral("noAF"); }

// Gives the parameter word the capture commands send for the focus choice; autofocusText is its
// counterpart for the label, and the two should be called with the same flag.
quint32 autofocusWord(bool autofocus) { return autofocus ? NikonCapture::autofocus : NikonCapture::noAutofocus; }

} // namespace

// --- decoding ----------------------------------------------------------------------------

std::optional<QString> rawDetail(NikonRawDecode decode, const QByteArray& data)
{
    using Kind = NikonRawDecode::Kind;
    // An empty result means there is nothing to show, which is different from data that cannot be
    // read: the decoders for that case return a text with "unparseable" or an event count of zero.
    switch (decode.kind) {
    case Kind::propValue: return propValueDetail(decode.type, data);
    case Kind::none: return std::nullopt;
    case Kind::deviceInfo: return deviceInfoDetail(data);
    case Kind::uint16Array: return uint16ArrayDetail(data);
    case Kind::uint32Array: return uint32ArrayDetail(data);
    case Kind::events: {
        const QList<NikonEvent> events = NikonEvent::parseAll(data);
        if (events.isEmpty()) return QStringLiteral("0 events");
        return eventsDetail(events);
    }
    case Kind::eventsEx: {
        const QList<NikonEvent> events = NikonEvent::parseAllEx(data);
        // The size tells two cases apart: "0 events (2 B)" is a reply with just its count, while
        // "0 events (0 B)" is no data at all.
        if (events.isEmpty()) return QStringLiteral("0 events (") + bytesText(data.size()) + u')';
        return eventsDetail(events);
    }
    case Kind::objectInfo: return objectInfoDetail(data);
    case Kind::propDesc: return propDescDetail(data);
    case Kind::hexDump:
        // Without this, an empty reply would show a dump line with no bytes in it.
        if (data.isEmpty()) return std::nullopt;
        return hexDumpDetail(data);
    }
    return std::nullopt;
}

// Used in command labels as well as in decoded text, so a property carries the same name in both.
// A code not listed still gives a usable label, such as "0xD100".
QString rawPropertyName(quint16 code)
{
    switch (code) {
    case 0x5001: return QStringLiteral("BatteryLevel");
    case 0x5003: return QStringLiteral("ImageSize");
    case 0x5004: return QStringLiteral("ImageQuality");
    case 0x5005: return QStringLiteral("WhiteBalance");
    case 0x5007: return QStringLiteral("FNumber");
    case 0x500D: return QStringLiteral("ExposureTime");
    case 0x500E: return QStringLiteral("ExposureProgramMode");
    case 0x500F: return QStringLiteral("ISO");
    case 0x5010: return QStringLiteral("ExposureBias");
    case 0x5013: return QStringLiteral("StillCaptureMode");
    case 0xD054: return QStringLiteral("ISOAuto");
    case 0xD103: return QStringLiteral("MaximumShots");
    case 0xD10B: return QStringLiteral("RecordingMedia");
    case 0xD1A2: return QStringLiteral("LiveViewStatus");
    case 0xD1A4: return QStringLiteral("LiveViewProhibit");
    default: return QString::asprintf("0x%04X", unsigned(code));
    }
}

// Four digits without "0x", to keep long lists compact: 0x9207 and 0x941C give "9207 941C". An
// empty list gives an empty text, so a caller that wants a word for "none" has to supply it, as
// deviceInfoDetail does for events.
QString rawCodeList(const QList<quint16>& codes)
{
    QStringList parts;
    parts.reserve(codes.size());
    for (quint16 code : codes) parts << QString::asprintf("%04X", unsigned(code));
    return parts.join(u' ');
}

// --- raw commands ------------------------------------------------------------------------

QCoro::Task<NikonCameraController::RawReply> NikonCameraController::rawSend(QString label, quint16 opcode,
                                                                            QList<quint32> parameters,
                                                                            std::optional<QByteArray> payload,
                                                                            NikonRawDecode decode)
{
    // Hands the shared state, not the controller, to a free coroutine, so the returned task does
    // not use this object while it waits. The other raw commands follow the same pattern.
    return rawSendOn(m_state, std::move(label), opcode, std::move(parameters), std::move(payload), decode);
}

QCoro::Task<RawCommandResult> NikonCameraController::rawGetDeviceInfo()
{
    return rawCommandOn(m_state, QStringLiteral("GetDeviceInfo"), PTPOpcode::getDeviceInfo, {}, NikonRawDecode::deviceInfo());
}

// The reply is read as an array of 16-bit codes, whereas storage IDs and object handles below are
// 32-bit; the wrong decoder would misread the values while the command itself still went through.
QCoro::Task<RawCommandResult> NikonCameraController::rawGetVendorPropCodes()
{
    return rawCommandOn(m_state, QStringLiteral("GetVendorPropCodes"), rawValue(NikonOpCode::getVendorPropCodes), {},
                        NikonRawDecode::uint16Array());
}

QCoro::Task<RawCommandResult> NikonCameraController::rawGetStorageIDs()
{
    return rawCommandOn(m_state, QStringLiteral("GetStorageIDs"), PTPOpcode::getStorageIDs, {}, NikonRawDecode::uint32Array());
}

// By the PTP standard these parameters ask for every storage, any format and no restriction to a
// folder. The detail text lists the first sixteen handles at most, after the full count.
QCoro::Task<RawCommandResult> NikonCameraController::rawGetObjectHandles()
{
    return rawCommandOn(m_state, QStringLiteral("GetObjectHandles(all)"), PTPOpcode::getObjectHandles,
                        params(0xFFFFFFFFu, 0, 0), NikonRawDecode::uint32Array());
}

// The mode goes out unchecked, and nothing here remembers it; switching back takes a second call.
QCoro::Task<RawCommandResult> NikonCameraController::rawChangeCameraMode(quint32 mode)
{
    return rawCommandOn(m_state, QStringLiteral("ChangeCameraMode(%1)").arg(mode), rawValue(NikonOpCode::changeCameraMode),
                        params(mode), NikonRawDecode::none());
}

// The type decides how many low bytes are sent. A value of 400 (0x0190) goes out as 90 01 for
// uint16 and as 90 01 00 00 for uint32. A value too large for its type loses its upper bits
// without notice: 0x1234 as uint8 sends 34, although the label is made from the full value.
QCoro::Task<RawCommandResult> NikonCameraController::rawSetPropValue(quint16 code, quint32 value, PTPDataType type)
{
    // Unlike setProperty(), every type without a narrower width (strings, 64-bit, arrays)
    // goes out as the four bytes of the value: the bench sends what it is told.
    const int width = std::min(byteWidth(type).value_or(4), 4);
    return rawCommandOn(m_state,
                        QStringLiteral("SetDevicePropValue(") + rawPropertyName(code) + QStringLiteral(" = ")
                            + NikonPropertyFormatter::label(code, value, {}) + u')',
                        PTPOpcode::setDevicePropValue, params(code), NikonRawDecode::none(), valueBytes(value, width));
}

// The type is not part of the request. It only tells the decoder how to read the reply, so a wrong
// one spoils the detail text but not the transaction.
QCoro::Task<RawCommandResult> NikonCameraController::rawGetPropValue(quint16 code, PTPDataType type)
{
    return rawCommandOn(m_state, QStringLiteral("GetDevicePropValue(") + rawPropertyName(code) + u')',
                        PTPOpcode::getDevicePropValue, params(code), NikonRawDecode::propValue(type));
}

// Asks once. The answer lies in the response code, as no data is decoded, and a caller that wants
// to wait for the body has to repeat the call itself.
QCoro::Task<RawCommandResult> NikonCameraController::rawDeviceReady()
{
    return rawCommandOn(m_state, QStringLiteral("DeviceReady"), rawValue(NikonOpCode::deviceReady), {}, NikonRawDecode::none());
}

// Covers the two usual targets and forwards to the overload below, which takes the recording
// medium itself.
QCoro::Task<RawCommandResult> NikonCameraController::rawInitiateCaptureRecInMedia(bool autofocus, bool toSDRAM)
{
    return rawInitiateCaptureRecInMedia(autofocus, toSDRAM ? NikonRecordingMedia::sdram : NikonRecordingMedia::card);
}

// The order of the parameters matters: the focus word goes first, the medium second. Both also
// appear in the label, so the log shows which variant was sent.
QCoro::Task<RawCommandResult> NikonCameraController::rawInitiateCaptureRecInMedia(bool autofocus, NikonRecordingMedia media)
{
    return rawCommandOn(m_state,
                        QStringLiteral("InitiateCaptureRecInMedia(") + autofocusText(autofocus) + QStringLiteral(", ")
                            + description(media) + u')',
                        rawValue(NikonOpCode::initiateCaptureRecInMedia), params(autofocusWord(autofocus), rawValue(media)),
                        NikonRawDecode::none());
}

// Same operation code as above but without the medium, so the request does not say where the image
// should go. The "1-param" in the label keeps the two forms apart in the log.
QCoro::Task<RawCommandResult> NikonCameraController::rawInitiateCaptureRecInMedia1(bool autofocus)
{
    return rawCommandOn(m_state, QStringLiteral("InitiateCaptureRecInMedia(") + autofocusText(autofocus) + QStringLiteral(") 1-param"),
                        rawValue(NikonOpCode::initiateCaptureRecInMedia), params(autofocusWord(autofocus)),
                        NikonRawDecode::none());
}

// Takes no focus argument because the request has no parameter to carry one.
QCoro::Task<RawCommandResult> NikonCameraController::rawAfCaptureSDRAM()
{
    return rawCommandOn(m_state, QStringLiteral("AfCaptureSDRAM"), rawValue(NikonOpCode::afCaptureSDRAM), {}, NikonRawDecode::none());
}

// The single parameter is fixed, unlike in the media commands, where the focus word follows the
// caller's argument.
QCoro::Task<RawCommandResult> NikonCameraController::rawInitiateCaptureRecInSdram()
{
    return rawCommandOn(m_state, QStringLiteral("InitiateCaptureRecInSdram"), rawValue(NikonOpCode::initiateCaptureRecInSdram),
                        params(0xFFFFFFFFu), NikonRawDecode::none());
}

// The standard PTP capture, not a Nikon operation. Its two zeros name neither a storage nor a
// format, which the standard leaves to the device to choose.
QCoro::Task<RawCommandResult> NikonCameraController::rawInitiateCapture()
{
    return rawCommandOn(m_state, QStringLiteral("InitiateCapture (std)"), PTPOpcode::initiateCapture, params(0, 0),
                        NikonRawDecode::none());
}

QCoro::Task<RawCommandResult> NikonCameraController::rawAfDrive()
{
    return rawCommandOn(m_state, QStringLiteral("AfDrive"), rawValue(NikonOpCode::afDrive), {}, NikonRawDecode::none());
}

QCoro::Task<RawCommandResult> NikonCameraController::rawTerminateCapture()
{
    return rawCommandOn(m_state, QStringLiteral("TerminateCapture"), rawValue(NikonOpCode::terminateCapture), params(0, 0),
                        NikonRawDecode::none());
}

// A reply shorter than the 42 bytes NikonObjectInfo::parse requires is reported as unparseable,
// not as a failure of the command.
QCoro::Task<RawCommandResult> NikonCameraController::rawGetObjectInfo(quint32 handle)
{
    return rawCommandOn(m_state, QStringLiteral("GetObjectInfo"), PTPOpcode::getObjectInfo, params(handle),
                        NikonRawDecode::objectInfo());
}

// Returns the whole reply, unlike most commands here, so that the caller gets the object's bytes.
// The object is held in memory as one byte array; the dump in the detail text covers just its
// beginning.
QCoro::Task<NikonCameraController::RawReply> NikonCameraController::rawGetObject(quint32 handle)
{
    return rawSendOn(m_state, QStringLiteral("GetObject"), PTPOpcode::getObject, params(handle), std::nullopt,
                     NikonRawDecode::hexDump());
}

// The handle is passed on unchecked. In the PTP standard 0xFFFFFFFF stands for every object, so a
// caller must not let that value through by accident.
QCoro::Task<RawCommandResult> NikonCameraController::rawDeleteObject(quint32 handle)
{
    return rawCommandOn(m_state, QStringLiteral("DeleteObject"), PTPOpcode::deleteObject, params(handle, 0),
                        NikonRawDecode::none());
}

// Handle 0 is not rejected but sent like any other, and the label then reads "all". A caller with
// an unset handle would therefore request more than one deletion.
QCoro::Task<RawCommandResult> NikonCameraController::rawDelImageSDRAM(quint32 handle)
{
    return rawCommandOn(m_state, handle == 0 ? QStringLiteral("DelImageSDRAM(all)") : QStringLiteral("DelImageSDRAM"),
                        rawValue(NikonOpCode::delImageSDRAM), params(handle), NikonRawDecode::none());
}

// Returns the parsed description next to the result, for callers that need the choices or the
// writability and not just the text.
QCoro::Task<NikonCameraController::RawPropDescReply> NikonCameraController::rawGetPropDesc(quint16 code)
{
    return rawGetPropDescOn(m_state, code);
}

// Sends the start request and keeps no record of it; the matching rawEndLiveView is left to the
// caller.
QCoro::Task<RawCommandResult> NikonCameraController::rawStartLiveView()
{
    return rawCommandOn(m_state, QStringLiteral("StartLiveView"), rawValue(NikonOpCode::startLiveView), {}, NikonRawDecode::none());
}

QCoro::Task<RawCommandResult> NikonCameraController::rawEndLiveView()
{
    return rawCommandOn(m_state, QStringLiteral("EndLiveView"), rawValue(NikonOpCode::endLiveView), {}, NikonRawDecode::none());
}

// The events reach the caller as detail text, not as a list. If the reply is cut short, parsing it
// also leaves an error line under the event category.
QCoro::Task<RawCommandResult> NikonCameraController::rawGetEvent()
{
    return rawCommandOn(m_state, QStringLiteral("GetEvent"), rawValue(NikonOpCode::getEvent), {}, NikonRawDecode::events());
}

// Differs from rawGetEvent in its decoder too: these records vary in length, and reading them as
// fixed 6-byte records would give wrong codes.
QCoro::Task<RawCommandResult> NikonCameraController::rawGetEventEx()
{
    return rawCommandOn(m_state, QStringLiteral("GetEventEx"), rawValue(NikonOpCode::getEventEx), {}, NikonRawDecode::eventsEx());
}

} // namespace KivoPTPKit
