/*
 * Walks a raw DeviceInfo dataset front to back with one decoder, keeping four strings and two code
 * lists and stepping over the rest. Each read moves the decoder's shared position, so the calls in
 * fromData must stay in dataset order. The first read that fails ends the parse with nullopt, so
 * no half-filled result gets out.
 */
#include "KivoPtpCamera/Identity/PTPDeviceInfo.h"

#include "PTPWire/PTPDecoder.h"

#include <QtEndian>

namespace KivoPtpCamera {

namespace {
// A PTP string as this window reads it: only a final NUL unit is the terminator (a count that
// leaves it out keeps every unit, a second trailing NUL stays), and an unpaired surrogate
// becomes U+FFFD instead of failing.
std::optional<QString> readString(KivoPTPKit::PTPDecoder& in)
{
    const auto count = in.readUInt8();
    if (!count) return std::nullopt;
    if (*count == 0) return QString();
    // The count is in 16-bit units: 5 means 10 bytes. All are consumed even if the last is dropped
    // below, which keeps the next field aligned.
    auto units = in.readBytes(2 * qsizetype(*count));
    if (!units) return std::nullopt;
    qsizetype n = *count;
    const auto unitAt = [&](qsizetype i) { return qFromLittleEndian<quint16>(units->constData() + 2 * i); };
    // Index n - 1 is valid because a zero count has already returned. Units 'R', '5', 0 give "R5";
    // a lone NUL gives an empty string.
    if (unitAt(n - 1) == 0) --n;
    QString text;
    text.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = unitAt(i);
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(unitAt(i + 1))) {
            text.append(QChar(u)).append(QChar(unitAt(++i)));
        } else {
            text.append(QChar::isSurrogate(u) ? QChar(QChar::ReplacementCharacter) : QChar(u));
        }
    }
    return text;
}
} // namespace

std::optional<PTPDeviceInfo> PTPDeviceInfo::fromData(const QByteArray& data)
{
    KivoPTPKit::PTPDecoder in(data);
    PTPDeviceInfo info;
    // Standard version, vendor extension ID, version and description, then functional mode: read
    // only to get past them.
    if (!in.readUInt16() || !in.readUInt32() || !in.readUInt16() || !readString(in) || !in.readUInt16())
        return std::nullopt;
    auto operations = in.readUInt16Array();
    if (!operations || !in.skipUInt16Array()) return std::nullopt;
    auto properties = in.readUInt16Array();
    if (!properties || !in.skipUInt16Array() || !in.skipUInt16Array()) return std::nullopt;
    auto manufacturer = readString(in);
    if (!manufacturer) return std::nullopt;
    auto model = readString(in);
    if (!model) return std::nullopt;
    auto version = readString(in);
    if (!version) return std::nullopt;
    auto serial = readString(in);
    if (!serial) return std::nullopt;
    info.manufacturer = std::move(*manufacturer);
    info.model = std::move(*model);
    info.deviceVersion = std::move(*version);
    info.serialNumber = std::move(*serial);
    info.operationsSupported = std::move(*operations);
    info.devicePropertiesSupported = std::move(*properties);
    return info;
}

} // namespace KivoPtpCamera
