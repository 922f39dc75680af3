// The Nikon bench: its rules and tables, and the view over the Nikon engine and a simulated
// Nikon body on the virtual USB port.

#include "KivoPTPKit/PTP/NikonPropDesc.h"
#include "KivoPTPUIKit/NikonDiagnosePresenter.h"
#include "KivoPTPUIKit/PTPDiagnosePresenter.h"

#include <gtest/gtest.h>

using namespace KivoPTPUIKit;
using N = NikonDiagnosePresenter;
using KivoPTPKit::NikonPropDesc;
using KivoPTPKit::PTPConnectionState;
using KivoPTPKit::PTPDataType;
using KivoPTPKit::PTPValue;

TEST(NikonBenchPresenter, StatusAndNameLines)
{
    struct Case {
        PTPConnectionState state;
        bool poller;
        QString text;
    };
    const QList<Case> cases = {
        {PTPConnectionState::disconnected(), true, "Disconnected"},
        {PTPConnectionState::searching(), false, "Searching for a Nikon (VID 0x04B0)…"},
        {PTPConnectionState::connecting(), false, "Connecting…"},
        {PTPConnectionState::connected(), true, "Connected · poller running"},
        {PTPConnectionState::connected(), false, "Connected · poller STOPPED"},
        {PTPConnectionState::error("USB pipe stalled"), true, "Error: USB pipe stalled"},
    };
    for (const auto& c : cases) EXPECT_EQ(N::statusLine(c.state, c.poller), c.text);
    EXPECT_EQ(N::nameLine({}), QStringLiteral("No Nikon connected"));
    EXPECT_EQ(N::nameLine(QStringLiteral("Nikon D850")), QStringLiteral("Nikon D850"));
}

