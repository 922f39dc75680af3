// The mini forms, the close confirmation, keep-on-screen and the Preferences tab; screenshots of
// each form are written beside the test binary for review.

#include "KivoPTPKit/Camera/VendorPieces.h"
#include "KivoPTPUIKit/CameraBannerView.h"
#include "KivoPtpCamera/KivoPtpCameraApp.h"
#include "KivoPtpCamera/Identity/CameraIdentityProbe.h"
#include "KivoPtpCamera/Identity/CameraIdentityView.h"
#include "KivoPtpCamera/MenuBarMenuContent.h"
#include "KivoPtpCamera/Panel/AppPrefsTab.h"
#include "KivoPtpCamera/Panel/AuxiliaryPanel.h"
#include "KivoPtpCamera/Panel/CloseConfirmPill.h"
#include "KivoPtpCamera/Panel/DiagnosticLogsSection.h"
#include "KivoPtpCamera/Panel/FloatingHostPanel.h"
#include "KivoPtpCamera/Panel/FullView.h"
#include "KivoPtpCamera/Panel/GeometryText.h"
#include "KivoPtpCamera/Panel/KeepWindowOnScreen.h"
#include "KivoPtpCamera/Panel/MiniView.h"
#include "KivoPtpCamera/Panel/MorePrefsTab.h"
#include "KivoPtpCamera/Panel/PanelExtensions.h"
#include "KivoPtpCamera/Panel/PanelHostPresenter.h"
#include "KivoPtpCamera/Panel/PanelRootView.h"
#include "KivoUIKit/FolderPickerWithReveal.h"
#include "KivoUIKit/ScrollBarLook.h"
#include "PanelTestSupport.h"
#include "Platform/Folders.h"
#include "Platform/ImageCapture/ImageCaptureService.h"
#include "Platform/VirtualClock.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TestSupport.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QTest>
#include <QWindow>
#include <cstdio>

#include <utime.h>

using namespace KivoPtpCamera;
using Dot = KivoPTPUIKit::CameraBannerView::Dot;
using KivoPTPKit::PTPConnectionState;

namespace {

// A fake engine whose downloading answer can be switched from outside, so that the dot's colour
// can be checked for a connection state and a download flag chosen independently. The constructors
// are inherited; the flag is the sole addition.
class DownloadingEngine : public PanelTesting::SettingsEngine {
public:
    using RouterTesting::FakeEngine::FakeEngine;
    // Read afresh by the override on each call, with no signal sent when it changes. A caller that
    // caches the answer would not see a new value, whereas statusDot asks the engine again on each
    // call.
    bool downloading = false;
    bool isDownloading() const override { return downloading; }
};

TEST(MiniViewRules, DotColoursByStateAndDownloading)
{
    // The engine takes the journal's address, so the journal is declared first and outlives it.
    QStringList journal;
    DownloadingEngine engine(KivoPTPKit::CameraVendor::canon, &journal);
    // Downloading turns a connected camera's dot from green to blue. Searching and connecting
    // share yellow; disconnected and error share red.
    const struct {
        PTPConnectionState state;
        bool downloading;
        Dot dot;
    } cases[] = {
        {PTPConnectionState::connected(), true, Dot::blue},
        {PTPConnectionState::connected(), false, Dot::green},
        {PTPConnectionState::searching(), false, Dot::yellow},
        {PTPConnectionState::connecting(), false, Dot::yellow},
        {PTPConnectionState::disconnected(), false, Dot::red},
        {PTPConnectionState::error("USB pipe stalled"), false, Dot::red},
    };
    // One engine serves the whole table, so state and flag are both set in each pass. If the flag
    // were set just for the first row, its true would leak into the connected row that expects
    // green.
    for (const auto& c : cases) {
        engine.setState(c.state);
        engine.downloading = c.downloading;
        EXPECT_EQ(MiniView::statusDot(&engine), c.dot) << int(c.state.kind()) << c.downloading;
    }
    // A panel can exist before there is an engine; no engine counts as not connected and gives red
    // rather than a crash.
    EXPECT_EQ(MiniView::statusDot(nullptr), Dot::red);
}

// Checks the placement arithmetic of the separate pill without opening a window: centred above its
// host if there is room, below it otherwise, and held inside the visible frame in both directions.
TEST(CloseConfirmPillRules, SeparatePanelPlacement)
{
    // The frame covers x from 0 to 1000 and y from 30 to 730, right and bottom limits exclusive.
    // The y limit starts at 30, so a pill that would fit a screen starting at 0 may still lack
    // room above its host.
    const QRect visible(0, 30, 1000, 700);   // a top bar of 30 points
    const QSize size(300, 50);
    // First row: the host's middle is 400 + 180 = 580, less half the pill gives x 430; y is 400 -
    // 50 - 6 = 344. Second row: 40 - 56 = -16 is above the frame, so the pill goes to 40 + 64 + 6
    // = 110. Last row: below would start at 736, so y is held at 730 - 50 - 4 = 676, and x at 1000
    // - 300 - 4 = 696.
    const struct {
        const char* name;
        std::optional<QRect> host;
        QPoint origin;
    } cases[] = {
        {"centred above the host", QRect(400, 400, 360, 24), {430, 344}},
        {"a badge near the top: below it", QRect(500, 40, 64, 64), {382, 110}},
        {"no host: top-right corner", std::nullopt, {688, 58}},
        {"near the left edge: kept 4 points inside", QRect(0, 400, 64, 64), {4, 344}},
        {"near the bottom right, below would not fit either", QRect(900, 40, 100, 690), {696, 676}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CloseConfirmPill::separatePanelOrigin(size, c.host, visible), c.origin) << c.name;
}

// Checks the shift as plain geometry: an axis that already fits keeps its coordinate, and one that
// sticks out moves just far enough to touch the edge.
TEST(KeepWindowOnScreenRules, SmallestShiftIntoTheVisibleFrame)
{
    const QRect visible(0, 30, 1000, 700);
    // Second row: 980 + 360 = 1340 passes the right limit of 1000, so x becomes 640 while y stays
    // 200. Fourth row: 720 + 20 = 740 passes 730, so y becomes 710. In the last row the window is
    // larger than the frame both ways; the top-left limit wins over the bottom-right one, which
    // alone would give x -200.
    const struct {
        const char* name;
        QRect frame;
        QPoint origin;
    } cases[] = {
        {"inside: no move", {100, 100, 64, 64}, {100, 100}},
        {"beyond the right edge: left, same height", {980, 200, 360, 24}, {640, 200}},
        {"over the top bar: down below it", {100, 0, 560, 420}, {100, 30}},
        {"below the bottom: up", {100, 720, 320, 20}, {100, 710}},
        {"larger than the frame: top-left corner visible", {-50, -50, 1200, 900}, {0, 30}},
    };
    for (const auto& c : cases) EXPECT_EQ(KeepWindowOnScreenAnchor::shiftedOrigin(c.frame, visible), c.origin) << c.name;
}

// Gives each test a temporary folder of its own, removed with the fixture, and a way to put files
// of a known age into it.
class PhotoFolder : public ::testing::Test {
protected:
    // Creates a one-byte file and returns its local URL. The age is given in seconds before now,
    // so a larger number means an older file: 100 is older than 10.
    QUrl file(const QString& name, qint64 secondsAgo)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("x");
        f.close();
        // The time is set after the file is closed, since writing to it would stamp it with the
        // present time again. Access and modification time get the same value, in whole seconds.
        const time_t when = time(nullptr) - secondsAgo;
        utimbuf times{when, when};
        ::utime(QFile::encodeName(path).constData(), &times);
        return QUrl::fromLocalFile(path);
    }
    QTemporaryDir dir;
};

// Covers both sources in their order of preference: the engine's list of saved files first, and
// the folder when none of the listed files exists any more.
TEST_F(PhotoFolder, NewestPhotoComesFromTheEngineListElseFromTheFolder)
{
    const QUrl older = file("IMG_0001.JPG", 100);
    const QUrl newer = file("IMG_0002.CR3", 10);
    const QUrl sameA = file("IMG_0003.JPG", 50);
    const QUrl sameB = file("IMG_0004.JPG", 50);
    // A well-formed URL for a file that is not created, standing for a saved photo that was moved
    // or deleted later.
    const QUrl missing = QUrl::fromLocalFile(dir.filePath("gone.JPG"));
    const QString empty = dir.filePath("empty");
    QDir().mkpath(empty);
    // The first three rows pass an empty folder, so their answer must come from the list. In the
    // fourth the list holds just the missing file, so the folder is searched and the file aged 10
    // seconds beats those aged 50 and 100. The tie row lists sameB before sameA and expects sameB:
    // on equal dates a later entry does not replace an earlier one.
    const struct {
        const char* name;
        QList<QUrl> saved;
        QString folder;
        std::optional<QUrl> newest;
    } cases[] = {
        {"engine list, newest wins", {older, newer}, empty, newer},
        {"missing files are skipped", {missing, older}, empty, older},
        {"equal dates: the earlier in the list", {sameB, sameA}, empty, sameB},
        {"no engine file left: the folder's newest photo", {missing}, dir.path(), newer},
        {"nothing at all", {}, empty, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AppPrefsTab::newestPhotoURL(c.saved, c.folder), c.newest) << c.name;
    EXPECT_EQ(AppPrefsTab::newestByModificationDate({missing, older}), older);  // unreadable = distant past

    // A second folder checks the filter on file kinds: with a text file alone the answer is none,
    // although the folder is not empty. Adding a CR3 beside it makes that the answer, whatever the
    // two files' dates are.
    QTemporaryDir other;
    QFile notes(other.filePath("notes.txt"));
    notes.open(QIODevice::WriteOnly);
    notes.close();
    EXPECT_EQ(AppPrefsTab::newestPhotoURL({}, other.path()), std::nullopt);
    QFile photo(other.filePath("IMG_1.CR3"));
    photo.open(QIODevice::WriteOnly);
    photo.close();
    EXPECT_EQ(AppPrefsTab::newestPhotoURL({}, other.path()), QUrl::fromLocalFile(other.filePath("IMG_1.CR3")));
}

// Runs a real panel on a session and keeps both for the length of a test. A change of form may
// replace the window inside the panel, so the helpers below look widgets up again instead of
// storing them.
class ShellPanelTest : public PanelTesting::PanelFixture {
protected:
    // The base set-up comes first. The panel's pieces are then registered before a panel is built,
    // and the shared log gets two capturing sinks in place of its own, which tests read to check
    // what was logged.
    void SetUp() override
    {
        PanelFixture::SetUp();
        FloatingHostPanel::registerPanelPieces();
        cv = std::make_shared<RouterTesting::CapturingSink>(QStringLiteral("cv"));
        prefs = std::make_shared<RouterTesting::CapturingSink>(QStringLiteral("prefs"));
        KivoLog::Log::shared().setSinks({cv, prefs});
    }
    // Takes things down in the reverse order of their use. The current-panel pointer is cleared
    // before the panel goes, so it does not point at a destroyed object; the panel goes before the
    // session it was built on. Pending events are then run while the base fixture is still intact.
    void TearDown() override
    {
        FloatingHostPanel::setCurrent(nullptr);
        panel.reset();
        session.reset();
        QApplication::processEvents();
        PanelFixture::TearDown();
    }
    // Builds and shows a panel in the given form. A session the test made beforehand is reused,
    // and its form is set before the panel is built, so the window opens in that form. A second
    // call builds a new panel on the same session and defaults, which is how the tests imitate
    // another launch.
    FloatingHostPanel& show(WindowSizeMode mode)
    {
        if (!session) session = makeSession();
        session->setWindowSizeMode(mode);
        panel = std::make_unique<FloatingHostPanel>(*session, *defaults, notifications);
        FloatingHostPanel::setCurrent(panel.get());
        panel->show();
        QApplication::processEvents();
        return *panel;
    }
    // Returns once the window has the size that belongs to the form, or false when the wait runs
    // out. The window is fetched again at each poll, because it can be absent or replaced while
    // the panel is being rebuilt.
    bool waitForMode(WindowSizeMode mode)
    {
        const QSize size = panel->contentSize(mode);
        return KivoTest::waitUntil([&] { return panel->panel() && panel->panel()->size() == size; });
    }
    // Both lookups search the present window and give null when it holds no such view. Call them
    // again after a change of form: a pointer kept from before may belong to the window that was
    // replaced.
    ContentView* content() const { return panel->panel()->findChild<ContentView*>(); }
    MiniView* mini() const { return panel->panel()->findChild<MiniView*>(); }
    // Renders the widget itself rather than copying the screen, so a window lying over it does not
    // show in the picture. A failed save marks the test as failed but lets it go on.
    void savePng(QWidget* widget, const QString& name)
    {
        const QString path = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
        EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
    }
    // Presses and releases the left button at the widget's centre with the given modifiers. The
    // events are sent straight to the widget, so the outcome does not depend on the real pointer
    // or on what covers the window.
    void click(QWidget* target, Qt::KeyboardModifiers modifiers)
    {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, modifiers);
        // At the release the list of held buttons is already empty, while the button that caused
        // the event is still the left one; Qt reports a real release in the same way.
        QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            modifiers);
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
    }
    // Brings the fake camera to the connected state and gives it figures: two saved files and a
    // count of 1234. A failed assertion here leaves just this helper, so the calling test carries
    // on and fails at its own next check.
    void connectCanon()
    {
        // The make and the name are set before plugging in, so they are in place when the
        // connection is noticed.
        canon->manufacturer = "Canon";
        canon->setName("Canon EOS R6");
        canon->plugIn();
        ASSERT_TRUE(KivoTest::waitUntil([&] { return canon->isConnected(); }));
        canon->setCounts(1234, {QUrl::fromLocalFile("/p/IMG_1.JPG"), QUrl::fromLocalFile("/p/IMG_2.JPG")});
        QApplication::processEvents();
    }

