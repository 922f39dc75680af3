/*
 * Drives the login item panel and the toggle against a desktop entry on disk and compares what the
 * widgets show with what the entry says. Tests plant entries with writeEntry or act through the
 * buttons, then read status, messages and the lines sent to the callback. The autostart folder is
 * shared state, so Clean empties it around each test and BrokenFolder makes registering fail for
 * one scope. Polling runs on a virtual clock.
 */
#include "KivoUIKit/KitEnvironment.h"
#include "KivoUIKit/LoginItemPanel.h"
#include "Platform/Folders.h"
#include "Platform/VirtualClock.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace KivoUIKit;
using namespace std::chrono_literals;
using Status = LoginItem::Status;

namespace {

// ASSERT_TRUE in a helper returns from the helper alone, so the calling test goes on after a
// failed open. Exec names /bin/sh, which exists, so the status depends on the lines passed in.
void writeEntry(const QByteArray& lines)
{
    QDir().mkpath(Platform::Folders::autostart());
    QFile file(LoginItem::entryPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[Desktop Entry]\nType=Application\nName=Test\nExec=/bin/sh\n" + lines);
}

// Makes the autostart folder unusable: a plain file where the folder should be.
struct BrokenFolder {
    // The folder has to go first, because a file cannot be created where a folder stands. EXPECT
    // is used because ASSERT does not compile in a constructor.
    BrokenFolder()
    {
        QDir(Platform::Folders::autostart()).removeRecursively();
        QFile file(Platform::Folders::autostart());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // With the plain file gone, the folder can be created again by the next registration.
    ~BrokenFolder() { QFile::remove(Platform::Folders::autostart()); }
};

struct Clean {
    Clean() { QDir(Platform::Folders::autostart()).removeRecursively(); }
    ~Clean() { QDir(Platform::Folders::autostart()).removeRecursively(); }
};

} // namespace

TEST(UIKitLoginItemPanel, ButtonsFollowTheStatus)
{
    Clean clean;
    const struct {
        QByteArray entry;  // empty: none
        Status status;
        bool registerOn, unregisterOn;
    } cases[] = {{{}, Status::notRegistered, true, false},
                 {"X-GNOME-Autostart-enabled=true\n", Status::enabled, false, true},
                 {"Hidden=true\n", Status::requiresApproval, true, true}};
    for (const auto& c : cases) {
        // The first case needs the state with no entry at all, not an empty entry.
        if (c.entry.isEmpty()) QFile::remove(LoginItem::entryPath());
        else writeEntry(c.entry);
        LoginItemPanel panel;
        EXPECT_EQ(panel.status(), c.status);
        EXPECT_EQ(panel.registerButton()->isEnabled(), c.registerOn);
        EXPECT_EQ(panel.unregisterButton()->isEnabled(), c.unregisterOn);
        EXPECT_TRUE(panel.refreshButton()->isEnabled());
    }
}

TEST(UIKitLoginItemPanel, ActionsReportWordForWordAndPollWhileShown)
{
    Clean clean;
    // Declared before the window, so it outlives the panel that sleeps on it.
    Platform::VirtualClock clock;
    QWidget window;
    setKitClock(&window, &clock);
    QStringList lines;
    auto* panel = new LoginItemPanel([&lines](const QString& line) { lines << line; }, &window);
    (new QVBoxLayout(&window))->addWidget(panel);
    window.show();
    QCoreApplication::processEvents();  // the window's activation refreshes too: let it pass
    EXPECT_EQ(panel->status(), Status::notRegistered);

    {
        BrokenFolder broken;
        panel->registerButton()->click();
        ASSERT_TRUE(panel->lastError());
        EXPECT_TRUE(panel->lastError()->startsWith("register() failed: "));
        EXPECT_FALSE(panel->lastAction());
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith("Login item register failed: LoginItem.Error(path: ")) << lines[0].toStdString();
    }
    // With nothing registered this button is off, and click() on a disabled button does nothing.
    panel->unregisterButton()->setEnabled(true);
    panel->unregisterButton()->click();
    // A later success clears the error that the failed register left.
    EXPECT_FALSE(panel->lastError());
    EXPECT_EQ(panel->lastAction(), "unregister() returned without throwing.");
    EXPECT_EQ(lines.last(), "Login item unregister succeeded.");

    panel->registerButton()->click();
    EXPECT_EQ(panel->status(), Status::enabled);
    EXPECT_EQ(panel->lastAction(), "register() returned without throwing.");

    // A change made elsewhere shows within 2 s.
    writeEntry("Hidden=true\n");
    // The virtual clock stands at 0 until here, so 1999 ms plus 1 ms pins the poll to exactly 2 s.
    clock.advance(1999ms);
    EXPECT_EQ(panel->status(), Status::enabled);
    clock.advance(1ms);
    EXPECT_EQ(panel->status(), Status::requiresApproval);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    window.grab().save(QStringLiteral(KIVO_TEST_OUTPUT_DIR "/login-item-panel.png"));
    window.hide();
    QCoreApplication::processEvents();
    // Hiding the window must end the polling, or a sleeper would remain.
    EXPECT_EQ(clock.sleeperCount(), 0);
}

TEST(UIKitLoginItemToggle, TheSwitchShowsTheRealOutcome)
{
    Clean clean;
    QStringList lines;
    LoginItemToggle toggle(QStringLiteral("Open at login"), [&lines](const QString& line) { lines << line; });
    toggle.show();
    EXPECT_FALSE(toggle.toggle()->isChecked());
    EXPECT_FALSE(toggle.approvalHint()->isVisible());
    toggle.toggle()->click();
    EXPECT_TRUE(toggle.toggle()->isChecked());
    EXPECT_EQ(lines, QStringList{"Login item registered."});

    // Registered but turned off by the user: turning it on leaves it off, with the hint.
    writeEntry("X-GNOME-Autostart-enabled=false\n");
    toggle.refreshStatus();
    EXPECT_FALSE(toggle.toggle()->isChecked());
    // The registration itself succeeds, hence the same log line as before, but the user's off
    // entry stays and the switch falls back to off.
    toggle.toggle()->click();
    EXPECT_FALSE(toggle.toggle()->isChecked());
    EXPECT_TRUE(toggle.approvalHint()->isVisible());
    EXPECT_EQ(lines.last(), "Login item registered.");

    toggle.apply(false);
    EXPECT_EQ(toggle.status(), Status::notRegistered);
    {
        BrokenFolder broken;
        toggle.apply(true);
        EXPECT_TRUE(toggle.errorText());
        EXPECT_TRUE(lines.last().startsWith("Login item register failed: "));
    }
    // The broken folder is gone here; unregistering nothing succeeds and clears the error text.
    toggle.apply(false);
    EXPECT_FALSE(toggle.errorText());
}
