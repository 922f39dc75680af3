/*
 * Walks the property list with a single decoder and collects the entries in a dump.
 * parseAllDetailed() reads the code and type of an entry, then hands a kept type to readEntry(),
 * which decodes the values, and another known type to skipEntry(), which moves past the same
 * layout. Both have to leave the decoder at the code of the next entry, because entries carry no
 * length by which the walk could find its place again. For the same reason the first entry that
 * can't be read ends the parse, and the entries before it stay in the dump.
 */
#include "KivoPTPKit/Sony/Protocol/SonyPropDesc.h"

#include "PTPWire/PTPDecoder.h"

namespace KivoPTPKit {

namespace {

// Tells a list count from a property code in secondListFollows(): 0x0003 is taken as a second list
// of three values, 0x500E as the code of the next entry.
constexpr quint16 secondListLimit = 0x200;

bool isKeptType(PTPDataType type)
{
    switch (type) {
    case PTPDataType::int8:
    case PTPDataType::uint8:
    case PTPDataType::int16:
    case PTPDataType::uint16:
    case PTPDataType::int32:
    case PTPDataType::uint32:
    case PTPDataType::string: return true;
    default: return false;
    }
}

// True when a second enumeration list follows: two bytes left and the next u16 below the
// lowest property code of a following entry.
bool secondListFollows(const PTPDecoder& decoder)
{
    // The look ahead is done on a copy, so the caller's decoder does not move and the u16 can be
    // read again as a count or a code.
    PTPDecoder look = decoder;
    const auto next = look.readUInt16();
    return next && *next < secondListLimit;
}

// A u16-counted list of values read one by one; nullopt when any is missing.
std::optional<QList<PTPValue>> readList(PTPDecoder& decoder, PTPDataType type)
{
    const auto count = decoder.readUInt16();
    if (!count) return std::nullopt;
    QList<PTPValue> values;
    // The counter is as wide as the count, but it can't wrap: at its highest, 65535, the loop
    // condition is already false.
    for (quint16 i = 0; i < *count; ++i) {
        auto value = decoder.readValue(type);
        if (!value) return std::nullopt;
        values.append(std::move(*value));
    }
    return values;
}

std::optional<SonyPropDesc> readEntry(PTPDecoder& decoder, quint16 code, PTPDataType type)
{
    SonyPropDesc desc;
    desc.code = code;
    desc.dataType = type;
    const auto getSet = decoder.readUInt8();
    const auto enabled = decoder.readUInt8();
    if (!getSet || !enabled) return std::nullopt;
    desc.getSet = *getSet;
    desc.isEnabled = *enabled;
    if (!decoder.readValue(type)) return std::nullopt; // factory default, not kept
    auto current = decoder.readValue(type);
    // The form byte is read only when the current value was there, so the test on form below also
    // proves that current holds a value.
    const auto form = current ? decoder.readUInt8() : std::nullopt;
    if (!form) return std::nullopt;
    desc.current = std::move(*current);
    if (*form == 2) {
        auto first = readList(decoder, type);
        if (!first) return std::nullopt;
        desc.choices = std::move(*first);
        // A complete second list replaces the first; the two are not merged.
        if (secondListFollows(decoder)) {
            // A second list cut short leaves the first as the choices.
            if (auto second = readList(decoder, type)) desc.choices = std::move(*second);
        }
    } else if (*form == 1) {
        // The three values of a range are read only to get past them. A form other than 1 and 2 is
        // taken to have no data after it.
        for (int i = 0; i < 3; ++i)
            if (!decoder.readValue(type)) return std::nullopt;
    }
    return desc;
}

// Moves past one value of a walked-over type; false when it does not fit. Array sizes are
// computed in 64 bits so that a count near 2^32 times a width cannot wrap.
bool skipValue(PTPDecoder& decoder, PTPDataType type)
{
    qint64 size = 0;
    if (const auto width = byteWidth(type)) {
        size = *width;
    } else {
        // Without a fixed width, only an array can be walked over: a u32 element count, then the
        // elements. An array code is its element's code plus 0x4000, so 0x4006 holds uint32
        // elements (0x0006), and a count of 3 means 12 bytes.
        const quint16 raw = rawValue(type);
        if (raw < rawValue(PTPDataType::arrayInt8) || raw > rawValue(PTPDataType::arrayUInt64)) return false;
        const auto count = decoder.readUInt32();
        if (!count) return false;
        const auto element = byteWidth(PTPDataType(raw - 0x4000));
        size = qint64(*count) * qint64(*element);
    }
    // Tested before moving, so a count larger than the data fails the entry. For example,
    // 0xFFFFFFFF elements of 8 bytes make 34359738360, which still fits the 64-bit size.
    if (size > qint64(decoder.remaining())) return false;
    decoder.skip(qsizetype(size));
    return true;
}

bool skipList(PTPDecoder& decoder, PTPDataType type)
{
    const auto count = decoder.readUInt16();
    if (!count) return false;
    for (quint16 i = 0; i < *count; ++i)
        if (!skipValue(decoder, type)) return false;
    return true;
}

bool skipEntry(PTPDecoder& decoder, PTPDataType type)
{
    if (type == PTPDataType::undefined || decoder.remaining() < 2) return false;
    decoder.skip(2); // get/set, enabled
    // The factory default, then the current value.
    if (!skipValue(decoder, type) || !skipValue(decoder, type)) return false;
    const auto form = decoder.readUInt8();
    if (!form) return false;
    if (*form == 2) {
        if (!skipList(decoder, type)) return false;
        // Unlike in readEntry(), a second list cut short fails the whole entry.
        if (secondListFollows(decoder) && !skipList(decoder, type)) return false;
    } else if (*form == 1) {
        for (int i = 0; i < 3; ++i)
            if (!skipValue(decoder, type)) return false;
    }
    return true;
}

} // namespace

QList<quint32> SonyPropDesc::choiceUInt32s() const
{
    QList<quint32> out;
    out.reserve(choices.size());
    // Choices that do not convert are left out, so the result can be shorter than choices and its
    // indexes need not match.
    for (const auto& choice : choices)
        if (const auto v = choice.asUInt32()) out.append(*v);
    return out;
}

SonyPropDump SonyPropDesc::parseAllDetailed(const QByteArray& data, const QSet<quint16>& keepRaw)
{
    SonyPropDump dump;
    // Eight header bytes and at least one byte of an entry. A shorter reply gives an empty dump
    // that is not marked as stopped early.
    if (data.size() < 9) return dump;
    PTPDecoder decoder(data);
    dump.declaredCount = decoder.readUInt32();
    decoder.skip(4);
    while (!decoder.isAtEnd()) {
        const qsizetype start = decoder.offset();
        const auto code = decoder.readUInt16();
        // Each step runs only if the one before it succeeded, so a cut-off code, a cut-off type
        // and an unrecognised type code all end as an empty type.
        const auto typeCode = code ? decoder.readUInt16() : std::nullopt;
        const auto type = typeCode ? ptpDataTypeFromRawValue(*typeCode) : std::nullopt;
        // The type sets the size of the values in the entry, so without it the next entry can't be
        // found.
        if (!type) {
            dump.stoppedEarly = true;
            break;
        }
        if (isKeptType(*type)) {
            auto desc = readEntry(decoder, *code, *type);
            if (!desc) {
                dump.stoppedEarly = true;
                break;
            }
            dump.props.insert(*code, std::move(*desc));
        } else {
            if (!skipEntry(decoder, *type)) {
                dump.stoppedEarly = true;
                break;
            }
            dump.skippedCodes.append(*code);
        }
        // A failed entry breaks out before this line, so after an early stop lastCode names the
        // entry in front of the one that failed.
        dump.lastCode = *code;
        if (keepRaw.contains(*code)) dump.raw.insert(*code, data.mid(start, decoder.offset() - start));
    }
    return dump;
}

QMap<quint16, SonyPropDesc> SonyPropDesc::parseAll(const QByteArray& data)
{
    return parseAllDetailed(data).props;
}

} // namespace KivoPTPKit
