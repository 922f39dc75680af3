// A flood of events the body pushes, cut short when the body goes, over each engine whose body
// pushes its events on USB: no event goes unaccounted for in the log.
#if __has_include("tools/ptp-camera-sim/VirtualCamera.h")

#include "EventLinesAccount.h"
#include "NikonEngineTestSupport.h"
#include "SonyEngineTestSupport.h"

#include "KivoPTPKit/Transport/PTPTransport.h"

#include <string>

namespace {

// The event an engine's body pushes and the words its log gives it.
struct Row {
    const char* name;       // the engine's
    quint16 code;
    const char* event;      // "interrupt <event> <parameter>0x…", "interrupt <event> ×…"
    const char* parameter;
    const char* category;
};

// Each engine with its row, how it is handed a pushed event and what it is doing when the
// flood comes.
struct NikonFlood : NikonEngineTest::Fixture {
    static constexpr Row row{"Nikon", 0x4006, "devicePropChanged", "param=", "nikon.event"};
    // Idle: its poll loop stopped and nothing under way, as for the engine's other flood test.
    ::testing::AssertionResult settle()
    {
        engine->stopSession();
        if (KivoTest::waitUntil([&] { return !engine->hasPendingWork(); })) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the engine kept working after its session stopped";
    }
    void push(const QByteArray& container) { engine->handleInterruptEvent(container); }
};

struct SonyFlood : SonyEngineTest::Fixture {
    static constexpr Row row{"Sony", 0xC202, "0xC202", "param1=", "sony.event"};
    // As it is once connected: its poll loop running.
    ::testing::AssertionResult settle() { return ::testing::AssertionSuccess(); }
    void push(const QByteArray& container) { engine->handlePTPEvent(container); }
};

template <class Engine>
class PushedEventFlood : public Engine {};

struct EngineName {
    template <class Engine>
    static std::string GetName(int) { return Engine::row.name; }
};

using Engines = ::testing::Types<NikonFlood, SonyFlood>;
TYPED_TEST_SUITE(PushedEventFlood, Engines, EngineName);

} // namespace

// The body goes a second after a flood of 100 pushed events a second, before the flood has
// been quiet long enough to end: every event is a line or in a summary once the engine has let
// go of it.
TYPED_TEST(PushedEventFlood, AFloodOfPushedEventsCutShortByTheDisconnectIsAllInTheLog)
{
    ASSERT_TRUE(this->plugInAndConnect());
    ASSERT_TRUE(this->settle());
    this->clock.setAutoAdvance(false);  // no wait may end by itself: time moves only as the flood says
    KivoTest::LogCapture log;
    constexpr int flood = 300;
    for (quint32 i = 0; i < flood; ++i) {
        this->push(KivoPTPKit::PTPContainer::event(TypeParam::row.code, 0, {0x5000 + i}));
        this->clock.advance(std::chrono::milliseconds(10));
    }
    this->clock.advance(std::chrono::seconds(1));
    this->engine->disconnect();
    const QString event = QStringLiteral("interrupt ") + QLatin1String(TypeParam::row.event);
    const QStringList lines = log.messages(QLatin1String(TypeParam::row.category));
    const QRegularExpression summary(QLatin1Char('^') + QRegularExpression::escape(event)
                                     + QStringLiteral(" ×([0-9,]+) in [0-9.]+ s, (?:about )?[0-9,]+ different parameters$"));
    EXPECT_EQ(lines.filter(summary).size(), 1);
    EXPECT_EQ(KivoTest::eventsAccountedFor(lines, event + QLatin1Char(' ') + QLatin1String(TypeParam::row.parameter), summary), flood)
        << lines.join(QLatin1Char('\n')).toStdString();
}

#endif
