// The transport contract's companions: container layout, kind texts, event stream.

#include "PTPWire/PTPDecoder.h"
#include "KivoPTPKit/Transport/PTPTransport.h"
#include "Platform/VirtualClock.h"

#include "TestSupport/LogCapture.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

using namespace KivoPTPKit;

namespace {
QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
} // namespace

TEST(PTPContainer, CommandAndEventBlocks)
{
    EXPECT_EQ(PTPContainer::command(0x1002, {1}, 0), hex("10 00 00 00 01 00 02 10 00 00 00 00 01 00 00 00"));
    EXPECT_EQ(PTPContainer::command(0x1001, {}, 0), hex("0C 00 00 00 01 00 01 10 00 00 00 00"));

    const auto seven = PTPContainer::command(0x9110, {1, 2, 3, 4, 5, 6, 7}, 9);
    EXPECT_EQ(seven, hex("20 00 00 00 01 00 10 91 09 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 "
                         "05 00 00 00"));

    EXPECT_EQ(PTPContainer::event(0xC101, 7, {1, 2, 3, 4}),
              hex("18 00 00 00 04 00 01 C1 07 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00"));
}

TEST(PTPContainer, ParseResponse)
{
    using R = PTPContainer::Response;
    const std::pair<QByteArray, std::optional<R>> cases[] = {
        {hex("0C 00 00 00 03 00 01 20 05 00 00 00"), R{0x2001, {}}},
        {hex("0C 00 00 00 03 00 01 20 05 00 00 00 AA BB"), R{0x2001, {}}},
        {hex("0C 00 00 00 03 00 19"), std::nullopt},
        {hex("0C 00 00 00 03 00 19 20"), R{0x2019, {}}},
        // Neither the length field nor the type is checked.
        {hex("FF 00 00 00 07 00 05 20 00 00 00 00 01 00 01 00"), R{0x2005, {0x00010001}}},
        {hex("24 00 00 00 03 00 01 20 01 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05 00 00 00 "
             "06 00 00 00"),
         R{0x2001, {1, 2, 3, 4, 5, 6}}},
        {QByteArray(), std::nullopt},
    };
    for (const auto& [data, expected] : cases) EXPECT_EQ(PTPContainer::parseResponse(data), expected) << data.toHex().constData();
}

TEST(PTPTransportKind, Texts)
{
    EXPECT_EQ(rawValue(PTPTransportKind::usb), QStringLiteral("USB"));
    EXPECT_EQ(rawValue(PTPTransportKind::wifi), QStringLiteral("Wi-Fi"));
    EXPECT_EQ(ptpTransportKindFromRawValue(QStringLiteral("Wi-Fi")), PTPTransportKind::wifi);
    EXPECT_EQ(ptpTransportKindFromRawValue(QStringLiteral("USB")), PTPTransportKind::usb);
    EXPECT_FALSE(ptpTransportKindFromRawValue(QStringLiteral("wifi")));
    EXPECT_FALSE(ptpTransportKindFromRawValue(QStringLiteral("usb")));
}

namespace {
QCoro::Task<QList<QByteArray>> drain(std::shared_ptr<PTPEventStream> stream)
{
    QList<QByteArray> seen;
    while (auto event = co_await stream->next()) seen.append(*event);
    co_return seen;
}
} // namespace

TEST(PTPEventStream, DeliversInOrderWithoutLossThenEnds)
{
    auto stream = std::make_shared<PTPEventStream>();
    stream->yield("one"); // buffered before anyone listens
    auto task = drain(stream);
    stream->yield("two");
    QTimer::singleShot(0, stream.get(), [s = stream.get()] {
        s->yield("three");
        s->finish();
        s->yield("late"); // after finish: dropped
    });
    const auto seen = KivoTest::runTask(std::move(task), 2000);
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, (QList<QByteArray>{"one", "two", "three"}));
}

TEST(PTPEventStream, WaitingConsumerIsResumedByTheEventLoopNotInsideYield)
{
    auto stream = std::make_shared<PTPEventStream>();
    bool resumed = false;
    auto consumer = [](std::shared_ptr<PTPEventStream> s, bool* flag) -> QCoro::Task<> {
        co_await s->next();
        *flag = true;
    };
    auto task = consumer(stream, &resumed);
    stream->yield("x");
    EXPECT_FALSE(resumed);
    EXPECT_TRUE(KivoTest::runTask(std::move(task), 2000));
    EXPECT_TRUE(resumed);
}

