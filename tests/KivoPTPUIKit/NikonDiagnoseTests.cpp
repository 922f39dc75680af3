// The Nikon bench: its rules and tables, and the view over the Nikon engine and a simulated
// Nikon body on the virtual USB port.

#include "KivoPTPKit/NikonEngineTestSupport.h"
#include "KivoPTPKit/Nikon/Protocol/NikonPropDesc.h"
#include "KivoPTPUIKit/NikonDiagnosePresenter.h"
#include "KivoPTPUIKit/NikonDiagnoseView.h"
#include "KivoPTPUIKit/PTPDiagnosePresenter.h"
#include "TestSupport/PointerClicks.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMutex>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace KivoPTPUIKit;
using N = NikonDiagnosePresenter;
using KivoPTPKit::NikonPropDesc;
using KivoPTPKit::PTPConnectionState;
using KivoPTPKit::PTPDataType;
using KivoPTPKit::PTPValue;

// The text rules are static functions of their arguments, so they are checked without an engine or
// a view.
TEST(NikonBenchPresenter, StatusAndNameLines)
{
    struct Case {
        PTPConnectionState state;
        bool poller;
        QString text;
    };
    // The poller flag shows only while connected. The disconnected and error cases pass true and
    // their text still does not mention it.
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
    // Commands need a connected body and no command in progress. The raw set needs both of these
    // and also a readable number, so "-3" and the empty text turn it off while the other commands
    // stay on.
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
        // Names the state, the busy flag and the text in a failure message, as the cases share the
        // same two checks.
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
    // Text that can be read as decimal is taken as decimal, so "12" is 12 and not 0x12, while "1a"
    // fails as decimal and becomes 26. "4294967296" is one past the 32-bit limit and is too large
    // as hexadecimal as well, so it is refused and not wrapped. Spaces, tabs and the no-break
    // space are cut on both benches. A line break is cut only by the Canon reader, so "18\n" is 18
    // there and nothing here.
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
    // A handle title has to survive being read back. The 0x prefix ensures this: without it
    // "00000012" would be read as decimal 12 instead of 18.
    EXPECT_EQ(N::parseBenchNumber(BenchRules::handleTitle(0x12)), 0x12u);
    EXPECT_EQ(BenchRules::handleTitle(0x12), QStringLiteral("0x00000012"));
}

namespace {

// Builds a description with just the fields these tests set. An empty `choices` list stands for a
// property whose description lists no values.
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