    // The session is declared before the panel, so that even without the explicit resets the panel
    // would be destroyed first.
    std::unique_ptr<CameraSession> session;
    std::unique_ptr<FloatingHostPanel> panel;
    // The log holds these sinks too, hence the shared ownership: the tests can read messages the
    // log wrote to them.
    std::shared_ptr<RouterTesting::CapturingSink> cv, prefs;
};

TEST_F(ShellPanelTest, FreshSettingsStartAsTheStripAndEveryMiniFormShowsItsView)
{
    defaults->remove("prefAlwaysStartInMini");   // fresh: the registered default (true) holds
    // Made here rather than left to show(), because show() sets the form itself and would hide
    // what the session chose from the defaults.
    session = makeSession();
    EXPECT_EQ(session->windowSizeMode(), WindowSizeMode::mini1);
    show(session->windowSizeMode());
    ASSERT_TRUE(waitForMode(WindowSizeMode::mini1));
    connectCanon();
    ASSERT_NE(mini(), nullptr);
    // The name alone, with nothing appended, is the status text of a connected camera with no
    // photos waiting. The counter pairs the two saved files with the count of 1234.
    EXPECT_EQ(mini()->banner()->statusText(), "Canon EOS R6");
    EXPECT_EQ(mini()->banner()->counterText(), "2 / 1234");
    savePng(panel->panel(), "mini1.png");

    session->setWindowSizeMode(WindowSizeMode::mini2);
    ASSERT_TRUE(waitForMode(WindowSizeMode::mini2));
    ASSERT_NE(mini(), nullptr);
    EXPECT_EQ(mini()->mode(), WindowSizeMode::mini2);
    savePng(panel->panel(), "mini2.png");

    session->setWindowSizeMode(WindowSizeMode::mini3);
    ASSERT_TRUE(waitForMode(WindowSizeMode::mini3));
    ASSERT_NE(mini()->badge(), nullptr);
    // Green means connected and not downloading. The connection made while the first strip was
    // shown has carried over to this third form.
    EXPECT_EQ(mini()->shownDot(), Dot::green);
    savePng(panel->panel(), "mini3.png");
}

