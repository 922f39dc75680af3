// The card information window over a scripted Sony body: the greeting, which controls each
// state allows, the time-stamped activity rows, the thumbnail an earlier connect brought, the
// transfer log reaching only the window shown last, closing going back to shooting, and the
// quit step that gives the return to shooting at most 1.5 s.

#include "KivoPtpCamera/CardInfo/CardInfoView.h"
#include "KivoPtpCamera/CardInfo/CardInfoWindow.h"
#include "KivoPTPKit/Camera/VendorPieces.h"
#include "KivoPtpCamera/Panel/AppPrefsTab.h"
#include "KivoPtpCamera/Panel/AuxiliaryPanel.h"
#include "PanelTestSupport.h"
#include "TestSupport/LogCapture.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/TestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

using namespace KivoPtpCamera;
using namespace std::chrono_literals;

namespace {

// A Sony body whose mode changes take the time they are told to on a given clock and write
// their lines to the transfer log the way the engine does.
class ScriptedSony final : public CardInfoCamera {
public:
    // The clock is kept by reference and must outlive both the body and any mode change still
    // sleeping on it.
    explicit ScriptedSony(Platform::Clock& clock) : clock(clock) {}

    bool isConnected() const override { return connected; }
    QString cameraName() const override { return name; }
    bool isInContentsTransfer() const override { return inTransfer; }
    // QCoro tasks start running when called, so the counter and the first log line are already
    // there when this returns. The coroutine holds only a raw pointer, so the body must stay alive
    // until the task ends.
    QCoro::Task<std::optional<QByteArray>> reconnectInContentsTransfer() override { return enter(this); }
    QCoro::Task<> reconnectForShooting() override { return leave(this); }
    // There is one sink at a time: a new one replaces the last, and an empty one detaches the log.
    void setTransferLogSink(TransferLogSink s) override { sink = std::move(s); }

    // A line written while no sink is attached is dropped, not kept for the next window.
    void write(const QString& line) { if (sink) sink(line); }
    // Emits changed() even if the value stays the same. Tests that set inTransfer directly skip
    // the signal, which suits a state that was there before a window opened.
    void setInTransfer(bool on)
    {
        inTransfer = on;
        emit changed();
    }