    // The second argument is the property selected in the picker. It has to match the code in the
    // description for a block to be returned.
    const auto block = N::choicesBlock(fNumber, 0x5007);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->sentence, QStringLiteral("Set FNumber to one of the body's 9 choices:"));
    EXPECT_EQ(block->code, 0x5007);
    EXPECT_EQ(block->dataType, PTPDataType::uint16);
    QStringList titles;
    // The tinted values are gathered in a list, so the check below fails for a second tinted
    // button as well as for a missing one.
    QList<quint32> tinted;
    for (const auto& b : block->buttons) {
        titles << b.title;
        if (b.tinted) tinted << b.value;
    }
    // Aperture values are the f-number times 100: 560 becomes "f/5.6", and 400 becomes "f/4"
    // without a trailing zero.
    EXPECT_EQ(titles, (QStringList{"f/2.8", "f/3.5", "f/4", "f/4.5", "f/5.6", "f/6.3", "f/7.1", "f/8", "f/11"}));
    EXPECT_EQ(tinted, QList<quint32>{560});
    EXPECT_EQ(block->buttons[0].value, 280u);

    // Switching the picker hides the block until that property's own description is read.
    EXPECT_FALSE(N::choicesBlock(fNumber, 0x500F));
    // Before any description has been read there is nothing to offer.
    EXPECT_FALSE(N::choicesBlock(std::nullopt, 0x5007));

    // No unsigned choices: a range form, text values, negative signed values.
    EXPECT_FALSE(N::choicesBlock(desc(0x500F, PTPDataType::uint16, true, PTPValue::fromUInt16(400), {}), 0x500F));
    EXPECT_FALSE(N::choicesBlock(desc(0x5003, PTPDataType::string, true, PTPValue::fromString("6048x4024"),
                                      {PTPValue::fromString("6048x4024"), PTPValue::fromString("4528x3016")}),
                                 0x5003));
    // The type alone does not rule a block out. Both of these values are negative and get dropped,
    // which leaves no button.
    EXPECT_FALSE(N::choicesBlock(desc(0x5010, PTPDataType::int16, true, PTPValue::fromInt16(-3),
                                      {PTPValue::fromInt16(-6), PTPValue::fromInt16(-3)}),
                                 0x5010));

    // Read-only: the note before the colon, buttons still offered; a negative current tints none.
    const auto bias = N::choicesBlock(desc(0x5010, PTPDataType::int16, false, PTPValue::fromInt16(-3),
                                           {PTPValue::fromInt16(-3), PTPValue::fromInt16(0), PTPValue::fromInt16(3)}),
                                      0x5010);
    ASSERT_TRUE(bias);
    // Three choices go in but -3 is dropped, so the sentence counts 2. The count follows the
    // buttons offered and not the list the body sent.
    EXPECT_EQ(bias->sentence,
              QStringLiteral("Set ExposureBias to one of the body's 2 choices (body says READ-ONLY right now — expect an error):"));
    ASSERT_EQ(bias->buttons.size(), 2);
    // Exposure bias values have no title format of their own here, so the buttons fall back to
    // hexadecimal.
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
    // An unlisted code falls back to the FNumber entry as a whole, code and data type together, so
    // the caller always gets a usable property.
    EXPECT_EQ(N::selectedProperty(0x1234).code, 0x5007);
    EXPECT_EQ(N::selectedProperty(0x1234).dataType, PTPDataType::uint16);
    // A property without a short name is shown by its code in hexadecimal, as the last pair
    // expects.
    const QList<std::pair<quint16, QString>> names = {
        {0x5007, "FNumber"}, {0x500F, "ISO"}, {0xD1A4, "LiveViewProhibit"}, {0x5003, "ImageSize"}, {0xD10C, "0xD10C"}};
    for (const auto& [code, name] : names) EXPECT_EQ(N::shortPropertyName(code), name);
}

TEST(NikonBenchPresenter, PollerSwitch)
{
    using T = N::Tint;
    // The title names what a click will do and the note tells the present state, so the two read
    // as opposites.
    EXPECT_EQ(N::pollerSwitch(true),
              (N::PollerSwitch{"Stop background poller",
                               "Running — it will eat events before you see them. Stop it to read them by hand.", T::warning}));
    EXPECT_EQ(N::pollerSwitch(false),
              (N::PollerSwitch{"Start background poller", "Stopped — only the buttons below read events.", T::success}));
}

