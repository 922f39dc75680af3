// The USB link's reading of data phases and responses fed mutated device answers with a fixed
// seed: containers with flipped bytes, cut short, dropped or out of order. The link must never
// crash or read past its buffers (the sanitizers watch), never hand the sink more than the
// camera sent, and leave the next transaction working.

#include "ScriptedPipe.h"
#include "TestSupport/Fuzz.h"

#include "Platform/ImageCapture/Usb/StillImageLink.h"

#include <gtest/gtest.h>
#include <random>

using KivoImageCapture::ByteArraySink;
using KivoImageCapture::StillImageLink;
using KivoTest::ScriptedPipe;

namespace {

constexpr quint16 getObject = 0x1009;

QByteArray pattern(int n, char salt)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i) b[i] = char((i * 131 + salt) & 0xFF);
    return b;
}

// What a camera sends for the first transaction (id 1), one device transfer per entry.
QList<QList<QByteArray>> seeds()
{
    QByteArray unknownLength = ScriptedPipe::data(getObject, 1, pattern(100, 3));
    unknownLength.replace(0, 4, QByteArray(4, '\xFF'));
    return {
        {ScriptedPipe::data(getObject, 1, pattern(300, 7)), ScriptedPipe::response(0x2001, 1)},
        {ScriptedPipe::data(getObject, 1, pattern(116, 9)), ScriptedPipe::response(0x2001, 1, {5, 6})},
        {ScriptedPipe::data(getObject, 1, {}).left(12), ScriptedPipe::response(0x2001, 1)},
        {unknownLength, ScriptedPipe::response(0x2001, 1)},
        {ScriptedPipe::response(0x2001, 0), ScriptedPipe::response(0x2019, 1)},
        // The late data phase of a transaction given up earlier, then this one's.
        {ScriptedPipe::data(getObject, 7, QByteArray("OLD-PHOTO-BYTES")), ScriptedPipe::data(getObject, 1, QByteArray("NEW")),
         ScriptedPipe::response(0x2001, 1)},
    };
}

QList<QByteArray> mutate(QList<QByteArray> transfers, std::mt19937& rng)
{
    std::uniform_int_distribution<qsizetype> which(0, transfers.size() - 1);
    QByteArray& t = transfers[which(rng)];
    switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
    case 0: { // bytes flipped, the header's length, type and id most of all
        if (t.isEmpty()) break;
        std::uniform_int_distribution<int> byte(0, 255);
        std::uniform_int_distribution<qsizetype> header(0, std::min<qsizetype>(t.size(), 12) - 1);
        std::uniform_int_distribution<qsizetype> anywhere(0, t.size() - 1);
        for (int f = std::uniform_int_distribution<int>(1, 3)(rng); f > 0; --f)
            t[byte(rng) % 2 ? header(rng) : anywhere(rng)] = char(byte(rng) % 3 ? byte(rng) : 0xFF);
        break;
    }
    case 1: // cut short
        t.truncate(std::uniform_int_distribution<qsizetype>(0, t.size())(rng));
        break;
    case 2: // one transfer lost
        transfers.removeAt(which(rng));
        break;
    default: // two transfers swapped
        std::swap(t, transfers[which(rng)]);
    }
    return transfers;
}

StillImageLink::Options smallChunks()
{
    StillImageLink::Options o;
    o.chunkSize = 128; // two 64-byte packets per read: data phases span reads
    o.statusPollIntervalMs = 1;
    return o;
}

void transactOver(const QList<QByteArray>& transfers)
{
    ScriptedPipe pipe;
    StillImageLink link(pipe, smallChunks());
    pipe.openSessionOf(link);
    QByteArray sent;
    for (const QByteArray& t : transfers) {
        pipe.deviceSends(t);
        sent += t;
    }
    ByteArraySink sink(4096);
    const auto r = link.transact(getObject, {1}, nullptr, &sink);
    EXPECT_LE(sink.bytes().size(), sent.size());
    EXPECT_LE(r.dataInLength, quint64(sink.bytes().size()));
    if (r.ok()) {
        EXPECT_GE(r.responseContainer.size(), 12);
        EXPECT_EQ(r.parameters.size(), size_t((r.responseContainer.size() - 12) / 4));
        // The bytes written are one whole data phase of this transaction: never the stale
        // phase of another joined to it, never a phase cut short.
        EXPECT_EQ(r.dataInLength, quint64(sink.bytes().size()));
        if (!sink.bytes().isEmpty()) {
            EXPECT_TRUE(ScriptedPipe::isOneWholeDataPhase(sent, sink.bytes(), r.transactionID))
                << sink.bytes().toHex().toStdString();
        }
    }

    // Whatever came before, the next transaction starts clean.
    pipe.in.clear();
    const quint32 next = link.nextTransactionID();
    pipe.deviceSends(ScriptedPipe::response(0x2001, next, {next}));
    const auto after = link.transact(0x1004, {}, nullptr, nullptr);
    ASSERT_TRUE(after.ok()) << after.detail.toStdString();
    EXPECT_EQ(after.parameters, std::vector<quint32>{next});
}

} // namespace

TEST(FuzzStillImageLink, SeedAnswers)
{
    for (const auto& transfers : seeds()) transactOver(transfers);
}

TEST(FuzzStillImageLink, MutatedAnswers)
{
    KivoTest::Fuzz::mutationRuns(0x55534221, seeds(), 2000, mutate, transactOver);
}
