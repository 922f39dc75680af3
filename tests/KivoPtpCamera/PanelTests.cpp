/*
 * Drives the floating host panel, its full view, the auxiliary windows and the dialog presenter as
 * live widgets, and checks them through window geometry, stored defaults and captured log lines. A
 * test usually calls showPanel, which builds a panel over the session and registers it as the
 * current one. Rebuilds and closing windows are checked after the event loop has run, by pumping
 * events or waiting for a condition. The current panel, the open auxiliary windows and the log
 * sinks are shared between tests, so TearDown clears them.
 */
#include "KivoPTPUIKit/CameraBannerView.h"
#include "KivoPTPUIKit/PTPCameraSettingsScreen.h"
#include "KivoPTPUIKit/SettingPicker.h"
#include "KivoPTPUIKit/ShootingSettingsSection.h"
#include "KivoPtpCamera/Panel/AuxiliaryPanel.h"
#include "KivoPtpCamera/Panel/CameraSettingsTab.h"
#include "KivoPtpCamera/Panel/DialogPanelViews.h"
#include "KivoPtpCamera/Panel/FloatingHostPanel.h"
#include "KivoPtpCamera/Panel/FullView.h"
#include "KivoPtpCamera/Panel/GeometryText.h"
#include "KivoPtpCamera/Panel/PanelHostPresenter.h"
#include "KivoPtpCamera/Panel/PanelRootView.h"
#include "PanelTestSupport.h"
#include "TestSupport/TestSupport.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>

using namespace KivoPtpCamera;
using KivoPTPKit::CameraVendorSelection;
using KivoPTPKit::PTPConnectionState;

namespace {

class HostPanelTest : public PanelTesting::PanelFixture {
protected:
    void SetUp() override
    {
        PanelFixture::SetUp();
        // A fixed title lets the first-launch test compare the window title without depending on
        // the build's version.
        FloatingHostPanel::titleProvider() = [] { return QStringLiteral("KivoPtpCamera v0.1.0 (1) Unsigned"); };
        // One sink per source keeps the lines of the host panel, the auxiliary windows and the
        // presenter apart, so a test can count or match them separately.
        host = std::make_shared<RouterTesting::CapturingSink>(QStringLiteral("host"));
        aux = std::make_shared<RouterTesting::CapturingSink>(QStringLiteral("auxpanel"));
        present = std::make_shared<RouterTesting::CapturingSink>(QStringLiteral("present"));
        KivoLog::Log::shared().setSinks({host, aux, present});
    }
    void TearDown() override
    {
        // The order matters. Auxiliary windows close first and get a turn of the event loop, then
        // the current-panel pointer is cleared before the panel it refers to is destroyed. The
        // session goes after the panel built over it, and the base class removes the sinks last,
        // so lines logged during the teardown still have somewhere to go.
        for (const QString& key : AuxiliaryPanel::openKeys()) AuxiliaryPanel::close(key);
        QApplication::processEvents();
        FloatingHostPanel::setCurrent(nullptr);
        panel.reset();
        session.reset();
        PanelFixture::TearDown();
    }

    FloatingHostPanel& showPanel()
    {
        // A session the test made beforehand is reused, which lets the test take the router or
        // change the session before the panel exists.
        if (!session) session = makeSession();
        panel = std::make_unique<FloatingHostPanel>(*session, *defaults, notifications);
        // The presenter is never given a panel directly. It depends on this registration to find
        // the one that carries its sheets.
        FloatingHostPanel::setCurrent(panel.get());
        panel->show();
        QApplication::processEvents();
        return *panel;
    }
    // Searched for on each call because a mode change replaces the window and its contents. Do not
    // keep the result across a mode change; it is null when the present window holds no full view.
    FullView* fullView() const { return panel->panel()->findChild<FullView*>(); }
    QRect visible() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
    QString savePng(QWidget* widget, const QString& name)
    {
        const QString path = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
        EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
        return path;
    }

