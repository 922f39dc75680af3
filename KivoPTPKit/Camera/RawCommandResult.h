#pragma once
// The outcome of one raw PTP command run from a diagnose bench, with its transcript line.

#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace KivoPTPKit {

// How a raw command summarizes its data phase into `detail`.
enum class RawDecode { none, events, objectHandles };
inline size_t qHash(RawDecode decode, size_t seed = 0) noexcept { return ::qHash(int(decode), seed); }

struct RawCommandResult {
    QUuid id = QUuid::createUuid();
    QString label;
    quint16 opcode = 0;
    QList<quint32> parameters;
    quint16 responseCode = 0;
    QList<quint32> responseParameters;
    qint64 dataLength = 0;     // bytes received in the in-data phase
    double elapsedMs = 0;
    std::optional<QString> detail;      // decoded summary of the received data
    std::optional<QString> failureText; // the send failed: no response

    bool isOK() const;
    QString opcodeHex() const;      // "0x%04X"
    QString responseHex() const;    // "0x%04X"
    QString parametersText() const; // "0x%08X" joined with ", ", or "—"
    QString responseText() const;   // "send failed: …" or "0x2001 OK"
    // The bench's status after a command: "0x1001 GetDeviceInfo → 0x2001 OK".
    QString statusLine() const;
    // "0x1001  GetDeviceInfo             params=[—]  → 0x2001 OK  data=403B  12ms"
    QString transcriptLine() const;

    friend bool operator==(const RawCommandResult&, const RawCommandResult&) = default;
};

// A bench transcript with `result` appended, the oldest entries dropped beyond `limit`.
QList<RawCommandResult> appendedTranscript(QList<RawCommandResult> transcript, RawCommandResult result, qsizetype limit);

} // namespace KivoPTPKit
