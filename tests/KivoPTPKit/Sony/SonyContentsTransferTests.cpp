// The Sony command layer's side of contents-transfer mode over a scripted body: the card
// census step by step in virtual time, the storage probe, the narrated handshake (with the
// real RX100M7 DeviceInfo and 0x9202), and the census records, texts and transfer log.

#include "KivoPTPKit/Sony/Protocol/SonyCameraController.h"
#include "PTPWire/PTPEncoder.h"
#include "PTPRealData.h"
#include "Platform/VirtualClock.h"
#include "SonyTestData.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TestSupport.h"

#include <QLocale>
#include <QScopeGuard>
#include <QThread>
#include <gtest/gtest.h>
#include <functional>
#include <map>

using namespace KivoPTPKit;
using namespace KivoTest::Sony;
using PTPError = PTPSession::PTPError;

namespace {

// 0x2001 is PTP's OK response code. Called without data it is a success with an empty payload,
// which the thumbnail case below uses to tell "empty" from "refused".
PTPTransportReply ok(QByteArray data = {}) { return {0x2001, {}, std::move(data)}; }
// A refusal is an ordinary reply with another response code, not an exception. Only a body set to
// `failing` throws.
PTPTransportReply refused(quint16 code) { return {code, {}, {}}; }

// A PTP array is a 32-bit count followed by the values. An empty list therefore still has four
// zero bytes and reads as a valid "none", unlike an empty payload.
QByteArray u32List(const QList<quint32>& values)
{
    PTPEncoder e;
    e.writeUInt32(quint32(values.size()));
    for (quint32 v : values) e.writeUInt32(v);
    return e.takeData();
}

// Three 16-bit fields, two 64-bit sizes in bytes and a 32-bit number make 26 fixed bytes before
// the two strings. The 5- and 7-byte replies used further down end inside that part and so cannot
// be parsed.
QByteArray storageInfo(quint64 capacity, quint64 free, const QString& description, const QString& label)
{
    PTPEncoder e;
    e.writeUInt16(4);
    e.writeUInt16(2);
    e.writeUInt16(0);
    e.writeUInt64(capacity);
    e.writeUInt64(free);
    e.writeUInt32(999);
    e.writeString(description);
    e.writeString(label);
    return e.takeData();
}

// An ObjectInfo dataset; `cut` > 0 keeps only that many bytes.
QByteArray objectInfo(quint16 format, quint32 size, const QString& name, const QString& date, qsizetype cut = 0)
{
    // The fixed fields take 52 bytes, then come the name and the date. The object's handle is not
    // part of the dataset, so `SonyCardObject::parse` gets it as a separate argument.
    PTPEncoder e;
    e.writeUInt32(0x00010001);
    e.writeUInt16(format);
    e.writeUInt16(0);
    e.writeUInt32(size);
    e.writeUInt16(0x3801);
    e.writeUInt32(5000);
    for (int i = 0; i < 6; ++i) e.writeUInt32(0);
    e.writeUInt16(0);
    e.writeUInt32(0);
    e.writeUInt32(0);
    e.writeString(name);
    e.writeString(date);
    QByteArray out = e.takeData();
    return cut > 0 ? out.left(cut) : out;
}

// The 0x9805 reply: `declared` elements, then one string element per name.
QByteArray folderList(quint32 declared, const QStringList& names, quint16 property = 0xDC07)
{
    // `declared` is written as given and not checked against `names`, so a test can announce more
    // elements than it sends. Each element is a handle counted from 1, the property code, the type
    // 0xFFFF for a string, and the text. The count takes the first four bytes, so `mid(4)` yields
    // bare elements that can be appended to another list.
    PTPEncoder e;
    e.writeUInt32(declared);
    quint32 handle = 1;
    for (const QString& name : names) {
        e.writeUInt32(handle++);
        e.writeUInt16(property);
        e.writeUInt16(0xFFFF);
        e.writeString(name);
    }
    return e.takeData();
}

// A body answering by operation code; every request is recorded.
class CardBody final : public PTPTransport {
public:
    using Answer = std::function<PTPTransportReply(const QList<quint32>& parameters)>;
    // One request as it reached the body, kept in the order of sending.
    struct Sent {
        quint16 opcode;
        QList<quint32> parameters;
    };

    // Setting an answer replaces the earlier one for that opcode, so a test can script an opcode
    // again after the handshake.
    void on(quint16 opcode, Answer answer) { answers[opcode] = std::move(answer); }
    // The reply is held by value in the lambda, so the same answer is given however often the
    // opcode is asked. Retry loops and repeated looks rely on that.
    void on(quint16 opcode, PTPTransportReply reply)
    {
        answers[opcode] = [reply](const QList<quint32>&) { return reply; };
    }
    // Answers `opcode` from a queue, then with `rest`.
    void queue(quint16 opcode, QList<PTPTransportReply> replies, PTPTransportReply rest)
    {
        // The queue sits behind a shared pointer because the handler is stored in a
        // `std::function`: its copies then drain one common list, and the lambda can take from it
        // without being mutable.
        auto left = std::make_shared<QList<PTPTransportReply>>(std::move(replies));
        answers[opcode] = [left, rest](const QList<quint32>&) { return left->isEmpty() ? rest : left->takeFirst(); };
    }
    // Gives one entry per request, so the size of the result is the number of times the opcode was
    // sent. Refused requests and requests that threw count too.
    QList<QList<quint32>> parametersOf(quint16 opcode) const
    {
        QList<QList<quint32>> out;
        for (const Sent& s : sent)
            if (s.opcode == opcode) out << s.parameters;
        return out;
    }
    QList<quint16> opcodes() const
    {
        QList<quint16> out;
        for (const Sent& s : sent) out << s.opcode;
        return out;
    }