TEST(NikonBenchPresenter, TranscriptShowsTheTwelveNewestWithByteCounts)
{
    QList<KivoPTPKit::RawCommandResult> transcript;
    // Each result gets its own elapsed time, and only the last one carries data. This way a row
    // shows which result it was made from.
    for (int i = 0; i < 200; ++i) {
        KivoPTPKit::RawCommandResult r;
        r.label = QStringLiteral("GetEvent");
        r.opcode = 0x90C7;
        r.responseCode = 0x2001;
        r.dataLength = i == 199 ? 412 : 0;
        r.elapsedMs = i;
        transcript.append(r);
    }
    // This result keeps its 0x2001 response code, so the check on rows[1] proves that a failure
    // text outranks the code in both the line and the ok flag.
    transcript[198].failureText = QStringLiteral("timed out");
    const auto rows = N::transcriptRows(transcript);
    ASSERT_EQ(rows.size(), 12);
    // Rows run from newest to oldest: of 200 results, row 0 is index 199 and row 11 is index 188.
    EXPECT_EQ(rows[0].id, transcript[199].id);
    EXPECT_EQ(rows[11].id, transcript[188].id);
    EXPECT_EQ(rows[0].mainLine, QStringLiteral("0x90C7  GetEvent  →  0x2001 OK  412B"));
    EXPECT_TRUE(rows[0].ok);
    EXPECT_EQ(rows[0].elapsedText, QStringLiteral("199ms"));
    EXPECT_EQ(rows[1].mainLine, QStringLiteral("0x90C7  GetEvent  →  send failed: timed out"));
    EXPECT_FALSE(rows[1].ok);
    // A data length of zero leaves the byte count out instead of printing "0B".
    EXPECT_EQ(rows[2].mainLine, QStringLiteral("0x90C7  GetEvent  →  0x2001 OK"));
    // A transcript shorter than the limit is shown whole, without filler rows.
    EXPECT_EQ(N::transcriptRows(transcript.mid(0, 3)).size(), 3);
    EXPECT_EQ(N::transcriptHeading(200), QStringLiteral("Transcript (200)"));
    EXPECT_EQ(N::displayedTitle(N::transcriptHeading(0)), QStringLiteral("TRANSCRIPT (0)"));
    // The Canon bench shows fewer rows and no byte count, from the same rows.
    const auto canon = PTPDiagnosePresenter::transcriptRows(transcript);
    ASSERT_EQ(canon.size(), 8);
    EXPECT_EQ(canon[0].mainLine, QStringLiteral("0x90C7  GetEvent  →  0x2001 OK"));
}

// --- the view over the engine and a simulated body ------------------------------------------

