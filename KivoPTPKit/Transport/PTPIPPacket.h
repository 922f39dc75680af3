#pragma once
// PTP/IP packet bodies, byte by byte: what the host writes and reads, and (for the camera
// simulator) what a camera writes and reads. Every packet is an 8-byte header (u32 length
// including the header, u32 type) followed by one of these bodies; integers little-endian.
// Parsers never throw: they return nullopt for a body that is too short.

#include "KivoPTPKit/Transport/PTPIPPeer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace KivoPTPKit {

struct PTPIPClientIdentity;

namespace PTPIPPacket {

enum Type : quint32 {
    initCommandRequest = 1,
    initCommandAck = 2,
    initEventRequest = 3,
    initEventAck = 4,
    initFail = 5,
    cmdRequest = 6,
    cmdResponse = 7,
    event = 8,
    startData = 9,
    data = 10,
    cancel = 11,
    endData = 12,
    probeRequest = 13,
    probeResponse = 14,
};

inline constexpr quint32 protocolVersion = 0x00010000;
inline constexpr int headerSize = 8;
// Cmd_Request data phase: 1 when the host sends no data, 2 when a payload follows.
inline constexpr quint32 dataPhaseNone = 1;
inline constexpr quint32 dataPhaseOut = 2;
inline constexpr int maxCommandParameters = 5;

// Host side.
QByteArray initCommandRequestBody(const PTPIPClientIdentity& identity);
QByteArray initEventRequestBody(quint32 connectionNumber);
QByteArray cmdRequestBody(quint32 dataPhase, quint16 opcode, quint32 transactionID, const QList<quint32>& parameters);
QByteArray startDataBody(quint32 transactionID, quint64 totalLength);
// Transaction id followed by the bytes (End_Data, Data).
QByteArray dataBody(quint32 transactionID, const QByteArray& bytes);

// Init_Command_Ack: body of at least 26 bytes (connection number, GUID, name up to a NUL
// unit that lies before the last 4 bytes, protocol version).
std::optional<PTPIPPeer> parseInitCommandAck(const QByteArray& body);
// Init_Fail: the reason, 0 when the body holds none.
quint32 initFailReason(const QByteArray& body);

struct Container {
    quint16 code = 0;
    quint32 transactionID = 0;
    QList<quint32> parameters;
};
// Cmd_Response: code (needs 2 bytes), transaction id, then every whole 4-byte parameter.
// A missing transaction id reads as 0.
std::optional<Container> parseCmdResponse(const QByteArray& body);
// Event: code and transaction id (needs 6 bytes), then every whole 4-byte parameter.
std::optional<Container> parseEvent(const QByteArray& body);

struct StartData {
    quint32 transactionID = 0;
    quint64 totalLength = 0;
};
std::optional<StartData> parseStartData(const QByteArray& body);

// Camera side (the simulator).
struct InitCommandRequest {
    QByteArray guid;
    QString name;
    quint32 version = 0;
};
std::optional<InitCommandRequest> parseInitCommandRequest(const QByteArray& body);
struct CmdRequest {
    quint32 dataPhase = 0;
    quint16 opcode = 0;
    quint32 transactionID = 0;
    QList<quint32> parameters;
};
std::optional<CmdRequest> parseCmdRequest(const QByteArray& body);
std::optional<quint32> parseInitEventRequest(const QByteArray& body);
QByteArray initCommandAckBody(quint32 connectionNumber, const QByteArray& guid, const QString& name);
QByteArray initFailBody(quint32 reason);
QByteArray cmdResponseBody(quint16 code, quint32 transactionID, const QList<quint32>& parameters);
QByteArray eventBody(quint16 code, quint32 transactionID, const QList<quint32>& parameters);

// A whole packet (header and body), for tests and the simulator's replies.
QByteArray frame(quint32 type, const QByteArray& body);

} // namespace PTPIPPacket
} // namespace KivoPTPKit
