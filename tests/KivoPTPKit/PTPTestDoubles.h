/*
 * Replaces the camera link with a queue of scripted steps, so PTP code can be tested without a
 * device. Each transaction is recorded, then answered by the front step, which returns a reply or
 * throws. Once the queue is empty the answer is a plain 0x2001, so a test scripts just the replies
 * it cares about.
 */
#pragma once
// Test double for the PTP layer: a scripted transport.

#include "KivoPTPKit/Transport/PTPSession.h"

#include <QList>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace KivoTest {

// Answers each transaction with the next scripted reply (or throws the scripted error).
class ScriptedTransport final : public KivoPTPKit::PTPTransport {
public:
    struct Sent {
        quint16 opcode;
        QList<quint32> parameters;
        std::optional<QByteArray> payload;
    };
    using Step = std::function<KivoPTPKit::PTPTransportReply()>; // may throw

    void push(KivoPTPKit::PTPTransportReply reply) { steps.push_back([reply] { return reply; }); }
    void pushCode(quint16 code, int times = 1)
    {
        for (int i = 0; i < times; ++i) push({code, {}, {}});
    }
    // The explicit return type is needed: a lambda that only throws would deduce void and not
    // convert to Step.
    void pushError(KivoPTPKit::PTPSession::PTPError error) { steps.push_back([error]() -> KivoPTPKit::PTPTransportReply { throw error; }); }

    KivoPTPKit::PTPTransportKind kind() const override { return KivoPTPKit::PTPTransportKind::usb; }
    bool isOpen() const override { return open; }
    QCoro::Task<KivoPTPKit::PTPTransportReply> transact(quint16 opcode, QList<quint32> parameters,
                                                        std::optional<QByteArray> payload) override
    {
        sent.push_back({opcode, parameters, payload});
        if (steps.empty()) co_return KivoPTPKit::PTPTransportReply{0x2001, {}, {}};
        auto step = std::move(steps.front());
        // Popped before it runs, so a step that throws is used up and the next transaction gets
        // the following one.
        steps.pop_front();
        co_return step();
    }
    std::shared_ptr<KivoPTPKit::PTPEventStream> events() const override { return nullptr; }
    void close() override { open = false; }

    bool open = true;
    std::deque<Step> steps;
    std::vector<Sent> sent;
};

} // namespace KivoTest