    std::unique_ptr<CameraSession> session;
    std::unique_ptr<FloatingHostPanel> panel;
    std::shared_ptr<RouterTesting::CapturingSink> host, aux, present;
};

TEST(GeometryText, PointSizeAndRectTextsRoundTripAndRejectOtherText)
{
    EXPECT_EQ(GeometryText::fromPoint({12, -3}), "{12, -3}");
    EXPECT_EQ(GeometryText::toPoint("{12, -3}"), QPoint(12, -3));
    // Reading accepts a decimal part, so 560.0 becomes 560, while the writing functions are
    // expected to give whole numbers without one.
    EXPECT_EQ(GeometryText::toSize("{560.0, 420}"), QSize(560, 420));
    EXPECT_EQ(GeometryText::fromRect({1, 2, 3, 4}), "{{1, 2}, {3, 4}}");
    EXPECT_EQ(GeometryText::toRect("{{1, 2}, {3, 4}}"), QRect(1, 2, 3, 4));
    // Missing braces and empty text give no value instead of a zero point or size, so callers can
    // tell unusable text from a real pair of numbers.
    EXPECT_EQ(GeometryText::toPoint("12, 3"), std::nullopt);
    EXPECT_EQ(GeometryText::toSize(""), std::nullopt);
    // Too large for the bounds: the top-left corner stays visible.
    EXPECT_EQ(GeometryText::keptInside({50, 50, 200, 300}, {0, 0, 100, 100}), QRect(0, 0, 200, 300));
    // The rectangle is shifted, not shrunk: 90 + 20 reaches 110, which is 10 past the bound of
    // 100, so each coordinate moves back to 80.
    EXPECT_EQ(GeometryText::keptInside({90, 90, 20, 20}, {0, 0, 100, 100}), QRect(80, 80, 20, 20));
}

TEST_F(HostPanelTest, FirstLaunchIsCentredAtTheDefaultFullSizeAndThePlacementIsNotSaved)
{
    auto& owner = showPanel();
    QWidget* window = owner.panel();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), QSize(560, 420));
    // The offset is half the default size, 560 / 2 and 420 / 2. It uses the content size, without
    // adding a title bar.
    EXPECT_EQ(window->pos(), visible().center() - QPoint(280, 210));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::Tool));
    EXPECT_EQ(window->windowTitle(), "KivoPtpCamera v0.1.0 (1) Unsigned");
    EXPECT_TRUE(host->messages().contains("rebuildPanel: restored saved position → " +
                                          GeometryText::fromRect(QRect(window->pos(), window->size()))));
    // The panel's own first placement must not be stored as if the user had moved it, or later
    // launches would restore it instead of centring.
    EXPECT_FALSE(defaults->hasStoredValue(FloatingHostPanel::keyTopLeftFull));
    // Whether the application is active depends on the desktop running the test, so either value
    // is accepted.
    EXPECT_TRUE(host->messages().contains("show mode=full NSApp.isActive=false") ||
                host->messages().contains("show mode=full NSApp.isActive=true"));
}

TEST_F(HostPanelTest, StoredPositionsAndSizesAreCheckedBeforeUse)
{
    session = makeSession();
    // This panel is never shown. The two getters read the defaults at each call, so changing a key
    // is enough to change the answer.
    FloatingHostPanel owner(*session, *defaults, notifications);
    // The origin counts as no saved position, although it is well-formed text.
    defaults->set(FloatingHostPanel::keyTopLeftFull, "{0, 0}");
    EXPECT_EQ(owner.savedTopLeft(WindowSizeMode::full), std::nullopt);
    defaults->set(FloatingHostPanel::keyTopLeftFull, "{30, 40}");
    EXPECT_EQ(owner.savedTopLeft(WindowSizeMode::full), QPoint(30, 40));
    // The mini forms have a position key of their own, so the full form's saved corner must not
    // leak into them.
    EXPECT_EQ(owner.savedTopLeft(WindowSizeMode::mini2), std::nullopt);
    // Both sides must be greater than 200. A width of exactly 200 rejects the whole size,
    // including the usable height of 600, and gives the default; 201 by 201 is the smallest square
    // accepted.
    defaults->set(FloatingHostPanel::keySizeFull, "{200, 600}");
    EXPECT_EQ(owner.contentSize(WindowSizeMode::full), QSize(560, 420));
    defaults->set(FloatingHostPanel::keySizeFull, "{201, 201}");
    EXPECT_EQ(owner.contentSize(WindowSizeMode::full), QSize(201, 201));
    // The mini3 size is fixed, so the 201 by 201 stored above has no effect on it.
    EXPECT_EQ(owner.contentSize(WindowSizeMode::mini3), QSize(64, 64));
}

