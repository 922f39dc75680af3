/*
 * Runs one session->send() between a timer start and a catch block, so that a reply and a
 * std::exception both end up in the same RawReply.
 */
#include "KivoPTPKit/Transport/RawTransaction.h"

#include "KivoPTPKit/Transport/PTPSession.h"

#include <QElapsedTimer>

namespace KivoPTPKit {

QCoro::Task<RawReply> sendRawOnce(std::shared_ptr<PTPSession> session, QString label, quint16 opcode,
                                  QList<quint32> parameters, std::optional<QByteArray> payload)
{
    RawReply reply;
    reply.result.label = std::move(label);
    reply.result.opcode = opcode;
    // Copied, because the send below moves the list away.
    reply.result.parameters = parameters;
    QElapsedTimer timer;
    timer.start();
    try {
        auto response = co_await session->send(opcode, std::move(parameters), std::move(payload), false);
        // Taken before the response is unpacked, so only the exchange is timed: 2,500,000 ns
        // become 2.5 ms.
        reply.result.elapsedMs = double(timer.nsecsElapsed()) / 1e6;
        reply.result.responseCode = response.code;
        reply.result.responseParameters = std::move(response.parameters);
        reply.result.dataLength = response.data.size();
        reply.data = std::move(response.data);
    } catch (const std::exception& e) {
        reply.result.elapsedMs = double(timer.nsecsElapsed()) / 1e6;
        reply.result.failureText = QString::fromUtf8(e.what());
    }
    co_return reply;
}

} // namespace KivoPTPKit
