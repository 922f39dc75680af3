/*
 * Each builder writes its fields in wire order into its own PTPEncoder and returns the finished
 * bytes. The output of entry and rangeEntry is meant to be passed to list, which puts a header
 * before them. No builder checks its arguments, so a test can also produce data that contradicts
 * itself.
 */
#pragma once
// Builders of Sony wire data for tests: 0x9209 property-list entries and replies, the 0x9202
// vendor information reply and a DeviceInfo dataset of a body in PC Remote mode.

#include "PTPWire/PTPEncoder.h"
#include "PTPWire/PTPValue.h"

#include <QByteArray>
#include <QList>
#include <optional>

namespace KivoTest::Sony {

// Gives entry the type code that matches a value, so the code on the wire and the encoded value
// can't drift apart. A kind without a case comes out as undefined.
inline KivoPTPKit::PTPDataType typeOf(const KivoPTPKit::PTPValue& v)
{
    using K = KivoPTPKit::PTPValue::Kind;
    using T = KivoPTPKit::PTPDataType;
    switch (v.kind()) {
    case K::uint8: return T::uint8;
    case K::uint16: return T::uint16;
    case K::uint32: return T::uint32;
    case K::int8: return T::int8;
    case K::int16: return T::int16;
    case K::int32: return T::int32;
    case K::string: return T::string;
    }
    return T::undefined;
}

// One entry of a kept type: the default is the current value; an enumeration when a list is
// given (a second list makes the newer layout), otherwise no form.
inline QByteArray entry(quint16 code, const KivoPTPKit::PTPValue& current, quint8 enabled = 1,
                        const QList<KivoPTPKit::PTPValue>& first = {},
                        const std::optional<QList<KivoPTPKit::PTPValue>>& second = std::nullopt, quint8 getSet = 1)
{
    KivoPTPKit::PTPEncoder e;
    e.writeUInt16(code);
    // Only `current` decides the type written. The list values are encoded by their own kinds, so
    // they must share its kind for the entry to parse.
    e.writeUInt16(rawValue(typeOf(current)));
    e.writeUInt8(getSet);
    e.writeUInt8(enabled);
    e.writeValue(current);
    e.writeValue(current);
    // A second list counts even when it is empty: with no first list and an empty second, the form
    // is 2 followed by two zero counts.
    const bool enumeration = !first.isEmpty() || second;
    e.writeUInt8(enumeration ? 2 : 0);
    if (enumeration) {
        e.writeUInt16(quint16(first.size()));
        for (const auto& v : first) e.writeValue(v);
        if (second) {
            e.writeUInt16(quint16(second->size()));
            for (const auto& v : *second) e.writeValue(v);
        }
    }
    return e.takeData();
}

inline QByteArray rangeEntry(quint16 code, quint16 current, quint16 min, quint16 max, quint16 step)
{
    KivoPTPKit::PTPEncoder e;
    // 0x0004 is the PTP code for uint16, so all five values here take two bytes and the entry is
    // always 17 bytes long.
    for (quint16 v : {code, quint16(0x0004)}) e.writeUInt16(v);
    e.writeUInt8(1);
    e.writeUInt8(1);
    for (quint16 v : {current, current}) e.writeUInt16(v);
    e.writeUInt8(1);
    for (quint16 v : {min, max, step}) e.writeUInt16(v);
    return e.takeData();
}

inline QByteArray list(quint32 declared, const QList<QByteArray>& entries)
{
    KivoPTPKit::PTPEncoder e;
    // The count is the caller's and is not taken from `entries`, so a reply can announce more or
    // fewer entries than it carries.
    e.writeUInt32(declared);
    e.writeUInt32(0);
    for (const auto& bytes : entries) e.writeData(bytes);
    return e.takeData();
}

inline QByteArray extDeviceInfo(quint16 version, const QList<quint16>& properties, const QList<quint16>& controls)
{
    KivoPTPKit::PTPEncoder e;
    e.writeUInt16(version);
    // Both arrays have the same form, a 32-bit count and then 16-bit codes. Two properties and one
    // control give 2 + 4 + 4 + 4 + 2 = 16 bytes.
    for (const auto* codes : {&properties, &controls}) {
        e.writeUInt32(quint32(codes->size()));
        for (quint16 c : *codes) e.writeUInt16(c);
    }
    return e.takeData();
}

inline QByteArray deviceInfo(const QList<quint16>& operations, const QString& model = QStringLiteral("ILCE-7SM3"),
                             const QString& serial = QStringLiteral("00000000000000003282933003052032"),
                             quint32 vendorExtension = 0x11)
{
    KivoPTPKit::PTPEncoder e;
    e.writeUInt16(100);
    e.writeUInt32(vendorExtension);
    e.writeUInt16(100);
    e.writeString(QStringLiteral("Sony PTP Extensions"));
    e.writeUInt16(0);
    const QList<quint16> events{0xC201, 0xC202, 0xC203};
    // Operations must come before events, as the DeviceInfo dataset has no tags and is read by
    // position.
    for (const auto* codes : {&operations, &events}) {
        e.writeUInt32(quint32(codes->size()));
        for (quint16 c : *codes) e.writeUInt16(c);
    }
    for (int i = 0; i < 3; ++i) e.writeUInt32(0); // properties, capture and image formats
    for (const QString& s : {QStringLiteral("Sony Corporation"), model, QStringLiteral("1.00"), serial}) e.writeString(s);
    return e.takeData();
}

} // namespace KivoTest::Sony
