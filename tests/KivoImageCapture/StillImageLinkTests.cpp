// PTP-over-USB framing against a scripted pipe: containers and transaction ids, data
// phases split over reads, short and zero-length packets, stalls, time-outs and events.

#include "ScriptedPipe.h"

#include "Platform/ImageCapture/Usb/StillImageLink.h"

#include <QtEndian>
#include <gtest/gtest.h>

using KivoImageCapture::ByteArraySink;
using KivoImageCapture::StillImageLink;
using KivoTest::ScriptedPipe;
using Failure = StillImageLink::Failure;

namespace {

QByteArray pattern(int n) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i) b[i] = char((i * 131 + 7) & 0xFF);
    return b;
}

StillImageLink::Options smallChunks() {
    StillImageLink::Options o;
    o.chunkSize = 128;   // two 64-byte packets per read: every data phase spans reads
    o.statusPollIntervalMs = 1;
    return o;
}

} // namespace

TEST(StillImageLink, CommandContainersCarryRunningTransactionIDs) {
    ScriptedPipe pipe;
    StillImageLink link(pipe, smallChunks());
    pipe.deviceSends(ScriptedPipe::response(0x2001, 0));
    pipe.deviceSends(ScriptedPipe::response(0x2001, 1, {7}));
    pipe.deviceSends(ScriptedPipe::response(0x2019, 2));

    auto open = link.transact(0x1002, {1}, nullptr, nullptr);
    auto second = link.transact(0x1004, {}, nullptr, nullptr);
    auto third = link.transact(0x1009, {1, 2, 3, 4, 5, 6, 7}, nullptr, nullptr);

    ASSERT_TRUE(open.ok() && second.ok() && third.ok());
    // OpenSession goes out with id 0; the numbering then starts at 1.
    EXPECT_EQ(pipe.out[0], QByteArray::fromHex("10000000010002100000000001000000"));
    EXPECT_EQ(pipe.out[1], QByteArray::fromHex("0c000000010004100100000000"  ).left(12));
    EXPECT_EQ(second.parameters, std::vector<quint32>{7});
    // At most five parameters travel.
    EXPECT_EQ(pipe.out[2].size(), 32);
    EXPECT_EQ(third.transactionID, 2u);
    EXPECT_EQ(third.code, 0x2019);   // a busy answer is the camera's answer, not a failure
    EXPECT_EQ(third.responseContainer, ScriptedPipe::response(0x2019, 2));
}