    PTPTransportKind kind() const override { return PTPTransportKind::usb; }
    bool isOpen() const override { return open; }
    // The request is recorded before anything can go wrong, then the `failing` flag is checked,
    // and only then is the answer looked up. An answer that sets `failing` therefore still
    // delivers its own reply, and it is the next request that throws.
    QCoro::Task<PTPTransportReply> transact(quint16 opcode, QList<quint32> parameters, std::optional<QByteArray>) override
    {
        sent.push_back({opcode, parameters});
        // This text comes back as the detail of a storage in the storage probe test.
        if (failing) throw PTPError::osError(QStringLiteral("cable pulled"));
        const auto it = answers.find(opcode);
        // An opcode without a script is refused with 0x2005, PTP's "operation not supported", so a
        // test only scripts the steps it cares about.
        co_return it == answers.end() ? refused(0x2005) : it->second(parameters);
    }
    std::shared_ptr<PTPEventStream> events() const override { return nullptr; }
    void close() override { open = false; }

    bool open = true;
    // Simulates a lost connection from the next request on. It stays set until a test clears it or
    // `fresh` builds a new body.
    bool failing = false;
    std::map<quint16, Answer> answers;
    std::vector<Sent> sent;
};

// Whether the operation ends with the session's error.
template <typename T>
bool throwsSessionError(QCoro::Task<T> task)
{
    // The task is passed as a parameter and not captured, so it lives in the coroutine's own frame
    // for as long as that runs. Only the session's error type is caught.
    auto caught = [](QCoro::Task<T> t) -> QCoro::Task<bool> {
        try {
            co_await std::move(t);
        } catch (const PTPError&) {
            co_return true;
        }
        co_return false;
    };
    // A run that yields no value counts as "no error thrown", so an operation that never finishes
    // fails the expectation instead of passing it.
    return KivoTest::runTask(caught(std::move(task)), 20000).value_or(false);
}

// The opcodes the body lists in its DeviceInfo. The census and the storage probe consult this
// list: without 0x9805 the folder step is skipped, and without 0x1004 the probe depends on the
// protocol version. The mode requests 0x9210 and 0x9212 are not in it and are still sent.
const QList<quint16> transferOps{0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1007, 0x1008, 0x100A,
                                 0x9201, 0x9202, 0x9209, 0x9805};

// Holds a scripted body, the session over it and the controller over that, on a virtual clock. A
// test calls `connect` (or `fresh` when no handshake is wanted), scripts the body with `on` or
// `queue`, runs one controller operation to its end, and then reads the result, the recorded
// requests and the captured log.
struct SonyTransferFixture : ::testing::Test {
    // With auto-advance the waits of the controller move virtual time forward, so ten seconds of
    // looking for a card measure exactly 10,000 ms on this clock.
    void SetUp() override { clock.setAutoAdvance(true); }

    // A new body, session and controller.
    void fresh()
    {
        // Built from the bottom up, since each object is handed the one before it. The clock is
        // kept and not reset, so elapsed time has to be taken as a difference.
        body = std::make_shared<CardBody>();
        session = std::make_shared<PTPSession>(body, clock);
        controller = std::make_unique<SonyCameraController>(session, clock);
    }
    // A fresh controller after the PC Remote handshake, so that it holds a DeviceInfo and a
    // protocol version; then nothing is scripted and nothing recorded.
    void connect(const QList<quint16>& operations, quint16 version)
    {
        fresh();
        // The four answers `initializeSession` needs here: DeviceInfo with the given opcodes, the
        // extended info with the version (300 is reported as protocol 3, 200 as protocol 2), the
        // SDIO connects, and an empty property list.
        body->on(0x1001, ok(deviceInfo(operations)));
        body->on(0x9202, ok(extDeviceInfo(version, {0x5007}, {0xD2C1})));
        body->on(0x9201, ok());
        body->on(0x9209, ok(list(0, {})));
        ASSERT_TRUE(KivoTest::runTask(controller->initializeSession(false), 20000));
        // Without this clearing, handshake answers would stand in for steps a test left
        // unscripted, and handshake requests and log lines would be counted among those of the
        // operation under test.
        body->answers.clear();
        body->sent.clear();
        log.clear();
    }

    // The optional is empty when the run gave no result, so the tests assert on it before they
    // read the census.
    std::optional<SonyCardContents> census(SonyCameraController::Tick tick = {})
    {
        return KivoTest::runTask(controller->probeCardContents(std::move(tick)), 60000);
    }

    // Declared first and so destroyed last: the session and the controller are both constructed
    // with this clock.
    Platform::VirtualClock clock;
    std::shared_ptr<CardBody> body;
    std::shared_ptr<PTPSession> session;
    std::unique_ptr<SonyCameraController> controller;
    // Captures from debug level up, which gives meaning to the checks that `ptp.wire` stayed
    // empty.
    KivoTest::LogCapture log{KivoLog::LogLevel::debug};
};

} // namespace

// --- census ----------------------------------------------------------------------------------

using SonyCensus = SonyTransferFixture;

TEST_F(SonyCensus, WaitsForACardALookEveryHalfSecondForTenSeconds)
{
    connect(transferOps, 300);
    // The list is valid but empty, meaning "no card yet". That keeps the census looking, whereas a
    // refusal ends the wait at once, as a later case shows.
    body->on(0x1004, ok(u32List({})));
    body->on(0x1007, ok(u32List({})));
    QList<double> ticks;
    auto tick = [&ticks](double elapsed) -> QCoro::Task<bool> {
        ticks << elapsed;
        // The outer lambda is a plain function that records the time and returns a coroutine made
        // by an inner lambda without captures. If the capturing lambda were itself the coroutine,
        // it would reach its captures through a lambda object that may be gone when it resumes.
        return []() -> QCoro::Task<bool> { co_return false; }();
    };
    const qint64 start = clock.monotonicMs();
    const auto result = census(tick);
    ASSERT_TRUE(result);
    // One look at 0.0 s and one after each of the 20 half-second waits give 21. The tick runs once
    // per wait, so it is called 20 times, with 0.5 to 10.0 as the elapsed seconds.
    EXPECT_EQ(body->parametersOf(0x1004).size(), 21);
    EXPECT_EQ(ticks.size(), 20);
    EXPECT_DOUBLE_EQ(ticks.first(), 0.5);
    EXPECT_DOUBLE_EQ(ticks.last(), 10.0);
    EXPECT_EQ(clock.monotonicMs() - start, 10000);
    EXPECT_EQ(result->lines.first(), QStringLiteral("storage IDs: [] (card not shown) after 10.0 s, 21 looks"));
    EXPECT_TRUE(result->storages.isEmpty());
    // The later steps still run.
    EXPECT_EQ(body->parametersOf(0x9805).size(), 1);
    EXPECT_EQ(result->lines.last(), QStringLiteral("objects: 0 handles (0.0 s)"));
}

