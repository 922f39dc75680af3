/*
 * Turns the bytes of the two event replies into NikonEvent records and interprets a single record
 * for the code that handles it. The leading count of a reply is taken as a promise, not as a fact:
 * parseAll works out beforehand how many fixed-size records fit, while parseAllEx finds out as it
 * reads, because its records vary in length. Both return what they got and log an error if fewer
 * records came out than the count announced. The remaining methods depend on the stored code and
 * parameters alone.
 */
#include "KivoPTPKit/Nikon/Protocol/NikonEvent.h"

#include "KivoLog/Log.h"
#include "KivoPTPKit/Nikon/Protocol/NikonCodes.h"
#include "PTPWire/PTPDecoder.h"

namespace KivoPTPKit {

namespace {

const QString eventCategory = QStringLiteral("nikon.event");
// A GetEvent record is a 2-byte code and a 4-byte parameter, without padding.
constexpr qsizetype recordSize = 6;

} // namespace

QList<NikonEvent> NikonEvent::parseAll(const QByteArray& data)
{
    QList<NikonEvent> events;
    // The header read below dereferences its result unchecked and relies on this test. A reply
    // this short gives an empty list and no log line.
    if (data.size() < 2) return events;
    PTPDecoder decoder(data);
    const quint16 header = *decoder.readUInt16();
    const qsizetype present = (data.size() - 2) / recordSize;
    // This bound is what lets the loop dereference its reads unchecked. With a header of 3 and 14
    // bytes, (14 - 2) / 6 = 2 records are present, so two are read and the shortfall is logged; a
    // partial record at the end is dropped.
    const qsizetype count = std::min<qsizetype>(header, present);
    events.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const quint16 code = *decoder.readUInt16();
        events.append(NikonEvent(code, *decoder.readUInt32()));
    }
    if (present < header) {
        KivoLog::Log::shared().error(eventCategory, QStringLiteral("truncated event stream: header=%1 records, buffer holds "
                                                                   "%2 (%3 bytes, expected %4)")
                                                        .arg(header)
                                                        .arg(count)
                                                        .arg(data.size())
                                                        .arg(qsizetype(header) * recordSize));
    }
    return events;
}

QList<NikonEvent> NikonEvent::parseAllEx(const QByteArray& data)
{
    QList<NikonEvent> events;
    if (data.size() < 2) return events;
    PTPDecoder decoder(data);
    const quint16 header = *decoder.readUInt16();
    // Every record takes at least its 4-byte head.
    events.reserve(std::min<qsizetype>(header, decoder.remaining() / 4));
    for (quint16 i = 0; i < header; ++i) {
        const auto code = decoder.readUInt16();
        if (!code) break;
        const auto count = decoder.readUInt16();
        if (!count) break;
        NikonEvent event(*code, 0);
        // With n = 3 and 9 bytes left, two parameters fit. Less than 4 bytes then remain, too few
        // for another record's head, so a record with cut parameters ends the list.
        const qsizetype fit = std::min<qsizetype>(*count, decoder.remaining() / 4);
        if (fit > 1) event.extraParams.reserve(fit - 1);
        for (qsizetype j = 0; j < fit; ++j) {
            const quint32 value = *decoder.readUInt32();
            if (j == 0) event.param = value;
            else event.extraParams.append(value);
        }
        events.append(std::move(event));
    }
    // Whole records are compared here, so one kept with fewer parameters than it announced still
    // counts as parsed.
    if (events.size() < header) {
        KivoLog::Log::shared().error(
            eventCategory, QStringLiteral("truncated GetEventEx stream: header=%1 records, parsed %2 (%3 bytes)")
                               .arg(header)
                               .arg(events.size())
                               .arg(data.size()));
    }
    return events;
}

// An ObjectAdded or PreviewImageAdded parameter is returned as it is, even when it is 0; the
// replacement of 0 applies to the SDRAM event alone.
std::optional<quint32> NikonEvent::objectHandle() const
{
    switch (code) {
    case rawValue(NikonEventCode::objectAdded):
    case rawValue(NikonEventCode::previewImageAdded): return param;
    case rawValue(NikonEventCode::objectAddedInSDRAM): return param == 0 ? NikonCapture::sdramHandle : param;
    default: return std::nullopt;
    }
}

bool NikonEvent::isCaptureComplete() const
{
    return code == rawValue(NikonEventCode::captureComplete)
        || code == rawValue(NikonEventCode::captureCompleteRecInSdram);
}

QString NikonEvent::name() const
{
    // The enum's own names come first; the literal codes below are reached for codes the lookup
    // does not know.
    if (const auto known = nikonEventCodeFromRawValue(code)) return KivoPTPKit::name(*known);
    switch (code) {
    // Events of a flash unit (speedlight) attached to the body.
    case 0xC120: return QStringLiteral("sbAdded");
    case 0xC121: return QStringLiteral("sbRemoved");
    case 0xC122: return QStringLiteral("sbAttrChanged");
    case 0xC123: return QStringLiteral("sbGroupAttrChanged");
    default: return QString::asprintf("0x%04X", unsigned(code));
    }
}

QString NikonEvent::summary() const
{
    QString text = QString::asprintf("0x%04X ", unsigned(code)) + name() + QLatin1Char('(');
    text += QString::asprintf("0x%08X", param);
    for (quint32 extra : extraParams) text += QString::asprintf(",0x%08X", extra);
    text += QLatin1Char(')');
    return text;
}

} // namespace KivoPTPKit
