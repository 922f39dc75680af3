// Kiosk full screen: enter and leave with everything restored, a window in its own full screen,
// the Esc rules, screen changes, and the host view that comes and goes.

#include "KivoUIKit/KioskFullScreen.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace KivoUIKit;
namespace Kiosk = KivoUIKit::KioskWindowController;

namespace {

const QString category = QStringLiteral("kiosk-test");

// The stays-on-top hint and the off-origin geometry differ from what kiosk mode sets, so a leave
// that fails to restore either one shows up. The button takes Esc as an ordinary control, the
// field as a place where the user types. Both belong to the window and go with it.
struct Window {
    QWidget window;
    QPushButton* button = nullptr;
    QLineEdit* field = nullptr;
    Window()
    {
        auto* layout = new QVBoxLayout(&window);
        button = new QPushButton(QStringLiteral("OK"), &window);
        field = new QLineEdit(&window);
        layout->addWidget(button);
        layout->addWidget(field);
        window.setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
        window.setGeometry(100, 120, 400, 300);
        window.show();
        QApplication::processEvents();
    }
};

// Sends the key straight to the widget, whether or not it has focus, so cases that depend on focus
// must set it themselves. sendEvent() returns only after delivery, so a caller can check the
// effect at once.
bool sendEscape(QWidget* to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, modifiers);
    QApplication::sendEvent(to, &press);
    return press.isAccepted();
}

} // namespace

TEST(KioskFullScreen, EnterTwiceLeaveOnceRestoresEverything)
{
    KivoTest::LogCapture log(KivoLog::LogLevel::info);
    Window w;
    // Taken before entering, since enter() replaces both the flags and the geometry.
    const QRect before = w.window.geometry();
    const Qt::WindowFlags flags = w.window.windowFlags();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();

    Kiosk::enter(&w.window, {}, category);
    // The second call must change nothing. If it saved the window's state again, it would save the
    // frameless full-screen one, and the single leave() below would restore that instead of the
    // original.
    Kiosk::enter(&w.window, {}, category);
    QApplication::processEvents();
    EXPECT_TRUE(Kiosk::isInKiosk(&w.window));
    EXPECT_TRUE(w.window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w.window.windowState() & Qt::WindowFullScreen);
    EXPECT_EQ(w.window.geometry(), screen);
    // Comparing the whole list also proves that two enters log one line. Screen and window print
    // the same rectangle because the window fills the screen.
    EXPECT_EQ(log.messages(category),
              QStringList{QStringLiteral("kiosk full screen ON — screen ") + Kiosk::frameText(screen) + QStringLiteral(" window ") +
                          Kiosk::frameText(screen)});

    Kiosk::leave(&w.window, category);
    QApplication::processEvents();
    EXPECT_FALSE(Kiosk::isInKiosk(&w.window));
    EXPECT_EQ(w.window.windowFlags(), flags);
    EXPECT_FALSE(w.window.windowState() & Qt::WindowFullScreen);
    EXPECT_EQ(w.window.geometry(), before);
    EXPECT_TRUE(w.window.isVisible());
    EXPECT_EQ(log.messages(category).last(), QStringLiteral("kiosk full screen OFF — window ") + Kiosk::frameText(before));

    // Leaving again (never entered) changes and logs nothing.
    log.clear();
    Kiosk::leave(&w.window, category);
    EXPECT_TRUE(log.messages(category).isEmpty());
    EXPECT_EQ(w.window.geometry(), before);
}

TEST(KioskFullScreen, FramesAreWrittenWithTheirFractions)
{
    // Whole numbers get one decimal (1512 becomes 1512.0), while fractions keep the digits they
    // need (2.25 and 0.1), so neither padding nor rounding to a fixed width would pass.
    EXPECT_EQ(Kiosk::frameText(QRectF(0, 0, 1512, 982)), "(0.0, 0.0, 1512.0, 982.0)");
    EXPECT_EQ(Kiosk::frameText(QRectF(-10.5, 2.25, 0.1, 7)), "(-10.5, 2.25, 0.1, 7.0)");
}

TEST(KioskFullScreen, AWindowInItsOwnFullScreenLeavesItFirst)
{
    KivoTest::LogCapture log(KivoLog::LogLevel::info);
    Window w;
    w.window.showFullScreen();
    QApplication::processEvents();
    ASSERT_TRUE(w.window.windowState() & Qt::WindowFullScreen);
    Kiosk::enter(&w.window, {}, category);
    Kiosk::enter(&w.window, {}, category);   // while that exit is under way: nothing more
    // Kiosk mode can't start until the window has left its own full screen, so enter() returns
    // with it still off.
    EXPECT_FALSE(Kiosk::isInKiosk(&w.window));
    // Each of the two calls logs this line, yet only one ON line follows below, so the second call
    // did not queue a second entry.
    EXPECT_EQ(log.messages(category).count(QStringLiteral("kiosk: leaving native full screen first")), 2);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return Kiosk::isInKiosk(&w.window); }));
    EXPECT_FALSE(Kiosk::isLeavingNativeFullScreen(&w.window));
    EXPECT_EQ(log.messages(category).filter(QStringLiteral("kiosk full screen ON")).size(), 1);
    Kiosk::leave(&w.window, category);
    // What is restored is the normal window it left its own full screen for.
    EXPECT_FALSE(w.window.windowState() & Qt::WindowFullScreen);
}