TEST_F(SonyCensus, TickTrueGivesOneMoreLook)
{
    struct Case {
        const char* name;
        QList<PTPTransportReply> looks; // after these, the body answers with no storage
        int expectedLooks;
        QString line;
    };
    const Case cases[] = {
        {"the extra look finds the card", {ok(u32List({})), ok(u32List({0x00010001}))}, 2,
         QStringLiteral("storage IDs: 0x00010001 after 0.5 s, 2 looks")},
        {"the extra look finds nothing", {}, 2, QStringLiteral("storage IDs: [] (card not shown) after 0.5 s, 2 looks")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No handshake here, so the controller has no DeviceInfo. The census looks for storages
        // all the same.
        fresh();
        // The first look and the extra one use up the queue of the first case. In the second case
        // the queue is empty, so both looks get the empty list.
        body->queue(0x1004, c.looks, ok(u32List({})));
        body->on(0x1005, ok(storageInfo(64'000'000'000, 32'000'000'000, QString(), QString())));
        // Refusing the handles ends the census early. Only its first line matters in this test.
        body->on(0x1007, refused(0x2002));
        int ticks = 0;
        auto tick = [&ticks](double) -> QCoro::Task<bool> {
            ++ticks;
            // True stops the waiting after one more look. The single tick comes at 0.5 s, hence
            // two looks in both cases, whether or not the second finds a card.
            return []() -> QCoro::Task<bool> { co_return true; }();
        };
        const auto result = census(tick);
        ASSERT_TRUE(result);
        EXPECT_EQ(ticks, 1);
        EXPECT_EQ(body->parametersOf(0x1004).size(), c.expectedLooks);
        EXPECT_EQ(result->lines.first(), c.line);
    }
}

TEST_F(SonyCensus, AThousandHandlesReadFourHundredLargestFirst)
{
    connect(transferOps, 300);
    body->on(0x1004, ok(u32List({0x00010001})));
    body->on(0x1005, ok(storageInfo(63'900'000'000, 12'400'000'000, QStringLiteral("SD"), QString())));
    body->on(0x9805, ok(folderList(0, {})));
    QList<quint32> handles;
    // 7919 shares no factor with 1000, so the remainders hit each value from 0 to 999 exactly
    // once: i = 1 gives 919, i = 2 gives 838. The order is scrambled, so the descending requests
    // expected below can only come from the census sorting the handles.
    for (quint32 i = 0; i < 1000; ++i) handles << 0x1000 + (i * 7919) % 1000; // every value once, shuffled
    body->on(0x1007, ok(u32List(handles)));
    // The date is left empty on purpose: with no dates to compare, the largest handle decides
    // which object is the newest.
    body->on(0x1008, [](const QList<quint32>& p) {
        return ok(objectInfo(0x3801, 2'097'152, QStringLiteral("DSC%1.JPG").arg(p.value(0)), QString()));
    });
    body->on(0x100A, ok(QByteArray(3000, 'T')));
    const auto result = census();
    ASSERT_TRUE(result);

    QList<QList<quint32>> expected;
    // The expected requests run from handle 5095 (0x13E7) down to 4696, which is 400 of them. The
    // remaining 600 handles are counted but not read.
    for (quint32 h = 0x1000 + 999; expected.size() < 400; --h) expected << QList<quint32>{h};
    EXPECT_EQ(body->parametersOf(0x1008), expected);
    EXPECT_EQ(result->handleCount, 1000);
    EXPECT_EQ(result->examined, 400);
    EXPECT_EQ(result->counts, (QMap<QString, int>{{QStringLiteral("JPEG"), 400}}));
    ASSERT_TRUE(result->newest);
    EXPECT_EQ(result->newest->handle, 0x1000u + 999);
    // A thumbnail is fetched for the newest picture only, with a single request.
    EXPECT_EQ(body->parametersOf(0x100A), QList<QList<quint32>>{{0x1000 + 999}});
    EXPECT_EQ(result->thumbnail, QByteArray(3000, 'T'));
    // The two spaces before "2.0 MB" stand around the empty capture date. The count in the objects
    // line goes through `grouped`, while the "400 of 1000" of the kinds line is written without
    // digit grouping.
    const QStringList expectedLines{
        QStringLiteral("storage IDs: 0x00010001 after 0.0 s, 1 look"),
        QStringLiteral("storage 0x00010001: 63.9 GB card, 12.4 GB free \u2014 SD"),
        QStringLiteral("date folders (0x9805): 0 \u2014 none"),
        QStringLiteral("objects: ") + SonyCardContents::grouped(1000) + QStringLiteral(" handles (0.0 s)"),
        QStringLiteral("kinds (400 of 1000 read): JPEG 400"),
        QStringLiteral("newest: DSC%1.JPG  2.0 MB (handle 0x000013E7, format 0x3801)").arg(0x1000 + 999), // 2,097,152 bytes
        QStringLiteral("thumbnail: 2 KB"),                                                             // 3,000 bytes
    };
    EXPECT_EQ(result->lines, expectedLines);
}

// The newest picture's size in binary megabytes with one decimal, its thumbnail in whole
// binary kilobytes rounded down; a log line writes its point as '.' whatever the user's locale.
TEST_F(SonyCensus, TheNewestPictureAndItsThumbnailGiveBinarySizes)
{
    // Saves the default locale and restores it by scope guard, because a failing ASSERT leaves the
    // test early and German would otherwise leak into the tests that follow. German writes a
    // decimal comma, so a size formatted with the default locale would show up as "5,7".
    const QLocale userLocale;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const auto restore = qScopeGuard([&] { QLocale::setDefault(userLocale); });
    struct Case {
        quint32 bytes;
        const char* megabytes;
        const char* thumbnail;
    };
    // 800 bytes round to 0.0 MB and hold no whole KB. 6,000,000 / 1,048,576 is 5.72, shown as 5.7,
    // and 6,000,000 / 1024 is 5859.4, cut to 5859.
    const Case cases[] = {
        {800, "0.0", "0 KB"},
        {1'048'576, "1.0", "1024 KB"},
        {6'000'000, "5.7", "5859 KB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        connect(transferOps, 300);
        body->on(0x1004, ok(u32List({0x00010001})));
        body->on(0x1005, refused(0x2008));
        body->on(0x9805, ok(folderList(0, {})));
        body->on(0x1007, ok(u32List({0x21})));
        body->on(0x1008, ok(objectInfo(0x3801, c.bytes, QStringLiteral("DSC00021.JPG"), QStringLiteral("20240306T090000"))));
        // The thumbnail is given as many bytes as the object claims, so one number per case drives
        // both texts.
        body->on(0x100A, ok(QByteArray(qsizetype(c.bytes), 'T')));
        const auto result = census();
        ASSERT_TRUE(result);
        // Guards the `mid` below, whose start would be negative for a shorter list.
        ASSERT_GE(result->lines.size(), 2);
        EXPECT_EQ(result->lines.mid(result->lines.size() - 2),
                  (QStringList{QStringLiteral("newest: DSC00021.JPG 20240306T090000 %1 MB (handle 0x00000021, format 0x3801)")
                                   .arg(QLatin1String(c.megabytes)),
                               QStringLiteral("thumbnail: ") + QLatin1String(c.thumbnail)}));
    }
}

TEST_F(SonyCensus, EveryStepNarratedInOrderWithItsRefusals)
{
    connect(transferOps, 300);
    body->on(0x1004, ok(u32List({0x00010001, 0x00020001})));
    // The second storage is refused, and the census goes on with a line for it instead of
    // stopping.
    body->on(0x1005, [](const QList<quint32>& p) {
        return p.value(0) == 0x00010001 ? ok(storageInfo(128'000'000'000, 64'000'000'000, QStringLiteral("Slot 1"),
                                                         QStringLiteral("MEMORY CARD")))
                                        : refused(0x2008);
    });
    // Nine folders are declared but only eight names follow. The line reports the declared 9 and
    // shows the first six names, then an ellipsis.
    body->on(0x9805, ok(folderList(9, {QStringLiteral("100MSDCF"), QStringLiteral("101MSDCF"), QStringLiteral("102MSDCF"),
                                        QStringLiteral("103MSDCF"), QStringLiteral("104MSDCF"), QStringLiteral("105MSDCF"),
                                        QStringLiteral("106MSDCF"), QStringLiteral("107MSDCF")})));
    body->on(0x1007, ok(u32List({0x10, 0x11, 0x12, 0x13, 0x14, 0x15})));
    // Handles are asked from 0x15 down to 0x10. Four of the six replies can be read: one RAW, two
    // JPEGs and a folder. 0x11 becomes the newest through its date of 6 March, although 0x14 has a
    // larger handle.
    body->on(0x1008, [](const QList<quint32>& p) {
        switch (p.value(0)) {
        case 0x15: return refused(0x2009); // the first one asked: narrated
        case 0x14: return ok(objectInfo(0xB101, 25'000'000, QStringLiteral("DSC00003.ARW"), QStringLiteral("20240305T120000")));
        case 0x13: return ok(QByteArray(10, '\0')); // after a success: no line
        case 0x12: return ok(objectInfo(0x3801, 5'242'880, QStringLiteral("DSC00003.JPG"), QStringLiteral("20240305T120000.0+0100")));
        case 0x11: return ok(objectInfo(0x3801, 4'000'000, QStringLiteral("DSC00004.JPG"), QStringLiteral("20240306T090000")));
        default: return ok(objectInfo(0x3001, 0, QStringLiteral("100MSDCF"), QString()));
        }
    });
    body->on(0x100A, refused(0x2019));
    const auto result = census();
    ASSERT_TRUE(result);
    const QStringList expected{
        QStringLiteral("storage IDs: 0x00010001 0x00020001 after 0.0 s, 1 look"),
        QStringLiteral("storage 0x00010001: 128.0 GB card, 64.0 GB free \u2014 Slot 1 'MEMORY CARD'"),
        QStringLiteral("storage 0x00020001: GetStorageInfo \u2192 0x2008"),
        QStringLiteral("date folders (0x9805): 9 \u2014 100MSDCF, 101MSDCF, 102MSDCF, 103MSDCF, 104MSDCF, 105MSDCF, \u2026"),
        QStringLiteral("objects: 6 handles (0.0 s)"),
        QStringLiteral("GetObjectInfo 0x00000015 \u2192 0x2009"),
        QStringLiteral("kinds (4 of 6 read): JPEG 2 \u00B7 RAW 1 \u00B7 folder 1"),
        QStringLiteral("newest: DSC00004.JPG 20240306T090000 3.8 MB (handle 0x00000011, format 0x3801)"), // 4,000,000 bytes
        QStringLiteral("thumbnail: GetThumb \u2192 0x2019"),
    };
    EXPECT_EQ(result->lines, expected);
    ASSERT_EQ(result->storages.size(), 2);
    EXPECT_TRUE(result->storages[0].info);
    // A failed storage keeps its place in the list, with the response code as its error and no
    // info.
    EXPECT_EQ(result->storages[1].error, QStringLiteral("0x2008"));
    EXPECT_FALSE(result->thumbnail);
    // Asks for the property 0xDC07 of objects with the format 0x3001, the one `kindLabel` calls a
    // folder. `propListNames` reads the names out of the reply.
    EXPECT_EQ(body->parametersOf(0x9805), (QList<QList<quint32>>{{0, 0x3001, 0xDC07, 0, 1}}));
    // In PTP the storage 0xFFFFFFFF stands for all storages, and the two zeros leave format and
    // parent unrestricted. One request thus covers both cards.
    EXPECT_EQ(body->parametersOf(0x1007), (QList<QList<quint32>>{{0xFFFFFFFF, 0, 0}}));
    // The lines in the result and those in the log are the same texts in the same order.
    EXPECT_EQ(log.messages(QStringLiteral("sony.transfer")), expected);
    EXPECT_TRUE(log.messages(QStringLiteral("ptp.wire")).isEmpty()); // every census request is quiet
}

TEST_F(SonyCensus, ShortPathsAndRefusals)
{
    struct Case {
        const char* name;
        QList<quint16> operations;
        std::function<void(CardBody&)> script;
        QStringList lines;
    };
    const Case cases[] = {
        {"GetStorageIDs refused, no 0x9805, no handles", {0x1001, 0x1004, 0x9202},
         [](CardBody& b) {
             // A refused GetStorageIDs gets its own line and ends the wait after one look at 0.0
             // s. 0x1007 is missing from this body's list too, yet the handles are still
             // requested.
             b.on(0x1004, refused(0x2005));
             b.on(0x1007, ok(u32List({})));
         },
         {QStringLiteral("GetStorageIDs \u2192 0x2005"), QStringLiteral("storage IDs: [] (card not shown) after 0.0 s, 1 look"),
          QStringLiteral("date folders: 0x9805 not offered by this body"), QStringLiteral("objects: 0 handles (0.0 s)")}},
        {"handles refused; 0x9805 refused", transferOps,
         [](CardBody& b) {
             // An empty list, unlike a refusal, lets the census wait its full ten seconds.
             b.on(0x1004, ok(u32List({})));
             b.on(0x9805, refused(0x2002));
             b.on(0x1007, refused(0x2002));
         },
         {QStringLiteral("storage IDs: [] (card not shown) after 10.0 s, 21 looks"),
          QStringLiteral("date folders (0x9805): \u2192 0x2002"), QStringLiteral("GetObjectHandles \u2192 0x2002")}},
        {"short 0x9805 reply, unparseable storage, every object failing, empty thumbnail unreached", transferOps,
         [](CardBody& b) {
             b.on(0x1004, ok(u32List({0x00010001})));
             b.on(0x1005, ok(QByteArray(7, '\0')));
             b.on(0x9805, ok(QByteArray(3, '\0')));
             b.on(0x1007, ok(u32List({1, 2})));
             // Handle 2 is asked before handle 1. As no object has been read successfully, both
             // failures get a line. In the test above, the failure of 0x13 came after a success
             // and stayed silent.
             b.on(0x1008, [](const QList<quint32>& p) { return p.value(0) == 2 ? ok(QByteArray(4, '\0')) : refused(0x2009); });
         },
         {QStringLiteral("storage IDs: 0x00010001 after 0.0 s, 1 look"),
          QStringLiteral("storage 0x00010001: GetStorageInfo \u2192 unparseable (7 bytes)"),
          QStringLiteral("date folders (0x9805): unparseable (3 bytes)"), QStringLiteral("objects: 2 handles (0.0 s)"),
          QStringLiteral("GetObjectInfo 0x00000002 \u2192 unparseable"), QStringLiteral("GetObjectInfo 0x00000001 \u2192 0x2009"),
          QStringLiteral("kinds (0 of 2 read): none"), QStringLiteral("no picture found")}},
        {"an empty thumbnail; a folder without names", transferOps,
         [](CardBody& b) {
             b.on(0x1004, ok(u32List({0x00010001})));
             // Without a description and a label the storage line ends after the free space, with
             // no dash behind it.
             b.on(0x1005, ok(storageInfo(0, 0, QString(), QString())));
             // Two folders are declared and no element follows, which reads as "2" with "none" for
             // the names, not as a parse error.
             b.on(0x9805, ok(folderList(2, {})));
             b.on(0x1007, ok(u32List({7})));
             b.on(0x1008, ok(objectInfo(0xB110, 1'048'576, QStringLiteral("X.HIF"), QString())));
             // The response code is OK but there is no data. The census says "empty" and leaves
             // its thumbnail unset.
             b.on(0x100A, ok());
         },
         {QStringLiteral("storage IDs: 0x00010001 after 0.0 s, 1 look"), QStringLiteral("storage 0x00010001: 0.0 GB card, 0.0 GB free"),
          QStringLiteral("date folders (0x9805): 2 \u2014 none"), QStringLiteral("objects: 1 handles (0.0 s)"),
          QStringLiteral("kinds (1 of 1 read): HEIF 1"), QStringLiteral("newest: X.HIF  1.0 MB (handle 0x00000007, format 0xB110)"),
          QStringLiteral("thumbnail: GetThumb \u2192 empty")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect(c.operations, 300);
        c.script(*body);
        const auto result = census();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->lines, c.lines);
        EXPECT_FALSE(result->thumbnail);
    }
}

TEST_F(SonyCensus, AFailingSessionFailsTheCensus)
{
    connect(transferOps, 300);
    body->on(0x1004, ok(u32List({0x00010001})));
    // The short reply alone would only give an "unparseable" line. The flag set here makes the
    // request after it throw, and that error has to leave the census as an exception instead of
    // becoming a line.
    body->on(0x1005, [this](const QList<quint32>&) {
        body->failing = true;
        return ok(QByteArray(7, '\0'));
    });
    EXPECT_TRUE(throwsSessionError(controller->probeCardContents({})));
}

// --- storage probe ---------------------------------------------------------------------------

TEST_F(SonyCensus, StorageProbeTexts)
{
    struct Case {
        const char* name;
        QList<quint16> operations;
        quint16 version;
        std::function<void(CardBody&)> script;
        std::optional<QString> refusal;
        int sent; // GetStorageIDs requests
    };
    const QList<quint16> unlisted{0x1001, 0x9202};
    // A body of protocol 2 that does not list the opcode is never asked (0 requests), while one of
    // protocol 3 is asked anyway. The last case has no refusal and no IDs, which is how "no card"
    // differs from "would not say".
    const Case cases[] = {
        {"protocol 2, not listed: not tried", unlisted, 200, [](CardBody&) {},
         QStringLiteral("GetStorageIDs not listed in DeviceInfo (protocol 2) \u2014 not tried"), 0},
        {"protocol 3, not listed: tried anyway", unlisted, 300, [](CardBody& b) { b.on(0x1004, refused(0x2005)); },
         QStringLiteral("GetStorageIDs refused: 0x2005 (not listed in DeviceInfo)"), 1},
        {"listed, refused", transferOps, 200, [](CardBody& b) { b.on(0x1004, refused(0x2019)); },
         QStringLiteral("GetStorageIDs refused: 0x2019"), 1},
        {"listed, none", transferOps, 300, [](CardBody& b) { b.on(0x1004, ok(u32List({}))); }, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connect(c.operations, c.version);
        c.script(*body);
        const auto probe = KivoTest::runTask(controller->probeStorage(), 20000);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->refusal, c.refusal);
        EXPECT_TRUE(probe->ids.isEmpty());
        EXPECT_TRUE(probe->infos.isEmpty());
        EXPECT_EQ(body->parametersOf(0x1004).size(), c.sent);
    }
}

TEST_F(SonyCensus, StorageProbeDetailsAndSlots)
{
    connect(transferOps, 300);
    // The upper 16 bits of a storage ID give the slot, so these five IDs name slots 1, 2, 1, 3 and
    // 2.
    body->on(0x1004, ok(u32List({0x00010001, 0x00020001, 0x00010000, 0x00030001, 0x00020002})));
    body->on(0x1005, [this](const QList<quint32>& p) {
        switch (p.value(0)) {
        case 0x00010001:
        case 0x00020001:
        // The capacity repeats the ID, so the result shows which storage was chosen for a slot.
        case 0x00010000: return ok(storageInfo(p.value(0), 1, QString(), QString()));
        default: body->failing = true; return ok(QByteArray(5, '\0')); // 0x00030001; the next one throws
        }
    });
    const auto probe = KivoTest::runTask(controller->probeStorage(), 20000);
    ASSERT_TRUE(probe);
    EXPECT_FALSE(probe->refusal);
    EXPECT_EQ(probe->ids.size(), 5);
    EXPECT_EQ(probe->infos.value(0x00030001).detail, QStringLiteral("unparseable (5 bytes)"));
    // Unlike the census, the probe keeps a session error as the detail of the storage it was
    // asking about and still returns a result.
    EXPECT_EQ(probe->infos.value(0x00020002).detail, QStringLiteral("cable pulled"));
    const auto bySlot = probe->bySlot();
    // Slot 3 is absent because its only storage could not be parsed. Slot 2 rests on 0x00020001,
    // as 0x00020002 has no readable info, and slot 1 on 0x00010001, not on 0x00010000.
    EXPECT_EQ(bySlot.keys(), (QList<int>{1, 2}));
    EXPECT_EQ(bySlot.value(1).maxCapacity, 0x00010001u);
}

// --- handshake on the transfer session -------------------------------------------------------

TEST_F(SonyCensus, TransferHandshakeRefusedEverywhereGivesFiveLines)
{
    // Each of the five steps is refused and the handshake still goes on to the last one, writing a
    // line per step. The protocol version checked at the end is the one `connect` set up, not a
    // result of this handshake.
    connect(transferOps, 300);
    body->on(0x9201, refused(0x2002));
    body->on(0x1001, refused(0x2003));
    body->on(0x9202, refused(0x2019));
    const auto lines = KivoTest::runTask(controller->transferHandshake(), 60000);
    ASSERT_TRUE(lines);
    const QStringList expected{QStringLiteral("SDIO_Connect 1 \u2192 refused 0x2002"), QStringLiteral("SDIO_Connect 2 \u2192 refused 0x2002"),
                               QStringLiteral("DeviceInfo \u2192 refused 0x2003"),
                               QStringLiteral("SDIO_GetExtDeviceInfo \u2192 refused 0x2019"),
                               QStringLiteral("SDIO_Connect 3 \u2192 refused 0x2002")};
    EXPECT_EQ(*lines, expected);
    EXPECT_EQ(log.messages(QStringLiteral("sony.transfer")), expected);
    EXPECT_EQ(body->parametersOf(0x9202).size(), 51); // busy: retried 50 times
    EXPECT_EQ(controller->protocolVersion(), 3);
}

TEST_F(SonyCensus, TransferHandshakeWithTheRealRX100M7)
{
    // Connects with version 200 because the recorded reply says 300: if the transfer handshake
    // stored what it reads, the protocol version would change from 2 to 3 and the check below
    // would fail.
    connect(transferOps, 200);
    // Taken before the handshake, so that the recorded camera's DeviceInfo can be seen not to
    // replace it.
    const auto before = controller->deviceInfo();
    body->on(0x9201, ok());
    body->on(0x1001, ok(KivoTest::RealData::dataset(QStringLiteral("sony-dsc-rx100m7-ptpip-deviceinfo.hex"))));
    body->on(0x9202, ok(KivoTest::RealData::dataset(QStringLiteral("sony-dsc-rx100m7-ptpip-9202.hex"))));
    const auto lines = KivoTest::runTask(controller->transferHandshake(), 20000);
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, (QStringList{QStringLiteral("SDIO_Connect 1 \u2192 OK"), QStringLiteral("SDIO_Connect 2 \u2192 OK"),
                                   QStringLiteral("DeviceInfo \u2192 OK: 27 opcodes, 12 events (0x1004 yes, 0x1007 yes, 0x9805 yes)"),
                                   QStringLiteral("SDIO_GetExtDeviceInfo \u2192 OK: version 300, 101 codes"),
                                   QStringLiteral("SDIO_Connect 3 \u2192 OK")}));
    // Nothing of the controller changes.
    EXPECT_EQ(controller->protocolVersion(), 2);
    EXPECT_EQ(controller->deviceInfo()->model, before->model);
    EXPECT_TRUE(log.messages(QStringLiteral("ptp.wire")).isEmpty());
}

TEST_F(SonyCensus, TransferHandshakeShortDeviceInfoAndFailure)
{
    connect(transferOps, 300);
    body->on(0x9201, ok());
    body->on(0x1001, ok(QByteArray(9, '\0')));
    // One byte is too short for the version, but the body did answer OK. The line therefore says
    // OK with "?" for the version and 0 codes, while the short DeviceInfo is called unparseable.
    body->on(0x9202, ok(QByteArray(1, '\0')));
    const auto lines = KivoTest::runTask(controller->transferHandshake(), 20000);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->at(2), QStringLiteral("DeviceInfo \u2192 unparseable (9 bytes)"));
    EXPECT_EQ(lines->at(3), QStringLiteral("SDIO_GetExtDeviceInfo \u2192 OK: version ?, 0 codes"));

    // A refusal becomes a line of text, but a lost connection ends the handshake with the
    // session's error.
    body->failing = true;
    EXPECT_TRUE(throwsSessionError(controller->transferHandshake()));
}

TEST_F(SonyCensus, ModeAndSessionRequestsReturnRefusals)
{
    connect(transferOps, 300);
    // 0x2019 means "device busy", so the request is repeated: the first try and 50 retries make
    // 51. The log gives 5.00 s for them, which is 0.1 s per retry.
    body->on(0x9212, refused(0x2019));
    body->on(0x1003, refused(0x2003));
    body->on(0x9210, refused(0x201E));
    const auto mode = KivoTest::runTask(controller->setContentsTransfer({1, 0}), 20000);
    const auto close = KivoTest::runTask(controller->closeSessionRaw(), 20000);
    const auto open = KivoTest::runTask(controller->openTransferSession(), 20000);
    // The refusals come back as replies for the caller to judge. None of the three requests turns
    // a response code into an exception.
    ASSERT_TRUE(mode && close && open);
    EXPECT_EQ(mode->code, 0x2019);
    EXPECT_EQ(close->code, 0x2003);
    EXPECT_EQ(open->code, 0x201E);
    EXPECT_EQ(body->parametersOf(0x9212).size(), 51);
    EXPECT_EQ(body->parametersOf(0x9212).first(), (QList<quint32>{1, 0}));
    // The inner braces are an empty parameter list, so this expects one request without
    // parameters, not the absence of requests.
    EXPECT_EQ(body->parametersOf(0x1003), QList<QList<quint32>>{{}});
    EXPECT_EQ(body->parametersOf(0x9210), (QList<QList<quint32>>{{1, 1}}));
    EXPECT_TRUE(log.contains(QStringLiteral("opcode 0x9212 STILL BUSY after 50 retries (5.00s)")));
}

// --- records, texts, transfer log ------------------------------------------------------------

TEST(SonyCardRecords, ObjectInfoCaptureDateAndKinds)
{
    const auto full = SonyCardObject::parse(objectInfo(0xB101, 7, QStringLiteral("A.ARW"), QStringLiteral("20240305T120000.5+0100")), 9);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->handle, 9u);
    EXPECT_EQ(full->filename, QStringLiteral("A.ARW"));
    // Only the first 15 characters count. The fraction ".5" and the "+0100" are dropped, and 12:00
    // is taken as a time in this computer's zone.
    EXPECT_EQ(full->captureDate(), QDateTime(QDate(2024, 3, 5), QTime(12, 0), QTimeZone::systemTimeZone()));
    EXPECT_EQ(full->kindLabel(), QStringLiteral("RAW"));

    // 18 bytes end right after the thumbnail's size, before the pixel fields and the strings. That
    // is still enough for an object, with the name and date left empty.
    const auto bare = SonyCardObject::parse(objectInfo(0x3801, 7, {}, {}, 18), 1);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->filename.isEmpty());
    EXPECT_TRUE(bare->captureDateText.isEmpty());
    // 13 bytes cut the two-byte thumbnail format (bytes 12 and 13) in half, so parsing fails.
    EXPECT_FALSE(SonyCardObject::parse(objectInfo(0x3801, 7, {}, {}, 13), 1));

    SonyCardObject shortDate;
    // 14 characters, one short of the form yyyyMMddTHHmmss.
    shortDate.captureDateText = QStringLiteral("20240305T12000");
    EXPECT_FALSE(shortDate.captureDate());

    struct Kind {
        quint16 format;
        const char* name;
        const char* label;
    };
    // The format decides where it is specific: 0x3001 is a folder even with a JPG name, and 0xB110
    // is HEIF without any name. With 0x3000 the file extension decides, in upper or lower case,
    // and an unknown or missing one gives "other".
    for (const Kind& k : {Kind{0x3001, "X.JPG", "folder"}, Kind{0x3000, "a.jpeg", "JPEG"}, Kind{0x3000, "a.HIF", "HEIF"},
                          Kind{0xB110, "", "HEIF"}, Kind{0x3000, "a.arw", "RAW"}, Kind{0x3000, "a.mp4", "other"},
                          Kind{0x3000, "noext", "other"}})
        EXPECT_EQ(SonyCardObject::kindLabel(k.format, QString::fromLatin1(k.name)), QString::fromLatin1(k.label)) << k.name;
}