// Photos waiting to be saved: every form of the panel shows the whole count, the narrow strips
// shortening the camera's name instead; the badge carries the number and the sentence.
TEST_F(ShellPanelTest, EveryFormShowsTheWholeCountOfPhotosWaiting)
{
    show(WindowSizeMode::full);
    ASSERT_TRUE(waitForMode(WindowSizeMode::full));
    connectCanon();
    // Sets a backlog of three together with the reason for it. The full form joins the two with a
    // middle dot, the reason first and the count last.
    canon->setSaveBacklog(3, QStringLiteral("Not saving — disk full"));
    QApplication::processEvents();
    const QString count = QStringLiteral("3 photos waiting");
    auto* banner = panel->panel()->findChild<KivoPTPUIKit::CameraBannerView*>();
    ASSERT_NE(banner, nullptr);
    std::printf("[ figures ] full panel banner: %s\n", qPrintable(banner->shownStatusText()));
    // Just the end of the text is compared, since the camera's name stands in front of it. The
    // banner's shown text is used, not its complete text, so a count that was cut off would fail
    // here.
    EXPECT_TRUE(banner->shownStatusText().endsWith(QStringLiteral("Not saving — disk full · ") + count)) << banner->shownStatusText().toStdString();

    // The backlog is not set again after the change of form: each rebuilt view has to take it from
    // the engine as it is, not from a signal it was too late to hear.
    for (const WindowSizeMode mode : {WindowSizeMode::mini1, WindowSizeMode::mini2, WindowSizeMode::mini3}) {
        session->setWindowSizeMode(mode);
        ASSERT_TRUE(waitForMode(mode));
        ASSERT_NE(mini(), nullptr);
        QApplication::processEvents();
        const QString shown = mini()->shownText();
        std::printf("[ figures ] %s: %s\n", qPrintable(WindowSizeModes::rawValue(mode)), qPrintable(shown));
        EXPECT_TRUE(shown.contains(count)) << WindowSizeModes::rawValue(mode).toStdString() << ": " << shown.toStdString();
        if (mode == WindowSizeMode::mini3) {
            // The badge's text opens with the bare number. Its dot is red even though the camera
            // is still connected, so the backlog overrides the green or blue of a connection.
            EXPECT_TRUE(shown.startsWith(QStringLiteral("3 "))) << shown.toStdString();
            EXPECT_EQ(mini()->shownDot(), Dot::red);
        }
    }
    // Clearing the backlog has to remove the words again. The loop ended in the third mini form,
    // so it is the badge that is checked here.
    canon->setSaveBacklog(0, std::nullopt);
    QApplication::processEvents();
    EXPECT_FALSE(mini()->shownText().contains(QStringLiteral("waiting")));
}

// A Canon over Wi-Fi in the narrow strips: the Wi-Fi mark takes its room, and where the text must
// be cut the camera's name gives way first, then the reason's detail; the words that say the state
// and the count of photos waiting stay.
TEST_F(ShellPanelTest, NarrowStripsKeepTheStateBesideTheWiFiMark)
{
    // The extensions are shared by the whole process. The copy taken here is put back when the
    // scope ends, including when a failed assertion returns early; otherwise the function set
    // below, which captures this fixture, would outlive it.
    struct Restore {
        PanelExtensions saved = PanelExtensions::shared();
        ~Restore() { PanelExtensions::shared() = saved; }
    } restore;
    // Gives a mark just while the camera is connected, so the loop can expect the mark to appear
    // and vanish with the connection state.
    PanelExtensions::shared().canonWiFiPipeSymbol = [this]() -> std::optional<QString> {
        if (canon && canon->isConnected()) return QStringLiteral("wifi");
        return std::nullopt;
    };
    show(WindowSizeMode::mini1);
    ASSERT_TRUE(waitForMode(WindowSizeMode::mini1));
    connectCanon();
    canon->setName("Canon EOS R6 Mark II");
    const PTPConnectionState connected = PTPConnectionState::connected();
    // The rows differ in how much text competes for the strip. With one photo waiting the expected
    // piece is "· 1 phot": it proves the number and the start of the word survive beside a long
    // reason, while the rest of the sentence may be cut. With no reason given and a backlog
    // present, "Not saving" has to appear by itself.
    const struct {
        const char* what;
        PTPConnectionState state;
        int waiting;
        std::optional<QString> reason;
        QStringList kept;  // each stays whole, wherever the text is cut
    } states[] = {
        {"disk full", connected, 3, QStringLiteral("Not saving — disk full"), {"Not saving", "3 photos waiting"}},
        {"no reason known", connected, 2, std::nullopt, {"Not saving", "2 photos waiting"}},
        {"folder not writable", connected, 1, QStringLiteral("Save folder not writable"), {"Save folder not writable", "· 1 phot"}},
        {"system's reason", connected, 12, QStringLiteral("Not saving — Input/output error"), {"Not saving", "12 photos waiting"}},
        {"disconnected", PTPConnectionState::disconnected(), 0, std::nullopt, {"Disconnected"}},
        {"connecting", PTPConnectionState::connecting(), 0, std::nullopt, {"Connecting…"}},
    };
    for (const WindowSizeMode mode : {WindowSizeMode::mini1, WindowSizeMode::mini2}) {
        session->setWindowSizeMode(mode);
        ASSERT_TRUE(waitForMode(mode));
        const std::string form = WindowSizeModes::rawValue(mode).toStdString();
        // State and backlog are both set for each row, so the waiting count of one row does not
        // carry into the next. The strip is not rebuilt between rows; it has to follow the
        // changes.
        for (const auto& c : states) {
            SCOPED_TRACE(form + ": " + c.what);
            canon->setState(c.state);
            canon->setSaveBacklog(c.waiting, c.reason);
            QApplication::processEvents();
            ASSERT_NE(mini(), nullptr);
            KivoPTPUIKit::CameraBannerView* banner = mini()->banner();
            const QString shown = mini()->shownText();
            std::printf("[ figures ] %s, %s: %s\n", form.c_str(), c.what, qPrintable(shown));
            EXPECT_EQ(banner->showsPipeSymbol(), c.state.isConnected());
            for (const QString& words : c.kept) EXPECT_TRUE(shown.contains(words)) << shown.toStdString();
            // Cut or not, what is left of the name comes first and the state after it.
            if (shown != banner->statusText()) {
                EXPECT_FALSE(shown.startsWith(QStringLiteral("Canon EOS R6 Mark II"))) << shown.toStdString();
            }
            // A count of 3 occurs in the disk-full row alone, so one picture is written, from the
            // second strip.
            if (mode == WindowSizeMode::mini2 && c.waiting == 3) savePng(panel->panel(), QStringLiteral("mini2-wifi-disk-full.png"));
        }
    }
    // Leaves the camera connected and without a backlog before the saved extensions are put back.
    canon->setState(connected);
    canon->setSaveBacklog(0, std::nullopt);
}

// Drives the badge with mouse events and the strip's arrow through its action, both with and
// without Ctrl. Ctrl expands to the full form in either case; a plain use does nothing on the
// badge and toggles the title bar on the strip.
TEST_F(ShellPanelTest, CtrlClickExpandsAPlainClickOnTheBadgeDoesNothingAndTheChevronTogglesTheTitleBar)
{
    show(WindowSizeMode::mini3);
    click(mini()->badge(), Qt::NoModifier);
    EXPECT_EQ(session->windowSizeMode(), WindowSizeMode::mini3);
    click(mini()->badge(), Qt::ControlModifier);
    EXPECT_EQ(session->windowSizeMode(), WindowSizeMode::full);
    // The session's form changes at once, but the window has to catch up before the next change of
    // form is asked for.
    ASSERT_TRUE(waitForMode(WindowSizeMode::full));

    session->setWindowSizeMode(WindowSizeMode::mini1);
    ASSERT_TRUE(waitForMode(WindowSizeMode::mini1));
    // Two plain actions bring the title bar in and out again. The session's flag and the window's
    // frameless hint must stay opposites. No events are run in between, so the window flags have
    // to be right as soon as the action returns; the window is fetched again each time in case it
    // was replaced.
    mini()->stripAction(Qt::NoModifier);
    EXPECT_TRUE(session->miniTitleBarShown());
    EXPECT_FALSE(panel->panel()->windowFlags().testFlag(Qt::FramelessWindowHint));
    mini()->stripAction(Qt::NoModifier);
    EXPECT_FALSE(session->miniTitleBarShown());
    EXPECT_TRUE(panel->panel()->windowFlags().testFlag(Qt::FramelessWindowHint));
    mini()->stripAction(Qt::ControlModifier);
    EXPECT_EQ(session->windowSizeMode(), WindowSizeMode::full);
}