TEST_F(HostPanelTest, SavedPlacesAreRestoredKeptOnScreenOrForcedToTheBottomRight)
{
    // Only about 100 pixels remain to the right of and below this corner, far less than 560 by
    // 420. The window therefore has to move up and left until its frame meets both edges.
    defaults->set(FloatingHostPanel::keyTopLeftFull, GeometryText::fromPoint(visible().bottomRight() - QPoint(100, 100)));
    auto& owner = showPanel();
    // The window's frame, title bar included, is what stays inside.
    const QRect frame = owner.panel()->frameGeometry();
    EXPECT_EQ(frame.right(), visible().right());
    EXPECT_EQ(frame.bottom(), visible().bottom());

    defaults->set(FloatingHostPanel::keyForceBottomRight, true);
    defaults->set(FloatingHostPanel::keyTopLeftFull, "{10, 10}");
    // Placement is applied while a panel is being built, so the changed keys need a rebuild to
    // show. The force flag then wins over the valid corner {10, 10}.
    owner.rebuildPanel(WindowSizeMode::full);
    EXPECT_EQ(owner.panel()->frameGeometry().bottomRight(), visible().bottomRight());
    EXPECT_EQ(owner.panel()->size(), QSize(560, 420));
    EXPECT_EQ(defaults->string(FloatingHostPanel::keyTopLeftFull), "{10, 10}");  // overwritten only by a move
}

TEST_F(HostPanelTest, MovesAndResizesAreRememberedPerForm)
{
    auto& owner = showPanel();
    owner.panel()->move(50, 60);
    // The stored value is read only after the event loop has delivered the move; the resize below
    // follows the same pattern.
    QApplication::processEvents();
    EXPECT_EQ(defaults->string(FloatingHostPanel::keyTopLeftFull), "{50, 60}");
    owner.panel()->resize(600, 450);
    QApplication::processEvents();
    EXPECT_EQ(defaults->string(FloatingHostPanel::keySizeFull), "{600, 450}");

    session->setWindowSizeMode(WindowSizeMode::mini2);
    // The mode change may finish later than the call, and during a rebuild there may be no panel.
    // Waiting for the new form's exact size avoids checking the old window.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return owner.panel() && owner.panel()->size() == QSize(320, 20); }))
        << "the mini2 panel did not take its size";
    EXPECT_TRUE(owner.panel()->windowFlags().testFlag(Qt::FramelessWindowHint));
    owner.panel()->move(70, 80);
    QApplication::processEvents();
    EXPECT_EQ(defaults->string(FloatingHostPanel::keyTopLeftMini), "{70, 80}");
    owner.panel()->resize(300, 30);
    QApplication::processEvents();
    EXPECT_EQ(defaults->string(FloatingHostPanel::keySizeFull), "{600, 450}");  // a mini resize stores nothing

    session->setWindowSizeMode(WindowSizeMode::mini3);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return owner.panel() && owner.panel()->size() == QSize(64, 64); }))
        << "the mini3 panel did not take its size";
    // The mini forms share one saved corner, so mini3 opens where mini2 was left.
    EXPECT_EQ(owner.panel()->pos(), QPoint(70, 80));
}

TEST_F(HostPanelTest, ModeChangesRebuildThePanelAndStartTheFullViewAfresh)
{
    auto& owner = showPanel();
    // Leaves the default tab, so the check for the camera tab at the end can only pass if the
    // selection was started again.
    fullView()->selectTab(MainTab::app);
    // A guarded pointer turns null once the old window is deleted. With a plain pointer, a new
    // window allocated at the same address could look like the old one.
    QPointer<QWidget> first = owner.panel();
    session->setWindowSizeMode(WindowSizeMode::mini1);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return owner.panel() && owner.panel()->size() == QSize(360, 24); }))
        << "the mini1 panel did not take its size";
    EXPECT_NE(owner.panel(), first.data());
    session->setWindowSizeMode(WindowSizeMode::full);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return owner.panel() && fullView(); })) << "the full view was not shown";
    EXPECT_EQ(fullView()->selectedTab(), MainTab::camera);
    EXPECT_TRUE(fullView()->tabsExpanded());
}