// A peer that floods the event channel cannot make the buffer grow without end: repeats of a
// waiting event are kept once, distinct events past the bound are dropped and counted, and
// what was kept comes out in order. A consumer that keeps falling behind lets the buffer fill
// and empty again and again: the log says so once an interval, with every drop counted.
TEST(PTPEventStream, AFloodIsHeldToTheBound)
{
    Platform::VirtualClock clock;
    auto stream = std::make_shared<PTPEventStream>(&clock);
    KivoTest::LogCapture log;
    const QByteArray repeated = PTPContainer::event(0x4006, 0xFFFFFFFF, {0xD1B0});
    for (int i = 0; i < 200'000; ++i) stream->yield(repeated);
    EXPECT_EQ(stream->pendingCount(), 1);
    const qsizetype distinct = PTPEventStream::maxWaiting + 100;
    quint32 next = 0;
    auto flood = [&](qsizetype n) {
        for (qsizetype i = 0; i < n; ++i) stream->yield(PTPContainer::event(0x4002, 0, {next++}));
    };
    flood(distinct);
    EXPECT_EQ(stream->pendingCount(), PTPEventStream::maxWaiting);
    EXPECT_EQ(stream->droppedCount(), distinct - (PTPEventStream::maxWaiting - 1));
    EXPECT_EQ(log.messages(QStringLiteral("ptp")).filter(QStringLiteral("faster than they are read")).size(), 1);

    auto take = [](std::shared_ptr<PTPEventStream> s, qsizetype n) -> QCoro::Task<QList<QByteArray>> {
        QList<QByteArray> seen;
        while (seen.size() < n)
            if (auto event = co_await s->next()) seen.append(*event);
        co_return seen;
    };
    const auto seen = KivoTest::runTask(take(stream, PTPEventStream::maxWaiting), 5000);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->first(), repeated);
    EXPECT_EQ(seen->at(1), PTPContainer::event(0x4002, 0, {0}));
    EXPECT_EQ(seen->last(), PTPContainer::event(0x4002, 0, {quint32(PTPEventStream::maxWaiting - 2)}));

    // Room again, fifty times within one interval: the events are kept, and the drops between
    // are counted in one line when the interval ends.
    for (int round = 0; round < 50; ++round) {
        flood(PTPEventStream::maxWaiting + 10);
        ASSERT_TRUE(KivoTest::runTask(take(stream, PTPEventStream::maxWaiting), 5000));
    }
    const QStringList before = log.messages(QStringLiteral("ptp"));
    EXPECT_EQ(before.size(), 1) << before.join(QLatin1Char('\n')).toStdString();
    clock.advance(std::chrono::milliseconds(PTPEventStream::dropNoteIntervalMs));
    const QStringList lines = log.messages(QStringLiteral("ptp"));
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("camera events are read again — %1 event(s) were dropped").arg(stream->droppedCount()));
}

#include "PTPRealData.h"

#include <QDir>

TEST(PTPContainer, CapturedUSBContainers)
{
    // A camera's interrupt event is laid out exactly as the event block built here.
    EXPECT_EQ(KivoTest::RealData::bytes(QStringLiteral("nikon-d5600-interrupt-event.hex")),
              PTPContainer::event(0x4006, 0xFFFFFFFF, {0x500E}));

    // Every complete USB item: the length field is the container's size, and the header
    // reads back with the code the camera answered.
    const QStringList files = QDir(QStringLiteral(KIVO_REALDATA_DIR)).entryList({QStringLiteral("*.hex")});
    int checked = 0;
    for (const QString& name : files) {
        if (name.contains(QLatin1String("-ptpip-")) || name.contains(QLatin1String("TRUNCATED"))) continue;
        SCOPED_TRACE(name.toStdString());
        const QByteArray container = KivoTest::RealData::bytes(name);
        ASSERT_GE(container.size(), PTPContainer::headerSize);
        PTPDecoder header(container);
        EXPECT_EQ(header.readUInt32(), quint32(container.size()));
        const auto parsed = PTPContainer::parseResponse(container);
        ASSERT_TRUE(parsed);
        if (name.endsWith(QLatin1String("-deviceinfo.hex"))) {
            EXPECT_EQ(parsed->code, 0x1001);
        }
        if (name.startsWith(QLatin1String("canon-eos")) && name.contains(QLatin1String("-getevent-"))) {
            EXPECT_EQ(parsed->code, 0x9116);
        }
        ++checked;
    }
    EXPECT_GE(checked, 20);
}