TEST_F(ShellPanelTest, CloseRequestInFullShowsTheInlinePillAndGoBackRemovesIt)
{
    show(WindowSizeMode::full);
    connectCanon();
    // The request is posted twice, as an impatient user would cause it. The second must find the
    // pill already shown and leave it, which the count of one pill below confirms.
    notifications.post(FloatingHostPanel::requestCloseConfirm);
    notifications.post(FloatingHostPanel::requestCloseConfirm);
    ContentView* view = content();
    ASSERT_TRUE(view->showCloseConfirm());
    ASSERT_NE(view->inlinePill(), nullptr);
    EXPECT_EQ(view->findChildren<CloseConfirmPill*>().size(), 1);
    EXPECT_EQ(view->inlinePill()->quitButton()->text(), "Quit");
    EXPECT_EQ(view->inlinePill()->quitAndRelaunchButton()->text(), "Quit and Relaunch");
    EXPECT_EQ(view->inlinePill()->goBackButton()->text(), QString::fromUtf8("Oops — Go Back"));
    KivoTest::processEventsFor(400);   // the slide-in
    // The pill slides into its place, so its position is checked after the animation: the top-left
    // corner of its parent.
    EXPECT_EQ(view->inlinePill()->pos(), QPoint(0, 0));
    savePng(panel->panel(), "pill-full.png");
    view->inlinePill()->goBackButton()->click();
    // Going back clears the flag at once, while the pill stays visible until it has slid out. That
    // is why the flag is checked directly and the visibility is polled for up to two seconds.
    EXPECT_FALSE(view->showCloseConfirm());
    EXPECT_TRUE(KivoTest::waitUntil([&] { return !view->inlinePill()->isVisible(); }, 2000));
}

TEST_F(ShellPanelTest, CloseRequestInAMiniFormOpensOneSeparatePillThatARebuildCloses)
{
    // Stores a place just 2 pixels under the top of the usable screen before the panel is built.
    // The separate pill then has no room above the badge and must open below it.
    defaults->set(FloatingHostPanel::keyTopLeftMini, GeometryText::fromPoint(
        QGuiApplication::primaryScreen()->availableGeometry().topLeft() + QPoint(300, 2)));
    show(WindowSizeMode::mini3);
    connectCanon();
    notifications.post(FloatingHostPanel::requestCloseConfirm);
    notifications.post(FloatingHostPanel::requestCloseConfirm);
    ContentView* view = content();
    // A guarded pointer, which turns null when the widget is destroyed. The last check relies on
    // this to see that the rebuild has really disposed of the pill and not merely hidden it.
    QPointer<QWidget> separate = view->confirmPanel();
    ASSERT_NE(separate, nullptr);
    // Two requests, one logged opening: the second request does not open another panel.
    EXPECT_EQ(cv->messages().filter("showConfirmPanel: size=").size(), 1);
    const QRect host(panel->panel()->pos(), panel->panel()->size());
    // The host's y plus its height is the first row beneath it. The rectangle's own bottom() would
    // be one less, because Qt counts the last row inside.
    EXPECT_GE(separate->y(), host.y() + host.height());   // no room above: below the badge
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(QRect(separate->pos(), separate->size())));
    savePng(separate, "pill-separate.png");

    separate->findChild<CloseConfirmPill*>()->goBackButton()->click();
    EXPECT_TRUE(cv->messages().contains("hideConfirmPanel"));
    EXPECT_EQ(view->confirmPanel(), nullptr);

    // Going back must leave the view able to ask again. This second pill is left open while the
    // form changes, so the rebuild has to close it.
    notifications.post(FloatingHostPanel::requestCloseConfirm);
    separate = content()->confirmPanel();
    ASSERT_NE(separate, nullptr);
    session->setWindowSizeMode(WindowSizeMode::mini1);
    ASSERT_TRUE(waitForMode(WindowSizeMode::mini1));
    EXPECT_TRUE(KivoTest::waitUntil([&] { return separate.isNull(); }));
}

TEST_F(ShellPanelTest, TheAnchorPullsAShownPanelBackOnScreenAndTheMoveIsStored)
{
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    show(WindowSizeMode::mini2);
    // A further anchor, listening to the fixture's own notification centre; the one the panel
    // comes with is tried at the end through the default centre. The root view is its parent and
    // deletes it along with the window.
    auto* anchor = new KeepWindowOnScreenAnchor(notifications, panel->panel()->findChild<PanelRootView*>());
    anchor->show();
    QApplication::processEvents();
    // The strip is 320 wide, but from here just 101 columns are left up to the right edge, so it
    // hangs over by 219.
    panel->panel()->move(visible.right() - 100, visible.top() + 50);
    QApplication::processEvents();
    notifications.post(FloatingHostPanel::keepWindowOnScreenRequested);
    // Qt's right() is the last column inside, so right() + 1 is the edge itself. On a screen with
    // x from 0 to 999 the strip moves from 899 to 1000 - 320 = 680, and y is unchanged. The
    // corrected place must also be stored, or the next launch would start off screen again.
    EXPECT_EQ(panel->panel()->pos(), QPoint(visible.right() + 1 - 320, visible.top() + 50));
    EXPECT_EQ(defaults->string(FloatingHostPanel::keyTopLeftMini), GeometryText::fromPoint(panel->panel()->pos()));

    // The anchor every panel gets answers the application's own requests.
    panel->panel()->move(visible.left() + 10, visible.top() - 15);
    QApplication::processEvents();
    Platform::NotificationCenter::defaultCenter().post(FloatingHostPanel::keepWindowOnScreenRequested);
    // Starting 15 pixels above the usable area, the strip comes down to its top edge; x was fine
    // and stays.
    EXPECT_EQ(panel->panel()->pos(), QPoint(visible.left() + 10, visible.top()));
}

TEST_F(ShellPanelTest, ACtrlDragMovesTheStripWithThePointerAndKeepsItOnScreen)
{
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    // Half of the 360 by 24 strip is taken off the centre, so the drag starts with the strip in
    // the middle and has room in all four directions.
    const QPoint start = visible.center() - QPoint(180, 12);
    // The two long drags must stop at the edges. On a usable area of 1000 by 700 starting at 0,
    // the far bottom-right drag ends with the strip's corner at 1000 - 360 = 640 and 700 - 24 =
    // 676. The last row shows that the same travel without Ctrl leaves the strip alone.
    const struct {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        QPoint pointerTravel;
        QPoint topLeft;
    } cases[] = {
        {"100 px right", Qt::ControlModifier, {100, 0}, start + QPoint(100, 0)},
        {"down and left", Qt::ControlModifier, {-40, 70}, start + QPoint(-40, 70)},
        {"far beyond the bottom right: at the edges", Qt::ControlModifier, {5000, 5000},
         visible.bottomRight() + QPoint(1, 1) - QPoint(360, 24)},
        {"far beyond the top left: at the edges", Qt::ControlModifier, {-5000, -5000}, visible.topLeft()},
        {"without Ctrl: no move", Qt::NoModifier, {100, 0}, start},
    };
    // Each row stores the start place and builds a new panel, so the result of one drag is not the
    // start of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->set(FloatingHostPanel::keyTopLeftMini, GeometryText::fromPoint(start));
        show(WindowSizeMode::mini1);
        ASSERT_EQ(panel->panel()->pos(), start);
        // Pressed on the strip's text, away from the arrow, and dragged in three steps.
        QWidget* window = panel->panel();
        const QPoint local(200, 12);
        QWidget* target = window->childAt(local);
        ASSERT_NE(target, nullptr);
        ASSERT_EQ(qobject_cast<QToolButton*>(target), nullptr);
        const QPoint pressAt = window->mapToGlobal(local);
        // The global point is turned into the target's own coordinates at each event. The target
        // moves along with the strip, so a local point computed once would be wrong from the
        // second step on.
        auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
            const QPointF inTarget = target->mapFromGlobal(global);
            QMouseEvent event(type, inTarget, global, Qt::LeftButton, buttons, c.modifiers);
            QApplication::sendEvent(target, &event);
        };
        send(QEvent::MouseButtonPress, pressAt, Qt::LeftButton);
        // Travel is measured from the press point, not from the previous step. For 100 pixels the
        // steps are at 33, 67 and 100, the last without a rounding remainder. A strip that added
        // up whole offsets twice would overshoot.
        for (int step = 1; step <= 3; ++step)
            send(QEvent::MouseMove, pressAt + c.pointerTravel * step / 3, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, pressAt + c.pointerTravel, Qt::NoButton);
        EXPECT_EQ(panel->panel()->pos(), c.topLeft);
        EXPECT_EQ(session->windowSizeMode(), WindowSizeMode::mini1);   // a drag is no click
        // Compared just for rows that moved the strip: the place reached, after being held to the
        // edges, is what must be stored, not where the pointer went.
        if (c.topLeft != start) {
            EXPECT_EQ(defaults->string(FloatingHostPanel::keyTopLeftMini), GeometryText::fromPoint(c.topLeft));
        }
    }
}