TEST_F(HostPanelTest, CloseButtonAsksForConfirmationAndCtrlGatesMiniDragging)
{
    auto& owner = showPanel();
    int requests = 0;
    notifications.observe(FloatingHostPanel::requestCloseConfirm, owner.panel(), [&](const QVariantMap&) { ++requests; });
    // Closing the window is refused and turned into one notification. The panel stays visible
    // until something else acts on that request.
    owner.panel()->close();
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(owner.panel()->isVisible());

    owner.miniDragGate(Qt::ControlModifier);
    EXPECT_FALSE(owner.isMovableByWindowBackground());  // full form: nothing happens
    session->setWindowSizeMode(WindowSizeMode::mini2);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return owner.panel() && owner.panel()->size() == QSize(320, 20); }))
        << "the mini2 panel did not take its size";
    // The gate follows the modifiers passed to each call: Ctrl allows dragging by the background,
    // and a call without it takes that away again.
    owner.miniDragGate(Qt::ControlModifier);
    EXPECT_TRUE(owner.isMovableByWindowBackground());
    owner.miniDragGate(Qt::NoModifier);
    EXPECT_FALSE(owner.isMovableByWindowBackground());
}

TEST_F(HostPanelTest, ArrowButtonShrinksToThePreferredMiniForm)
{
    auto& owner = showPanel();
    defaults->set("prefMiniSize", "Mini2");   // not a preset: the strip
    fullView()->arrowButton()->click();
    // The session's mode has changed as soon as the click returns, while the window catches up
    // later, hence the wait that follows.
    EXPECT_EQ(session->windowSizeMode(), WindowSizeMode::mini1);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return owner.panel() && owner.panel()->size() == QSize(360, 24); }))
        << "the mini1 panel did not take its size";
    session->setWindowSizeMode(WindowSizeMode::full);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return owner.panel() && fullView(); })) << "the full view was not shown";
    // A recognised value selects its own form. Calling shrinkToMini directly, without the arrow
    // button, must read the same preference.
    defaults->set("prefMiniSize", "mini3");
    fullView()->shrinkToMini();
    EXPECT_EQ(session->windowSizeMode(), WindowSizeMode::mini3);
}

TEST_F(HostPanelTest, FullViewClickThroughWithAConnectedCameraAndScreenshots)
{
    // Made before showPanel so that the router used here belongs to the same session the panel
    // will show.
    session = makeSession();
    auto& router = session->router();
    auto& owner = showPanel();
    FullView* full = fullView();
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->banner()->statusText(), QStringLiteral("< Searching for Camera… >"));
    savePng(owner.panel(), QStringLiteral("panel-full-no-camera.png"));

    // The identity is set before plugging in, so the camera already has its name when the
    // connection is made.
    canon->manufacturer = "Canon";
    canon->name = "Canon EOS R6";
    canon->plugIn();
    ASSERT_TRUE(KivoTest::waitUntil([&] { return canon->isConnected(); })) << "the camera did not connect";
    // Two file URLs against a total of 3 are what the banner shows as "2 / 3".
    canon->setCounts(3, {QUrl::fromLocalFile("/p/IMG_1.JPG"), QUrl::fromLocalFile("/p/IMG_2.JPG")});
    QApplication::processEvents();
    EXPECT_EQ(full->banner()->statusText(), "Canon EOS R6");
    EXPECT_EQ(full->banner()->counterText(), "2 / 3");

    auto* tab = qobject_cast<CameraSettingsTab*>(full->tabContent());
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->vendorSection()->shownSubtitle(), QStringLiteral("Connected — Canon EOS R6"));
    auto* screen = tab->screen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->manager(), router.manager());
    EXPECT_EQ(screen->cameraRows()[0].value, "Canon");
    auto* aperture = screen->shootingSettings()->picker("Aperture");
    ASSERT_NE(aperture, nullptr);
    // The four entries are the aperture options published by the fixture, so index 3 is "f/8". A
    // menu action and a direct choose call must both reach the engine. Comparing the whole call
    // list also shows that building the screen recorded no call of its own.
    EXPECT_EQ(aperture->menu()->actions().size(), 4);
    aperture->menu()->actions()[3]->trigger();
    screen->shootingSettings()->picker("ISO")->choose("800");
    EXPECT_EQ(canon->calls, (QStringList{"setAperture f/8", "setISO 800"}));
    savePng(owner.panel(), QStringLiteral("panel-full-connected.png"));

    // Picking another vendor rebuilds the screen over that engine.
    router.select(CameraVendorSelection::nikon);
    QApplication::processEvents();
    // The screen is fetched from the tab again because the earlier pointer belongs to the Canon
    // screen that was replaced.
    EXPECT_EQ(tab->screen()->manager(), &nikon->camera());
    EXPECT_TRUE(full->banner()->statusText().contains("Nikon Camera")) << full->banner()->statusText().toStdString();

    full->tabButton(MainTab::more)->click();
    EXPECT_EQ(full->selectedTab(), MainTab::more);
}