TEST(KioskFullScreen, EscapeRules)
{
    KivoTest::LogCapture log(KivoLog::LogLevel::info);
    Window w;
    Window other;
    int escapes = 0;
    // The action only counts and does not leave, so the window stays in kiosk mode through all the
    // cases.
    Kiosk::enter(&w.window, [&] { ++escapes; }, category);
    QApplication::processEvents();

    // The target is a function because finding it also prepares the case: it moves the focus or
    // opens the dialog just before the key is sent.
    struct Case { const char* what; std::function<QWidget*()> target; Qt::KeyboardModifiers modifiers; bool leaves; };
    QDialog* sheet = nullptr;
    // The order matters. The sheet case leaves its dialog open, and the bare Esc case after it has
    // to close that dialog first.
    const Case cases[] = {
        {"Esc with command held", [&] { return w.button; }, Qt::ControlModifier, false},
        {"Esc with shift held", [&] { return w.button; }, Qt::ShiftModifier, false},
        {"Esc in another window", [&] { return other.button; }, Qt::NoModifier, false},
        {"Esc while typing", [&] { w.field->setFocus(); QApplication::processEvents(); return w.field; }, Qt::NoModifier, false},
        {"Esc while a sheet is open", [&] {
             // Takes the focus off the text field left by the typing case, so that the open sheet
             // is the only reason for Esc to be ignored.
             w.button->setFocus();
             sheet = new QDialog(&w.window);
             sheet->setModal(true);
             sheet->show();
             QApplication::processEvents();
             return sheet;
         }, Qt::NoModifier, false},
        {"a bare Esc", [&] {
             // While the modal dialog exists Esc is ignored, so it goes before the key is sent.
             // The keypad modifier in this case still counts as a bare Esc, unlike control or
             // shift.
             delete sheet;
             sheet = nullptr;
             w.button->setFocus();
             QApplication::processEvents();
             return w.button;
         }, Qt::KeypadModifier, true},
    };
    for (const Case& c : cases) {
        // Counting from here judges each case alone, so one wrong case does not fail those after
        // it.
        const int before = escapes;
        QWidget* target = c.target();
        sendEscape(target, c.modifiers);
        EXPECT_EQ(escapes - before, c.leaves ? 1 : 0) << c.what;
    }
    EXPECT_EQ(log.messages(category).count(QStringLiteral("kiosk: Esc pressed — leaving")), 1);

    // Without an Esc action the key reaches the window as usual.
    Kiosk::leave(&w.window, category);
    // The empty action means Esc is not taken as a wish to leave: neither the counter nor the log
    // line count moves.
    Kiosk::enter(&other.window, {}, category);
    const int before = escapes;
    sendEscape(other.button);
    EXPECT_EQ(escapes, before);
    EXPECT_EQ(log.messages(category).count(QStringLiteral("kiosk: Esc pressed — leaving")), 1);
    Kiosk::leave(&other.window, category);
}

TEST(KioskFullScreen, AScreenChangeRefitsTheWindow)
{
    Window w;
    Kiosk::enter(&w.window, {}, category);
    QApplication::processEvents();
    w.window.setGeometry(10, 10, 200, 100);   // as if the screen arrangement had moved it
    // Emitted by hand, so no real screen has to change. The window is refitted during the emit,
    // which is why its geometry is checked without waiting.
    emit qGuiApp->primaryScreenChanged(QGuiApplication::primaryScreen());
    EXPECT_EQ(w.window.geometry(), QGuiApplication::primaryScreen()->geometry());
    Kiosk::leave(&w.window, category);
    w.window.setGeometry(10, 10, 200, 100);
    emit qGuiApp->primaryScreenChanged(QGuiApplication::primaryScreen());
    EXPECT_EQ(w.window.geometry(), QRect(10, 10, 200, 100));   // no longer watched
}

TEST(KioskFullScreen, TheHostViewFollowsItsFlagAndItsWindow)
{
    Window w;
    auto* host = new QWidget(&w.window);
    w.window.layout()->addWidget(host);
    host->show();
    KioskFullScreen* kiosk = KioskFullScreen::attach(host, true, true, category);
    ASSERT_TRUE(KivoTest::waitUntil([&] { return Kiosk::isInKiosk(&w.window); }));
    // Connected only after kiosk mode has started, so the list holds just the changes made from
    // here on.
    QStringList flags;
    QObject::connect(kiosk, &KioskFullScreen::onChanged, [&](bool on) { flags << (on ? "on" : "off"); });

    // Hidden and shown again in the same window within 0.3 s: stays in kiosk mode.
    KivoTest::LogCapture log(KivoLog::LogLevel::info);
    host->hide();
    host->show();
    // The wait outlasts the 0.3 s delay. Checked right after show(), the window would still be in
    // kiosk mode even if a leave were pending.
    KivoTest::processEventsFor(450);
    EXPECT_TRUE(Kiosk::isInKiosk(&w.window)) << log.lines().join('\n').toStdString();

    // Esc turns the shared flag off, which leaves.
    w.button->setFocus();
    sendEscape(w.button);
    // One entry only: Esc switches the flag off once, and leaving does not report it again.
    EXPECT_EQ(flags, QStringList{"off"});
    EXPECT_FALSE(Kiosk::isInKiosk(&w.window));
    // Setting the flag enters at once, unlike the first entry after attach(), which the test had
    // to wait for.
    kiosk->setOn(true);
    EXPECT_TRUE(Kiosk::isInKiosk(&w.window));

    // Gone for longer than 0.3 s: the window it left is restored.
    host->hide();
    // Leaving comes only after the delay, so this polls instead of checking once.
    ASSERT_TRUE(KivoTest::waitUntil([&] { return !Kiosk::isInKiosk(&w.window); }, 2000));
}
