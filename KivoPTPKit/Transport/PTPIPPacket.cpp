/*
 * Turns PTP/IP packet bodies into bytes and back, for the host and for the camera's side. Builders
 * append fields to an encoder in wire order; parsers take them from a decoder in the same order,
 * so the two must change together. Bodies carry no packet header, which frame() adds, and shared
 * helpers handle the greeting, the names and the code, transaction id and parameters layout.
 */
#include "KivoPTPKit/Transport/PTPIPPacket.h"

#include "PTPWire/PTPDecoder.h"
#include "PTPWire/PTPEncoder.h"
#include "KivoPTPKit/Transport/PTPIPClientIdentity.h"

namespace KivoPTPKit {

QString PTPIPPeer::cameraID() const { return hexString(cameraGUID).join(QString()); }

namespace PTPIPPacket {

namespace {
void writeUTF16(PTPEncoder& e, const QString& text) {
    // Goes unit by unit, so a character outside the BMP is sent as its two surrogates; readUTF16
    // restores them the same way.
    for (QChar unit : text) e.writeUInt16(unit.unicode());
    e.writeUInt16(0);
}

// UTF-16LE units from `offset` up to the first NUL unit or `end`, whichever comes first.
QString readUTF16(const QByteArray& bytes, qsizetype offset, qsizetype end) {
    PTPDecoder d(bytes);
    d.skip(offset);
    QString text;
    // Needs a whole unit before `end`, so an odd last byte is left out and the fields after the
    // name are not taken for text.
    while (d.offset() + 2 <= end) {
        const auto unit = d.readUInt16();
        if (!unit || *unit == 0) break;
        text.append(QChar(*unit));
    }
    return text;
}

// Takes all that is left in the decoder, so it has to come after the fixed fields; 10 remaining
// bytes give two parameters.
QList<quint32> readParameters(PTPDecoder& d) {
    QList<quint32> parameters;
    while (auto p = d.readUInt32()) parameters.append(*p);
    return parameters;
}

QByteArray container(quint16 code, quint32 transactionID, const QList<quint32>& parameters, qsizetype maxParameters) {
    PTPEncoder e;
    e.writeUInt16(code);
    e.writeUInt32(transactionID);
    // Parameters past the maximum are dropped silently: seven with a maximum of 5 give 2 + 4 + 20
    // = 26 bytes.
    for (qsizetype i = 0; i < parameters.size() && i < maxParameters; ++i) e.writeUInt32(parameters[i]);
    return e.takeData();
}

// GUID, NUL-terminated UTF-16LE name, protocol version: the tail of both Init_Command packets.
void writeGreeting(PTPEncoder& e, const QByteArray& guid, const QString& name) {
    // Pads or cuts to exactly 16 bytes, because the parsers look for the name at a fixed distance
    // after the GUID. A 20-byte array loses its last 4.
    e.writeData(guid.leftJustified(16, '\0', true));
    writeUTF16(e, name);
    e.writeUInt32(protocolVersion);
}
} // namespace

QByteArray initCommandRequestBody(const PTPIPClientIdentity& identity) {
    PTPEncoder e;
    writeGreeting(e, identity.guid, identity.name);
    return e.takeData();
}

QByteArray initEventRequestBody(quint32 connectionNumber) {
    PTPEncoder e;
    e.writeUInt32(connectionNumber);
    return e.takeData();
}

QByteArray cmdRequestBody(quint32 dataPhase, quint16 opcode, quint32 transactionID, const QList<quint32>& parameters) {
    PTPEncoder e;
    e.writeUInt32(dataPhase);
    e.writeData(container(opcode, transactionID, parameters, maxCommandParameters));
    return e.takeData();
}

QByteArray startDataBody(quint32 transactionID, quint64 totalLength) {
    PTPEncoder e;
    e.writeUInt32(transactionID);
    e.writeUInt64(totalLength);
    return e.takeData();
}

QByteArray dataBody(quint32 transactionID, const QByteArray& bytes) {
    PTPEncoder e;
    e.reserve(4 + bytes.size());
    e.writeUInt32(transactionID);
    e.writeData(bytes);
    return e.takeData();
}

std::optional<PTPIPPeer> parseInitCommandAck(const QByteArray& body) {
    // 4 for the connection number, 16 for the GUID, 2 for the NUL of an empty name and 4 for the
    // version. The unchecked dereferences below depend on this test.
    if (body.size() < 26) return std::nullopt;
    PTPDecoder d(body);
    PTPIPPeer peer;
    peer.connectionNumber = *d.readUInt32();
    peer.cameraGUID = *d.readBytes(16);
    peer.cameraName = readUTF16(body, 20, body.size() - 4);
    return peer;
}

quint32 initFailReason(const QByteArray& body) {
    PTPDecoder d(body);
    return d.readUInt32().value_or(0);
}

std::optional<Container> parseCmdResponse(const QByteArray& body) {
    PTPDecoder d(body);
    const auto code = d.readUInt16();
    if (!code) return std::nullopt;
    Container c;
    c.code = *code;
    // With 2 to 5 bytes the id reads as 0, and too little remains for a parameter.
    c.transactionID = d.readUInt32().value_or(0);
    c.parameters = readParameters(d);
    return c;
}

std::optional<Container> parseEvent(const QByteArray& body) {
    PTPDecoder d(body);
    const auto code = d.readUInt16();
    const auto transactionID = d.readUInt32();
    if (!code || !transactionID) return std::nullopt;
    return Container{*code, *transactionID, readParameters(d)};
}

std::optional<StartData> parseStartData(const QByteArray& body) {
    PTPDecoder d(body);
    const auto transactionID = d.readUInt32();
    const auto low = d.readUInt32();
    const auto high = d.readUInt32();
    if (!transactionID || !low || !high) return std::nullopt;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. Low 0x10 and
    // high 1 give 0x100000010. An all-ones length passes through unchanged for the caller to
    // interpret.
    return StartData{*transactionID, (quint64(*high) << 32) | *low};
}

std::optional<InitCommandRequest> parseInitCommandRequest(const QByteArray& body) {
    // GUID, at least the NUL unit of the name, and the version.
    if (body.size() < 22) return std::nullopt;
    PTPDecoder d(body);
    InitCommandRequest request;
    request.guid = *d.readBytes(16);
    request.name = readUTF16(body, 16, body.size() - 4);
    // readUTF16 used a decoder of its own, so this one still stands just after the GUID. The
    // version is found from the end of the body, not from the name's NUL: with 32 bytes, 12 are
    // skipped and it is read at offset 28.
    d.skip(body.size() - 4 - 16);
    request.version = *d.readUInt32();
    return request;
}

std::optional<CmdRequest> parseCmdRequest(const QByteArray& body) {
    PTPDecoder d(body);
    const auto dataPhase = d.readUInt32();
    const auto opcode = d.readUInt16();
    const auto transactionID = d.readUInt32();
    // The fixed fields need 4 + 2 + 4 = 10 bytes; a request without parameters is valid.
    if (!dataPhase || !opcode || !transactionID) return std::nullopt;
    return CmdRequest{*dataPhase, *opcode, *transactionID, readParameters(d)};
}

std::optional<quint32> parseInitEventRequest(const QByteArray& body) { return PTPDecoder(body).readUInt32(); }

QByteArray initCommandAckBody(quint32 connectionNumber, const QByteArray& guid, const QString& name) {
    PTPEncoder e;
    e.writeUInt32(connectionNumber);
    writeGreeting(e, guid, name);
    return e.takeData();
}

QByteArray initFailBody(quint32 reason) {
    PTPEncoder e;
    e.writeUInt32(reason);
    return e.takeData();
}

QByteArray cmdResponseBody(quint16 code, quint32 transactionID, const QList<quint32>& parameters) {
    // Passing the list's own size as the maximum lifts the limit of five that cmdRequestBody
    // applies.
    return container(code, transactionID, parameters, parameters.size());
}

QByteArray eventBody(quint16 code, quint32 transactionID, const QList<quint32>& parameters) {
    return container(code, transactionID, parameters, parameters.size());
}

QByteArray frame(quint32 type, const QByteArray& body) {
    PTPEncoder e;
    e.reserve(headerSize + body.size());
    // The length counts the header too, so a 10-byte body is announced as 18. The sum has to fit
    // in 32 bits.
    e.writeUInt32(quint32(headerSize + body.size()));
    e.writeUInt32(type);
    e.writeData(body);
    return e.takeData();
}

} // namespace PTPIPPacket
} // namespace KivoPTPKit