// PTP gives every operation outside a session transaction id 0, and a body answers it with 0:
// the link sends 0 until a session is open, takes the answer that carries it, and goes back
// to 0 when the session closes or never opened.
TEST(StillImageLink, OutsideASessionOperationsCarryTransactionIDZero) {
    const auto tidSent = [](const QByteArray& command) { return qFromLittleEndian<quint32>(command.constData() + 8); };
    ScriptedPipe pipe;
    StillImageLink link(pipe, smallChunks());
    const QByteArray info = pattern(300);
    pipe.deviceSends(ScriptedPipe::data(0x1001, 0, info));
    pipe.deviceSends(ScriptedPipe::response(0x2001, 0));
    pipe.deviceSends(ScriptedPipe::response(0x2005, 0));   // OpenSession refused
    pipe.deviceSends(ScriptedPipe::response(0x2003, 0));   // so the next one is outside a session too
    pipe.deviceSends(ScriptedPipe::response(0x2001, 0));   // OpenSession
    pipe.deviceSends(ScriptedPipe::response(0x2001, 1));
    pipe.deviceSends(ScriptedPipe::response(0x2001, 2));   // CloseSession
    pipe.deviceSends(ScriptedPipe::response(0x2001, 0));

    ByteArraySink reply;
    const auto deviceInfo = link.transact(0x1001, {}, nullptr, &reply);
    ASSERT_TRUE(deviceInfo.ok()) << deviceInfo.detail.toStdString();
    EXPECT_EQ(deviceInfo.code, 0x2001);
    EXPECT_EQ(reply.bytes(), info);
    EXPECT_EQ(link.transact(0x1002, {1}, nullptr, nullptr).code, 0x2005);
    EXPECT_FALSE(link.isSessionOpen());
    EXPECT_EQ(link.transact(0x1004, {}, nullptr, nullptr).code, 0x2003);
    EXPECT_EQ(link.transact(0x1002, {1}, nullptr, nullptr).code, 0x2001);
    EXPECT_TRUE(link.isSessionOpen());
    EXPECT_EQ(link.transact(0x1004, {}, nullptr, nullptr).code, 0x2001);
    EXPECT_EQ(link.transact(0x1003, {}, nullptr, nullptr).code, 0x2001);
    EXPECT_FALSE(link.isSessionOpen());
    EXPECT_EQ(link.transact(0x1001, {}, nullptr, nullptr).code, 0x2001);

    ASSERT_EQ(pipe.out.size(), 7);
    const quint32 expected[] = {0, 0, 0, 0, 1, 2, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(tidSent(pipe.out[i]), expected[i]) << "command " << i;
}

TEST(StillImageLink, InDataPhasesOfEveryShapeArriveWhole) {
    struct Case {
        const char* name;
        int payload;
        bool headerApart;   // the body sends the 12-byte header as a transfer of its own
        bool zlp;           // a packet-aligned data phase is ended by a zero-length packet
    };
    const Case cases[] = {
        {"empty", 0, false, true},
        {"short", 20, false, true},
        {"spans reads", 1000, false, true},
        {"aligned with ZLP", 116, false, true},        // 12 + 116 = 128: two full packets
        {"aligned without ZLP", 244, false, false},    // response follows straight on
        {"header apart", 300, true, true},
        {"large aligned", 64 * 40 - 12, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPipe pipe;
        StillImageLink link(pipe, smallChunks());
        pipe.openSessionOf(link);
        const QByteArray payload = pattern(c.payload);
        const QByteArray data = ScriptedPipe::data(0x1009, 1, payload);
        if (c.headerApart) {
            pipe.deviceSends(data.left(12));
            pipe.deviceSends(data.mid(12));
        } else {
            pipe.deviceSends(data, c.zlp);
        }
        pipe.deviceSends(ScriptedPipe::response(0x2001, 1));
        ByteArraySink sink;
        auto r = link.transact(0x1009, {0x42}, nullptr, &sink);
        ASSERT_TRUE(r.ok()) << r.detail.toStdString();
        EXPECT_EQ(r.code, 0x2001);
        EXPECT_EQ(sink.bytes(), payload);
        EXPECT_EQ(r.dataInLength, quint64(payload.size()));
        EXPECT_TRUE(pipe.in.empty());
    }
}

TEST(StillImageLink, OutDataGoesInWholePacketsWithZeroLengthPacketWhenAligned) {
    for (int payloadSize : {0, 50, 116, 300, 64 * 10 - 12}) {
        SCOPED_TRACE(payloadSize);
        ScriptedPipe pipe;
        StillImageLink link(pipe, smallChunks());
        pipe.openSessionOf(link);
        pipe.deviceSends(ScriptedPipe::response(0x2001, 1));
        const QByteArray payload = pattern(payloadSize);
        auto r = link.transact(0x100C, {}, &payload, nullptr);
        ASSERT_TRUE(r.ok());
        ASSERT_GE(pipe.out.size(), 2);
        // Every transfer of the data phase but the last fills whole packets, and the
        // header never travels alone.
        QByteArray sent;
        const bool aligned = (12 + payloadSize) % 64 == 0;
        const qsizetype last = pipe.out.size() - (aligned ? 2 : 1);
        for (qsizetype i = 1; i < pipe.out.size(); ++i) {
            if (i < last) {
                EXPECT_EQ(pipe.out[i].size() % 64, 0);
            }
            sent += pipe.out[i];
        }
        EXPECT_GT(pipe.out[1].size(), payloadSize ? 12 : 11);
        EXPECT_EQ(sent, ScriptedPipe::data(0x100C, 1, payload));
        EXPECT_EQ(pipe.out.last().isEmpty(), aligned);
    }
}

TEST(StillImageLink, StalledEndpointIsClearedAndTheNextTransactionWorks) {
    ScriptedPipe pipe;
    StillImageLink link(pipe, smallChunks());
    pipe.openSessionOf(link);
    pipe.deviceStalls();
    pipe.deviceSends(ScriptedPipe::response(0x2001, 2));

    auto stalled = link.transact(0x1009, {5}, nullptr, nullptr);
    EXPECT_EQ(stalled.failure, Failure::stalled);
    ASSERT_FALSE(pipe.requests.isEmpty());
    EXPECT_EQ(pipe.requests[0].request, 0x67);   // device status first, then the halt is cleared
    EXPECT_TRUE(pipe.cleared.contains(Platform::UsbPipe::Endpoint::bulkIn));
    EXPECT_FALSE(pipe.halted);

    auto next = link.transact(0x1004, {}, nullptr, nullptr);
    EXPECT_TRUE(next.ok());
    EXPECT_EQ(next.code, 0x2001);
}

TEST(StillImageLink, TimeOutCancelsWaitsWhileBusyAndDrainsTheLateAnswer) {
    ScriptedPipe pipe;
    StillImageLink link(pipe, smallChunks());
    pipe.openSessionOf(link);
    pipe.deviceIsSilent();
    pipe.statusAnswers = {0x2019, 0x2019, 0x2001};
    // What the camera had queued when the host gave up; the drain reads it away.
    pipe.deviceSends(ScriptedPipe::response(0x2001, 1));
    pipe.deviceSends(ScriptedPipe::response(0x2001, 2));

    auto timedOut = link.transact(0x1009, {9}, nullptr, nullptr);
    EXPECT_EQ(timedOut.failure, Failure::timeout);
    ASSERT_GE(pipe.requests.size(), 4);
    EXPECT_EQ(pipe.requests[0].request, 0x64);
    EXPECT_EQ(pipe.requests[0].data, QByteArray::fromHex("014001000000"));   // cancel code, transaction 1
    int statusPolls = 0;
    for (const auto& r : pipe.requests) statusPolls += r.request == 0x67;
    EXPECT_EQ(statusPolls, 3);
    EXPECT_TRUE(pipe.in.empty());
}

TEST(StillImageLink, LateResponseOfAnEarlierTransactionIsSkipped) {
    ScriptedPipe pipe;
    StillImageLink link(pipe, smallChunks());
    pipe.openSessionOf(link);
    pipe.deviceSends(ScriptedPipe::response(0x2001, 1));
    link.transact(0x1004, {}, nullptr, nullptr);
    pipe.deviceSends(ScriptedPipe::response(0x2002, 1));   // stale
    pipe.deviceSends(ScriptedPipe::response(0x2001, 2, {3}));
    auto r = link.transact(0x1004, {}, nullptr, nullptr);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.code, 0x2001);
    EXPECT_EQ(r.parameters, std::vector<quint32>{3});
}

TEST(StillImageLink, DataPhaseOfAnotherTransactionIsSkippedNotJoined) {
    // The late data phase of an abandoned transaction arrives before the real one: only the
    // data container of this transaction reaches the sink, and it is counted alone.
    struct Case {
        const char* name;
        QByteArray stale;
    };
    const Case cases[] = {
        {"short stale phase", QByteArray("OLD-PHOTO-BYTES")},
        {"stale phase spanning reads", pattern(700)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPipe pipe;
        StillImageLink link(pipe, smallChunks());
        pipe.openSessionOf(link);
        pipe.deviceSends(ScriptedPipe::response(0x2001, 1));
        link.transact(0x1004, {}, nullptr, nullptr);
        pipe.deviceSends(ScriptedPipe::data(0x1009, 1, c.stale));
        pipe.deviceSends(ScriptedPipe::data(0x1009, 2, QByteArray("NEW")));
        pipe.deviceSends(ScriptedPipe::response(0x2001, 2));
        ByteArraySink sink;
        auto r = link.transact(0x1009, {9}, nullptr, &sink);
        ASSERT_TRUE(r.ok()) << r.detail.toStdString();
        EXPECT_EQ(sink.bytes(), QByteArray("NEW"));
        EXPECT_EQ(r.dataInLength, 3u);
        EXPECT_TRUE(pipe.in.empty());
    }
}

TEST(StillImageLink, SecondDataPhaseOfOneTransactionIsAnError) {
    ScriptedPipe pipe;
    StillImageLink link(pipe, smallChunks());
    pipe.openSessionOf(link);
    pipe.deviceSends(ScriptedPipe::data(0x1009, 1, QByteArray("FIRST")));
    pipe.deviceSends(ScriptedPipe::data(0x1009, 1, QByteArray("AGAIN")));
    pipe.deviceSends(ScriptedPipe::response(0x2001, 1));
    ByteArraySink sink;
    auto r = link.transact(0x1009, {9}, nullptr, &sink);
    EXPECT_EQ(r.failure, Failure::protocolError);
    EXPECT_EQ(sink.bytes(), QByteArray("FIRST"));
}

TEST(StillImageLink, DataPhaseEndedEarlyIsAnErrorNotAShortPhoto) {
    ScriptedPipe pipe;
    StillImageLink link(pipe, smallChunks());
    pipe.openSessionOf(link);
    QByteArray data = ScriptedPipe::data(0x1009, 1, pattern(500));
    pipe.deviceSends(data.left(100));   // announces 500 bytes, sends 88, answers at once
    pipe.deviceSends(ScriptedPipe::response(0x2001, 1));
    ByteArraySink sink;
    auto r = link.transact(0x1009, {1}, nullptr, &sink);
    EXPECT_EQ(r.failure, Failure::protocolError);
    EXPECT_EQ(r.dataInLength, 88u);
}

TEST(StillImageLink, EventsAreReadWholeAlsoAcrossInterruptPackets) {
    ScriptedPipe pipe(64, 8);
    StillImageLink link(pipe, smallChunks());
    const QByteArray event = ScriptedPipe::container(4, 0x4002, 0, {}, {0x1234});
    pipe.events = {event.left(8), event.mid(8)};
    Platform::UsbStatus status;
    auto e = link.readEvent(100, status);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(*e, event);
    EXPECT_FALSE(link.readEvent(10, status).has_value());
    EXPECT_EQ(status, Platform::UsbStatus::timeout);
}

namespace {
// A memory sink whose bound for a phase of unknown length is small enough to reach.
class SmallReplySink final : public ByteArraySink {
public:
    quint64 unannouncedLimit() const override { return 4096; }
};
} // namespace

TEST(StillImageLink, DataPastItsContainerLengthIsAnErrorAndNothingBeyondIsKept) {
    ScriptedPipe pipe;
    StillImageLink link(pipe, smallChunks());
    pipe.openSessionOf(link);
    // The container announces 500 bytes and goes on with 1000 more before its response.
    QByteArray outrun = ScriptedPipe::data(0x1009, 1, pattern(500));
    outrun.append(QByteArray(1000, 'x'));
    pipe.deviceSends(outrun);
    pipe.deviceSends(ScriptedPipe::response(0x2001, 1));
    ByteArraySink sink;
    auto r = link.transact(0x1009, {1}, nullptr, &sink);
    EXPECT_EQ(r.failure, Failure::protocolError);
    EXPECT_EQ(r.detail, QStringLiteral("the data of 0x1009 ran past the 500 bytes its container announced"));
    EXPECT_EQ(sink.bytes(), pattern(500));
    // The transaction was cancelled on the device and its rest read away: the next one is clean.
    EXPECT_EQ(pipe.requests.value(0).request, 0x64);
    pipe.deviceSends(ScriptedPipe::response(0x2001, 2));
    EXPECT_TRUE(link.transact(0x1001, {}, nullptr, nullptr).ok());
}

TEST(StillImageLink, EndlessDataPhaseOfUnknownLengthIsCutAtTheSinksBound) {
    ScriptedPipe pipe;
    StillImageLink link(pipe, smallChunks());
    pipe.openSessionOf(link);
    QByteArray header = ScriptedPipe::data(0x1001, 1, QByteArray(52, 'y'));
    header[0] = header[1] = header[2] = header[3] = char(0xFF);  // length unknown
    pipe.deviceSends(header);
    pipe.endless = QByteArray(64, 'y');
    SmallReplySink sink;
    auto r = link.transact(0x1001, {}, nullptr, &sink);
    EXPECT_EQ(r.failure, Failure::protocolError);
    EXPECT_EQ(r.detail, QStringLiteral("the data of 0x1001 ran past 4096 bytes with no length announced"));
    EXPECT_LE(sink.size(), 4096u);
    EXPECT_GE(sink.size(), 4096u - 128u);  // the bound, not an earlier stop
    EXPECT_EQ(QByteArray(sink.bytes()).count('y'), sink.bytes().size());
}