namespace {

// Runs the real view and engine against the simulated body and keeps the opcode of each
// transaction the body sees. Tests can then check what went over the wire and not merely what the
// view reports.
class NikonBenchView : public NikonEngineTest::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        makeEngine();
        // The observer is set after the base setup and makeEngine() have run. The lock is shared
        // with takeSent(), so a transaction arriving while a test reads the list cannot damage it.
        camera->setTransactionObserver([this](const KivoCameraSim::OperationRequest& r, const auto&) {
            QMutexLocker lock(&mutex);
            sent.append(r.opcode);
        });
    }
    // Hands over the opcodes seen so far and leaves the list empty. Calling it just before a click
    // drops earlier traffic from the next check.
    QList<quint16> takeSent()
    {
        QMutexLocker lock(&mutex);
        return std::exchange(sent, {});
    }
    template <typename W = QPushButton>
    static W* child(QWidget& view, const QString& name)
    {
        auto* w = view.findChild<W*>(name);
        // A fatal assertion cannot be used in a function that returns a value, so a wrong name is
        // reported here and the caller gets null.
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    static QPushButton* titled(QWidget& view, const QString& text)
    {
        // The match is on the exact text, so this suits buttons whose title does not change.
        for (auto* b : view.findChildren<QPushButton*>())
            if (b->text() == text) return b;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    // Every row that sends a command (sections, property rows, the raw set).
    static QList<QPushButton*> commandRows(QWidget& view)
    {
        // "nikon-" and "choice-" match as prefixes, propDesc and propValue only as whole names.
        // The raw set button is named "rawSet", so the tests look at it separately.
        auto rows = view.findChildren<QPushButton*>(QRegularExpression(QStringLiteral("^(nikon-|propDesc$|propValue$|choice-)")));
        return rows;
    }
    ::testing::AssertionResult idle(NikonDiagnoseView& view)
    {
        // Commands finish asynchronously. A test has to wait here before it reads a result or
        // clicks again, since a click during a running command is dropped.
        if (KivoTest::waitUntil([&] { return !view.busy(); }, 15000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the command never returned";
    }
    QMutex mutex;
    QList<quint16> sent;
};

} // namespace

TEST_F(NikonBenchView, WithoutABodyTheCommandsAreOffAndTheEngineSaysWhy)
{
    NikonDiagnoseView view(engine.get());
    view.show();
    KivoTest::processEventsFor(20);
    EXPECT_EQ(child<QLabel>(view, "benchName")->text(), QStringLiteral("No Nikon connected"));
    EXPECT_EQ(child<QLabel>(view, "benchStatus")->text(), QStringLiteral("Disconnected"));
    const auto rows = commandRows(view);
    // The 33 section rows plus propDesc and propValue. No choice buttons are counted, because no
    // description has been read yet.
    EXPECT_EQ(rows.size(), 33 + 2);
    for (auto* b : rows) EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_FALSE(child(view, "rawSet")->isEnabled());
    // Copy and Clear depend on the transcript and not on the connection, and the transcript is
    // still empty.
    EXPECT_FALSE(titled(view, "Copy")->isEnabled());
    EXPECT_FALSE(titled(view, "Clear")->isEnabled());
    EXPECT_TRUE(child<QLabel>(view, "transcriptEmpty")->isVisible());

    // The poller switch and Restore stay usable; the engine reports that there is no body.
    auto* poller = child(view, "pollerSwitch");
    ASSERT_TRUE(poller->isEnabled());
    EXPECT_EQ(poller->text(), QStringLiteral("Start background poller"));
    // The poller switch acts within the click, so the log is read at once. Restore runs as a
    // command and is waited for further down.
    poller->click();
    EXPECT_EQ(engine->debugLog(), QStringLiteral("StartPoller: no camera"));
    EXPECT_FALSE(engine->isPollerRunning());
    auto* restore = child(view, "restore");
    ASSERT_TRUE(restore->isEnabled());
    restore->click();
    ASSERT_TRUE(idle(view));
    // The engine's own restore reports that there is no body.
    EXPECT_EQ(engine->debugLog(), QStringLiteral("Restore safe state: no camera"));
    // Neither attempt reached a body, so only the status line changed and no result was recorded.
    EXPECT_TRUE(engine->rawTranscript().isEmpty());
}

// The buttons stay where they are when the engine's status line and its error come and go, so a
// second click on the same spot never lands on another command.
TEST_F(NikonBenchView, ButtonsStayPutWhenTheStatusLineAppears)
{
    NikonDiagnoseView view(engine.get());
    view.resize(560, 900);
    view.show();
    auto settle = [] {
        KivoTest::processEventsFor(100);
        // Delivers the pending layout requests of all objects, so that the positions are read
        // after the layout has settled.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    };
    settle();
    auto places = [&] {
        QList<QPoint> at;
        // Positions are taken relative to the view, so a shift of the surrounding section or a
        // scroll shows up as well as a move within the parent.
        for (auto* b : view.findChildren<QPushButton*>()) at << b->mapTo(&view, QPoint(0, 0));
        return at;
    };
    // If a status were already on show, the click below would not test the moment it first
    // appears.
    ASSERT_TRUE(engine->debugLog().isEmpty());
    const QList<QPoint> before = places();
    child(view, "pollerSwitch")->click();  // "StartPoller: no camera"
    settle();
    ASSERT_FALSE(engine->debugLog().isEmpty());
    EXPECT_EQ(places(), before);
    child(view, "restore")->click();  // a longer status
    ASSERT_TRUE(idle(view));
    settle();
    EXPECT_EQ(places(), before);
    // The picture is there for people to look at; nothing is compared with it.
    view.grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/nikon-bench-status.png"));
}

// A row clicked, then the row under it, each where the technician saw it before the first
// click, in the application's 520 × 640 window: the second command sent is the second row's.
// The rows are disabled while the first command runs; the focus the click gave the first row
// must not wander down the bench and scroll the rows away from under the pointer.
TEST_F(NikonBenchView, TwoRowsClickedInTurnSendTheirOwnCommands)
{
    ASSERT_TRUE(plugInAndConnect());
    engine->debugStopPoller();  // only the bench's commands on the wire
    NikonDiagnoseView view(engine.get());
    view.resize(520, 640);
    view.show();
    // A click moves the keyboard focus as it would for a user only in an active window, and the
    // focus is what this test is about.
    view.activateWindow();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return child(view, "nikon-0-0")->isEnabled(); }));
    auto* sections = view.findChild<QScrollArea*>();
    ASSERT_NE(sections, nullptr);
    // Each case names two neighbouring rows and the opcodes expected on the wire, in click order.
    const struct {
        const char *first, *second;
        QList<quint16> sent;
    } cases[] = {
        {"nikon-0-0", "nikon-0-1", {0x1001, 0x90CA}},  // GetDeviceInfo, then GetVendorPropCodes
        {"propDesc", "propValue", {0x1014, 0x1015}},    // the property bench: its desc brings the choices
        {"nikon-1-0", "nikon-1-1", {0x1015, 0x1016}},   // Read RecordingMedia, then Set … = SDRAM
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        QPushButton* first = child(view, c.first);
        QPushButton* second = child(view, c.second);
        ASSERT_TRUE(first && second);
        // The second row is brought into view before the first, so the last scroll is the one that
        // makes the first row visible. Both rows must end up within the window for the clicks to
        // land.
        sections->ensureWidgetVisible(second);  // the technician scrolls to them
        sections->ensureWidgetVisible(first);
        KivoTest::processEventsFor(50);
        // Both points are fixed before the first click. Taking the second one later would follow a
        // row that had moved and hide the very fault looked for.
        const QPoint firstAt = KivoTest::centreInWindow(first), secondAt = KivoTest::centreInWindow(second);
        takeSent();
        KivoTest::clickAt(&view, firstAt);
        ASSERT_TRUE(idle(view));
        KivoTest::processEventsFor(50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // For the property pair this also shows that the choice buttons, which appear after the
        // description is read, do not push propValue away.
        EXPECT_EQ(KivoTest::widgetAt(&view, secondAt), second);
        KivoTest::clickAt(&view, secondAt);
        ASSERT_TRUE(idle(view));
        // An exact match: a repeated first command or an extra one fails as much as a wrong
        // second.
        EXPECT_EQ(takeSent(), c.sent);
    }
    view.grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/nikon-bench-two-clicks.png"));
}

TEST_F(NikonBenchView, ASecondTapIsDroppedWhileACommandIsPendingAndCopyClearPollerStillAct)
{
    ASSERT_TRUE(plugInAndConnect());
    NikonDiagnoseView view(engine.get());
    view.show();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return child(view, "nikon-0-2")->isEnabled(); }));
    child(view, "nikon-0-2")->click(); // GetStorageIDs, so that Copy and Clear have something
    ASSERT_TRUE(idle(view));
    ASSERT_EQ(engine->rawTranscript().size(), 1);
    KivoTest::processEventsFor(20);
    takeSent();

    // The poller may be in either state at this point, so the test later checks that the switch
    // flipped it and not which state it ended in.
    const bool pollerWas = engine->isPollerRunning();
    child(view, "nikon-0-0")->click(); // GetDeviceInfo
    // The click returns with the command still pending. No events are run from here until the wait
    // below, so the checks in between all happen while it is under way.
    ASSERT_TRUE(view.busy());
    for (auto* b : commandRows(view)) EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    // Restore is never disabled, so its tap reaches the one-command rule and is dropped there.
    child(view, "restore")->click();
    // Calling runCommand() directly shows that the rule sits there and not only in the disabled
    // buttons: it answers false and drops the command.
    EXPECT_FALSE(view.runCommand([]() -> QCoro::Task<> { co_return; }));
    // These act at once.
    titled(view, "Copy")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), engine->rawTranscriptText());
    titled(view, "Clear")->click();
    // One line is the earlier GetStorageIDs. The pending GetDeviceInfo has no result yet, so it is
    // not counted.
    EXPECT_EQ(engine->debugLog(), QStringLiteral("Cleared 1 transcript line(s)"));
    child(view, "pollerSwitch")->click();
    EXPECT_NE(engine->isPollerRunning(), pollerWas);

    ASSERT_TRUE(idle(view));
    KivoTest::processEventsFor(50);
    QList<quint16> commands;
    for (quint16 op : takeSent())
        if (op != 0x90C7) commands << op; // the background poller's GetEvent
    // Had the dropped Restore or the second command been queued instead, its opcodes would follow
    // here.
    EXPECT_EQ(commands, QList<quint16>{0x1001});
    // Clear removed the old line, and the pending command added its own when it finished. Clearing
    // in the middle of a command does not lose its result.
    ASSERT_EQ(engine->rawTranscript().size(), 1);
    EXPECT_EQ(engine->rawTranscript().first().opcode, 0x1001);
    EXPECT_TRUE(child(view, "nikon-0-0")->isEnabled());
}

