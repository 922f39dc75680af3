/*
 * Cuts the bytes of an event poll into records and reads single fields out of them. parseAll comes
 * first and checks each record's length against the data; the accessors then work on one stored
 * record. Each accessor starts a new decoder at the front of the payload and tests the record code
 * before it reads, because the layout depends on the code. They change nothing, so they can be
 * called in any order.
 */
#include "KivoPTPKit/Canon/Protocol/CanonEvent.h"

#include "KivoPTPKit/Canon/Protocol/CanonCodes.h"
#include "PTPWire/PTPCodes.h"
#include "PTPWire/PTPDecoder.h"

namespace KivoPTPKit {

namespace {

// Exclusive limit on a count taken from the payload: 511 is accepted, 512 is not. It keeps a
// damaged count from driving the reserve() below.
constexpr int kMaxAvailableValues = 512;

// 0xC186 is also objectInfoChangedEx, so those records are read with this layout too. The DT and
// New transfer requests are not included and yield a handle but no size or format.
bool isTransferRecord(quint32 code)
{
    return code == CanonEOSEvent::requestObjectTransfer || code == CanonEOSEvent::requestObjectTransfer64LFN;
}

bool isEx64Record(quint32 code)
{
    return code == CanonEOSEvent::objectAddedEx64 || code == CanonEOSEvent::objectInfoAddedEx64;
}

} // namespace

std::optional<quint16> CanonEvent::propertyCode() const
{
    if (code != CanonEOSEvent::propValueChanged && code != CanonEOSEvent::availListChanged) return std::nullopt;
    PTPDecoder decoder(payload);
    const auto word = decoder.readUInt32();
    if (!word) return std::nullopt;
    // The upper half of the word is dropped: 0x0001D102 gives 0xD102.
    return quint16(*word & 0xFFFF);
}

std::optional<quint32> CanonEvent::propertyValue() const
{
    if (code != CanonEOSEvent::propValueChanged) return std::nullopt;
    PTPDecoder decoder(payload);
    decoder.skip(4);
    return decoder.readUInt32();
}

std::optional<QByteArray> CanonEvent::propertyValueData() const
{
    // A payload of exactly 4 bytes has no value, and the answer is absent, not an empty array.
    if (code != CanonEOSEvent::propValueChanged || payload.size() <= 4) return std::nullopt;
    return payload.mid(4);
}

std::optional<QByteArray> CanonEvent::availableValuesData() const
{
    if (code != CanonEOSEvent::availListChanged || payload.size() <= 8) return std::nullopt;
    return payload.mid(8);
}

std::optional<QList<quint32>> CanonEvent::availablePropertyValues() const
{
    if (code != CanonEOSEvent::availListChanged) return std::nullopt;
    PTPDecoder decoder(payload);
    // Passes over the property word and the word after it, so that the next read is the count at
    // offset 8.
    decoder.readUInt32();
    decoder.readUInt32();
    const auto count = decoder.readUInt32();
    // Too large a count rejects the whole list, but a list cut short is kept: a count of 4 with 8
    // bytes of values gives two.
    if (!count || *count >= kMaxAvailableValues) return std::nullopt;
    QList<quint32> values;
    values.reserve(qsizetype(*count));
    for (quint32 i = 0; i < *count; ++i) {
        const auto value = decoder.readUInt32();
        if (!value) break;
        values.append(*value);
    }
    return values;
}

std::optional<quint32> CanonEvent::objectHandle() const
{
    switch (code) {
    case CanonEOSEvent::objectAddedEx:
    case CanonEOSEvent::requestObjectTransfer:
    case CanonEOSEvent::requestObjectTransferDT:
    case CanonEOSEvent::objectAddedNew:
    case CanonEOSEvent::objectAddedEx64:
    case CanonEOSEvent::objectInfoAddedEx64:
    case CanonEOSEvent::requestObjectTransfer64LFN:
    case CanonEOSEvent::requestObjectTransferNew: {
        PTPDecoder decoder(payload);
        return decoder.readUInt32();
    }
    default:
        return std::nullopt;
    }
}

std::optional<quint64> CanonEvent::objectFileSize() const
{
    PTPDecoder decoder(payload);
    if (isTransferRecord(code)) {
        decoder.skip(12);
        const auto size = decoder.readUInt32();
        if (!size) return std::nullopt;
        return quint64(*size);
    }
    if (isEx64Record(code)) {
        decoder.skip(12);
        const auto low = decoder.readUInt32();
        if (!low) return std::nullopt;
        const auto high = decoder.readUInt32();
        // The high word is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. Low 0x10 and high 1 give 0x100000010.
        return (quint64(high.value_or(0)) << 32) | *low;
    }
    if (code == CanonEOSEvent::objectAddedEx) {
        // Handle, storage, 16-bit format and its padding, then 8 bytes the host does not use
        // before the size; the parent folder and the file name follow.
        decoder.skip(20);
        const auto size = decoder.readUInt32();
        if (!size) return std::nullopt;
        return quint64(*size);
    }
    return std::nullopt;
}

std::optional<quint32> CanonEvent::objectFormatCode() const
{
    PTPDecoder decoder(payload);
    if (isTransferRecord(code)) {
        decoder.readUInt32(); // the handle; a payload too short for it is read from 0
        const auto format = decoder.readUInt16();
        if (!format) return std::nullopt;
        return quint32(*format);
    }
    if (isEx64Record(code)) {
        decoder.skip(4);
        // Makes sure that the skip really reached offset 4; otherwise the read could take its word
        // from the wrong place.
        if (decoder.offset() != 4) return std::nullopt;
        return decoder.readUInt32();
    }
    return std::nullopt;
}

QList<CanonEvent> CanonEvent::parseAll(const QByteArray& data)
{
    QList<CanonEvent> events;
    PTPDecoder decoder(data);
    while (!decoder.isAtEnd()) {
        const auto size = decoder.readUInt32();
        // The size includes the 8 header bytes. A smaller one would make the subtraction below
        // wrap around.
        if (!size || *size < 8) break;
        const auto code = decoder.readUInt32();
        if (!code) break;
        const quint64 payloadLength = quint64(*size) - 8;
        // Records already split off are kept when a later one is cut short.
        if (quint64(decoder.remaining()) < payloadLength) break;
        auto payload = decoder.readBytes(qsizetype(payloadLength));
        if (!payload) break;
        events.append(CanonEvent{*code, std::move(*payload)});
        // A record with code 0 that has a payload does not end the walk.
        if (*code == CanonEOSEvent::invalid && payloadLength == 0) break; // terminator
    }
    return events;
}

} // namespace KivoPTPKit