    Platform::Clock& clock;
    bool connected = true;
    QString name = QStringLiteral("Sony ILCE-7SM3");
    bool inTransfer = false;
    // Left empty, a connect succeeds but brings no picture data.
    std::optional<QByteArray> thumbnail;
    std::chrono::milliseconds enterTakes = 200ms, leaveTakes = 200ms;
    // leavesEnded lags behind leaves while a return is sleeping, so equal counts mean that no
    // return is still running.
    int enters = 0, leaves = 0, leavesEnded = 0;
    TransferLogSink sink;

private:
    static QCoro::Task<std::optional<QByteArray>> enter(ScriptedSony* body)
    {
        ++body->enters;
        body->write(QStringLiteral("listed: 0x9210 yes, 0x9212 yes"));
        QCoro::Task<bool> wait = body->clock.sleep(body->enterTakes, Platform::CancelToken::none());
        co_await std::move(wait);
        // The mode flips only after the sleep and before the closing line, so whoever reads that
        // line already finds the body in transfer mode.
        body->setInTransfer(true);
        body->write(QStringLiteral("in transfer mode — press Back to shooting when done"));
        // A copy: QCoro moves from an lvalue handed to co_return, which would empty the script.
        const std::optional<QByteArray> thumbnail = body->thumbnail;
        co_return thumbnail;
    }
    static QCoro::Task<> leave(ScriptedSony* body)
    {
        ++body->leaves;
        body->write(QStringLiteral("transfer mode off: 0x9212 [0, 1]"));
        QCoro::Task<bool> wait = body->clock.sleep(body->leaveTakes, Platform::CancelToken::none());
        co_await std::move(wait);
        body->setInTransfer(false);
        body->write(QStringLiteral("back to shooting: reconnected — 212 properties, polling on"));
        // Counted last, so a wait on this number also finds the mode off and the final line
        // written.
        ++body->leavesEnded;
    }
};

// The size is what the tests recognise a picture by; the colour plays no part in their checks. The
// buffer must be open for writing before the image is saved into it.
QByteArray pngBytes(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Drops the ids and times, so that lists can be compared by wording alone.
QStringList texts(const QList<CardInfoPresenter::Line>& lines)
{
    QStringList out;
    for (const auto& line : lines) out << line.text;
    return out;
}

// Gives each test a virtual clock and one scripted body. The clock is declared first and so
// destroyed last, after the body that refers to it. The body is shared because presenters and
// windows hold it too.
class CardInfoTest : public ::testing::Test {
protected:
    // Scripted sleeps then finish without a test stepping the clock by hand, although a test can
    // still call advance() itself.
    void SetUp() override { clock.setAutoAdvance(true); }
    void TearDown() override
    {
        // Closing can itself start a return to shooting, so it has to come before the wait for
        // returns to end.
        AuxiliaryPanel::close(QStringLiteral("cardinfo"));
        // Every scripted mode change ends before the clock goes.
        EXPECT_TRUE(KivoTest::waitUntil([&] { return sony->leaves == sony->leavesEnded; }));
        QApplication::processEvents();
    }

    // Local wall-clock time, so the rows read the same in every time zone.
    Platform::VirtualClock clock{QDateTime(QDate(2026, 12, 16), QTime(9, 5, 7))};
    std::shared_ptr<ScriptedSony> sony = std::make_shared<ScriptedSony>(clock);
};

} // namespace

TEST(CardInfoTexts, GreetingFollowsTheConnection)
{
    EXPECT_EQ(CardInfoPresenter::greeting(true, QStringLiteral("Sony ILCE-7SM3")),
              QStringLiteral("Ready. Sony ILCE-7SM3 — press Connect in transfer mode."));
    // The same name is passed but must not appear: without a connection the greeting ignores it.
    EXPECT_EQ(CardInfoPresenter::greeting(false, QStringLiteral("Sony ILCE-7SM3")), QStringLiteral("No Sony camera connected."));
}

TEST(CardInfoTexts, ControlsFollowBusyConnectionAndTransferMode)
{
    // The first three values go in and the last four are expected out.
    struct Case {
        bool busy, connected, inTransfer;
        bool connect, back, spinner, orange;
    };
    // Read down the columns: connect needs a connection, no transfer and no busy state; back needs
    // transfer and no busy state, connected or not; the spinner equals busy; orange equals
    // transfer, even while busy.
    const Case cases[] = {
        {false, true, false, true, false, false, false},   // shooting: only connect
        {false, false, false, false, false, false, false}, // no camera: nothing
        {false, true, true, false, true, false, true},     // in transfer: only back, warning orange
        {false, false, true, false, true, false, true},    // dropped while in transfer: back still offered
        {true, true, false, false, false, true, false},    // switching: nothing, spinner
        {true, true, true, false, false, true, true},      // leaving: nothing, spinner
    };
    for (const Case& c : cases) {
        const auto controls = CardInfoPresenter::controls(c.busy, c.connected, c.inTransfer);
        SCOPED_TRACE(testing::Message() << "busy " << c.busy << " connected " << c.connected << " transfer " << c.inTransfer);
        EXPECT_EQ(controls.connectEnabled, c.connect);
        EXPECT_EQ(controls.backEnabled, c.back);
        EXPECT_EQ(controls.spinnerShown, c.spinner);
        EXPECT_EQ(controls.warningEmphasised, c.orange);
    }
}

TEST(CardInfoTexts, RowIsTimeOfDayTwoSpacesAndText)
{
    // The 870 ms are cut off rather than rounded, so the row reads 21:04:09 and not 21:04:10.
    const QDateTime local(QDate(2026, 12, 16), QTime(21, 4, 9, 870));
    EXPECT_EQ(CardInfoPresenter::rowText({QUuid::createUuid(), local, QStringLiteral("0x9212 → OK")}),
              QStringLiteral("21:04:09  0x9212 → OK"));
    // A time kept in UTC is shown in local time like every other.
    EXPECT_EQ(CardInfoPresenter::rowText({QUuid::createUuid(), local.toUTC(), QStringLiteral("x")}), QStringLiteral("21:04:09  x"));
}

TEST_F(CardInfoTest, ShownViewGreetsOnceAndRowsCarryTheirTime)
{
    sony->connected = false;
    CardInfoView view(sony, clock);
    view.show();
    // The greeting is written by the first showing, with the connection as it stands at that
    // moment. It is not rewritten when the camera connects later.
    EXPECT_EQ(texts(view.presenter().lines()), QStringList{"No Sony camera connected."});
    EXPECT_FALSE(view.connectButton()->isEnabled());
    EXPECT_FALSE(view.backButton()->isEnabled());
    EXPECT_FALSE(view.warningIsOrange());

    QKeyEvent returnKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // sendEvent() delivers before it returns, so the count can be checked on the next line without
    // running the event loop.
    QApplication::sendEvent(&view, &returnKey);
    EXPECT_EQ(sony->enters, 0) << "Return does nothing while connect is disabled";
    sony->connected = true;
    // The field is set directly, so the signal has to be sent by hand for the view to refresh its
    // buttons.
    emit sony->changed();
    EXPECT_TRUE(view.connectButton()->isEnabled());
    view.hide();
    view.show();   // a second showing keeps the lines and does not greet again
    EXPECT_EQ(view.presenter().lines().size(), 1);
    // The clock started at 09:05:07, so the next line is stamped 09:05:10 while the greeting keeps
    // its own time.
    clock.advance(3s);
    sony->write(QStringLiteral("connect: no camera session"));
    EXPECT_EQ(view.log()->toPlainText(), QStringLiteral("09:05:07  No Sony camera connected.\n09:05:10  connect: no camera session"));

    // The log grows without limit and keeps its newest line in view.
    view.resize(560, 460);
    for (int i = 0; i < 200; ++i) sony->write(QStringLiteral("event 0x4004 StoreAdded at %1 s").arg(i));
    QApplication::processEvents();
    // The greeting and the "no camera session" line make 2, and the loop adds 200.
    EXPECT_EQ(view.presenter().lines().size(), 202);
    EXPECT_GT(view.log()->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(view.lastLineInView());
}

TEST_F(CardInfoTest, ConnectIsBusyUntilTheEngineEndsAndShowsItsLines)
{
    sony->thumbnail = pngBytes({160, 120}, Qt::darkCyan);
    CardInfoView view(sony, clock);
    view.show();
    QKeyEvent returnKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&view, &returnKey);   // the default action: connect
    EXPECT_EQ(sony->enters, 1);
    EXPECT_TRUE(view.presenter().busy());
    EXPECT_TRUE(KivoTest::waitUntil([&] { return !view.presenter().busy(); }));
    KivoTest::runTask(view.presenter().backToShooting());
    // The end of a mode change lands behind the engine's queued lines.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !view.presenter().busy(); }));
    // One greeting, two lines from entering, two from leaving and the presenter's closing hint
    // make 6. The slices below start from this count.
    ASSERT_EQ(view.presenter().lines().size(), 6);
    EXPECT_EQ(view.presenter().lines().first().text, QStringLiteral("Ready. Sony ILCE-7SM3 — press Connect in transfer mode."));

    // The task is held rather than run to its end, so the busy state can be examined while the
    // change is still under way.
    QCoro::Task<> connect = view.presenter().connectInTransferMode();
    EXPECT_TRUE(view.presenter().busy());
    EXPECT_TRUE(view.spinnerShown());
    EXPECT_FALSE(view.connectButton()->isEnabled());
    EXPECT_FALSE(view.backButton()->isEnabled());
    KivoTest::runTask(std::move(connect));
    EXPECT_TRUE(KivoTest::waitUntil([&] { return !view.presenter().busy(); }));
    EXPECT_FALSE(view.spinnerShown());
    EXPECT_EQ(texts(view.presenter().lines()).mid(6),
              (QStringList{"listed: 0x9210 yes, 0x9212 yes", "in transfer mode — press Back to shooting when done"}));
    EXPECT_FALSE(view.connectButton()->isEnabled());
    EXPECT_TRUE(view.backButton()->isEnabled());
    EXPECT_TRUE(view.warningIsOrange());
    ASSERT_TRUE(view.presenter().thumbnail());
    EXPECT_EQ(view.presenter().thumbnail()->size(), QSize(160, 120));
    EXPECT_TRUE(view.thumbnailShown());

    KivoTest::runTask(view.presenter().backToShooting());
    EXPECT_TRUE(KivoTest::waitUntil([&] { return !view.presenter().busy(); }));
    // Six lines from the first round and two from the second connect put the return's lines at
    // index 8.
    EXPECT_EQ(texts(view.presenter().lines()).mid(8),
              (QStringList{"transfer mode off: 0x9212 [0, 1]", "back to shooting: reconnected — 212 properties, polling on",
                           "Take a shot to check the camera shoots again."}));
    EXPECT_TRUE(view.connectButton()->isEnabled());
    EXPECT_FALSE(view.warningIsOrange());
    EXPECT_TRUE(view.thumbnailShown()) << "the thumbnail stays after going back";
}

// Each case connects twice with one presenter, which separates a connect that brings no data from
// one whose data cannot be decoded: the first keeps the old picture, the second clears it.
TEST_F(CardInfoTest, ThumbnailOfALaterConnect)
{
    struct Case {
        const char* what;
        std::optional<QByteArray> second;
        std::optional<QSize> shown;
    };
    const Case cases[] = {
        {"no thumbnail data keeps the earlier one", std::nullopt, QSize(160, 120)},
        {"a new thumbnail replaces it", pngBytes({90, 60}, Qt::red), QSize(90, 60)},
        {"data that does not decode leaves none", QByteArray("not an image"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new presenter for each case keeps the previous case's picture out. The body is shared,
        // so each round ends back in shooting.
        CardInfoPresenter presenter(sony, clock);
        sony->thumbnail = pngBytes({160, 120}, Qt::darkCyan);
        KivoTest::runTask(presenter.connectInTransferMode());
        KivoTest::runTask(presenter.backToShooting());
        sony->thumbnail = c.second;
        KivoTest::runTask(presenter.connectInTransferMode());
        KivoTest::runTask(presenter.backToShooting());
        // Turning the picture into an optional size lets one comparison cover both "this size" and
        // "no picture".
        EXPECT_EQ(presenter.thumbnail() ? std::optional<QSize>(presenter.thumbnail()->size()) : std::nullopt, c.shown);
    }
}

TEST_F(CardInfoTest, TransferLogReachesOnlyTheViewShownLast)
{
    auto first = std::make_unique<CardInfoPresenter>(sony, clock);
    CardInfoPresenter second(sony, clock);
    first->shown();
    second.shown();
    sony->write(QStringLiteral("0x9212 → OK"));
    // Only its greeting: showing the second presenter took the sink away from the first.
    EXPECT_EQ(first->lines().size(), 1);
    EXPECT_EQ(texts(second.lines()).last(), QStringLiteral("0x9212 → OK"));
    second.hidden();
    EXPECT_FALSE(sony->sink) << "a view leaving the screen detaches the log";

    // The log of a view that is gone reaches nobody.
    first->shown();
    // Destroyed without hidden() being called, so the next write checks that the log does not
    // reach into a presenter that no longer exists.
    first.reset();
    sony->write(QStringLiteral("event 0x4004 StoreAdded at 1.5 s"));
    // Still the greeting and the "OK" line. The second presenter was hidden, and the first one's
    // end does not attach it again.
    EXPECT_EQ(second.lines().size(), 2);
}

TEST_F(CardInfoTest, ModeChangeOutlivesItsWindow)
{
    auto presenter = std::make_unique<CardInfoPresenter>(sony, clock);
    QCoro::Task<> connect = presenter->connectInTransferMode();
    // The presenter goes while its change is under way, so the rest of the coroutine must manage
    // without it. The test still holds the task and runs it to its end.
    presenter.reset();
    KivoTest::runTask(std::move(connect));
    EXPECT_TRUE(sony->inTransfer) << "the engine call ran to its end";
    // No presenter is left to ask, so the body is brought back by calling it directly.
    KivoTest::runTask(sony->reconnectForShooting());
}

TEST_F(CardInfoTest, OpeningTwiceKeepsOneWindowAndItsLines)
{
    // Capturing starts before the first opening so that the message from the second one is
    // recorded.
    KivoTest::LogCapture log;
    CardInfoWindow::openCardInfoPanel(sony);
    auto* view = qobject_cast<CardInfoView*>(AuxiliaryPanel::window("cardinfo")->findChild<CardInfoView*>());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(AuxiliaryPanel::window("cardinfo")->windowTitle(), QStringLiteral("Card info (test)"));
    EXPECT_TRUE(CardInfoWindow::quitHookInstalled());
    sony->write(QStringLiteral("connect: already in transfer mode"));

    auto other = std::make_shared<ScriptedSony>(clock);
    CardInfoWindow::openCardInfoPanel(other);
    EXPECT_EQ(AuxiliaryPanel::window("cardinfo")->findChild<CardInfoView*>(), view);
    EXPECT_EQ(view->presenter().sony(), sony) << "the open window keeps its own camera";
    // The greeting and the "already in transfer mode" line; the second opening adds neither a
    // greeting nor a new presenter.
    EXPECT_EQ(view->presenter().lines().size(), 2);
    EXPECT_TRUE(log.messages("auxpanel").contains("cardinfo already open — ordering front"));
}

TEST_F(CardInfoTest, ClosingGoesBackToShootingAndDetachesTheLog)
{
    CardInfoWindow::openCardInfoPanel(sony);
    auto* view = AuxiliaryPanel::window("cardinfo")->findChild<CardInfoView*>();
    ASSERT_NE(view, nullptr);
    KivoTest::runTask(view->presenter().connectInTransferMode());
    ASSERT_TRUE(sony->inTransfer);
    AuxiliaryPanel::close("cardinfo");
    // The return's coroutine counts itself before its first sleep, so the number is right as soon
    // as close() comes back. The mode itself goes off only after that sleep, hence the wait
    // further down.
    EXPECT_EQ(sony->leaves, 1) << "closing starts the return at once";
    EXPECT_FALSE(sony->sink) << "later transfer lines reach no window";
    EXPECT_TRUE(KivoTest::waitUntil([&] { return !sony->inTransfer; }));

    // A window closed in shooting mode sends nothing.
    CardInfoWindow::openCardInfoPanel(sony);
    AuxiliaryPanel::close("cardinfo");
    // The count stays at 1 from the first closing, since the body was already shooting this time.
    EXPECT_EQ(sony->leaves, 1);
}

TEST_F(CardInfoTest, QuitStepGivesTheReturnAtMostOneAndAHalfSeconds)
{
    struct Case {
        const char* what;
        bool hasCamera, inTransfer;
        std::chrono::milliseconds leaveTakes;
        qint64 heldMs;     // virtual time the quit step held termination
        bool backInShooting;
    };
    // With no model the step holds nothing and the body stays in transfer. A 320 ms return is held
    // for 350 ms, so its end is noticed slightly late, not at the very instant. A 20 s return is
    // cut off at 1500 ms with the body still in transfer.
    const Case cases[] = {
        {"no Sony model", false, true, 200ms, 0, false},
        {"not in transfer mode", true, false, 200ms, 0, true},
        {"returns as soon as the body is back", true, true, 320ms, 350, true},
        {"a stalled body is left after 1.5 s", true, true, 20s, 1500, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto body = std::make_shared<ScriptedSony>(clock);
        body->inTransfer = c.inTransfer;
        body->leaveTakes = c.leaveTakes;
        const qint64 start = clock.monotonicMs();
        CardInfoWindow::returnToShootingAtQuit(c.hasCamera ? body : nullptr, clock);
        // The times can be compared exactly because they are virtual.
        EXPECT_EQ(clock.monotonicMs() - start, c.heldMs);
        EXPECT_EQ(!body->inTransfer, c.backInShooting);
        EXPECT_EQ(body->leaves, c.hasCamera && c.inTransfer ? 1 : 0);
        // In the stalled case the return is still sleeping after the quit step gives up. Its
        // coroutine points at this loop's body, so it must end before the body is released.
        EXPECT_TRUE(KivoTest::waitUntil([&] { return body->leaves == body->leavesEnded; }, 10000));
    }
}

TEST_F(CardInfoTest, QuittingTheApplicationReturnsTheBodyLeftInTransferMode)
{
    sony->inTransfer = true;
    CardInfoWindow::openCardInfoPanel(sony);
    // The zero timer fires only once the event loop runs, so the quit reaches a loop that exec()
    // has already started.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    EXPECT_EQ(sony->leaves, 1);
    // Nothing waits between exec() returning and this check, so the return has to finish during
    // the quit itself.
    EXPECT_EQ(sony->leavesEnded, 1) << "the return ran to its end inside the quit";
    EXPECT_FALSE(sony->inTransfer);
}

namespace {
// A fixture of its own, because this test needs plug-in engines of two makes; the sony used here
// is not the scripted body above.
class CardTestButton : public PanelTesting::PanelFixture {};
} // namespace

TEST_F(CardTestButton, OfferedWhileAConnectedMakeHasACardWindow)
{
    auto session = makeSession();
    int opened = 0;
    KivoPTPKit::VendorPieces pieces;
    pieces.vendor = KivoPTPKit::CameraVendor::sony;
    pieces.openCardInformation = [&] { ++opened; };
    // The pieces are added for the Sony engine alone, which leaves Canon as the make without a
    // card window in this test.
    auto registration = KivoPTPKit::VendorPieceProvider::shared().add(*sony, pieces);
    AppPrefsTab tab(*session, *defaults);
    tab.show();
    // isHidden() tells whether the button itself was hidden, whatever the state of its parents.
    EXPECT_TRUE(tab.cardTestButton()->isHidden()) << "nothing connected";
    EXPECT_EQ(tab.cardTestButton()->toolTip(), QStringLiteral("Test: switch the camera to transfer mode and show what its card reports"));

    canon->plugIn();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return canon->isConnected(); }));
    // A connection alone must not bring the button up; the connected make also has to offer a card
    // window.
    EXPECT_TRUE(tab.cardTestButton()->isHidden()) << "a make without a card window";
    canon->unplug();

    sony->plugIn();
    // Both conditions are polled together because the button may follow the connection a little
    // later.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return sony->isConnected() && !tab.cardTestButton()->isHidden(); }));
    EXPECT_EQ(tab.cardTestButton()->text(), QStringLiteral("Card info…"));
    tab.cardTestButton()->click();
    EXPECT_EQ(opened, 1);
    sony->unplug();
    // Checked without a wait, so the button must be hidden by the time unplug() returns.
    EXPECT_TRUE(tab.cardTestButton()->isHidden());
}