TEST_F(HostPanelTest, AuxiliaryPanelsAreKeyedAndPlacedBesideTheHostPanel)
{
    auto& owner = showPanel();
    // Counts how often content is created. The two "log" calls add one, the first "cardinfo" adds
    // the second and reopening it after a close adds the third.
    int built = 0;
    const auto content = [&] {
        ++built;
        return new QWidget;
    };
    AuxiliaryPanel::open("log", "Log", {760, 520}, QSize(440, 280), true, content);
    // The key alone decides identity. This call brings the existing window forward and ignores the
    // new title, so the window is still called "Log".
    AuxiliaryPanel::open("log", "Log again", {300, 300}, std::nullopt, true, content);
    EXPECT_EQ(built, 1);
    ASSERT_NE(AuxiliaryPanel::window("log"), nullptr);
    EXPECT_EQ(AuxiliaryPanel::window("log")->windowTitle(), "Log");
    EXPECT_EQ(aux->messages().filter("opened log").size(), 1);
    EXPECT_EQ(aux->messages().filter("log already open — ordering front").size(), 1);

    // A new window starts 40 pixels right of and below the host panel's corner, then is shifted if
    // needed to stay on screen.
    const QPoint expected = GeometryText::keptInside(QRect(owner.panel()->pos() + QPoint(40, 40), QSize(100, 80)),
                                                     visible()).topLeft();
    EXPECT_EQ(AuxiliaryPanel::initialOrigin({100, 80}), expected);

    int closed = 0;
    AuxiliaryPanel::open("cardinfo", "Card info (test)", {560, 460}, QSize(420, 300), true, content, [&] { ++closed; });
    AuxiliaryPanel::close("cardinfo");
    QApplication::processEvents();
    // The close callback must run exactly once, even when the window is closed by key and not by
    // the user.
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(AuxiliaryPanel::window("cardinfo"), nullptr);
    EXPECT_TRUE(aux->messages().contains("closed cardinfo"));
    AuxiliaryPanel::open("cardinfo", "Card info (test)", {560, 460}, QSize(420, 300), true, content);
    EXPECT_EQ(built, 3);
}

TEST_F(HostPanelTest, PresenterUsesSheetsOnThePanelByDefaultAndWindowsWhenAsked)
{
    showPanel();
    PanelHostPresenter presenter(*defaults);
    // An empty optional means no answer yet, which a plain bool could not tell apart from a
    // refusal.
    std::optional<bool> answer;
    presenter.confirm("Delete Preset?", "“Studio” will be removed.", "Delete", true, [&](bool yes) { answer = yes; });
    QDialog* sheet = presenter.openSheet("confirm");
    ASSERT_NE(sheet, nullptr);
    EXPECT_GE(sheet->height(), 60);
    EXPECT_TRUE(present->messages().contains("confirm: Delete Preset?"));
    sheet->findChild<ConfirmPanelView*>()->confirmButton()->click();
    EXPECT_EQ(answer, true);
    // The answer arrives during the click itself, but the sheet is looked for again only after the
    // event loop has run.
    QApplication::processEvents();
    EXPECT_EQ(presenter.openSheet("confirm"), nullptr);

    // The same presenter is kept, so this shows that the preference is read for each dialog and
    // not just at construction.
    defaults->set(PanelHostPresenter::keyDialogsAsSheets, false);
    answer.reset();
    presenter.confirm("Apply to a Different Camera?", "Saved from another model.", "Apply", false,
                      [&](bool yes) { answer = yes; });
    QWidget* window = AuxiliaryPanel::window("confirm");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Apply to a Different Camera?");
    EXPECT_EQ(window->width(), 400);
    for (QShortcut* shortcut : window->findChildren<QShortcut*>()) {
        // The signal is emitted directly because a real key press would need the window to have
        // focus. Escape must count as a refusal and report false, not leave the question
        // unanswered.
        if (shortcut->key() == QKeySequence(Qt::Key_Escape)) emit shortcut->activated();
    }
    EXPECT_EQ(answer, false);
    QApplication::processEvents();
    EXPECT_EQ(AuxiliaryPanel::window("confirm"), nullptr);
}