TEST(SonyCardRecords, TallyPicksTheNewest)
{
    auto object = [](quint32 handle, quint16 format, const char* date) {
        SonyCardObject o;
        o.handle = handle;
        o.format = format;
        o.captureDateText = QString::fromLatin1(date);
        return o;
    };
    struct Case {
        const char* name;
        QList<SonyCardObject> objects;
        std::optional<quint32> newest;
    };
    // Dates decide when both objects have one, and the handle breaks a tie. If one of the two has
    // no date, the handle decides alone: 9 without a date beats 2 from 2025. Folders are never the
    // newest.
    const Case cases[] = {
        {"nothing", {}, std::nullopt},
        {"folders only", {object(5, 0x3001, "")}, std::nullopt},
        {"later date wins over a larger handle", {object(9, 0x3801, "20240101T000000"), object(2, 0x3801, "20240102T000000")}, 2},
        {"equal dates: larger handle", {object(2, 0x3801, "20240101T000000"), object(9, 0x3801, "20240101T000000")}, 9},
        {"a missing date: larger handle", {object(9, 0x3801, ""), object(2, 0x3801, "20250101T000000")}, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SonyCardContents census;
        // Set before `tally` to show that it leaves the handle count and the lines alone. The
        // handle count may be larger than the number of objects read.
        census.handleCount = 77;
        census.lines = {QStringLiteral("kept")};
        census.tally(c.objects);
        EXPECT_EQ(census.examined, c.objects.size());
        EXPECT_EQ(census.newest ? std::optional<quint32>(census.newest->handle) : std::nullopt, c.newest);
        EXPECT_EQ(census.handleCount, 77);
        EXPECT_EQ(census.lines, QStringList{QStringLiteral("kept")});
    }
    // A folder cannot be the newest but is still counted among the kinds.
    SonyCardContents folders;
    folders.tally({object(5, 0x3001, "")});
    EXPECT_EQ(folders.counts, (QMap<QString, int>{{QStringLiteral("folder"), 1}}));
}

TEST(SonyCardRecords, Texts)
{
    EXPECT_EQ(SonyCardContents::countsText({}), QStringLiteral("none"));
    // The expected number is formatted by the system locale, as digit grouping differs between
    // computers.
    EXPECT_EQ(SonyCardContents::countsText({{QStringLiteral("folder"), 3}, {QStringLiteral("RAW"), 1204}}),
              QStringLiteral("RAW ") + QLocale::system().toString(1204) + QStringLiteral(" \u00B7 folder 3"));
    PTPStorageInfo info;
    // Card capacities are in decimal gigabytes, unlike the binary megabytes of the picture sizes:
    // in binary units this card would read 59.5. The free space lies just under 12.45 GB and must
    // not show as 12.5.
    info.maxCapacity = 63'900'000'000;
    info.freeSpaceBytes = 12'449'999'999;
    EXPECT_EQ(SonyCardContents::capacityText(info), QStringLiteral("63.9 GB card, 12.4 GB free"));
    // An event code without a name of its own gets the general word "event".
    EXPECT_EQ(SonyContentsTransfer::eventName(0x4006), QStringLiteral("event"));
    EXPECT_EQ(SonyContentsTransfer::eventName(0xC203), QStringLiteral("Sony PropertyChanged"));
    EXPECT_EQ(SonyContentsTransfer::eventName(0x400C), QStringLiteral("StorageInfoChanged"));
}

TEST(SonyCardRecords, PropListNames)
{
    // Three declared, two complete string elements (one of another property), then a cut.
    QByteArray data = folderList(3, {QStringLiteral("100MSDCF")});
    // `mid(4)` drops the second list's count, so its element follows the first one directly.
    data += folderList(0, {QStringLiteral("other")}, 0xDC44).mid(4);
    // Handle 3 and the property 0xDC07 in little-endian order, then the data ends before the type.
    // The names read so far are kept, and the count stays at the declared 3.
    data += QByteArray::fromHex("0300000007dc");
    const auto names = SonyContentsTransfer::propListNames(data, 0xDC07);
    ASSERT_TRUE(names);
    EXPECT_EQ(names->count, 3);
    EXPECT_EQ(names->names, QStringList{QStringLiteral("100MSDCF")});

    // A number (type 0x0006) where a string is expected stops the reading, so the valid name "x"
    // behind it is not picked up. The result still exists, only without names.
    PTPEncoder numeric;
    numeric.writeUInt32(2);
    numeric.writeUInt32(1);
    numeric.writeUInt16(0xDC07);
    numeric.writeUInt16(0x0006);
    numeric.writeUInt32(5);
    const auto stopped = SonyContentsTransfer::propListNames(numeric.takeData() + folderList(0, {QStringLiteral("x")}).mid(4), 0xDC07);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->names.isEmpty());
    // Three bytes cannot hold the 32-bit count, so there is no result at all.
    EXPECT_FALSE(SonyContentsTransfer::propListNames(QByteArray(3, '\0'), 0xDC07));
}