TEST(NikonBenchPresenter, EnablingRules)
{
    struct Case {
        PTPConnectionState state;
        bool busy;
        QString rawText;
        bool commandsOff, rawSetOff;
    };
    const QList<Case> cases = {
        {PTPConnectionState::connected(), false, "10", false, false},
        {PTPConnectionState::connected(), true, "10", true, true},
        {PTPConnectionState::connected(), false, "-3", false, true},
        {PTPConnectionState::connected(), false, "", false, true},
        {PTPConnectionState::disconnected(), false, "10", true, true},
        {PTPConnectionState::searching(), false, "10", true, true},
        {PTPConnectionState::connecting(), false, "10", true, true},
        {PTPConnectionState::error("x"), false, "10", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(N::statusLine(c.state, false).toStdString() + (c.busy ? " busy " : " ") + c.rawText.toStdString());
        EXPECT_EQ(N::commandsDisabled(c.state, c.busy), c.commandsOff);
        EXPECT_EQ(N::rawSetDisabled(c.rawText, c.state, c.busy), c.rawSetOff);
    }
}

// One reader serves both benches; they differ only in whether a line break is cut.
TEST(NikonBenchPresenter, NumberRuleKeepsLineBreaksAndReadsDecimalBeforeHex)
{
    struct Case {
        QString text;
        std::optional<quint32> nikon, canon;
    };
    const QList<Case> cases = {
        {"10", 10u, 10u},
        {"1a", 26u, 26u},
        {"12", 12u, 12u},
        {"0c", 12u, 12u},
        {"ff", 255u, 255u},
        {"0x1F", 31u, 31u},
        {"FFFF0001", 0xFFFF0001u, 0xFFFF0001u},
        {"0xFFFF0001", 0xFFFF0001u, 0xFFFF0001u},
        {" \t0XFFFF0001\u00A0 ", 0xFFFF0001u, 0xFFFF0001u},
        {"4294967295", 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"4294967296", std::nullopt, std::nullopt},
        {"0x100000000", std::nullopt, std::nullopt},
        {"0x1_0", std::nullopt, std::nullopt},
        {"0x", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"+7", 7u, 7u},
        {"-0", 0u, 0u},
        {"-3", std::nullopt, std::nullopt},
        {"18\n", std::nullopt, 18u},
        {"\r\n0x12", std::nullopt, 0x12u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(N::parseBenchNumber(c.text), c.nikon);
        EXPECT_EQ(PTPDiagnosePresenter::expertHandle(c.text), c.canon);
    }
    EXPECT_EQ(N::initialHandleText(), QStringLiteral("0xFFFF0001"));
    EXPECT_EQ(N::parseBenchNumber(BenchRules::handleTitle(0x12)), 0x12u);
    EXPECT_EQ(BenchRules::handleTitle(0x12), QStringLiteral("0x00000012"));
}

namespace {

NikonPropDesc desc(quint16 code, PTPDataType type, bool writable, std::optional<PTPValue> current, QList<PTPValue> choices)
{
    NikonPropDesc d;
    d.code = code;
    d.dataType = type;
    d.isWritable = writable;
    d.current = std::move(current);
    d.choices = std::move(choices);
    return d;
}

QList<PTPValue> u16s(std::initializer_list<quint16> values)
{
    QList<PTPValue> out;
    for (quint16 v : values) out << PTPValue::fromUInt16(v);
    return out;
}

} // namespace

TEST(NikonBenchPresenter, ChoicesBlock)
{
    const auto apertures = u16s({280, 350, 400, 450, 560, 630, 710, 800, 1100});
    const auto fNumber = desc(0x5007, PTPDataType::uint16, true, PTPValue::fromUInt16(560), apertures);

    const auto block = N::choicesBlock(fNumber, 0x5007);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->sentence, QStringLiteral("Set FNumber to one of the body's 9 choices:"));
    EXPECT_EQ(block->code, 0x5007);
    EXPECT_EQ(block->dataType, PTPDataType::uint16);
    QStringList titles;
    QList<quint32> tinted;
    for (const auto& b : block->buttons) {
        titles << b.title;
        if (b.tinted) tinted << b.value;
    }
    EXPECT_EQ(titles, (QStringList{"f/2.8", "f/3.5", "f/4", "f/4.5", "f/5.6", "f/6.3", "f/7.1", "f/8", "f/11"}));
    EXPECT_EQ(tinted, QList<quint32>{560});
    EXPECT_EQ(block->buttons[0].value, 280u);

    // Switching the picker hides the block until that property's own description is read.
    EXPECT_FALSE(N::choicesBlock(fNumber, 0x500F));
    EXPECT_FALSE(N::choicesBlock(std::nullopt, 0x5007));

    // No unsigned choices: a range form, text values, negative signed values.
    EXPECT_FALSE(N::choicesBlock(desc(0x500F, PTPDataType::uint16, true, PTPValue::fromUInt16(400), {}), 0x500F));
    EXPECT_FALSE(N::choicesBlock(desc(0x5003, PTPDataType::string, true, PTPValue::fromString("6048x4024"),
                                      {PTPValue::fromString("6048x4024"), PTPValue::fromString("4528x3016")}),
                                 0x5003));
    EXPECT_FALSE(N::choicesBlock(desc(0x5010, PTPDataType::int16, true, PTPValue::fromInt16(-3),
                                      {PTPValue::fromInt16(-6), PTPValue::fromInt16(-3)}),
                                 0x5010));

    // Read-only: the note before the colon, buttons still offered; a negative current tints none.
    const auto bias = N::choicesBlock(desc(0x5010, PTPDataType::int16, false, PTPValue::fromInt16(-3),
                                           {PTPValue::fromInt16(-3), PTPValue::fromInt16(0), PTPValue::fromInt16(3)}),
                                      0x5010);
    ASSERT_TRUE(bias);
    EXPECT_EQ(bias->sentence,
              QStringLiteral("Set ExposureBias to one of the body's 2 choices (body says READ-ONLY right now — expect an error):"));
    ASSERT_EQ(bias->buttons.size(), 2);
    EXPECT_EQ(bias->buttons[0].title, QStringLiteral("0x0"));
    EXPECT_EQ(bias->buttons[1].title, QStringLiteral("0x3"));
    EXPECT_FALSE(bias->buttons[0].tinted || bias->buttons[1].tinted);

    // Without a current value nothing is tinted.
    const auto noCurrent = N::choicesBlock(desc(0x5007, PTPDataType::uint16, true, std::nullopt, apertures), 0x5007);
    ASSERT_TRUE(noCurrent);
    for (const auto& b : noCurrent->buttons) EXPECT_FALSE(b.tinted);
}

TEST(NikonBenchPresenter, PropertyList)
{
    ASSERT_EQ(N::benchProperties().size(), 14);
    EXPECT_EQ(N::selectedProperty(0x5003).dataType, PTPDataType::string);
    EXPECT_EQ(N::selectedProperty(0x5010).dataType, PTPDataType::int16);
    EXPECT_EQ(N::selectedProperty(0x1234).code, 0x5007);
    EXPECT_EQ(N::selectedProperty(0x1234).dataType, PTPDataType::uint16);
    const QList<std::pair<quint16, QString>> names = {
        {0x5007, "FNumber"}, {0x500F, "ISO"}, {0xD1A4, "LiveViewProhibit"}, {0x5003, "ImageSize"}, {0xD10C, "0xD10C"}};
    for (const auto& [code, name] : names) EXPECT_EQ(N::shortPropertyName(code), name);
}

TEST(NikonBenchPresenter, PollerSwitch)
{
    using T = N::Tint;
    EXPECT_EQ(N::pollerSwitch(true),
              (N::PollerSwitch{"Stop background poller",
                               "Running — it will eat events before you see them. Stop it to read them by hand.", T::warning}));
    EXPECT_EQ(N::pollerSwitch(false),
              (N::PollerSwitch{"Start background poller", "Stopped — only the buttons below read events.", T::success}));
}

TEST(NikonBenchPresenter, TranscriptShowsTheTwelveNewestWithByteCounts)
{
    QList<KivoPTPKit::RawCommandResult> transcript;
    for (int i = 0; i < 200; ++i) {
        KivoPTPKit::RawCommandResult r;
        r.label = QStringLiteral("GetEvent");
        r.opcode = 0x90C7;
        r.responseCode = 0x2001;
        r.dataLength = i == 199 ? 412 : 0;
        r.elapsedMs = i;
        transcript.append(r);
    }
    transcript[198].failureText = QStringLiteral("timed out");
    const auto rows = N::transcriptRows(transcript);
    ASSERT_EQ(rows.size(), 12);
    EXPECT_EQ(rows[0].id, transcript[199].id);
    EXPECT_EQ(rows[11].id, transcript[188].id);
    EXPECT_EQ(rows[0].mainLine, QStringLiteral("0x90C7  GetEvent  →  0x2001 OK  412B"));
    EXPECT_TRUE(rows[0].ok);
    EXPECT_EQ(rows[0].elapsedText, QStringLiteral("199ms"));
    EXPECT_EQ(rows[1].mainLine, QStringLiteral("0x90C7  GetEvent  →  send failed: timed out"));
    EXPECT_FALSE(rows[1].ok);
    EXPECT_EQ(rows[2].mainLine, QStringLiteral("0x90C7  GetEvent  →  0x2001 OK"));
    EXPECT_EQ(N::transcriptRows(transcript.mid(0, 3)).size(), 3);
    EXPECT_EQ(N::transcriptHeading(200), QStringLiteral("Transcript (200)"));
    EXPECT_EQ(N::displayedTitle(N::transcriptHeading(0)), QStringLiteral("TRANSCRIPT (0)"));
    // The Canon bench shows fewer rows and no byte count, from the same rows.
    const auto canon = PTPDiagnosePresenter::transcriptRows(transcript);
    ASSERT_EQ(canon.size(), 8);
    EXPECT_EQ(canon[0].mainLine, QStringLiteral("0x90C7  GetEvent  →  0x2001 OK"));
}