TEST_F(ShellPanelTest, AWindowSystemReportOfAFramelessStripIsNoMoveAndItsPlaceIsKept)
{
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    // An offset well away from the corner, so that a strip which wrongly took over the reported 0,
    // 0 would be told apart from one that kept its place.
    const QPoint placed = visible.topLeft() + QPoint(219, 187);
    defaults->set(FloatingHostPanel::keyTopLeftMini, GeometryText::fromPoint(placed));
    show(WindowSizeMode::mini1);
    ASSERT_EQ(panel->panel()->pos(), placed);
    // What a reparenting window manager reports for the strip: its place inside the frame.
    panel->panel()->windowHandle()->setPosition(0, 0);
    // Time for the report to arrive and be handled. The stored place is checked right after; the
    // window's own place is polled, since putting it back may take a few more events.
    KivoTest::processEventsFor(50);
    EXPECT_EQ(defaults->string(FloatingHostPanel::keyTopLeftMini), GeometryText::fromPoint(placed));
    EXPECT_TRUE(KivoTest::waitUntil([&] { return panel->panel()->pos() == placed; }));
    // The close confirmation opens beside the strip, not in a corner.
    notifications.post(FloatingHostPanel::requestCloseConfirm);
    QWidget* separate = content()->confirmPanel();
    ASSERT_NE(separate, nullptr);
    // Adds the horizontal and vertical distances between the two centres. Under 120 means beside
    // the strip; a pill placed by the false report would sit by the screen's corner, several
    // hundred pixels off.
    EXPECT_LT((QRect(separate->pos(), separate->size()).center() - QRect(placed, QSize(360, 24)).center()).manhattanLength(), 120);
    separate->findChild<CloseConfirmPill*>()->goBackButton()->click();
    // The next launch puts the strip back where it was.
    show(WindowSizeMode::mini1);
    EXPECT_EQ(panel->panel()->pos(), placed);

    // A titled form is moved by the window manager on the user's behalf: that place is kept.
    session->setWindowSizeMode(WindowSizeMode::full);
    ASSERT_TRUE(waitForMode(WindowSizeMode::full));
    const QPoint dragged = visible.topLeft() + QPoint(40, 30);
    panel->panel()->windowHandle()->setFramePosition(dragged);
    // The frame's top-left corner is what is stored, not that of the area inside it. The window
    // system answers in its own time, so the defaults are polled.
    EXPECT_TRUE(KivoTest::waitUntil([&] {
        return defaults->string(FloatingHostPanel::keyTopLeftFull) == GeometryText::fromPoint(dragged);
    })) << defaults->string(FloatingHostPanel::keyTopLeftFull).toStdString();
}

// Tries three spots in both strips. At each, a plain click must leave the form alone and a
// Ctrl-click must open the full form, so no part of the strip may swallow the click.
TEST_F(ShellPanelTest, ACtrlClickAnywhereOnTheStripOpensTheFullForm)
{
    show(WindowSizeMode::mini1);
    connectCanon();
    for (const WindowSizeMode mode : {WindowSizeMode::mini1, WindowSizeMode::mini2}) {
        SCOPED_TRACE(WindowSizeModes::rawValue(mode).toStdString());
        const QSize size = panel->contentSize(mode);
        // The status text, the counter at the far end and the strip's bare background.
        for (const QPoint local : {QPoint(60, size.height() / 2), QPoint(size.width() - 6, size.height() / 2),
                                   QPoint(size.width() - 2, 1)}) {
            // The Ctrl-click of the previous spot left the full form, so the strip is brought back
            // before the next one is tried.
            session->setWindowSizeMode(mode);
            ASSERT_TRUE(waitForMode(mode));
            QWidget* window = panel->panel();
            // No child lies under a spot of bare background, and childAt then gives null; the
            // click goes to the window itself. The check that follows makes sure the spot did not
            // hit the arrow button, which has an action of its own.
            QWidget* target = window->childAt(local) ? window->childAt(local) : window;
            ASSERT_EQ(qobject_cast<QToolButton*>(target), nullptr);
            click(target, Qt::NoModifier);
            EXPECT_EQ(session->windowSizeMode(), mode);
            click(target, Qt::ControlModifier);
            EXPECT_EQ(session->windowSizeMode(), WindowSizeMode::full) << local.x() << "," << local.y();
            ASSERT_TRUE(waitForMode(WindowSizeMode::full));
        }
    }
}

TEST_F(ShellPanelTest, KeepOnScreenCountsTheTitleBarOfTheFullForm)
{
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    show(WindowSizeMode::full);
    QWidget* window = panel->panel();
    // The frame is added by the window system some time after showing. Until then frame and client
    // geometry are equal, and the checks below would pass without having tried the title bar.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return window->frameGeometry() != window->geometry(); }))
        << "this platform gives the window no frame";
    // Pushed to the bottom-right edge by its client area: the frame sticks out.
    window->move(visible.right() + 1 - window->width(), visible.bottom() + 1 - window->height());
    QApplication::processEvents();
    // The request the application posts (the anchor every panel gets listens to it).
    Platform::NotificationCenter::defaultCenter().post(FloatingHostPanel::keepWindowOnScreenRequested);
    QApplication::processEvents();
    EXPECT_TRUE(visible.contains(window->frameGeometry()))
        << GeometryText::fromRect(window->frameGeometry()).toStdString();
    // Containment alone would also hold for a window moved too far. Equal corners show that the
    // shift was the smallest one.
    EXPECT_EQ(window->frameGeometry().bottomRight(), visible.bottomRight());

    // The two forced placements have to count the frame too. The corner placement is compared
    // exactly, the centred one just for lying inside the usable area.
    panel->forceBottomRight();
    EXPECT_EQ(window->frameGeometry().bottomRight(), visible.bottomRight());
    panel->forceCenter();
    EXPECT_TRUE(visible.contains(window->frameGeometry()));
}

namespace {

// The stretch of a vertical scroll bar's groove a reader takes for the thumb: the rows drawn
// nearer the text colour (the marked part), as first and last groove row; none when the groove
// is one tone.
struct DrawnThumb {
    // Both are row numbers counted from the groove's top, starting at 0 and inclusive, so last is
    // at most grooveRows - 1.
    int first;
    int last;
    int grooveRows;
};
// Judges the thumb by the pixels and not by the bar's value, so a style that draws the marked part
// in the wrong place is noticed. It reads one column of the grabbed bar, measures how near each
// row is to the text colour, and splits the rows at the midpoint.
std::optional<DrawnThumb> thumbAsDrawn(QScrollBar* bar)
{
    // Filled in by hand because the bar's own method for this is protected. The style needs the
    // range, position and page step to work out where the parts of the bar lie.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    option.subControls = QStyle::SC_All;
    const QRect groove = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
    const QImage image = bar->grab().toImage();
    const QColor text = bar->palette().color(QPalette::WindowText);
    // The middle column keeps clear of the borders and rounded sides of the groove.
    const int x = groove.center().x();
    QList<int> distance;
    for (int y = groove.top(); y <= groove.bottom(); ++y) {
        // A grab may have more pixels than the bar has points. At twice the density a bar 12 wide
        // gives an image 24 wide, and x 6 is read at pixel 12.
        const QColor c = image.pixelColor(x * image.width() / bar->width(), y * image.height() / bar->height());
        // The sum of the three channel differences runs from 0 for the text colour itself to 765;
        // smaller means closer to the text.
        distance << std::abs(c.red() - text.red()) + std::abs(c.green() - text.green()) + std::abs(c.blue() - text.blue());
    }
    // Both results are dereferenced, so the groove has to have at least one row.
    const auto [low, high] = std::minmax_element(distance.begin(), distance.end());
    // Less than 24 between the nearest and the farthest row counts as one tone, so slight shading
    // is not mistaken for a thumb.
    if (*high - *low < 24) return std::nullopt;
    // With a track at distance 300 and a thumb at 200 the split is at 250, and the rows at 200
    // count as the thumb. Having passed the contrast check, at least one row lies below the split,
    // so first and last are set when the loop ends.
    const int middle = (*low + *high) / 2;
    int first = -1, last = -1;
    for (int i = 0; i < distance.size(); ++i) {
        if (distance[i] >= middle) continue;
        if (first < 0) first = i;
        last = i;
    }
    return DrawnThumb{first, last, int(distance.size())};
}

} // namespace