TEST(SonyTransferLogTest, DeliversOnTheGuiThreadInEmitOrder)
{
    KivoTest::LogCapture log{KivoLog::LogLevel::info};
    // The sink refers to local variables of this test, so it is detached however the test ends,
    // also after a failed assertion.
    struct Detach {
        ~Detach() { SonyTransferLog::setSink({}); }
    } detach;
    // With no sink set the line goes to the log but is not kept for a later one: it never appears
    // in `heard`.
    SonyTransferLog::emitLine(QStringLiteral("unheard"));
    QStringList heard;
    QList<QThread*> threads;
    SonyTransferLog::setSink([&](const QString& line) {
        heard << line;
        threads << QThread::currentThread();
    });
    std::unique_ptr<QThread> worker(QThread::create([] {
        for (int i = 0; i < 50; ++i) SonyTransferLog::emitLine(QStringLiteral("line %1").arg(i));
    }));
    worker->start();
    // Waiting for the worker puts its 50 lines ahead of "last". It runs no event loop, so nothing
    // is delivered meanwhile.
    worker->wait();
    SonyTransferLog::emitLine(QStringLiteral("last"));
    EXPECT_TRUE(heard.isEmpty()); // delivered later, by queued calls
    EXPECT_TRUE(KivoTest::waitUntil([&] { return heard.size() == 51; }));
    QStringList expected;
    for (int i = 0; i < 50; ++i) expected << QStringLiteral("line %1").arg(i);
    expected << QStringLiteral("last");
    EXPECT_EQ(heard, expected);
    // The lines were emitted on two threads, but the sink ran on the test's own thread each time.
    EXPECT_EQ(threads.count(QThread::currentThread()), 51);

    SonyTransferLog::setSink({});
    SonyTransferLog::emitLine(QStringLiteral("after"));
    // Gives a wrongly queued delivery the chance to arrive before the count is checked again.
    KivoTest::processEventsFor(20);
    EXPECT_EQ(heard.size(), 51);
    // The log has 53 lines: "unheard", the 50 of the worker, "last" and "after". The sink heard
    // only the 51 emitted while it was set.
    EXPECT_EQ(log.messages(QStringLiteral("sony.transfer")).size(), 53);
}
