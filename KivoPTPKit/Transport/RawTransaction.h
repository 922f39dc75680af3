#pragma once
// The one exchange every bench's raw command makes: the operation sent once, exactly as given
// (no busy retry, no fallback), timed from just before the send to the reply or the error, and
// reported as a RawCommandResult whatever happened. Never throws. GUI thread.

#include "KivoPTPKit/Camera/RawCommandResult.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <memory>

namespace KivoPTPKit {

class PTPSession;

struct RawReply {
    RawCommandResult result; // without detail: each bench decodes the data its own way
    QByteArray data;         // the reply's data phase; empty after a failed send
};

// After a reply: its code, parameters and data length. After a thrown error: response code 0,
// nothing else but the error's text as failureText.
QCoro::Task<RawReply> sendRawOnce(std::shared_ptr<PTPSession> session, QString label, quint16 opcode,
                                  QList<quint32> parameters, std::optional<QByteArray> payload);

} // namespace KivoPTPKit