// Every tab that scrolls: its bar's thumb, as drawn, stands where the page is (at the top with
// the page's top shown, at the end with its end shown), and dragging it down moves on through
// the page.
TEST_F(ShellPanelTest, EveryTabsScrollBarShowsWhereThePageIs)
{
    // Installing the scroll bar look affects the whole application, so the style is noted by name
    // and set again at the end, also after an early return. The next struct does the same for the
    // shared extensions, which the registration below may change.
    struct RestoreStyle {
        QString name = QApplication::style()->name();
        ~RestoreStyle() { QApplication::setStyle(name); }
    } restoreStyle;
    struct RestoreExtensions {
        PanelExtensions saved = PanelExtensions::shared();
        ~RestoreExtensions() { PanelExtensions::shared() = saved; }
    } restoreExtensions;
    // Registration comes before the panel is built, so that the panel has the third tab to show.
    // The look is likewise installed first, so the bars are drawn with it from the start.
    MorePrefsTab::registerPanelPieces();
    KivoUIKit::ScrollBarLook::install(); // as the application does at start
    show(WindowSizeMode::full);
    connectCanon();
    auto* full = panel->panel()->findChild<FullView*>();
    ASSERT_NE(full, nullptr);
    const struct {
        MainTab tab;
        const char* name;
    } tabs[] = {{MainTab::camera, "Camera Settings"}, {MainTab::app, "Preferences"}, {MainTab::more, "More Prefs"}};
    for (const auto& t : tabs) {
        SCOPED_TRACE(t.name);
        full->tabButton(t.tab)->click();
        QApplication::processEvents();
        QScrollArea* page = nullptr;
        // Picks the first visible scroll area whose vertical bar is shown; a hidden tab's area or
        // one that fits its view is passed over.
        for (QScrollArea* area : full->tabContent()->findChildren<QScrollArea*>())
            if (area->isVisible() && area->verticalScrollBar()->isVisible() && !page) page = area;
        // A search for children leaves out the object it starts from. Where the tab's content is
        // itself the scrolling area, it takes precedence over areas nested inside it.
        if (auto* self = qobject_cast<QScrollArea*>(full->tabContent()); self && self->verticalScrollBar()->isVisible()) page = self;
        ASSERT_NE(page, nullptr) << "the page does not scroll at the panel's size";
        std::printf("[ figures ] %s (%s): a page of %d px in a view of %d\n", t.name, full->tabContent()->metaObject()->className(),
                    page->widget()->height(), page->viewport()->height());
        QScrollBar* bar = page->verticalScrollBar();
        const int viewHeight = page->viewport()->height();

        bar->setValue(bar->minimum());
        QApplication::processEvents();
        // Scrolling moves the page upwards inside the view, so its y is 0 at the top and negative
        // further on.
        EXPECT_EQ(page->widget()->y(), 0) << "the page's top is shown";
        auto thumb = thumbAsDrawn(bar);
        ASSERT_TRUE(thumb.has_value()) << "no thumb to be seen";
        std::printf("[ figures ] %s at the top: thumb rows %d-%d of %d\n", t.name, thumb->first, thumb->last, thumb->grooveRows);
        // Three rows of tolerance allow for a margin or a rounded end. The next check keeps the
        // thumb's end out of the last four rows, so a track drawn in the thumb's colour from end
        // to end does not pass as a thumb at the top.
        EXPECT_LE(thumb->first, 3) << "the thumb is not at the top of its track";
        EXPECT_LT(thumb->last, thumb->grooveRows - 4) << "the thumb fills the track";
        if (t.tab == MainTab::app) savePng(panel->panel(), QStringLiteral("preferences-tab-top.png"));

        bar->setValue(bar->maximum());
        QApplication::processEvents();
        // With a page of 900 in a view of 400 the bar's maximum is 500, the page stands at -500
        // and its last row at -500 + 900 - 1 = 399, the view's last row.
        EXPECT_EQ(page->widget()->geometry().bottom(), viewHeight - 1) << "the page's end is shown";
        thumb = thumbAsDrawn(bar);
        ASSERT_TRUE(thumb.has_value());
        std::printf("[ figures ] %s at the end: thumb rows %d-%d of %d\n", t.name, thumb->first, thumb->last, thumb->grooveRows);
        // The mirror of the checks at the top: the thumb reaches the last four rows and no longer
        // begins in the first ones.
        EXPECT_GE(thumb->last, thumb->grooveRows - 4) << "the thumb is not at the end of its track";
        EXPECT_GT(thumb->first, 3);
        if (t.tab == MainTab::app) savePng(panel->panel(), QStringLiteral("preferences-tab-end.png"));

        // Dragging the thumb down from the top moves the page on towards its end.
        bar->setValue(bar->minimum());
        QApplication::processEvents();
        // A smaller option is enough here: the bar is back at its minimum, which agrees with the
        // option's untouched slider position of 0.
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.pageStep = bar->pageStep();
        option.subControls = QStyle::SC_All;
        const QPoint grip = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar).center();
        QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, grip);
        // The move names no button as its cause but reports the left one as held. A scroll bar
        // ignores a move without the held button, and nothing would be dragged.
        QMouseEvent drag(QEvent::MouseMove, QPointF(grip + QPoint(0, 12)), bar->mapToGlobal(QPointF(grip + QPoint(0, 12))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &drag);
        QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, grip + QPoint(0, 12));
        QApplication::processEvents();
        // How far 12 pixels carry depends on the page's length, so just the direction is checked,
        // on the bar and on the page itself.
        EXPECT_GT(bar->value(), bar->minimum());
        EXPECT_LT(page->widget()->y(), 0) << "the page did not move on";
    }
}

// Follows the tab through a whole use: the default folder, another folder, a cancelled choice,
// back to the default, then the figures and opening the newest photo.
TEST_F(ShellPanelTest, PreferencesTabFolderDefaultFiguresAndScreenshot)
{
    QList<QList<QUrl>> shown;
    QList<QUrl> opened;
    // The tab reveals and opens files through this replaceable pair of functions. They are swapped
    // for recorders so no real file manager or viewer starts, and the real pair is put back at the
    // end, since the recorders refer to local lists.
    const AppPrefsTab::Desktop realDesktop = AppPrefsTab::desktop();
    AppPrefsTab::desktop() = {[&](const QList<QUrl>& files) { shown << files; }, [&](const QUrl& u) { opened << u; }};
    show(WindowSizeMode::full);
    auto* full = panel->panel()->findChild<FullView*>();
    full->tabButton(MainTab::app)->click();
    auto* tab = qobject_cast<AppPrefsTab*>(full->tabContent());
    ASSERT_NE(tab, nullptr);
    const QString defaultPath = Platform::Folders::defaultSaveFolder();
    EXPECT_EQ(tab->folderPicker()->shownPath(), defaultPath);
    // While the default folder is in use there is nothing to reset, so the button is disabled; its
    // tooltip still tells where it would lead.
    EXPECT_FALSE(tab->useDefaultButton()->isEnabled());
    EXPECT_EQ(tab->useDefaultButton()->toolTip(), "Reset to " + defaultPath);
    // Without a camera the figure is a dash, which is distinct from a count of zero.
    EXPECT_EQ(tab->onCardFigure()->text(), QString::fromUtf8("—"));

    QTemporaryDir chosen;
    // Stands in for the folder dialog and returns the path with a trailing slash. The stored
    // preference is expected without it, so that one folder is not held under two spellings.
    tab->folderPicker()->chooser = [&](QWidget*, const QString&) { return chosen.path() + "/"; };
    tab->folderPicker()->chooseButton()->click();
    EXPECT_EQ(defaults->string("prefSavedImagesFolder"), chosen.path());
    // Besides the preference, the folder in actual use has to follow the choice.
    EXPECT_EQ(saveFolder, chosen.path());
    EXPECT_TRUE(tab->useDefaultButton()->isEnabled());
    // An empty answer means the dialog was cancelled: the earlier choice stays and is not
    // overwritten with an empty path.
    tab->folderPicker()->chooser = [](QWidget*, const QString&) { return QString(); };   // cancelled
    tab->folderPicker()->chooseButton()->click();
    EXPECT_EQ(defaults->string("prefSavedImagesFolder"), chosen.path());
    // Resetting stores the default path itself, not an empty value, and disables the button again.
    tab->useDefaultButton()->click();
    EXPECT_EQ(defaults->string("prefSavedImagesFolder"), defaultPath);
    EXPECT_FALSE(tab->useDefaultButton()->isEnabled());

    connectCanon();
    // The expected text is built with the current locale, because the grouping mark differs: 1234
    // reads "1,234" in English.
    EXPECT_EQ(tab->acquiredFigure()->text(), QLocale().toString(1234));
    EXPECT_EQ(tab->onCardFigure()->text(), "0");   // a camera of no known make: its item count
    savePng(panel->panel(), "preferences-tab.png");

    // The engine's files are gone: the save folder's newest photo is revealed and opened.
    QDir().mkpath(defaultPath);
    QFile photo(defaultPath + "/IMG_9.CR3");
    photo.open(QIODevice::WriteOnly);
    photo.close();
    ASSERT_TRUE(KivoTest::runTask(tab->openNewestPhoto()));
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(defaultPath + "/IMG_9.CR3")});
    EXPECT_TRUE(prefs->messages().contains("thumbnail double-click: reveal + open " + defaultPath + "/IMG_9.CR3"));
    // With that photo removed neither source has one. The request must still finish normally and
    // log that it found nothing.
    QFile::remove(defaultPath + "/IMG_9.CR3");
    ASSERT_TRUE(KivoTest::runTask(tab->openNewestPhoto()));
    EXPECT_TRUE(prefs->messages().contains("thumbnail double-click: no photo found to open"));
    AppPrefsTab::desktop() = realDesktop;
}

