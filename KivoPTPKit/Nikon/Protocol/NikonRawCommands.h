#pragma once
// How the Nikon bench turns a raw reply's data phase into the one-line detail (four lines for
// DeviceInfo) of its transcript, and the short property names of its labels. Pure functions,
// any thread. The raw commands themselves are members of NikonCameraController
// (NikonRawCommands.cpp).

#include "PTPWire/PTPValue.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace KivoPTPKit {

// The decoding a raw command asks for. Only `propValue` carries a data type; the factories
// keep `type` undefined for every other kind, so equal decodings compare equal.
struct NikonRawDecode {
    enum class Kind { propValue, none, deviceInfo, uint16Array, uint32Array, events, eventsEx, objectInfo, propDesc, hexDump };
    Kind kind = Kind::none;
    PTPDataType type = PTPDataType::undefined;

    static constexpr NikonRawDecode propValue(PTPDataType t) { return {Kind::propValue, t}; }
    static constexpr NikonRawDecode none() { return {Kind::none}; }
    static constexpr NikonRawDecode deviceInfo() { return {Kind::deviceInfo}; }
    static constexpr NikonRawDecode uint16Array() { return {Kind::uint16Array}; }
    static constexpr NikonRawDecode uint32Array() { return {Kind::uint32Array}; }
    static constexpr NikonRawDecode events() { return {Kind::events}; }
    static constexpr NikonRawDecode eventsEx() { return {Kind::eventsEx}; }
    static constexpr NikonRawDecode objectInfo() { return {Kind::objectInfo}; }
    static constexpr NikonRawDecode propDesc() { return {Kind::propDesc}; }
    static constexpr NikonRawDecode hexDump() { return {Kind::hexDump}; }

    friend constexpr bool operator==(const NikonRawDecode&, const NikonRawDecode&) = default;
};

// The detail text of a reply; nullopt for `none` and for an empty `hexDump` reply. Never fails:
// a reply it cannot read gives an "unparseable" text with the byte count.
std::optional<QString> rawDetail(NikonRawDecode decode, const QByteArray& data);
// "FNumber", "ISO", "RecordingMedia", … for the fifteen named codes, else "0x%04X".
QString rawPropertyName(quint16 code);
// Each code as "%04X", joined by single blanks; empty for no codes.
QString rawCodeList(const QList<quint16>& codes);

} // namespace KivoPTPKit