TEST_F(NikonBenchView, PropertySectionWritesTheBodysOwnChoicesAndTheTranscriptShowsTheNewest)
{
    ASSERT_TRUE(plugInAndConnect());
    NikonDiagnoseView view(engine.get());
    view.resize(560, 900);
    view.show();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return child(view, "propDesc")->isEnabled(); }));
    // From here on the bench's own commands are the only ones meant to use the connection.
    engine->debugStopPoller();

    child(view, "propDesc")->click();
    ASSERT_TRUE(idle(view));
    // The simulated body is asked directly, so the view's buttons are compared with the source and
    // not with the engine's copy.
    const auto body = dialect->property(0x5007);
    ASSERT_TRUE(body);
    // The buttons are waited for separately, as the command may be over before the view has drawn
    // them.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !view.findChildren<QPushButton*>(QRegularExpression("^choice-")).isEmpty(); }));
    const auto choices = view.findChildren<QPushButton*>(QRegularExpression(QStringLiteral("^choice-")));
    EXPECT_EQ(choices.size(), body->choices.size());
    const quint32 current = *body->current.asUInt32();
    // Starts at the current value and ends as the last choice that differs from it. If the body
    // offered no other value the two would stay equal, and the assertion below stops the test
    // instead of writing the same value again.
    quint32 other = current;
    for (const auto& c : body->choices)
        if (*c.asUInt32() != current) other = *c.asUInt32();
    ASSERT_NE(other, current);
    // A choice button carries its raw value in decimal in its object name, for example
    // "choice-560" for f/5.6.
    child(view, QStringLiteral("choice-%1").arg(other))->click();
    ASSERT_TRUE(idle(view));
    // The property is read again, because `body` was taken before the write.
    EXPECT_EQ(dialect->property(0x5007)->current.asUInt32(), other);

    // The raw value row: decimal first, then hexadecimal; the text stays.
    auto* raw = view.findChild<QLineEdit*>();
    ASSERT_NE(raw, nullptr);
    view.setRawValueText(QStringLiteral("-3"));
    KivoTest::processEventsFor(20);
    EXPECT_FALSE(child(view, "rawSet")->isEnabled());
    // Puts the first value back through the raw row, written in decimal. This also proves that the
    // row writes the number typed and not the choice made last.
    view.setRawValueText(QStringLiteral("%1").arg(current));
    KivoTest::processEventsFor(20);
    child(view, "rawSet")->click();
    ASSERT_TRUE(idle(view));
    EXPECT_EQ(dialect->property(0x5007)->current.asUInt32(), current);
    EXPECT_EQ(view.rawValueText(), QStringLiteral("%1").arg(current));

    // Another property hides the choices until its own description is read.
    view.setPropCode(0x500F);
    KivoTest::processEventsFor(20);
    EXPECT_TRUE(view.findChildren<QPushButton*>(QRegularExpression(QStringLiteral("^choice-"))).isEmpty());
    // Going back shows the buttons without another read: the description is kept and only hidden
    // while a different property is selected.
    view.setPropCode(0x5007);
    KivoTest::processEventsFor(20);
    EXPECT_FALSE(view.findChildren<QPushButton*>(QRegularExpression(QStringLiteral("^choice-"))).isEmpty());

    // The handle row: the known handles start with the SDRAM slot; a choice replaces the text;
    // an unreadable handle turns off the five handle rows but not DelImageSDRAM(0).
    auto* known = view.findChild<QToolButton*>();
    ASSERT_NE(known, nullptr);
    // The signal is emitted by hand to have the entries filled in without opening a popup.
    emit known->menu()->aboutToShow();
    ASSERT_FALSE(known->menu()->actions().isEmpty());
    EXPECT_EQ(known->menu()->actions().first()->text(), QStringLiteral("0xFFFF0001"));
    view.setHandleText(QStringLiteral("zz"));
    KivoTest::processEventsFor(20);
    // Rows 0 to 4 take the handle and go off when it cannot be read. Row 5 sends a fixed zero and
    // stays on.
    for (int r = 0; r < 6; ++r) EXPECT_EQ(child(view, QStringLiteral("nikon-5-%1").arg(r))->isEnabled(), r == 5) << r;
    known->menu()->actions().first()->trigger();
    EXPECT_EQ(view.handleText(), QStringLiteral("0xFFFF0001"));
    KivoTest::processEventsFor(20);
    EXPECT_TRUE(child(view, "nikon-5-0")->isEnabled());

    // Eleven more commands, after the description read and the two writes above, take the
    // transcript past the twelve rows the view shows. The wait after each click is needed, since a
    // click on a busy bench is dropped.
    for (const char* row : {"nikon-0-2", "nikon-1-0", "nikon-4-0", "nikon-5-0", "nikon-2-0", "nikon-0-0", "nikon-0-1",
                            "nikon-1-4", "nikon-7-1", "nikon-0-3", "nikon-4-1"}) {
        child(view, QString::fromLatin1(row))->click();
        ASSERT_TRUE(idle(view)) << row;
    }
    KivoTest::processEventsFor(50);
    ASSERT_GE(engine->rawTranscript().size(), 13);
    EXPECT_EQ(view.findChildren<QWidget*>(QStringLiteral("transcriptRow")).size(), 12);
    // The heading counts the whole transcript, so it shows a larger number than the twelve rows
    // under it.
    EXPECT_EQ(child<QLabel>(view, "transcriptHeading")->text(),
              QStringLiteral("TRANSCRIPT (%1)").arg(engine->rawTranscript().size()));
    view.grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/nikon-bench.png"));

    titled(view, "Copy")->click();
    const QString copied = QGuiApplication::clipboard()->text();
    // Every kept result, not only the rows on screen, oldest first.
    qsizetype at = 0;
    for (const auto& r : engine->rawTranscript()) {
        // Each search starts at the previous hit and must land beyond it, which proves the order.
        // The first line has to come after position 0 because the heading precedes it. A missing
        // line gives -1 and fails, and the maximum below keeps the position from moving back.
        const qsizetype found = copied.indexOf(r.transcriptLine(), at);
        EXPECT_GT(found, at) << r.label.toStdString();
        at = std::max(at, found);
    }
    // The camera name is escaped so that characters in it are not read as part of the pattern. The
    // time is expected with a zero offset, so it has to be written in UTC whatever the machine's
    // own zone is.
    const QRegularExpression header(QStringLiteral("^Nikon raw transcript — %1 — \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000\\n")
                                        .arg(QRegularExpression::escape(engine->cameraName())));
    EXPECT_TRUE(header.match(copied).hasMatch()) << copied.left(120).toStdString();
}