// The card figure is the make's own: the tab follows the change signal its pieces name (a Sony
// body's is a summary of its slots; see PrefsTabSonyTest), not signals it guesses by name.
TEST_F(ShellPanelTest, PreferencesTabOnCardFigureFollowsTheMakesCardObservation)
{
    session = makeSession();
    // The pieces are added for this camera object before the tab is built. Without them, as in the
    // preceding test, the figure falls back to the item count.
    const auto pieces = KivoPTPKit::VendorPieceProvider::shared().add(*canon, canon->vendorPieces(KivoPTPKit::CameraVendor::canon));
    show(WindowSizeMode::full);
    auto* full = panel->panel()->findChild<FullView*>();
    full->tabButton(MainTab::app)->click();
    auto* tab = qobject_cast<AppPrefsTab*>(full->tabContent());
    ASSERT_NE(tab, nullptr);
    connectCanon();
    // Connected but with no card slot reported, the tab says so in words instead of showing a
    // number.
    EXPECT_EQ(tab->onCardFigure()->text(), "No card");
    KivoPTPKit::CardSlot slot;
    slot.slot = 1;
    slot.hasMedia = true;
    // The checks follow with no events run in between, so the figure has to change while setCard
    // is still being carried out.
    canon->setCard(1234, {slot});
    EXPECT_EQ(tab->onCardFigure()->text(), QLocale().toString(1234));
    // The slot still holds a card but the number is unknown, which gives the dash, not "No card"
    // and not 0.
    canon->setCard(std::nullopt, {slot});
    EXPECT_EQ(tab->onCardFigure()->text(), QString::fromUtf8("—"));
}

// The panel and every other window show the application's own icon, and the strip's Mini 3 badge
// is that icon drawn at its size.
TEST_F(ShellPanelTest, TheWindowsCarryTheApplicationsOwnIcon)
{
    KivoPtpCameraApp::installWindowIcon();
    // The drawing is rendered from the resource at 64 by 64 and later compared with the icons
    // pixel by pixel, so the sizes must agree.
    const QImage own = QIcon(QStringLiteral(":/kivo/kivoptpcamera.svg")).pixmap(64, 64).toImage();
    // Guards the comparisons below: two null images are equal, and a missing resource would
    // otherwise pass unnoticed.
    ASSERT_FALSE(own.isNull());
    EXPECT_EQ(KivoPtpCameraApp::applicationIcon().pixmap(64, 64).toImage(), own);
    show(WindowSizeMode::full);
    EXPECT_EQ(panel->panel()->windowIcon().pixmap(64, 64).toImage(), own);
    // The picture is rendered at twice the compared size, for viewing.
    EXPECT_TRUE(QGuiApplication::windowIcon().pixmap(128, 128).save(QCoreApplication::applicationDirPath() + "/window-icon.png"));
    session->setWindowSizeMode(WindowSizeMode::mini3);
    ASSERT_TRUE(waitForMode(WindowSizeMode::mini3));
    savePng(panel->panel(), "mini3-badge.png");
}

} // namespace

namespace {

// The windows opened from the panel are transient for its window, which a window manager keeps
// above it whatever is clicked or raised; they follow a rebuilt panel, and closing the one with
// the focus gives the focus back to the panel.
TEST_F(ShellPanelTest, WindowsOpenedFromThePanelStayInFrontOfItAndGiveTheFocusBack)
{
    show(WindowSizeMode::full);
    // Closes what the test opened even if an assertion returns early, so no window stays above
    // those of the next test. The about box is a message box and not listed among the auxiliary
    // keys, so it is looked for among the top-level windows.
    struct Close {
        ~Close()
        {
            for (const QString& key : AuxiliaryPanel::openKeys()) AuxiliaryPanel::close(key);
            for (QWidget* window : QApplication::topLevelWidgets())
                if (qobject_cast<QMessageBox*>(window)) window->close();
            QApplication::processEvents();
        }
    } close;
    // Each window as the panel opens it: the card information window's key, the log viewer, the
    // camera identity window, and the clock sheet (a screen the panel's presenter opens).
    AuxiliaryPanel::open(QStringLiteral("cardinfo"), QStringLiteral("Card info (test)"), QSize(560, 460), QSize(420, 300),
                         true, [] { return new QLabel(QStringLiteral("lines")); });
    DiagnosticLogsSection::openLogWindow();
    Platform::ImageCaptureService service;
    Platform::VirtualClock clock;
    // The window gets a function that makes the probe, and the probe works on the service, the
    // clock and the session's router.
    openCameraIdentityPanel([&] { return new CameraIdentityProbe(service, clock, session->router()); });
    PanelHostPresenter presenter(*defaults);
    // The presenter forms the window's key from "screen." and the title, which is how it is found
    // in the list below.
    presenter.screen(QStringLiteral("Camera Clock"), std::make_unique<QLabel>(QStringLiteral("clock")));
    QWidget* about = PanelTesting::openAboutBox(*session);
    ASSERT_NE(about, nullptr);
    // Guarded pointers, so a window that is destroyed during a rebuild reads as null in the check
    // instead of leaving a dangling address.
    const QList<QPointer<QWidget>> opened{AuxiliaryPanel::window("cardinfo"), AuxiliaryPanel::window("log"),
                                          AuxiliaryPanel::window("cameraIdentity"),
                                          AuxiliaryPanel::window("screen.Camera Clock"), about};
    ASSERT_FALSE(opened.contains(nullptr));
    // The host is passed in anew because a rebuild replaces it. The link is checked on the native
    // window handles, since that is what a window manager acts on; a window without a handle
    // counts as not in front.
    auto allAbove = [&](QWidget* host) {
        for (const QPointer<QWidget>& window : opened) {
            if (!window || !window->isVisible() || !window->windowHandle()) return false;
            if (window->windowHandle()->transientParent() != host->windowHandle()) return false;
        }
        return true;
    };
    EXPECT_TRUE(allAbove(panel->panel()));

    // A click on the panel and its raising (as when the application loses the focus).
    click(panel->panel(), Qt::NoModifier);
    panel->panel()->raise();
    panel->panel()->activateWindow();
    QApplication::processEvents();
    EXPECT_TRUE(allAbove(panel->panel()));

    // A rebuilt panel is a new window: the opened windows follow it, in every form.
    const QRect logFrame = AuxiliaryPanel::window("log")->geometry();
    for (WindowSizeMode mode : {WindowSizeMode::mini1, WindowSizeMode::full}) {
        session->setWindowSizeMode(mode);
        ASSERT_TRUE(waitForMode(mode));
        EXPECT_TRUE(KivoTest::waitUntil([&] { return allAbove(panel->panel()); })) << WindowSizeModes::rawValue(mode).toStdString();
    }
    QWidget* log = AuxiliaryPanel::window("log");
    EXPECT_EQ(log->geometry(), logFrame) << "mapped again where it stood";

    // The log window has the focus; closing it hands the focus back to the panel.
    log->activateWindow();
    // Activation is a request that the window system grants later. Closing the log before it has
    // the focus would not try the hand-back.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return QApplication::activeWindow() == log; }));
    AuxiliaryPanel::close("log");
    EXPECT_TRUE(KivoTest::waitUntil([&] { return QApplication::activeWindow() == panel->panel(); }))
        << "active: " << (QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle().toStdString() : "none");
    // Closing a window without the focus leaves the focus where it is.
    about->activateWindow();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return QApplication::activeWindow() == about; }));
    AuxiliaryPanel::close("cardinfo");
    // That something does not happen cannot be polled for, so a fixed time is given in which a
    // wrong change of focus would show.
    KivoTest::processEventsFor(50);
    EXPECT_EQ(QApplication::activeWindow(), about);
}