TEST_F(HostPanelTest, PromptTrimsTheNameAndRefusesABlankOne)
{
    showPanel();
    PanelHostPresenter presenter(*defaults);
    // A starting value the prompt would not produce here: if it is still present later, the
    // callback has not run. An empty optional could not show that, since the callback may also be
    // given one.
    std::optional<QString> name = QStringLiteral("untouched");
    presenter.prompt("Save Preset", "Snapshot the camera's current settings as a reusable preset.", "EOS R6 preset",
                     "Save", [&](std::optional<QString> text) { name = text; });
    auto* view = presenter.openSheet("prompt")->findChild<TextPromptPanelView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->field()->text(), "EOS R6 preset");
    view->field()->setText(" \t ");
    EXPECT_FALSE(view->confirmButton()->isEnabled());
    // Return is a separate path from the button, so disabling the button is not enough; the
    // handler must refuse blank text as well.
    emit view->field()->returnPressed();
    EXPECT_EQ(name, std::optional<QString>("untouched"));
    view->field()->setText("  Wedding\t");
    view->confirmButton()->click();
    EXPECT_EQ(name, std::optional<QString>("Wedding"));
    // Only spaces and tabs at the ends are removed. The leading space goes, but the last character
    // is a newline, which stops trimming there and keeps the space before it.
    EXPECT_EQ(TextPromptPanelView::trimmed(" a\nb \n"), "a\nb \n");
}

TEST_F(HostPanelTest, WithoutAHostPanelDialogsOpenAsWindowsAndShareOnlyLogsAnError)
{
    PanelHostPresenter presenter(*defaults);
    QList<QUrl> shown;
    presenter.showFiles = [&](const QList<QUrl>& files) { shown = files; };
    presenter.message("No preset saved for this camera", "Save one first.");
    ASSERT_NE(AuxiliaryPanel::window("message"), nullptr);
    EXPECT_EQ(AuxiliaryPanel::window("message")->width(), 380);
    // An empty list is dropped before the panel is looked for, so it logs no error even though no
    // panel exists.
    presenter.share({});
    EXPECT_TRUE(present->errorMessages().isEmpty());
    presenter.share({QUrl::fromLocalFile("/tmp/a.json")});
    EXPECT_EQ(present->errorMessages(), QStringList{"share: no host panel content view"});
    // The failed share must not reach the file callback; the same presenter does reach it once a
    // panel is current.
    EXPECT_TRUE(shown.isEmpty());

    showPanel();
    presenter.share({QUrl::fromLocalFile("/tmp/a.json"), QUrl::fromLocalFile("/tmp/b.json")});
    EXPECT_EQ(shown.size(), 2);
    EXPECT_TRUE(present->messages().contains("share: 2 item(s)"));

    // The window key is "screen." plus the title, so a second screen with the same title leaves
    // one window open, not two.
    presenter.screen("Camera Clock", std::make_unique<QWidget>());
    presenter.screen("Camera Clock", std::make_unique<QWidget>());
    EXPECT_EQ(AuxiliaryPanel::openKeys().filter("screen.").size(), 1);
    EXPECT_NE(AuxiliaryPanel::window("screen.Camera Clock"), nullptr);
}

} // namespace