// The panel's close button, in every form: the click is logged ("cv", info) before the
// confirmation is asked, once per click, and the panel stays open with one pill.
TEST_F(ShellPanelTest, TheCloseButtonIsLoggedOncePerClickThenAsksAndThePanelStaysOpen)
{
    for (WindowSizeMode mode : WindowSizeModes::allCases) {
        SCOPED_TRACE(WindowSizeModes::rawValue(mode).toStdString());
        show(mode);
        // A new capture for each form, so the count of lines starts from zero for it.
        KivoTest::LogCapture log(KivoLog::LogLevel::info);
        // Counts the lines that match in category, text and level together. The right text logged
        // at another level would leave the count unchanged.
        auto intercepted = [&] {
            int lines = 0;
            for (const KivoLog::LogEntry& entry : log.entries())
                if (entry.category == "cv" && entry.message == "windowShouldClose intercepted" &&
                    entry.level == KivoLog::LogLevel::info)
                    ++lines;
            return lines;
        };
        // The count is taken inside the observer, at the moment the request arrives. The expected
        // 1, 2, 3 means the line was already written each time; asking first and logging
        // afterwards would give 0, 1, 2.
        QList<int> linesAtRequest;
        // Declared after the things the callback captures, so it is destroyed before them.
        QObject receiver;
        notifications.observe(FloatingHostPanel::requestCloseConfirm, &receiver,
                              [&](const QVariantMap&) { linesAtRequest << intercepted(); });
        QWidget* window = panel->panel();
        for (int click = 1; click <= 2; ++click) {
            // A close event starts out accepted, so finding it not accepted shows that the window
            // refused it.
            QCloseEvent event;   // what the window system's close button delivers
            QApplication::sendEvent(window, &event);
            EXPECT_FALSE(event.isAccepted());
            EXPECT_EQ(intercepted(), click);
        }
        // close() returns false when the window refuses. It passes through the same handler and
        // adds the third line.
        EXPECT_FALSE(window->close());   // the way every other close request arrives
        EXPECT_EQ(intercepted(), 3);
        EXPECT_EQ(linesAtRequest, QList<int>({1, 2, 3})) << "each request follows its own line";
        EXPECT_TRUE(window->isVisible());
        // The same window object is still there: refusing to close did not rebuild the panel.
        EXPECT_EQ(panel->panel(), window);
        // Three requests have been made by now. The full form shows its inline pill, a mini form
        // one separate panel. Either is put away before the next form's panel is built.
        if (mode == WindowSizeMode::full) {
            EXPECT_TRUE(content()->showCloseConfirm());
            content()->setShowCloseConfirm(false);
        } else {
            EXPECT_EQ(log.messages("cv").filter("showConfirmPanel: size=").size(), 1);
            content()->hideConfirmPanel();
        }
    }
}

// The pill opens with the keyboard focus on "Oops — Go Back", in the full form and in the mini
// forms' own panel, and has no default button: Return and Enter, wherever the focus is, neither
// quit nor go back (a tap after an accidental close click must not end the session); Escape goes
// back; Space presses the focused button.
TEST_F(ShellPanelTest, ThePillIgnoresReturnAndEnterEscapeGoesBackAndSpacePressesTheFocusedButton)
{
    // The actions below add to these counters instead of ending the process, so a quit can be told
    // from a relaunch and from no action.
    int quits = 0;
    int relaunches = 0;
    // The actions are shared by the views and would otherwise keep referring to the two local
    // counters after the test. This is declared after them, so the restoring runs while they still
    // exist.
    struct Restore {
        CloseConfirmPill::Actions saved = ContentView::quitActions();
        ~Restore() { ContentView::quitActions() = saved; }
    } restore;
    ContentView::quitActions().onQuit = [&] { ++quits; };
    ContentView::quitActions().onQuitAndRelaunch = [&] { ++relaunches; };
    // Where the focus is when the key is pressed, and what should follow. The first focus value
    // leaves the pill as it opened, that is, on the button for going back.
    enum Focus { asOpened, onRelaunch, onQuit };
    enum Outcome { staysOpen, goesBack, quit };
    // Return and both kinds of Enter are tried because they arrive as different keys or with a
    // different modifier. The rows on the quit buttons matter most: a focused button could take
    // Return as a press.
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        Focus focus;
        Outcome outcome;
    } cases[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, asOpened, staysOpen},
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, asOpened, staysOpen},
        {"Enter", Qt::Key_Enter, Qt::NoModifier, asOpened, staysOpen},
        {"Return on Quit", Qt::Key_Return, Qt::NoModifier, onQuit, staysOpen},
        {"keypad Enter on Quit", Qt::Key_Enter, Qt::KeypadModifier, onQuit, staysOpen},
        {"Return on Quit and Relaunch", Qt::Key_Return, Qt::NoModifier, onRelaunch, staysOpen},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, asOpened, goesBack},
        {"Escape on Quit", Qt::Key_Escape, Qt::NoModifier, onQuit, goesBack},
        {"Space", Qt::Key_Space, Qt::NoModifier, asOpened, goesBack},
        {"Space on Quit", Qt::Key_Space, Qt::NoModifier, onQuit, quit},
    };
    for (WindowSizeMode mode : WindowSizeModes::allCases) {
        show(mode);
        // Finds the pill wherever the form keeps it, or null. In the full form the flag is asked
        // first, because a pill that is sliding out still exists after the user has gone back.
        auto shownPill = [&]() -> CloseConfirmPill* {
            ContentView* view = content();
            if (mode == WindowSizeMode::full) return view->showCloseConfirm() ? view->inlinePill() : nullptr;
            return view->confirmPanel() ? view->confirmPanel()->findChild<CloseConfirmPill*>() : nullptr;
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(WindowSizeModes::rawValue(mode).toStdString() + ", " + c.name);
            notifications.post(FloatingHostPanel::requestCloseConfirm);
            CloseConfirmPill* pill = shownPill();
            ASSERT_NE(pill, nullptr);
            // The focus arrives some time after the pill is shown. Until then the focus widget may
            // be null, which counts as not inside the pill, and the wait goes on.
            ASSERT_TRUE(KivoTest::waitUntil([&] { return pill->isAncestorOf(QApplication::focusWidget()); }))
                << "the pill never took the keyboard focus";
            EXPECT_EQ(QApplication::activeWindow(), pill->window());
            EXPECT_EQ(QApplication::focusWidget(), pill->goBackButton());
            if (c.focus == onQuit) pill->quitButton()->setFocus(Qt::TabFocusReason);
            if (c.focus == onRelaunch) pill->quitAndRelaunchButton()->setFocus(Qt::TabFocusReason);
            // The counters run on through the whole table, so a row looks at its own increase.
            const int quitsBefore = quits;
            const int relaunchesBefore = relaunches;
            // Sent to the widget that has the focus, as a real key would be. The click is a press
            // and a release; a button acts on Space at the release.
            QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
            KivoTest::processEventsFor(20);
            EXPECT_EQ(quits - quitsBefore, c.outcome == quit ? 1 : 0);
            EXPECT_EQ(relaunches, relaunchesBefore);
            // After a quit the pill is still expected to be up, because the replaced action just
            // counts. Going back is the sole outcome that removes it.
            EXPECT_EQ(shownPill() != nullptr, c.outcome != goesBack);
            // Puts the pill away whatever the outcome was, so the next row opens a new one with
            // its focus in the initial place.
            if (mode == WindowSizeMode::full)
                content()->setShowCloseConfirm(false);
            else
                content()->hideConfirmPanel();
        }
    }
}

} // namespace

